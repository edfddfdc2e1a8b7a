#pragma once
// CTC prefix beam search over per-frame log-probabilities, optionally fused with a word bigram
// language model and a per-word insertion bonus; returns the text of the best hypothesis. With
// an unlimited beam and every token as a candidate (and no language model) it finds the label
// sequence of highest total probability over all its alignments. Pure; safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/ctc/ArpaLanguageModel.hpp"
#include "speech/asr/ctc/CtcTypes.hpp"

namespace vocastrand::asr::ctc {

// ln(e^a + e^b) computed without overflow; the other value when one is -inf.
float logAddExp(float a, float b);

struct CtcBeam {
  TokenIds prefix;  // collapsed labels: no blanks, no frame-to-frame repeats
  float pBlank = 0;
  float pNonBlank = 0;
  float lmScore = 0;  // sum over completed words of wordBonus + lmWeight × word score
  std::vector<std::string> wordPieces;  // the word in progress, without the word-boundary marker
  std::optional<std::string> prevWord;

  float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
  float total() const { return totalAcoustic() + lmScore; }
};

// Frames must all hold at least as many scores as the first; `beamWidth` beams are kept per frame
// and the `tokenCandidates` best non-blank tokens of each frame are tried. A blank id outside the
// frames makes every blank score -inf. Throws std::invalid_argument for a negative width or count.
std::string ctcBeamSearch(const LogProbRows& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);
// The same over a (batch, frames, tokens) model output, first batch entry only.
std::string ctcBeamSearch(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates);

}  // namespace vocastrand::asr::ctc
