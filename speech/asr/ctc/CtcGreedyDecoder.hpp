#pragma once
// CTC greedy decoding: the best token of every frame, repeats collapsed, blanks dropped, and the
// token ids turned into text through the vocabulary. Pure functions, safe from any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"
#include "speech/asr/ctc/CtcTypes.hpp"

namespace vocastrand::asr::ctc {

// The tokens a path of per-frame best tokens keeps: a token counts when it is not the blank and
// differs from the frame before it (the first frame compares with -1), so a blank between two equal
// tokens makes them count twice.
TokenIds collapseCtcPath(const std::vector<std::int64_t>& bestPerFrame, std::int64_t blankId);

// Frames are compared only (log-probabilities, probabilities or logits alike); the lowest index
// wins among equal maxima; a frame with no scores is skipped and leaves the previous token as it
// was. A token is emitted when it is neither the blank nor the previous frame's best token (so a
// blank between two equal tokens makes them count twice).
std::string ctcGreedyDecode(const LogProbRows& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId);
// The same over a model output of at least three dimensions (batch, frames, tokens), first batch
// entry only; a frame whose scores are all -inf or NaN picks token 0. Throws std::invalid_argument
// for fewer than three dimensions.
std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId);

// The pieces of the ids joined (ids without a piece skipped; the blank is not filtered), every
// "▁" turned into a space, spaces and tabs trimmed from both ends (line breaks kept).
std::string decodeCtcTokenIds(const TokenIds& ids, const CtcVocabulary& vocabulary);

// The rows of a (batch, frames, tokens) model output's first batch entry, read through its
// strides in any element type. Throws std::invalid_argument for fewer than three dimensions.
LogProbRows rowsOfModelOutput(const platform::ml::MLMultiArray& scores);

}  // namespace vocastrand::asr::ctc
