/*
 * Clears a model folder before a forced download, after checking its name.
 */
#include "speech/asr/ForcedDownload.hpp"

#include "speech/asr/AsrModelsError.hpp"

namespace vocastrand::asr {

void removeSetFolderForForcedDownload(const std::filesystem::path& target, const std::string& repositoryFolderName) {
  if (target.filename() != repositoryFolderName) {
    throw AsrModelsError::downloadFailed("a forced download replaces only a folder named " + repositoryFolderName +
                                         ", not " + target.string());
  }
  // symlink_status does not follow a link, so a dangling one is found too, and remove_all deletes
  // the link, not its target.
  if (std::filesystem::exists(std::filesystem::symlink_status(target))) std::filesystem::remove_all(target);
}

}  // namespace vocastrand::asr
