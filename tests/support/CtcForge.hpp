#pragma once
// Tiny CTC keyword-spotting model sets for tests and benchmarks, written with ModelForge with the
// real feature names, shapes and data types and arithmetic a test can plan. The audio itself
// carries the plan: every 1280 samples (one frame) hold a code, (token + 1) / 100, and silence
// (code 0) is the blank.
//
//   mel ("audio" [1, 240000] or [240000], float32 or float16; "audio_length" int32 [1] ->
//   "melspectrogram_features" float32 [1, 2, 188] or [1, 1, 188, 2], and, unless left out,
//   "mel_length" int32 [1] = ⌈audio_length / 1280⌉): the mean of each 1280-sample block (the
//   window padded to 188 blocks) times 100, in both bins.
//
//   encoder ("melspectrogram_features", "mel_length" int32 [1], "input_1" float16 [1, 1, 1, 1] ->
//   "ctc_head_raw_output" and/or "ctc_head_output", float32 [1, 188, V] or [1, V, 1, 188], V =
//   pieces + 1, blank V − 1): per frame the logit 20 × input_1 at token round(code) − 1 (at the
//   blank when that is outside the pieces), 0 elsewhere. So a scripted token's log-probability is
//   about 0 and every other's about −20.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct CtcForgeOptions {
  std::int64_t pieces = 16;  // vocabulary entries; the blank is this id
  bool audioTwoDimensional = true;
  bool audioHalf = false;
  bool melFourDimensional = false;
  bool melLengthOutput = true;
  bool rawHead = true;    // "ctc_head_raw_output"
  bool plainHead = false; // "ctc_head_output": the same values, negated when the raw head is there too
                          // (so a reader of the wrong one finds every scripted token improbable)
  bool headFourDimensional = false;
};

inline constexpr std::int64_t ctcForgeFrames = 188;
inline constexpr std::int64_t ctcForgeSamplesPerFrame = 1280;

// "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc" and "vocab.json" (id i -> "▁t<i>" for even i,
// "t<i>" for odd i) in `folder`.
void writeCtcSet(const std::filesystem::path& folder, const CtcForgeOptions& options = {});
void writeCtcMelModel(const std::filesystem::path& folder, const CtcForgeOptions& options = {});
void writeCtcEncoder(const std::filesystem::path& folder, const CtcForgeOptions& options = {});
std::string ctcVocabularyJson(std::int64_t pieces);

// One scripted token: `frames` frames of `token` from sample `startSample` on.
struct CtcAudioToken {
  std::int64_t startSample = 0;
  std::int64_t frames = 1;
  std::int64_t token = 0;
};
// `sampleCount` samples of silence with the tokens written in.
std::vector<float> ctcScriptedAudio(std::int64_t sampleCount, const std::vector<CtcAudioToken>& tokens);

}  // namespace testsupport
