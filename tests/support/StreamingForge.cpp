#include "tests/support/StreamingForge.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <set>
#include <string>

#include "speech/foundation/AudioMelSpectrogram.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t blockSamples = 1280;

std::vector<float> asFloats(const std::vector<std::int64_t>& values) {
  return {values.begin(), values.end()};
}

// The joint's choice: code (rounded) and the echoed last token to the next token.
std::string chooseMethod(std::int64_t blankId) {
  const std::string blank = std::to_string(blankId);
  return R"(
def choose(self, code_value: float, echo: int) -> int:
    code = int(code_value)
    if code < 0 or code >= self.codes.size(0):
        return )" + blank + R"(
    token = int(self.codes[code])
    if token == -2:
        n = self.ten.size(0)
        for i in range(n):
            if int(self.ten[i]) == echo:
                if i + 1 < n:
                    return int(self.ten[i + 1])
                return )" + blank + R"(
        return int(self.ten[0])
    if token == echo:
        return )" + blank + R"(
    return token
)";
}

ModelForge& withCodeBook(ModelForge& forge, const StreamingCodeBook& codes) {
  return forge.constant("codes", {static_cast<std::int64_t>(codes.codeTokens.size())}, asFloats(codes.codeTokens))
      .constant("ten", {static_cast<std::int64_t>(codes.tenTokens.size())}, asFloats(codes.tenTokens));
}

}  // namespace

std::vector<float> scriptedAudio(const std::vector<int>& codes) {
  std::vector<float> samples(codes.size() * blockSamples, 0.0F);
  for (std::size_t b = 0; b < codes.size(); ++b) {
    if (codes[b] < 0) continue;
    const double amplitude = toneBase * std::exp(codes[b] / 2.0);
    for (std::int64_t k = 0; k < blockSamples; ++k) {
      const auto n = static_cast<double>(b * blockSamples + static_cast<std::size_t>(k));
      samples[b * blockSamples + static_cast<std::size_t>(k)] =
          static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * toneHertz * n / 16000.0));
    }
  }
  return samples;
}

float codeZeroLogMel() {
  static const float level = [] {
    vocastrand::AudioMelSpectrogram mel;
    const auto audio = scriptedAudio({0, 0, 0});
    const auto features = mel.computeFlat(audio);
    const std::int64_t frame = 12;  // the centre of the middle block
    float best = -1e30F;
    for (std::int64_t m = 0; m < 128; ++m) best = std::max(best, features.mel[m * features.numFrames + frame]);
    return best;
  }();
  return level;
}

void writeVocabulary(const fs::path& file, const StreamingCodeBook& codes) {
  std::set<std::int64_t> ids(codes.tenTokens.begin(), codes.tenTokens.end());
  for (const auto token : codes.codeTokens) {
    if (token >= 0) ids.insert(token);
  }
  std::string json = "{";
  for (const auto id : ids) {
    if (json.size() > 1) json += ", ";
    json += "\"" + std::to_string(id) + "\": \"\xE2\x96\x81t" + std::to_string(id) + "\"";
  }
  json += "}";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << json;
}

void writeEouPredictionNetwork(const fs::path& folder, const EouForgeOptions& options) {
  const std::string steps = std::to_string(options.decoderTimeSteps);
  const std::string source = R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    token = targets.reshape(-1)[0].float()
    decoder = torch.zeros(1, 640, )" + steps + R"() - 5.0
    decoder[0, 0, )" + steps + R"( - 1] = token
    return {"decoder": decoder, "h_out": h_in + 1.0, "c_out": c_in * 0.0 + token}
)";
  ModelForge(source)
      .input("targets", MLMultiArrayDataType::int32, {1, 1})
      .input("target_length", MLMultiArrayDataType::int32, {1})
      .input("h_in", MLMultiArrayDataType::float32, {1, 1, 640})
      .input("c_in", MLMultiArrayDataType::float32, {1, 1, 640})
      .output("decoder", MLMultiArrayDataType::float32, {1, 640, options.decoderTimeSteps})
      .output("h_out", MLMultiArrayDataType::float32, {1, 1, 640})
      .output("c_out", MLMultiArrayDataType::float32, {1, 1, 640})
      .write(folder);
}

void writeEouJoint(const fs::path& folder, const EouForgeOptions& options) {
  const std::string source = chooseMethod(options.codes.blankId) + R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    token = self.choose(float(encoder_step[0, 0, 0]), int(torch.round(decoder_step[0, 0, 0])))
    return {"token_id": (torch.zeros(1, 1, 1) + token).int()}
)";
  ModelForge forge(source);
  withCodeBook(forge, options.codes)
      .input("encoder_step", MLMultiArrayDataType::float32, {1, options.encoderHidden, 1})
      .input("decoder_step", MLMultiArrayDataType::float32, {1, 640, 1})
      .output("token_id", MLMultiArrayDataType::int32, {1, 1, 1})
      .write(folder);
}

