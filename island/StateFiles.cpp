#include "island/StateFiles.hpp"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStringDecoder>

#include "island/Captions.hpp"
#include "shared/duck/StateFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::island {

std::optional<QByteArray> fileBytes(const QString& path) {
  const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  QByteArray bytes;
  char block[4096];
  while (true) {
    const ssize_t got = ::read(descriptor, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(descriptor);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(block, got);
  }
  ::close(descriptor);
  return bytes;
}

QString voiceFile(const QString& name) {
  const auto bytes = fileBytes(QString::fromStdString(duck::voiceDir()) + u'/' + name);
  if (!bytes) return {};
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(*bytes);
  if (decoder.hasError()) return {};
  return text.trimmed();
}

namespace {

QStringList configLines(const QString& config) { return config.split(u'\n', Qt::SkipEmptyParts); }

}  // namespace

double configSpeed(const QString& config) {
  for (const QString& line : configLines(config)) {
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
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]+$"));
  return allowed.match(key).hasMatch();
}

}  // namespace corvane::island
