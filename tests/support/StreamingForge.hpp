#pragma once
// Tiny streaming transducer model sets for tests, benchmarks and the demo, written with ModelForge
// with the real file names, feature names, shapes and data types, scripted by the audio itself:
//
//   The audio is a row of 80-ms blocks (1280 samples at 16 kHz). A block is silence or a 1 kHz tone
//   whose level is a frame code k (amplitude toneBase · e^(k/2), so each code is one natural-log
//   step of mel energy). The encoder reads, for each of its output frames, the largest log-mel band
//   of the mel frame at the centre of that frame's block, subtracts the calibrated level of code 0
//   and rounds: encoded[0, 0, t] is the frame's code (negative for silence).
//
//   The joint maps code k to codeTokens[k]: a token it emits once (then blank, as the prediction
//   network echoes the last token fed), the end-of-utterance token (emitted whenever asked, as an
//   end-of-utterance step keeps the state), or tenTokensCode: the ten tokens tenTokens[0..9] one
//   after the other, then blank. A code outside the table is blank. A block's token must differ
//   from the last token emitted before it.
//
//   Prediction networks: h_out = h_in + 1, c_out = the token fed (every element); their output's
//   channel 0 is the token fed (in its last time column for the end-of-utterance set).
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/audio/AudioFormat.hpp"

namespace testsupport {

constexpr std::int64_t tenTokensCode = -2;
// A code whose joint run fails (the model raises), to test failed chunks.
constexpr std::int64_t faultCode = -3;

struct StreamingCodeBook {
  std::vector<std::int64_t> codeTokens{1, 2, 3, 4, 5, 1024, tenTokensCode};
  std::vector<std::int64_t> tenTokens{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  std::int64_t blankId = 1026;
};

// The code book's sample levels.
constexpr float toneBase = 0.02F;
constexpr float toneHertz = 1000.0F;

// Samples of `codes`, one 80-ms block each; a negative code is a silent block.
std::vector<float> scriptedAudio(const std::vector<int>& codes);

// Codes of `blocks` silent blocks with the given (block, code) pairs set.
std::vector<int> blockCodes(std::size_t blocks, const std::vector<std::pair<std::size_t, int>>& set);

// A 16 kHz mono float buffer holding `samples`.
platform::audio::AudioPCMBuffer monoBuffer(const std::vector<float>& samples);

// The largest log-mel band (128 bands, the recognizers' mel settings) of a tone of code 0.
float codeZeroLogMel();

struct EouForgeOptions {
  StreamingCodeBook codes;
  std::int64_t encoderHidden = 8;
  std::int64_t decoderTimeSteps = 1;  // "decoder" is [1, 640, decoderTimeSteps]
};

// Writes the end-of-utterance model folder for one chunk size ("streaming_encoder.mlmodelc",
// "decoder.mlmodelc", "joint_decision.mlmodelc", "decoder_joint_decision_fused.mlmodelc" when
// `withFused`, "vocab.json" with the piece "▁t<id>" for every id of the code book).
// melFrames / validOutputLen / preCacheSize: 17 / 2 / 16, 64 / 4 / 9 or 129 / 16 / 16;
// framesPerBlock: 2 for the 160-ms chunk (its second frame reads no block), else 1.
void writeEouModels(const std::filesystem::path& folder, std::int64_t melFrames, std::int64_t validOutputLen,
                    std::int64_t preCacheSize, std::int64_t framesPerBlock, bool withFused,
                    const EouForgeOptions& options = {});
void writeEouPredictionNetwork(const std::filesystem::path& folder, const EouForgeOptions& options = {});
void writeEouJoint(const std::filesystem::path& folder, const EouForgeOptions& options = {});
void writeEouFused(const std::filesystem::path& folder, const EouForgeOptions& options = {});
void writeVocabulary(const std::filesystem::path& file, const StreamingCodeBook& codes);

// The Nemotron English model set: "encoder/encoder_int8.mlmodelc" (encoder frame j reads input mel
// frame preEncodeCache + 8j + 4, the centre of its chunk's block j; channel 1 carries the cache length
// fed; every cache output is its input advanced: channel + 1, length + 1), "decoder.mlmodelc",
// "joint.mlmodelc" (one-hot "logits" [1, 1, 1, blankIdx + 1]), "decoder_joint.mlmodelc" when
// `withFused`, "tokenizer.json" and, when `withMetadata`, "metadata.json" with this geometry.
struct NemotronForgeOptions {
  StreamingCodeBook codes{{1, 2, 3, 4, 5, faultCode, tenTokensCode}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}, 1024};
  StreamingCodeBook fusedCodes = codes;  // the fused model's own table (to tell which model ran)
  std::int64_t chunkMelFrames = 16;
  std::int64_t chunkMs = 160;
  std::int64_t preEncodeCache = 9;
  std::int64_t encoderDim = 8;
  std::int64_t decoderHidden = 16;
  std::int64_t decoderLayers = 2;
  std::vector<std::int64_t> cacheChannelShape{1, 2, 4, 8};
  std::vector<std::int64_t> cacheTimeShape{1, 2, 8, 2};
  bool withFused = false;
  bool withMetadata = true;
  bool zeroEncoder = false;  // an encoder that answers everything with zeros
};
void writeNemotronModels(const std::filesystem::path& folder, const NemotronForgeOptions& options = {});
void writeNemotronEncoder(const std::filesystem::path& folder, const NemotronForgeOptions& options = {});

}  // namespace testsupport
