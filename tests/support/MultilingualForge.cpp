/*
 * Writes a small variant folder: two JSON texts, then one forged model for each key in the layout.
 * writeVariant drives this, and writeModel turns a key into a ModelForge through forgeFor and
 * saves it. The layout's cache shapes go into both the metadata and the encoder's features, which
 * keeps the two in agreement. The programs do plain arithmetic on their inputs, so a test can work
 * out the expected outputs by hand.
 */
#include "tests/support/MultilingualForge.hpp"

#include <fstream>
#include <stdexcept>

#include "tests/support/ModelForge.hpp"

namespace testsupport::multilingual {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;
constexpr auto f32 = MLMultiArrayDataType::float32;
constexpr auto i32 = MLMultiArrayDataType::int32;

namespace {

std::string shapeText(const std::vector<std::int64_t>& shape) {
  // Builds a JSON array, as the text is pasted into the metadata: {1, 2, 3, 4} becomes "[1, 2, 3,
  // 4]" and an empty shape "[]".
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

ModelForge& stepFeatures(ModelForge& forge) {
  return forge.input("token", i32, {1, 1})
      .input("token_length", i32, {1})
      .input("h_in", f32, {2, 1, 8})
      .input("c_in", f32, {2, 1, 8})
      .output("h_out", f32, {2, 1, 8})
      .output("c_out", f32, {2, 1, 8});
}

// A fragment from the middle of a dictionary literal: the caller writes the "h_out" key before it
// and the closing brace after it. The token is reshaped to [1, 1, 1] so that it broadcasts over
// the [2, 1, 8] state; token 3 raises all 16 values of h by 3.
constexpr const char* kStep = R"(h_in + token.float().reshape([1, 1, 1]), "c_out": c_in + 1.0)";

ModelForge forgeFor(const std::string& key, const VariantLayout& layout) {
  if (key == "encoder" && !layout.statefulEncoder) {
    ModelForge forge(R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor, prompt_id: Tensor) -> Dict[str, Tensor]:
    return {"encoded": self.ones * prompt_id.float()[0], "cache_channel_out": cache_channel + 1.0, "cache_time_out": cache_time + 1.0, "cache_len_out": cache_len + 1}
)");
    // The encoded frame is the prompt id repeated: prompt 2 gives four values of 2, so the chosen
    // language can be read straight from the output.
    forge.constant("ones", {1, 4, 1}, {1, 1, 1, 1})
        .input("mel", f32, {1, 4, 6})
        .input("mel_length", i32, {1})
        .input("cache_channel", f32, layout.cacheChannelShape)
        .input("cache_time", f32, layout.cacheTimeShape)
        .input("cache_len", i32, {1})
        .input("prompt_id", i32, {1})
        .output("encoded", f32, {1, 4, 1})
        .output("cache_channel_out", f32, layout.cacheChannelShape)
        .output("cache_time_out", f32, layout.cacheTimeShape)
        .output("cache_len_out", i32, {1});
    return forge;
  }
  if (key == "encoder") {
    // The caches live in the state tensors, never in module buffers: one loaded encoder serves
    // every stream, each with its own state.
    ModelForge forge(R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_len: Tensor, prompt_id: Tensor, cache_channel: Tensor, cache_time: Tensor) -> Dict[str, Tensor]:
    cache_channel.add_(1.0)
    cache_time.add_(1.0)
    return {"encoded": self.ones * prompt_id.float()[0], "cache_len_out": cache_len + 1}
)");
    forge.constant("ones", {1, 4, 1}, {1, 1, 1, 1})
        .input("mel", f32, {1, 4, 6})
        .input("mel_length", i32, {1})
        .input("cache_len", i32, {1})
        .input("prompt_id", i32, {1})
        .state("cache_channel", f32, layout.cacheChannelShape)
        .state("cache_time", f32, layout.cacheTimeShape)
        .output("encoded", f32, {1, 4, 1})
        .output("cache_len_out", i32, {1});
    return forge;
  }
  if (key == "decoder") {
    // The "decoder" output is the second layer of the incoming h, taken before this step's token
    // is added; the token shows only in h_out.
    ModelForge forge(std::string(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    return {"decoder": h_in[1].reshape([1, 8, 1]), "h_out": )") + kStep + "}\n");
    stepFeatures(forge).output("decoder", f32, {1, 8, 1});
    return forge;
  }
  if (key == "joint") {
    ModelForge forge(R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    return {"logits": self.ramp * encoder[0, 0, 0] + decoder[0, 0, 0] * 0.0}
)");
    // The ramp has one entry per logit. A frame value of 2 gives 0, 2, 4 ... 12, highest at index
    // 6, which is the blank. Multiplying the decoder value by 0 uses that input without letting a
    // finite value change the result.
    forge.constant("ramp", {1, 1, 1, 7}, {0, 1, 2, 3, 4, 5, 6})
        .input("encoder", f32, {1, 4, 1})
        .input("decoder", f32, {1, 8, 1})
        .output("logits", f32, {1, 1, 1, 7});
    return forge;
  }
  if (key == "decoder_joint" || key == "decoder_joint_noencproj") {
    const bool projected = key == "decoder_joint_noencproj";
    // The input's name is pasted into the source and must equal the feature declared below. The
    // index [0, 0, 0] fits both layouts, [1, 4, 1] and [1, 1, 640].
    const std::string frame = projected ? "encoder_proj" : "encoder";
    ModelForge forge("\ndef forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, " + frame +
                     ": Tensor) -> Dict[str, Tensor]:\n    return {\"logits\": self.ramp * " + frame +
                     "[0, 0, 0], \"h_out\": " + kStep + "}\n");
    forge.constant("ramp", {1, 1, 1, 7}, {0, 1, 2, 3, 4, 5, 6}).output("logits", f32, {1, 1, 1, 7});
    if (projected) {
      forge.input("encoder_proj", f32, {1, 1, 640});
    } else {
      forge.input("encoder", f32, {1, 4, 1});
    }
    stepFeatures(forge);
    return forge;
  }
  if (key == "decoder_joint_argmax") {
    // The choice depends on the previous token alone, not on the encoder frame: token 3 gives
    // token_id 4.
    ModelForge forge(std::string(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, encoder: Tensor) -> Dict[str, Tensor]:
    return {"token_id": (token.reshape([1]) + 1).int(), "h_out": )") + kStep + "}\n");
    forge.input("encoder", f32, {1, 4, 1}).output("token_id", i32, {1});
    stepFeatures(forge);
    return forge;
  }
  if (key == "joint_noencproj_batched") {
    const auto& shape = layout.batchedInputShape;
    // The window is the second dimension of the projected input. With the default {1, 4, 640},
    // summing the last dimension while keeping it gives [1, 4, 1], which is the declared output
    // shape; a shape with fewer than two dimensions counts as a window of 1.
    const std::int64_t window = shape.size() >= 2 ? shape[1] : 1;
    ModelForge forge(R"(
def forward(self, encoder_proj: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
    return {"logits": encoder_proj.sum(-1, keepdim=True) + decoder.sum() * 0.0}
)");
    forge.input("encoder_proj", f32, shape)
        .input("decoder", f32, {1, 640, 1})
        .output("logits", f32, {1, window, 1});
    return forge;
  }
  throw std::invalid_argument("No multilingual model " + key);
}

}  // namespace

void writeModel(const std::string& key, const fs::path& destination, const VariantLayout& layout) {
  forgeFor(key, layout).write(destination);
}

std::string metadataJson(const VariantLayout& layout) {
  // These numbers must match the forged shapes: 2 cached and 4 new mel frames make the encoder's
  // 6, and 6 pieces plus the blank make the joint's 7 logits.
  return R"({"sample_rate": 16000, "mel_features": 4, "chunk_mel_frames": 4, "chunk_ms": 40, "pre_encode_cache": 2,
 "total_mel_frames": 6, "vocab_size": 6, "blank_idx": 6, "encoder_dim": 4, "decoder_hidden": 8, "decoder_layers": 2,
 "cache_channel_shape": )" +
         shapeText(layout.cacheChannelShape) + R"(, "cache_time_shape": )" + shapeText(layout.cacheTimeShape) +
         R"(, "num_prompts": 4, "default_prompt_id": 1, "prompt_dictionary": {"auto": 1, "fr": 2, "de": 3},
 "lang_tag_token_ids": [4, 5]})";
}

std::string tokenizerJson() {
  return R"({"0": "▁a", "1": "▁b", "2": "c", "3": "d", "4": "<fr>", "5": "<de>", "6": "<blank>"})";
}

void writeVariant(const fs::path& folder, const VariantLayout& layout) {
  fs::create_directories(folder);
  std::ofstream(folder / "metadata.json") << metadataJson(layout);
  std::ofstream(folder / "tokenizer.json") << tokenizerJson();
  for (const auto& key : layout.models) {
    // The suffix depends only on whether the key is listed in `packages`; a key listed there but
    // not in `models` writes nothing.
    writeModel(key, folder / (key + (layout.packages.contains(key) ? ".mlpackage" : ".mlmodelc")), layout);
  }
}

}  // namespace testsupport::multilingual
