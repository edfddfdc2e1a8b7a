#include "tests/support/AuxForge.hpp"

#include "tests/support/ModelForge.hpp"

namespace testsupport {

std::filesystem::path writeVadModel(const std::filesystem::path& folder, const VadForgeOptions& options) {
  using DataType = platform::ml::MLMultiArrayDataType;
  const std::string n = std::to_string(options.stateValues);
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

}  // namespace testsupport
