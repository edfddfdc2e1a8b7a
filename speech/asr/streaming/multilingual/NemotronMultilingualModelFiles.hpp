#pragma once
// How the multilingual Nemotron loaders reach their model files: the seven models of a variant
// folder with their file names and compute-unit variables, the compiled folder of each (a package
// compiled once and kept beside it), per-model compute-unit overrides from the environment, and
// prediction options whose output arrays are made once and reused by every prediction.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::asr::streaming::NemotronMultilingualModelFiles {

struct ModelFile {
  std::string key;           // "encoder", "decoder", "joint", "decoder_joint", ...
  std::string compiledName;  // "encoder.mlmodelc"
  std::string packageName;   // "encoder.mlpackage"
  // The variable that may override its compute units; none for the fused models B1
  // (decoder_joint) and B3 (decoder_joint_noencproj), which always load with the manager's
  // configuration: VOCASTRAND_DECODERJOINT_CU applies to the fused argmax model (B2) only.
  std::optional<std::string> computeUnitVariable;
};

// encoder, decoder, joint, decoder_joint, decoder_joint_argmax, decoder_joint_noencproj,
// joint_noencproj_batched, in that order.
const std::vector<ModelFile>& modelFiles();
// The entry of `key`; throws std::out_of_range for an unknown key.
const ModelFile& modelFile(const std::string& key);

// A compiled model folder for one model of `folder`: the compiled folder when it is complete;
// else the package compiled once into <package stem>.mlmodelc beside it (logging "Compiling
// <package> to .mlmodelc (first run only)..." at info level), through the shared install step so
// that loaders racing on one package all end with the one complete folder. When the folder beside
// the package cannot be written, the package is compiled into a fresh temporary folder (warning
// "Could not cache compiled model next to .mlpackage (<error>); using temp path.").
// Throws ASRError::processingFailed "Could not find <compiled> or <package> in <folder>" when
// neither is there; compilation errors pass through.
std::filesystem::path locateModelBundle(const std::filesystem::path& folder, const std::string& compiledName,
                                        const std::string& packageName, const AppLogger& logger);

// The configuration a model loads with: `base` when the variable is unset; for "CPU" or
// "CPU_ONLY", "CPU_AND_GPU", "ALL", "CPU_AND_NE" in any letter case a fresh configuration with only
// those compute units (info "<name>=<VALUE> → MLComputeUnits.<n>"); for anything else `base` with
// the warning "Unknown value for <name>: <VALUE>; ignoring". Reads the variable at every call.
// Compute units are recorded only: every model runs on the CPU.
platform::ml::MLModelConfiguration computeUnitOverride(const std::string& name,
                                                       const platform::ml::MLModelConfiguration& base,
                                                       const AppLogger& logger);

// The outputs fed back as the next prediction's inputs, which must not be written into reused
// arrays: h_out, c_out, cache_channel_out, cache_time_out, cache_len_out, mel_cache_out.
const std::set<std::string>& loopbackOutputNames();

// Options whose output backings hold one array per fixed-shape multi-array output that is not a
// loop-back output; every prediction with them writes into the same arrays, so an output is valid
// until the next prediction with the same options. None without a model or without such outputs.
std::optional<platform::ml::MLPredictionOptions> makePredictionOptions(const platform::ml::MLModel* model);

// Something (a file, a folder or a link, even a dangling one) is at `path`; never throws.
bool itemPresent(const std::filesystem::path& path);

// The compiled folder of a model in the folder is there, or its package is.
bool modelPresent(const std::filesystem::path& folder, const ModelFile& file);

}  // namespace vocastrand::asr::streaming::NemotronMultilingualModelFiles
