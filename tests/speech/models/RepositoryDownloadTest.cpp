/*
 * Runs whole-repository and subdirectory downloads against a fake hub and checks what ends up on
 * disk, which requests were made and what progress was reported. The fixture points REGISTRY_URL
 * at the hub and gives each test its own temporary models folder. A test fills the hub with files
 * or scripted faults, calls ModelHub, then reads the folder and the hub's request log. Counting
 * requests matters as much as comparing bytes, because reuse, serialisation and early refusal show
 * only there.
 */
#include "speech/models/RepositoryDownload.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "speech/models/HFClient.hpp"
#include "speech/models/HFTreeLister.hpp"
#include "speech/models/ModelCache.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "tests/speech/models/DownloadTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

using namespace vocastrand::models;
using vocastrand::catalog::Repo;
using downloadtest::payload;
using testsupport::readFile;
namespace fs = std::filesystem;

// Unlike a plain vector, this can take reports from several transfer threads at once. The handler
// captures this, so the log has to outlive the download it is passed to.
struct ProgressLog {
  std::mutex mutex;
  std::vector<DownloadProgress> reports;
  ProgressHandler handler() {
    return [this](const DownloadProgress& progress) {
      std::lock_guard lock(mutex);
      reports.push_back(progress);
    };
  }
};

// Tells whether a file was left alone or replaced by a copy with the same bytes: a new file put in
// its place would have another inode number, which a comparison of contents cannot show.
ino_t inode(const fs::path& file) {
  struct stat info{};
  ::stat(file.c_str(), &info);
  return info.st_ino;
}

// Paths are relative to the folder and sorted, since directory iteration has no fixed order.
// Folders are not listed, so an empty folder left behind does not show up in the result.
std::vector<fs::path> filesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(folder));
  }
  std::sort(files.begin(), files.end());
  return files;
}

class RepositoryDownloadTest : public ::testing::Test {
 protected:
  RepositoryDownloadTest() : env("REGISTRY_URL", hub.baseURL().c_str()) {}

  // A compiled model folder on the hub: a small description and a larger weight file (LFS).
  void addBundle(const std::string& repo, const std::string& bundle, unsigned seed, size_t weightSize = 3000) {
    // The seed goes into both files, so bundles with different seeds differ in content and a file
    // stored under the wrong bundle fails the byte comparison.
    hub.addFile(repo, bundle + "/coremldata.bin", "{\"seed\": " + std::to_string(seed) + "}");
    hub.addFile(repo, bundle + "/weights/weight.bin", payload(weightSize, seed));
  }

  // Counts file transfers since the log was last cleared. Tree listings go through "/api/models/"
  // paths and are left out, so a count of zero still allows the hub to have been asked for a
  // listing.
  size_t resolveRequests(const std::string& containing = "") {
    size_t count = 0;
    for (const auto& request : hub.requests()) {
      if (request.path.find("/resolve/") != std::string::npos && request.path.find(containing) != std::string::npos) {
        ++count;
      }
    }
    return count;
  }

  // The hub is declared before env because members are initialised in declaration order and the
  // constructor reads hub.baseURL() for env. Destruction runs the other way, so env goes while the
  // hub still exists.
  testsupport::FakeHub hub;
  testsupport::ScopedEnv env;
  testsupport::TempDir models;
  downloadtest::LogCapture logs;
  const std::string eouRepo = "Orvantide/parakeet-realtime-eou-120m-coreml";
  const std::string diarizerRepo = "Orvantide/speaker-diarization-coreml";
};

