/*
 * Prepares text for the flow-LM: it cleans and normalises the wording, cuts long input into chunks
 * that fit the token limit and the attention cache, and looks up token embeddings. Chunking works
 * from coarse to fine, trying the whole text, then sentences, then clauses, then words, and
 * afterwards merges small neighbours up to a preferred size. Each cut is tested on the normalised
 * form of a candidate, since normalising can add tokens. The mid-sentence flag set while cutting
 * must travel with the chunk, because normalizeText later relies on it.
 */
#include "speech/tts/pockettts/PocketTtsTextPreparation.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "speech/foundation/AppLogger.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

namespace {

// Uses the same category name as the synthesizer, so the lines of both appear together in the log.
const AppLogger& logger() {
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

// Entries are lowercase and carry no final period, so a word must be brought to that form before
// the lookup.
const std::unordered_set<std::string_view>& englishAbbreviations() {
  static const std::unordered_set<std::string_view> set{
      "dr",  "mr",   "mrs",  "ms",     "prof", "sr",  "jr",  "st",  "vs",  "etc", "inc", "ltd",
      "co",  "corp", "dept", "univ",   "govt", "approx", "avg", "est", "gen", "gov", "hon", "sgt",
      "cpl", "pvt",  "capt", "lt",     "col",  "maj", "cmdr", "adm", "rev", "sen", "rep"};
  return set;
}

// Single lowercase letters such as "p" have to be listed: the rule for initials in splitSentences
// accepts capitals only, so "p. 12" stays together through this set alone.
const std::unordered_set<std::string_view>& frenchAbbreviations() {
  static const std::unordered_set<std::string_view> set{
      "m",   "mm",  "mme", "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",  "prs", "me",
      "mes", "st",  "ste", "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb", "p",
      "pp",  "vol", "chap", "tome", "fig", "av",    "bd",   "bld",   "rte", "no",  "nos"};
  return set;
}

// The search resumes behind the inserted text, so a replacement that contains the searched string
// cannot loop. The searched string must not be empty, because that would match at every position
// without end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The first and last user-perceived characters. In ASCII text without CR LF every byte is one.
std::string_view firstCharacter(std::string_view text) {
  if (text.empty()) return {};
  // CR LF counts as one character although it is two bytes, hence the second condition; the
  // shortcut avoids segmenting the whole text.
  if (text::isAscii(text) && text.find("\r\n") == std::string_view::npos) return text.substr(0, 1);
  return text::graphemes(text).front();
}

std::string_view lastCharacter(std::string_view text) {
  if (text.empty()) return {};
  if (text::isAscii(text) && text.find("\r\n") == std::string_view::npos) return text.substr(text.size() - 1);
  return text::graphemes(text).back();
}

// "\s+" -> " " for ASCII text, where ICU's \s is the space and U+0009 to U+000D (tab, line feed,
// vertical tab, form feed, carriage return).
std::string collapseAsciiWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // True while inside a run of white space, of which the first character alone writes a space:
  // "a", tab, line feed, "b" becomes "a b".
  bool inRun = false;
  for (const char c : text) {
    const bool space = c == ' ' || (c >= '\t' && c <= '\r');
    if (!space) out += c;
    else if (!inRun) out += ' ';
    inRun = space;
  }
  return out;
}

// Splits at the plain space only. Empty pieces are dropped, so leading or doubled spaces add no
// words.
std::size_t wordCount(std::string_view text) { return text::splitDroppingEmpty(text, ' ').size(); }

// Joins the half-open range from "from" up to but excluding "to"; "to" must not exceed the number
// of words.
std::string joined(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) text += ' ';
    text += words[i];
  }
  return text;
}

// The second comparison rules out characters without case: "7" equals its own uppercase form but
// also its lowercase form, so it is not a capital, while "A" is.
bool isUppercaseCharacter(std::string_view character) {
  return text::uppercased(character) == character && text::lowercased(character) != character;
}

// Decides whether a candidate can be one chunk. It keeps a reference to the tokenizer, so it must
// not outlive it.
struct FitTest {
  const SentencePieceTokenizer& tokenizer;
  int maxTokens;
  std::optional<int> voiceCachePosition;
  PocketTtsLanguage language;

