#pragma once
// Tiny Rivaru model sets for tests, benchmarks and the demo voice: the harmonic source's parameter
// file built from Hann-windowed DFT kernels, and (RivaruForge.cpp) helpers that write the v3 and
// legacy model folders with ModelForge.
#include <filesystem>
#include "platform/ml/MLMultiArray.hpp"
#include <string>
#include <vector>

namespace testsupport {

// The 11 analysis kernels of a 20-point DFT under a periodic Hann window, row-major (kernel k,
// tap j at 20k + j): real part w[j] cos(2 pi k j / 20), imaginary part -w[j] sin(2 pi k j / 20),
// w[j] = 0.5 - 0.5 cos(2 pi j / 20). Projecting a frame on them gives bins 0-10 of the DFT of the
// windowed frame.
std::vector<float> hannRealBasis();
std::vector<float> hannImagBasis();

// The JSON text of a "native-source.json" with those kernels and the given merge weights and bias.
std::string nativeSourceJson(const std::vector<float>& linearWeights, float linearBias);

// A tiny v3 model set whose arithmetic a test can follow. With 4 feature channels:
//   Albert / Albert_<b>  bert_dur[i][*] = id_i * mask_i
//   PostAlbert           duration_i = id_i / speed, except the poison ids below; d[i][c] = id_i;
//                        t_en[c][i] = 2 id_i
//   Alignment            en, asr: d and t_en repeated per token by the durations
//   Prosody              F0 = 100 * style_s[0] + id of the frame's token, two values per frame;
//                        N = 0.01 * that id
//   Decoder_<c>          features [1, 2, 2c]: F0 (zero past the mask) and N
//   SourceGenerator      audio: features channel 0, each value repeated 300 times
//   Noise + Vocoder      x_pre [1, 2, 2T]: F0 and N
//   Tail                 audio: x_pre channel 0, each value repeated 300 times
// so the audio of every route is each frame's F0 repeated 600 times. Poison durations: id 170 NaN,
// 171 -0.5, 172 infinity, 173 2000.5, 174 2000, 175 0.4, 176 -0.0.
struct V3SetOptions {
  std::vector<int> albertBuckets{32, 64};
  std::vector<int> decoderBuckets{120, 200};
  enum class Generator {
    audio,           // inputs features, har, style_timbre; output "audio"
    referenceStyle,  // inputs x_pre, har, ref_s, mask, mask_x10, mask_x60; output "waveform"
    toTail,          // like `audio` but outputs "x_pre" for the Tail
  } generator = Generator::audio;
  // Declare "weights_x10" / "weights_x60" on the generator, shaped [1, 1, L] (channelFirst) or
  // [1, L, 1]. The generator scales its audio by 1024 * the mean of each, so wrong weights show.
  bool generatorWeights = false;
  bool weightsChannelFirst = true;
  // Write packages ("X.mlpackage") instead of compiled folders.
  bool packages = false;
  platform::ml::MLMultiArrayDataType decoderFeatures = platform::ml::MLMultiArrayDataType::float16;
  // Samples added to (or, negative, removed from) the end of the final audio.
  int audioLengthDelta = 0;
  // Output names the models leave out (renamed to "<name>_absent").
  std::vector<std::string> absentOutputs;
};

// Writes root/base, root/fast (with native-source.json) and root/decoder.
void writeV3ModelSet(const std::filesystem::path& root, const V3SetOptions& options = {});
// Writes one model of the set under its key ("Albert", "Albert_32", "PostAlbert", ...,
// "Decoder_120", "SourceGenerator", "Noise", "Vocoder", "Tail") to `folder`.
void writeV3Model(const std::string& key, const std::filesystem::path& folder, const V3SetOptions& options = {});

// The seven stages of the legacy chain in one folder under their bundle names
// ("RivaruAlbert.mlmodelc", ..., "RivaruTail_v2.mlmodelc"): the v3 set's base models, whose inputs
// and outputs are the legacy chain's. Each bundle also holds a "model.mil" with the flexible-shape
// marker of current bundles.
void writeLegacyModelSet(const std::filesystem::path& folder, const V3SetOptions& options = {});

}  // namespace testsupport
