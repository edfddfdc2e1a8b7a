#include "tests/support/RivaruForge.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "tests/support/ModelForge.hpp"

namespace testsupport {
namespace {

constexpr int kTaps = 20;
// The bins of a real 20-point transform from zero to half the sample rate: 20 / 2 + 1 = 11.
constexpr int kBins = 11;

// Builds a windowed Fourier basis as one flat array, bin after bin: the tap j of bin k is at k *
// 20 + j, 220 values in all. The imaginary part has a minus sign, as in exp(-i * angle).
std::vector<float> hannBasis(bool imaginary) {
  std::vector<float> basis(kBins * kTaps);
  for (int k = 0; k < kBins; ++k) {
    for (int j = 0; j < kTaps; ++j) {
      // Dividing by kTaps, not kTaps - 1, makes the window periodic: it is 0 at tap 0, 0.5 at tap
      // 5, 1 at tap 10, and still about 0.024 at tap 19.
      const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * j / kTaps);
      const double angle = 2.0 * M_PI * k * j / kTaps;
      basis[k * kTaps + j] = static_cast<float>(imaginary ? -window * std::sin(angle) : window * std::cos(angle));
    }
  }
  return basis;
}

}  // namespace

std::vector<float> hannRealBasis() { return hannBasis(false); }
std::vector<float> hannImagBasis() { return hannBasis(true); }

// The bases are written as flat arrays, so a reader has to know the 11 by 20 layout; the linear
// weights keep the length the caller gave them.
std::string nativeSourceJson(const std::vector<float>& linearWeights, float linearBias) {
  nlohmann::json document;
  document["linear_weights"] = linearWeights;
  document["linear_bias"] = linearBias;
  document["real_basis"] = hannRealBasis();
  document["imag_basis"] = hannImagBasis();
  return document.dump();
}

}  // namespace testsupport

