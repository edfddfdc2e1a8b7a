#pragma once
// Makes a PocketTTS voice from a short recording: the audio at 24 kHz mono is fitted into a fixed
// 10-second window, the Mimi encoder turns it into conditioning frames of 1024 values (one per
// 80 ms), and the frames that cover real audio are kept — mapped through the speaker projection
// first when the encoder is the shared one rather than the language pack's own. Also writes a
// voice's frames to a file (raw little-endian float32, 4096 bytes a frame, 1 to 125 frames) and
// reads one back.
//
// Errors of its own are PocketTTSError::processingFailed; the runtime's and the file system's pass
// through. Stateless: any thread. Logs at level info under "PocketTtsVoiceCloner".

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"

namespace vocastrand::tts::pockettts::PocketTtsVoiceCloner {

inline constexpr int sampleRate = 24000;
inline constexpr int frameSize = 1920;
inline constexpr int encoderInputSamples = 240000;
inline constexpr int maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

// Two 1024 × 32 row-major matrices (32768 values each): the pseudo-inverse recovering a 32-value
// latent from a shared-encoder frame, and the language model's projection of that latent.
struct SpeakerProjection {
  std::vector<float> encoderRecoverPinv;
  std::vector<float> targetProj;
};

// A voice from an audio file of any rate and channel count (read through AudioConverter).
PocketTtsVoiceData cloneVoice(const std::filesystem::path& audioFile, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection = std::nullopt);
// A voice from mono 24 kHz samples: recordings under 1 s are refused, longer ones than 10 s cut.
PocketTtsVoiceData cloneVoice(std::span<const float> samples, const platform::ml::MLModel& encoder,
                              const std::optional<SpeakerProjection>& projection = std::nullopt);

// Writes the voice's frames atomically. Refuses voice data that could not be loaded back: an empty
// prompt, a stored cache snapshot (which a voice file cannot hold), or a frame count outside 1 … 125
// or not whole.
void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
// A voice file's frames (1 to 125; a trailing partial value is ignored).
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

// The file's samples, mono at 24 kHz; fails when it cannot be read or holds none.
std::vector<float> loadAudio(const std::filesystem::path& audioFile);
// `frames` × `embDim` values of an encoder output [1, E, D] of any strides, float16 or float32,
// row-major (value j of frame i at i × embDim + j).
std::vector<float> extractConditioning(const platform::ml::MLMultiArray& output, int frames, int embDim);
// conditioning (frames × 1024) × encoderRecoverPinv (1024 × 32) × targetProjᵀ (32 × 1024).
std::vector<float> reproject(std::span<const float> conditioning, int frames, const SpeakerProjection& projection);

}  // namespace vocastrand::tts::pockettts::PocketTtsVoiceCloner
