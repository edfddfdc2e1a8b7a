#pragma once
// The flow-LM on a state-holding model: the attention caches live inside one MLState that the two
// functions of the multi-function model "pocket_state" ("prefill" and "generate") read and update in
// place, instead of travelling through every prediction as arrays. The engine owns that state and the
// position counter, restores and captures half-precision snapshots of the caches, prefills
// conditioning vectors 256 per prediction and generates one latent frame per call.
//
// State tensors: "k_cache<i>" and "v_cache<i>" for each layer i, float16, 512 slots × 1024 values in
// row-major order (slot p holds elements p × 1024 … p × 1024 + 1023). They stay float16: a snapshot
// is a list of IEEE half-precision bit patterns per tensor, copied in one block when the tensor is
// dense and walked index by index when it is a strided four-dimensional one.
//
// Errors: StateError for a tensor of the wrong data type or size and for a missing output;
// PocketTTSError::processingFailed for capacity and snapshot-conversion failures; the runtime's own
// errors pass through. One caller at a time (the streaming session issues one call after another).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/TypedError.hpp"
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"

namespace vocastrand::tts::pockettts {

// The two functions of "pocket_state.mlmodelc": one loaded program, two handles sharing one state
// layout.
struct PocketTtsStateModels {
  platform::ml::MLModelPtr prefill;
  platform::ml::MLModelPtr generate;
};

enum class PocketTtsStateErrorKind { stateBufferMismatch, unsupportedStateLayout, missingOutput };

class PocketTtsStateError : public ErrorFamily<PocketTtsStateErrorKind> {
 public:
  static PocketTtsStateError stateBufferMismatch(std::string stateName, std::int64_t expected, std::int64_t actual);
  static PocketTtsStateError unsupportedStateLayout(std::string stateName);
  static PocketTtsStateError missingOutput(std::string outputName);

  // The state or output the error names.
  const std::string& name() const noexcept { return name_; }
  std::string textForm() const override { return textForm_; }

 private:
  PocketTtsStateError(Kind kind, std::string name, std::string textForm);
  std::string name_;
  std::string textForm_;
};

// Reading and writing one float16 state tensor as half-precision words in logical row-major order.
// Dense tensors move in one block; strided ones must be four-dimensional and are walked with the
// last index fastest. `write` fails unless the tensor is float16 with exactly `values.size()`
// elements; `read` fails unless it is float16.
namespace PocketTtsStateBuffers {
void write(platform::ml::MLMultiArray& tensor, std::span<const std::uint16_t> values, const std::string& name);
std::vector<std::uint16_t> read(const platform::ml::MLMultiArray& tensor, const std::string& name);
bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);
}  // namespace PocketTtsStateBuffers

class PocketTtsStateEngine {
 public:
  static constexpr std::int64_t stateElements = std::int64_t(512) * 1024;

  struct Fp16Snapshot {
    std::vector<std::vector<std::uint16_t>> kBuffers;  // one per layer, stateElements words each
    std::vector<std::vector<std::uint16_t>> vBuffers;
    float position = 0.0f;
  };

  struct Frame {
    std::vector<float> latent;  // 32 values
    float eosLogit = 0.0f;
  };

  // Position 0 and one fresh state made by the generate handle.
  PocketTtsStateEngine(PocketTtsStateModels models, int layers);

  float position() const noexcept { return position_; }
  int layers() const noexcept { return layers_; }

  // Every K then V tensor overwritten from the snapshot, then the position taken over. A failed
  // write stops there; the tensors written before it keep their new content, the position its old
  // value. Fails when the snapshot has fewer than `layers` buffers of either kind.
  void reset(const Fp16Snapshot& snapshot);
  // Every cache tensor cleared, position 0.
  void resetToZero();
  Fp16Snapshot captureSnapshot() const;

  // `tokenCount` vectors of 1024 values from `flatConditioning` (missing values are zeros), 256 per
  // prediction; the position follows the model's "new_position" when it returns one, else the
  // batch sizes. A count below 1 does nothing; the capacity check runs before any prediction.
  void prefill(std::span<const float> flatConditioning, int tokenCount);
  // One flow-LM step at the current position: the new latent and its end-of-speech logit.
  Frame generateFrame(std::span<const float> sequence, std::span<const float> noise);

  // A voice file's float32 cache (keys then values, cacheSeqLen × 1024 each, per layer) as a
  // snapshot of zero-padded half-precision buffers, its position the first layer's offset.
  static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers);

 private:
  void writeState(std::span<const std::uint16_t> values, const std::string& name);
  std::vector<std::uint16_t> readState(const std::string& name) const;

  PocketTtsStateModels models_;
  std::shared_ptr<platform::ml::MLState> state_;
  int layers_;
  float position_ = 0.0f;
};

}  // namespace vocastrand::tts::pockettts