namespace testsupport {
namespace {

using DataType = platform::ml::MLMultiArrayDataType;
using platform::ml::MLShapeRange;
constexpr DataType f16 = DataType::float16;
constexpr DataType f32 = DataType::float32;
constexpr DataType i32 = DataType::int32;
// The width of `d` and `t_en` between the models. The PostAlbert program slices `0:4` as literal
// text, so the two have to change together.
constexpr std::int64_t kChannels = 4;

const MLShapeRange one{1, 1};
const MLShapeRange any{1, -1};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains `from` is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Renames the outputs the options leave out, in the program and in its description.
ModelForge withOutputs(std::string source, const V3SetOptions& options) {
  for (const std::string& name : options.absentOutputs) {
    // The quotes and the colon limit the match to dictionary keys: leaving out "d" turns `"d": d`
    // into `"d_absent": d` and does not touch the variable d or the key "bert_dur".
    source = replaceAll(source, "\"" + name + "\":", "\"" + name + "_absent\":");
  }
  return ModelForge(std::move(source));
}

// Declares an output under the name withOutputs gave it in the program. Both must use the same
// "_absent" suffix, or the description would name an output the program does not return.
ModelForge& output(ModelForge& forge, const std::string& name, DataType type, std::vector<std::int64_t> shape,
                   const V3SetOptions& options) {
  const bool absent = std::find(options.absentOutputs.begin(), options.absentOutputs.end(), name) !=
                      options.absentOutputs.end();
  return forge.output(absent ? name + "_absent" : name, type, std::move(shape));
}

// Gives a line of program text that makes the audio longer or shorter than its frames call for: a
// delta of 300 appends 300 zeros, -5 cuts the last 5 samples, and 0 adds no line. The four leading
// spaces match the function bodies it is inserted into.
std::string audioTail(const V3SetOptions& options) {
  if (options.audioLengthDelta == 0) return "";
  if (options.audioLengthDelta > 0) {
    return "    audio = torch.cat([audio, torch.zeros(1, " + std::to_string(options.audioLengthDelta) + ")], 1)\n";
  }
  return "    audio = audio[:, :audio.size(1) - " + std::to_string(-options.audioLengthDelta) + "]\n";
}

// Each of the 768 channels holds the token id times its mask, so ids 5, 7 with mask 1, 0 give 5
// and 0. With a bucket the length is fixed to it; without one it may be 1 to 512.
void writeAlbert(const std::filesystem::path& folder, std::optional<std::int64_t> bucket, const V3SetOptions& options) {
  ModelForge forge = withOutputs(R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Dict[str, Tensor]:
    x = (input_ids * attention_mask).float()
    return {"bert_dur": x.unsqueeze(2).repeat(1, 1, 768)}
)", options);
  if (bucket) {
    forge.input("input_ids", i32, {1, *bucket}).input("attention_mask", i32, {1, *bucket});
  } else {
    forge.rangedInput("input_ids", i32, {1, 2}, {one, {1, 512}}).rangedInput("attention_mask", i32, {1, 2}, {one, {1, 512}});
  }
  output(forge, "bert_dur", f32, {1, bucket.value_or(2), 768}, options);
  forge.write(folder);
}

// The duration is the id divided by the speed: id 6 at speed 2 gives 3. Ids 170 to 176 replace it,
// whatever the speed, with NaN, a negative, infinity, values at and just above 2000, a fraction
// below one half, and negative zero, so a test picks an edge case by its token. `d` carries the id
// in four channels, and `t_en` is twice that with channels first.
void writePostAlbert(const std::filesystem::path& folder, const V3SetOptions& options) {
  ModelForge forge = withOutputs(R"(
def forward(self, bert_dur: Tensor, input_ids: Tensor, attention_mask: Tensor, style_s: Tensor, speed: Tensor) -> Dict[str, Tensor]:
    ids = bert_dur[:, :, 0]
    duration = ids / speed[0]
    duration = torch.where(input_ids == 170, torch.full_like(duration, float("nan")), duration)
    duration = torch.where(input_ids == 171, torch.full_like(duration, -0.5), duration)
    duration = torch.where(input_ids == 172, torch.full_like(duration, float("inf")), duration)
    duration = torch.where(input_ids == 173, torch.full_like(duration, 2000.5), duration)
    duration = torch.where(input_ids == 174, torch.full_like(duration, 2000.0), duration)
    duration = torch.where(input_ids == 175, torch.full_like(duration, 0.4), duration)
    duration = torch.where(input_ids == 176, torch.full_like(duration, -0.0), duration)
    d = bert_dur[:, :, 0:4]
    return {"duration": duration, "d": d, "t_en": 2.0 * d.transpose(1, 2)}
)", options);
  forge.rangedInput("bert_dur", f16, {1, 2, 768}, {one, {1, 512}, {768, 768}})
      .rangedInput("input_ids", i32, {1, 2}, {one, {1, 512}})
      .rangedInput("attention_mask", i32, {1, 2}, {one, {1, 512}})
      .input("style_s", f16, {1, 128})
      .input("speed", f16, {1});
  output(forge, "duration", f32, {1, 2}, options);
  output(forge, "d", f16, {1, 2, kChannels}, options);
  output(forge, "t_en", f16, {1, kChannels, 2}, options);
  forge.write(folder);
}

// Repeats each token's column by its duration, so the frame count is the sum of the durations. Ids
// 5, 7 with durations 2, 1 give 5, 5, 7 in `en` and 10, 10, 14 in `asr`.
void writeAlignment(const std::filesystem::path& folder, const V3SetOptions& options) {
  ModelForge forge = withOutputs(R"(
def forward(self, pred_dur: Tensor, d: Tensor, t_en: Tensor) -> Dict[str, Tensor]:
    repeats = pred_dur[0].long()
    en = torch.repeat_interleave(d.transpose(1, 2), repeats, dim=2)
    asr = torch.repeat_interleave(t_en, repeats, dim=2)
    return {"en": en, "asr": asr}
)", options);
  forge.rangedInput("pred_dur", i32, {1, 2}, {one, {1, 512}})
      .rangedInput("d", f16, {1, 2, kChannels}, {one, {1, 512}, {kChannels, kChannels}})
      .rangedInput("t_en", f16, {1, kChannels, 2}, {one, {kChannels, kChannels}, {1, 512}});
  output(forge, "en", f16, {1, kChannels, 2}, options);
  output(forge, "asr", f16, {1, kChannels, 2}, options);
  forge.write(folder);
}

// Pitch is 100 times the first style value plus the id, and energy is a hundredth of the id, both
// doubled in time. With style 1 and frames 5, 7, F0 is 105, 105, 107, 107, so a wrong style row or
// frame order shows in the numbers.
void writeProsody(const std::filesystem::path& folder, const V3SetOptions& options) {
  ModelForge forge = withOutputs(R"(
def forward(self, en: Tensor, style_s: Tensor) -> Dict[str, Tensor]:
    ids = en[:, 0, :]
    f0 = (100.0 * style_s[:, 0:1] + ids).repeat_interleave(2, dim=1)
    n = (0.01 * ids).repeat_interleave(2, dim=1)
    return {"F0": f0, "N": n}
)", options);
  forge.rangedInput("en", f16, {1, kChannels, 2}, {one, {kChannels, kChannels}, {1, 2000}}).input("style_s", f16, {1, 128});
  output(forge, "F0", f32, {1, 4}, options);
  output(forge, "N", f32, {1, 4}, options);
  forge.write(folder);
}

// Takes inputs of exactly `bucket` frames. The mask is doubled to the pitch curve's rate and
// zeroes the pitch of padded frames; the energy row is passed on unmasked. The term with `asr`
// adds zero for finite input, which ties that input to the result without changing it.
void writeDecoder(const std::filesystem::path& folder, std::int64_t bucket, const V3SetOptions& options) {
  ModelForge forge = withOutputs(R"(
def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, style_timbre: Tensor, mask: Tensor) -> Dict[str, Tensor]:
    keep = mask[:, 0, :].repeat_interleave(2, dim=1)
    features = torch.stack([F0_curve * keep, N_pred], dim=1)
    return {"features": features + 0.0 * asr.sum()}
)", options);
  forge.input("asr", f16, {1, kChannels, bucket})
      .input("F0_curve", f16, {1, 2 * bucket})
      .input("N_pred", f16, {1, 2 * bucket})
      .input("style_timbre", f16, {1, 128})
      .input("mask", f16, {1, 1, bucket});
  output(forge, "features", options.decoderFeatures, {1, 2, 2 * bucket}, options);
  forge.write(folder);
}

// Builds the program text piece by piece, because the argument names, the extra inputs and the
// output depend on the generator kind. The inputs declared further down must agree with the
// argument list put together here.
void writeGenerator(const std::filesystem::path& folder, const V3SetOptions& options) {
  using Generator = V3SetOptions::Generator;
  const bool reference = options.generator == Generator::referenceStyle;
  const std::string featuresName = reference ? "x_pre" : "features";
  std::string arguments = featuresName + ": Tensor, har: Tensor, ";
  arguments += reference ? "ref_s: Tensor, mask: Tensor, mask_x10: Tensor, mask_x60: Tensor" : "style_timbre: Tensor";
  if (options.generatorWeights) arguments += ", weights_x10: Tensor, weights_x60: Tensor";
  std::string body = "    frames = " + featuresName + "[:, 0, :]\n";
  body += "    scale = 1.0 + 0.0 * har[0, 0, 0]\n";
  // The scale stays 1 only if the masks average 1 and the last value of `ref_s` is not zero: 0 / 0
  // would turn the audio into NaN. Wrong inputs therefore show in the samples.
  if (reference) body += "    scale = scale * mask.mean() * mask_x10.mean() * mask_x60.mean() * (ref_s[0, 255] / ref_s[0, 255])\n";
  // Each weight tensor has to average 1/1024 to leave the scale at 1. A mean is the same in either
  // axis order, so weightsChannelFirst changes only the declared shapes.
  if (options.generatorWeights) body += "    scale = scale * weights_x10.mean() * 1024.0 * weights_x60.mean() * 1024.0\n";
  std::string name = "audio";
  // This kind hands on scaled features instead of audio, so audioTail is applied in the tail model
  // and not here.
  if (options.generator == Generator::toTail) {
    body += "    return {\"x_pre\": " + featuresName + " * scale}\n";
    name = "x_pre";
  } else {
    body += "    audio = (frames * scale).repeat_interleave(300, dim=1)\n" + audioTail(options);
    name = reference ? "waveform" : "audio";
    body += "    return {\"" + name + "\": audio}\n";
  }
  ModelForge forge = withOutputs("def forward(self, " + arguments + ") -> Dict[str, Tensor]:\n" + body, options);
  // The harmonic length is 60 per pitch value plus one: 4 values go with 241 and 4000 with 240001.
  // The x10 and x60 inputs below follow the same pattern, with 40 and 241 for 4 values.
  forge.rangedInput(featuresName, f16, {1, 2, 4}, {one, {2, 2}, {2, 4000}})
      .rangedInput("har", f32, {1, 22, 241}, {one, {22, 22}, {241, 240001}});
  if (reference) {
    forge.input("ref_s", f32, {1, 256})
        .rangedInput("mask", f32, {1, 1, 4}, {one, one, {4, 4000}})
        .rangedInput("mask_x10", f32, {1, 1, 40}, {one, one, {40, 40000}})
        .rangedInput("mask_x60", f32, {1, 1, 241}, {one, one, {241, 240001}});
  } else {
    forge.input("style_timbre", f16, {1, 128});
  }
  if (options.generatorWeights) {
    if (options.weightsChannelFirst) {
      forge.rangedInput("weights_x10", f16, {1, 1, 40}, {one, one, {40, 40000}})
          .rangedInput("weights_x60", f16, {1, 1, 241}, {one, one, {241, 240001}});
    } else {
      forge.rangedInput("weights_x10", f16, {1, 40, 1}, {one, {40, 40000}, one})
          .rangedInput("weights_x60", f16, {1, 241, 1}, {one, {241, 240001}, one});
    }
  }
  // 1200 is the default 4 pitch values times 300 samples. The declared shape leaves out
  // audioLengthDelta, which acts only on the tensor the program returns.
  output(forge, name, f32, name == "x_pre" ? std::vector<std::int64_t>{1, 2, 4} : std::vector<std::int64_t>{1, 1200}, options);
  forge.write(folder);
}

// The first source is the pitch curve itself and the second is all ones, so their product in the
// vocoder gives the pitch back.
void writeNoise(const std::filesystem::path& folder, const V3SetOptions& options) {
  ModelForge forge = withOutputs(R"(
def forward(self, F0_curve: Tensor, style_timbre: Tensor) -> Dict[str, Tensor]:
    return {"x_source_0": F0_curve.unsqueeze(1), "x_source_1": torch.ones_like(F0_curve).unsqueeze(1) + 0.0 * style_timbre.sum()}
)", options);
  forge.rangedInput("F0_curve", f32, {1, 4}, {one, {2, 8000}}).input("style_timbre", f32, {1, 128});
  output(forge, "x_source_0", f32, {1, 1, 4}, options);
  output(forge, "x_source_1", f32, {1, 1, 4}, options);
  forge.write(folder);
}

// The pitch row comes from the product of the two noise sources; `F0_curve` itself is multiplied
// by zero. Audio with the right pitch thus shows that the noise model's outputs were passed on.
void writeVocoder(const std::filesystem::path& folder, const V3SetOptions& options) {
  ModelForge forge = withOutputs(R"(
def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, style_timbre: Tensor, x_source_0: Tensor, x_source_1: Tensor) -> Dict[str, Tensor]:
    f0 = x_source_0[:, 0, :] * x_source_1[:, 0, :] + 0.0 * (F0_curve.sum() + asr.sum() + style_timbre.sum())
    return {"x_pre": torch.stack([f0, N_pred], dim=1)}
)", options);
  forge.rangedInput("asr", f16, {1, kChannels, 2}, {one, {kChannels, kChannels}, {1, 4000}})
      .rangedInput("F0_curve", f16, {1, 4}, {one, {2, 8000}})
      .rangedInput("N_pred", f16, {1, 4}, {one, {2, 8000}})
      .input("style_timbre", f16, {1, 128})
      .rangedInput("x_source_0", f16, {1, 1, 4}, {one, one, {2, 8000}})
      .rangedInput("x_source_1", f16, {1, 1, 4}, {one, one, {2, 8000}});
  output(forge, "x_pre", f16, {1, 2, 4}, options);
  forge.write(folder);
}

