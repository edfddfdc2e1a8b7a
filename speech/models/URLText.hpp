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
  // One path segment with every byte outside the unreserved set (letters and digits of ASCII,
  // "-", ".", "_", "~") written as "%XX", upper-case hex: UTF-8 letters become their escaped bytes.
  static std::string percentEncodedSegment(std::string_view segment);
  // A "/"-separated path with each segment percent-encoded and the separators kept.
  static std::string percentEncodedPath(std::string_view path);
};

}  // namespace vocastrand::models
