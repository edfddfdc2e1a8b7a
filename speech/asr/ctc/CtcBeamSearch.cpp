/*
 * Grows a set of collapsed label prefixes frame by frame and returns the text of the best one.
 * Each frame expands the beams into a map keyed by prefix, so alignments that collapse to the same
 * labels have their probabilities added; the result is ranked by acoustic plus language score and
 * cut to the beam width. A word is scored only when the next word's first piece arrives, so the
 * word still open in each beam is scored after the last frame.
 */
#include "speech/asr/ctc/CtcBeamSearch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>

#include "speech/asr/ctc/CtcGreedyDecoder.hpp"
#include "speech/foundation/ASRConstants.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::ctc {

namespace {

constexpr float negativeInfinity = -std::numeric_limits<float>::infinity();

std::string joined(const std::vector<std::string>& pieces) {
  std::string word;
  for (const auto& piece : pieces) word += piece;
  return word;
}

// The word state a hypothesis carries after token `token` is appended, and what the language
// model adds for a word that the token completes.
struct WordStep {
  std::vector<std::string> wordPieces;
  std::optional<std::string> prevWord;
  float addition = 0;
};

// A piece that starts with the boundary marker closes the word held so far, which is scored here
// against the word before it. Any other piece, including the empty string used for a token missing
// from the vocabulary, joins the word in progress.
WordStep stepWords(const CtcBeam& beam, std::int64_t token, const CtcVocabulary& vocabulary,
                   const ARPALanguageModel* lm, float lmWeight, float wordBonus) {
  // Without a language model no words are tracked, so wordBonus has no effect either.
  if (lm == nullptr) return {beam.wordPieces, beam.prevWord, 0.0F};
  const auto found = vocabulary.find(token);
  const std::string piece = found == vocabulary.end() ? std::string() : found->second;
  const std::string_view mark = ASRConstants::sentencePieceWordBoundary;
  if (!piece.starts_with(mark)) {
    WordStep step{beam.wordPieces, beam.prevWord, 0.0F};
    step.wordPieces.push_back(piece);
    return step;
  }
  WordStep step{{}, beam.prevWord, 0.0F};
  const std::string word = joined(beam.wordPieces);
  // Nothing is held at the first marker of a hypothesis or after a piece that was only the marker;
  // then no bonus is added and prevWord stays.
  if (!word.empty()) {
    step.addition = wordBonus + lmWeight * lm->score(word, beam.prevWord);
    step.prevWord = word;
  }
  // The piece without its first character (the marker).
  const std::string rest = piece.substr(mark.size());
  if (!rest.empty()) step.wordPieces.push_back(rest);
  return step;
}

using BeamMap = std::map<TokenIds, CtcBeam>;

enum class Field { blank, nonBlank };

// Adds `value` into a field of the next beam for `prefix`; a beam created here takes `lmScore`
// and the word state given, a beam that exists keeps its own.
void addInto(BeamMap& next, const TokenIds& prefix, Field field, float value, float lmScore,
             const std::vector<std::string>& wordPieces, const std::optional<std::string>& prevWord) {
  auto found = next.find(prefix);
  if (found == next.end()) {
    // The field that is not set stays at -inf, which logAddExp treats as zero probability.
    CtcBeam beam{prefix, negativeInfinity, negativeInfinity, lmScore, wordPieces, prevWord};
    (field == Field::blank ? beam.pBlank : beam.pNonBlank) = value;
    next.emplace(prefix, std::move(beam));
    return;
  }
  float& slot = field == Field::blank ? found->second.pBlank : found->second.pNonBlank;
  slot = logAddExp(slot, value);
}

}  // namespace

