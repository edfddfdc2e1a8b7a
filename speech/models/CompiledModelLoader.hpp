#pragma once
// Loads a model by base name from a folder: the compiled "<name>.mlmodelc" when it exists,
// otherwise the package "<name>.mlpackage" compiled into a temporary folder (under the system's
// temporary folder) that is removed once the model is loaded, so nothing is added to the model
// folder. The model families that may ship packages (auxiliary models, offline recognizers) share
// it.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ml/MLModel.hpp"

namespace vocastrand::models {

// Compiles the package `X.mlpackage` into a temporary folder, loads it and removes the folder.
std::shared_ptr<platform::ml::MLModel> loadPackage(const std::filesystem::path& package,
                                                   const platform::ml::MLModelConfiguration& configuration);

// nullptr when neither form exists; load and compile errors pass through.
std::shared_ptr<platform::ml::MLModel> loadCompiledOrPackage(const std::filesystem::path& folder,
                                                             const std::string& baseName,
                                                             const platform::ml::MLModelConfiguration& configuration);

}  // namespace vocastrand::models
