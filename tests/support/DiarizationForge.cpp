/*
 * Writes a diarization model set whose segmentation, filterbank, embedding and projection steps
 * are plain arithmetic on the input, and makes the tones to feed it. Segmentation classifies each
 * block of samples by the tones in it, while the filterbank output goes through a weighted average
 * to an embedding, which a fixed matrix projects. Each writer splices its options into script text
 * and declares matching inputs and outputs, so names and shapes must agree between the two. The
 * set must be on disk before it is published to the fake hub, because publishing reads the files
 * from that folder.
 */
#include "tests/support/DiarizationForge.hpp"

#include <cmath>
#include <cstring>
#include <fstream>

#include "speech/catalog/Repo.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/TempDir.hpp"

namespace testsupport {

using DataType = platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;

namespace {

std::string number(std::int64_t value) { return std::to_string(value); }

}  // namespace

// Picks one of three script bodies that each leave `scores` as batch × frames × classes, then
// wraps it in shared code that cuts the audio into blocks. `null` takes precedence over
// `scripted`.
fs::path writeOfflineSegmentationModel(const fs::path& folder, const SegmentationForgeOptions& options) {
  const std::string F = number(segmentationFrames);
  const std::string H = number(segmentationHop);
  const std::string C = number(options.classes);
  std::string body;
  if (options.null) {
    body = "    scores = torch.zeros([b, " + F + ", " + C + "])\n";
  } else if (options.scripted) {
    // The first sample of each block names its class: 2.0 or 2.4 gives class 2 a score of 10 and
    // the others 0. Values are clamped, so a negative sample means class 0 and a large one the
    // last class.
    body = "    first = x[:, :, 0]\n"
           "    classes = torch.clamp(torch.round(first), 0.0, " + number(options.classes - 1) + ".0).long()\n"
           "    scores = (classes.unsqueeze(2) == torch.arange(" + C + ").reshape([1, 1, " + C + "])).float() * 10.0\n";
  } else {
    // Class 4 is the one beyond the first three that gets a real score; seven classes yield c0,
    // c1, c2, zero, c4, zero, zero. Three columns are always present, so this body needs at least
    // three classes to match the declared shape.
    std::string columns = "c0, c1, c2";
    for (std::int64_t c = 3; c < options.classes; ++c) columns += c == 4 ? ", c4" : ", zero";
    // Projecting each block on a sine and a cosine measures the 300 Hz and 1200 Hz tones whatever
    // their phase. Strength reaches 1 at amplitude 0.1 and is clamped there. The four products sum
    // to 1 before scaling: 300 Hz alone at full strength gives class 1 a score of 10, both tones
    // give class 4 the 10, and 300 Hz at about half strength splits 5 and 5 between classes 0 and
    // 1.
    body = R"(    n = torch.arange()" + H + R"().float()
    low = 2.0 * 3.141592653589793 * 300.0 / 16000.0 * n
    high = 2.0 * 3.141592653589793 * 1200.0 / 16000.0 * n
    basis = torch.stack([torch.sin(low), torch.cos(low), torch.sin(high), torch.cos(high)], dim=1)
    p = torch.bmm(x, basis.unsqueeze(0).expand([b, )" + H + R"(, 4]))
    a = torch.clamp(2.0 / )" + H + R"(.0 * torch.sqrt(p[:, :, 0] * p[:, :, 0] + p[:, :, 1] * p[:, :, 1]) / 0.1, 0.0, 1.0)
    s = torch.clamp(2.0 / )" + H + R"(.0 * torch.sqrt(p[:, :, 2] * p[:, :, 2] + p[:, :, 3] * p[:, :, 3]) / 0.1, 0.0, 1.0)
    zero = torch.zeros_like(a)
    c0 = (1.0 - a) * (1.0 - s)
    c1 = a * (1.0 - s)
    c2 = (1.0 - a) * s
    c4 = a * s
    scores = torch.stack([)" + columns + R"(], dim=2) * 10.0
)";
  }
  // The two-dimensional form drops the batch axis and so returns only the first window of a batch.
  const std::string result = options.twoDimensional ? "scores[0]" : "scores";
  // Samples past frames × hop are cut off, since the reshape into blocks needs exactly that many
  // per window.
  const std::string source = R"(
def forward(self, audio: Tensor) -> Dict[str, Tensor]:
    b = audio.shape[0]
    x = audio.reshape([b, -1])[:, :)" + number(segmentationFrames * segmentationHop) + R"(].reshape([b, )" + F + ", " + H +
                             R"(])
)" + body + R"(    return {")" + options.outputName + R"(": )" + result + R"(}
)";
  ModelForge forge(source);
  // The batch may grow from 1 to 32, but the window length is fixed.
  forge.rangedInput("audio", DataType::float32, {1, 1, diarizationWindowSamples},
                    {{1, 32}, {1, 1}, {diarizationWindowSamples, diarizationWindowSamples}});
  if (options.twoDimensional) {
    forge.output(options.outputName, DataType::float32, {segmentationFrames, options.classes});
  } else {
    forge.output(options.outputName, DataType::float32, {1, segmentationFrames, options.classes});
  }
  return forge.write(folder);
}

