/*
 * Turns Mandarin text into one phoneme string in two passes over a list of segments. The first
 * pass cuts the normalised characters into segments and notes which of them hold a character with
 * several readings; the polyphone model, if there is one, may then replace those. The second pass
 * collects syllables until punctuation or literal text ends the run, and spells them together. The
 * notes refer to segments by index, so between the passes a segment may be replaced but not
 * inserted or removed. The characters are views into the normalised text, which must stay alive
 * while they are used.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinG2P.hpp"

#include <algorithm>
#include <unordered_map>

#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

using Syllable = MandarinG2P::Syllable;
using Segment = MandarinG2P::Segment;
using Kind = Segment::Kind;
using Chars = std::vector<std::string_view>;

const AppLogger& logger() {
  static const AppLogger instance("MandarinG2P");
  return instance;
}

// The braces fill Segment by position (kind, readings, syllables, text), so these helpers depend
// on the order of its fields.
Segment pinyinSegment(std::vector<std::string> readings, std::string word) {
  return {Kind::pinyin, std::move(readings), {}, std::move(word)};
}

Segment textSegment(Kind kind, std::string text) { return {kind, {}, {}, std::move(text)}; }

// The text of `count` characters from `from`: a view when they lie back to back in one text,
// else a copy in `scratch`.
std::string_view charSpan(const Chars& chars, std::size_t from, std::size_t count, std::string& scratch) {
  const std::string_view first = chars[from];
  // Needs a count of at least 1, because the last character is read without a check.
  const std::string_view last = chars[from + count - 1];
  bool contiguous = true;
  for (std::size_t k = from; k + 1 < from + count && contiguous; ++k) {
    // Each character has to end at the very address where the next begins.
    contiguous = chars[k].data() + chars[k].size() == chars[k + 1].data();
  }
  if (contiguous) return {first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data())};
  // The view returned from here is good only until scratch is next changed, so a caller that keeps
  // the text must copy it.
  scratch.clear();
  for (std::size_t k = from; k < from + count; ++k) scratch += chars[k];
  return scratch;
}

const std::unordered_map<std::string_view, std::string_view>& punctuationFolding() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"，", ","}, {"、", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"}, {"：", ":"},
      {"（", "("}, {"）", ")"}, {"／", "/"}, {"「", "“"}, {"『", "“"}, {"」", "”"}, {"』", "”"},
  };
  return table;
}

// Walks the character list once, cutting it into segments (the segment step of phonemize).
class Segmenter {
 public:
  Segmenter(const MandarinPinyinDict& dict, const MandarinJiebaHmm* jiebaHmm, const MandarinCustomLexicon& lexicon,
            const Chars& chars)
      : dict_(dict), jiebaHmm_(jiebaHmm), lexicon_(lexicon), chars_(chars) {}

  // Tests each position in a fixed order: punctuation, ASCII, the user's lexicon, dictionary
  // phrases, and last the run of characters left for the word segmenter. The lexicon is therefore
  // asked only from a character that is neither punctuation nor ASCII, and it wins over any
  // phrase.
  MandarinG2P::SegmentResult run() {
    const std::size_t n = chars_.size();
    // At least 2, so two-character phrases are tried even if the dictionary reports a smaller
    // maximum.
    const std::size_t window = static_cast<std::size_t>(std::max(dict_.maxPhraseCharCount, 2));
    std::string scratch;
    std::size_t i = 0;
    while (i < n) {
      const std::string_view c = chars_[i];
      if (MandarinBopomofoMap::isAllowedPunctuation(c)) {
        flushHanziRun();
        flushLiteral();
        result_.segments.push_back(textSegment(Kind::punctuation, std::string(c)));
        ++i;
        continue;
      }
      if (firstScalar(c) < 0x80) {
        // The waiting run comes earlier in the text, so it goes out before this character joins
        // literal_. Neighbouring ASCII characters end up in one segment.
        flushHanziRun();
        literal_ += c;
        ++i;
        continue;
      }
      if (const auto hit = lexicon_.longestMatch(chars_, i)) {
        flushHanziRun();
        flushLiteral();
        emitLexiconHit(*hit->tokens);
        i += hit->length;
        continue;
      }
      std::size_t matched = 0;
      if (n - i >= 2) {
        // The longest phrase wins: with a window of 4 and three characters left, lengths 3 and 2
        // are tried. Single characters are left to the run.
        for (std::size_t length = std::min(n - i, window); length >= 2 && matched == 0; --length) {
          const std::string_view phrase = charSpan(chars_, i, length, scratch);
          if (const auto* readings = dict_.phrase(phrase)) {
            flushHanziRun();
            flushLiteral();
            result_.segments.push_back(pinyinSegment(*readings, std::string(phrase)));
            matched = length;
          }
        }
      }
      if (matched > 0) {
        i += matched;
      } else {
        // Every other branch that consumes text flushes the run first, so run_ always holds
        // neighbouring characters and this one index is enough to place them all.
        if (run_.empty()) runStart_ = i;
        run_.push_back(c);
        ++i;
      }
    }
    flushHanziRun();
    flushLiteral();
    return std::move(result_);
  }

 private:
  void flushLiteral() {
    if (literal_.empty()) return;
    result_.segments.push_back(textSegment(Kind::literal, std::move(literal_)));
    // A moved-from string has an unspecified value, so it is emptied explicitly before it is used
    // again.
    literal_.clear();
  }

  void flushHanziRun() {
    if (run_.empty()) return;
    // Literal text is only gathered while the run is empty, so whatever waits here stands before
    // the run in the text.
    flushLiteral();
    std::vector<std::string> words;
    if (jiebaHmm_ != nullptr) {
      std::string scratch;
      // charSpan may return a view of scratch, which therefore has to live until segment returns.
      words = jiebaHmm_->segment(charSpan(run_, 0, run_.size(), scratch));
    } else {
      words.assign(run_.begin(), run_.end());
    }
    std::size_t offset = 0;
    for (const std::string& word : words) {
      // The words cover the run without gaps, so as many words as characters means one character
      // each, and cutting them again can be skipped.
      const Chars wordChars = words.size() == run_.size() ? Chars{word} : graphemes(word);
      const auto* phrase = wordChars.size() > 1 ? dict_.phrase(word) : nullptr;
      if (phrase != nullptr) {
        result_.segments.push_back(pinyinSegment(*phrase, word));
      } else {
        for (std::size_t j = 0; j < wordChars.size(); ++j) {
          const std::string_view ch = wordChars[j];
          const auto* readings = dict_.single(firstScalar(ch));
          if (readings != nullptr && !readings->empty()) {
            // Recorded before the push, so the current size is the index the new segment gets.
            // With runStart_ 5, offset 2 and j 1, the character's position is 8. Characters read
            // as part of a phrase are not recorded; the phrase has settled their reading.
            if (readings->size() > 1) result_.targets.push_back({result_.segments.size(), runStart_ + offset + j});
            // The first reading is the default that stays when no model is present or it gives no
            // usable answer.
            result_.segments.push_back(pinyinSegment({readings->front()}, std::string(ch)));
          } else {
            literal_ += ch;
            // Flushed at once, so the unknown character keeps its place before the next one.
            flushLiteral();
          }
        }
      }
      // Counts characters, not bytes, to match the positions in chars_.
      offset += wordChars.size();
    }
    run_.clear();
  }

  // Pinyin tokens gather into `syllables` segments; bopomofo tokens into literal text that
  // reaches the output as written.
  void emitLexiconHit(const MandarinCustomLexicon::Tokens& tokens) {
    std::vector<Syllable> syllables;
    std::string bopomofo;
    auto flushSyllables = [&] {
      if (syllables.empty()) return;
      result_.segments.push_back({Kind::syllables, {}, std::move(syllables), {}});
      syllables.clear();
    };
    auto flushBopomofo = [&] {
      if (bopomofo.empty()) return;
      result_.segments.push_back(textSegment(Kind::literal, std::move(bopomofo)));
      bopomofo.clear();
    };
    // Each kind flushes the other before it gathers, so speaking order is kept: pinyin, bopomofo,
    // pinyin becomes three segments, while neighbouring tokens of one kind share one.
    for (const MandarinCustomLexicon::Token& token : tokens) {
      if (const auto* syllable = std::get_if<Syllable>(&token)) {
        flushBopomofo();
        syllables.push_back(*syllable);
      } else {
        flushSyllables();
        bopomofo += std::get<MandarinCustomLexicon::Bopomofo>(token).text;
      }
    }
    flushSyllables();
    flushBopomofo();
  }

  const MandarinPinyinDict& dict_;
  const MandarinJiebaHmm* jiebaHmm_;
  const MandarinCustomLexicon& lexicon_;
  const Chars& chars_;
  MandarinG2P::SegmentResult result_;
  std::string literal_;
  Chars run_;
  std::size_t runStart_ = 0;
};

// The emit step: gathers syllables between punctuation and literal segments, then merges erhua,
// applies tone sandhi and spells them.
class Emitter {
 public:
  void add(const Segment& segment) {
    switch (segment.kind) {
      case Kind::pinyin: {
        std::vector<Syllable> syllables;
        syllables.reserve(segment.readings.size());
        for (const std::string& reading : segment.readings) {
          syllables.push_back(MandarinPinyinNormalizer::normalize(reading));
        }
        const Chars wordChars = graphemes(segment.text);
        // Needs one reading for each character, as only then does the last syllable belong to the
        // last character, the one isSuffix judges. The pending characters serve as context when
        // the word is 儿 alone.
        if (!syllables.empty() && wordChars.size() == syllables.size() && syllables.back().base == "er" &&
            MandarinErhua::isSuffix(wordChars, pendingChars_)) {
          syllables.back().isErhuaSuffix = true;
        }
        pendingSyllables_.insert(pendingSyllables_.end(), syllables.begin(), syllables.end());
        pendingChars_.insert(pendingChars_.end(), wordChars.begin(), wordChars.end());
        break;
      }
      case Kind::syllables:
        pendingSyllables_.insert(pendingSyllables_.end(), segment.syllables.begin(), segment.syllables.end());
        // Lexicon syllables carry no source text. Dropping the older characters keeps a following
        // lone 儿 from being judged by text that no longer stands right before it.
        pendingChars_.clear();
        break;
      case Kind::punctuation:
      case Kind::literal:
        // Ends the run, so neither erhua merging nor tone sandhi reaches across punctuation or
        // literal text.
        flush();
        output_ += segment.text;
        break;
      case Kind::disambiguated: {
        // Relies on phonemize having put exactly one syllable into the segment.
        Syllable syllable = segment.syllables.front();
        const Chars character = {segment.text};
        if (syllable.base == "er" && MandarinErhua::isSuffix(character, pendingChars_)) syllable.isErhuaSuffix = true;
        pendingSyllables_.push_back(syllable);
        pendingChars_.push_back(segment.text);
        break;
      }
    }
  }

  void flush() {
    if (!pendingSyllables_.empty()) {
      // Merging comes before sandhi, so the tone rules see the syllables as neighbours without the
      // suffix between them. Spelling comes last because both steps change what is spelled.
      MandarinErhua::merge(pendingSyllables_);
      MandarinToneSandhi::apply(pendingSyllables_);
      for (const Syllable& syllable : pendingSyllables_) {
        if (const auto spelled = MandarinBopomofoMap::encode(syllable)) {
          output_ += *spelled;
        } else {
          // One syllable without a spelling is left out and the rest are still spoken; phonemize
          // throws only if the whole output is empty.
          logger().warning("Mandarin G2P dropped untranslatable syllable '" + syllable.base +
                           std::to_string(syllable.tone) + "'");
        }
      }
      pendingSyllables_.clear();
    }
    pendingChars_.clear();
  }

  std::string& output() { return output_; }

 private:
  std::vector<Syllable> pendingSyllables_;
  Chars pendingChars_;  // views into the segments, which outlive the emitter's use of them
  std::string output_;
};

}  // namespace

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : customLexicon(MandarinCustomLexicon::empty()),
      dict_(std::make_shared<const MandarinPinyinDict>(std::move(dict))),
      jiebaHmm_(jiebaHmm ? std::make_shared<const MandarinJiebaHmm>(std::move(*jiebaHmm)) : nullptr),
      g2pw_(std::move(g2pw)) {}

// Leaves the segmenter and model pointers null: each character of a run is then a word of its own,
// and the first dictionary reading stands.
MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon lexicon)
    : customLexicon(std::move(lexicon)), dict_(std::make_shared<const MandarinPinyinDict>(std::move(dict))) {}

// Stops at the first ideograph found. Kana, Hangul and bopomofo lie outside these ranges, so text
// in those scripts alone gives false.
bool MandarinG2P::looksLikeHanzi(std::string_view text) {
  for (char32_t c : scalars(text)) {
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
        (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007) {
      return true;
    }
  }
  return false;
}

std::string MandarinG2P::normalizeText(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  bool previousWasWhitespace = false;
  for (std::string_view character : graphemes(text)) {
    const bool whitespace = isWhiteSpace(firstScalar(character));
    if (whitespace) {
      // Adds no space at the start or after another whitespace character; one left at the end is
      // trimmed below. Two spaces, 你, a space, a newline and 好 become "你 好".
      if (!result.empty() && !previousWasWhitespace) result += ' ';
    } else if (const auto folded = punctuationFolding().find(character); folded != punctuationFolding().end()) {
      result += folded->second;
    } else {
      result += character;
    }
    previousWasWhitespace = whitespace;
  }
  return trimWhitespaceAndNewlines(result);
}

// Each call gets its own Segmenter, so no state is kept between calls. The segments own copies of
// their text and do not refer to chars.
MandarinG2P::SegmentResult MandarinG2P::segment(const std::vector<std::string_view>& chars) const {
  return Segmenter(*dict_, jiebaHmm_.get(), customLexicon, chars).run();
}

std::string MandarinG2P::phonemize(std::string_view text) const {
  // Numbers are written out first, while the text still has its own punctuation and spacing.
  const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
  if (normalized.empty()) throw RivaruAneError::inputProcessingFailed("(empty input)");
  const Chars chars = graphemes(normalized);
  SegmentResult result = segment(chars);

  if (g2pw_ != nullptr && !result.targets.empty()) {
    std::vector<int> positions;
    positions.reserve(result.targets.size());
    for (const PolyphoneTarget& target : result.targets) positions.push_back(static_cast<int>(target.charPos));
    // The model only refines readings. If it throws, the segments not yet replaced keep their
    // dictionary reading and phonemize goes on.
    try {
      const std::map<int, std::string> labels = g2pw_->disambiguate(chars, positions);
      for (const PolyphoneTarget& target : result.targets) {
        const auto label = labels.find(static_cast<int>(target.charPos));
        if (label == labels.end()) continue;
        const std::string character(chars[target.charPos]);
        if (const auto syllable = MandarinBopomofoMap::decode(label->second)) {
          // Replaced in place, so the segment indexes of the remaining targets stay right.
          result.segments[target.segmentIdx] = {Kind::disambiguated, {}, {*syllable}, character};
        } else {
          logger().warning("g2pW label '" + label->second + "' for '" + character +
                           "' is not a known syllable — keeping dict pick");
        }
      }
    } catch (const std::exception& error) {
      logger().warning(std::string("g2pW disambiguation failed (") + error.what() + ") — falling back to dict pick");
    }
  }

  Emitter emitter;
  for (const Segment& segment : result.segments) emitter.add(segment);
  emitter.flush();
  // Reached when no syllable could be spelled and there was no punctuation or literal text either.
  // The message quotes the caller's text, not the normalised one.
  if (emitter.output().empty()) {
    throw RivaruAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" + std::string(text) + "'");
  }
  return std::move(emitter.output());
}

}  // namespace vocastrand::frontend
