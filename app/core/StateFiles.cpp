#include "app/core/StateFiles.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <QStringDecoder>

#include "shared/duck/StateFile.hpp"

namespace corvane::app {

std::optional<std::string> readBytes(const std::string& path) { return duck::readStateFile(path); }

bool isWellFormedUtf8(std::string_view bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  // Decoding in one go is the cheapest complete check Qt offers; the text itself is dropped.
  const QString decoded = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

std::optional<std::string> readUtf8(const std::string& path) {
  auto bytes = readBytes(path);
  if (!bytes || !isWellFormedUtf8(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<QString> readText(const std::string& path) {
  auto bytes = readBytes(path);
  if (!bytes) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
  if (decoder.hasError()) return std::nullopt;
  return text;
}

bool fileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::optional<Date> modified(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const auto since = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
  return Date(std::chrono::duration_cast<Date::duration>(since));
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) lines.push_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> listFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

}  // namespace corvane::app
