/*
 * Builds a small diarization model set on disk: a configuration's sizes are pasted into
 * Python-style program text, the same sizes are declared as inputs and outputs on a ModelForge,
 * and the forge writes the model. Raw float sidecars go beside it in the same folder. Publishing
 * reads that folder back into a FakeHub, so a set has to be written first, with the same
 * configuration.
 */
#include "tests/support/Nemotron3Forge.hpp"

#include <cmath>
#include <fstream>

#include "speech/catalog/Repo.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

using DataType = platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;
using vocastrand::diarization::Nemotron3Config;

namespace {

// The file is bare 4-byte floats in memory order with no header or count, so a reader has to know
// the length: 512 values make 2,048 bytes.
void writeFloats(const fs::path& path, const std::vector<float>& values) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
}

}  // namespace

std::vector<float> nemotron3SilenceEmbedding() {
  std::vector<float> values(512);
  // Dividing by a power of two is exact in float, so the values can be compared for equality; the
  // last one is 511/512.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) / 512.0F;
  return values;
}

std::vector<float> nemotron3Projection() {
  std::vector<float> values(1024 * 512);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i)));
  return values;
}

void writeNemotron3Sidecars(const fs::path& folder, bool withProjection) {
  fs::create_directories(folder);
  writeFloats(folder / "learnable_sil_emb.bin", nemotron3SilenceEmbedding());
  if (withProjection) writeFloats(folder / "pre_encode_proj_t.bin", nemotron3Projection());
}

fs::path writeNemotron3Model(const fs::path& folder, const Nemotron3Config& c, const Nemotron3ForgeOptions& options) {
  const auto n = [](std::int64_t value) { return std::to_string(value); };
  const std::int64_t p = c.packedFrames();
  const std::int64_t up = c.upsampleFactor();
  std::string source;
  if (c.splitGraph) {
    // output_mask has one column and broadcasts over the 8 columns of the predictions, so a 0
    // clears the whole row. attn_bias is declared but does not enter the result.
    source = R"(
def forward(self, packed: Tensor, attn_bias: Tensor, output_mask: Tensor) -> Dict[str, Tensor]:
)" + std::string(options.null ? "    preds = torch.zeros([1, " + n(p) + ", 8])\n"
                                : "    preds = packed[:, :, 0:8] * output_mask\n") +
             R"(    hires = preds.repeat_interleave()" + n(up) + R"(, 1)
    return {"speaker_preds": preds, "speaker_preds_10ms": hires}
)";
  } else {
    // The reshape joins 8 mel frames of 128 values into one row of 1,024, so chunkMelFrames has to
    // be 8 times chunkEncFrames. The lengths have shape [1] and broadcast over the rows: 10
    // cached, 4 in the fifo and a chunk length of 112 give 14.112 in column 0.
    source = R"(
def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor) -> Dict[str, Tensor]:
)" + (options.failAtFifoLength ? "    assert int(fifo_lengths[0]) != " + n(*options.failAtFifoLength) + ", \"forced failure\"\n" : std::string()) +
             R"(    embs = chunk.reshape([1, )" + n(c.chunkEncFrames()) + R"(, 1024])[:, :, 0:512]
    preds = torch.zeros([1, )" + n(p) + R"(, 8])
)" + std::string(options.null ? "    embs = embs * 0.0\n"
                                : "    preds[:, :, 0] = (spkcache_lengths + fifo_lengths).float() + chunk_lengths.float() / 1000.0\n") +
             R"(    hires = preds.repeat_interleave()" + n(up) + R"(, 1)
    return {"speaker_preds": preds, "speaker_preds_10ms": hires, "chunk_pre_encode_embs": embs}
)";
  }
  ModelForge forge(source);
  if (c.splitGraph) {
    forge.input("packed", DataType::float32, {1, p, 512})
        .input("attn_bias", DataType::float32, {1, 1, 1, p})
        .input("output_mask", DataType::float32, {1, p, 1});
  } else {
    forge.input("chunk", DataType::float32, {1, c.chunkMelFrames(), 128})
        .input("chunk_lengths", DataType::int32, {1})
        .input("spkcache", DataType::float32, {1, c.spkcacheLen, 512})
        .input("spkcache_lengths", DataType::int32, {1})
        .input("fifo", DataType::float32, {1, c.fifoLen, 512})
        .input("fifo_lengths", DataType::int32, {1})
        .output("chunk_pre_encode_embs", options.float16Embeddings ? DataType::float16 : DataType::float32,
                {1, c.chunkEncFrames(), 512});
  }
  // These names must match the dictionary keys returned by both program texts, and p * up is the
  // row count repeat_interleave yields.
  forge.output("speaker_preds", DataType::float32, {1, p, 8}).output("speaker_preds_10ms", DataType::float32, {1, p * up, 8});
  return forge.write(folder / c.modelFileName);
}

fs::path writeNemotron3Set(const fs::path& folder, const Nemotron3Config& config, const Nemotron3ForgeOptions& options) {
  writeNemotron3Model(folder, config, options);
  writeNemotron3Sidecars(folder, config.splitGraph);
  return folder;
}

void publishNemotron3Set(const FakeHub& hub, const fs::path& folder, const Nemotron3Config& config) {
  const std::string repo = vocastrand::catalog::Repo(vocastrand::catalog::Repo::nemotron3Diarization).remotePath();
  // The model goes under the configuration's subdirectory, the sidecars at the repository's root.
  // A single-graph set has no projection file, hence the existence check below.
  publishModel(hub, repo, config.hubSubdirectory() + "/" + config.modelFileName, folder / config.modelFileName);
  for (const char* sidecar : {"learnable_sil_emb.bin", "pre_encode_proj_t.bin"}) {
    if (fs::exists(folder / sidecar)) {
      std::ifstream file(folder / sidecar, std::ios::binary);
      hub.addFile(repo, sidecar, std::string(std::istreambuf_iterator<char>(file), {}));
    }
  }
}

}  // namespace testsupport
