#pragma once
// Scripted multilingual Nemotron variant folders for the chunk-decoding tests and benchmark: the
// real feature names, data types and chunk geometry (112 mel frames a chunk with 9 carried, 14
// encoder frames of 80 ms), small widths (8 mel bands, encoder width 4, prediction network 2 × 8)
// and a vocabulary of 13 pieces with the language tags <fr> = 10 and <de> = 11, blank 13.
//
// The audio is a script: each 80-ms block (1280 samples) is a 1-kHz tone whose level names a frame
// code (silence or code 0: nothing). The encoder reads each block's level from the middle of its
// mel frames and writes, per encoder frame, [code, tokens planned before this frame in the stream,
// frame index within the chunk, prompt id] into `encoded` (channels 0–3) and into the first four
// values of each projected frame; the plain encoder carries the running plan in its channel cache
// (every other cache element + 1, cache_len + 1), the stateful one in its channel state.
//
// Every step model counts the stream's emitted tokens in h[0, 0, 0] (h_out = h_in + 1) and emits
// the code's next token (k = count − planned-before-frame) or blank once the code's tokens are
// out; the endless code emits its token at every step. c_out = c_in + a one-hot mark of the path
// that ran (c[0, 0, 1] B1, [0, 0, 2] B2, [0, 0, 3] B3, [0, 0, 4] the bare decoder), so a stream's
// c state counts the tokens each path emitted. With prompt id 99 the step models fail on frame 13
// of every chunk (an error raised by the program).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempDir.hpp"

namespace testsupport::multilingual {

struct ScriptedLayout {
  // Models written, by key: encoder, decoder and joint (the bare pair), decoder_joint (B1),
  // decoder_joint_argmax (B2), decoder_joint_noencproj (B3), joint_noencproj_batched (the
  // speculative window's joint over projected frames; each slot picks as the step models do).
  std::set<std::string> models{"encoder", "decoder_joint"};
  bool statefulEncoder = false;
  // The encoder's "encoder_proj" output: present, and in float16 instead of float32.
  bool projectedOutput = true;
  bool halfProjected = false;
  // The batched joint (key joint_noencproj_batched): its window of projected frames, and logits
  // [1, K, 1, vocabulary] in float16 instead of float32.
  std::int64_t batchedWindow = 4;
  // The plain encoder adds a digest of every input (the mel weighted by position, mel_length,
  // cache_channel, cache_len, prompt_id) to each element of cache_time_out, so the time cache
  // records what the encoder was fed, chunk after chunk.
  bool recordingEncoder = false;
  bool halfBatchedLogits = false;
};

constexpr std::int64_t kScriptedBlank = 13;
constexpr std::int64_t kScriptedBlockSamples = 1280;
constexpr std::int64_t kScriptedChunkSamples = 17920;
constexpr std::int64_t kScriptedFailingPrompt = 99;
// With prompt id 98 the plain encoder fails on every chunk that holds the endless code.
constexpr std::int64_t kScriptedFailingEncoderPrompt = 98;
// With prompt id 97 the plain encoder fails on every chunk whose first frame holds code 9.
constexpr std::int64_t kScriptedFailingFirstFramePrompt = 97;
// Codes: 1 "▁the", 2 "▁cat", 3 "▁sat", 4 "▁on", 5 "▁a", 6 "▁mat" "s" ".", 7 <fr>, 8 <de>,
// 9 "▁le" "▁chat", 10 ".", 11 "!" at every step (endless; planned as 10 tokens).
constexpr int kScriptedCodes = 12;
constexpr int kEndlessCode = 11;

// The token ids a code emits in one frame (the endless code: its first ten).
std::vector<std::int64_t> scriptedTokens(int code);
// One block per code (0: silence), a continuous 1-kHz tone at the code's level.
std::vector<float> scriptedSamples(const std::vector<int>& codes);

// Environment variables set for a scope (nullptr: unset), the recognizer's once-read switches
// forgotten on entry and on exit so that they are read again.
class ScopedSwitches {
 public:
  explicit ScopedSwitches(const std::vector<std::pair<std::string, const char*>>& values);
  ~ScopedSwitches();
  ScopedSwitches(const ScopedSwitches&) = delete;
  ScopedSwitches& operator=(const ScopedSwitches&) = delete;

 private:
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> values_;
};

void writeScriptedVariant(const std::filesystem::path& folder, const ScriptedLayout& layout = {});
// Writes one model of the layout as `destination` (a .mlmodelc path).
void writeScriptedModel(const std::string& key, const std::filesystem::path& destination,
                        const ScriptedLayout& layout = {});
// {"0": "▁the", "1": "▁cat", ..., "10": "<fr>", "11": "<de>", "12": "!", "13": "<blank>"}
std::string scriptedTokenizerJson();

}  // namespace testsupport::multilingual