fs::path writeOfflineFbankModel(const fs::path& folder, const FbankForgeOptions& options) {
  // The script's parameter takes the same name as the declared input, so leaving out "audio" still
  // gives a model that runs under the other name.
  const std::string input = options.omitAudioInput ? "waveform" : "audio";
  // A 400-point transform has 201 bins, 40 Hz apart at 16 kHz. Bin 0 is dropped and bins 1 to 160
  // are added in pairs, so band k covers bins 2k + 1 and 2k + 2: 1200 Hz is bin 30 and lands in
  // band 14. The small addend keeps the logarithm finite on silence, at about -13.8. The audio
  // shape must yield as many frames as the output declares.
  return ModelForge(R"(
def forward(self, )" + input + R"(: Tensor) -> Dict[str, Tensor]:
    x = )" + input + R"(.reshape([-1])
    spec = torch.stft(x, 400, 160, 400, torch.hann_window(400), False, True, True)
    power = torch.view_as_real(spec).pow(2).sum(-1)
    bands = power[1:161].reshape([80, 2, -1]).sum(1)
    return {")" + options.outputName + R"(": torch.log(bands + 1.0e-6).reshape([1, 1, 80, -1])}
)")
      .input(input, DataType::float32, options.audioShape)
      .output(options.outputName, DataType::float32, {1, 1, fbankBins, fbankFrames})
      .write(folder);
}

fs::path writeOfflineEmbeddingModel(const fs::path& folder, const EmbeddingForgeOptions& options) {
  const std::string weights = options.omitWeightsInput ? "mask" : "weights";
  // Weights are stretched to the feature frames by index: 4 weights over 8 frames make frame 5 use
  // weight 2. The small addend in the divisor turns all-zero weights into a zero embedding rather
  // than a division by zero. Subtracting the mean over the bands removes a uniform level shift, so
  // the spectrum's shape decides the result, and the fixed sine basis spreads it over 256 values
  // the same way each time.
  ModelForge forge(R"(
def forward(self, fbank_features: Tensor, )" + weights + R"(: Tensor) -> Dict[str, Tensor]:
    f = fbank_features.reshape([80, -1])
    frames = f.shape[1]
    w = )" + weights + R"(.reshape([-1])
    n = w.shape[0]
    wt = w[torch.div(torch.arange(frames) * n, frames, rounding_mode="floor")]
    m = torch.matmul(f, wt) / (wt.sum() + 1.0e-6)
    m = m - m.mean()
    b = torch.arange(80).float().reshape([80, 1])
    k = torch.arange(256).float().reshape([1, 256])
    basis = torch.sin(0.05 * (k + 1.0) * b + k)
    return {")" + options.outputName + R"(": torch.matmul(m.reshape([1, 80]), basis)}
)");
  forge.input("fbank_features", DataType::float32, {1, 1, fbankBins, fbankFrames});
  // Enumerated shapes win over ranges, and ranges win over the single fixed shape; `weightsShape`
  // is unused when shapes are enumerated.
  if (!options.weightsEnumerated.empty()) {
    forge.enumeratedInput(weights, DataType::float32, options.weightsEnumerated);
  } else if (!options.weightsRanges.empty()) {
    forge.rangedInput(weights, DataType::float32, options.weightsShape, options.weightsRanges);
  } else {
    forge.input(weights, DataType::float32, options.weightsShape);
  }
  return forge.output(options.outputName, DataType::float32, {1, 256}).write(folder);
}

// Built once on first use and kept for the rest of the program, so the reference stays valid. The
// projection model embeds this same matrix, which lets a caller work out the expected output.
// Values are stored row by row, 256 rows of 128.
const std::vector<float>& pldaRhoMatrix() {
  static const std::vector<float> matrix = [] {
    std::vector<float> values(256 * 128);
    for (int i = 0; i < 256; ++i) {
      for (int j = 0; j < 128; ++j) {
        values[static_cast<std::size_t>(i * 128 + j)] = static_cast<float>(std::cos(0.01 * (i + 1) * (j + 1)) / 16.0);
      }
    }
    return values;
  }();
  return matrix;
}

