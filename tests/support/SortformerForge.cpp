/*
 * Generates the forward source of the streaming and offline Sortformer models and has ModelForge
 * write it with its input and output declarations. Both models average blocks of mel frames, pick
 * the four tone bands and turn each mean into a probability. Shapes appear twice, in the source
 * text and in the declarations, and the two must agree.
 */
#include "tests/support/SortformerForge.hpp"

#include <cmath>

#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AudioMelSpectrogram.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

using DataType = platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

namespace {

std::string number(std::int64_t value) { return std::to_string(value); }

// A band's position in the list is its speaker's column, since both models pass the list to
// index_select; reordering the tones renumbers the speakers.
std::string bandList() {
  std::string text;
  for (double hertz : sortformerToneHertz()) text += (text.empty() ? "" : ", ") + number(sortformerBandOf(hertz));
  return "[" + text + "]";
}

}  // namespace

const std::vector<double>& sortformerToneHertz() {
  static const std::vector<double> tones{1000.0, 2000.0, 3000.0, 4500.0};
  return tones;
}

// DFT bins lie 16000 / 512 = 31.25 Hz apart, so 1000 Hz falls on bin 32 and 4500 Hz on bin 144.
// The strict comparison keeps the lowest band on a tie. The frequency must lie within 0 to 8000
// Hz, or the bin falls outside the filters.
std::int64_t sortformerBandOf(double hertz) {
  const auto bank = vocastrand::AudioMelSpectrogram::createMelFilterbank(512, 128, 16000, 0.0F, 8000.0F);
  const auto bin = static_cast<std::size_t>(std::lround(hertz / (16000.0 / 512.0)));
  std::int64_t best = 0;
  for (std::size_t band = 0; band < bank.size(); ++band) {
    if (bank[band][bin] > bank[static_cast<std::size_t>(best)][bin]) best = static_cast<std::int64_t>(band);
  }
  return best;
}

