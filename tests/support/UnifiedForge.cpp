/*
 * Synthesises audio whose tones spell out codes and writes small TorchScript models that read
 * those codes back as tokens. The encoder turns each block's tones into a number, the joint looks
 * that number up in codeTokens, and the decoder hands the last token back to the joint so that it
 * knows what was already emitted. Audio and encoder agree through bitHertz, and joint and
 * vocabulary through the token lists in the options. One set of models therefore needs the same
 * options throughout, which writeUnifiedModels ensures by passing them on.
 */
#include "tests/support/UnifiedForge.hpp"

#include <cmath>
#include <fstream>
#include <numbers>
#include <set>

#include "speech/foundation/AudioMelSpectrogram.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using platform::ml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t blockSamples = 1280;
constexpr double bitAmplitude = 0.05;
// The position in this list is the bit number for the synthesiser, for bitBins and for the encoder
// weights, so entry 2 (2600 Hz) is worth 4. Reordering it changes what every code sounds like. Two
// tones must not share a strongest mel bin, or the encoder could not tell their bits apart.
const std::vector<double> bitHertz{1000, 1800, 2600, 3400, 4200, 5000};

// The mel bin where each bit's tone is strongest (the recognizers' 128-bin settings).
std::vector<float> bitBins() {
  // Measured once, on the first call, by running each tone through the real spectrogram, so the
  // bins follow its filter layout instead of being written down here.
  static const std::vector<float> bins = [] {
    std::vector<float> found;
    vocastrand::AudioMelSpectrogram mel;
    for (std::size_t b = 0; b < bitHertz.size(); ++b) {
      // Three equal blocks keep the tone sounding on both sides of the frame that is read: at 8
      // mel frames a block, the middle one covers frames 8 to 15.
      const auto audio = unifiedScriptedAudio({1 << b, 1 << b, 1 << b});
      const auto features = mel.computeFlatTransposed(audio);
      const std::int64_t frame = 12;  // the middle of the middle block
      std::int64_t best = 0;
      for (std::int64_t m = 1; m < 128; ++m) {
        if (features.mel[frame * 128 + m] > features.mel[frame * 128 + best]) best = m;
      }
      found.push_back(static_cast<float>(best));
    }
    return found;
  }();
  return bins;
}

std::vector<float> asFloats(const std::vector<std::int64_t>& values) { return {values.begin(), values.end()}; }

}  // namespace

const std::vector<std::string>& unifiedCatalogueSuffixes() {
  static const std::vector<std::string> suffixes{"70_13_13", "70_7_7", "70_2_2", "70_7_1"};
  return suffixes;
}

std::vector<float> unifiedScriptedAudio(const std::vector<int>& codes) {
  std::vector<float> samples(codes.size() * blockSamples, 0.0F);
  for (std::size_t block = 0; block < codes.size(); ++block) {
    // Bits above the sixth have no tone, so code 64 is as silent as code 0.
    if (codes[block] <= 0) continue;
    for (std::size_t b = 0; b < bitHertz.size(); ++b) {
      if ((codes[block] & (1 << b)) == 0) continue;
      for (std::int64_t k = 0; k < blockSamples; ++k) {
        // The sine runs on the sample index of the whole clip, not of the block. A bit set in two
        // neighbouring blocks thus continues without a jump that would spread energy into other
        // bins.
        const std::size_t n = block * blockSamples + static_cast<std::size_t>(k);
        samples[n] += static_cast<float>(bitAmplitude *
                                         std::sin(2.0 * std::numbers::pi * bitHertz[b] * static_cast<double>(n) / 16000.0));
      }
    }
  }
  return samples;
}

