/*
 * Prepares text for the models as rows of ids of one fixed width with matching masks. preprocess()
 * normalises the text, drops or replaces single scalars, tidies spacing and marks, and wraps the
 * result in language tags. encode() then looks up each scalar of that string in the indexer table,
 * and preparedLength() counts the same string, so a caller can learn beforehand whether a text
 * will fit. The steps of preprocess() build on each other: string replacements expect the scalars
 * to be replaced already, and white space is collapsed after the steps that may add some.
 */
#include "speech/tts/supertonic3/Supertonic3UnicodeProcessor.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

#include "speech/text/CanonicalText.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/supertonic3/Supertonic3Config.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"

namespace vocastrand::tts::supertonic3 {

namespace {

using text::IcuRegex;

// Symbol and emoji blocks, dropped before anything else.
constexpr std::array<std::pair<char32_t, char32_t>, 8> droppedBlocks{{
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F700, 0x1F7FF}, {0x1F800, 0x1F9FF},
    {0x1FA00, 0x1FAFF}, {0x2600, 0x26FF}, {0x2700, 0x27BF}, {0x1F1E6, 0x1F1FF},
}};

// Single scalars replaced, in table order. No replacement produces a scalar another one (or a
// removal) looks for, so applying them all in one pass equals applying them one after the other.
constexpr std::array<std::pair<char32_t, char32_t>, 17> replacements{{
    {U'\u2013', U'-'}, {U'\u2011', U'-'}, {U'\u2014', U'-'}, {U'_', U' '}, {U'\u201C', U'"'}, {U'\u201D', U'"'},
    {U'\u2018', U'\''}, {U'\u2019', U'\''}, {U'\u00B4', U'\''}, {U'`', U'\''}, {U'[', U' '}, {U']', U' '},
    {U'|', U' '}, {U'/', U' '}, {U'#', U' '}, {U'\u2192', U' '}, {U'\u2190', U' '},
}};

constexpr std::array<char32_t, 5> removals{U'\u2665', U'\u2606', U'\u2661', U'\u00A9', U'\\'};

// The two Latin forms are expanded only when a comma follows; "e.g." without one is left as it is.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> expansions{{
    {"@", " at "}, {"e.g.,", "for example, "}, {"i.e.,", "that is, "}}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> spaceBeforeMark{{
    {" ,", ","}, {" .", "."}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"}, {" '", "'"}}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> doubledMarks{{
    {"\"\"", "\""}, {"''", "'"}, {"``", "`"}}};

bool dropped(char32_t c) {
  return std::ranges::any_of(droppedBlocks, [c](const auto& block) { return c >= block.first && c <= block.second; });
}

// Every occurrence of `from`, left to right and not overlapping, replaced by `to`.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  // The search goes on in the source text behind the last match, so text just inserted is not
  // examined again. `from` must not be empty: an empty one would match at the same place forever.
  for (; at != std::string::npos; at = text.find(from, last)) {
    out.append(text, last, at - last);
    out.append(to);
    last = at + from.size();
  }
  out.append(text, last, std::string::npos);
  text = std::move(out);
}

const IcuRegex* whitespaceRuns() {
  static const auto regex = text::compiledOrNone("\\s+");
  return regex.get();
}

// One character class of the 24 marks that need no added full stop, anchored at the end.
const IcuRegex* endsWithMark() {
  static const auto regex = text::compiledOrNone(
      "[.!?;:,'\"\\u201C\\u201D\\u2018\\u2019)\\]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB]$");
  return regex.get();
}

}  // namespace

Supertonic3UnicodeProcessor::Supertonic3UnicodeProcessor(std::vector<std::int64_t> indexer)
    : indexer_(std::move(indexer)) {}

