/*
 * Turns a list of scripted tokens into audio samples and writes the mel model, encoder and
 * vocabulary that turn those samples back into the same tokens. A token travels as a constant
 * sample level, which the mel model averages per block and scales to a code, and which the encoder
 * rounds to a single high logit. The scale of 100, the offset of 1 and the block length must
 * therefore agree across the audio writer and both scripts. The layout options must also be the
 * same for both models, since the encoder reads what the mel model puts out.
 */
#include "tests/support/CtcForge.hpp"

#include <fstream>

#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace {
using DataType = ModelForge::DataType;
}

void writeCtcMelModel(const std::filesystem::path& folder, const CtcForgeOptions& options) {
  const std::string features = options.melFourDimensional ? "codes.reshape(1, 1, 188, 1).expand(1, 1, 188, 2)"
                                                          : "codes.reshape(1, 1, 188).expand(1, 2, 188)";
  // The 640 added zeros bring 240000 samples to 188 × 1280. The last block thus holds only 640
  // real samples, so a level held to the end of the window averages to half its code there. The
  // length rounds up: 1280 samples give 1 frame, 1281 give 2.
  std::string source = R"(
def forward(self, audio: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    x = torch.cat([audio.reshape(-1), torch.zeros(640)])
    codes = x.reshape(188, 1280).mean(1) * 100.0
    length = torch.div(audio_length + 1279, 1280, rounding_mode="floor").int()
    out: Dict[str, Tensor] = {"melspectrogram_features": )" + features + R"(.contiguous()}
)";
  // The same option guards the declaration below, so the script returns this entry exactly when
  // the model declares it.
  if (options.melLengthOutput) source += "    out[\"mel_length\"] = length\n";
  source += "    return out\n";
  ModelForge forge(source);
  forge.input("audio", options.audioHalf ? DataType::float16 : DataType::float32,
              options.audioTwoDimensional ? std::vector<std::int64_t>{1, 240000} : std::vector<std::int64_t>{240000});
  forge.input("audio_length", DataType::int32, {1});
  forge.output("melspectrogram_features", DataType::float32,
               options.melFourDimensional ? std::vector<std::int64_t>{1, 1, 188, 2} : std::vector<std::int64_t>{1, 2, 188});
  if (options.melLengthOutput) forge.output("mel_length", DataType::int32, {1});
  forge.write(folder);
}

void writeCtcEncoder(const std::filesystem::path& folder, const CtcForgeOptions& options) {
  const std::int64_t v = options.pieces + 1;
  const std::string codes = options.melFourDimensional ? "melspectrogram_features[0, 0, :, 0]"
                                                        : "melspectrogram_features[0, 0, :]";
  // The scores are computed as frames × V. The four-dimensional head needs them transposed first,
  // because a reshape alone would keep the old element order and mix frames with tokens.
  const std::string layout = options.headFourDimensional ? "logits.t().reshape(1, V, 1, 188)" : "logits.reshape(1, 188, V)";
  // Silence gives code 0 and token -1, which is outside and becomes the blank. With 16 pieces,
  // code 5 selects token 4 and code 18 selects 17, which is outside as well. `mel_length` is
  // accepted but does not affect the scores.
  std::string source = R"(
def forward(self, melspectrogram_features: Tensor, mel_length: Tensor, input_1: Tensor) -> Dict[str, Tensor]:
    V = )" + std::to_string(v) + R"(
    token = torch.round()" + codes + R"() - 1.0
    outside = (token < 0.0) | (token >= float(V - 1))
    token = torch.where(outside, torch.full_like(token, float(V - 1)), token)
    ids = torch.arange(V).float()
    logits = (ids.reshape(1, V) == token.reshape(188, 1)).float() * 20.0 * input_1.reshape(-1)[0]
    head = )" + layout + R"(.contiguous()
    out: Dict[str, Tensor] = {}
)";
  if (options.rawHead) source += "    out[\"ctc_head_raw_output\"] = head\n";
  if (options.plainHead) source += options.rawHead ? "    out[\"ctc_head_output\"] = -head\n" : "    out[\"ctc_head_output\"] = head\n";
  source += "    return out\n";
  ModelForge forge(source);
  forge.input("melspectrogram_features", DataType::float32,
              options.melFourDimensional ? std::vector<std::int64_t>{1, 1, 188, 2} : std::vector<std::int64_t>{1, 2, 188});
  forge.input("mel_length", DataType::int32, {1});
  forge.input("input_1", DataType::float16, {1, 1, 1, 1});
  const std::vector<std::int64_t> shape =
      options.headFourDimensional ? std::vector<std::int64_t>{1, v, 1, 188} : std::vector<std::int64_t>{1, 188, v};
  if (options.rawHead) forge.output("ctc_head_raw_output", DataType::float32, shape);
  if (options.plainHead) forge.output("ctc_head_output", DataType::float32, shape);
  forge.write(folder);
}

// Two pieces give {"0": "▁t0", "1": "t1"}. The blank gets no entry, and the pieces need no JSON
// escaping.
std::string ctcVocabularyJson(std::int64_t pieces) {
  std::string json = "{";
  for (std::int64_t id = 0; id < pieces; ++id) {
    json += (id ? ", \"" : "\"") + std::to_string(id) + "\": \"" + (id % 2 == 0 ? "\u2581" : "") + "t" +
            std::to_string(id) + "\"";
  }
  return json + "}";
}

void writeCtcSet(const std::filesystem::path& folder, const CtcForgeOptions& options) {
  writeCtcMelModel(folder / "MelSpectrogram.mlmodelc", options);
  writeCtcEncoder(folder / "AudioEncoder.mlmodelc", options);
  std::ofstream(folder / "vocab.json", std::ios::binary) << ctcVocabularyJson(options.pieces);
}

std::vector<float> ctcScriptedAudio(std::int64_t sampleCount, const std::vector<CtcAudioToken>& tokens) {
  std::vector<float> samples(static_cast<std::size_t>(sampleCount), 0.0F);
  for (const auto& scripted : tokens) {
    // Token 4 becomes 0.05, which the mel model turns into code 5 and the encoder back into token
    // 4.
    const float code = static_cast<float>(scripted.token + 1) / 100.0F;
    // Spans are clipped to the buffer at both ends, and a later token overwrites an earlier one
    // where they overlap. A start that is not a multiple of 1280 splits a level across blocks:
    // token 9 for one frame from sample 640 averages to code 5 in two blocks, which reads as token
    // 4 twice.
    const std::int64_t end = std::min(sampleCount, scripted.startSample + scripted.frames * ctcForgeSamplesPerFrame);
    for (std::int64_t i = std::max<std::int64_t>(0, scripted.startSample); i < end; ++i) samples[i] = code;
  }
  return samples;
}

}  // namespace testsupport