TEST_F(RepositoryDownloadTest, SubPathRepositoryWithARootFileDownloadsWhole) {
  // The name lengths 7, 14 and 17 serve as seeds, which gives the three bundles different
  // contents.
  for (const std::string name : {"decoder", "joint_decision", "streaming_encoder"}) {
    addBundle(eouRepo, "160ms/" + name + ".mlmodelc", name.size());
  }
  // Around the required bundles stand files that test the selection: config.json is wanted without
  // being named, Other.mlmodelc and readme.md are not wanted, and vocab.json is needed but lies at
  // the repository root, outside the sub-path. The 320ms folder is a sibling variant that should
  // not even be listed.
  hub.addFile(eouRepo, "160ms/config.json", "{\"chunk\": 160}");
  hub.addFile(eouRepo, "160ms/Other.mlmodelc/model.mil", "other");
  hub.addFile(eouRepo, "160ms/readme.md", "readme");
  hub.addFile(eouRepo, "160ms/empty.bin", "");
  hub.addFile(eouRepo, "vocab.json", "{\"a\": 0}");
  addBundle(eouRepo, "320ms/decoder.mlmodelc", 9);

  ProgressLog progress;
  ModelHub::download(Repo::parakeetEou160, models.path(), std::nullopt, {}, DownloadConfig::defaultConfig(),
                     progress.handler());

  const fs::path folder = models / "parakeet-eou-streaming/160ms";
  const std::vector<fs::path> expected = {
      "config.json",
      "decoder.mlmodelc/coremldata.bin",
      "decoder.mlmodelc/weights/weight.bin",
      "empty.bin",
      "joint_decision.mlmodelc/coremldata.bin",
      "joint_decision.mlmodelc/weights/weight.bin",
      "streaming_encoder.mlmodelc/coremldata.bin",
      "streaming_encoder.mlmodelc/weights/weight.bin",
      "vocab.json",
  };
  // Comparing the complete list also catches extras, such as a leftover partial file. It holds
  // nine files: two for each of three bundles, plus config.json, empty.bin and vocab.json.
  EXPECT_EQ(filesBelow(folder), expected);
  for (const auto& file : expected) {
    // The 160ms prefix is cut from the remote path because the local folder already stands for it.
    // The root file has no such prefix and lands beside the others.
    const auto remote = file == "vocab.json" ? fs::path("vocab.json") : fs::path("160ms") / file;
    EXPECT_EQ(readFile(folder / file), readFile(hub.root() / eouRepo / remote)) << file;
  }
  // This looks at listings as well as transfers, so walking into 320ms would fail even if nothing
  // were fetched from it.
  for (const auto& request : hub.requests()) {
    EXPECT_EQ(request.path.find("320ms"), std::string::npos) << request.path;
    EXPECT_EQ(request.path.find("Other.mlmodelc/model.mil"), std::string::npos) << request.path;
  }
  EXPECT_EQ(resolveRequests("empty.bin"), 0u) << "an empty file is created, never requested";

  ASSERT_GE(progress.reports.size(), 2u);
  // A repository download ends at 0.5, while downloadSubdirectory below runs up to 1.0. The same
  // handler therefore sees a different end value depending on the call.
  EXPECT_EQ(progress.reports.front(), (DownloadProgress{0.0, DownloadPhase::listing()}));
  EXPECT_EQ(progress.reports.back(), (DownloadProgress{0.5, DownloadPhase::downloading(9, 9)}));
  double previous = 0.0;
  for (const auto& report : progress.reports) {
    EXPECT_GE(report.fractionCompleted, previous);
    EXPECT_LE(report.fractionCompleted, 0.5);
    previous = report.fractionCompleted;
  }
  EXPECT_TRUE(logs.log->contains("Found 9 files to download"));
  EXPECT_TRUE(logs.log->contains("Downloaded all required models for parakeet-eou-streaming/160ms"));

  // Everything present: the second call transfers nothing.
  hub.clearLog();
  ModelHub::download(Repo::parakeetEou160, models.path());
  EXPECT_EQ(resolveRequests(), 0u);
}

