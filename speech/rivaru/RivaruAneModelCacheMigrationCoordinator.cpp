/*
 * Replaces cached model bundles that lack flexible-shape metadata, keeping the old ones until the
 * new ones prove good. A repair holds a lock for its folder, first settles what an interrupted run
 * left behind, then renames the outdated bundles to backup names, downloads the repository and
 * checks the replacements. A failed move, download or check puts the old bundles back and throws;
 * success deletes the backups. The backup files on disk are the only record of a run in progress,
 * so recovery works from them after a restart.
 */
#include "speech/rivaru/RivaruAneModelCacheMigrationCoordinator.hpp"

#include <exception>

#include "platform/core/DomainError.hpp"
#include "speech/catalog/ModelNames.hpp"
#include "speech/models/RepositoryDownload.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneModelCompatibility.hpp"

namespace vocastrand::rivaru {

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself and not at a link's target, so a dangling symbolic link counts as
// present. A path whose status cannot be read counts as absent.
bool itemExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// The backup sits beside its bundle, so moving it aside is a rename within one folder and copies
// no model data.
fs::path backupOf(const fs::path& repoDirectory, const std::string& name) {
  return repoDirectory / (name + RivaruAneModelCacheMigrationCoordinator::backupSuffix);
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

void standardDownload(catalog::Repo repo, const fs::path& modelsDirectory, const models::ProgressHandler& progress,
                      std::stop_token stop) {
  models::ModelHub::download(repo, modelsDirectory, std::nullopt, {}, models::DownloadConfig::defaultConfig(), progress,
                             std::nullopt, stop);
}

}  // namespace

// These overloads of rename and remove_all throw on failure, which the repair and rollback steps
// rely on to notice it. Removing a path that does not exist is no error.
RivaruAneModelCacheMigrationCoordinator::FileOperations RivaruAneModelCacheMigrationCoordinator::FileOperations::standard() {
  return {[](const fs::path& from, const fs::path& to) { fs::rename(from, to); },
          [](const fs::path& item) { fs::remove_all(item); }};
}

// The folder locks belong to the instance, so repairs exclude one another only when they go
// through the same coordinator.
RivaruAneModelCacheMigrationCoordinator& RivaruAneModelCacheMigrationCoordinator::shared() {
  static RivaruAneModelCacheMigrationCoordinator instance;
  return instance;
}

RivaruAneModelCacheMigrationCoordinator::RivaruAneModelCacheMigrationCoordinator(FileOperations files,
                                                                                 Download download)
    : logger_("RivaruAneModelCacheMigration"),
      files_(std::move(files)),
      download_(download ? std::move(download) : Download(standardDownload)) {}

// Resolving links and ".." gives one key to different spellings of a folder: models/a/../repo and
// models/repo share a mutex when a is a plain folder. Weak canonicalisation also accepts a folder
// that does not exist yet. locksMutex_ covers just the map lookup, so a long repair of one folder
// does not block another.
std::shared_ptr<std::mutex> RivaruAneModelCacheMigrationCoordinator::folderLock(const fs::path& repoDirectory) {
  std::error_code error;
  fs::path key = fs::weakly_canonical(repoDirectory, error);
  if (error) key = fs::absolute(repoDirectory, error).lexically_normal();
  std::lock_guard lock(locksMutex_);
  auto& entry = folderLocks_[key.string()];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

void RivaruAneModelCacheMigrationCoordinator::repairIfNeeded(catalog::Repo repo, const fs::path& modelsDirectory,
                                                             const fs::path& repoDirectory,
                                                             const models::ProgressHandler& progressHandler,
                                                             std::stop_token stop) {
  // A second repair of the same folder waits for the first to finish; otherwise its recovery
  // would take the first one's moved-aside bundles for the leftovers of a crash.
  const auto lock = folderLock(repoDirectory);
  // Held to the end of the repair, download included. The shared pointer is declared first and so
  // outlives the guard that uses its mutex.
  std::lock_guard serialised(*lock);

  const std::set<std::string> modelNames = catalog::ModelNames::RivaruAne::requiredCoreMLModels();
  // Must run before the scan below: a bundle that exists only as a backup has to be back under its
  // own name to be found as needing migration.
  recoverInterruptedMigration(repoDirectory, modelNames);

  const auto names = RivaruAneModelCompatibility::existingBundlesRequiringMigration(repoDirectory, modelNames);
  if (names.empty()) return;
  logger_.warning("Replacing legacy Rivaru ANE bundles without OS 27 flexible-shape metadata: " + joined(names));

  // Holds the bundles moved so far. If the first of three moves and the second fails, rollback
  // touches just the first; the other two still have their own names.
  std::vector<std::string> moved;
  for (const std::string& name : names) {
    try {
      files_.move(repoDirectory / name, backupOf(repoDirectory, name));
    } catch (...) {
      rollback(moved, repoDirectory);
      throw;
    }
    moved.push_back(name);
  }

  try {
    download_(repo, modelsDirectory, progressHandler, stop);
  } catch (...) {
    // Reached on cancellation as well as on download errors. The bare throw passes on the original
    // exception after the old bundles are back.
    rollback(moved, repoDirectory);
    throw;
  }

  // The replacements are checked before a backup is deleted. If one of three still lacks the
  // metadata, all three are rolled back, so the folder does not end up with a mix of old and new.
  std::vector<std::string> stillLacking;
  for (const std::string& name : moved) {
    if (!RivaruAneModelCompatibility::hasFlexibleShapeMetadata(repoDirectory / name)) stillLacking.push_back(name);
  }
  if (!stillLacking.empty()) {
    rollback(moved, repoDirectory);
    throw RivaruAneError::downloadFailed("Replacement bundles still lack FlexibleShapeInformation: " +
                                         joined(stillLacking));
  }

  for (const std::string& name : moved) {
    const fs::path backup = backupOf(repoDirectory, name);
    try {
      files_.remove(backup);
    } catch (const std::exception& error) {
      // A backup that cannot be deleted does not fail the repair: the next call finds it beside a
      // good bundle and tries the removal again.
      logger_.warning("Could not remove Rivaru ANE migration backup at " + backup.string() + ": " + error.what());
    }
  }
  logger_.info("Rivaru ANE flexible-shape cache migration completed");
}

void RivaruAneModelCacheMigrationCoordinator::recoverInterruptedMigration(const fs::path& repoDirectory,
                                                                          const std::set<std::string>& modelNames) {
  for (const std::string& name : modelNames) {
    const fs::path backup = backupOf(repoDirectory, name);
    if (!itemExists(backup)) continue;
    const fs::path bundle = repoDirectory / name;
    if (RivaruAneModelCompatibility::hasFlexibleShapeMetadata(bundle)) {
      // The earlier repair had its replacement in place; only the backup is left over.
      try {
        files_.remove(backup);
      } catch (const std::exception& error) {
        logger_.warning("Could not remove stale Rivaru ANE migration backup at " + backup.string() + ": " +
                        error.what());
      }
      continue;
    }
    // The bundle lacks the metadata, for instance because a download broke off, so the backup
    // takes its place. The name is cleared first, since a rename onto a folder with content fails.
    // Errors here reach the caller and stop the repair before it moves anything else.
    if (itemExists(bundle)) files_.remove(bundle);
    files_.move(backup, bundle);
    logger_.info("Recovered interrupted Rivaru ANE cache migration for " + name);
  }
}

// Undoes the moves in reverse order. Standard exceptions are logged per bundle, so one failure
// does not keep the others from being restored or hide the error that led here.
void RivaruAneModelCacheMigrationCoordinator::rollback(const std::vector<std::string>& moved,
                                                       const fs::path& repoDirectory) {
  for (auto name = moved.rbegin(); name != moved.rend(); ++name) {
    const fs::path bundle = repoDirectory / *name;
    const fs::path backup = backupOf(repoDirectory, *name);
    try {
      if (itemExists(bundle)) files_.remove(bundle);
    } catch (const std::exception& error) {
      logger_.error("Failed to roll back Rivaru ANE cache migration for " + *name + ": " + error.what());
      // Without a free name the backup cannot be moved back, so it stays where it is for the
      // recovery step of the next repair.
      continue;
    }
    try {
      if (itemExists(backup)) files_.move(backup, bundle);
    } catch (const std::exception& error) {
      logger_.error("Failed to roll back Rivaru ANE cache migration for " + *name + ": " + error.what());
    }
  }
}

}  // namespace vocastrand::rivaru
