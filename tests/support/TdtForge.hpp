#pragma once
// Tiny Parakeet TDT model pairs for recognition tests and benchmarks, written with ModelForge with
// the real feature names, shapes and data types, and arithmetic a test can plan:
//
//   prediction network ("targets" int32 [1, 1], "target_length" int32 [1], "h_in" / "c_in" float32
//   [layers, 1, 640] -> "decoder" float32 [1, 640, 1] (or [1, 1, 640]), "h_out", "c_out"):
//     h_out = h_in + 1 (counts the runs since the state was zeroed), c_out = the token fed (every
//     element), decoder = h_out's first row with element 0 replaced by the token fed, so element 0
//     echoes the last token.
//
//   joint ("encoder_step" float32 [1, hidden, 1], "decoder_step" float32 [1, 640, 1] -> "token_id"
//   int32, "token_prob" float32, "duration" int32, one element each; with topK > 0 also
//   "top_k_ids" int32 [1, K] and "top_k_logits" float32 [1, K]): each encoder frame carries a plan
//   of up to three tokens (see TdtPlannedFrame). The joint emits the planned token after the one
//   the prediction network echoes, the first one when it echoes none of them, and the blank (with
//   the frame's blank duration class and probability 1) after the last, so each planned token is
//   emitted once. A frame's first planned token must differ from the token emitted just before it.
//   The frame's top-K lists are returned as they are.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

struct TdtForgeOptions {
  std::int64_t hiddenSize = 24;  // at least 11 + 2 * topK
  std::int64_t layers = 2;
  std::int64_t blankId = 8192;
  std::int64_t topK = 0;               // 0: the joint has no top-K outputs
  bool decoderTimeMajor = false;       // "decoder" shaped [1, 1, 640] instead of [1, 640, 1]
  std::vector<std::int64_t> decisionShape{1, 1, 1};  // shape of the three one-element outputs
};

struct TdtPlannedToken {
  std::int64_t token = 0;
  std::int64_t durationClass = 0;
  float probability = 0.9F;
};

struct TdtPlannedFrame {
  std::vector<TdtPlannedToken> tokens;  // at most three
  std::int64_t blankDurationClass = 1;
  std::vector<std::int64_t> topKIds;    // exactly topK entries when the joint has top-K outputs
  std::vector<float> topKLogits;
};

// Writes "Decoder.mlmodelc" and "JointDecision.mlmodelc" under `root`; returns their folders.
struct TdtModelFolders {
  std::filesystem::path decoder;
  std::filesystem::path joint;
};
TdtModelFolders writeTdtModels(const std::filesystem::path& root, const TdtForgeOptions& options = {});
void writeTdtPredictionNetwork(const std::filesystem::path& folder, const TdtForgeOptions& options = {});
void writeTdtJoint(const std::filesystem::path& folder, const TdtForgeOptions& options = {});

// The encoder output that carries `frames`: float32 [1, hidden, T] (hiddenFirst) or [1, T, hidden].
std::shared_ptr<platform::ml::MLMultiArray> tdtEncoderOutput(const std::vector<TdtPlannedFrame>& frames,
                                                             const TdtForgeOptions& options = {},
                                                             bool hiddenFirst = true);
// The feature vector of one planned frame (hiddenSize values).
std::vector<float> tdtFrameFeatures(const TdtPlannedFrame& frame, const TdtForgeOptions& options = {});

// The front end of a tiny Parakeet set:
//
//   preprocessor ("audio_signal" float32 [1, n] with 1 <= n <= 240000, "audio_length" int32 [1] ->
//   "mel" float32 [1, melBins, n / 160 + 1], "mel_length" int32 [1]): every mel value is
//   audio_length / 1000 (so a test can read the length it passed), mel_length = audio_length / 160 + 1.
//
//   encoder ("mel" float32 [1, melBins, F], "mel_length" int32 [1] -> "encoder" float32
//   [1, hidden, (F - 1) / 8 + 1], "encoder_length" int32 [1]): encoder = the mel's first bin, every
//   8th frame, times (bin index + 1) broadcast over the hidden rows; encoder_length =
//   (mel_length - 1) / 8 + 1. Its default function takes F = defaultMilliseconds / 10 + 1 frames;
//   each entry of ladderMilliseconds adds a function "enc_<ms>ms" taking ms / 10 + 1 frames.
//
//   fused preprocessor (a set without a separate encoder): the preprocessor's inputs, the encoder's
//   outputs.
struct TdtFrontEndOptions {
  std::int64_t hiddenSize = 24;
  std::int64_t melBins = 4;
  std::int64_t defaultMilliseconds = 15000;
  std::vector<std::int64_t> ladderMilliseconds;
  // Further functions shaped like the default one, under names that need not follow the pattern.
  std::vector<std::string> extraFunctions;
};
void writeTdtPreprocessor(const std::filesystem::path& folder, const TdtFrontEndOptions& options = {});
void writeTdtEncoder(const std::filesystem::path& folder, const TdtFrontEndOptions& options = {});
void writeTdtFusedPreprocessor(const std::filesystem::path& folder, const TdtFrontEndOptions& options = {});

