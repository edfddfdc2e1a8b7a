/*
 * Writes two small text-to-speech model folders whose numbers follow directly from the token ids.
 * In each, a text model turns ids into durations and per-token features, and an audio model
 * repeats the first channel of its input over a fixed number of samples per frame, 256 or 600. A
 * test can therefore read back from the audio which token filled which frame.
 */
#include "tests/support/PhonemeEngineForge.hpp"

#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/ModelForge.hpp"

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using DataType = ModelForge::DataType;
using platform::ml::MLShapeRange;

}  // namespace

fs::path writeBrevantRepository(const fs::path& folder, const BrevantForgeOptions& options) {
  fs::create_directories(folder);
  const std::int64_t C = options.channels;
  // Only the means shrink to 256 positions; "logs_p" and "logw" stay at 512, so the outputs then
  // disagree in length.
  const std::int64_t positions = options.shortMeans ? 256 : 512;
  // The script reads only the sizes of the two constants, so their zeros do not matter. Id 12 in
  // row 3 has the mean 0.1203, and the log deviation is that of 0.5. Subtracting 0.01 keeps each
  // duration just under a whole number: id 5 gives about 2.97, which rounds up to 3.
  ModelForge(R"(
def forward(self, tokens: Tensor, x_mask: Tensor) -> Dict[str, Tensor]:
    ids = tokens.float()[0]
    channels = int(self.channels.size(0))
    rows = torch.arange(channels).float().unsqueeze(1) * 0.0001
    m = (ids.unsqueeze(0) * 0.01 + rows)[:, 0:int(self.positions.size(0))].unsqueeze(0)
    logs = torch.ones(1, channels, 512) * -0.6931472
    logw = torch.log(1.0 + torch.remainder(ids, 3.0)) - 0.01
    return {"m_p": m, "logs_p": logs, "logw": logw.view(1, 1, 512)}
)")
      .constant("channels", {C}, std::vector<float>(static_cast<std::size_t>(C), 0.0F))
      .constant("positions", {positions}, std::vector<float>(static_cast<std::size_t>(positions), 0.0F))
      .input("tokens", DataType::int32, {1, 512})
      .input("x_mask", DataType::float32, {1, 1, 512})
      .output("m_p", DataType::float32, {1, C, positions})
      .output("logs_p", DataType::float32, {1, C, 512})
      .output("logw", DataType::float32, {1, 1, 512})
      .write(folder / "encoder.mlmodelc");
  for (const int bucket : options.buckets) {
    const std::int64_t B = bucket;
    // The added term names the bucket that ran: 200 frames raise each sample by 0.0002.
    ModelForge(R"(
def forward(self, z_p: Tensor, y_mask: Tensor) -> Dict[str, Tensor]:
    frames = z_p[0, 0, :].unsqueeze(1).expand(int(z_p.size(2)), 256).reshape(1, -1)
    return {"audio": frames + float(z_p.size(2)) / 1000000.0}
)")
        .input("z_p", DataType::float32, {1, C, B})
        .input("y_mask", DataType::float32, {1, 1, B})
        .output("audio", DataType::float32, {1, 256 * B})
        .write(folder / ("synthesizer_f" + std::to_string(bucket) + ".mlmodelc"));
  }
  return folder;
}

fs::path writeOvalindRepository(const fs::path& folder, const std::map<std::string, int>& vocabulary) {
  fs::create_directories(folder);
  constexpr MLShapeRange one{1, 1};
  constexpr MLShapeRange any{1, -1};
  // Durations cycle through 0.5, 1, 1.5 and 2 with the id modulo 4, so id 6 gets 1.5. Row 0 of "d"
  // is the id itself and row 0 of "asr_tok" is half of it.
  ModelForge(R"(
def forward(self, input_ids: Tensor) -> Dict[str, Tensor]:
    ids = input_ids.float()[0]
    n = int(ids.size(0))
    duration = 0.5 + 0.5 * torch.remainder(ids, 4.0)
    d = ids.unsqueeze(0) + torch.arange(224).float().unsqueeze(1) * 0.001
    asr = ids.unsqueeze(0) * 0.5 + torch.arange(512).float().unsqueeze(1)
    return {"duration": duration.view(1, n), "d": d.unsqueeze(0), "asr_tok": asr.unsqueeze(0)}
)")
      .rangedInput("input_ids", DataType::int32, {1, 3}, {one, MLShapeRange{3, 512}})
      .output("duration", DataType::float32, {1, 3})
      .output("d", DataType::float32, {1, 224, 3})
      .output("asr_tok", DataType::float32, {1, 512, 3})
      .write(folder / "OvalindText.mlmodelc");
  // A frame filled from id 10 gives 10 + 5 = 15 in its 600 samples, plus the noise, which is added
  // sample by sample and so needs 600 values per frame.
  ModelForge(R"(
def forward(self, en: Tensor, asr: Tensor, noise: Tensor) -> Dict[str, Tensor]:
    frames = int(en.size(2))
    base = (en[0, 0, :] + asr[0, 0, :]).unsqueeze(1).expand(frames, 600).reshape(1, -1)
    return {"audio": base + noise[0]}
)")
      .rangedInput("en", DataType::float32, {1, 224, 1}, {one, MLShapeRange{224, 224}, any})
      .rangedInput("asr", DataType::float32, {1, 512, 1}, {one, MLShapeRange{512, 512}, any})
      .rangedInput("noise", DataType::float32, {1, 1, 600}, {one, one, any})
      .output("audio", DataType::float32, {1, 600})
      .write(folder / "OvalindAcoustic.mlmodelc");
  std::ofstream(folder / "vocab.json") << nlohmann::json(vocabulary).dump();
  return folder;
}

}  // namespace testsupport