// Repeats each value of the first feature row 300 times, so 4 values give 1200 samples before
// audioTail. The second row, the energy, does not reach the audio.
void writeTail(const std::filesystem::path& folder, const V3SetOptions& options) {
  ModelForge forge = withOutputs("def forward(self, x_pre: Tensor) -> Dict[str, Tensor]:\n"
                                 "    audio = x_pre[:, 0, :].repeat_interleave(300, dim=1)\n" +
                                     audioTail(options) + "    return {\"audio\": audio}\n",
                                 options);
  forge.rangedInput("x_pre", f32, {1, 2, 4}, {one, {2, 2}, {2, 8000}});
  output(forge, "audio", f32, {1, 1200}, options);
  forge.write(folder);
}

// The base models by key and bundle name, in chain order.
const std::pair<const char*, const char*> kBaseModels[] = {
    {"Albert", "RivaruAlbert"},      {"PostAlbert", "RivaruPostAlbert"}, {"Alignment", "RivaruAlignment"},
    {"Prosody", "RivaruProsody_v2"}, {"Noise", "RivaruNoise_v2"},       {"Vocoder", "RivaruVocoder"},
    {"Tail", "RivaruTail_v2"},
};

std::filesystem::path bundle(const std::filesystem::path& folder, const std::string& name, const V3SetOptions& options) {
  return folder / (name + (options.packages ? ".mlpackage" : ".mlmodelc"));
}

}  // namespace

