/*
 * Writes a small speech synthesis repository whose scripted models have results that can be worked
 * out by hand, together with its JSON files. writeSupertonic3Repository derives the channel count
 * and the samples per latent frame from the options, and these two numbers tie the estimator, the
 * vocoder and tts.json together. In the target form, token ids and the first style value enter the
 * latent through one scalar, and the vocoder folds the channels of each frame into one repeated
 * sample value. Publishing comes last, since it takes the folder as written.
 */
#include "tests/support/Supertonic3Forge.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using DataType = ModelForge::DataType;
using platform::ml::MLShapeRange;

constexpr std::int64_t kTextLength = 128;
// The text encoder script repeats this size as a literal 256 in its expand call, so both must
// change together.
constexpr std::int64_t kEmbedding = 256;

// Creates the parent folder first, so nested files such as the voice styles need no setup; binary
// mode keeps the bytes unchanged.
void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Both scripts take the same arguments and return the same output name, so
// writeSupertonic3Estimator can declare one set of features for either.
std::string estimatorSource(Supertonic3EstimatorMath math) {
  // Anything in the padding leaks into the valid frames of its channel: latent 3, 4, 9 with mask
  // 1, 1, 0 gives a leak of 9 + 0.001 and the result 12.001, 13.001, 0.
  if (math == Supertonic3EstimatorMath::passThrough) {
    return R"(
def forward(self, noisy_latent: Tensor, text_emb: Tensor, style_ttl: Tensor, latent_mask: Tensor,
            text_mask: Tensor, current_step: Tensor, total_step: Tensor) -> Dict[str, Tensor]:
    pad = 1.0 - latent_mask
    leak = (noisy_latent * pad).sum(dim=2, keepdim=True) + 0.001 * pad.sum()
    return {"denoised_latent": (noisy_latent + leak) * latent_mask}
)";
  }
  // Each step covers an equal share of the remaining distance. From 0 towards 4 in two steps: 0 +
  // 4 / 2 = 2, then 2 + 2 / 1 = 4. Steps must count from 0 and stay below total_step, or the
  // divisor reaches 0. Channel 1, frame 3 aims at 2.03 + k, so both positions can be read from the
  // value.
  return R"(
def forward(self, noisy_latent: Tensor, text_emb: Tensor, style_ttl: Tensor, latent_mask: Tensor,
            text_mask: Tensor, current_step: Tensor, total_step: Tensor) -> Dict[str, Tensor]:
    channels = noisy_latent.size(1)
    frames = noisy_latent.size(2)
    channel = torch.arange(channels).float().view(1, channels, 1)
    frame = torch.arange(frames).float().view(1, 1, frames)
    k = 0.001 * text_emb[0, 0, :].sum() + style_ttl[0, 0, 0]
    target = (channel + 1.0 + 0.01 * frame + k) * latent_mask
    return {"denoised_latent": noisy_latent + (target - noisy_latent) / (total_step - current_step)}
)";
}

}  // namespace

// Only the four sizes change; variants, voices, duration scale and estimator math keep the small
// test defaults.
Supertonic3ForgeOptions supertonic3DefaultConfiguration() {
  Supertonic3ForgeOptions options;
  options.sampleRate = 44100;
  options.baseChunkSize = 512;
  options.chunkCompress = 6;
  options.latentDim = 24;
  return options;
}

std::int64_t supertonic3Channels(const Supertonic3ForgeOptions& options) {
  return options.latentDim * options.chunkCompress;
}

// chunkCompress scales both the channels and the samples of a latent frame: the test defaults give
// 2 x 2 = 4 channels and 4 x 2 = 8 samples.
std::int64_t supertonic3SamplesPerFrame(const Supertonic3ForgeOptions& options) {
  return options.baseChunkSize * options.chunkCompress;
}

