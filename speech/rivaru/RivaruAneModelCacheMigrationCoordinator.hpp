#pragma once
// Repairs a legacy Rivaru model folder in place: bundles without the flexible-shape metadata
// (RivaruAneModelCompatibility) are moved aside as "<name>.pre-flexible-shape-migration", fetched
// again through the hub download, checked for the marker, and then the old bundles are either
// discarded or put back. A repair that an earlier run left half done is finished or undone first:
// the backup folders are the only record of a repair under way.
//
// Per bundle, on disk: current -> moved aside (backup only) -> downloaded (backup and a new
// bundle) -> current (backup removed). Recovery turns "downloaded" into current by removing the
// backup, and "moved aside" back into current with the old bundle, which the repair then takes up
// again.
//
// One coordinator serves the process (shared()); whole repairs of one repository folder are
// serialised, repairs of different folders run side by side. Progress callbacks come from the
// download's threads. Two processes repairing one folder at once are not coordinated.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/catalog/Repo.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/models/DownloadTypes.hpp"

namespace vocastrand::rivaru {

class RivaruAneModelCacheMigrationCoordinator {
 public:
  // The file operations a repair performs; both throw std::filesystem::filesystem_error.
  struct FileOperations {
    std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> move;
    std::function<void(const std::filesystem::path& item)> remove;  // a file or a whole folder
    static FileOperations standard();
  };
  // Fetches whatever the repository requires and is missing below the models root.
  using Download = std::function<void(catalog::Repo repo, const std::filesystem::path& modelsDirectory,
                                      const models::ProgressHandler& progressHandler, std::stop_token stop)>;

  static constexpr const char* backupSuffix = ".pre-flexible-shape-migration";

  static RivaruAneModelCacheMigrationCoordinator& shared();

  // The standard download is ModelHub::download with no variant, no additional names and the
  // default configuration.
  explicit RivaruAneModelCacheMigrationCoordinator(FileOperations files = FileOperations::standard(),
                                                   Download download = {});

  // Recovers an interrupted repair of `repoDirectory`, then replaces its out-of-date bundles.
  // Returns at once (no download, no log line) when every bundle carries the marker. Throws the
  // recovery's or a move's file-system error, the download's error, or
  // RivaruAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: ...");
  // after a failure past the first move every moved bundle is back under its name.
  void repairIfNeeded(catalog::Repo repo, const std::filesystem::path& modelsDirectory,
                      const std::filesystem::path& repoDirectory, const models::ProgressHandler& progressHandler = {},
                      std::stop_token stop = {});

 private:
  void recoverInterruptedMigration(const std::filesystem::path& repoDirectory, const std::set<std::string>& modelNames);
  void rollback(const std::vector<std::string>& moved, const std::filesystem::path& repoDirectory);
  std::shared_ptr<std::mutex> folderLock(const std::filesystem::path& repoDirectory);

  AppLogger logger_;
  FileOperations files_;
  Download download_;
  std::mutex locksMutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> folderLocks_;
};

}  // namespace vocastrand::rivaru
