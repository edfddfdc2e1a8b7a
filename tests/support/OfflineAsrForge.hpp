#pragma once
// Tiny Paraformer and SenseVoice model sets for tests and benchmarks, written with ModelForge with
// the real file names, feature names, shapes and data types and arithmetic a test can plan. The
// audio carries the plan: every 960 samples (one 60-ms feature frame) hold two levels, one in each
// half (offlineScriptedAudio).
//
//   preprocessor ("waveform" float32 [1, N], N ranged from 1 up -> "features" float32
//   [1, ⌊N / 960⌋, 560]): feature 0 is the first half's mean, feature 1 the second half's (both
//   still × 32768), the rest 0.
//
//   Paraformer encoder ("speech" float32 [1, B, 560] enumerated over the five buckets,
//   "speech_lengths" int32 [1] -> "enc_out" [1, B, 512]): column 0 = feature 0 / 32768 (the alpha
//   level), column 1 = feature 1 / 32768 (the token level), column 2 = B / 4096 (which bucket the
//   model saw), column 3 = 1 for rows below speech_lengths, else 0.
//   CIF alphas ("enc_out" -> "alphas" [1, B]): 4 × column 0, so a level of 0.25 is an alpha of 1.
//   decoder ("enc" [1, 512, 512], "elen", "ac" [1, 128, 512], "tn" -> "logits" [1, 128, V]): slot i
//   picks the token round(64 × ac[i, 1]) (the nearest id), shifted by 32 unless row elen − 1 of
//   "enc" is a real row and row elen (when below 512) is padding.
//   So a token id k spoken over frames whose alphas add up to exactly 1 has the level k / 64.
//
//   SenseVoice encoder ("speech", "speech_lengths", "language" int32 [1], "textnorm" int32 [1] ->
//   "ctc_logits" [1, B + 4, V]): query frames 0..3 pick the tokens 1 + language, 7 (NEUTRAL),
//   9 (Speech) and textnorm − 3 (15 -> 12 woitn, 14 -> 11 withitn); frame t + 4 picks
//   round(64 × feature 1 / 32768) for t below speech_lengths and the padding marker 17 ("X") after.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

inline constexpr std::int64_t offlineSamplesPerFrame = 960;
inline constexpr std::int64_t paraformerForgeVocabulary = 64;
inline constexpr std::int64_t senseVoiceForgeVocabulary = 24;

struct OfflineForgeOptions {
  std::int64_t featureWidth = 560;   // preprocessor output width
  std::int64_t encoderWidth = 512;   // Paraformer encoder row width
  std::int64_t encoderFrames = -1;   // Paraformer encoder rows returned (-1: the bucket)
  std::int64_t alphaCount = -1;      // alphas returned (-1: the bucket)
  std::int64_t logitRows = 128;      // Paraformer decoder slots returned
  bool halfEncoder = false;          // "enc_out" declared float16
  bool halfLogits = false;           // "logits" / "ctc_logits" declared float16
  bool flatLogits = false;           // SenseVoice "ctc_logits" as [B + 4, V] (rank 2)
};

void writeOfflinePreprocessor(const std::filesystem::path& folder, const OfflineForgeOptions& options = {});
void writeParaformerEncoder(const std::filesystem::path& folder, const OfflineForgeOptions& options = {});
void writeParaformerCifAlphas(const std::filesystem::path& folder, const OfflineForgeOptions& options = {});
void writeParaformerDecoder(const std::filesystem::path& folder, const OfflineForgeOptions& options = {});
void writeSenseVoiceEncoder(const std::filesystem::path& folder, const OfflineForgeOptions& options = {});

// The pieces of the forged vocabularies. Paraformer: 0 <blank>, 1 <s>, 2 </s>, 3 中, 4 文, 5 hel@@,
// 6 ▁lo, 7 ▁hello, 8 ▁world, then p<i>. SenseVoice: 0 <blank>, 1..6 the language tags zh, en, yue,
// ja, ko, nospeech, 7 NEUTRAL, 8 HAPPY, 9 Speech, 10 BGM, 11 withitn, 12 woitn, 13 ▁hello,
// 14 ▁world, 15 中, 16 文, 17 X, then w<i>.
std::vector<std::string> paraformerForgePieces();
std::vector<std::string> senseVoiceForgePieces();

// A whole Paraformer bundle ("ParaformerPreprocessor", encoder, "ParaformerCifAlphas", decoder and
// "vocab.json" as an array) in `folder`; `int8` writes the "_int8" encoder and decoder too.
void writeParaformerSet(const std::filesystem::path& folder, const OfflineForgeOptions& options = {},
                        bool int8 = false);
// A whole SenseVoice bundle ("SenseVoicePreprocessor", the encoders of every precision and
// "vocab.json" as an object of ids).
void writeSenseVoiceSet(const std::filesystem::path& folder, const OfflineForgeOptions& options = {});

// Audio of the frames' two half levels, 960 samples a frame.
std::vector<float> offlineScriptedAudio(const std::vector<std::pair<float, float>>& frames);
// Paraformer frames saying each token with the given alphas (levels alpha / 4 and id / 64).
struct ParaformerSpokenToken {
  std::int64_t id = 0;
  std::vector<float> alphas;  // one per frame
};
std::vector<std::pair<float, float>> paraformerFrames(const std::vector<ParaformerSpokenToken>& tokens);

}  // namespace testsupport
