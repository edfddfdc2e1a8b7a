#pragma once
// Every file name of every model set in the catalogue (the family namespaces of the three headers
// below), and the files a repository's local folder must hold for its model set to be complete.

#include <optional>
#include <string_view>

#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"
#include "speech/catalog/Repo.hpp"
#include "speech/catalog/SynthesisModelNames.hpp"

namespace vocastrand::catalog::ModelNames {

// The names, relative to the repository's folder, that must be present for `repo` with the
// optional `variant` (a precision, a placement, a bucket, a bundle name ..., depending on the
// repository; compared exactly and case-sensitively, and a variant a repository does not know is
// treated like none). Pure; any thread.
FileSet getRequiredModelNames(Repo repo, std::optional<std::string_view> variant = std::nullopt);

}  // namespace vocastrand::catalog::ModelNames