TEST_F(RepositoryDownloadTest, PinnedRevisionWritesItsMarkerAndARevisionChangeEmptiesTheFolder) {
  addBundle(diarizerRepo, "pyannote_segmentation.mlmodelc", 1);
  addBundle(diarizerRepo, "wespeaker_v2.mlmodelc", 2);
  const fs::path folder = models / "speaker-diarization";
  const std::string pinned(Repo::diarizerRevision);

  // The very first request is already the tree of the pinned revision, and the four transfers, two
  // bundles of two files, carry the same revision in their paths.
  ModelHub::download(Repo::diarizer, models.path());
  EXPECT_EQ(readFile(folder / ".vocastrand-revision"), pinned + "\n");
  EXPECT_EQ(hub.requests().front().path, "/api/models/" + diarizerRepo + "/tree/" + pinned);
  EXPECT_EQ(resolveRequests("/resolve/" + pinned + "/"), 4u);

  models.write("speaker-diarization/stray.bin", "left over");
  // The hub serves the same bytes for "v2", yet all four files are fetched again: a marker naming
  // another revision discards the folder, and stray.bin with it. The override is not tied to the
  // fixture, so it is cleared after the download to keep it from reaching later tests.
  ModelRegistry::setRevisionOverrides({{diarizerRepo, "v2"}});
  hub.clearLog();
  ModelHub::download(Repo::diarizer, models.path());
  ModelRegistry::setRevisionOverrides({});
  EXPECT_EQ(readFile(folder / ".vocastrand-revision"), "v2\n");
  EXPECT_FALSE(fs::exists(folder / "stray.bin"));
  EXPECT_EQ(resolveRequests("/resolve/v2/"), 4u);
  EXPECT_TRUE(fs::exists(folder / "wespeaker_v2.mlmodelc/weights/weight.bin"));
}

TEST_F(RepositoryDownloadTest, LegacyFolderKeepsFilesWhoseContentIdsMatch) {
  addBundle(diarizerRepo, "pyannote_segmentation.mlmodelc", 1);
  addBundle(diarizerRepo, "wespeaker_v2.mlmodelc", 2);
  hub.addFile(diarizerRepo, "config.json", "{}");
  const fs::path folder = models / "speaker-diarization";
  // A folder from before revision markers: one bundle intact, one damaged, one unknown file.
  const auto keptWeight = models.write("speaker-diarization/pyannote_segmentation.mlmodelc/weights/weight.bin",
                                       readFile(hub.root() / diarizerRepo / "pyannote_segmentation.mlmodelc/weights/weight.bin"));
  const auto keptDescription = models.write("speaker-diarization/pyannote_segmentation.mlmodelc/coremldata.bin",
                                            readFile(hub.root() / diarizerRepo / "pyannote_segmentation.mlmodelc/coremldata.bin"));
  // Only the description is wrong here, seed 99 against 2, while the weight file matches the hub.
  // Two transfers are expected below all the same, because a bundle is kept or fetched as a unit.
  models.write("speaker-diarization/wespeaker_v2.mlmodelc/coremldata.bin", "{\"seed\": 99}");
  models.write("speaker-diarization/wespeaker_v2.mlmodelc/weights/weight.bin", payload(3000, 2));
  models.write("speaker-diarization/old-notes.txt", "unknown");

  // The hub's content ids are what sha256sum and git hash-object compute for the kept files.
  const auto listed = HFTreeLister::listTree(diarizerRepo, std::string(Repo::diarizerRevision), "",
                                             [](const std::string&, bool) { return true; },
                                             HFTreeLister::fetch(HFClient::session()));
  // The ids are checked with outside tools, so a mistake shared by the fake hub and the lister
  // would not go unnoticed. Both tools print the hash first, 64 hex digits for SHA-256 and 40 for
  // SHA-1, and substr drops what follows.
  for (const auto& file : listed) {
    if (file.path == "pyannote_segmentation.mlmodelc/weights/weight.bin") {
      const auto sha = testsupport::runProcess({"sha256sum", keptWeight.string()});
      EXPECT_EQ(file.contentID, RemoteFile::ContentID::lfsSHA256(sha.standardOutput.substr(0, 64)));
    }
    if (file.path == "pyannote_segmentation.mlmodelc/coremldata.bin") {
      const auto git = testsupport::runProcess({"git", "hash-object", keptDescription.string()});
      EXPECT_EQ(file.contentID, RemoteFile::ContentID::gitBlobSHA1(git.standardOutput.substr(0, 40)));
    }
  }
  // Taken before the download, as the comparison needs the file's identity from before the call.
  const ino_t keptInode = inode(keptWeight);
  hub.clearLog();

  ModelHub::download(Repo::diarizer, models.path());
  EXPECT_EQ(readFile(folder / ".vocastrand-revision"), std::string(Repo::diarizerRevision) + "\n");
  EXPECT_EQ(inode(keptWeight), keptInode) << "a matching file is adopted in place";
  EXPECT_EQ(resolveRequests("pyannote_segmentation"), 0u);
  EXPECT_EQ(resolveRequests("wespeaker_v2"), 2u) << "a damaged bundle is fetched again whole";
  EXPECT_EQ(readFile(folder / "wespeaker_v2.mlmodelc/coremldata.bin"), "{\"seed\": 2}");
  EXPECT_FALSE(fs::exists(folder / "old-notes.txt"));
}

