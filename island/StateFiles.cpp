/*
 * Turns small state files and one user default into values, with a fallback in place of an error.
 * File text passes through voiceFile, which limits, decodes and trims it; the config functions
 * instead take text the caller has already read.
 */
#include "island/StateFiles.hpp"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>

#include "island/Captions.hpp"
#include "shared/duck/StateFile.hpp"
#include "shared/duck/StateFolder.hpp"

namespace corvane::island {

std::optional<QByteArray> fileBytes(const QString& path) {
  auto bytes = duck::readStateFile(QFile::encodeName(path).toStdString());
  if (!bytes) return std::nullopt;
  return QByteArray::fromStdString(*bytes);
}

QString voiceFile(const QString& name) { return voiceFile(name, duck::stateFileLimit); }

QString voiceFile(const QString& name, std::size_t limit) {
  const auto bytes = duck::readStateFile(QFile::encodeName(QString::fromStdString(duck::voiceDir()) + u'/' + name).toStdString(), limit);
  if (!bytes) return {};
  QStringDecoder decoder(QStringDecoder::Utf8);
  // Naming the type QString matters: decode() converts only on assignment, and hasError() tells
  // nothing before that.
  const QString text = decoder.decode(*bytes);
  if (decoder.hasError()) return {};
  return text.trimmed();
}

namespace {

// The non-empty lines of `config`. A file saved with CRLF line ends: the CR that ends a line is no
// part of its value.
QStringList configLines(const QString& config) {
  QStringList lines;
  for (QString line : config.split(u'\n', Qt::SkipEmptyParts)) {
    if (line.endsWith(u'\r')) line.chop(1);
    // A blank CRLF line is a lone CR, which SkipEmptyParts lets through and the chop empties.
    if (!line.isEmpty()) lines.append(line);
  }
  return lines;
}

}  // namespace

double configSpeed(const QString& config) {
  for (const QString& line : configLines(config)) {
    // The first match decides: after "SPEED=x" a later "SPEED=2" is not looked at, and the result
    // is 1.0.
    if (line.startsWith(QStringLiteral("SPEED="))) return parseNumber(line.mid(6)).value_or(1.0);
  }
  return 1.0;
}

bool configGrind(const QString& config) { return configLines(config).contains(QStringLiteral("GRIND=on")); }

std::string chosenPet() {
  const auto defaults = duck::openUserDefaults(duck::appDefaultsDomain);
  const QVariant pet = defaults->value(QStringLiteral("pet"));
  return pet.isValid() ? pet.toString().toStdString() : std::string("corvane");
}

bool isReplyKey(const QString& key) {
  // With no slash allowed, the key stays a single file name inside replies/.
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]+$"));
  return allowed.match(key).hasMatch();
}

QString readingSource(const QString& key) {
  const QString agent = isReplyKey(key) ? voiceFile(QStringLiteral("replies/") + key + QStringLiteral(".agent"), agentFileBytes) : QString();
  // Empty stands for a refused key as well as an unreadable note. voiceFile has trimmed the text,
  // so "Codex" with a final newline still counts as one line.
  return agent.isEmpty() || agent.contains(u'\n') ? QStringLiteral("Corvane") : agent;
}

}  // namespace corvane::island
