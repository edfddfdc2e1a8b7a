#pragma once
// The streaming Mimi decoder: one 32-value latent in, 1920 samples (80 ms at 24 kHz) out, with its
// convolution and attention state carried from frame to frame through explicit state inputs and
// outputs. PocketTtsMimiKeys finds, from the model's description, the audio output and which output
// feeds which state input: an output named like the input, else the outputs of the input's shape in
// the order of their trailing numbers, handed out along a fixed canonical order of the inputs.
// MimiState holds one utterance's or session's state; each frame's outputs replace it by reference.

#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/TypedError.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"

namespace vocastrand::tts::pockettts {

struct PocketTtsMimiKeys {
  struct StatePair {
    std::string input;
    std::string output;
    bool operator==(const StatePair&) const = default;
  };

  std::string audioOutput;
  std::vector<StatePair> stateMapping;                          // in canonical order
  std::map<std::string, std::vector<std::int64_t>> stateShapes;  // every array input but "latent"

  bool operator==(const PocketTtsMimiKeys&) const = default;

  enum class DiscoveryErrorKind { unmatchedStateInput, missingAudioOutput };

  class DiscoveryError : public ErrorFamily<DiscoveryErrorKind> {
   public:
    // "PocketTTS Mimi decoder: no output of shape [1, 512, 3] for state input '<name>'"
    static DiscoveryError unmatchedStateInput(std::string name, std::vector<std::int64_t> shape);
    // "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output"
    static DiscoveryError missingAudioOutput();

    const std::string& name() const noexcept { return name_; }
    const std::vector<std::int64_t>& shape() const noexcept { return shape_; }
    std::string textForm() const override;

   private:
    DiscoveryError(Kind kind, std::string description, std::string name, std::vector<std::int64_t> shape)
        : ErrorFamily(kind, std::move(description)), name_(std::move(name)), shape_(std::move(shape)) {}
    std::string name_;
    std::vector<std::int64_t> shape_;
  };

  // The 24 state inputs in the order they are paired.
  static const std::vector<std::string>& canonicalStateOrder();

  static PocketTtsMimiKeys discover(const platform::ml::MLModel& model);
  static PocketTtsMimiKeys discover(const platform::ml::MLModelDescription& description);
};

namespace PocketTtsSynthesizer {

struct MimiState {
  std::map<std::string, platform::ml::MLMultiArrayPtr> tensors;
};

// The folder of the initial-state files below a language root: constants_bin/mimi_init_state.
std::filesystem::path mimiInitialStateFolder(const std::filesystem::path& languageRoot);

// One float32 array per state shape: the raw little-endian floats of <name>.bin when the file holds
// exactly as many, zeros otherwise (a file of another size is logged as a warning); a shape with a
// zero dimension gives an empty array and reads nothing. File-read errors pass through.
MimiState loadMimiInitialState(const std::filesystem::path& languageRoot, const PocketTtsMimiKeys& mimiKeys);

// One frame: "latent" [1, 32] and the mapped state tensors in; the audio's first 1920 samples out,
// and each mapped state output replaces its input's tensor. Fails with
// PocketTTSError::processingFailed ("Mimi state missing tensor '<input>'", "Missing Mimi audio
// output", "Missing Mimi state output: <output> (for <input>)"); the runtime's errors pass through.
std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state, const platform::ml::MLModel& model,
                                  const PocketTtsMimiKeys& mimiKeys);

}  // namespace PocketTtsSynthesizer

}  // namespace vocastrand::tts::pockettts
