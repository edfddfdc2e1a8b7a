#pragma once
// Tiny Parakeet Unified model sets for tests and benchmarks, written with ModelForge with the real
// file names, feature names, shapes and data types, scripted by the audio itself:
//
//   The audio is a row of 80-ms blocks (1280 samples at 16 kHz). A block holds a code 0 ... 63 as
//   the sum of tones at six bit frequencies (1000, 1800, ..., 5000 Hz, amplitude 0.05 each); code 0 is
//   silence. The recognizer normalises every mel bin over the window, so the encoder reads a bit as
//   set where the bit's bin, at the mel frame in the middle of the block, lies clearly above that
//   bin's mean (a window must hold blocks without each bit it hears: scripts leave silent blocks
//   between their codes). encoder[0, 0, t] is block t's code (0 past the valid frames),
//   encoder[0, 1, t] is t; "encoder_length" is ⌈mel_length / 8⌉.
//
//   The joint maps code k to codeTokens[k]: a token it emits once (then blank, as the prediction
//   network echoes the last token fed), unifiedBlankCode (blank), unifiedTenTokensCode (the tokens
//   tenTokens[0], [1], ... round and round, so only the symbol limit ends the frame) or
//   unifiedTransientFaultCode (the first joint run on it fails, later ones give faultToken).
//   "token_prob" (unless left out) is 1 / (1 + k).
//
//   Prediction network: "decoder" [1, 640, 1] whose channel 0 is the token fed; h_out = h_in + 1,
//   c_out = the token fed (every element); states [2, 1, 640].
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

inline constexpr std::int64_t unifiedBlankCode = -1;
inline constexpr std::int64_t unifiedTenTokensCode = -2;
inline constexpr std::int64_t unifiedTransientFaultCode = -3;

struct UnifiedForgeOptions {
  // Index = code.
  std::vector<std::int64_t> codeTokens{unifiedBlankCode, 1, 2, 3, 4, 5, unifiedTenTokensCode, unifiedTransientFaultCode};
  std::vector<std::int64_t> tenTokens{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  std::int64_t faultToken = 7;
  std::int64_t blankId = 1024;
  std::int64_t encoderDim = 4;
  bool withTokenProb = true;
  bool stridedEncoderOutput = false;  // "encoder" handed out as a transposed (non-dense) view
  // Pieces of vocab.json; empty: "▁t<id>" for every token the code book names.
  std::map<std::int64_t, std::string> pieces;
};

// The streaming window suffixes of the catalogue: 70_13_13, 70_7_7, 70_2_2, 70_7_1.
const std::vector<std::string>& unifiedCatalogueSuffixes();

// Writes the model folder: the int8 streaming encoder of each suffix, the int8 offline encoder
// (1501 mel frames), "parakeet_unified_decoder.mlmodelc",
// "parakeet_unified_joint_decision_single_step.mlmodelc" and "vocab.json".
void writeUnifiedModels(const std::filesystem::path& folder, const UnifiedForgeOptions& options = {},
                        const std::vector<std::string>& suffixes = unifiedCatalogueSuffixes());
// One encoder for windows of `melFrames` mel frames (windowSamples / 160 + 1).
void writeUnifiedEncoder(const std::filesystem::path& folder, std::int64_t melFrames,
                         const UnifiedForgeOptions& options = {});
void writeUnifiedDecoder(const std::filesystem::path& folder);
void writeUnifiedJoint(const std::filesystem::path& folder, const UnifiedForgeOptions& options = {});
void writeUnifiedVocabulary(const std::filesystem::path& file, const UnifiedForgeOptions& options = {});

// Samples of `codes`, one 80-ms block each (phase-continuous tones); a negative code is silence too.
std::vector<float> unifiedScriptedAudio(const std::vector<int>& codes);

}  // namespace testsupport
