// Fuzzes the two readers of the state folder's `config` file: the app's table reader (parseConfig,
// then readSettings) and the caption island's (configSpeed, configGrind). Every key is a non-empty
// piece without "=" or a line feed, no value keeps a line feed or a backslash, every number read is
// finite, grind mode needs a "GRIND=on" in the text, and a text without CRs reads the same when
// saved with CRLF line ends.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <QString>

#include "app/core/ConfigFile.hpp"
#include "island/StateFiles.hpp"

namespace {

// The same text with CRLF line ends, the last line's included.
std::string withCrlf(std::string_view text) {
  std::string crlf;
  crlf.reserve(text.size() * 2 + 1);
  for (const char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  crlf.push_back('\r');
  return crlf;
}

void checkTable(const corvane::app::ConfigTable& table) {
  for (const auto& [key, value] : table) {
    if (key.empty() || key.find_first_of("=\n") != std::string::npos) __builtin_trap();
    if (value.find_first_of("\n\\") != std::string::npos) __builtin_trap();
  }
  const corvane::app::ConfigSettings settings = corvane::app::readSettings(table);
  if (!std::isfinite(settings.speed) || !std::isfinite(settings.volume)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const corvane::app::ConfigTable table = corvane::app::parseConfig(text);
  checkTable(table);

  const QString config = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const double speed = corvane::island::configSpeed(config);
  const bool grind = corvane::island::configGrind(config);
  if (!std::isfinite(speed)) __builtin_trap();
  if (grind && !config.contains(QStringLiteral("GRIND=on"))) __builtin_trap();

  if (text.find('\r') == std::string_view::npos) {
    const std::string crlf = withCrlf(text);
    if (corvane::app::parseConfig(crlf) != table) __builtin_trap();
    const QString crlfConfig = QString::fromUtf8(crlf.data(), static_cast<qsizetype>(crlf.size()));
    if (corvane::island::configSpeed(crlfConfig) != speed) __builtin_trap();
    if (corvane::island::configGrind(crlfConfig) != grind) __builtin_trap();
  }
  return 0;
}
