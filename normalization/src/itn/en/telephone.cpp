/*
 * Turns spoken digit strings into dotted addresses, labelled nine-digit numbers, letter-and-number
 * codes and laid-out telephone numbers. parse tries these readings in that order, and the first
 * two are final: once their marker is found, a failure ends the parse. Single words are classified
 * through the cardinal reader, and larger readings are strings built from left to right, which
 * keeps leading zeros. parse_phone_number splits off a country code before grouping the digits.
 * parse_span is the stricter entry for text inside a sentence: it accepts only words it can count
 * as digits before it calls parse_phone_number.
 */
#include "normalization/src/itn/en/telephone.hpp"

#include <array>
#include <vector>

#include "normalization/src/itn/en/cardinal.hpp"
#include "normalization/src/itn/en/text.hpp"

namespace itn::en::telephone {

namespace {

using Words = std::vector<std::string_view>;

std::optional<std::string> cardinalDigits(std::string_view words) {
  const auto value = cardinal::words_to_number(words);
  if (!value) return std::nullopt;
  return text::decimal(*value);
}

bool isSingleLetter(std::string_view word) {
  // The letter o is left out in both cases, so it can neither start nor extend a letter run in
  // spelledCode.
  return word.size() == 1 && text::isAsciiLetter(word[0]) && word[0] != 'o' && word[0] != 'O';
}

bool isNumberWord(std::string_view word) { return word_to_digit(word) || is_teen_word(word) || is_tens_word(word); }

bool inVocabulary(std::string_view word) {
  return isNumberWord(word) || word == "double" || word == "triple";
}

bool isScaleWord(std::string_view word) { return cardinal::scale_value(word).has_value(); }

// "double <digit>" or "double <number>": the digit or number twice. False when the word after
// "double" is neither.
bool appendDouble(std::string_view next, std::string& out) {
  if (const auto digit = word_to_digit(next)) {
    out.append(2, *digit);
    return true;
  }
  if (const auto value = cardinalDigits(next)) {
    // A whole number is written out twice: "double twenty" gives "2020".
    out += *value + *value;
    return true;
  }
  // Nothing has been appended at this point, so the caller can go on and try "double" as an
  // ordinary word.
  return false;
}

// The digit reading of a dotted-address part: no "triple", and a two-word number is preferred.
std::string dottedPartDigits(const Words& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool hasNext = i + 1 < words.size();
    if (words[i] == "double" && hasNext && appendDouble(words[i + 1], out)) {
      ++i;
      continue;
    }
    if (const auto digit = word_to_digit(words[i])) {
      out.push_back(*digit);
      continue;
    }
    if (hasNext) {
      // Single digits were taken above, so "one six eight" stays 168, while "twenty three" is
      // tried as 23 before "twenty" is read alone.
      if (const auto pair = cardinalDigits(text::joinWords(words, i, i + 2))) {
        out += *pair;
        ++i;
        continue;
      }
    }
    // A word with no number reading adds nothing. parse refuses the address only when a whole part
    // yields no digits.
    if (const auto value = cardinalDigits(words[i])) out += *value;
  }
  return out;
}

std::string layout(const std::string& d) {
  const std::size_t n = d.size();
  if (n <= 3) return d;
  if (n == 7) return d.substr(0, 3) + "-" + d.substr(3);
  if (n == 10) return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
  if (n == 11) return d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
  // Groups of three, four, the rest and the last four: "123456789012" becomes "123 4567 8 9012".
  // With at least twelve digits, n - 11 is at least 1, so the third group is never empty.
  if (n >= 12) return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
  // Lengths 4 to 6, 8 and 9 end here, with one dash after the third digit.
  return d.substr(0, 3) + "-" + d.substr(3);
}

// Country codes are prefix-free: 1 and 7 stand alone, these two-digit codes stand alone, and every
// other code has three digits.
constexpr std::array<std::string_view, 44> kTwoDigitCountryCodes = {
    "20", "27", "30", "31", "32", "33", "34", "36", "39", "40", "41", "43", "44", "45", "46",
    "47", "48", "49", "51", "52", "53", "54", "55", "56", "57", "58", "60", "61", "62", "63",
    "64", "65", "66", "81", "82", "84", "86", "90", "91", "92", "93", "94", "95", "98"};

std::size_t countryCodeLength(std::string_view digits) {
  // The caller passes the first three digits, so the length returned never runs past them. "442"
  // gives 2 through the entry "44", and "353" gives 3 because "35" is not listed.
  if (digits.empty() || digits[0] == '1' || digits[0] == '7') return 1;
  for (const std::string_view code : kTwoDigitCountryCodes) {
    if (text::startsWith(digits, code)) return 2;
  }
  return 3;
}

// The shortest whole number said after "plus": a country code and its subscriber digits.
constexpr std::size_t kFullNumberDigits = 7;

std::optional<std::string> socialSecurityNumber(const text::Lowered& lowered, std::string_view s) {
  // The caller has already found "ssn" in s, so this search succeeds. Places found in s are
  // offsets into the lowered text and go through typedSlice to recover what was typed: "my SSN one
  // two three four five six seven eight nine" becomes "my SSN is 123-45-6789".
  const std::size_t at = s.find("ssn");
  std::string_view q = text::trimStart(s.substr(at + 3));
  // A spoken "is" is skipped because the result puts its own "is" after the label.
  if (text::startsWith(q, "is ")) q.remove_prefix(3);
  const auto label = lowered.typedSlice(at, at + 3);
  const auto digits = parse_digit_sequence_with_double(q);
  if (!label || !digits || digits->size() < 9) return std::nullopt;
  const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
  // The words in front keep their typed case.
  const auto lead = lowered.typedSlice(0, at);
  if (!lead) return std::nullopt;
  const std::string_view leadText = text::trim(*lead);
  if (leadText.empty()) return std::string(*label) + " is " + number;
  return std::string(leadText) + " " + std::string(*label) + " is " + number;
}

// A word that the spelled-code reading writes as a number.
bool readsAsNumber(const std::string& word) {
  if (isNumberWord(word)) return true;
  const auto value = cardinal::words_to_number(word);
  // The same 10 to 99 range that spelledCode uses for a lone number word; keep the two in step.
  return value && *value >= 10 && *value <= 99;
}

std::optional<std::string> spelledCode(std::string_view typed) {
  // Letters collect in pending until another word arrives, then writeRun puts them out before that
  // word is handled. "r t x three zero eight zero" collects "rtx", writes "RTX " at "three", and
  // then appends 3, 0, 8 and 0 to give "RTX 3080".
  const Words words = text::splitWhiteSpace(typed);
  if (words.size() < 2) return std::nullopt;
  std::vector<std::string> lowered;
  bool anyLetter = false;
  bool anyNumber = false;
  bool allTokens = true;
  for (const std::string_view word : words) {
    lowered.push_back(text::lower(word));
    const bool letter = isSingleLetter(word);
    const bool number = isNumberWord(lowered.back());
    anyLetter = anyLetter || letter;
    anyNumber = anyNumber || number;
    allTokens = allTokens && (letter || number);
  }
  // Both kinds are required, so plain digit strings and plain words are left to the telephone
  // reading.
  if (!anyLetter || !anyNumber) return std::nullopt;
  // A code made only of letters and numbers that opens with a digit is written without spaces:
  // "three x four" gives "3x4".
  allTokens = allTokens && word_to_digit(lowered[0]).has_value();

  std::string out;
  std::string pending;
  bool previousWasNumber = false;
  // Every run of spelled letters must touch a number ("r t x three", "three x"); letters among
  // ordinary words ("one and a half") are no code.
  bool lettersTouchNumbers = true;
  const auto writeRun = [&](bool spaced) {
    if (pending.empty()) return;
    if (spaced && !out.empty() && out.back() != ' ') out.push_back(' ');
    // pending holds lower-case letters, as the abbreviation list expects. Letters that form no
    // listed abbreviation stay lower-case.
    out += should_uppercase_abbrev(pending) ? text::asciiUpper(pending) : pending;
    // A lone x stays joined to the number after it: "x three" gives "x3", while "a four" gives "a
    // 4".
    if (spaced && pending != "x") out.push_back(' ');
    pending.clear();
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = lowered[i];
    if (isSingleLetter(words[i])) {
      pending += word;
      continue;
    }
    // Letters leave previousWasNumber alone, so here it still describes the word before the run.
    // In "one and a half", neither "and" nor "half" is a number, so the run "a" rules the code
    // out.
    if (!pending.empty() && !previousWasNumber && !readsAsNumber(word)) lettersTouchNumbers = false;
    writeRun(!allTokens && !previousWasNumber);
    if (i + 1 < words.size()) {
      const std::string& next = lowered[i + 1];
      std::optional<std::int64_t> value;
      const auto own = cardinal::words_to_number(word);
      if (is_tens_word(word) && is_tens_word(next)) {
        // "thirty eighty" is 30 / 10 * 1000 + 80, which is 3080.
        value = *cardinal::tens_value(word) / 10 * 1000 + *cardinal::tens_value(next);
      } else if (is_teen_word(word) && is_tens_word(next)) {
        // "sixteen sixty" is 16 * 100 + 60, which is 1660.
        value = *cardinal::ones_value(word) * 100 + *cardinal::tens_value(next);
      } else if (is_tens_word(word)) {
        const auto pair = cardinal::words_to_number(word + " " + next);
        // The pair must exceed the tens word alone, as 45 exceeds 40 in "forty five". Otherwise
        // the next word is not consumed and gets its own turn.
        if (pair && own && *pair > *own) value = static_cast<std::int64_t>(*pair);
      }
      if (value) {
        out += std::to_string(*value);
        previousWasNumber = true;
        ++i;
        continue;
      }
    }
    if (const auto digit = word_to_digit(word)) {
      out.push_back(*digit);
      previousWasNumber = true;
      continue;
    }
    if (const auto value = cardinal::words_to_number(word); value && *value >= 10 && *value <= 99) {
      out += text::decimal(*value);
      previousWasNumber = true;
      continue;
    }
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
    // An ordinary word is copied as typed, not from its lower-case form.
    out.append(words[i]);
    previousWasNumber = false;
  }
  if (!pending.empty() && !previousWasNumber) lettersTouchNumbers = false;
  writeRun(false);
  // Text that comes out unchanged counts as no match, so parse goes on to the telephone reading.
  if (!lettersTouchNumbers || out.empty() || out == typed) return std::nullopt;
  return out;
}

}  // namespace

