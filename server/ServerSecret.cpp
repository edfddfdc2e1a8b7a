/*
 * Makes the secret, stores it for the account's own clients and checks it on speech requests. The
 * text that makeServerSecret returns is what writeServerSecret puts in the file and what
 * carriesSecret expects after "Bearer", so all of them must agree on its exact form.
 * missingSecretMessage tells a client that was turned away where to look.
 */
#include "server/ServerSecret.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <span>
#include <system_error>

#include "platform/core/Folders.hpp"
#include "platform/core/SystemRandom.hpp"
#include "platform/paths/Paths.hpp"
#include "server/HttpRequest.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/models/FileSystem.hpp"

namespace corvane::server {
namespace {

constexpr std::size_t kSecretBytes = 32;
// In lower case because the line is lowercased before the comparison; the colon keeps a longer
// header name from matching.
constexpr std::string_view kAuthorizationHeader = "authorization:";
constexpr std::string_view kBearerScheme = "bearer";

bool equalInConstantTime(std::string_view a, std::string_view b) {
  // Every byte of `b` is looked at whatever `a` holds; a length difference counts as a mismatch.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  // The loop's length follows the secret, not what the client sent. If `a` is longer, its extra
  // bytes are never compared, and the size check above is what rejects it.
  for (std::size_t i = 0; i < b.size(); ++i) {
    const unsigned char left = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    difference |= static_cast<unsigned char>(left ^ static_cast<unsigned char>(b[i]));
  }
  return difference == 0;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::filesystem::path serverSecretFile(std::uint16_t port) {
  return platform::paths::dataHome() / "Corvane" / (".server." + std::to_string(port) + ".secret");
}

std::string makeServerSecret() {
  std::array<unsigned char, kSecretBytes> bytes{};
  platform::fillWithSystemRandom(std::as_writable_bytes(std::span(bytes)));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string secret;
  secret.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    // High half first, so the byte 0xa7 becomes "a7".
    secret += kDigits[byte >> 4];
    secret += kDigits[byte & 0x0f];
  }
  return secret;
}

void writeServerSecret(const std::filesystem::path& file, std::string_view secret) {
  // A state folder this start makes holds the user's replies later on: this account's alone.
  platform::createPrivateFolders(file.parent_path());
  vocastrand::models::writeFileAtomically(file, secret, 0600);
}

// The first Authorization header decides: if it is malformed or wrong, a later one is not tried.
bool carriesSecret(std::string_view head, std::string_view secret) {
  for (const std::string_view line : headLines(head)) {
    if (line.size() < kAuthorizationHeader.size() ||
        vocastrand::text::lowercased(line.substr(0, kAuthorizationHeader.size())) != kAuthorizationHeader) {
      continue;
    }
    const std::string value = vocastrand::text::trimSpacesAndTabs(line.substr(kAuthorizationHeader.size()));
    const std::string_view scheme = std::string_view(value).substr(0, kBearerScheme.size());
    // The size is tested first so that the index after the scheme is in range. "Bearer" alone
    // stops there, and "Bearerabc" stops at the blank test.
    if (value.size() <= kBearerScheme.size() || !isBlank(value[kBearerScheme.size()]) ||
        vocastrand::text::lowercased(scheme) != kBearerScheme) {
      return false;
    }
    // Several blanks after the scheme are allowed, as they are trimmed before the comparison.
    return equalInConstantTime(vocastrand::text::trimSpacesAndTabs(std::string_view(value).substr(kBearerScheme.size())),
                               secret);
  }
  return false;
}

std::string missingSecretMessage(const std::filesystem::path& file) {
  // The file's name only: its full path would tell any local account that knocks the user's name
  // and home folder.
  return "Speech needs the secret of the account that runs this server: send the header "
         "\"Authorization: Bearer <secret>\" with the secret from the file \"" +
         file.filename().string() + "\" in the state folder the server was started for\n";
}

}  // namespace corvane::server
