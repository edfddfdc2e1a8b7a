#pragma once
// Installing a compiled model folder next to its package, safely when several loaders (threads or
// processes) compile the same package at once: the package is compiled into a uniquely named
// hidden folder beside the target (so the final step is one rename on the same file system), and
// a rename that loses the race to a complete folder another loader installed is fine.
#include <filesystem>

namespace platform::ml {

// True when `folder` is a directory holding "coremldata.bin" (the description is written last, so
// its presence marks a complete compiled folder).
bool isCompiledModelFolder(const std::filesystem::path& folder);

// Compiles `package` (X.mlpackage) and installs the result as `compiledFolder`, returning it. A
// complete folder already there is kept and nothing is compiled; an incomplete one (left by an
// interrupted copy) is removed first. Throws what MLModel::compileModel throws for a package that
// does not validate, and std::filesystem::filesystem_error when the staging folder cannot be made
// beside the target or the result cannot be moved into place (and no complete folder is there).
std::filesystem::path installCompiledModel(const std::filesystem::path& package,
                                           const std::filesystem::path& compiledFolder);

}  // namespace platform::ml
