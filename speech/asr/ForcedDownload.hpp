#pragma once
// A forced download of a model set replaces the set's folder, and only that: the model hub keeps
// a set in <models root>/<repository folder name>, so a target whose last component is another
// name (a caller's ~/Documents) is never deleted.
#include <filesystem>
#include <string>

namespace vocastrand::asr {

// Deletes `target` (and everything in it) when its last component is `repositoryFolderName`;
// nothing there is fine. Throws AsrModelsError::downloadFailed for any other name and
// std::filesystem::filesystem_error when the removal fails.
void removeSetFolderForForcedDownload(const std::filesystem::path& target, const std::string& repositoryFolderName);

}  // namespace vocastrand::asr