void writeUnifiedEncoder(const fs::path& folder, std::int64_t melFrames, const UnifiedForgeOptions& options) {
  // Must match the frame count forward computes, since it goes into the declared output shape: 673
  // mel frames give 84, and 1501 give 187.
  const std::int64_t frames = (melFrames - 1) / 8;
  const std::string dim = std::to_string(options.encoderDim);
  // Same shape and values either way, but this view steps by 1 along the channels and by
  // encoderDim along time, so a reader that ignores strides gets wrong numbers.
  const std::string handOut = options.stridedEncoderOutput ? "encoded.transpose(1, 2).contiguous().transpose(1, 2)"
                                                           : "encoded";
  std::vector<float> weights;
  for (std::size_t b = 0; b < bitHertz.size(); ++b) weights.push_back(static_cast<float>(1 << b));
  // Mel frames 4, 12, 20 and so on are the block centres. Bins 0 and 2 above 0.25 there add up to
  // 1 + 4 = code 5. With mel_length 20, centres 4 and 12 count and centre 20 is cleared, while the
  // length is (20 + 7) // 8 = 3, so the last valid frame reads as silence. The min matters for a
  // full window: 673 would round up to 85 where only 84 frames exist.
  ModelForge(R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
    frames = (mel.size(2) - 1) // 8
    valid = int(mel_length.reshape(-1)[0])
    centre = mel[0].index_select(0, self.bins.long())[:, 4::8][:, :frames]
    codes = ((centre > 0.25).float() * self.weights.unsqueeze(1)).sum(0)
    positions = torch.arange(frames) * 8 + 4
    codes = codes * (positions < valid).float()
    encoded = torch.zeros(1, )" + dim + R"(, frames)
    encoded[0, 0] = codes
    encoded[0, 1] = torch.arange(frames).float()
    length = min(frames, (valid + 7) // 8)
    return {"encoder": )" + handOut + R"(, "encoder_length": (torch.zeros(1) + length).int()}
)")
      .constant("bins", {static_cast<std::int64_t>(bitBins().size())}, bitBins())
      .constant("weights", {static_cast<std::int64_t>(weights.size())}, weights)
      .input("mel", MLMultiArrayDataType::float32, {1, 128, melFrames})
      .input("mel_length", MLMultiArrayDataType::int32, {1})
      .output("encoder", MLMultiArrayDataType::float32, {1, options.encoderDim, frames})
      .output("encoder_length", MLMultiArrayDataType::int32, {1})
      .write(folder);
}

void writeUnifiedDecoder(const fs::path& folder) {
  // Channel 0 carries the token to the joint's echo test. h grows by 1 a run, so a test can count
  // the steps a state has been through, and c shows which token was fed last.
  ModelForge(R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
    token = targets.reshape(-1)[0].float()
    decoder = torch.zeros(1, 640, 1) - 5.0
    decoder[0, 0, 0] = token
    return {"decoder": decoder, "h_out": h_in + 1.0, "c_out": c_in * 0.0 + token}
)")
      .input("targets", MLMultiArrayDataType::int32, {1, 1})
      .input("target_length", MLMultiArrayDataType::int32, {1})
      .input("h_in", MLMultiArrayDataType::float32, {2, 1, 640})
      .input("c_in", MLMultiArrayDataType::float32, {2, 1, 640})
      .output("decoder", MLMultiArrayDataType::float32, {1, 640, 1})
      .output("h_out", MLMultiArrayDataType::float32, {2, 1, 640})
      .output("c_out", MLMultiArrayDataType::float32, {2, 1, 640})
      .write(folder);
}

void writeUnifiedJoint(const fs::path& folder, const UnifiedForgeOptions& options) {
  const std::string blank = std::to_string(options.blankId);
  const std::string probability =
      options.withTokenProb ? R"(, "token_prob": torch.zeros(1, 1, 1) + 1.0 / (1.0 + code))" : "";
  // choose tests the fault code before the ten-token code. The fault counter is a buffer raised
  // before the assert, so the next run on the same loaded module gets past it and goes on to the
  // echo test with faultToken. For the ten-token code, echo 10 gives 11, echo 19 wraps to 10, and
  // an echo outside the list starts at 10. The ids in tenTokens must differ, because the search
  // stops at the first match. Code 0 is blank whatever codeTokens[0] holds.
  ModelForge forge(R"(
def choose(self, code: int, echo: int) -> int:
    if code <= 0 or code >= self.codes.size(0):
        return )" + blank + R"(
    token = int(self.codes[code])
    if token == -1:
        return )" + blank + R"(
    if token == -3:
        if float(self.faults[0]) < 1.0:
            self.faults.add_(1.0)
            assert False, "scripted transient joint fault"
        token = int(self.fault_token[0])
    if token == -2:
        n = self.ten.size(0)
        for i in range(n):
            if int(self.ten[i]) == echo:
                return int(self.ten[(i + 1) % n])
        return int(self.ten[0])
    if token == echo:
        return )" + blank + R"(
    return token

def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
    code = int(torch.round(encoder_step[0, 0, 0]))
    token = self.choose(code, int(torch.round(decoder_step[0, 0, 0])))
    return {"token_id": (torch.zeros(1, 1, 1) + token).int())" + probability + R"(}
)");
  // Constants are stored as float32, which is exact for whole numbers up to 16777216; the script
  // turns them back with int().
  forge.constant("codes", {static_cast<std::int64_t>(options.codeTokens.size())}, asFloats(options.codeTokens))
      .constant("ten", {static_cast<std::int64_t>(options.tenTokens.size())}, asFloats(options.tenTokens))
      .constant("fault_token", {1}, {static_cast<float>(options.faultToken)})
      .constant("faults", {1}, {0.0F})
      .input("encoder_step", MLMultiArrayDataType::float32, {1, options.encoderDim, 1})
      .input("decoder_step", MLMultiArrayDataType::float32, {1, 640, 1})
      .output("token_id", MLMultiArrayDataType::int32, {1, 1, 1});
  // Must follow the same switch as the probability text above, so that the declared outputs match
  // what forward returns.
  if (options.withTokenProb) forge.output("token_prob", MLMultiArrayDataType::float32, {1, 1, 1});
  forge.write(folder);
}

void writeUnifiedVocabulary(const fs::path& file, const UnifiedForgeOptions& options) {
  std::map<std::int64_t, std::string> pieces = options.pieces;
  if (pieces.empty()) {
    std::set<std::int64_t> ids(options.tenTokens.begin(), options.tenTokens.end());
    for (const auto token : options.codeTokens) {
      // Negative entries are instructions to the joint, not ids. The default options give 1 to 5,
      // 7 and 10 to 19, so 16 pieces.
      if (token >= 0) ids.insert(token);
    }
    ids.insert(options.faultToken);
    for (const auto id : ids) pieces[id] = "\xE2\x96\x81t" + std::to_string(id);
  }
  std::string json = "{";
  for (const auto& [id, piece] : pieces) {
    if (json.size() > 1) json += ", ";
    // Pieces go in unescaped, so one passed in options must already be valid inside a JSON string.
    json += "\"" + std::to_string(id) + "\": \"" + piece + "\"";
  }
  json += "}";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << json;
}

void writeUnifiedModels(const fs::path& folder, const UnifiedForgeOptions& options,
                        const std::vector<std::string>& suffixes) {
  fs::create_directories(folder);
  for (const auto& suffix : suffixes) {
    // left + chunk + right frames of 1280 samples, 8 mel frames each, plus one.
    std::int64_t frames = 0;
    std::size_t at = 0;
    // Adds up the numbers between the underscores: 70_7_1 gives 78 frames, so 78 * 8 + 1 = 625 mel
    // frames. After the last number find returns npos; substr then stops at the end of the text
    // and at moves to the end of the suffix.
    while (at < suffix.size()) {
      const std::size_t next = suffix.find('_', at);
      frames += std::stoll(suffix.substr(at, next - at));
      at = next == std::string::npos ? suffix.size() : next + 1;
    }
    writeUnifiedEncoder(folder / ("parakeet_unified_encoder_streaming_" + suffix + "_int8.mlmodelc"), frames * 8 + 1,
                        options);
  }
  writeUnifiedEncoder(folder / "parakeet_unified_encoder_int8.mlmodelc", 1501, options);
  writeUnifiedDecoder(folder / "parakeet_unified_decoder.mlmodelc");
  writeUnifiedJoint(folder / "parakeet_unified_joint_decision_single_step.mlmodelc", options);
  writeUnifiedVocabulary(folder / "vocab.json", options);
}

}  // namespace testsupport