  bool operator()(std::string_view candidate, bool isMidSentence = false) const {
    const NormalizedText normalized = normalizeText(candidate, isMidSentence, language);
    const auto tokens = static_cast<int>(tokenizer.encode(normalized.text).size());
    if (tokens > maxTokens) return false;
    if (!voiceCachePosition) return true;
    // Text tokens, voice and estimated frames share one cache. Ten words that make 20 tokens
    // behind a voice at position 126 need 20 + 126 + 88 = 234 slots.
    return tokens + *voiceCachePosition + estimateRequiredCacheFrames(normalized.text) <= PocketTtsConstants::kvCacheMaxLen;
  }
};

}  // namespace

bool isAbbreviation(std::string_view lowercasedWord, PocketTtsLanguage language) {
  // Languages other than french24L fall back to the English list.
  const auto& set = language == PocketTtsLanguage::french24L ? frenchAbbreviations() : englishAbbreviations();
  return set.contains(lowercasedWord);
}

int effectiveMaxTokensPerChunk(int requested, int voiceCachePosition) {
  if (requested < 1) throw PocketTTSError::processingFailed("PocketTTS maxTokensPerChunk must be greater than zero");
  if (voiceCachePosition < 0) throw PocketTTSError::processingFailed("PocketTTS voice cache position cannot be negative");
  // Checked after the negative case, so the subtraction below cannot exceed the cache length. One
  // slot is kept back: with a length of 512, position 510 would still allow 1 token, while 511
  // would throw.
  if (voiceCachePosition <= PocketTtsConstants::kvCacheMaxLen - 2) {
    return std::min(requested, PocketTtsConstants::kvCacheMaxLen - 1 - voiceCachePosition);
  }
  throw PocketTTSError::processingFailed("PocketTTS voice conditioning uses " + std::to_string(voiceCachePosition) +
                                         " of " + std::to_string(PocketTtsConstants::kvCacheMaxLen) +
                                         " cache positions, leaving too little room for generation");
}

