#include "normalization/src/tn/en/electronic.hpp"

#include <array>
#include <vector>

#include "normalization/src/tn/en/number_words.hpp"
#include "normalization/src/tn/en/text.hpp"

namespace tn::en::electronic {

namespace {

template <std::size_t N>
bool isIn(const std::array<std::string_view, N>& set, std::string_view word) {
  for (std::string_view member : set) {
    if (member == word) return true;
  }
  return false;
}

constexpr std::array<std::string_view, 4> kProtocolUpper = {"http", "https", "www", "ftp"};
constexpr std::array<std::string_view, 10> kGtld = {"com", "org", "net", "edu", "gov",
                                                    "mil", "int", "info", "biz", "io"};
constexpr std::array<std::string_view, 36> kCctld = {
    "de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es", "nl", "se", "no", "fi", "dk", "pl",
    "br", "in", "mx", "kr", "ch", "at", "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
constexpr std::array<std::string_view, 5> kBrand = {"nvidia", "cuda", "dgx", "rtx", "basepod"};
constexpr std::array<std::string_view, 8> kExtUpper = {"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
// The vocabulary of splitWords. A member that should come out in capitals after a split must also
// be in kBrand, as "cuda" is and "cv" is not.
constexpr std::array<std::string_view, 16> kWords = {"drive",    "sim",      "early",      "access",
                                                     "program",  "rtx",      "developer",  "basepod",
                                                     "cuda",     "cv",       "enterprise", "services",
                                                     "nvidia",   "dgx",      "pro",        "help"};

std::string_view digit_word(char c) {
  static constexpr std::array<std::string_view, 10> kDigits = {"zero", "one", "two",   "three", "four",
                                                               "five", "six", "seven", "eight", "nine"};
  return text::isAsciiDigit(c) ? kDigits[static_cast<std::size_t>(c - '0')] : std::string_view();
}

std::string_view symbolName(char c) {
  switch (c) {
    case '&': return "ampersand";
    case '+': return "plus";
    case '-': return "dash";
    case '_': return "underscore";
    case '~': return "tilde";
    default: return {};
  }
}

// Splits run-together dictionary words greedily, longest member first; nothing unless the whole
// word is consumed by at least two members.
std::optional<std::vector<std::string_view>> splitWords(std::string_view w) {
  // The returned views point into the caller's buffer, so that string must outlive the result.
  std::vector<std::string_view> members;
  while (!w.empty()) {
    std::size_t best = 0;
    for (std::string_view member : kWords) {
      // The strict comparison keeps the longest member that fits at this position. There is no
      // backtracking: once a member is taken, the rest must split too, or the whole word is
      // refused.
      if (member.size() > best && text::startsWith(w, member)) best = member.size();
    }
    if (best == 0) return std::nullopt;
    members.push_back(w.substr(0, best));
    w.remove_prefix(best);
  }
  if (members.size() < 2) return std::nullopt;
  return members;
}

// Picks the spoken form of one run of letters, and the first rule that fits wins. In an address
// "earlyaccess" becomes "early access" and "nvidia" becomes "NVIDIA"; the last label of a host is
// never split.
std::string case_word(std::string_view word, bool addressContext, bool lastLabel) {
  const std::string w = text::asciiLower(word);
  if (addressContext && !lastLabel) {
    if (const auto members = splitWords(w)) {
      std::vector<std::string> out;
      for (std::string_view member : *members) {
        out.push_back(isIn(kBrand, member) ? text::asciiUpper(member) : std::string(member));
      }
      return text::join(out, " ");
    }
  }
  if (w == "jpg") return "jpeg";
  if (isIn(kProtocolUpper, w)) return text::asciiUpper(w);
  if (addressContext && isIn(kBrand, w)) return text::asciiUpper(w);
  // Country codes double as short words, so outside an address they are capitalised only as the
  // last label: "de.example.fr" reads "de dot example dot FR".
  if (isIn(kCctld, w)) return addressContext || lastLabel ? text::asciiUpper(w) : w;
  if (!lastLabel) return w;
  if (isIn(kGtld, w)) return w;
  // An ending in neither domain table is capitalised in an address, as in "dev" to "DEV", and kept
  // in lower case for a bare domain.
  return addressContext ? text::asciiUpper(w) : w;
}

std::string render_label(std::string_view label, bool addressContext, bool lastLabel) {
  if (label.empty()) return {};
  if (text::allLetters(label)) return case_word(label, addressContext, lastLabel);
  std::vector<std::string> pieces;
  std::size_t pos = 0;
  while (pos < label.size()) {
    if (text::isAsciiLetter(label[pos])) {
      std::size_t end = pos;
      while (end < label.size() && text::isAsciiLetter(label[end])) ++end;
      // Passes false for lastLabel because a run inside a mixed label is not a complete ending. In
      // an address "rtx-4090" gives "RTX", "dash" and then four separate digit words.
      pieces.push_back(case_word(label.substr(pos, end - pos), addressContext, false));
      pos = end;
      continue;
    }
    if (const std::string_view digit = digit_word(label[pos]); !digit.empty()) {
      pieces.emplace_back(digit);
    } else if (const std::string_view name = symbolName(label[pos]); !name.empty()) {
      pieces.emplace_back(name);
    }
    // Characters that are neither letters, digits nor named symbols add no word.
    ++pos;
  }
  return text::join(pieces, " ");
}

std::string render_remainder(std::string_view s, bool addressContext) {
  std::vector<std::string> items;
  std::size_t wordStart = 0;
  const auto flush = [&](std::size_t end) {
    if (end > wordStart) items.push_back(render_label(s.substr(wordStart, end - wordStart), addressContext, false));
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '.' && c != '/' && c != ':') continue;
    // The flush must come before wordStart moves, because the lambda captures wordStart by
    // reference and uses it as the start of the pending run.
    flush(i);
    items.emplace_back(c == '.' ? "dot" : c == '/' ? "slash" : "colon");
    wordStart = i + 1;
  }
  flush(s.size());
  if (items.size() >= 2 && items[items.size() - 2] == "dot") {
    std::string last = text::asciiLower(items.back());
    items.back() = isIn(kExtUpper, last) ? text::asciiUpper(last) : last;
  }
  return text::join(items, " ");
}

std::string render_domain_path(std::string_view s, bool addressContext) {
  const std::size_t slash = s.find('/');
  const std::string_view host = s.substr(0, slash);
  const auto labels = text::splitAll(host, '.');
  std::vector<std::string> words;
  // Only the label at the end of the host gets lastLabel; the path is cut off first so that its
  // dots cannot shift that position.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    words.push_back(render_label(labels[i], addressContext, i + 1 == labels.size()));
  }
  std::string out = text::join(words, " dot ");
  if (slash == std::string_view::npos) return out;
  return out + " slash " + render_remainder(s.substr(slash + 1), addressContext);
}

std::optional<std::string> parse_slash_words(std::string_view s) {
  // A dot or an at sign leaves the text to the domain and e-mail readers, and "and/or" is refused
  // as an ordinary phrase.
  if (s.find('/') == std::string_view::npos || s.find('.') != std::string_view::npos ||
      s.find('@') != std::string_view::npos || text::equalsIgnoreAsciiCase(s, "and/or")) {
    return std::nullopt;
  }
  std::vector<std::string> parts;
  for (std::string_view part : text::splitAll(s, '/')) {
    // Trimming each part allows spaces around the slash, so "Sales / Support" reads "sales slash
    // support".
    part = text::trim(part);
    if (!text::allLetters(part)) return std::nullopt;
    parts.push_back(text::asciiLower(part));
  }
  if (parts.size() < 2) return std::nullopt;
  return text::join(parts, " slash ");
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  const auto parts = text::splitAll(s, '.');
  if (parts.size() != 4) return std::nullopt;
  std::vector<std::string> words;
  for (std::string_view part : parts) {
    // The test is on shape: four parts of at most three digits each. Leading zeros reach
    // spell_digits unchanged.
    if (part.size() > 3 || !text::allDigits(part)) return std::nullopt;
    words.push_back(spell_digits(part));
  }
  return text::join(words, " dot ");
}

}  // namespace

std::optional<std::string> parse_email(std::string_view s) {
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = s.substr(0, at);
  const std::string_view domain = s.substr(at + 1);
  // Both sides must be non-empty and there must be exactly one at sign.
  if (local.empty() || domain.empty() || domain.find('@') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> localWords;
  for (std::string_view piece : text::splitAll(local, '.')) localWords.push_back(render_label(piece, true, false));
  return text::join(localWords, " dot ") + " at " + render_domain_path(domain, true);
}

bool is_bare_domain(std::string_view s) {
  const std::string_view host = s.substr(0, s.find('/'));
  const auto labels = text::splitAll(host, '.');
  if (labels.size() < 2) return false;
  bool earlierLetter = false;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].empty()) return false;
    if (i + 1 < labels.size()) {
      // The last label is left out because it must be all letters anyway and would satisfy the
      // letter test by itself. Without this, "3.5.mm" would pass as a domain.
      for (char c : labels[i]) earlierLetter |= text::isAsciiLetter(c);
    }
  }
  const std::string_view last = labels.back();
  return earlierLetter && last.size() >= 2 && last.size() <= 4 && text::allLetters(last);
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view s = text::trim(input);
  if (s.empty()) return std::nullopt;
  if (!text::isAsciiAlnum(s.front()) || !(text::isAsciiAlnum(s.back()) || s.back() == '/')) return std::nullopt;
  // Runs before the white space check because the parts of a slash pair may have spaces around
  // them; the readers below need one unbroken token.
  if (auto reading = parse_slash_words(s)) return reading;
  if (text::containsWhiteSpace(s)) return std::nullopt;
  if (auto reading = parse_ipv4(s)) return reading;
  // With an at sign present the e-mail reading is final, even when it yields nothing.
  if (s.find('@') != std::string_view::npos) return parse_email(s);
  const std::string lower = text::asciiLower(s);
  for (std::string_view protocol : {"https", "http", "ftp", "file"}) {
    if (!text::startsWith(lower, std::string(protocol) + ":")) continue;
    const std::string word = protocol == "file" ? std::string(protocol) : text::asciiUpper(protocol);
    return word + " " + render_remainder(s.substr(protocol.size()), true);
  }
  // Checked ahead of the bare domain test, which would also accept such a host but would read it
  // without the address rules.
  if (text::startsWith(lower, "www.")) return render_remainder(s, true);
  if (is_bare_domain(s)) return render_domain_path(s, false);
  return std::nullopt;
}

}  // namespace tn::en::electronic