void writeEouFused(const fs::path& folder, const EouForgeOptions& options) {
  const std::string source = chooseMethod(options.codes.blankId) + R"(
def forward(self, targets: Tensor, h_in: Tensor, c_in: Tensor, encoder_step: Tensor) -> Dict[str, Tensor]:
    fed = targets.reshape(-1)[0].float()
    token = self.choose(float(encoder_step[0, 0, 0]), int(fed))
    return {"token_id": (torch.zeros(1, 1, 1) + token).int(), "h_out": h_in + 1.0, "c_out": c_in * 0.0 + fed}
)";
  ModelForge forge(source);
  withCodeBook(forge, options.codes)
      .input("targets", MLMultiArrayDataType::int32, {1, 1})
      .input("h_in", MLMultiArrayDataType::float32, {1, 1, 640})
      .input("c_in", MLMultiArrayDataType::float32, {1, 1, 640})
      .input("encoder_step", MLMultiArrayDataType::float32, {1, options.encoderHidden, 1})
      .output("token_id", MLMultiArrayDataType::int32, {1, 1, 1})
      .output("h_out", MLMultiArrayDataType::float32, {1, 1, 640})
      .output("c_out", MLMultiArrayDataType::float32, {1, 1, 640})
      .write(folder);
}

void writeEouModels(const fs::path& folder, std::int64_t melFrames, std::int64_t validOutputLen,
                    std::int64_t preCacheSize, std::int64_t framesPerBlock, bool withFused,
                    const EouForgeOptions& options) {
  const std::string frames = std::to_string(validOutputLen);
  const std::string perBlock = std::to_string(framesPerBlock);
  const std::string hidden = std::to_string(options.encoderHidden);
  // Channel 1 carries the cache length fed, so a test sees the caches carried from chunk to chunk.
  const std::string source = R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor,
            cache_last_time: Tensor, cache_last_channel_len: Tensor) -> Dict[str, Tensor]:
    encoded = torch.zeros(1, )" + hidden + ", " + frames + R"()
    total = audio_signal.size(2)
    for j in range()" + frames + R"():
        code = -1.0
        if j % )" + perBlock + R"( == 0:
            m = (j // )" + perBlock + R"() * 8 + 4
            if m < total:
                code = float(torch.round(torch.max(audio_signal[0, :, m]) - self.level[0]))
        encoded[0, 0, j] = code
        encoded[0, 1, j] = float(cache_last_channel_len.reshape(-1)[0])
    return {"encoded_output": encoded,
            "new_pre_cache": audio_signal[:, :, total - pre_cache.size(2):],
            "new_cache_last_channel": cache_last_channel,
            "new_cache_last_time": cache_last_time,
            "new_cache_last_channel_len": cache_last_channel_len + 1}
)";
  fs::create_directories(folder);
  ModelForge(source)
      .constant("level", {1}, {codeZeroLogMel()})
      .input("audio_signal", MLMultiArrayDataType::float32, {1, 128, melFrames})
      .input("audio_length", MLMultiArrayDataType::int32, {1})
      .input("pre_cache", MLMultiArrayDataType::float32, {1, 128, preCacheSize})
      .input("cache_last_channel", MLMultiArrayDataType::float32, {17, 1, 70, 512})
      .input("cache_last_time", MLMultiArrayDataType::float32, {17, 1, 512, 8})
      .input("cache_last_channel_len", MLMultiArrayDataType::int32, {1})
      .output("encoded_output", MLMultiArrayDataType::float32, {1, options.encoderHidden, validOutputLen})
      .output("new_pre_cache", MLMultiArrayDataType::float32, {1, 128, preCacheSize})
      .output("new_cache_last_channel", MLMultiArrayDataType::float32, {17, 1, 70, 512})
      .output("new_cache_last_time", MLMultiArrayDataType::float32, {17, 1, 512, 8})
      .output("new_cache_last_channel_len", MLMultiArrayDataType::int32, {1})
      .write(folder / "streaming_encoder.mlmodelc");
  writeEouPredictionNetwork(folder / "decoder.mlmodelc", options);
  writeEouJoint(folder / "joint_decision.mlmodelc", options);
  if (withFused) writeEouFused(folder / "decoder_joint_decision_fused.mlmodelc", options);
  writeVocabulary(folder / "vocab.json", options.codes);
}

}  // namespace testsupport
