/*
 * Picks the best-scoring token of each frame, collapses that path and turns the surviving ids into
 * text. Both decode overloads feed a Collapser in frame order and hand its ids to
 * decodeCtcTokenIds; they differ in how the best token is found. rowsOfModelOutput copies a model
 * output into the row form that the first overload reads.
 */
#include "speech/asr/ctc/CtcGreedyDecoder.hpp"

#include <stdexcept>

#include "speech/asr/LogitsArgmax.hpp"
#include "speech/foundation/ASRConstants.hpp"

namespace vocastrand::asr::ctc {

namespace {

void requireThreeDimensions(const platform::ml::MLMultiArray& array) {
  if (array.shape().size() < 3) {
    throw std::invalid_argument("CTC scores need (batch, frames, tokens) dimensions, got " + array.describeShape());
  }
}

// Collapses a path of best tokens: a token counts when it is not the blank and differs from the
// token before it.
class Collapser {
 public:
  explicit Collapser(std::int64_t blankId) : blankId_(blankId) {}
  void take(std::int64_t best) {
    if (best != blankId_ && best != previous_) ids_.push_back(best);
    // Blanks are remembered too, which is what lets a token repeat: with blank 0 the path 5 5 0 5
    // keeps 5 5, while 5 5 5 keeps a single 5.
    previous_ = best;
  }
  const TokenIds& ids() const { return ids_; }

 private:
  std::int64_t blankId_;
  std::int64_t previous_ = -1;
  TokenIds ids_;
};

}  // namespace

TokenIds collapseCtcPath(const std::vector<std::int64_t>& bestPerFrame, std::int64_t blankId) {
  Collapser path(blankId);
  for (const std::int64_t best : bestPerFrame) path.take(best);
  return path.ids();
}

std::string ctcGreedyDecode(const LogProbRows& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId) {
  Collapser path(blankId);
  for (const auto& frame : logProbs) {
    if (frame.empty()) continue;
    std::size_t best = 0;
    for (std::size_t v = 1; v < frame.size(); ++v) {
      if (frame[v] > frame[best]) best = v;
    }
    path.take(static_cast<std::int64_t>(best));
  }
  return decodeCtcTokenIds(path.ids(), vocabulary);
}

std::string ctcGreedyDecode(const platform::ml::MLMultiArray& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
  requireThreeDimensions(logProbs);
  Collapser path(blankId);
  for (const std::int64_t best : LogitsArgmax::argmaxPerFrame(logProbs, logProbs.shape()[1])) path.take(best);
  return decodeCtcTokenIds(path.ids(), vocabulary);
}

std::string decodeCtcTokenIds(const TokenIds& ids, const CtcVocabulary& vocabulary) {
  std::string joined;
  for (const std::int64_t id : ids) {
    const auto piece = vocabulary.find(id);
    if (piece != vocabulary.end()) joined += piece->second;
  }
  // The clean-up runs on the joined text, not on each piece, so spaces between words survive the
  // trimming.
  return ASRConstants::textFromPieces(joined);
}

LogProbRows rowsOfModelOutput(const platform::ml::MLMultiArray& scores) {
  requireThreeDimensions(scores);
  const auto& shape = scores.shape();
  const auto& strides = scores.strides();
  LogProbRows rows(static_cast<std::size_t>(shape[1]), std::vector<float>(static_cast<std::size_t>(shape[2])));
  for (std::int64_t t = 0; t < shape[1]; ++t) {
    for (std::int64_t v = 0; v < shape[2]; ++v) {
      // The batch index is 0, so its stride drops out. With a frame stride of 8 and a token stride
      // of 1, token 3 of frame 2 is read at offset 19.
      rows[t][v] = static_cast<float>(scores.valueAtOffset(t * strides[1] + v * strides[2]));
    }
  }
  return rows;
}

}  // namespace vocastrand::asr::ctc