// A front end scripted by the audio itself, for tests of the whole window pipeline:
//
//   The audio is a row of 80-ms blocks (1,280 samples). A block holds a frame code k as its level:
//   samples alternating between +k·levelStep and -k·levelStep (tdtScriptedAudio), so its mean
//   absolute value is k·levelStep; code 0 is silence.
//
//   preprocessor ("audio_signal" float32 [1, n], "audio_length" int32 [1] -> "mel" float32
//   [1, melBins, n / 160 + 1], "mel_length" int32 [1] = audio_length / 160 + 1): samples from
//   audio_length on are heard as silence; every bin of mel frame j holds the code of block j / 8
//   (the block's mean absolute value over levelStep, rounded).
//
//   encoder ("mel" float32 [1, melBins, F], "mel_length" int32 [1] -> "encoder" float32
//   [1, hidden, (F - 1) / 8 + 1], "encoder_length" int32 [1] = (mel_length - 1) / 8 + 1): output
//   frame t reads the code of mel frame 8t and carries the features of codeFrames[code] (code 0 and
//   codes beyond the table: an empty plan, so the joint answers blank). Two kinds of code stand for
//   a model that fails on a window: a spoiling code in any valid frame (t < encoder_length) blanks
//   the whole window; a full-length code blanks it unless the encoder is told that every mel frame
//   it receives is valid (mel_length = F). Ladder functions ("enc_<ms>ms", ms / 10 + 1 mel frames)
//   add ladderTokenShift × (their position in ladderMilliseconds + 1) to every planned token, so a
//   test can tell which function ran.
struct TdtScriptedFrontEnd {
  std::vector<TdtPlannedFrame> codeFrames;  // index = code; entry 0 should be an empty plan
  std::vector<std::int64_t> spoilingCodes;
  std::vector<std::int64_t> fullLengthCodes;
  float levelStep = 0.01F;
  std::int64_t ladderTokenShift = 0;
};

// `sampleCount` samples whose block b holds blockCodes[b] (blocks past the list, and a final
// partial block, are silent).
std::vector<float> tdtScriptedAudio(const std::vector<int>& blockCodes, std::size_t sampleCount,
                                    float levelStep = 0.01F);
void writeTdtScriptedPreprocessor(const std::filesystem::path& folder, const TdtScriptedFrontEnd& scripted,
                                  const TdtFrontEndOptions& options = {});
void writeTdtScriptedEncoder(const std::filesystem::path& folder, const TdtScriptedFrontEnd& scripted,
                             const TdtFrontEndOptions& options = {});

// A whole tiny set in one repository folder: "Preprocessor.mlmodelc", the encoder (unless fused),
// the prediction network and joint under the given names, and a vocabulary JSON array of
// `vocabularySize` pieces ("▁t0", "t1", ..., every tenth piece "▁t<id>", a word start).
struct TdtSetOptions {
  std::string encoderFile = "Encoder.mlmodelc";
  std::string decoderFile = "Decoder.mlmodelc";
  std::string jointFile = "JointDecision.mlmodelc";
  std::string vocabularyFile = "parakeet_vocab.json";
  bool fusedEncoder = false;
  std::int64_t vocabularySize = 8192;
  TdtForgeOptions tdt;
  TdtFrontEndOptions frontEnd;
  // The scripted front end in place of the arithmetic one (not with fusedEncoder).
  std::optional<TdtScriptedFrontEnd> scripted;
  // Vocabulary pieces in place of the generated ones, by id.
  std::map<std::int64_t, std::string> pieces;
};
void writeTdtSet(const std::filesystem::path& folder, const TdtSetOptions& options);
// The vocabulary JSON text writeTdtSet writes.
std::string tdtVocabularyJson(std::int64_t vocabularySize, const std::map<std::int64_t, std::string>& pieces = {});

}  // namespace testsupport
