// The converter's pipeline: raw tokens, items and punctuation marks, clauses, and the joined output.
#include "speech/tts/luxtts/frontend/LuxTtsG2p.hpp"

#include "speech/text/Utf8.hpp"
#include "speech/tts/luxtts/frontend/G2pCharacters.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsEnglishNormalizer.hpp"

namespace vocastrand::luxtts {

namespace {

using namespace g2pchars;

// A token and its span, counted in Unicode scalars of the input.
struct RawToken {
  std::string text;
  std::size_t start;
  // One past the last scalar, so two tokens touch exactly when the end of one equals the start of
  // the next.
  std::size_t end;
};

// An item or a punctuation mark with its span.
struct ItemOrMark {
  // Empty for punctuation, in which case `mark` holds the text.
  std::optional<LuxTtsG2p::Item> item;
  std::string mark;
  std::size_t start;
  std::size_t end;
};

// Spoken forms of "." and "!" standing between touching tokens; they enter a clause as literal
// items, already in phonemes.
const std::string dotLiteral = "dˈɑːt";
const std::string exclamationLiteral = "ˈɛkskləmˌeɪʃən";

bool isAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Cuts the input into ASCII letter runs, digit runs and single scalars. An apostrophe belongs to a
// run once a letter has opened it, so "don't" is one token, while a leading apostrophe is a token
// of its own. Separators yield no token but show up as gaps between spans.
std::vector<RawToken> rawTokens(std::string_view input) {
  const std::vector<char32_t> scalars = text::scalars(input);
  std::vector<RawToken> tokens;
  std::size_t i = 0;
  while (i < scalars.size()) {
    const char32_t c = scalars[i];
    if (isSeparator(c)) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::string token;
    text::appendUtf8(token, c);
    ++i;
    if (isAsciiLetter(c)) {
      while (i < scalars.size() && (isAsciiLetter(scalars[i]) || scalars[i] == '\'')) text::appendUtf8(token, scalars[i++]);
    } else if (isDecimalDigit(c)) {
      while (i < scalars.size() && isDecimalDigit(scalars[i])) text::appendUtf8(token, scalars[i++]);
    }
    tokens.push_back({std::move(token), start, i});
  }
  return tokens;
}

bool startsWithLetter(const RawToken& token) { return isLetterOrMark(text::firstScalar(token.text)); }

// Joins words linked by hyphens without gaps into one item and sorts the other tokens into words
// and marks. "well-known" becomes one item with two parts; "well - known" stays two words with a
// mark between them.
std::vector<ItemOrMark> itemsAndMarks(const std::vector<RawToken>& tokens) {
  std::vector<ItemOrMark> result;
  std::size_t i = 0;
  while (i < tokens.size()) {
    const RawToken& token = tokens[i];
    const auto joinsNext = [&](std::size_t at) {
      return at + 2 < tokens.size() && tokens[at + 1].text == "-" && tokens[at + 1].start == tokens[at].end &&
             startsWithLetter(tokens[at + 2]) && tokens[at + 2].start == tokens[at + 1].end;
    };
    if (startsWithLetter(token) && joinsNext(i)) {
      std::vector<std::string> parts{token.text};
      std::size_t last = i;
      // Each step passes a hyphen and the word after it, so "state-of-the-art" moves `last` from
      // the first token to the seventh and collects four parts.
      while (joinsNext(last)) {
        last += 2;
        parts.push_back(tokens[last].text);
      }
      result.push_back({LuxTtsG2p::Item::hyph(std::move(parts)), {}, token.start, tokens[last].end});
      i = last + 1;
      continue;
    }
    const char32_t first = text::firstScalar(token.text);
    if (isLetterOrMark(first) || isDecimalDigit(first)) {
      result.push_back({LuxTtsG2p::Item::word(token.text), {}, token.start, token.end});
    } else {
      result.push_back({std::nullopt, token.text, token.start, token.end});
    }
    ++i;
  }
  return result;
}

bool isClausePunctuation(const std::string& mark) {
  return mark == "," || mark == "." || mark == "!" || mark == "?" || mark == ";" || mark == ":";
}

// These marks do not end a clause; they only set a break flag on the item that follows.
bool isBreakingMark(const std::string& mark) {
  return mark == "\"" || mark == "'" || mark == "(" || mark == ")" || mark == "[" || mark == "]" || mark == "«" ||
         mark == "»";
}

}  // namespace

std::string LuxTtsG2p::phonemize(std::string_view text) const {
  return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

// Gathers items into a clause until a mark ends it, then appends the clause's phonemes and, where
// it is kept, the mark. "Hello, world." is pronounced as two clauses, with ", " after the first
// and "." after the second.
std::string LuxTtsG2p::phonemizeNormalized(std::string_view input) const {
  const std::vector<ItemOrMark> sequence = itemsAndMarks(rawTokens(input));
  std::string output;
  std::vector<Item> clause;
  std::vector<bool> clauseBreaks;
  bool pending = false;
  // `clause` and `clauseBreaks` run in parallel, one flag per item, so they are filled and cleared
  // together. With an empty clause nothing is appended, which makes repeated calls harmless.
  const auto flush = [&] {
    if (!clause.empty()) {
      std::string joined;
      for (const std::string& pronunciation : phonemizeClause(clause, true, clauseBreaks)) {
        // A unit may have an empty pronunciation; skipping it avoids a doubled space.
        if (pronunciation.empty()) continue;
        if (!joined.empty()) joined += " ";
        joined += pronunciation;
      }
      output += joined;
    }
    clause.clear();
    clauseBreaks.clear();
  };

  for (std::size_t index = 0; index < sequence.size(); ++index) {
    const ItemOrMark& element = sequence[index];
    if (element.item) {
      clause.push_back(*element.item);
      clauseBreaks.push_back(pending);
      pending = false;
      continue;
    }
    // Dashes between words stand for a semicolon.
    const std::string mark = (element.mark == "—" || element.mark == "–") ? std::string(";") : element.mark;
    // True when the mark has neighbours on both sides with no gap. The final period of a text has
    // none after it and so ends its clause.
    const bool touches = index > 0 && sequence[index - 1].end == element.start && index + 1 < sequence.size() &&
                         sequence[index + 1].start == element.end;
    if (isClausePunctuation(mark) || mark == "…") {
      // A dot inside something like "example.com" is spoken as a word and the clause goes on.
      if (touches && mark == ".") {
        clause.push_back(Item::literal(dotLiteral));
        clauseBreaks.push_back(false);
      } else if (touches && mark == "!") {
        clause.push_back(Item::literal(exclamationLiteral));
        clauseBreaks.push_back(false);
      } else if (touches && mark == ",") {
        // a comma inside a number or word run is dropped
      } else if (touches && mark == "?") {
        flush();
        pending = false;
      } else {
        // Semicolons and colons come here even when they touch both neighbours, so "yes—no" still
        // splits into two clauses with "; " between them.
        flush();
        if (mark != "…") {
          output += mark;
          if (mark == "," || mark == ";" || mark == ":") output += " ";
        }
        pending = false;
      }
    } else if (isBreakingMark(mark) && !clause.empty()) {
      pending = true;
    }
  }
  // Text that does not end in a clause mark still has its last clause waiting here.
  flush();

  for (std::size_t at; (at = output.find("  ")) != std::string::npos;) output.erase(at, 1);
  // Removes, among others, the space written after a comma, semicolon or colon that ends the text.
  return text::trimSpacesAndTabs(output);
}

}  // namespace vocastrand::luxtts
