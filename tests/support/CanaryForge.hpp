#pragma once
// Tiny Canary model sets for tests and benchmarks, written with ModelForge with the real file
// names, feature names, shapes and data types, and arithmetic a test can plan. The audio carries
// the plan: every 1280 samples (one encoder frame; 8 mel frames of 160 samples) hold one level,
// and a level of k / 1000 (k >= 5) plans the token k.
//
//   preprocessor ("audio_signal" float32 [1, 240000], "audio_length" int32 [1] ->
//   "processed" float32 [1, 128, 1501], "processed_length" int32 [1]): band 0 of mel frame f is
//   the mean of samples 160 f ..< 160 f + 160 (frame 1500 is 0), other bands 0; the length is
//   audio_length / 160 + 1.
//   encoder ("features", "features_length" int32 [1] -> "encoder" [1, 188, 1024] and, unless
//   left out, "encoder_length" int32 [1]): channel 0 of frame t is the mean of band 0 over mel
//   frames 8 t ..< 8 t + 8 (so the mean of samples 1280 t ..< 1280 t + 1280), other channels 0;
//   the length is (features_length + 7) / 8, or a fixed value.
//   decoder ("input_ids" int32 [1, L], "decoder_mask" float32 [1, L], "encoder_embeddings"
//   float32 [1, 188, 1024], "encoder_mask" float32 [1, 188] -> "decoder" [1, L, 1024]): the
//   planned tokens are round(1000 × channel 0) of the frames the mask marks valid, in frame order,
//   leaving out frames that round below 5; channel 0 of position p is planned token p + 1 − P (P
//   the prompt length), or 3 (the end token) past the plan. When the inputs are not what a greedy
//   loop of the expected prompt gives (prompt, the planned tokens fed back so far, mask ones
//   exactly over the filled positions, zeros after), every position says the fault token
//   canaryForgeFaultToken instead.
//   projection ("hidden" float32 [1, 1024] -> "logits" [1, V]): logit v = −|v − hidden[0]|, so the
//   nearest id wins.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

inline constexpr std::int64_t canaryForgeSamplesPerFrame = 1280;
inline constexpr std::int64_t canaryForgeVocabulary = 16384;
inline constexpr std::int64_t canaryForgeFaultToken = 16383;

struct CanaryForgeOptions {
  std::int64_t sequenceLength = 128;         // L declared for "input_ids"
  bool declareSequenceLength = true;         // false: "input_ids" declared without a shape
  std::vector<std::int32_t> prompt{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};  // what the decoder expects
  std::int64_t encoderLength = -1;           // -1: (features_length + 7) / 8; -2: no output; else this value
  std::int64_t encoderFrames = 188;          // rows of "encoder" (fewer breaks the contract)
  std::int64_t decoderWidth = 1024;          // channels of "decoder" (others break the contract)
  platform::ml::MLMultiArrayDataType encoderType = platform::ml::MLMultiArrayDataType::float32;
  platform::ml::MLMultiArrayDataType decoderType = platform::ml::MLMultiArrayDataType::float32;
  platform::ml::MLMultiArrayDataType logitsType = platform::ml::MLMultiArrayDataType::float32;
};

void writeCanaryPreprocessor(const std::filesystem::path& folder);
void writeCanaryEncoder(const std::filesystem::path& folder, const CanaryForgeOptions& options = {});
void writeCanaryDecoder(const std::filesystem::path& folder, const CanaryForgeOptions& options = {});
void writeCanaryProjection(const std::filesystem::path& folder, const CanaryForgeOptions& options = {});

// The forged vocabulary: 0 "<unk>", 2 "<pad>", 3 "<|endoftext|>", 4 "<|startoftranscript|>",
// 6 "▁gap", 7 "en|>", 10 "▁hello", 11 ",", 12 "▁world", 13 "▁<|" (so 13, 7 spell a special token
// that starts a word), 14 "▁the", 15 "▁quick", 16 "▁brown", 17 "▁fox", 18 "s", 19 ".", every other
// id from 20 to 999 "▁w<id>" except 200 "▁one" and 300 "▁two", and the fault token "▁FAULT". Ids 5,
// 8, 9 and 1000 up (but the fault) have none.
std::map<std::int64_t, std::string> canaryForgePieces();
std::string canaryForgeVocabularyJson();

// A whole Canary bundle in `folder`: "Preprocessor", the encoder and decoder of every precision
// ("Encoder"/"Decoder", "EncoderInt4"/"DecoderInt4", "EncoderInt8"/"DecoderInt8"), "Projection"
// (all ".mlmodelc") and "vocab.json".
void writeCanarySet(const std::filesystem::path& folder, const CanaryForgeOptions& options = {});

// Audio of planned frames: 1280 samples a frame at level token / 1000 (0: silence).
std::vector<float> canaryScriptedAudio(const std::vector<std::int64_t>& frameTokens);

}  // namespace testsupport
