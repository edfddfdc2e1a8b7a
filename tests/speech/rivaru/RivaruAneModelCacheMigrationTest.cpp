/*
 * Exercises the replacement of cached model bundles whose program lacks the flexible-shape marker.
 * A repair moves outdated bundles aside as backups, downloads replacements from a fake hub, checks
 * them for the marker and then removes the backups; on failure it moves the backups back. The
 * fixture fills both the hub and the local folder with current bundles, and each test ages some
 * local ones before calling repair. Failures are injected through hub faults, through scripted
 * file operations, or by ending a forked child in the middle of a repair, after which a new
 * coordinator has to bring the folder into order.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "speech/catalog/ModelNames.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneModelCacheMigrationCoordinator.hpp"
#include "speech/rivaru/RivaruAneModelCompatibility.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using vocastrand::catalog::Repo;
using vocastrand::rivaru::RivaruAneError;
using Coordinator = vocastrand::rivaru::RivaruAneModelCacheMigrationCoordinator;
using testsupport::readFile;

const std::string repo = "Orvantide/rivaru-82m-coreml";
// The two programs differ in the marker alone as far as the check is concerned; the rest of the
// text is filler.
const std::string current = "program {\n  [FlexibleShapeInformation = \"shapes\"]\n}\n";
const std::string outdated = "program {\n  old\n}\n";
const std::string category = "RivaruAneModelCacheMigration";
const char* const albert = "RivaruAlbert.mlmodelc";
const char* const tail = "RivaruTail_v2.mlmodelc";

void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// The names are kept in a local so that both iterators come from the same container.
std::vector<std::string> bundleNames() {
  const auto names = vocastrand::catalog::ModelNames::RivaruAne::requiredCoreMLModels();
  return {names.begin(), names.end()};
}

class MigrationTest : public ::testing::Test {
 protected:
  // `registry` takes the hub's address, so `hub` has to be constructed first. Members are
  // initialised in declaration order, which is why `hub` stands above `registry` in the class.
  MigrationTest() : registry("REGISTRY_URL", hub.baseURL().c_str()) {
    // The hub holds current bundles; the local folder starts with current bundles too.
    for (const std::string& name : bundleNames()) {
      hub.addFile(repo, "ANE/" + name + "/model.mil", current);
      // The hub's coremldata.bin says "hub" and the local one "local", so a test can tell a
      // downloaded bundle from an original even where both programs are current.
      hub.addFile(repo, "ANE/" + name + "/coremldata.bin", "{\"hub\": \"" + name + "\"}");
      writeBundle(name, current);
    }
    hub.addFile(repo, "ANE/vocab.json", "{}");
    hub.addFile(repo, "ANE/af_heart.bin", "voice");
    writeFile(folder() / "vocab.json", "{}");
    writeFile(folder() / "af_heart.bin", "voice");
  }

  fs::path models() const { return dir.path() / "Models"; }
  fs::path folder() const { return models() / "rivaru-82m-coreml" / "ANE"; }
  // A backup sits beside its bundle under the same name plus the suffix, so moving aside and
  // restoring are renames within one folder.
  fs::path backup(const std::string& name) const { return folder() / (name + Coordinator::backupSuffix); }
  // Rewrites both files, so a bundle aged with this function still carries the "local" mark.
  void writeBundle(const std::string& name, const std::string& program) const {
    writeFile(folder() / name / "model.mil", program);
    writeFile(folder() / name / "coremldata.bin", "{\"local\": \"" + name + "\"}");
  }
  void repair(Coordinator& coordinator) const { coordinator.repairIfNeeded(Repo::rivaruAne, models(), folder()); }
  size_t fileRequests(const std::string& containing = "") const {
    size_t count = 0;
    for (const auto& request : hub.requests()) {
      // Only paths with "/resolve/" count, which leaves other hub requests out. An empty
      // `containing` is found in any path, so the default counts all file downloads.
      count += request.path.find("/resolve/") != std::string::npos && request.path.find(containing) != std::string::npos;
    }
    return count;
  }
  // Every bundle holds the marker and no backup is left.
  void expectAllCurrentWithoutBackups() const {
    for (const std::string& name : bundleNames()) {
      EXPECT_EQ(readFile(folder() / name / "model.mil"), current) << name;
      EXPECT_FALSE(fs::exists(backup(name))) << name;
    }
  }
  // Looks for the suffix on disk instead of asking by bundle name, so a leftover under an
  // unexpected name is found too.
  std::vector<std::string> backups() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().filename().string().ends_with(Coordinator::backupSuffix)) found.push_back(entry.path().filename());
    }
    return found;
  }

  testsupport::FakeHub hub;
  testsupport::TempDir dir;
  testsupport::ScopedEnv registry;
  testsupport::RecordingLog log;
};

TEST_F(MigrationTest, OutOfDateBundlesAreListedInAscendingOrder) {
  namespace compatibility = vocastrand::rivaru::RivaruAneModelCompatibility;
  writeBundle(tail, outdated);
  writeBundle(albert, outdated);
  fs::remove(folder() / "RivaruVocoder.mlmodelc" / "model.mil");  // no program: out of date
  fs::remove_all(folder() / "RivaruNoise_v2.mlmodelc");               // absent: never listed
  const auto names = vocastrand::catalog::ModelNames::RivaruAne::requiredCoreMLModels();
  // Tail was aged before albert and the vocoder lost its program, yet the list comes back sorted
  // by name. The removed noise bundle is required but not listed, since there is nothing on disk
  // to move aside.
  EXPECT_EQ(compatibility::existingBundlesRequiringMigration(folder(), names),
            (std::vector<std::string>{albert, tail, "RivaruVocoder.mlmodelc"}));
  // The marker counts wherever it stands, also split across nothing but raw bytes around it.
  writeFile(folder() / "X.mlmodelc" / "model.mil", std::string(5000, '\0') + "[FlexibleShapeInformation =");
  EXPECT_TRUE(compatibility::hasFlexibleShapeMetadata(folder() / "X.mlmodelc"));
  // Without the equals sign the text does not count as the marker, so the bare word is not enough.
  writeFile(folder() / "Y.mlmodelc" / "model.mil", "[FlexibleShapeInformation ");
  EXPECT_FALSE(compatibility::hasFlexibleShapeMetadata(folder() / "Y.mlmodelc"));
}

TEST_F(MigrationTest, ACurrentFolderIsLeftAloneWithoutARequestOrALogLine) {
  Coordinator coordinator;
  // With nothing outdated the repair ends before any request, which keeps a start with a good
  // cache usable offline.
  repair(coordinator);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(log.messages(category).empty());
  expectAllCurrentWithoutBackups();
}

TEST_F(MigrationTest, OnlyTheOutOfDateBundlesAreReplaced) {
  writeBundle(tail, outdated);
  writeBundle(albert, outdated);
  Coordinator coordinator;
  // Atomic so that the callback may run on whichever thread reports the download's progress.
  std::atomic<int> progressReports = 0;
  coordinator.repairIfNeeded(Repo::rivaruAne, models(), folder(),
                             [&](const vocastrand::models::DownloadProgress&) { ++progressReports; });
  expectAllCurrentWithoutBackups();
  // The "hub" mark shows that the whole bundle was replaced, not just its program.
  EXPECT_EQ(readFile(folder() / albert / "coremldata.bin"), std::string("{\"hub\": \"") + albert + "\"}");
  EXPECT_EQ(readFile(folder() / "RivaruVocoder.mlmodelc" / "coremldata.bin"),
            "{\"local\": \"RivaruVocoder.mlmodelc\"}");  // untouched
  EXPECT_EQ(fileRequests(), 4u);                          // two files of each of the two bundles
  EXPECT_EQ(fileRequests(albert), 2u);
  EXPECT_EQ(fileRequests(tail), 2u);
  EXPECT_GT(progressReports.load(), 0);
  EXPECT_EQ(log.messages(category),
            (std::vector<std::string>{
                "Replacing legacy Rivaru ANE bundles without OS 27 flexible-shape metadata: RivaruAlbert.mlmodelc, "
                "RivaruTail_v2.mlmodelc",
                "Rivaru ANE flexible-shape cache migration completed"}));
}

TEST_F(MigrationTest, AFailedDownloadPutsTheOldBundlesBack) {
  writeBundle(tail, outdated);
  writeBundle(albert, outdated);
  // The fault is on tail's program alone. Albert can be fetched, yet it must be rolled back as
  // well, because a repair replaces all outdated bundles or none.
  hub.setFaults(R"({")" + hub.resolvePath(repo, std::string("ANE/") + tail + "/model.mil") +
                R"(": [{"status": 404, "times": -1}]})");
  Coordinator coordinator;
  EXPECT_THROW(repair(coordinator), vocastrand::models::DownloadError);
  EXPECT_EQ(readFile(folder() / albert / "model.mil"), outdated);
  EXPECT_EQ(readFile(folder() / tail / "model.mil"), outdated);
  // The "local" mark proves that the original bundle is back and not a downloaded one with an old
  // program.
  EXPECT_EQ(readFile(folder() / albert / "coremldata.bin"), std::string("{\"local\": \"") + albert + "\"}");
  EXPECT_TRUE(backups().empty());

  // Offline the download fails at once; the folder is again as it was.
  hub.setFaults("");
  // Offline mode is a process-wide switch, so it must be turned off again before later tests.
  // EXPECT_THROW lets the test go on when it fails, so the reset below is still reached.
  vocastrand::models::ModelHub::setOfflineMode(true);
  EXPECT_THROW(repair(coordinator), vocastrand::models::DownloadError);
  vocastrand::models::ModelHub::setOfflineMode(false);
  EXPECT_EQ(readFile(folder() / tail / "model.mil"), outdated);
  EXPECT_TRUE(backups().empty());
}

TEST_F(MigrationTest, ReplacementsWithoutTheMarkerAreRolledBack) {
  writeBundle(albert, outdated);
  writeBundle(tail, outdated);
  // The hub now serves a tail that downloads without error but has no marker, so the failure comes
  // from the check after the download. Albert's replacement is good and is still undone.
  hub.addFile(repo, std::string("ANE/") + tail + "/model.mil", "still old");
  Coordinator coordinator;
  try {
    repair(coordinator);
    ADD_FAILURE() << "repair succeeded";
  } catch (const RivaruAneError& error) {
    EXPECT_STREQ(error.what(),
                 "RivaruAne download failed: Replacement bundles still lack FlexibleShapeInformation: "
                 "RivaruTail_v2.mlmodelc");
  }
  EXPECT_EQ(readFile(folder() / albert / "model.mil"), outdated);
  EXPECT_EQ(readFile(folder() / tail / "model.mil"), outdated);
  EXPECT_TRUE(backups().empty());
}

// File operations that record every call and fail where told to.
struct ScriptedFiles {
  // Calls are kept as text, "move A -> B" or "remove A", with file names only. The tests match on
  // this format, so changing it changes what their predicates catch.
  std::vector<std::string> calls;
  std::function<bool(const std::string& call)> fails = [](const std::string&) { return false; };

  // The returned functions hold a pointer to this object, so it must outlive the coordinator that
  // receives them. They pass on to the standard operations after recording.
  Coordinator::FileOperations operations() {
    const auto standard = Coordinator::FileOperations::standard();
    return {[this, standard](const fs::path& from, const fs::path& to) {
              const std::string call = "move " + from.filename().string() + " -> " + to.filename().string();
              // A call is recorded before it may fail, so a failed attempt appears in the list
              // too.
              calls.push_back(call);
              if (fails(call)) throw fs::filesystem_error("injected", from, to, std::make_error_code(std::errc::io_error));
              standard.move(from, to);
            },
            [this, standard](const fs::path& item) {
              const std::string call = "remove " + item.filename().string();
              calls.push_back(call);
              if (fails(call)) throw fs::filesystem_error("injected", item, std::make_error_code(std::errc::io_error));
              standard.remove(item);
            }};
  }
};

TEST_F(MigrationTest, AFailedMoveAsideRestoresWhatWasMovedInReverseOrder) {
  writeBundle(albert, outdated);
  writeBundle("RivaruAlignment.mlmodelc", outdated);
  writeBundle(tail, outdated);
  ScriptedFiles files;
  // The space and arrow after the bundle name limit the failure to moving tail aside; moving it
  // back would start with the suffixed name and pass.
  files.fails = [](const std::string& call) { return call.starts_with("move RivaruTail_v2.mlmodelc ->"); };
  Coordinator coordinator(files.operations());
  // Three bundles are outdated and the third move fails, so two are restored. The error that
  // reaches the caller is the one from the move, not a later one.
  EXPECT_THROW(repair(coordinator), fs::filesystem_error);
  const std::string suffix = Coordinator::backupSuffix;
  EXPECT_EQ(files.calls, (std::vector<std::string>{
                             "move RivaruAlbert.mlmodelc -> RivaruAlbert.mlmodelc" + suffix,
                             "move RivaruAlignment.mlmodelc -> RivaruAlignment.mlmodelc" + suffix,
                             "move RivaruTail_v2.mlmodelc -> RivaruTail_v2.mlmodelc" + suffix,
                             // roll-back: the last moved first; the failed name was never moved
                             "move RivaruAlignment.mlmodelc" + suffix + " -> RivaruAlignment.mlmodelc",
                             "move RivaruAlbert.mlmodelc" + suffix + " -> RivaruAlbert.mlmodelc",
                         }));
  EXPECT_EQ(readFile(folder() / albert / "model.mil"), outdated);
  EXPECT_TRUE(backups().empty());
  // All moves come before the first download, so a failure among them costs no request.
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(MigrationTest, ARollBackStepThatFailsIsLoggedAndTheOthersStillRestored) {
  writeBundle(albert, outdated);
  writeBundle(tail, outdated);
  hub.setFaults(R"({")" + hub.resolvePath(repo, std::string("ANE/") + tail + "/model.mil") + R"(": [{"status": 404}]})");
  ScriptedFiles files;
  // Rolling tail back first removes what stands under its name, and that step fails here. The
  // exact comparison leaves the removal of other items, backups included, untouched.
  files.fails = [](const std::string& call) { return call == std::string("remove ") + tail; };
  Coordinator coordinator(files.operations());
  // The caller still gets the download error; the trouble during roll-back goes to the log and
  // does not replace it.
  EXPECT_THROW(repair(coordinator), vocastrand::models::DownloadError);
  EXPECT_EQ(readFile(folder() / albert / "model.mil"), outdated);  // restored
  EXPECT_TRUE(fs::exists(backup(tail)));                             // left for the next recovery
  const auto lines = log.messages(category);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("Failed to roll back Rivaru ANE cache migration for RivaruTail_v2.mlmodelc: "))
      << lines.back();

  // The next repair recovers the old bundle from its backup and replaces it properly.
  hub.setFaults("");
  // This coordinator uses the standard file operations. It finds tail's backup, moves it back into
  // place, sees that it is outdated and then runs an ordinary replacement.
  Coordinator next;
  repair(next);
  expectAllCurrentWithoutBackups();
  const auto after = log.messages(category);
  EXPECT_NE(std::find(after.begin(), after.end(),
                      "Recovered interrupted Rivaru ANE cache migration for RivaruTail_v2.mlmodelc"),
            after.end());
}

TEST_F(MigrationTest, ABackupThatCannotBeRemovedIsAWarningAndGoesOnTheNextRun) {
  writeBundle(albert, outdated);
  ScriptedFiles files;
  // The dot at the end makes this match the backup, whose suffix follows the bundle name, and not
  // the bundle itself.
  files.fails = [](const std::string& call) { return call.starts_with("remove RivaruAlbert.mlmodelc."); };
  Coordinator coordinator(files.operations());
  repair(coordinator);
  EXPECT_EQ(readFile(folder() / albert / "model.mil"), current);
  const auto lines = log.messages(category);
  // The three lines are the replacement notice, the warning and the completion. The leftover
  // backup does not turn the repair into a failure, since the new bundle is already in place.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("Could not remove Rivaru ANE migration backup at " + backup(albert).string() + ": "))
      << lines[1];
  EXPECT_EQ(lines[2], "Rivaru ANE flexible-shape cache migration completed");

  hub.clearLog();
  Coordinator next;
  repair(next);
  expectAllCurrentWithoutBackups();
  EXPECT_TRUE(hub.requests().empty());
  // The log was not cleared, so an unchanged count of 3 means that the second run wrote nothing.
  EXPECT_EQ(log.messages(category).size(), 3u);  // a stale backup goes silently
}

// A process that dies at any point of a repair leaves a folder that the next start recovers or
// rolls back: the repair runs in a child process that exits on the spot when it reaches
// `crashPoint` (the n-th file operation, or the first progress report of the download).
struct CrashPoint {
  // Shown in failure messages to say which crash point went wrong.
  const char* what;
  int fileOperation;  // 1-based; 0 for none
  bool duringDownload;
  bool recoveryLogged;  // the next start logs "Recovered interrupted ..."
  bool downloads;       // the next start fetches bundles again
};

class MigrationCrashTest : public MigrationTest, public ::testing::WithParamInterface<CrashPoint> {};

TEST_P(MigrationCrashTest, TheNextStartRecoversOrRollsBack) {
  const CrashPoint point = GetParam();
  writeBundle(albert, outdated);
  writeBundle(tail, outdated);
  // The child works on the same folder on disk but on its own copy of memory. What it counts or
  // logs in its own objects does not reach the parent, so its exit status has to carry the
  // outcome.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int operations = 0;
    const auto standard = Coordinator::FileOperations::standard();
    auto countAndMaybeCrash = [&] {
      // The count rises before the operation runs, so stopping at number n leaves n - 1 operations
      // done. With 0 the test never matches, because the first value compared is 1. _exit skips
      // destructors, so the child does not clean up the shared folder.
      if (++operations == point.fileOperation) _exit(0);
    };
    Coordinator coordinator({[&](const fs::path& from, const fs::path& to) {
                               countAndMaybeCrash();
                               standard.move(from, to);
                             },
                             [&](const fs::path& item) {
                               countAndMaybeCrash();
                               standard.remove(item);
                             }});
    try {
      coordinator.repairIfNeeded(Repo::rivaruAne, models(), folder(),
                                 [&](const vocastrand::models::DownloadProgress& progress) {
                                   // Waits for progress above zero, so that the child stops once
                                   // the download is under way and both old bundles are already
                                   // aside.
                                   if (point.duringDownload && progress.fractionCompleted > 0.0) _exit(0);
                                 });
    } catch (...) {
      // Exit codes tell the cases apart: 0 for the crash point, 1 for a repair that ran to its
      // end, 2 for an exception.
      _exit(2);
    }
    _exit(1);  // the crash point was never reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal fails here, before its exit status is read.
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << point.what << ": the child did not stop at its crash point";
  // Each crash point must leave at least one backup, otherwise the next start would have nothing
  // to recover or tidy up.
  EXPECT_FALSE(backups().empty()) << point.what;

  hub.clearLog();
  // Remembers where the log stood so that only lines from the next start are judged; the hub's
  // request list is cleared for the same reason.
  const size_t linesBefore = log.messages(category).size();
  Coordinator next;
  repair(next);
  expectAllCurrentWithoutBackups();
  const auto lines = log.messages(category);
  const std::vector<std::string> newLines(lines.begin() + static_cast<long>(linesBefore), lines.end());
  const bool recovered = std::any_of(newLines.begin(), newLines.end(), [](const std::string& line) {
    return line.starts_with("Recovered interrupted Rivaru ANE cache migration for ");
  });
  EXPECT_EQ(recovered, point.recoveryLogged) << point.what;
  // Replacements already in place are kept and their backups dropped without a download. Otherwise
  // the old bundles come back first and are then fetched anew.
  EXPECT_EQ(fileRequests() > 0, point.downloads) << point.what;
  EXPECT_EQ(readFile(folder() / "RivaruVocoder.mlmodelc" / "coremldata.bin"), "{\"local\": \"RivaruVocoder.mlmodelc\"}");
}

// With two outdated bundles the operations are: 1 move albert aside, 2 move tail aside, 3 remove
// albert's backup, 4 remove tail's. Stopping at 2 therefore leaves one bundle aside, at 3 both
// backups, at 4 only tail's. The names come from the index because googletest does not accept the
// spaces and commas of `what`.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, MigrationCrashTest,
    ::testing::Values(CrashPoint{"after the first bundle was moved aside", 2, false, true, true},
                      CrashPoint{"with both bundles moved aside", 0, true, true, true},
                      CrashPoint{"after the replacements arrived, before any backup was removed", 3, false, false,
                                 false},
                      CrashPoint{"after the first backup was removed", 4, false, false, false}),
    [](const ::testing::TestParamInfo<CrashPoint>& info) { return "Point" + std::to_string(info.index); });

}  // namespace
