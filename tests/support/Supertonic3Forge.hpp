#pragma once
// A tiny Supertonic-3 repository for tests and benchmarks: the four models written with
// ModelForge under their real feature names, data types and (text and style) shapes, with
// arithmetic a test can predict, plus "tts.json", "unicode_indexer.json" and the voice styles.
//
// With L = 128 text positions, C = latentDim x compress channels and S = baseChunkSize x compress
// samples per latent frame:
//   duration predictor: "duration" [1] = secondsPerScalar (0.01) x the number of ones in the text mask;
//   text encoder: "text_emb" [1, 256, L], every row = the ids (clamped at 0) x the mask;
//   vector estimator, target form: "denoised_latent" = x + (target - x) / (total_step -
//     current_step), target[c, t] = mask[t] x (c + 1 + 0.01 t + K), K = 0.001 x the sum of
//     text_emb's first row + style_ttl[0, 0, 0]; after the last step the latent is the target
//     whatever the noise;
//   vector estimator, pass-through form: mask[t] x (x[c, t] + the sum of x[c, t'] over the masked
//     frames t' + 0.001 x the number of masked frames): the noise itself when the padding is zero
//     and the mask marks exactly the padding;
//   vocoder: "wav" [1, T x S], frame t of sum over c of (c + 1) x latent[c, t] repeated S times.
// Every model clamps ids of -1 (characters outside the indexer) at 0.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class FakeHub;

inline constexpr const char* supertonic3RemotePath = "Orvantide/supertonic-3-coreml";

enum class Supertonic3EstimatorMath { target, passThrough };

struct Supertonic3ForgeOptions {
  // "tts.json"; none written when writeConfig is false.
  std::int64_t sampleRate = 1000;
  std::int64_t baseChunkSize = 4;
  std::int64_t chunkCompress = 2;
  std::int64_t latentDim = 2;
  bool writeConfig = true;
  // Predicted seconds per prepared scalar of a chunk.
  double secondsPerScalar = 0.01;
  // Download variants whose estimator files are written: "ane-<q>" (the three bucket models of
  // fixed length), "dyn-<q>" (one flexible model), "fp16" (the plain flexible model).
  std::vector<std::string> estimatorVariants{"ane-int4"};
  Supertonic3EstimatorMath math = Supertonic3EstimatorMath::target;
  bool estimatorOutputsHalf = false;  // "denoised_latent" declared float16
  // The indexer maps scalar v to v + indexerOffset for v below indexerSize.
  std::int64_t indexerSize = 1024;
  std::int64_t indexerOffset = 0;
  // Voice files written under voice_styles/ (raw values "F1" ... "M5").
  std::vector<std::string> voices{"M1"};
};

// Options whose "tts.json" holds the engine's own defaults (44100 Hz, base chunk 512, compress 6,
// latent 24: 144 channels, 3072 samples per frame).
Supertonic3ForgeOptions supertonic3DefaultConfiguration();

std::int64_t supertonic3Channels(const Supertonic3ForgeOptions& options);
std::int64_t supertonic3SamplesPerFrame(const Supertonic3ForgeOptions& options);

// The voice-style JSON of a voice whose style_ttl values are first + 0.001 x index and whose
// style_dp values are 0.5 (shapes [1, 50, 256] and [1, 8, 16] unless given).
std::string supertonic3VoiceStyleJson(float first = 0.25F, std::vector<std::int64_t> ttlDims = {1, 50, 256},
                                      std::vector<std::int64_t> dpDims = {1, 8, 16});

// Writes the repository's files into `folder` (created); returns it.
std::filesystem::path writeSupertonic3Repository(const std::filesystem::path& folder,
                                                 const Supertonic3ForgeOptions& options = {});
// Writes one vector estimator model (fixed length `frames`, or flexible when 0).
std::filesystem::path writeSupertonic3Estimator(const std::filesystem::path& folder,
                                                const Supertonic3ForgeOptions& options, std::int64_t frames);

// Publishes every file of a written repository on the hub.
void publishSupertonic3(const FakeHub& hub, const std::filesystem::path& folder);

}  // namespace testsupport
