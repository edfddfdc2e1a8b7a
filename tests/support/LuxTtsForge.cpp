/*
 * Writes a tiny text-to-speech model set whose sound can be planned, and predicts its pauses from
 * the noise seed. The text encoder and the decoder leave mel channels 0 and 1 without a
 * contribution of their own, so the signs of the starting noise there can reach the vocoder, which
 * turns each positive one into a silent gap. Channel 2 marks the frames that hold speech, and
 * channel 3 carries traces of the token and the prompt.
 */
#include "tests/support/LuxTtsForge.hpp"

#include <fstream>
#include <iterator>
#include <vector>

#include "speech/tts/common/SeededGaussianSource.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using DataType = ModelForge::DataType;

// The wave is a square of ±0.5 that flips every 24 samples, at 512 samples a mel frame. Frames
// with a positive channel 2 set the valid length: 101 of them give 100 × 512 = 51200 samples, so
// the gaps of 9600 start at 12800 (a quarter) and 30720 (three fifths). Below 55 such frames the
// two gaps overlap and merge into one silence.
void writeVocoder(const fs::path& folder, std::int64_t bucket) {
  ModelForge(R"(
def forward(self, mel: Tensor) -> Dict[str, Tensor]:
    n = mel.size(2) * 512
    k = torch.arange(n)
    square = 1.0 - 2.0 * torch.remainder(torch.div(k, 24, rounding_mode='floor'), 2).float()
    wave = 0.5 * square + 0.001 * mel[0, 0, 0] + 0.001 * mel[0, 3, 0]
    g = (mel[0, 2, :] > 0.0).long().sum()
    valid = (g - 1) * 512
    first = torch.div(valid, 4, rounding_mode='floor')
    second = torch.div(valid * 3, 5, rounding_mode='floor')
    gap1 = (k >= first) & (k < first + 9600) & (mel[0, 0, 0] > 0.0)
    gap2 = (k >= second) & (k < second + 9600) & (mel[0, 1, 0] > 0.0)
    silent = gap1 | gap2
    return {"audio": torch.where(silent, torch.zeros_like(wave), wave).unsqueeze(0)}
)")
      .input("mel", DataType::float32, {1, 100, bucket})
      .output("audio", DataType::float32, {1, bucket * 512})
      .write(folder / ("vocoder/Vocoder" + std::to_string(bucket) + ".mlmodelc"));
}

}  // namespace

fs::path writeLuxTtsRepository(const fs::path& folder, const std::vector<std::string>& variants) {
  fs::create_directories(folder);
  {
    std::ofstream tokens(folder / "tokens.txt");
    // Letters take ids 10 to 35, clear of the symbols' 0 to 4.
    tokens << "_\t0\n \t1\n,\t2\n.\t3\n!\t4\n";
    for (int letter = 0; letter < 26; ++letter) tokens << static_cast<char>('a' + letter) << '\t' << 10 + letter << '\n';
  }
  std::ofstream(folder / "config.json") << "{}";
  for (const auto& variant : variants) {
    // Channels 0 and 1 stay 0, channel 2 is 5, and the rest hold a hundredth of the token id, so
    // "c" (id 12) gives 0.12. The mask is multiplied by 0 and changes no value.
    ModelForge(R"(
def forward(self, tokens: Tensor, padding_mask: Tensor) -> Dict[str, Tensor]:
    ids = tokens[0].float().unsqueeze(1)
    ch = torch.arange(100).unsqueeze(0)
    emb = ids * 0.01 * (ch >= 3).float() + 5.0 * (ch == 2).float() + 0.0 * padding_mask[0].unsqueeze(1)
    return {"token_embeds": emb.unsqueeze(0)}
)")
        .input("tokens", DataType::int32, {1, 256})
        .input("padding_mask", DataType::float32, {1, 256})
        .output("token_embeds", DataType::float32, {1, 256, 100})
        .write(folder / variant / "TextEncoder.mlmodelc");
    // The velocity ignores the time, `x` and the guidance, so it is the same at every step. The
    // mean of the prompt's first frame is added to channel 3 alone.
    ModelForge(R"(
def forward(self, t: Tensor, x: Tensor, text_condition: Tensor, speech_condition: Tensor, guidance_scale: Tensor, padding_mask: Tensor) -> Dict[str, Tensor]:
    prompt = (torch.arange(100) == 3).float().view(1, 1, 100) * speech_condition[0, 0, :].mean()
    return {"v": text_condition + prompt + 0.0 * x}
)")
        .input("t", DataType::float32, {1})
        .input("x", DataType::float32, {1, 1024, 100})
        .input("text_condition", DataType::float32, {1, 1024, 100})
        .input("speech_condition", DataType::float32, {1, 1024, 100})
        .input("guidance_scale", DataType::float32, {1})
        .input("padding_mask", DataType::float32, {1, 1024})
        .output("v", DataType::float32, {1, 1024, 100})
        .write(folder / variant / "FmDecoder.mlmodelc");
  }
  // The vocoders sit outside the variant folders, one set for all variants.
  writeVocoder(folder, 282);
  writeVocoder(folder, 555);
  return folder;
}

int luxTtsForgedGapCount(std::uint64_t seed, int promptFrames) {
  // The noise is laid out 100 channels a frame: 10 prompt frames need 1002 values, and elements
  // 1000 and 1001 are channels 0 and 1 of the first frame after the prompt. The > 0 tests must
  // match those in the vocoder.
  const auto noise = vocastrand::tts::SeededGaussianSource(seed).nextGaussianArray(
      static_cast<std::size_t>(promptFrames) * 100 + 2);
  const std::size_t first = static_cast<std::size_t>(promptFrames) * 100;
  return (noise[first] > 0 ? 1 : 0) + (noise[first + 1] > 0 ? 1 : 0);
}

void publishLuxTts(const FakeHub& hub, const fs::path& folder) {
  hub.addFolder(luxTtsRemoteRepo, folder);
}

}  // namespace testsupport
