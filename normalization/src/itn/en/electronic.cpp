#include "normalization/src/itn/en/electronic.hpp"

#include <array>
#include <vector>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/text.hpp"

namespace itn::en::electronic {

namespace {

using Words = std::vector<std::string_view>;

constexpr std::array<std::string_view, 39> kDomainEndWords = {
    "or",   "an",   "is",   "in",   "on",   "at",    "to",    "of",    "by",     "as",
    "it",   "be",   "do",   "and",  "the",  "for",   "but",   "not",   "are",    "was",
    "has",  "had",  "did",  "may",  "can",  "with",  "from",  "this",  "that",   "were",
    "been", "have", "does", "will", "would", "could", "might", "shall", "should"};

bool isDomainEnd(std::string_view word) {
  for (const std::string_view end : kDomainEndWords) {
    if (word == end) return true;
  }
  return false;
}

std::optional<std::string_view> domainSymbol(std::string_view word) {
  if (word == "dot") return ".";
  if (word == "dash" || word == "hyphen") return "-";
  if (word == "slash") return "/";
  if (word == "colon") return ":";
  return std::nullopt;
}

// "oh", "zero" and "one" .. "nine" ("o" stays a letter in domains).
std::optional<char> domainDigit(std::string_view word) {
  if (word == "o") return std::nullopt;
  return cardinal::single_digit_char(word);
}

// Nothing when two ordinary words stand side by side with no joiner between them ("send it to
// john dot smith" is a sentence, not a local part); a single spelled letter before a word is fine
// ("j smith").
std::optional<std::string> localPart(const Words& words) {
  std::string out;
  bool dotSeen = false;
  bool previousWasWord = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string lowered = text::lower(words[i]);
    const auto spaced = [&] {
      if (dotSeen) out.push_back(' ');
    };
    const bool word = words[i].size() > 1 && !cardinal::single_digit_char(lowered) && lowered != "dot" &&
                      lowered != "dash" && lowered != "hyphen" && lowered != "underscore";
    if (word && previousWasWord) return std::nullopt;
    previousWasWord = word;
    if (const auto digit = cardinal::single_digit_char(lowered)) {
      spaced();
      out.push_back(*digit);
      dotSeen = false;
    } else if (lowered == "dot") {
      if (i == 0) {
        out.append(words[i]).push_back(' ');
      } else {
        out.push_back('.');
      }
      dotSeen = false;
    } else if (lowered == "dash" || lowered == "hyphen" || lowered == "underscore") {
      out.push_back(lowered == "underscore" ? '_' : '-');
      dotSeen = false;
    } else {
      spaced();
      out.append(words[i]);
      dotSeen = words[i].size() > 1 && text::contains(words[i], ".");
    }
  }
  return out;
}

struct Prefix {
  std::string_view spoken;
  std::string_view written;
};

// The typed text after a prefix found in the lowered text; nothing when the cut would fall
// inside a typed character.
std::optional<std::string_view> typedAfter(const text::Lowered& lowered, std::size_t loweredOffset) {
  const auto at = lowered.typedOffset(loweredOffset);
  if (!at) return std::nullopt;
  return lowered.typed().substr(*at);
}

}  // namespace

std::string parse_domain_part_with_case(std::string_view input) {
  const Words words = text::splitWhiteSpace(input);
  std::string out;
  // After the first "dot", a label is followed by a joiner or ends the domain: "example dot com
  // please" is example.com and the word "please", not "example.complease".
  bool afterDot = false;
  bool labelJustEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const std::string l = text::lower(w);
    const auto endHere = [&] {
      if (!out.empty()) out.push_back(' ');
      out += text::joinWords(words, i);
    };
    if ((w.size() >= 2 && isDomainEnd(l)) || (afterDot && labelJustEnded && !domainSymbol(l))) {
      endHere();
      return out;
    }
    if (const auto symbol = domainSymbol(l)) {
      out.append(*symbol);
      afterDot = afterDot || *symbol == ".";
      labelJustEnded = false;
      continue;
    }
    labelJustEnded = true;
    std::optional<char> c;
    if (w.size() == 1 && text::isAsciiAlnum(w[0])) {
      c = w[0];
    } else {
      c = domainDigit(l);
    }
    if (c) {
      if (text::isAsciiLetter(*c) && i + 1 < words.size()) {
        const std::string_view next = words[i + 1];
        if (next.size() >= 2 && text::allLetters(next) && !domainSymbol(text::lower(next))) {
          out.push_back(text::asciiLower(std::string(1, *c))[0]);
          out.append(next);
          ++i;
          continue;
        }
      }
      out.push_back(*c);
      continue;
    }
    if (w.size() >= 2 && text::allLetters(w)) {
      out.append(w);
      continue;
    }
    endHere();
    return out;
  }
  return out;
}

std::optional<std::string> parse(std::string_view input) {
  const text::Lowered lowered(text::trim(input));
  const std::string_view s = lowered.text();
  const std::size_t at = s.find(" at ");
  if (at != std::string_view::npos && text::contains(s.substr(at + 4), " dot ")) {
    // "at" joins an address only when both sides form one: in "the files are at w w w dot example
    // dot com" a web address follows and an ordinary word ("are") comes before.
    const std::string_view after = s.substr(at + 4);
    const Words before = text::splitWhiteSpace(s.substr(0, at));
    if (text::startsWith(after, "w w w") || text::startsWith(after, "www") || text::startsWith(after, "h t t p") ||
        text::startsWith(after, "http") || (!before.empty() && isDomainEnd(before.back()))) {
      return std::nullopt;
    }
    const auto local = lowered.typedSlice(0, at);
    const auto domain = typedAfter(lowered, at + 4);
    if (!local || !domain) return std::nullopt;
    const auto localText = localPart(text::splitWhiteSpace(*local));
    if (!localText) return std::nullopt;
    return *localText + "@" + parse_domain_part_with_case(*domain);
  }
  constexpr std::array<Prefix, 7> kPrefixes = {{{"h t t p s colon slash slash ", "https://"},
                                                {"h t t p colon slash slash ", "http://"},
                                                {"https colon slash slash ", "https://"},
                                                {"http colon slash slash ", "http://"},
                                                {"w w w dot ", "www."},
                                                {"w w w. ", "www."},
                                                {"w w w . ", "www."}}};
  for (const Prefix& prefix : kPrefixes) {
    if (!text::startsWith(s, prefix.spoken)) continue;
    const auto rest = typedAfter(lowered, prefix.spoken.size());
    if (!rest) return std::nullopt;
    return std::string(prefix.written) + parse_domain_part_with_case(*rest);
  }
  if (text::contains(s, " dot ")) {
    std::string domain = parse_domain_part_with_case(lowered.typed());
    if (text::contains(domain, ".")) return domain;
  }
  return std::nullopt;
}

}  // namespace itn::en::electronic
