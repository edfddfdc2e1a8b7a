/*
 * Finds the folder a model loads from and prepares the settings it loads and predicts with. A
 * fixed table gives each model its file names and optional compute-unit variable; the lookup
 * helpers hand out references into it. Locating a bundle prefers what is already compiled, then
 * compiles the package beside itself, and turns to the temporary folder when that place cannot be
 * written. Compute-unit overrides come from the environment, and prediction options are built from
 * a model's own output descriptions once it is loaded.
 */
#include "speech/asr/streaming/multilingual/NemotronMultilingualModelFiles.hpp"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "platform/ml/CompiledModelInstall.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::streaming::NemotronMultilingualModelFiles {

namespace fs = std::filesystem;
using platform::ml::MLComputeUnits;
using platform::ml::MLModelConfiguration;

namespace {

// Both file names are derived from the key, so "joint" gives "joint.mlmodelc" and
// "joint.mlpackage"; a new model needs just its key and variable in the table.
ModelFile entry(const std::string& key, std::optional<std::string> variable) {
  return {key, key + ".mlmodelc", key + ".mlpackage", std::move(variable)};
}

// Compares exactly, so the caller must upper-case the value first; no match is reported as absent
// rather than as a default.
std::optional<MLComputeUnits> computeUnitsNamed(const std::string& value) {
  if (value == "CPU" || value == "CPU_ONLY") return MLComputeUnits::cpuOnly;
  if (value == "CPU_AND_GPU") return MLComputeUnits::cpuAndGPU;
  if (value == "ALL") return MLComputeUnits::all;
  if (value == "CPU_AND_NE") return MLComputeUnits::cpuAndNeuralEngine;
  return std::nullopt;
}

}  // namespace

// Built on first use and kept until the process ends, which is what lets modelFile return
// references into it.
const std::vector<ModelFile>& modelFiles() {
  static const std::vector<ModelFile> files{
      entry("encoder", "VOCASTRAND_ENCODER_CU"),
      entry("decoder", "VOCASTRAND_DECODER_CU"),
      entry("joint", "VOCASTRAND_JOINT_CU"),
      entry("decoder_joint", std::nullopt),
      entry("decoder_joint_argmax", "VOCASTRAND_DECODERJOINT_CU"),
      entry("decoder_joint_noencproj", std::nullopt),
      entry("joint_noencproj_batched", "VOCASTRAND_JOINT_BATCHED_CU"),
  };
  return files;
}

const ModelFile& modelFile(const std::string& key) {
  for (const auto& file : modelFiles()) {
    if (file.key == key) return file;
  }
  throw std::out_of_range("No multilingual model file " + key);
}

// Looks at the entry itself without following a link, and the error code overload keeps a failed
// lookup from throwing.
bool itemPresent(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool modelPresent(const fs::path& folder, const ModelFile& file) {
  return itemPresent(folder / file.compiledName) || itemPresent(folder / file.packageName);
}

fs::path locateModelBundle(const fs::path& folder, const std::string& compiledName, const std::string& packageName,
                           const AppLogger& logger) {
  const fs::path compiled = folder / compiledName;
  const fs::path package = folder / packageName;
  const bool packageThere = itemPresent(package);
  // A compiled folder is used when complete, or when no package could replace it (its load then
  // reports what is wrong with it).
  if (platform::ml::isCompiledModelFolder(compiled) || (itemPresent(compiled) && !packageThere)) return compiled;
  if (!packageThere) {
    throw ASRError::processingFailed("Could not find " + compiledName + " or " + packageName + " in " +
                                     folder.string());
  }
  // The name comes from the package's stem, not from compiledName. For the table's entries both
  // are the same; when a caller passes differing stems, the check below finds the folder an
  // earlier run installed.
  const fs::path cache = folder / (fs::path(packageName).stem().string() + ".mlmodelc");
  if (platform::ml::isCompiledModelFolder(cache)) return cache;
  logger.info("Compiling " + packageName + " to .mlmodelc (first run only)...");
  try {
    // Filesystem errors alone lead to the temporary folder; a package that fails to compile would
    // fail there too, so that error leaves the function.
    return platform::ml::installCompiledModel(package, cache);
  } catch (const fs::filesystem_error& error) {
    logger.warning(std::string("Could not cache compiled model next to .mlpackage (") + error.what() +
                   "); using temp path.");
  }
  // Two random numbers in the name keep simultaneous callers apart. As the name differs each time,
  // a later call cannot find this folder and compiles again.
  std::random_device random;
  const fs::path temporary =
      fs::temp_directory_path() / ("vocastrand-compiled-" + std::to_string(random()) + std::to_string(random()));
  return platform::ml::MLModel::compileModel(package, temporary);
}

MLModelConfiguration computeUnitOverride(const std::string& name, const MLModelConfiguration& base,
                                         const AppLogger& logger) {
  const char* raw = std::getenv(name.c_str());
  if (raw == nullptr) return base;
  // Upper-casing lets "cpu_and_ne" match. A variable that is set but empty also gets here, matches
  // nothing and ends in the warning with base returned.
  const std::string value = text::uppercased(raw);
  const auto units = computeUnitsNamed(value);
  if (!units) {
    logger.warning("Unknown value for " + name + ": " + value + "; ignoring");
    return base;
  }
  MLModelConfiguration configuration;
  configuration.computeUnits = *units;
  // The runtime here has only the CPU: the choice is kept in the configuration and reported as
  // such, not as if it moved the model.
  logger.info(name + "=" + value + " \u2192 MLComputeUnits." + std::to_string(static_cast<int>(*units)) +
              " (recorded; the model runs on the CPU)");
  return configuration;
}

const std::set<std::string>& loopbackOutputNames() {
  static const std::set<std::string> names{"h_out",          "c_out",         "cache_channel_out",
                                           "cache_time_out", "cache_len_out", "mel_cache_out"};
  return names;
}

std::optional<platform::ml::MLPredictionOptions> makePredictionOptions(const platform::ml::MLModel* model) {
  if (model == nullptr) return std::nullopt;
  platform::ml::MLPredictionOptions options;
  for (const auto& [name, output] : model->modelDescription().outputDescriptionsByName) {
    // A loop-back output such as h_out is the next prediction's input; with a reused array the
    // model would overwrite the state it is still reading.
    if (loopbackOutputNames().contains(name) || !output.multiArrayConstraint) continue;
    const auto& constraint = *output.multiArrayConstraint;
    // Only outputs of one fixed shape can be written into an array made in advance.
    if (constraint.shapeConstraint.type != platform::ml::MLMultiArrayShapeConstraint::Type::unspecified) continue;
    // An empty shape, or one with a zero or negative dimension such as {1, 0, 640}, has no usable
    // size to allocate, so that output gets no backing.
    bool fixed = !constraint.shape.empty();
    for (const std::int64_t dimension : constraint.shape) fixed = fixed && dimension > 0;
    if (!fixed) continue;
    try {
      options.outputBackings[name] = platform::ml::MLMultiArray::make(constraint.shape, constraint.dataType);
    } catch (const platform::ml::MLModelError&) {
      continue;  // left without a backing: the prediction makes its own array
    }
  }
  // No options at all, rather than empty ones, tells the caller that there is nothing to reuse.
  if (options.outputBackings.empty()) return std::nullopt;
  return options;
}

}  // namespace vocastrand::asr::streaming::NemotronMultilingualModelFiles
