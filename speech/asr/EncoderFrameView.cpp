/*
 * Turns a three-dimensional encoder output into a frame-by-frame reader by reducing either axis
 * order, and strides of either sign, to two strides and two base offsets. Both constructors go
 * through layOut, which settles these numbers before a data pointer is stored. copyFrame then
 * finds a frame by pointer arithmetic alone, and frameMajor uses the same numbers to build a
 * contiguous copy, wrapped in a second view that owns its buffer.
 */
#include "speech/asr/EncoderFrameView.hpp"

#include <algorithm>
#include <string>

#include "platform/dsp/VectorMath.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/FeatureAxes.hpp"

namespace vocastrand::asr {

using platform::ml::MLMultiArrayDataType;

void EncoderFrameView::layOut(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides,
                              std::int64_t validLength, std::int64_t expectedHiddenSize) {
  if (shape.size() != 3) {
    throw ASRError::processingFailed("Invalid encoder output shape: " + platform::ml::describeShape(shape));
  }
  if (shape[0] != 1) throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
  const auto axes = featureAxes(shape, expectedHiddenSize, 1);  // axis 1 when both would do
  if (!axes) {
    throw ASRError::processingFailed("Encoder hidden size mismatch: " + platform::ml::describeShape(shape) +
                                     ", expected " + std::to_string(expectedHiddenSize));
  }
  hiddenAxis_ = static_cast<std::int64_t>(axes->hidden);
  timeAxis_ = static_cast<std::int64_t>(axes->time);
  // at() throws std::out_of_range when there are fewer strides than axes; the storage constructor
  // compares the two sizes first, so its own message comes up instead.
  timeStride_ = strides.at(static_cast<std::size_t>(timeAxis_));
  hiddenStride_ = strides.at(static_cast<std::size_t>(hiddenAxis_));
  const std::int64_t frames = shape[static_cast<std::size_t>(timeAxis_)];
  // A validLength beyond T is cut to T, and a zero or negative one leaves no frame and fails on
  // the next line.
  count_ = std::min(frames, validLength);
  if (count_ < 1) throw ASRError::processingFailed("Encoder output has no frames");
  hiddenSize_ = expectedHiddenSize;
  // Frame 0 lies at the high end under a negative stride, so the distance counts all T frames, not
  // count_: with T = 5, stride -8 and validLength 3, frame 0 sits at element 32 and frame 2 at 16.
  timeBaseOffset_ = timeStride_ < 0 ? -timeStride_ * (frames - 1) : 0;
  hiddenBaseOffset_ = hiddenStride_ < 0 ? -hiddenStride_ * (expectedHiddenSize - 1) : 0;
}

EncoderFrameView::EncoderFrameView(platform::ml::MLMultiArrayPtr encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize) {
  layOut(encoderOutput->shape(), encoderOutput->strides(), validLength, expectedHiddenSize);
  if (encoderOutput->dataType() != MLMultiArrayDataType::float32) {
    throw ASRError::processingFailed("Unsupported encoder output type: " +
                                     std::to_string(platform::ml::dataTypeCode(encoderOutput->dataType())));
  }
  // The pointer is read before the move on the next line, which leaves encoderOutput empty.
  basePointer_ = static_cast<const float*>(encoderOutput->dataPointer());
  keepAlive_ = std::move(encoderOutput);
}

EncoderFrameView::EncoderFrameView(const float* storage, const std::vector<std::int64_t>& shape,
                                   const std::vector<std::int64_t>& strides, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize, std::shared_ptr<const void> keepAlive)
    : keepAlive_(std::move(keepAlive)) {
  if (strides.size() != shape.size()) {
    throw ASRError::processingFailed("Encoder output strides " + platform::ml::describeShape(strides) +
                                     " do not match its shape " + platform::ml::describeShape(shape));
  }
  layOut(shape, strides, validLength, expectedHiddenSize);
  basePointer_ = storage;
}

void EncoderFrameView::copyFrame(std::int64_t at, float* destination, std::int64_t destinationStride) const {
  if (at < 0 || at >= count_) throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(at));
  // With hidden size 4, shape [1, 4, 3] and strides {12, 3, 1}, frame 2 starts at element 2 and
  // its features lie at 2, 5, 8 and 11.
  const std::int64_t sourceOffset = at * timeStride_ + timeBaseOffset_ + hiddenBaseOffset_;
  // A zero stride would read one element for all features; it is refused here rather than at
  // construction.
  if (hiddenStride_ == 0) throw ASRError::processingFailed("Invalid hidden stride: 0");
  if (!fitsInt32(hiddenSize_)) throw ASRError::processingFailed("Hidden size exceeds supported range");
  if (!fitsInt32(hiddenStride_)) throw ASRError::processingFailed("Hidden stride exceeds supported range");
  if (!fitsInt32(destinationStride)) throw ASRError::processingFailed("Destination stride exceeds supported range");
  platform::dsp::stridedCopy(basePointer_ + sourceOffset, static_cast<std::ptrdiff_t>(hiddenStride_), destination,
                             static_cast<std::ptrdiff_t>(destinationStride), static_cast<std::size_t>(hiddenSize_));
}

EncoderFrameView EncoderFrameView::frameMajor() const {
  if (hiddenStride_ == 1) return *this;
  auto copy = std::make_shared<std::vector<float>>(static_cast<std::size_t>(count_ * hiddenSize_));
  // The address stays good when the shared pointer is moved into the view below, since the vector
  // itself does not move.
  float* out = copy->data();
  const float* first = basePointer_ + timeBaseOffset_ + hiddenBaseOffset_;
  // Sixteen features at a time across every frame: the reads stay on sixteen lines of the output
  // that advance together, and each frame's sixteen writes fill one line.
  constexpr std::int64_t band = 16;
  for (std::int64_t low = 0; low < hiddenSize_; low += band) {
    // The last band is shorter when the hidden size is not a multiple of 16: 40 features go as 16,
    // 16 and 8.
    const std::int64_t high = std::min(low + band, hiddenSize_);
    for (std::int64_t t = 0; t < count_; ++t) {
      const float* source = first + t * timeStride_;
      float* destination = out + t * hiddenSize_;
      for (std::int64_t h = low; h < high; ++h) destination[h] = source[h * hiddenStride_];
    }
  }
  // Laid out [1, hidden, T] with a feature stride of 1, so that the hidden axis is found where it
  // is even when T equals the hidden size.
  return EncoderFrameView(out, {1, hiddenSize_, count_}, {hiddenSize_ * count_, 1, hiddenSize_}, count_, hiddenSize_,
                          std::move(copy));
}

}  // namespace vocastrand::asr
