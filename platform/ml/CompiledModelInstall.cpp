/*
 * Puts a complete compiled model folder at a requested path, or hands back the one already there.
 * The build happens in a randomly named staging folder, and a scope guard deletes that folder on
 * every way out. Lookups and the last rename report through an error_code so that a failure can be
 * weighed against what is on disk; the staging steps throw.
 */
#include "platform/ml/CompiledModelInstall.hpp"

#include <random>
#include <string>

#include "platform/ml/MLModel.hpp"

namespace platform::ml {

namespace fs = std::filesystem;

namespace {

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  // The error_code form matters because Cleanup calls this from its destructor, where a thrown
  // filesystem error would end the process.
  fs::remove_all(path, ignored);
}

std::string uniqueSuffix() {
  std::random_device random;
  return std::to_string(random()) + std::to_string(random());
}

}  // namespace

bool isCompiledModelFolder(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return false;
  return fs::exists(folder / "coremldata.bin", error);
}

fs::path installCompiledModel(const fs::path& package, const fs::path& compiledFolder) {
  if (isCompiledModelFolder(compiledFolder)) return compiledFolder;
  std::error_code error;
  // Looks at the link itself, so a dangling symlink at the target also counts as present and is
  // cleared.
  if (fs::exists(fs::symlink_status(compiledFolder, error))) removeQuietly(compiledFolder);

  const fs::path staging =
      compiledFolder.parent_path() / ("." + compiledFolder.filename().string() + "." + uniqueSuffix());
  // Declared before the folder is created, so a throw from any later step still removes it; after
  // success only the emptied staging folder is left to delete.
  struct Cleanup {
    fs::path path;
    ~Cleanup() { removeQuietly(path); }
  } cleanup{staging};
  fs::create_directories(staging);
  fs::path output = MLModel::compileModel(package, staging);
  if (output.filename() != compiledFolder.filename()) {
    // The package's stem names the compiled folder; a target of another name is reached by a
    // rename inside the staging folder first.
    const fs::path renamed = staging / compiledFolder.filename();
    fs::rename(output, renamed);
    output = renamed;
  }
  fs::rename(output, compiledFolder, error);
  if (error && !isCompiledModelFolder(compiledFolder)) {
    throw fs::filesystem_error("cannot install compiled model", output, compiledFolder, error);
  }
  return compiledFolder;
}

}  // namespace platform::ml