int voiceCachePosition(const PocketTtsVoiceData& voice) {
  if (voice.cacheSnapshot) {
    const auto& layers = voice.cacheSnapshot->layers;
    // A snapshot without layers has no offsets to compare, so its sequence length stands in for
    // them.
    if (layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
    std::int64_t largest = layers.front().offset;
    // Layers may report different offsets; the largest is used so that the remaining room is not
    // overestimated.
    for (const auto& layer : layers) largest = std::max(largest, layer.offset);
    // Clamped before narrowing, so a huge 64-bit offset cannot wrap into a small or negative
    // position.
    return static_cast<int>(std::clamp<std::int64_t>(largest, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  }
  // Without a snapshot the voice takes one slot more than its prompt: a length of 125 gives 126, a
  // length of 0 gives 0.
  return voice.promptLength <= 0 ? 0 : voice.promptLength + 1;
}

std::string cleanText(std::string_view input, PocketTtsLanguage language) {
  std::string text = text::trimWhitespaceAndNewlines(text::repairUtf8(input));
  // Typographic quotes become ASCII ones, which also lets otherwise plain English text take the
  // ASCII path below.
  replaceAll(text, "\u2018", "'");
  replaceAll(text, "\u2019", "'");
  replaceAll(text, "\u201C", "\"");
  replaceAll(text, "\u201D", "\"");
  if (language == PocketTtsLanguage::french24L) {
    replaceAll(text, "\u00AB", "\"");
    replaceAll(text, "\u00BB", "\"");
    replaceAll(text, "\u00A0", " ");
    replaceAll(text, "\u202F", " ");
  }
  if (text::isAscii(text)) return collapseAsciiWhiteSpace(text);
  // Compiled once, when the first text with non-ASCII characters arrives.
  static const text::IcuRegex whiteSpaceRun("\\s+");
  return whiteSpaceRun.rewrite(text, [](const std::vector<std::string>&) { return std::optional<std::string>(" "); });
}

NormalizedText normalizeText(std::string_view input, bool isMidSentence, PocketTtsLanguage language) {
  std::string text = cleanText(input, language);
  // A fragment from inside a sentence keeps its case and its ending; a capital or an added period
  // would make it read as a sentence of its own.
  if (isMidSentence) return {std::move(text), PocketTtsConstants::longTextExtraFrames};
  // Strips trailing separators one at a time, so "Well,;" becomes "Well" and later gains a period
  // instead of ending in ",;.".
  while (!text.empty()) {
    const std::string_view last = lastCharacter(text);
    if (last != "," && last != ";" && last != ":") break;
    text.resize(text.size() - last.size());
  }
  // Removing a separator can expose a space: "wait ," leaves "wait " and the period would
  // otherwise follow that space.
  text = text::trimSpacesAndTabs(text);
  if (!text.empty()) {
    const std::string_view first = firstCharacter(text);
    // Cuts by the byte length of the first character, so an "é" of two bytes is replaced whole.
    if (text::isLetter(text::firstScalar(first))) text = text::uppercased(first) + text.substr(first.size());
    // Read again because the line above may have replaced the string that earlier views pointed
    // into.
    const std::string_view last = lastCharacter(text);
    if (last != "." && last != "!" && last != "?") text += '.';
  }
  // Short texts get eight leading spaces and their own count of trailing frames. With a threshold
  // above zero, empty input also ends here, as eight spaces alone.
  if (wordCount(text) < static_cast<std::size_t>(PocketTtsConstants::shortTextWordThreshold)) {
    return {std::string(8, ' ') + text, PocketTtsConstants::shortTextPadFrames};
  }
  return {std::move(text), PocketTtsConstants::longTextExtraFrames};
}

// Estimates half a second of speech per word plus two seconds, at 12.5 frames a second (80 ms
// each), rounded up: 10 words give 7 s, 87.5 and so 88 frames. Words are runs between Unicode
// white space, so line breaks separate them too.
int estimateRequiredCacheFrames(std::string_view text) {
  std::size_t words = 0;
  bool inWord = false;
  for (const char32_t scalar : text::scalars(text)) {
    const bool space = text::isWhiteSpace(scalar);
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  const double frames = std::ceil((static_cast<double>(words) * 0.5 + 2.0) * 12.5);
  return std::max(1, static_cast<int>(frames));
}

// More generous than estimateRequiredCacheFrames, with a full second per word plus two, and
// rounded down: 3 words give 62.5 and so 62 frames.
int estimateMaxFrames(std::string_view text) {
  return static_cast<int>((static_cast<double>(wordCount(text)) + 2.0) * 12.5);
}

std::vector<std::string> splitSentences(std::string_view text, PocketTtsLanguage language) {
  std::vector<std::string> sentences;
  std::string current;
  // Stores the trimmed sentence and starts a new one; blank stretches add nothing.
  const auto endSentence = [&] {
    std::string sentence = text::trimSpacesAndTabs(current);
    if (!sentence.empty()) sentences.push_back(std::move(sentence));
    current.clear();
  };
  const auto characters = text::graphemes(text);
  for (std::size_t index = 0; index < characters.size(); ++index) {
    const std::string_view character = characters[index];
    current += character;
    if (character == "!" || character == "?") {
      endSentence();
    } else if (character == ".") {
      // Isolates the word before the period: "Then Dr." gives "Dr", which is looked up as "dr" and
      // keeps the sentence open.
      std::string remainder = text::trimSpacesAndTabs(current);
      if (remainder.ends_with('.')) remainder.pop_back();
      const auto words = text::splitDroppingEmpty(remainder, ' ');
      const std::string word = words.empty() ? remainder : words.back();
      const bool abbreviation = isAbbreviation(text::lowercased(word), language);
      // A single capital is taken as an initial, so "J. Smith" is not cut.
      const bool initial = text::graphemeCount(word) == 1 && isUppercaseCharacter(word);
      // Keeps decimals such as "3.14" whole. The index is checked first because a period may be
      // the last character.
      const bool beforeNumber =
          index + 1 < characters.size() && text::isNumeric(text::firstScalar(characters[index + 1]));
      if (!abbreviation && !initial && !beforeNumber) endSentence();
    }
  }
  // Keeps a tail that has no closing punctuation, or that ends in an abbreviation.
  endSentence();
  return sentences;
}

std::vector<std::string> splitAtClauseBoundaries(std::string_view text) {
  std::vector<std::string> clauses;
  std::string current;
  const auto endClause = [&] {
    std::string clause = text::trimSpacesAndTabs(current);
    if (!clause.empty()) clauses.push_back(std::move(clause));
    current.clear();
  };
  const auto characters = text::graphemes(text);
  const auto isNumberAt = [&](std::size_t index) { return text::isNumeric(text::firstScalar(characters[index])); };
  for (std::size_t index = 0; index < characters.size(); ++index) {
    const std::string_view character = characters[index];
    current += character;
    if (character == ";" || character == ":") {
      endClause();
    } else if (character == ",") {
      // In "1,000, then" the first comma stands between digits and stays, while the second is
      // followed by a space and ends the clause. The bounds are tested first so that both
      // neighbours exist.
      const bool thousands = index > 0 && index + 1 < characters.size() && isNumberAt(index - 1) && isNumberAt(index + 1);
      if (!thousands) endClause();
    }
  }
  endClause();
  return clauses;
}

std::vector<std::string> splitAtWordBoundaries(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                               int maxTokens, std::optional<int> voiceCachePosition,
                                               PocketTtsLanguage language) {
  const auto words = text::splitDroppingEmpty(text, ' ');
  // A single word cannot be divided here and is returned as it is, even if it is too large.
  if (words.size() < 2) return {std::string(text)};
  const FitTest fits{tokenizer, maxTokens, voiceCachePosition, language};
  std::vector<std::vector<std::string>> pieces;
  std::vector<std::string> current;
  for (const auto& word : words) {
    current.push_back(word);
    // Words are added until the piece stops fitting; the last one then opens the next piece. A
    // lone word is not tested, so an oversized word becomes a piece by itself and the loop still
    // advances.
    if (current.size() > 1 && !fits(joined(current, 0, current.size()))) {
      current.pop_back();
      pieces.push_back(std::move(current));
      current = {word};
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));

  // Avoids a lone final word by borrowing one from the piece before: "a b c" and "d" become "a b"
  // and "c d". The earlier piece needs two words so that it is not emptied.
  if (pieces.size() >= 2 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() >= 2) {
    // Works on copies, so the original division stands if either new piece fails. The shortened
    // piece is tested as well, because normalising may pad a text that has become short.
    auto previous = pieces[pieces.size() - 2];
    auto last = pieces.back();
    last.insert(last.begin(), previous.back());
    previous.pop_back();
    if (fits(joined(previous, 0, previous.size())) && fits(joined(last, 0, last.size()))) {
      pieces[pieces.size() - 2] = std::move(previous);
      pieces.back() = std::move(last);
    }
  }
  std::vector<std::string> texts;
  for (const auto& piece : pieces) texts.push_back(joined(piece, 0, piece.size()));
  return texts;
}

std::vector<std::string> splitOversizedSentence(std::string_view sentence, const SentencePieceTokenizer& tokenizer,
                                                int maxTokens, std::optional<int> voiceCachePosition,
                                                PocketTtsLanguage language) {
  const FitTest fits{tokenizer, maxTokens, voiceCachePosition, language};
  std::vector<std::string> parts;
  std::string current;
  for (const auto& clause : splitAtClauseBoundaries(sentence)) {
    const std::string candidate = current.empty() ? clause : current + " " + clause;
    if (fits(candidate)) {
      current = candidate;
      continue;
    }
    // Whatever has been gathered goes out before the new clause is handled, which keeps the parts
    // in text order.
    if (!current.empty()) parts.push_back(current);
    if (fits(clause)) {
      current = clause;
    } else {
      // A clause too large even alone is cut between words. Its last piece is not extended with
      // the next clause; gathering restarts from empty.
      for (auto& piece : splitAtWordBoundaries(clause, tokenizer, maxTokens, voiceCachePosition, language)) {
        parts.push_back(std::move(piece));
      }
      current.clear();
    }
  }
  if (!current.empty()) parts.push_back(current);
  // A sentence that yields no clauses, such as a blank one, is returned unchanged, so the result
  // has at least one part.
  if (parts.empty()) parts.emplace_back(sentence);
  return parts;
}

std::vector<TextChunk> chunkTextWithMetadata(std::string_view text, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<int> voiceCachePosition, PocketTtsLanguage language) {
  // The preferred size limits merging only. A sentence above it that still passes the full limit
  // stays whole.
  const int budget = preferredMaxTokens ? std::min(maxTokens, *preferredMaxTokens) : maxTokens;
  const FitTest fits{tokenizer, maxTokens, voiceCachePosition, language};
  // Counts the text as written, whereas the fit test counts its normalised form.
  const auto tokenCount = [&](std::string_view candidate) { return static_cast<int>(tokenizer.encode(candidate).size()); };
  const std::string cleaned = cleanText(text, language);
  if (tokenCount(cleaned) <= budget && fits(cleaned)) return {{cleaned, false}};

  std::vector<TextChunk> pieces;
  for (const auto& sentence : splitSentences(cleaned, language)) {
    if (fits(sentence)) {
      pieces.push_back({sentence, false});
      continue;
    }
    bool first = true;
    for (auto& part : splitOversizedSentence(sentence, tokenizer, maxTokens, voiceCachePosition, language)) {
      // The first part begins the sentence and is normalised as such; the later ones are marked as
      // continuations.
      pieces.push_back({std::move(part), !first});
      first = false;
    }
  }
  if (pieces.empty()) return {{cleaned, false}};

  std::vector<TextChunk> chunks;
  TextChunk current = pieces.front();
  for (std::size_t index = 1; index < pieces.size(); ++index) {
    const TextChunk& next = pieces[index];
    const std::string joinedText = current.text + " " + next.text;
    // The flag applies to a whole chunk, so pieces with different flags stay apart. Two
    // neighbouring continuations belong to the same sentence, since each sentence starts with an
    // unmarked piece. With a budget of 50 and joined counts that simply add up, sentences of 20,
    // 20 and 20 tokens become chunks of 40 and 20.
    if (next.isMidSentence == current.isMidSentence && tokenCount(joinedText) <= budget &&
        fits(joinedText, current.isMidSentence)) {
      current.text = joinedText;
    } else {
      chunks.push_back(std::move(current));
      current = next;
    }
  }
  // The last chunk is still open when the loop ends; without this line the end of the text would
  // be lost.
  chunks.push_back(std::move(current));
  return chunks;
}

std::vector<std::vector<float>> embedTokens(const std::vector<int>& ids, const PocketTtsConstantsBundle& constants) {
  constexpr std::size_t width = PocketTtsConstants::embeddingDim;
  // The table is one flat array of rows; the division ignores an incomplete last row.
  const auto rows = static_cast<long long>(constants.textEmbedTable.size() / width);
  std::vector<std::vector<float>> embedded;
  // Without rows there is nothing to clamp to, as the upper bound would be -1, so the IDs are
  // dropped with a warning.
  if (rows == 0) {
    if (!ids.empty()) logger().warning("Text embedding table has no rows; " + std::to_string(ids.size()) + " token IDs dropped");
    return embedded;
  }
  embedded.reserve(ids.size());
  for (const int id : ids) {
    long long row = id;
    if (row < 0 || row >= rows) {
      logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) + "), clamping");
      // An ID outside the table takes the nearest row, so the output keeps one vector per ID: with
      // 4000 rows, 4000 becomes 3999 and -1 becomes 0.
      row = std::clamp<long long>(row, 0, rows - 1);
    }
    const auto begin = constants.textEmbedTable.begin() + static_cast<std::ptrdiff_t>(row * static_cast<long long>(width));
    embedded.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(width));
  }
  return embedded;
}

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
