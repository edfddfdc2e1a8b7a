/*
 * Generates a small streaming diarization model as TorchScript text, and the tones and checks that
 * go with it. The tiny geometry fixes both the tensor shapes and the mel bank from which a band's
 * tone frequency is found, so a tone made for a speaker's band raises that speaker's probability.
 * The model adds 1 to each state tensor on every call, and a test can flatten the states to see
 * how many calls they have been through.
 */
#include "tests/support/LSEENDForge.hpp"

#include <cmath>

#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

using DataType = platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

// Builds the tiny geometry's mel bank from 0 Hz to half the sample rate and takes the band's
// heaviest bin. `band` must lie within the bank, as it is used as an index unchecked.
double lseendToneHertz(std::int64_t band) {
  const auto m = tinyLSEENDMetadata();
  const auto bank = vocastrand::AudioMelSpectrogram::createMelFilterbank(m.nFFT(), m.nMels, m.sampleRate, 0.0F,
                                                                         static_cast<float>(m.sampleRate) / 2);
  const auto& weights = bank[static_cast<std::size_t>(band)];
  std::size_t best = 0;
  for (std::size_t bin = 0; bin < weights.size(); ++bin) {
    // The strict comparison keeps the lowest bin when weights tie.
    if (weights[bin] > weights[best]) best = bin;
  }
  // Bins lie sampleRate / nFFT apart: with 256 points at 8000 Hz, for example, bin 8 would be 250
  // Hz.
  return static_cast<double>(best) * static_cast<double>(m.sampleRate) / static_cast<double>(m.nFFT());
}

std::vector<float> lseendTone(std::int64_t band, std::int64_t samples, float amplitude) {
  const double hertz = lseendToneHertz(band);
  std::vector<float> audio(static_cast<std::size_t>(samples));
  for (std::size_t n = 0; n < audio.size(); ++n) {
    // The 8000 here must equal the sampleRate of tinyLSEENDMetadata, or the tone misses the band
    // chosen above.
    audio[n] = amplitude * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(n) / 8000.0));
  }
  return audio;
}

vocastrand::diarization::LSEENDMetadata tinyLSEENDMetadata() {
  vocastrand::diarization::LSEENDMetadata m;
  m.chunkSize = 10;
  // One output frame lasts hopLength × subsampling / sampleRate = 80 × 10 / 8000 = 0.1 s, so these
  // four values must change together.
  m.frameDurationSeconds = 0.1F;
  m.maxSpeakers = 4;
  m.sampleRate = 8000;
  m.maxNspks = 5;
  m.hopLength = 80;
  m.winLength = 200;
  m.nMels = 23;
  m.contextSize = 9;
  m.subsampling = 10;
  m.convDelay = 9;
  m.nUnits = 16;
  m.nHeads = 4;
  m.encNLayers = 2;
  m.decNLayers = 1;
  m.convKernelSize = 3;
  return m;
}

