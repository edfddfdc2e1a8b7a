#include "tests/support/AuxForge.hpp"

#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/TempDir.hpp"

namespace testsupport {

using DataType = platform::ml::MLMultiArrayDataType;

void publishModel(const FakeHub& hub, const std::string& remotePath, const std::string& modelName,
                  const std::filesystem::path& folder) {
  for (const char* file : {"model.pt", "coremldata.bin"}) {
    hub.addFile(remotePath, modelName + "/" + file, readFile(folder / file));
  }
}

// The probability is the loudness of the samples after the first 64, times the gain: a constant
// 0.25 with gain 2 gives 0.5. The hidden state grows by one per call, so it counts the calls since
// it was zero, and the cell state adds up the first 128 input values. Both are cut to stateValues
// columns; above 128 the slice still yields 128, fewer than declared.
std::filesystem::path writeVadModel(const std::filesystem::path& folder, const VadForgeOptions& options) {
  const std::string n = std::to_string(options.stateValues);
  // The parenthesis before each closing quote ends the raw string and is not part of the Python.
  const std::string source = R"(
def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: Tensor) -> Dict[str, Tensor]:
    chunk = audio_input[:, 64:]
    rms = torch.sqrt(torch.mean(chunk * chunk))
    p = torch.clamp(rms * )" + std::to_string(options.gain) + R"(, 0.0, 1.0).reshape([1, 1])
    hidden = (hidden_state + 1.0)[:, :)" + n + R"(]
    cell = (cell_state + audio_input[:, 0:128])[:, :)" + n + R"(]
    return {")" + options.probabilityName + R"(": p, ")" + options.hiddenName + R"(": hidden, ")" +
                             options.cellName + R"(": cell}
)";
  return ModelForge(source)
      .input("audio_input", DataType::float32, {1, 4160})
      .input("hidden_state", DataType::float32, {1, 128})
      .input("cell_state", DataType::float32, {1, 128})
      .output(options.probabilityName, DataType::float32, {1, 1})
      .output(options.hiddenName, DataType::float32, {1, options.stateValues})
      .output(options.cellName, DataType::float32, {1, options.stateValues})
      .write(folder);
}

// Samples are taken at 16-bit scale: a frame of constant 16384 puts 0.5 in column 0, and 399 zeros
// fill the row to the scorer's width. Samples after the last full 160 are dropped.
std::filesystem::path writeFsmnPreprocessor(const std::filesystem::path& folder, const FsmnForgeOptions& options) {
  return ModelForge(R"(
def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
    frames = waveform.shape[1] // 160
    x = waveform[:, :frames * 160].reshape([1, frames, 160]) / 32768.0
    rms = torch.sqrt(torch.mean(x * x, dim=2, keepdim=True))
    return {")" + options.featuresName + R"(": torch.cat([rms, torch.zeros([1, frames, 399])], dim=2)}
)")
      .rangedInput("waveform", DataType::float32, {1, 16000}, {{1, 1}, {1, 488320}})
      .output(options.featuresName, DataType::float32, {1, 100, 400})
      .write(folder);
}

// Reads column 0 alone, so a loudness of 0.5 scores 0.5 and 0.5, and an all-zero padding frame
// scores as full silence.
std::filesystem::path writeFsmnScorer(const std::filesystem::path& folder, const FsmnForgeOptions& options) {
  return ModelForge(R"(
def forward(self, feats: Tensor) -> Dict[str, Tensor]:
    silence = torch.clamp(1.0 - feats[:, :, 0:1], 0.0, 1.0)
    return {")" + options.scoresName + R"(": torch.cat([silence, 1.0 - silence], dim=2)}
)")
      .enumeratedInput("feats", DataType::float32, {{1, 512, 400}, {1, 1024, 400}, {1, 2048, 400}, {1, 3072, 400}})
      .output(options.scoresName, DataType::float32, {1, 512, 2})
      .write(folder);
}