TEST_F(RepositoryDownloadTest, SubdirectoryDownloadKeepsItsConcurrencyWindowAndProgress) {
  const std::string g2pRepo = "Orvantide/charsiu-g2p-byt5-coreml";
  for (int i = 0; i < 7; ++i) hub.addFile(g2pRepo, "assets/part" + std::to_string(i) + ".bin", payload(30'000, i));
  hub.addFile(g2pRepo, "assets/skip.me", "no");
  std::string faults = "{";
  // Each path maps to a list holding one fault, with a comma before every entry but the first. At
  // 150000 bytes a second a 30,000 byte part takes about 0.2 s, long enough for transfers to
  // overlap and the window to fill.
  for (int i = 0; i < 7; ++i) {
    faults += std::string(i ? "," : "") + "\"" + hub.resolvePath(g2pRepo, "assets/part" + std::to_string(i) + ".bin") +
              R"(": [{"rate": 150000}])";
  }
  hub.setFaults(faults + "}");

  DownloadConfig config;
  config.maxConcurrentFiles = 2;
  ProgressLog progress;
  // The predicate returns true for paths to leave out, the reverse of an include rule. Files land
  // directly in the models folder under "assets", with no folder for the repository in between.
  ModelHub::downloadSubdirectory(Repo::multilingualG2p, "assets", models.path(), config, progress.handler(),
                                 [](const std::string& path) { return path.ends_with(".me"); });

  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(readFile(models / ("assets/part" + std::to_string(i) + ".bin")), payload(30'000, i));
  }
  EXPECT_FALSE(fs::exists(models / "assets/skip.me"));
  // Takes the highest number of requests in flight that the hub saw during a transfer. Seven files
  // through a window of two also show that a finished transfer makes room for the next.
  int most = 0;
  for (const auto& request : hub.requests()) {
    if (request.path.find("/resolve/") != std::string::npos) most = std::max(most, request.inflight);
  }
  EXPECT_EQ(most, 2) << "two transfers at most, and the window is used";

  ASSERT_GE(progress.reports.size(), 3u);
  EXPECT_EQ(progress.reports[0], (DownloadProgress{0.0, DownloadPhase::listing()}));
  // The switch from listing to downloading is reported before any bytes arrive, with the file
  // total already known.
  EXPECT_EQ(progress.reports[1], (DownloadProgress{0.0, DownloadPhase::downloading(0, 7)}));
  EXPECT_EQ(progress.reports.back(), (DownloadProgress{1.0, DownloadPhase::downloading(7, 7)}));
  for (size_t i = 1; i < progress.reports.size(); ++i) {
    EXPECT_GE(progress.reports[i].fractionCompleted, progress.reports[i - 1].fractionCompleted);
  }
  EXPECT_TRUE(logs.log->contains("Downloaded assets from charsiu-g2p-byt5"));
}

TEST_F(RepositoryDownloadTest, FirstSubdirectoryFailureCancelsTheOtherTransfers) {
  const std::string g2pRepo = "Orvantide/charsiu-g2p-byt5-coreml";
  std::string faults = "{";
  for (int i = 0; i < 6; ++i) {
    const std::string path = "assets/part" + std::to_string(i) + ".bin";
    hub.addFile(g2pRepo, path, payload(30'000, i));
    // Part 1 answers 404 and the others are slowed to 20000 bytes a second, 1.5 s for 30,000
    // bytes. Returning within one second is thus possible only if the running transfer is cut
    // short.
    faults += std::string(i ? "," : "") + "\"" + hub.resolvePath(g2pRepo, path) + "\": [" +
              (i == 1 ? R"({"status": 404, "wait_for": ")" + hub.resolvePath(g2pRepo, "assets/part0.bin") + "\"}"
                      : std::string(R"({"rate": 20000})")) +
              "]";
  }
  hub.setFaults(faults + "}");
  DownloadConfig config;
  config.maxConcurrentFiles = 2;
  const auto started = std::chrono::steady_clock::now();
  try {
    ModelHub::downloadSubdirectory(Repo::multilingualG2p, "assets", models.path(), config);
    ADD_FAILURE() << "expected the 404 to end the download";
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadErrorKind::downloadFailed);
    EXPECT_EQ(error.path(), "assets/part1.bin");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "part0 (1.5 s) was not cancelled";
  // part1's 404 waits until part0's body is flowing, so exactly these two ever started.
  EXPECT_EQ(resolveRequests(), 2u) << "no file starts after the failure";
  // The final name appears only once a file is complete, so an interrupted transfer leaves just
  // the ".partial" file.
  EXPECT_FALSE(fs::exists(models / "assets/part0.bin"));
  EXPECT_TRUE(fs::exists(models / "assets/part0.bin.partial")) << "kept for a later resume";
}

TEST_F(RepositoryDownloadTest, HostileListingIsRefusedAndNothingOutsideChanges) {
  const std::string vadRepo = "Orvantide/silero-vad-coreml";
  // Seen from models/silero-vad, both "../outside.bin" and "a/../../outside.bin" lead to this
  // file, so a path joined without checks would overwrite it.
  const auto sentinel = models.write("outside.bin", "keep me");
  const auto tree = "/api/models/" + vadRepo + "/tree/main";
  for (const std::string hostile : {"../outside.bin", "/tmp/outside.bin", "a/../../outside.bin"}) {
    hub.setFaults(R"({")" + tree + R"(": [{"body": [{"type": "file", "path": ")" + hostile + R"(", "size": 3}]}]})");
    try {
      ModelHub::download(Repo::vad, models.path(), std::nullopt, {"../outside.bin"});
      ADD_FAILURE() << "expected a refusal of " << hostile;
    } catch (const DownloadError& error) {
      // The kind is invalidArtifact and not modelNotFound: the listed entry itself is refused, not
      // passed over as unwanted. The error carries the path exactly as the hub sent it.
      EXPECT_EQ(error.kind(), DownloadErrorKind::invalidArtifact) << hostile;
      EXPECT_EQ(error.path(), hostile);
    }
    EXPECT_EQ(readFile(sentinel), "keep me");
    EXPECT_EQ(filesBelow(models.path()), std::vector<fs::path>{"outside.bin"});
    EXPECT_EQ(resolveRequests(), 0u);
  }
  // A symbolic link inside the folder does not lead a write outside either.
  fs::create_directories(models / "silero-vad");
  // The link points back at the models folder, so "link/outside.bin" looks like an inner path but
  // resolves to the sentinel. Checking the text for ".." would miss it; the links on disk have to
  // be followed.
  fs::create_directory_symlink(models.path(), models / "silero-vad/link");
  EXPECT_THROW(ModelCache::safeJoin(models / "silero-vad", "link/outside.bin"), DownloadError);
  // Neither "a" nor "b.bin" exists, so joining must also work for paths still to be created.
  EXPECT_EQ(ModelCache::safeJoin(models / "silero-vad", "a/b.bin"), models / "silero-vad/a/b.bin");
}

TEST_F(RepositoryDownloadTest, AListingWithAFileAndAFolderOfOneNameIsRefusedBeforeAnythingIsWritten) {
  // Laid out on disk, "a" the file and "a/" the folder would replace each other: the file
  // downloaded first would be deleted to make room for the folder.
  const std::string vadRepo = "Orvantide/silero-vad-coreml";
  const auto tree = "/api/models/" + vadRepo + "/tree/main";
  hub.setFaults(R"({")" + tree + R"(": [{"body": [{"type": "file", "path": "a.mlmodelc", "size": 3},
      {"type": "file", "path": "a.mlmodelc/weights/weight.bin", "size": 3}]}]})");
  auto error = downloadtest::downloadError([&] { ModelHub::download(Repo::vad, models.path(), std::nullopt, {"a.mlmodelc"}); });
  EXPECT_EQ(error.kind(), DownloadErrorKind::invalidArtifact);
  // The error names the entry that is a plain file, not the one below the folder of the same name.
  // The second case does likewise.
  EXPECT_EQ(error.path(), "a.mlmodelc");
  EXPECT_EQ(resolveRequests(), 0u);
  EXPECT_EQ(filesBelow(models.path()), std::vector<fs::path>{});

  // A root file of a sub-path repository lands beside the sub-path's files: "vocab.json" at the
  // root and "160ms/vocab.json/x" would meet at one local path.
  const auto eouTree = "/api/models/" + eouRepo + "/tree/main";
  // Sub-path and root are listed by separate requests, and neither listing clashes by itself. The
  // conflict appears only when both are turned into local paths: "160ms/vocab.json/x" becomes
  // "vocab.json/x", beneath the root's "vocab.json".
  hub.setFaults(R"({")" + eouTree + R"(/160ms": [{"body": [{"type": "file", "path": "160ms/vocab.json/x", "size": 3}]}],
      ")" + eouTree + R"(": [{"body": [{"type": "file", "path": "vocab.json", "size": 3}]}]})");
  error = downloadtest::downloadError(
      [&] { ModelHub::download(Repo::parakeetEou160, models.path(), std::nullopt, {"vocab.json"}); });
  EXPECT_EQ(error.kind(), DownloadErrorKind::invalidArtifact);
  EXPECT_EQ(error.path(), "vocab.json");
  EXPECT_EQ(resolveRequests(), 0u);
  EXPECT_EQ(filesBelow(models.path()), std::vector<fs::path>{});
}