fs::path writeLSEENDModel(const fs::path& folder, const LSEENDForgeOptions& options) {
  const auto& m = options.metadata;
  const std::int64_t d = m.headDim();
  std::string bands;
  // Gives "3, 9, 15, 21" for the default bands, pasted into the model text as a list. There must
  // be as many bands as maxSpeakers, since the width of "probs" is declared from the latter.
  for (auto band : options.speakerBands) bands += (bands.empty() ? "" : ", ") + std::to_string(band);
  // The assertion reads the counter in "enc_scale" before it is advanced, so from a state of zeros
  // the value 2 lets two calls pass and fails the third.
  const std::string fail = options.failAtCall ? "    assert int(enc_scale[0, 0]) != " + std::to_string(*options.failAtCall) +
                                                    ", \"forced failure\"\n"
                                              : "";
  // With the tiny geometry the chunk is mel frames 9 to 108, reshaped to [10, 10, 23] and averaged
  // to [10, 23]; picking the speakers' bands leaves [10, 4]. The two largest values of each row
  // give every speaker its strongest rival: the leader is compared with the second, the others
  // with the leader. A lead of 1 gives sigmoid(2), about 0.88, while tied leaders get sigmoid(−2),
  // about 0.12.
  const std::string probs =
      options.null ? "    probs = torch.zeros([1, " + std::to_string(m.chunkSize) + ", " + std::to_string(m.maxSpeakers) + "])\n"
                   : "    chunk = features[0, " + std::to_string(m.contextSize) + ":" +
                         std::to_string(m.contextSize + m.chunkSize * m.subsampling) + "]\n"
                         "    blocks = chunk.reshape([" + std::to_string(m.chunkSize) + ", " + std::to_string(m.subsampling) + ", " +
                         std::to_string(m.nMels) + "]).mean(1)\n"
                         "    chosen = blocks.index_select(1, torch.tensor([" + bands + "]))\n"
                         "    top = chosen.topk(2, 1).values\n"
                         "    others = torch.where(chosen >= top[:, 0:1], top[:, 1:2], top[:, 0:1])\n"
                         "    probs = torch.sigmoid(4.0 * (chosen - others) - 2.0).unsqueeze(0)\n";
  // The spliced pieces carry their own four-space indent and line ends, because they become
  // statements of the Python function body. The state updates do not depend on the audio or on
  // `null`.
  const std::string source = R"(
def forward(self, features: Tensor, valid_mask: Tensor, enc_kv: Tensor, enc_scale: Tensor, enc_conv_cache: Tensor, cnn_window: Tensor, dec_kv: Tensor, dec_scale: Tensor) -> Dict[str, Tensor]:
)" + fail + probs + R"(    return {"probs": probs, "enc_kv_new": enc_kv + 1.0, "enc_scale_new": enc_scale + 1.0, "enc_conv_cache_new": enc_conv_cache + 1.0, "cnn_window_new": cnn_window + 1.0, "dec_kv_new": dec_kv + 1.0, "dec_scale_new": dec_scale + 1.0}
)";
  ModelForge forge(source);
  // Each state's output has the shape of its input, so that an answer can be fed back as the next
  // call's state; change both together. "valid_mask" is declared but does not affect the result.
  forge.input("features", DataType::float32, {1, m.melFrames(), m.nMels})
      .input("valid_mask", DataType::float32, {m.chunkSize})
      .input("enc_kv", DataType::float32, {m.encNLayers, 1, m.nHeads, d, d})
      .input("enc_scale", DataType::float32, {m.encNLayers, 1})
      .input("enc_conv_cache", DataType::float32, {m.encNLayers, 1, m.convKernelSize, m.nUnits})
      .input("cnn_window", DataType::float32, {1, m.nUnits, 2 * m.convDelay})
      .input("dec_kv", DataType::float32, {m.decNLayers, m.maxNspks, m.nHeads, d, d})
      .input("dec_scale", DataType::float32, {m.decNLayers, 1})
      .output("probs", DataType::float32, {1, m.chunkSize, m.maxSpeakers})
      .output("enc_kv_new", DataType::float32, {m.encNLayers, 1, m.nHeads, d, d})
      .output("enc_scale_new", DataType::float32, {m.encNLayers, 1})
      .output("enc_conv_cache_new", DataType::float32, {m.encNLayers, 1, m.convKernelSize, m.nUnits})
      .output("cnn_window_new", DataType::float32, {1, m.nUnits, 2 * m.convDelay})
      .output("dec_kv_new", DataType::float32, {m.decNLayers, m.maxNspks, m.nHeads, d, d})
      .output("dec_scale_new", DataType::float32, {m.decNLayers, 1});
  // `omitConfig` wins over `configText`, and a given but empty text is still written in place of
  // the metadata's JSON.
  if (!options.omitConfig) forge.creatorDefined("config", options.configText ? *options.configText : m.toJSON());
  return forge.write(folder);
}

void publishLSEENDModel(const FakeHub& hub, const fs::path& folder, const std::string& bundle) {
  // The repository's path comes from the catalogue, so the model is published where the catalogue
  // says it lives.
  publishModel(hub, vocastrand::catalog::Repo(vocastrand::catalog::Repo::lseendAmi).remotePath(), bundle, folder);
}

}  // namespace testsupport

namespace testsupport {

std::vector<float> lseendStateValues(const vocastrand::diarization::LSEENDState& state) {
  std::vector<float> values;
  // After k calls of the forged model on states that began as zeros, every value collected here is
  // k.
  for (const auto& [name, array] : state.named()) {
    for (std::int64_t i = 0; i < array->count(); ++i) values.push_back(static_cast<float>(array->value(i)));
  }
  return values;
}

}  // namespace testsupport