void Supertonic3UnicodeProcessor::requireLanguage(std::string_view language) {
  if (!Supertonic3Constants::isAvailableLanguage(language)) {
    throw Supertonic3Error::unsupportedLanguage(std::string(language));
  }
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view input, std::string_view language) {
  // Decomposition comes first, so the tables below see base letters and combining marks apart. It
  // can lengthen the text, as "é" becomes two scalars, and both count towards the row.
  const std::string decomposed = text::nfkd(input);
  std::string text;
  text.reserve(decomposed.size());
  for (std::size_t offset = 0; offset < decomposed.size();) {
    const auto scalar = text::decodeScalar(decomposed, offset);
    offset += scalar.length;
    char32_t c = scalar.value;
    if (dropped(c)) continue;
    for (const auto& [from, to] : replacements) {
      if (c == from) {
        c = to;
        break;
      }
    }
    if (std::ranges::find(removals, c) != removals.end()) continue;
    text::appendUtf8(text, c);
  }
  for (const auto& [from, to] : expansions) replaceAll(text, from, to);
  for (const auto& [from, to] : spaceBeforeMark) replaceAll(text, from, to);
  // One pass only halves a run, since replaceAll does not look at what it inserted: five double
  // quotes become 3, then 2, then 1. Every pass shortens the text, so the loop ends.
  for (const auto& [from, to] : doubledMarks) {
    while (text.find(from) != std::string::npos) replaceAll(text, from, to);
  }
  if (const IcuRegex* runs = whitespaceRuns()) {
    // Line breaks and tabs become single spaces too, along with the doubled spaces left by the
    // replacements above.
    text = runs->rewrite(text, [](const std::vector<std::string>&) { return std::optional<std::string>(" "); });
  }
  text = text::trimWhitespaceAndNewlines(text);
  // An empty text gets no full stop, so input made up only of dropped symbols still yields the
  // bare tags rather than an error.
  if (const IcuRegex* marks = endsWithMark(); marks != nullptr && !text.empty() && !marks->firstMatch(text)) {
    text += '.';
  }
  const std::string lang(language);
  // The language goes into the tags unchecked; encode() calls requireLanguage first, but
  // preparedLength() does not. "Hi" in "en" becomes "<en>Hi.</en>", 12 scalars.
  return "<" + lang + ">" + text + "</" + lang + ">";
}

std::size_t Supertonic3UnicodeProcessor::preparedLength(std::string_view text, std::string_view language) {
  // Scalars are also the unit encode() counts in, so this equals the preparedLengths entry for the
  // same text and language.
  return text::scalarCount(preprocess(text, language));
}

Supertonic3UnicodeProcessor::Encoded Supertonic3UnicodeProcessor::encode(const std::vector<std::string>& texts,
                                                                        const std::vector<std::string>& languages) const {
  if (texts.size() != languages.size()) {
    throw std::invalid_argument("Supertonic3 encode needs one language per text (" + std::to_string(texts.size()) +
                                " texts, " + std::to_string(languages.size()) + " languages)");
  }
  constexpr auto rowLength = static_cast<std::size_t>(Supertonic3Constants::textTFixed);
  std::vector<std::string> prepared;
  prepared.reserve(texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    // Languages are checked before any row is built, so an unsupported one fails the whole batch.
    requireLanguage(languages[k]);
    prepared.push_back(preprocess(texts[k], languages[k]));
  }
  Encoded encoded;
  std::vector<std::size_t> lengths;
  for (const auto& text : prepared) {
    // The row starts as zeros, and places after the end of the text keep that value.
    auto& row = encoded.ids.emplace_back(rowLength, 0);
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count) {
      const auto scalar = text::decodeScalar(text, offset);
      offset += scalar.length;
      // Counting goes on after the row is full, so that the caller can see the overflow: 140
      // scalars give 128 ids, a prepared length of 140 and a mask length of 128.
      if (count < rowLength) {
        const auto value = static_cast<std::size_t>(scalar.value);
        // The scalar value is the index into the table; a scalar beyond its end gets -1.
        row[count] = value < indexer_.size() ? indexer_[value] : -1;
      }
    }
    encoded.preparedLengths.push_back(count);
    lengths.push_back(std::min(count, rowLength));
  }
  encoded.mask = mask(lengths, rowLength);
  return encoded;
}

std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::mask(const std::vector<std::size_t>& lengths,
                                                                               std::size_t maxLen) {
  std::vector<std::vector<std::vector<float>>> masks;
  masks.reserve(lengths.size());
  for (const std::size_t length : lengths) {
    // The result is indexed by text, then a single channel, then place: lengths {2, 5} with maxLen
    // 4 give {{1,1,0,0}} and {{1,1,1,1}}. Taking the smaller length keeps the fill inside the row.
    std::vector<float> row(maxLen, 0.0F);
    std::fill_n(row.begin(), std::min(length, maxLen), 1.0F);
    masks.push_back({std::move(row)});
  }
  return masks;
}

}  // namespace vocastrand::tts::supertonic3
