/*
 * Breaks URL text into its parts, masks passwords, and converts to and from percent escapes. parse
 * works inward from both ends: fragment and query come off the back, scheme and authority off the
 * front, and what remains is the path. Each part is checked against the characters allowed in it,
 * and one bad part makes the whole result empty. Parts are stored still escaped; percentDecoded is
 * a separate step. maskingPassword does not go through parse, so it also handles text that parse
 * refuses.
 */
#include "speech/models/URLText.hpp"

#include <cctype>
#include <charconv>

namespace vocastrand::models {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

// True when every character of `text` is unreserved, a sub-delimiter, one of `extra`, or part
// of a well-formed percent escape.
bool onlyAllowed(std::string_view text, std::string_view extra) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both hex digits must lie within the text: "%41" passes, while "%4" and "%zz" make the
      // whole text fail.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isUnreserved(c) || isSubDelim(c) || extra.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return false;
  for (char c : text) {
    if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

bool isIPLiteral(std::string_view inside) {
  if (inside.empty()) return false;
  for (char c : inside) {
    if (!(isHex(c) || c == ':' || c == '.' || c == 'v' || c == 'V' || isUnreserved(c) || isSubDelim(c))) return false;
  }
  return true;
}

// Splits "user:password@host:port"; false when it is malformed.
bool parseAuthority(std::string_view authority, URLText& url) {
  // The last "@" ends the user information. An earlier one then falls inside it and is refused, so
  // "a@b@host" fails unless written "a%40b@host".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    if (!onlyAllowed(userInfo, ":")) return false;
    const std::size_t colon = userInfo.find(':');
    // Only the first colon divides: "u:a:b" gives user "u" and password "a:b". Without a colon the
    // whole text is the user.
    url.user = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userInfo.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  std::string_view portText;
  bool hasPortColon = false;
  // Bracketed hosts are handled apart because their inner colons are not port separators:
  // "[::1]:80" gives host "::1" and port 80.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos || !isIPLiteral(authority.substr(1, close - 1))) return false;
    url.host = std::string(authority.substr(1, close - 1));
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      hasPortColon = true;
      portText = rest.substr(1);
    }
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (!onlyAllowed(host, "")) return false;
    url.host = std::string(host);
    if (colon != std::string_view::npos) {
      hasPortColon = true;
      portText = authority.substr(colon + 1);
    }
  }
  // A colon with nothing after it, as in "host:", is accepted and leaves the port unassigned.
  if (hasPortColon && !portText.empty()) {
    // from_chars would take a leading minus, so digits are checked first. It then reports numbers
    // too large for an int, and the limit catches the rest, such as 70000.
    for (char c : portText) {
      if (!isDigit(c)) return false;
    }
    int port = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (error != std::errc() || end != portText.data() + portText.size() || port > 65535) return false;
    url.port = port;
  }
  return true;
}

// The caller must have checked isHex; other characters give meaningless values. For 'b' the result
// is 1 + 10 = 11.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

}  // namespace

std::optional<URLText> URLText::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  URLText url;
  std::string_view rest = text;

  // Fragment and query come off the end first; what is left is scheme, authority and path.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    // The fragment goes first because it may itself hold a "?": "/a#b?c" has the fragment "b?c"
    // and no query.
    const std::string_view fragment = rest.substr(hash + 1);
    if (!onlyAllowed(fragment, ":@/?")) return std::nullopt;
    url.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    const std::string_view query = rest.substr(question + 1);
    if (!onlyAllowed(query, ":@/?")) return std::nullopt;
    url.query = std::string(query);
    rest = rest.substr(0, question);
  }

  // Whichever comes first decides: in "a/b:c" it is the slash, so the colon belongs to the path.
  const std::size_t delimiter = rest.find_first_of(":/");
  if (delimiter != std::string_view::npos && rest[delimiter] == ':') {
    // A colon before any slash: either a scheme, or (in a relative reference) not a URL.
    const std::string_view scheme = rest.substr(0, delimiter);
    if (!isScheme(scheme)) return std::nullopt;
    url.scheme = std::string(scheme);
    rest = rest.substr(delimiter + 1);
  }

  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    const std::size_t slash = rest.find('/');
    if (!parseAuthority(rest.substr(0, slash), url)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }

  if (!onlyAllowed(rest, ":@/")) return std::nullopt;
  url.path = std::string(rest);
  return url;
}

std::string URLText::maskingPassword(std::string_view text) {
  // The user information ends at the last "@"; a password may itself hold "/", "?" or "#" when
  // it was not escaped, so the whole rest of the text is searched and rather too much is masked
  // than too little.
  std::size_t start = 0;
  if (const std::size_t schemeEnd = text.find("://"); schemeEnd != std::string_view::npos) start = schemeEnd + 3;
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(text);
  // For example "u:p/w@h" becomes "u:***@h". Without a colon before the "@" there is only a user
  // name, and nothing is masked.
  const std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  std::string masked(text.substr(0, colon + 1));
  masked += "***";
  masked += text.substr(at);
  return masked;
}

std::string URLText::percentDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A percent sign without two hex digits after it is kept as it stands. Decoding is a single
    // pass, so "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// Escapes every byte that is not unreserved, including "/" and "%": "a/b" becomes "a%2Fb", and
// text already escaped is escaped again, "%20" to "%2520".
std::string URLText::percentEncodedSegment(std::string_view segment) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(segment.size());
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                            byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += digits[byte >> 4];
      encoded += digits[byte & 0x0F];
    }
  }
  return encoded;
}

// Encodes between slashes so that the slashes survive; empty segments do too: "a b//c" becomes
// "a%20b//c".
std::string URLText::percentEncodedPath(std::string_view path) {
  std::string encoded;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    encoded += percentEncodedSegment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    encoded += '/';
    start = slash + 1;
  }
  return encoded;
}

}  // namespace vocastrand::models