fs::path writeOfflinePldaRhoModel(const fs::path& folder, const PldaRhoForgeOptions& options) {
  // The slice keeps the first `rhoValues` columns of the product. The matrix has 128, so a larger
  // count would declare more values than the script returns.
  return ModelForge(R"(
def forward(self, embeddings: Tensor) -> Dict[str, Tensor]:
    return {")" + options.outputName + R"(": torch.matmul(embeddings, self.matrix)[:, :)" + number(options.rhoValues) + R"(]}
)")
      .constant("matrix", {256, 128}, pldaRhoMatrix())
      .rangedInput("embeddings", DataType::float32, {1, 256}, {{1, 32}, {256, 256}})
      .output(options.outputName, options.outputType, {1, options.rhoValues})
      .write(folder);
}

// Encodes three bytes at a time into four characters, padding a short last group with '=': the
// single byte "M" becomes "TQ==". A line length of 0 leaves the text in one piece; otherwise every
// line, the last included, ends in a newline.
std::string base64Encoded(const std::string& bytes, std::size_t lineLength) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end read as 0 to fill the last group. The unsigned cast matters: a byte of
    // 0x80 or more could otherwise be sign-extended and spill into its neighbours' bits.
    const auto byte = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0U; };
    const unsigned triple = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    text += alphabet[(triple >> 18) & 63];
    text += alphabet[(triple >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(triple >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[triple & 63] : '=';
  }
  if (lineLength == 0) return text;
  std::string wrapped;
  for (std::size_t i = 0; i < text.size(); i += lineLength) wrapped += text.substr(i, lineLength) + "\n";
  return wrapped;
}

std::string pldaParametersJSON(const std::vector<float>& psi, std::size_t lineLength) {
  std::string bytes(psi.size() * 4, '\0');
  for (std::size_t i = 0; i < psi.size(); ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &psi[i], 4);
    // Shifting out the low byte first fixes little-endian order whatever the host uses: 1.0 is
    // 0x3F800000 and is stored as 00 00 80 3F.
    for (int b = 0; b < 4; ++b) bytes[i * 4 + static_cast<std::size_t>(b)] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  std::string encoded = base64Encoded(bytes, lineLength);
  std::string escaped;
  // A raw newline is not allowed inside a JSON string, so line breaks are written as the two
  // characters \n. The base64 alphabet has nothing else to escape.
  for (char c : encoded) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return R"({"format": "plda", "tensors": {"psi": {"dtype": "float32", "shape": [)" + std::to_string(psi.size()) +
         R"(], "data_base64": ")" + escaped + R"("}}})";
}

fs::path writeOfflineDiarizerSet(const fs::path& folder) {
  writeOfflineSegmentationModel(folder / "Segmentation.mlmodelc");
  writeOfflineFbankModel(folder / "FBank.mlmodelc");
  writeOfflineEmbeddingModel(folder / "Embedding.mlmodelc");
  writeOfflinePldaRhoModel(folder / "PldaRho.mlmodelc");
  // The 128 values match the 128 columns of the projection matrix.
  std::ofstream(folder / "plda-parameters.json", std::ios::binary) << pldaParametersJSON(std::vector<float>(128, 1.0F));
  return folder;
}

void publishOfflineDiarizerSet(const FakeHub& hub, const fs::path& folder) {
  const std::string repo = vocastrand::catalog::Repo(vocastrand::catalog::Repo::diarizer).remotePath();
  // These names must match the ones the set was written under, since each doubles as the local
  // folder and the published name.
  for (const char* model : {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}) {
    publishModel(hub, repo, model, folder / model);
  }
  hub.addFile(repo, "plda-parameters.json", readFile(folder / "plda-parameters.json"));
}

// Adds sine spans to silence at 16 kHz. Overlapping spans sum without any limit on the result,
// which is how one block can carry both tones the segmentation model listens for.
std::vector<float> toneAudio(double seconds, const std::vector<ToneSpan>& spans) {
  const auto count = static_cast<std::size_t>(std::llround(seconds * 16000.0));
  std::vector<float> samples(count, 0.0F);
  for (const auto& span : spans) {
    // A start before 0 is moved to 0 and an end past the audio is cut back; a span wholly outside
    // leaves the loop with nothing to do. From 0.5 s to 1 s covers samples 8000 to 15999.
    const auto first = static_cast<std::size_t>(std::max(0.0, std::round(span.start * 16000.0)));
    const auto last = std::min(count, static_cast<std::size_t>(std::max(0.0, std::round(span.end * 16000.0))));
    for (std::size_t i = first; i < last; ++i) {
      // The phase comes from the absolute sample index, not the span's start, so adjoining spans
      // of one frequency continue without a jump.
      samples[i] += span.amplitude *
                    static_cast<float>(std::sin(2.0 * M_PI * span.hertz * static_cast<double>(i) / 16000.0));
    }
  }
  return samples;
}

}  // namespace testsupport