fs::path writeSortformerModel(const fs::path& folder, const SortformerForgeOptions& options) {
  const auto& c = options.config;
  const std::int64_t melFrames = c.chunkMelFrames();
  // Rounds up so that a partial block still gets a frame: 112 mel frames give (112 + 7) / 8 = 14.
  // With the default geometry predFrames is then 188 + 40 + 14 = 242, just enough for a full
  // cache, a full FIFO and a full chunk.
  const std::int64_t encoderFrames = (melFrames + c.subsamplingFactor - 1) / c.subsamplingFactor;
  const std::int64_t predFrames = c.spkcacheLen + c.fifoLen + encoderFrames;
  const std::string suffix = options.outSuffix ? "_out" : "";
  const std::string fail = options.failAtFifoLength
                               ? "    assert int(fifo_lengths[0]) != " + number(*options.failAtFifoLength) +
                                     ", \"forced failure\"\n"
                               : "";
  std::string body;
  // The null body skips the arithmetic, but the source around it still computes and returns G, so
  // the reported length follows chunk_lengths as usual.
  if (options.null) {
    body = "    preds = torch.zeros([1, " + number(predFrames) + ", 4])\n"
           "    emb = torch.zeros([1, " + number(encoderFrames) + ", " + number(c.preEncoderDims) + "])\n";
  } else {
    // Rows past L stay at -20, which dilutes a partial block: with L = 20, G is 3 and the third
    // block averages 4 real rows with 4 at -20, so a band at 0 drops to -10 and its probability to
    // sigmoid(-4), about 0.02. Embeddings carry the probabilities so that rows fed back as cache
    // or FIFO reappear in the predictions. Packing leaves no gaps: with S = 10 and F = 4 the chunk
    // starts at row 14, not 228.
    body = R"(    padded = torch.full([)" + number(encoderFrames * c.subsamplingFactor) + ", " + number(c.melFeatures) +
           R"(], -20.0)
    padded[:L] = chunk[0, :L]
    blocks = padded.reshape([)" + number(encoderFrames) + ", " + number(c.subsamplingFactor) + ", " +
           number(c.melFeatures) + R"(]).mean(1)
    bands = blocks.index_select(1, torch.tensor()" + bandList() + R"())
    probs = torch.sigmoid(2.0 * (bands + 8.0))
    valid = (torch.arange()" + number(encoderFrames) + R"() < G).float().unsqueeze(1)
    probs = probs * valid
    emb = torch.zeros([)" + number(encoderFrames) + ", " + number(c.preEncoderDims) + R"(])
    emb[:, 0:4] = probs
    packed = torch.cat([spkcache[0, :S, 0:4], fifo[0, :F, 0:4], probs[:G]], 0)
    preds = torch.zeros([)" + number(predFrames) + R"(, 4])
    preds[:packed.shape[0]] = packed
    preds = preds.unsqueeze(0)
    emb = emb.unsqueeze(0)
)";
  }
  const std::string source = R"(
def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor) -> Dict[str, Tensor]:
)" + fail + R"(    S = int(spkcache_lengths[0])
    F = int(fifo_lengths[0])
    L = int(chunk_lengths[0])
    G = (L + )" + number(c.subsamplingFactor - 1) + ") // " + number(c.subsamplingFactor) + R"(
)" + body + R"(    return {"speaker_preds)" + suffix + R"(": preds, "chunk_pre_encoder_embs)" + suffix +
                             R"(": emb, "chunk_pre_encoder_lengths)" + suffix + R"(": torch.tensor([G]).int()}
)";
  ModelForge forge(source);
  forge.input("chunk", DataType::float32, {1, melFrames, c.melFeatures})
      .input("chunk_lengths", DataType::int32, {1})
      .input("spkcache", DataType::float32, {1, c.spkcacheLen, c.preEncoderDims})
      .input("spkcache_lengths", DataType::int32, {1})
      .input("fifo", DataType::float32, {1, c.fifoLen, c.preEncoderDims})
      .input("fifo_lengths", DataType::int32, {1})
      .output("speaker_preds" + suffix, DataType::float32, {1, predFrames, 4})
      .output("chunk_pre_encoder_embs" + suffix, options.float16Embeddings ? DataType::float16 : DataType::float32,
              {1, encoderFrames, c.preEncoderDims})
      .output("chunk_pre_encoder_lengths" + suffix, DataType::int32, {1});
  for (const auto& [key, value] : options.creatorDefined) forge.creatorDefined(key, value);
  return forge.write(folder);
}

fs::path writeOfflineSortformerModel(const fs::path& folder, const OfflineSortformerForgeOptions& options) {
  // The text is spliced in once probs exists and must keep the indentation of the function body.
  // The comparison is strict, so a mel_length equal to the limit keeps the speaker order.
  const std::string swap = options.swapBelowLength
                               ? "    if L < " + number(*options.swapBelowLength) +
                                     ":\n        probs = probs.index_select(1, torch.tensor([1, 0, 2, 3]))\n"
                               : "";
  // The mel input is band-major, unlike the streaming chunk, so it is transposed before the 3072
  // frames are cut into 384 blocks of 8.
  const std::string source = R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    L = int(mel_length[0])
    frames = mel[0].transpose(0, 1)
    valid = (torch.arange(3072) < L).float().unsqueeze(1)
    frames = frames * valid + (1.0 - valid) * -20.0
    blocks = frames.reshape([384, 8, 128]).mean(1)
    bands = blocks.index_select(1, torch.tensor()" + bandList() + R"())
    probs = torch.sigmoid(2.0 * (bands + 8.0))
)" + swap + R"(    return {"speaker_preds": probs.unsqueeze(0)}
)";
  return ModelForge(source)
      .input("mel", DataType::float32, {1, 128, 3072})
      .input("mel_length", DataType::int32, {1})
      .output("speaker_preds", DataType::float32, {1, 384, 4})
      .write(folder);
}

void publishSortformerModel(const FakeHub& hub, const fs::path& folder, const std::string& bundle) {
  publishModel(hub, vocastrand::catalog::Repo(vocastrand::catalog::Repo::sortformer).remotePath(), bundle, folder);
}

}  // namespace testsupport
