// A strided, read-only view of an encoder output of shape [1, hidden, T] or [1, T, hidden] that
// copies one frame's feature vector wherever it is asked, without copying the output itself.
// Every failure is ASRError::processingFailed with the message given below.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace vocastrand::asr {

class EncoderFrameView {
 public:
  // Checks, in order: rank 3 ("Invalid encoder output shape: [..]"), batch 1 ("Unsupported batch
  // dimension: N"), axis 1 or else axis 2 equal to the hidden size ("Encoder hidden size
  // mismatch: [..], expected H"), at least one frame in min(T, validLength) ("Encoder output has
  // no frames"), float32 elements ("Unsupported encoder output type: " + the element-type code).
  // The view keeps the array alive.
  EncoderFrameView(platform::ml::MLMultiArrayPtr encoderOutput, std::int64_t validLength,
                   std::int64_t expectedHiddenSize);

  // The same view over float storage that no multi-array describes, any strides (negative ones
  // included): `storage` is the lowest address the layout touches, so a negative stride along an
  // axis puts that axis's element 0 at its far end. `keepAlive` is held for the view's life.
  EncoderFrameView(const float* storage, const std::vector<std::int64_t>& shape,
                   const std::vector<std::int64_t>& strides, std::int64_t validLength,
                   std::int64_t expectedHiddenSize, std::shared_ptr<const void> keepAlive = {});

  // Copies the hiddenSize features of frame `at` to destination[k * destinationStride]. Fails
  // with "Encoder frame index out of range: N", "Invalid hidden stride: 0", or "<Hidden size |
  // Hidden stride | Destination stride> exceeds supported range" (values beyond 32 bits).
  void copyFrame(std::int64_t at, float* destination, std::int64_t destinationStride) const;

  // The same frames with each frame's features side by side, copied once, when they lie apart (an
  // output laid out [1, hidden, T] keeps a frame's features T elements from one another): a decoder
  // that reads frame after frame then copies contiguous features instead of gathering each one
  // from its own part of the output. A view whose features are side by side comes back as it is.
  EncoderFrameView frameMajor() const;

  std::int64_t hiddenSize() const noexcept { return hiddenSize_; }
  std::int64_t count() const noexcept { return count_; }
  std::int64_t timeAxis() const noexcept { return timeAxis_; }
  std::int64_t hiddenAxis() const noexcept { return hiddenAxis_; }
  std::int64_t timeStride() const noexcept { return timeStride_; }
  std::int64_t hiddenStride() const noexcept { return hiddenStride_; }
  // Elements from basePointer to frame 0: 0 for a non-negative time stride, -timeStride × (T - 1)
  // for a negative one.
  std::int64_t timeBaseOffset() const noexcept { return timeBaseOffset_; }
  const float* basePointer() const noexcept { return basePointer_; }

 private:
  void layOut(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides,
              std::int64_t validLength, std::int64_t expectedHiddenSize);

  std::shared_ptr<const void> keepAlive_;
  std::int64_t hiddenSize_ = 0;
  std::int64_t count_ = 0;
  std::int64_t timeAxis_ = 2;
  std::int64_t hiddenAxis_ = 1;
  std::int64_t timeStride_ = 0;
  std::int64_t hiddenStride_ = 0;
  std::int64_t timeBaseOffset_ = 0;
  std::int64_t hiddenBaseOffset_ = 0;  // the same for a negative hidden stride
  const float* basePointer_ = nullptr;
};

}  // namespace vocastrand::asr