std::optional<char> word_to_digit(std::string_view word) { return cardinal::single_digit_char(word); }

bool is_teen_word(std::string_view word) {
  const auto value = cardinal::ones_value(word);
  return value && *value >= 10 && *value <= 19;
}

bool is_tens_word(std::string_view word) { return cardinal::tens_value(word).has_value(); }

bool should_uppercase_abbrev(std::string_view letters) {
  constexpr std::array<std::string_view, 8> kAbbreviations = {"rx", "rtx", "gtx", "amd", "cpu", "gpu", "usb", "hdmi"};
  for (const std::string_view abbreviation : kAbbreviations) {
    if (letters == abbreviation) return true;
  }
  return false;
}

std::optional<std::string> parse_digit_sequence_with_double(std::string_view input) {
  const Words words = text::splitWhiteSpace(input);
  if (words.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool hasNext = i + 1 < words.size();
    // A successful "double" uses two words, hence the extra step of i. If it fails, "double" falls
    // through to the number tests below.
    if (words[i] == "double" && hasNext && appendDouble(words[i + 1], out)) {
      ++i;
      continue;
    }
    if (words[i] == "triple" && hasNext) {
      // Unlike "double", "triple" repeats only a single digit, not a larger number such as
      // "twenty".
      if (const auto digit = word_to_digit(words[i + 1])) {
        out.append(3, *digit);
        ++i;
        continue;
      }
    }
    if (const auto digit = word_to_digit(words[i])) {
      out.push_back(*digit);
      continue;
    }
    if (const auto value = cardinal::words_to_number(words[i])) {
      if (hasNext) {
        const auto pair = cardinal::words_to_number(text::joinWords(words, i, i + 2));
        // The second word is consumed only if it changes the value. "twenty three" moves from 20
        // to 23 and is written as "23"; with an equal or missing pair value, the first word is
        // written alone.
        if (pair && *pair != *value) {
          out += text::decimal(*pair);
          ++i;
          continue;
        }
      }
      out += text::decimal(*value);
    }
  }
  // Words without a number reading were skipped, so an empty result means that no word gave a
  // digit.
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_phone_number(std::string_view input) {
  std::string_view digitText = input;
  std::string code;
  const bool plus = input.size() >= 5 && text::startsWith(input, "plus ");
  if (plus) {
    const std::string_view rest = input.substr(5);
    const Words w = text::splitWhiteSpace(rest);
    std::size_t used = 0;
    digitText = rest;
    if (!w.empty()) {
      if (w.size() >= 2 && is_tens_word(w[0])) {
        const auto value = cardinal::words_to_number(text::joinWords(w, 0, 2));
        // A country code said as a number, as in "plus forty four". Both words are used up, which
        // keeps the digit-by-digit branches below from running.
        if (value && *value >= 10 && *value <= 999) {
          code = text::decimal(*value);
          used = 2;
        }
      }
      if (used == 0 && word_to_digit(w[0])) {
        // A whole number said digit by digit: the code is as long as the country code its first
        // digits begin ("plus one four one five ..." is +1 415, "plus three five three" +353).
        const auto spoken = parse_digit_sequence_with_double(rest);
        std::size_t leading = 0;
        while (leading < w.size() && leading < 3 && word_to_digit(w[leading])) ++leading;
        // Three leading digit words are needed because a country code can be three digits long,
        // and countryCodeLength has to see all of them.
        if (spoken && spoken->size() >= kFullNumberDigits && leading == 3) {
          std::string first;
          for (std::size_t i = 0; i < leading; ++i) first.push_back(*word_to_digit(w[i]));
          used = countryCodeLength(first);
          code = first.substr(0, used);
        }
      }
      // Too few digits to tell the code's length: up to two digit words become the code, so "plus
      // one two three" gives "+12 3". A lone tens word can also be the code.
      if (used == 0) {
        if (const auto digit = word_to_digit(w[0])) {
          code.push_back(*digit);
          used = 1;
          if (w.size() >= 2) {
            if (const auto second = word_to_digit(w[1])) {
              code.push_back(*second);
              used = 2;
            }
          }
        } else if (is_tens_word(w[0])) {
          code = std::to_string(*cardinal::tens_value(w[0]));
          used = 1;
        }
      }
      if (used > 0) {
        const std::string remaining = text::joinWords(w, used);
        const std::size_t at = remaining.empty() ? std::string_view::npos : input.find(remaining);
        digitText = at == std::string_view::npos ? std::string_view() : input.substr(at);
      }
    }
  }
  const auto digits = parse_digit_sequence_with_double(digitText);
  if (!digits) return std::nullopt;
  // Fewer than three digits are too short for a number, unless "plus" marks it as one.
  if (!plus && digits->size() < 3) return std::nullopt;
  if (code.empty()) return layout(*digits);
  return "+" + code + " " + layout(*digits);
}

std::optional<std::string> parse(std::string_view input) {
  const std::string_view typed = text::trim(input);
  const text::Lowered lowered(typed);
  const std::string_view s = lowered.text();
  if (text::contains(s, ",") || text::contains(s, " point ")) return std::nullopt;
  if (text::contains(s, " dot ")) {
    std::string out;
    for (const std::string_view part : text::splitAtEvery(s, " dot ")) {
      const Words words = text::splitWhiteSpace(part);
      const std::string digits = words.empty() ? std::string() : dottedPartDigits(words);
      // Each part needs at least one digit, so a sentence that merely contains "dot" is refused.
      if (digits.empty()) return std::nullopt;
      if (!out.empty()) out.push_back('.');
      out += digits;
    }
    return out;
  }
  if (text::contains(s, "ssn")) return socialSecurityNumber(lowered, s);
  // This takes the typed text, not the lowered one, because it copies ordinary words through with
  // their case.
  if (auto code = spelledCode(typed)) return code;
  const Words words = text::splitWhiteSpace(s);
  bool anyVocabulary = false;
  for (const std::string_view word : words) {
    // One scale word anywhere refuses the text, so "two hundred" is not read as a string of
    // digits.
    if (isScaleWord(word)) return std::nullopt;
    anyVocabulary = anyVocabulary || inVocabulary(word);
  }
  if (!anyVocabulary) return std::nullopt;
  return parse_phone_number(s);
}

std::optional<std::string> parse_span(std::string_view span) {
  // This pass only counts digits and refuses unknown words. The check is needed because
  // parse_phone_number skips words it can't read, which inside a sentence would lose text.
  const std::string s = text::lower(text::trim(span));
  const Words words = text::splitWhiteSpace(s);
  const bool plus = !words.empty() && words[0] == "plus";
  std::size_t i = plus ? 1 : 0;
  std::size_t digits = 0;
  // "plus forty four ...": a country code said as a number.
  if (plus && i + 1 < words.size() && is_tens_word(words[i]) && word_to_digit(words[i + 1])) {
    i += 2;
    digits = 2;
  }
  for (; i < words.size(); ++i) {
    const bool repeat = (words[i] == "double" || words[i] == "triple") && i + 1 < words.size();
    // Only a single digit may follow "double" or "triple" here. "triple five one two three four"
    // counts 3 + 4 = 7 digits and becomes "555-1234".
    if (repeat && word_to_digit(words[i + 1])) {
      digits += words[i] == "double" ? 2 : 3;
      ++i;
    } else if (word_to_digit(words[i]) && words[i] != "o") {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  // The count includes the country code, whether it was said as a number or digit by digit.
  if (digits < kFullNumberDigits || digits > 15) return std::nullopt;
  return parse_phone_number(s);
}

}  // namespace itn::en::telephone
