/*
 * Picks between two on-disk forms of a model and loads it, deleting the scratch folder whether or
 * not compiling and loading succeed.
 */
#include "speech/models/CompiledModelLoader.hpp"

#include "speech/models/FileSystem.hpp"

namespace vocastrand::models {

namespace fs = std::filesystem;

std::shared_ptr<platform::ml::MLModel> loadCompiledOrPackage(const fs::path& folder, const std::string& baseName,
                                                             const platform::ml::MLModelConfiguration& configuration) {
  const fs::path compiled = folder / (baseName + ".mlmodelc");
  if (fs::exists(compiled)) return platform::ml::MLModel::load(compiled, configuration);
  const fs::path package = folder / (baseName + ".mlpackage");
  if (!fs::exists(package)) return nullptr;
  return loadPackage(package, configuration);
}

std::shared_ptr<platform::ml::MLModel> loadPackage(const fs::path& package,
                                                   const platform::ml::MLModelConfiguration& configuration) {
  // The random part gives each call its own folder, so one compile's cleanup does not delete
  // another's output.
  const fs::path scratch = fs::temp_directory_path() / ("vocastrand-compile-" + randomUUID());
  // The destructor also runs when a later line throws. The error_code overload reports a failed
  // removal there instead of throwing out of a destructor.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{scratch};
  fs::create_directories(scratch);
  return platform::ml::MLModel::load(platform::ml::MLModel::compileModel(package, scratch), configuration);
}

}  // namespace vocastrand::models