// A relative models folder is taken from the working directory. Its text read from "/" names
// another place (here a file "victim" in the test's folder), which must stay untouched.
TEST_F(RepositoryDownloadTest, ARelativeModelsFolderNeverTouchesTheSameAbsolutePath) {
  const std::string vadRepo = "Orvantide/silero-vad-coreml";
  const std::string bundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
  addBundle(vadRepo, bundle, 3);
  // A file rather than a folder, because code that clears blocking files out of the way would
  // delete it if it resolved the relative path from "/".
  const auto victim = models.write("victim", "not a folder");
  const fs::path workingFolder = models / "work";
  fs::create_directories(workingFolder);
  const fs::path relative = victim.relative_path();  // "tmp/.../victim"
  const fs::path previous = fs::current_path();
  fs::current_path(workingFolder);
  // The working directory belongs to the whole process, so it is restored on every way out,
  // including a throwing download. Otherwise later tests would start inside a temporary folder.
  struct Back {
    fs::path to;
    ~Back() { fs::current_path(to); }
  } back{previous};

  ModelHub::download(Repo::vad, relative);
  EXPECT_EQ(readFile(victim), "not a folder");
  const fs::path landed = workingFolder / relative / "silero-vad" / bundle;
  EXPECT_EQ(readFile(landed / "weights/weight.bin"), payload(3000, 3));
  // A file blocking a level inside the repository folder is replaced there, not elsewhere.
  fs::remove_all(landed / "weights");
  std::ofstream(landed / "weights") << "blocks";
  fs::remove(landed / "coremldata.bin");
  // fs::remove does not throw when the file is absent, so this step works whether or not the first
  // download wrote a marker.
  fs::remove(workingFolder / relative / "silero-vad" / ".vocastrand-revision");
  ModelHub::download(Repo::vad, relative);
  EXPECT_EQ(readFile(landed / "weights/weight.bin"), payload(3000, 3));
  EXPECT_EQ(readFile(victim), "not a folder");
}