std::string supertonic3VoiceStyleJson(float first, std::vector<std::int64_t> ttlDims, std::vector<std::int64_t> dpDims) {
  // Fills nested arrays in row-major order with one running index. Missing dimensions count as 0
  // and leave data empty, while dims is written as given, so a test can ask for odd shapes.
  const auto component = [](const std::vector<std::int64_t>& dims, auto value) {
    nlohmann::json data = nlohmann::json::array();
    std::int64_t index = 0;
    const std::int64_t planes = dims.size() > 0 ? dims[0] : 0;
    const std::int64_t rows = dims.size() > 1 ? dims[1] : 0;
    const std::int64_t columns = dims.size() > 2 ? dims[2] : 0;
    for (std::int64_t p = 0; p < planes; ++p) {
      nlohmann::json plane = nlohmann::json::array();
      for (std::int64_t r = 0; r < rows; ++r) {
        nlohmann::json row = nlohmann::json::array();
        for (std::int64_t c = 0; c < columns; ++c) row.push_back(value(index++));
        plane.push_back(row);
      }
      data.push_back(plane);
    }
    return nlohmann::json{{"data", data}, {"dims", dims}, {"type", "float32"}};
  };
  // The index wraps at 1000, so style_ttl stays below first + 1: row 1, column 0 is index 256 and
  // holds 0.25 + 0.256 = 0.506. Element [0, 0, 0] equals first, the one value the target estimator
  // reads.
  const nlohmann::json root{
      {"style_ttl", component(ttlDims, [first](std::int64_t i) { return first + 0.001F * static_cast<float>(i % 1000); })},
      {"style_dp", component(dpDims, [](std::int64_t) { return 0.5F; })}};
  return root.dump();
}

fs::path writeSupertonic3Estimator(const fs::path& folder, const Supertonic3ForgeOptions& options, std::int64_t frames) {
  const std::int64_t channels = supertonic3Channels(options);
  ModelForge forge(estimatorSource(options.math));
  // The two tests on frames keep the declarations in the order of the script's arguments. In the
  // flexible form 16 is just the example length; the caller must give the latent and its mask the
  // same frame count, since the script multiplies them.
  if (frames > 0) {
    forge.input("noisy_latent", DataType::float32, {1, channels, frames});
  } else {
    forge.rangedInput("noisy_latent", DataType::float32, {1, channels, 16},
                      {MLShapeRange{1, 1}, MLShapeRange{channels, channels}, MLShapeRange{1, -1}});
  }
  forge.input("text_emb", DataType::float32, {1, kEmbedding, kTextLength})
      .input("style_ttl", DataType::float32, {1, 50, 256});
  if (frames > 0) {
    forge.input("latent_mask", DataType::float32, {1, 1, frames});
  } else {
    forge.rangedInput("latent_mask", DataType::float32, {1, 1, 16},
                      {MLShapeRange{1, 1}, MLShapeRange{1, 1}, MLShapeRange{1, -1}});
  }
  // Half output changes only the declared type of denoised_latent; the script stays the same.
  forge.input("text_mask", DataType::float32, {1, 1, kTextLength})
      .input("current_step", DataType::float32, {1})
      .input("total_step", DataType::float32, {1})
      .output("denoised_latent", options.estimatorOutputsHalf ? DataType::float16 : DataType::float32,
              {1, channels, frames > 0 ? frames : 16});
  return forge.write(folder);
}

