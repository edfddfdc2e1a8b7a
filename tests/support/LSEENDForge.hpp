#pragma once
// Tiny LS-EEND models for tests and benchmarks, written with ModelForge with the real feature
// names, shapes and data types and the geometry in the "config" metadata entry.
//
// Every state output ("enc_kv_new", ...) is its input plus 1, so the number of calls a state has
// seen can be read from any of its elements. Output frame c of a window looks at the chunk's mel
// frames K + c·S ..< K + (c + 1)·S (K = contextSize, S = subsampling); the probability of speaker s
// is sigmoid(4 × (m_s − max over the other speakers of m_t) − 2), with m_s the mean of band
// speakerBands[s] over those frames: a tone in one speaker's band lights that speaker alone, and
// silence (every band alike) leaves every speaker near 0.12. At least two speakers.
//   `null`: zero probabilities (the states still advance), for measuring the code around it.
//   `failAtCall`: the call that finds "enc_scale" at this value fails (a fault mid-stream).
//   `omitConfig`: no "config" entry in the metadata.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "speech/diarization/LSEENDMetadata.hpp"
#include "speech/diarization/LSEENDModel.hpp"

namespace testsupport {

class FakeHub;

// chunkSize 10, 0.1 s frames, 4 speakers at 8000 Hz, maxNspks 5, hop 80, window 200, 23 mel
// bands, context 9, subsampling 10, convDelay 9, 16 units, 4 heads, 2 encoder and 1 decoder
// layers, convolution kernel 3.
vocastrand::diarization::LSEENDMetadata tinyLSEENDMetadata();

struct LSEENDForgeOptions {
  vocastrand::diarization::LSEENDMetadata metadata = tinyLSEENDMetadata();
  std::vector<std::int64_t> speakerBands{3, 9, 15, 21};
  bool null = false;
  std::optional<std::int64_t> failAtCall = std::nullopt;
  bool omitConfig = false;
  // Replaces the "config" text when given.
  std::optional<std::string> configText = std::nullopt;
};

std::filesystem::path writeLSEENDModel(const std::filesystem::path& folder, const LSEENDForgeOptions& options = {});

// Publishes a written model folder on the hub as `repoFolder` (for example
// "optimized/ami/100ms/ls_eend_ami_100ms.mlmodelc") of the LS-EEND repository.
void publishLSEENDModel(const FakeHub& hub, const std::filesystem::path& folder, const std::string& bundle);

// The DFT bin frequency the tiny geometry's mel band `band` weighs most, and a sine of it at 8 kHz.
double lseendToneHertz(std::int64_t band);
std::vector<float> lseendTone(std::int64_t band, std::int64_t samples, float amplitude = 0.4F);

// Every element of the six state tensors, in field order.
std::vector<float> lseendStateValues(const vocastrand::diarization::LSEENDState& state);

}  // namespace testsupport