// Throws std::invalid_argument for an unknown key. The sized keys carry their bucket as a decimal
// suffix: "Albert_128" is cut after its 7-character prefix and gives 128, and "Decoder_" is 8
// characters long.
void writeV3Model(const std::string& key, const std::filesystem::path& folder, const V3SetOptions& options) {
  if (key == "Albert") return writeAlbert(folder, std::nullopt, options);
  if (key.starts_with("Albert_")) return writeAlbert(folder, std::stoll(key.substr(7)), options);
  if (key == "PostAlbert") return writePostAlbert(folder, options);
  if (key == "Alignment") return writeAlignment(folder, options);
  if (key == "Prosody") return writeProsody(folder, options);
  if (key.starts_with("Decoder_")) return writeDecoder(folder, std::stoll(key.substr(8)), options);
  if (key == "SourceGenerator") return writeGenerator(folder, options);
  if (key == "Noise") return writeNoise(folder, options);
  if (key == "Vocoder") return writeVocoder(folder, options);
  if (key == "Tail") return writeTail(folder, options);
  throw std::invalid_argument("no v3 model " + key);
}

void writeV3ModelSet(const std::filesystem::path& root, const V3SetOptions& options) {
  const auto base = root / "base";
  const auto fast = root / "fast";
  const auto decoder = root / "decoder";
  for (const auto& [key, name] : kBaseModels) writeV3Model(key, bundle(base, name, options), options);
  for (int size : options.albertBuckets) {
    writeV3Model("Albert_" + std::to_string(size), bundle(fast, "RivaruAlbert_" + std::to_string(size), options), options);
  }
  for (int size : options.decoderBuckets) {
    writeV3Model("Decoder_" + std::to_string(size), bundle(decoder, "RivaruDecoderPre_" + std::to_string(size), options),
                 options);
  }
  writeV3Model("SourceGenerator", bundle(fast, "RivaruSourceGenerator", options), options);
  // An output stream does not create missing folders and would fail silently, so the folder is
  // made sure of first.
  std::filesystem::create_directories(fast);
  std::ofstream(fast / "native-source.json")
      << nativeSourceJson({1.0f, 0.5f, 0.33f, 0.25f, 0.2f, 0.16f, 0.14f, 0.12f, 0.11f}, 0.0f);
}

// Puts just the base models side by side in one folder, as .mlmodelc whatever `options.packages`
// says; the bucketed models and the source generator are left out.
void writeLegacyModelSet(const std::filesystem::path& folder, const V3SetOptions& options) {
  V3SetOptions compiled = options;
  compiled.packages = false;
  for (const auto& [key, name] : kBaseModels) {
    const std::filesystem::path location = bundle(folder, name, compiled);
    // Comes before the marker, which is written into the bundle's folder and replaces a model.mil
    // already there.
    writeV3Model(key, location, compiled);
    // Current legacy bundles carry the flexible-shape marker in their program text; the cache
    // repair replaces bundles without it.
    std::ofstream(location / "model.mil") << "program(1.0)\n[FlexibleShapeInformation = \"forged\"]\n";
  }
}

}  // namespace testsupport