fs::path writeSupertonic3Repository(const fs::path& folder, const Supertonic3ForgeOptions& options) {
  fs::create_directories(folder);
  const std::int64_t channels = supertonic3Channels(options);
  // After the clamp the comparison holds for every id, so the mask alone decides: 20 ones give 0.2
  // s. std::to_string keeps six decimals, so a much smaller scale would turn into 0.
  ModelForge(R"(
def forward(self, text_ids: Tensor, text_mask: Tensor, style_dp: Tensor) -> Dict[str, Tensor]:
    valid = (text_ids.clamp(min=0) >= 0).float() * text_mask[:, 0, :]
    return {"duration": )" + std::to_string(options.secondsPerScalar) + R"( * valid.sum(dim=1)}
)")
      .input("text_ids", DataType::int32, {1, kTextLength})
      .input("text_mask", DataType::float32, {1, 1, kTextLength})
      .input("style_dp", DataType::float32, {1, 8, 16})
      .output("duration", DataType::float32, {1})
      .write(folder / "DurationPredictor_v2.mlmodelc");
  // The estimator sums row 0 and multiplies by 0.001, so unmasked ids 10 and 20 raise its target
  // by 0.03.
  ModelForge(R"(
def forward(self, text_ids: Tensor, text_mask: Tensor, style_ttl: Tensor) -> Dict[str, Tensor]:
    row = text_ids.clamp(min=0).float() * text_mask[:, 0, :]
    return {"text_emb": row.unsqueeze(1).expand(1, 256, row.size(1)).contiguous()}
)")
      .input("text_ids", DataType::int32, {1, kTextLength})
      .input("text_mask", DataType::float32, {1, 1, kTextLength})
      .input("style_ttl", DataType::float32, {1, 50, 256})
      .output("text_emb", DataType::float32, {1, kEmbedding, kTextLength})
      .write(folder / "TextEncoder_v2.mlmodelc");
  // Unequal weights make swapped channels audible in the result. With four channels, a target
  // frame 0 with k = 0 holds 1, 2, 3, 4 and gives 1 + 4 + 9 + 16 = 30, repeated for 8 samples.
  ModelForge(R"(
def forward(self, latent: Tensor) -> Dict[str, Tensor]:
    channels = latent.size(1)
    weights = (torch.arange(channels).float() + 1.0).view(1, channels, 1)
    frames = (latent * weights).sum(dim=1)
    return {"wav": torch.repeat_interleave(frames, )" + std::to_string(supertonic3SamplesPerFrame(options)) + R"(, 1)}
)")
      .rangedInput("latent", DataType::float32, {1, channels, 16},
                   {MLShapeRange{1, 1}, MLShapeRange{channels, channels}, MLShapeRange{1, -1}})
      .output("wav", DataType::float32, {1, 16 * supertonic3SamplesPerFrame(options)})
      .write(folder / "Vocoder.mlmodelc");

  // substr(4) drops the prefix, so "dyn-int4" writes VectorEstimator_v2_int4 and "ane-int4" writes
  // the L128, L256 and L512 files. A name of no known form writes nothing.
  for (const std::string& variant : options.estimatorVariants) {
    if (variant == "fp16") {
      writeSupertonic3Estimator(folder / "VectorEstimator_v2.mlmodelc", options, 0);
    } else if (variant.starts_with("dyn-")) {
      writeSupertonic3Estimator(folder / ("VectorEstimatorVariants/VectorEstimator_v2_" + variant.substr(4) + ".mlmodelc"),
                                options, 0);
    } else if (variant.starts_with("ane-")) {
      for (const std::int64_t bucket : {128, 256, 512}) {
        writeSupertonic3Estimator(folder / ("VectorEstimatorVariants/VectorEstimator_v2_L" + std::to_string(bucket) + "_" +
                                            variant.substr(4) + ".mlmodelc"),
                                  options, bucket);
      }
    }
  }

  // The models above use the option sizes even when this file is left out, so a reader must then
  // get them some other way.
  if (options.writeConfig) {
    writeText(folder / "tts.json",
              nlohmann::json{{"ae", {{"sample_rate", options.sampleRate}, {"base_chunk_size", options.baseChunkSize}}},
                             {"ttl", {{"chunk_compress_factor", options.chunkCompress}, {"latent_dim", options.latentDim}}}}
                  .dump());
  }
  // The array position is the scalar value: with offset 0, "A" (65) maps to 65. Scalars from
  // indexerSize upwards have no entry.
  nlohmann::json indexer = nlohmann::json::array();
  for (std::int64_t v = 0; v < options.indexerSize; ++v) indexer.push_back(v + options.indexerOffset);
  writeText(folder / "unicode_indexer.json", indexer.dump());
  // All voices get the same default style, so they differ only by file name.
  for (const std::string& voice : options.voices) {
    writeText(folder / "voice_styles" / (voice + ".json"), supertonic3VoiceStyleJson());
  }
  return folder;
}

void publishSupertonic3(const FakeHub& hub, const fs::path& folder) { hub.addFolder(supertonic3RemotePath, folder); }

}  // namespace testsupport
