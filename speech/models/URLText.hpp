#pragma once
// A strict reader of URL text (absolute URLs and relative references, RFC 3986 syntax). Hub URLs
// are joined as text and must then parse; text with characters a URL cannot hold unescaped
// (spaces, quotes, braces, non-ASCII, a "%" without two hex digits, ...) does not parse.

#include <optional>
#include <string>
#include <string_view>

namespace vocastrand::models {

struct URLText {
  std::optional<std::string> scheme;    // without the ":"
  std::optional<std::string> user;      // still percent-encoded
  std::optional<std::string> password;  // still percent-encoded
  std::optional<std::string> host;      // present when the text has an authority; IPv6 without brackets
  std::optional<int> port;              // only when written explicitly (0...65535)
  std::string path;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  // Parses `text`; none when it is not a URL (an empty text is none as well).
  static std::optional<URLText> parse(std::string_view text);

  // `text` with the password of its user information (if any) replaced by "***". Works on text
  // that does not parse as well, so that a rejected value can be shown without its secret.
  static std::string maskingPassword(std::string_view text);

  // Undoes percent-encoding ("%41" -> "A"); malformed escapes are kept as they are.
  static std::string percentDecoded(std::string_view text);
};

}  // namespace vocastrand::models
