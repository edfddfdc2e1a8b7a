/*
 * Assembles the offline model set and reads the PLDA psi vector that goes with it. load() asks the
 * hub for two groups of models, picks each model out of the returned map, and only then reads psi,
 * because the parameter file is looked up in the folder that the hub calls have just worked in.
 * Failures surface as exceptions at the step where they occur, so a caller gets either a complete
 * set or none. Apart from a logger and a constant, nothing is kept between calls.
 */
#include "speech/diarization/OfflineDiarizerModels.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <chrono>
#include <cstring>

#include "speech/catalog/ModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/Base64.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::diarization {

namespace fs = std::filesystem;
namespace names = catalog::ModelNames::OfflineDiarizer;
using platform::ml::MLComputeUnits;

namespace {

// Constructed on first use rather than at program start, so code that runs during static
// initialization can log through it; C++ makes that first construction thread-safe.
const AppLogger& logger() {
  static const AppLogger instance("OfflineDiarizerModels");
  return instance;
}

const std::string variant = "offline";

// Treats an absent key and a null pointer alike, so a set returned by load() has no null model.
// The lookup goes by file name, while the error carries the shorter model name.
std::shared_ptr<platform::ml::MLModel> required(const models::ModelHub::LoadedModels& loaded, std::string_view file,
                                                std::string_view name) {
  const auto found = loaded.find(std::string(file));
  if (found == loaded.end() || !found->second) throw OfflineDiarizationError::modelNotLoaded(std::string(name));
  return found->second;
}

OfflineDiarizationError decodeFailure() {
  return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
}

}  // namespace

// The switch has no default, which lets a compiler warn when an enumerator is added; the return
// after it covers values outside the enumeration.
const char* computeUnitsName(MLComputeUnits units) {
  switch (units) {
    case MLComputeUnits::cpuOnly:
      return ".cpuOnly";
    case MLComputeUnits::cpuAndGPU:
      return ".cpuAndGPU";
    case MLComputeUnits::all:
      return ".all";
    case MLComputeUnits::cpuAndNeuralEngine:
      return ".cpuAndNeuralEngine";
  }
  return ".unknown";
}

fs::path OfflineDiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

OfflineDiarizerModels OfflineDiarizerModels::load(const std::optional<fs::path>& directory,
                                                  const std::optional<platform::ml::MLModelConfiguration>& configuration,
                                                  const models::ProgressHandler& progressHandler, std::stop_token stop) {
  const fs::path folder = directory ? *directory : defaultModelsDirectory();
  logger().info("Loading offline diarization models from " + folder.string());
  const auto started = std::chrono::steady_clock::now();
  // Only the compute units are taken from the caller's configuration; its other settings have no
  // effect here.
  const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
  const auto tuning = models::DownloadConfig::defaultConfig();

  const std::vector<std::string> mainGroup{std::string(names::segmentationFile), std::string(names::embeddingFile),
                                           std::string(names::pldaRhoFile)};
  const auto main = models::ModelHub::loadModels(catalog::Repo::diarizer, mainGroup, folder, units, variant, tuning,
                                                 progressHandler, stop);
  OfflineDiarizerModels set;
  set.segmentationModel = required(main, names::segmentationFile, names::segmentation);
  set.embeddingModel = required(main, names::embeddingFile, names::embedding);
  set.pldaRhoModel = required(main, names::pldaRhoFile, names::pldaRho);

  // FBank needs its own call because compute units apply to a whole loadModels() call, and this
  // model stays on the CPU whatever the caller chose.
  const auto fbank = models::ModelHub::loadModels(catalog::Repo::diarizer, {std::string(names::fbankFile)}, folder,
                                                  MLComputeUnits::cpuOnly, variant, tuning, progressHandler, stop);
  set.fbankModel = required(fbank, names::fbankFile, names::fbank);

  // Must follow the hub calls: on a first run the parameter file is not in the folder before the
  // repository has been fetched.
  set.pldaPsi = loadPLDAPsi(folder);
  // Covers everything since `started`, including any download and the psi read, not compilation
  // alone.
  set.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  logger().info("Offline diarization models ready (compile: " + fixedDecimals(set.compilationDuration, 3) +
                "s, computeUnits: segmentation/embedding/plda=" + computeUnitsName(units) + ", fbank=.cpuOnly)");
  return set;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& folder) {
  const std::string file(names::pldaParameters);
  std::optional<fs::path> found;
  // The order is the precedence: a file directly in `folder` hides copies in the subfolders.
  for (const fs::path& candidate : {folder / file, folder / "speaker-diarization" / file,
                                   folder / "speaker-diarization-coreml" / file,
                                   folder / "speaker-diarization-offline" / file}) {
    if (fs::exists(candidate)) {
      found = candidate;
      break;
    }
  }
  if (!found) throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + folder.string());

  const auto document = nlohmann::json::parse(models::readWholeFile(*found));
  if (!document.is_object()) throw decodeFailure();
  const auto tensors = document.find("tensors");
  if (tensors == document.end() || !tensors->is_object()) throw decodeFailure();
  const auto psi = tensors->find("psi");
  if (psi == tensors->end() || !psi->is_object()) throw decodeFailure();
  const auto data = psi->find("data_base64");
  if (data == psi->end() || !data->is_string()) throw decodeFailure();
  const auto bytes = decodeBase64IgnoringUnknown(data->get_ref<const std::string&>());
  if (!bytes) throw decodeFailure();
  if (bytes->size() < 4) throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");

  // Integer division drops an incomplete last value: 10 bytes give 2 values and 2 ignored bytes.
  std::vector<double> values(bytes->size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    // Goes from the highest byte down, so the result does not depend on the host's byte order.
    // Bytes 00 00 80 3F become 0x3F800000, which is 1.0.
    for (int b = 3; b >= 0; --b) bits = (bits << 8) | (*bytes)[i * 4 + static_cast<std::size_t>(b)];
    values[i] = static_cast<double>(std::bit_cast<float>(bits));
  }
  return values;
}

}  // namespace vocastrand::diarization