// Delays the microphone by 256 samples and ignores ref. With 512 samples per call, the output is
// the 256 carried values then mic 0 to 255, and mic 256 to 511 become the next state. A caller
// that fails to carry the state over breaks the sequence.
std::filesystem::path writeLocalVqeDelayModel(const std::filesystem::path& folder,
                                              const LocalVqeForgeOptions& options) {
  // The source flattens mic, so an overriding shape still runs if it holds samplesPerCall
  // elements.
  const std::vector<std::int64_t> micShape =
      options.micShape.empty() ? std::vector<std::int64_t>{1, options.samplesPerCall} : options.micShape;
  const std::string n = std::to_string(options.samplesPerCall);
  return ModelForge(R"(
def forward(self, mic: Tensor, ref: Tensor, in_delay: Tensor) -> Dict[str, Tensor]:
    joined = torch.cat([in_delay.reshape([1, 256]), mic.reshape([1, )" + n + R"(])], dim=1)
    return {")" + options.enhancedName + R"(": joined[:, :)" + n + R"(], ")" + options.stateOutputName +
                    R"(": joined[:, )" + n + R"(:]}
)")
      .input("mic", DataType::float32, micShape)
      .input("ref", DataType::float32, micShape)
      .input("in_delay", DataType::float32, {1, 256})
      .output(options.enhancedName, DataType::float32, {1, options.samplesPerCall})
      .output(options.stateOutputName, DataType::float32, {1, 256})
      .write(folder);
}

// One feature per frame, the mean square, with no scaling.
std::filesystem::path writeCampPlusPreprocessor(const std::filesystem::path& folder,
                                                const CampPlusForgeOptions& options) {
  return ModelForge(R"(
def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
    frames = waveform.shape[1] // 160
    x = waveform[:, :frames * 160].reshape([1, frames, 160])
    return {")" + options.featuresName + R"(": torch.mean(x * x, dim=2, keepdim=True)}
)")
      .rangedInput("waveform", DataType::float32, {1, 16000}, {{1, 1}, {1, -1}})
      .output(options.featuresName, DataType::float32, {1, 100, 1})
      .write(folder);
}

// Each frame adds its energy times its own sine row, so the embedding's direction depends on which
// frames are loud; silence gives all zeros.
std::filesystem::path writeCampPlusNetwork(const std::filesystem::path& folder, const CampPlusForgeOptions& options) {
  return ModelForge(R"(
def forward(self, feats: Tensor) -> Dict[str, Tensor]:
    frames = feats.shape[1]
    t = torch.arange(frames).float().reshape([frames, 1])
    k = torch.arange(192).float().reshape([1, 192])
    basis = torch.sin(0.05 * (k + 1.0) * t + k)
    return {")" + options.embeddingName + R"(": torch.matmul(feats.reshape([1, frames]), basis)}
)")
      .rangedInput("feats", DataType::float32, {1, 100, 1}, {{1, 1}, {1, -1}, {1, 1}})
      .output(options.embeddingName, DataType::float32, {1, 192})
      .write(folder);
}

std::filesystem::path writeZorimatModel(const std::filesystem::path& folder, const ZorimatForgeOptions& options) {
  // Context logits are equal in all 32 slots, so four unmasked slots get 0.25 each.
  const std::string logits = options.contextLogits ? "context_ids.float().sum() + torch.zeros([1, 32])"
                                                   : "option_ids.float().sum(dim=2)";
  // The final multiplication makes masked slots exactly zero, even when no slot is open and
  // softmax alone would spread evenly.
  const std::string probabilities =
      options.massInPaddedSlots
          ? "torch.softmax(logits, dim=1)"
          : "torch.softmax(torch.where(option_mask > 0, logits, torch.full_like(logits, -1.0e9)), dim=1) * "
            "option_mask.float()";
  // The cut comes after softmax, so a shortened row can sum to less than one.
  const std::string slots = std::to_string(options.probabilitySlots);
  return ModelForge(R"(
def forward(self, context_ids: Tensor, option_ids: Tensor, option_mask: Tensor) -> Dict[str, Tensor]:
    logits = )" + logits + R"(
    probabilities = )" + probabilities + R"(
    return {"logits": logits, "probabilities": probabilities[:, :)" + slots + R"(]}
)")
      .input("context_ids", DataType::int32, {1, 224})
      .input("option_ids", DataType::int32, {1, 32, 96})
      .input("option_mask", DataType::int32, {1, 32})
      .output("logits", DataType::float32, {1, 32})
      .output("probabilities", options.float16Probabilities ? DataType::float16 : DataType::float32,
              {1, options.probabilitySlots})
      .write(folder);
}

}  // namespace testsupport