TEST_F(RepositoryDownloadTest, ConcurrentDownloadsOfOneFileAreSerialised) {
  const std::string vadRepo = "Orvantide/silero-vad-coreml";
  const std::string bundle = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
  addBundle(vadRepo, bundle, 5, 200'000);
  // 200,000 bytes at 500000 a second take 0.4 s, which keeps the first transfer running while the
  // second call arrives.
  hub.setFaults(R"({")" + hub.resolvePath(vadRepo, bundle + "/weights/weight.bin") + R"(": [{"rate": 500000}]})");
  std::exception_ptr failures[2];
  {
    // An exception leaving a thread function would end the process, so each thread stores its own
    // in a separate slot. The closing brace of this block joins both threads before the slots are
    // read.
    std::jthread first([&] {
      try {
        ModelHub::download(Repo::vad, models.path());
      } catch (...) {
        failures[0] = std::current_exception();
      }
    });
    std::jthread second([&] {
      try {
        ModelHub::download(Repo::vad, models.path());
      } catch (...) {
        failures[1] = std::current_exception();
      }
    });
  }
  EXPECT_FALSE(failures[0]);
  EXPECT_FALSE(failures[1]);
  EXPECT_EQ(resolveRequests("weight.bin"), 1u) << "the second download waits and finds the file in place";
  EXPECT_EQ(readFile(models / "silero-vad" / bundle / "weights/weight.bin"), payload(200'000, 5));
}

TEST_F(RepositoryDownloadTest, OfflineModeFailsBeforeAnyRequestOrProgress) {
  ProgressLog progress;
  // Offline mode is a global switch and is turned off again below, or later tests could not reach
  // the hub. The empty progress log shows that the check comes even before the listing report at
  // 0.0.
  HFClient::setOfflineMode(true);
  try {
    ModelHub::download(Repo::vad, models.path(), std::nullopt, {}, DownloadConfig::defaultConfig(), progress.handler());
    ADD_FAILURE();
  } catch (const DownloadError& error) {
    EXPECT_EQ(std::string(error.what()), "Vocastrand offline mode: download(silero-vad) blocked");
  }
  try {
    ModelHub::downloadSubdirectory(Repo::vad, "sub", models.path(), DownloadConfig::defaultConfig(), progress.handler());
    ADD_FAILURE();
  } catch (const DownloadError& error) {
    EXPECT_EQ(std::string(error.what()), "Vocastrand offline mode: download(silero-vad/sub) blocked");
  }
  HFClient::setOfflineMode(false);
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(progress.reports.empty());
}

TEST_F(RepositoryDownloadTest, ASubdirectoryThatNamesNoFolderIsRefusedBeforeAnyRequest) {
  // These cover absolute paths, a climb out of the repository, the repository itself and an empty
  // path component. A bad argument raises std::invalid_argument instead of the DownloadError used
  // for what the hub sends.
  for (const std::string subdirectory : {"", "/", "/etc", "a/../..", ".", "a//b"}) {
    try {
      ModelHub::downloadSubdirectory(Repo::multilingualG2p, subdirectory, models.path());
      ADD_FAILURE() << subdirectory;
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find("does not name a folder inside the repository"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(fs::is_empty(models.path()));
}

TEST_F(RepositoryDownloadTest, MissingRequiredNameFailsAfterTheListing) {
  hub.addFile("Orvantide/silero-vad-coreml", "config.json", "{}");
  try {
    ModelHub::download(Repo::vad, models.path());
    ADD_FAILURE();
  } catch (const DownloadError& error) {
    EXPECT_EQ(error.kind(), DownloadErrorKind::modelNotFound);
    EXPECT_EQ(error.path(), "silero-vad-unified-256ms-v6.2.1.mlmodelc");
  }
  // The file that was found is on disk although the call threw, so the check for required names
  // does not undo or prevent the transfer of what the listing did offer.
  EXPECT_EQ(readFile(models / "silero-vad/config.json"), "{}");
}

}  // namespace