float logAddExp(float a, float b) {
  if (a == negativeInfinity) return b;
  if (b == negativeInfinity) return a;
  // With the larger value factored out, one exponential is 1 and the other at most 1. For a = b =
  // -1000 a direct exp would underflow to 0, while this gives -1000 + ln 2, about -999.3.
  const float m = std::max(a, b);
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string ctcBeamSearch(const LogProbRows& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          std::int64_t beamWidth, float lmWeight, float wordBonus, std::int64_t blankId,
                          std::int64_t tokenCandidates) {
  if (beamWidth < 0 || tokenCandidates < 0) {
    throw std::invalid_argument("ctcBeamSearch: beam width and candidate count must not be negative");
  }
  if (logProbs.empty() || logProbs.front().empty()) return {};
  const auto width = static_cast<std::int64_t>(logProbs.front().size());
  // Every frame is indexed up to the first one's width, so a shorter one would be read past its
  // end; extra scores in a longer one are ignored.
  for (const auto& frame : logProbs) {
    if (static_cast<std::int64_t>(frame.size()) < width) {
      throw std::invalid_argument("ctcBeamSearch: every frame must hold as many scores as the first");
    }
  }

  // The empty prefix starts with probability 1 (log 0) as if it ended in a blank, so any first
  // token extends it.
  std::vector<CtcBeam> beams{CtcBeam{{}, 0.0F, negativeInfinity, 0.0F, {}, std::nullopt}};
  std::vector<std::int64_t> candidates;
  candidates.reserve(static_cast<std::size_t>(width));
  for (const auto& frame : logProbs) {
    const float blankScore = blankId >= 0 && blankId < width ? frame[blankId] : negativeInfinity;
    candidates.clear();
    for (std::int64_t v = 0; v < width; ++v) {
      if (v != blankId) candidates.push_back(v);
    }
    // Being stable, the sort lets the lower id win among equal scores.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::int64_t a, std::int64_t b) { return frame[a] > frame[b]; });
    if (static_cast<std::int64_t>(candidates.size()) > tokenCandidates) candidates.resize(tokenCandidates);

    BeamMap next;
    for (const CtcBeam& beam : beams) {
      const float acoustic = beam.totalAcoustic();
      // A blank keeps the prefix and its word state, whichever way the prefix ended.
      addInto(next, beam.prefix, Field::blank, acoustic + blankScore, beam.lmScore, beam.wordPieces, beam.prevWord);
      for (const std::int64_t c : candidates) {
        const float s = frame[c];
        const WordStep step = stepWords(beam, c, vocabulary, lm, lmWeight, wordBonus);
        TokenIds extended = beam.prefix;
        extended.push_back(c);
        const float extendedLm = beam.lmScore + step.addition;
        // A repeat of the last label collapses unless a blank came between. With prefix [7] and c
        // = 7, the paths ending in 7 stay at [7], while those ending in a blank become [7, 7].
        if (!beam.prefix.empty() && beam.prefix.back() == c) {
          addInto(next, beam.prefix, Field::nonBlank, beam.pNonBlank + s, beam.lmScore, beam.wordPieces,
                  beam.prevWord);
          addInto(next, extended, Field::nonBlank, beam.pBlank + s, extendedLm, step.wordPieces, step.prevWord);
        } else {
          addInto(next, extended, Field::nonBlank, acoustic + s, extendedLm, step.wordPieces, step.prevWord);
        }
      }
    }
    beams.clear();
    for (auto& [prefix, beam] : next) beams.push_back(std::move(beam));
    // The map delivers beams in prefix order, so equal totals are cut in favour of the smaller
    // prefix.
    std::stable_sort(beams.begin(), beams.end(), [](const CtcBeam& a, const CtcBeam& b) { return a.total() > b.total(); });
    if (static_cast<std::int64_t>(beams.size()) > beamWidth) beams.resize(static_cast<std::size_t>(beamWidth));
  }

  if (lm != nullptr) {
    for (CtcBeam& beam : beams) {
      const std::string word = joined(beam.wordPieces);
      if (!word.empty()) beam.lmScore += wordBonus + lmWeight * lm->score(word, beam.prevWord);
    }
  }
  // The first beam of the highest total, in prefix order (the order the kept beams came from).
  std::sort(beams.begin(), beams.end(), [](const CtcBeam& a, const CtcBeam& b) { return a.prefix < b.prefix; });
  const CtcBeam* best = nullptr;
  for (const CtcBeam& beam : beams) {
    if (best == nullptr || beam.total() > best->total()) best = &beam;
  }
  // Null only when the beam width is 0, since otherwise the blank step keeps at least one beam per
  // frame.
  return best == nullptr ? std::string() : decodeCtcTokenIds(best->prefix, vocabulary);
}

std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
  return ctcBeamSearch(rowsOfModelOutput(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId,
                       tokenCandidates);
}

}  // namespace vocastrand::asr::ctc
