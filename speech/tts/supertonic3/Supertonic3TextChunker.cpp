/*
 * Splits text in two independent passes. chunk() goes from paragraphs down through packSentences,
 * packCommas and packWords, each level handing the pieces it can't fit to the next through
 * pack()'s callback. fitted() runs the recursive fit(), which steps down through Level and judges
 * length by the caller's measure instead of by graphemes. Both passes gather pieces in a Pending
 * and flush it before cutting up an oversized piece, which keeps the chunks in text order.
 */
#include "speech/tts/supertonic3/Supertonic3TextChunker.hpp"

#include <array>
#include <memory>
#include <optional>

#include "speech/text/Graphemes.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"

namespace vocastrand::tts::supertonic3::Supertonic3TextChunker {

namespace {

using text::IcuRegex;

// Texts that end a word but not a sentence.
constexpr std::array<std::string_view, 21> abbreviations{
    "Dr.", "Mr.", "Mrs.", "Ms.", "Prof.", "Sr.", "Jr.", "St.", "Ave.", "Rd.", "Blvd.",
    "Dept.", "Inc.", "Ltd.", "Co.", "Corp.", "etc.", "vs.", "i.e.", "e.g.", "Ph.D."};

// The expressions, or none when they do not compile (the step that needs one degrades).
const IcuRegex* paragraphSeparator() {
  // Lines holding only white space count as blank, and a run of them is one separator: "a\n \n\nb"
  // gives "a" and "b". The expression is compiled on first use and then kept.
  static const auto regex = text::compiledOrNone("\\n\\s*\\n");
  return regex.get();
}

const IcuRegex* sentenceEnd() {
  // White space must follow the mark, so "3.14" is not cut, and a mark at the very end of the text
  // gives no match.
  static const auto regex = text::compiledOrNone("([.!?])\\s+");
  return regex.get();
}

std::size_t length(std::string_view text) { return text::graphemeCount(text); }
std::string trimmed(std::string_view text) { return text::trimWhitespaceAndNewlines(text); }

std::vector<std::string> splitParagraphs(std::string_view text) {
  const IcuRegex* regex = paragraphSeparator();
  if (regex == nullptr) return {std::string(text)};
  std::vector<std::string> paragraphs;
  std::size_t last = 0;
  for (const auto& match : regex->findAll(text)) {
    paragraphs.emplace_back(text.substr(last, match.begin() - last));
    last = match.end();
  }
  if (last < text.size()) paragraphs.emplace_back(text.substr(last));
  // Reached only for an empty text, since a match or a remainder would already have added a piece.
  if (paragraphs.empty()) paragraphs.emplace_back(text);
  return paragraphs;
}

std::vector<std::string> splitSentences(std::string_view text) {
  const IcuRegex* regex = sentenceEnd();
  if (regex == nullptr) return {std::string(text)};
  const auto matches = regex->findAll(text);
  if (matches.empty()) return {std::string(text)};
  std::vector<std::string> sentences;
  std::size_t start = 0;
  for (const auto& match : matches) {
    // The match begins at the mark itself, so the candidate is the sentence so far with its mark
    // put back and without the white space after it.
    const std::string candidate =
        text::trimSpacesAndTabs(text.substr(start, match.begin() - start)) + std::string(1, text[match.begin()]);
    bool abbreviated = false;
    for (const auto abbreviation : abbreviations) abbreviated = abbreviated || candidate.ends_with(abbreviation);
    // Leaving `start` where it is lets the sentence grow to the next mark. "Dr. Smith came. He
    // sat." is not cut after "Dr." and gives "Dr. Smith came. " and "He sat."; pack() trims the
    // trailing space later.
    if (abbreviated) continue;
    sentences.emplace_back(text.substr(start, match.end() - start));
    start = match.end();
  }
  if (start < text.size()) sentences.emplace_back(text.substr(start));
  return sentences;
}

// The text being packed: flushed into the chunk list trimmed, when anything is left.
struct Pending {
  std::string text;
  void flushInto(std::vector<std::string>& chunks) {
    std::string done = trimmed(text);
    if (!done.empty()) chunks.push_back(std::move(done));
    text.clear();
  }
};

// The packing every level shares: pieces joined by `joiner` while the joined length stays within
// `maxLen`; a piece over the maximum flushes what is pending and goes to `oversized`.
template <class Oversized>
void pack(const std::vector<std::string>& pieces, std::string_view joiner, std::size_t maxLen,
          std::vector<std::string>& chunks, Oversized&& oversized) {
  Pending pending;
  // `current` is another name for pending.text, so flush() empties it as well. With a maximum of
  // 10 and a one-space joiner, pieces of 4 and 4 make 9 and stay together; a following piece of 3
  // would make 13, so it starts a new chunk.
  std::string& current = pending.text;
  const auto flush = [&] { pending.flushInto(chunks); };
  for (const auto& raw : pieces) {
    const std::string piece = trimmed(raw);
    if (piece.empty()) continue;
    const std::size_t pieceLength = length(piece);
    if (pieceLength > maxLen) {
      // What is pending comes earlier in the text, so it must be written out before the callback
      // adds its own chunks. Nothing is pending afterwards, so the next piece is never joined to
      // the end of an oversized one.
      flush();
      oversized(piece);
    } else if (!current.empty() && length(current) + length(joiner) + pieceLength > maxLen) {
      flush();
      current = piece;
    } else if (!current.empty()) {
      current += joiner;
      current += piece;
    } else {
      current = piece;
    }
  }
  flush();
}

// Runs between white-space characters (a character is white space when its first scalar is).
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> found;
  std::string current;
  for (const std::string_view character : text::graphemes(text)) {
    if (text::isWhiteSpace(text::firstScalar(character))) {
      if (!current.empty()) found.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before being filled again.
      current.clear();
    } else {
      current += character;
    }
  }
  if (!current.empty()) found.push_back(std::move(current));
  return found;
}

void packWords(const std::string& text, std::size_t maxLen, std::vector<std::string>& chunks) {
  // A single word over the maximum becomes a chunk of its own.
  pack(words(text), " ", maxLen, chunks, [&](const std::string& word) { chunks.push_back(word); });
}

void packCommas(const std::string& text, std::size_t maxLen, std::vector<std::string>& chunks) {
  // Splitting removes the commas and the joiner restores them as ", ", so "a,b" comes out as "a,
  // b". A comma at which two chunks part is not restored.
  pack(text::splitDroppingEmpty(text, ','), ", ", maxLen, chunks,
       [&](const std::string& part) { packWords(part, maxLen, chunks); });
}

void packSentences(const std::string& text, std::size_t maxLen, std::vector<std::string>& chunks) {
  pack(splitSentences(text), " ", maxLen, chunks,
       [&](const std::string& sentence) { packCommas(sentence, maxLen, chunks); });
}

// ---- fitting the model's text row ----------------------------------------------------------

constexpr std::array<std::string_view, 4> clauseMarks{"\u3002", "\u3001", "\uFF01", "\uFF1F"};  // 。、！？

// The text cut after each clause mark (the mark stays with the text before it).
std::vector<std::string> clauses(std::string_view text) {
  std::vector<std::string> found;
  std::string current;
  for (const std::string_view character : text::graphemes(text)) {
    // The character is added before it is compared, which is what keeps a mark with the clause it
    // ends.
    current += character;
    for (const auto mark : clauseMarks) {
      if (character == mark) {
        found.push_back(std::move(current));
        current.clear();
        break;
      }
    }
  }
  if (!current.empty()) found.push_back(std::move(current));
  return found;
}

std::vector<std::string> clusters(std::string_view text) {
  std::vector<std::string> found;
  for (const std::string_view character : text::graphemes(text)) found.emplace_back(character);
  return found;
}

enum class Level { clauses, words, clusters };

void fit(const std::string& text, Level level, std::size_t limit, const Measure& measure,
         std::vector<std::string>& out) {
  const std::size_t measured = measure(text);
  // A text that fits is passed on exactly as it came, without trimming.
  if (measured <= limit) {
    out.push_back(text);
    return;
  }
  std::vector<std::string> pieces;
  std::string_view joiner;
  switch (level) {
    case Level::clauses: pieces = clauses(text); break;
    case Level::words:
      pieces = words(text);
      joiner = " ";
      break;
    case Level::clusters: pieces = clusters(text); break;
  }
  // A single piece means that this level offers no place to cut, so the same text is tried one
  // level down. Levels only descend, which ends the recursion: at clusters there is nothing
  // smaller, and the text is refused.
  if (pieces.size() <= 1) {
    if (level == Level::clusters) throw Supertonic3Error::textTooLong(static_cast<std::int64_t>(measured),
                                                                      static_cast<std::int64_t>(limit));
    fit(text, level == Level::clauses ? Level::words : Level::clusters, limit, measure, out);
    return;
  }
  const Level next = level == Level::clauses ? Level::words : Level::clusters;
  Pending pending;
  std::string& current = pending.text;
  const auto flush = [&] { pending.flushInto(out); };
  for (const auto& piece : pieces) {
    // At the cluster level a space is a piece of its own and the joiner is empty, so dropping
    // blank pieces there would run words together.
    if (trimmed(piece).empty() && level != Level::clusters) continue;
    if (measure(piece) > limit) {
      flush();
      fit(trimmed(piece), next, limit, measure, out);
      continue;
    }
    // The joined text is measured afresh because measures do not add up: a measure may include
    // fixed parts such as language tags. With 9 scalars of tags, two pieces "ab." measure 12 each,
    // but "ab.ab." measures 15, not 24.
    std::string candidate = current.empty() ? piece : current + std::string(joiner) + piece;
    if (measure(candidate) <= limit) {
      current = std::move(candidate);
    } else {
      flush();
      current = piece;
    }
  }
  flush();
}

}  // namespace

std::vector<std::string> chunk(std::string_view text, std::size_t maxLen) {
  const std::string whole = trimmed(text);
  if (whole.empty()) return {};
  std::vector<std::string> chunks;
  for (const auto& raw : splitParagraphs(whole)) {
    const std::string paragraph = trimmed(raw);
    if (paragraph.empty()) continue;
    if (length(paragraph) <= maxLen) {
      chunks.push_back(paragraph);
    } else {
      // Only paragraphs over the maximum are taken apart. With maxLen at 0 every paragraph is,
      // down to one chunk per word.
      packSentences(paragraph, maxLen, chunks);
    }
  }
  return chunks;
}

std::vector<std::string> fitted(const std::vector<std::string>& chunks, std::size_t limit, const Measure& measure) {
  std::vector<std::string> out;
  out.reserve(chunks.size());
  // Each chunk is split separately, so pieces of neighbouring chunks are never merged. One cluster
  // that can't fit throws and ends the whole call without a partial result.
  for (const auto& text : chunks) fit(text, Level::clauses, limit, measure, out);
  return out;
}

}  // namespace vocastrand::tts::supertonic3::Supertonic3TextChunker
