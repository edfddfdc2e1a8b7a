/*
 * Checks the steps that bring one asset file to disk: judging its path, building its URL, fetching
 * it and comparing its bytes with a manifest or tree entry. ensureFile joins them: it takes a
 * relative path, a root, a fetcher and a content test, calls the fetcher when the local copy fails
 * the test, and tests the download before replacing anything. EnsureFileTest gives it in-memory
 * fetchers that count their calls, while V3FetchTest runs the real fetch against a local fake hub.
 * Repository overrides and offline mode are process-wide, so the tests that set them reset them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stop_token>

#include "platform/core/DomainError.hpp"
#include "platform/crypto/Digest.hpp"
#include "speech/models/DownloadTypes.hpp"
#include "speech/models/HFClient.hpp"
#include "speech/models/ModelRegistry.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneV3Assets.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ManualClock.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
namespace v3 = vocastrand::rivaru::RivaruAneV3Assets;
using vocastrand::rivaru::RivaruAneError;
using vocastrand::rivaru::RivaruAneErrorKind;
using testsupport::readFile;

const std::string repo = "Orvantide/rivaru-82m-coreml";

// The message of a RivaruAneError thrown by `call` (fails the test when none or another error).
template <class Call>
std::string downloadFailure(Call&& call) {
  try {
    call();
  } catch (const RivaruAneError& error) {
    EXPECT_EQ(error.kind(), RivaruAneErrorKind::downloadFailed);
    return error.description();  // what() would end at a NUL byte
  }
  // ADD_FAILURE is non-fatal and so allowed here; the fatal gtest macros need a function that
  // returns void.
  ADD_FAILURE() << "no RivaruAneError";
  return {};
}

v3::File fileEntry(const std::string& path, const std::string& content) {
  return {path, static_cast<std::int64_t>(content.size()), platform::crypto::sha256Hex(content)};
}

// The stream is a temporary, so it is flushed and closed at the end of its statement and a read
// right after the call sees all the bytes.
void writeFile(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

TEST(RivaruAneV3AssetFiles, UnsafePathsAreRefusedWithThePath) {
  // Covers empty, "." and ".." components, an absolute path, and characters that would change
  // meaning in a URL or on disk. The last entry needs its explicit length, since a plain literal
  // would end at the NUL.
  const std::vector<std::string> unsafe = {"",   "a//b", "a/b/", "./a",   "a/../b",  "..",
                                           "/a", "a?b",  "a#b",  "a%20b", "a\\b", std::string("a\0b", 3)};
  for (const std::string& path : unsafe) {
    EXPECT_EQ(downloadFailure([&] { v3::validatePath(path); }),
              "RivaruAne download failed: Unsafe asset path: " + path)
        << path;
  }
  // Dots inside a name, upper case and spaces are accepted; dots matter only when they make up a
  // whole component.
  for (const char* path : {"fast/RivaruAlbert_32.mlpackage/Manifest.json", "a.b/c", "vocab.json", "A/B", "a b"}) {
    EXPECT_NO_THROW(v3::validatePath(path)) << path;
  }
}

TEST(RivaruAneV3AssetFiles, RemoteURLIsTheResolveURLWithoutRepositoryOverrides) {
  // Only the text of the URL is compared, so nothing has to listen at this address.
  testsupport::ScopedEnv registry("REGISTRY_URL", "http://127.0.0.1:9");
  vocastrand::models::ModelRegistry::setRepoOverrides({{repo, "Other/mirror"}});
  EXPECT_EQ(v3::remoteURL("ANE/vocab.json", "0123abcd"),
            "http://127.0.0.1:9/Orvantide/rivaru-82m-coreml/resolve/0123abcd/ANE/vocab.json");
  // The overrides are static state, and later tests in the same process would still see the mirror
  // if they were left in place.
  vocastrand::models::ModelRegistry::setRepoOverrides({});

  EXPECT_EQ(downloadFailure([] { v3::remoteURL("a/../b", "main"); }),
            "RivaruAne download failed: Unsafe asset path: a/../b");
  // The path is fine here; the space in the revision makes the URL invalid, which gives a
  // different message from an unsafe path.
  EXPECT_EQ(downloadFailure([] { v3::remoteURL("vocab.json", "bad revision"); }),
            "RivaruAne download failed: Invalid asset URL");
}

TEST(RivaruAneV3AssetFiles, ManifestEntriesMatchBySizeAndLowerCaseSHA256) {
  const std::string content = "rivaru";
  const v3::File entry = fileEntry("x", content);
  EXPECT_TRUE(v3::matches(content, entry));
  EXPECT_FALSE(v3::matches("rivarU", entry));  // same size, one byte differs
  EXPECT_FALSE(v3::matches("rivaru!", entry));
  v3::File shorter = entry;
  // The digest is still the right one, so this shows that size and digest must both match: 6 bytes
  // of content against a stated 5.
  shorter.bytes = 5;
  EXPECT_FALSE(v3::matches(content, shorter));
  v3::File upper = entry;
  // Digits have no upper case, so this changes only the letters a to f; the digest is compared as
  // text, case included.
  std::transform(upper.sha256.begin(), upper.sha256.end(), upper.sha256.begin(), ::toupper);
  EXPECT_FALSE(v3::matches(content, upper));
}

// The size must be present and equal. Then the LFS digest decides alone if there is one, and the
// blob id is consulted only without it.
TEST(RivaruAneV3AssetFiles, TreeEntriesMatchByLFSDigestElseGitBlobId) {
  const std::string abc = "abc";
  // The git blob id of abc is the SHA-1 of "blob 3", a zero byte and abc.
  const std::string blob = platform::crypto::sha1Hex(std::string("blob 3\0abc", 10));
  const std::string sha256 = platform::crypto::sha256Hex(abc);
  struct Case {
    const char* what;
    v3::TreeFile entry;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"blob id", {"file", "p", 3, blob, std::nullopt}, true},
      {"blob id of other content", {"file", "p", 3, platform::crypto::sha1Hex("x"), std::nullopt}, false},
      {"lfs digest", {"file", "p", 3, std::nullopt, v3::TreeFile::LFS{sha256}}, true},
      {"lfs wins over a wrong oid", {"file", "p", 3, std::string("0000"), v3::TreeFile::LFS{sha256}}, true},
      {"lfs mismatch is not rescued by the oid", {"file", "p", 3, blob, v3::TreeFile::LFS{blob}}, false},
      {"no size", {"file", "p", std::nullopt, blob, std::nullopt}, false},
      {"wrong size", {"file", "p", 4, blob, std::nullopt}, false},
      {"neither lfs nor oid", {"file", "p", 3, std::nullopt, std::nullopt}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(v3::matches(abc, c.entry), c.matches) << c.what;
}

// The digests the code computes are those of the standard tools.
TEST(RivaruAneV3AssetFiles, DigestsAgreeWithSha256sumAndGitHashObject) {
  // A machine without these tools fails the test here instead of skipping it.
  ASSERT_TRUE(testsupport::programAvailable("sha256sum") && testsupport::programAvailable("git"));
  testsupport::TempDir dir;
  std::string large(300'000, '\0');
  // Fills the buffer with varying bytes, many of them outside ASCII: index 1 gives 7919 >> 3 =
  // 989, whose low byte is 0xDD.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 3);
  const std::vector<std::string> contents = {"", "abc", std::string("line\n\0tail", 10), large};
  for (const std::string& content : contents) {
    const fs::path file = dir.path() / "content.bin";
    writeFile(file, content);
    const auto sum = testsupport::runProcess({"sha256sum", file.string()});
    ASSERT_EQ(sum.exitStatus, 0);
    // Without --no-filters, git could apply configured conversions such as line endings and hash
    // something other than the raw bytes.
    const auto object = testsupport::runProcess({"git", "hash-object", "--no-filters", file.string()});
    ASSERT_EQ(object.exitStatus, 0) << object.standardError;
    // sha256sum prints 64 hex digits and then the file name, and git prints 40 digits and a
    // newline, so both outputs are cut to the digest.
    const std::string sha256 = sum.standardOutput.substr(0, 64);
    const std::string blob = object.standardOutput.substr(0, 40);
    EXPECT_TRUE(v3::matches(content, v3::File{"content.bin", static_cast<std::int64_t>(content.size()), sha256}));
    EXPECT_TRUE(v3::matches(content, v3::TreeFile{"file", "content.bin", static_cast<std::int64_t>(content.size()),
                                                  blob, std::nullopt}));
  }
}

class EnsureFileTest : public ::testing::Test {
 protected:
  // A fetcher that counts its calls and answers `served`.
  v3::Fetcher fetcher(const std::string& served) {
    // The answer is captured by value and outlives the caller's string, but the counter is reached
    // through the fixture, so a fetcher must not outlive its test.
    return [this, served] {
      ++fetches;
      return served;
    };
  }
  // Builds a test that accepts exactly the expected bytes. The entry's path "f" plays no part in
  // matching, so one test serves files of differing names.
  v3::ContentTest test(const std::string& expected) {
    const v3::File entry = fileEntry("f", expected);
    return [entry](std::string_view bytes) { return v3::matches(bytes, entry); };
  }
  fs::path root() const { return dir.path(); }

  testsupport::TempDir dir;
  // One counter serves all fetchers of a test, so the expected values below are running totals.
  int fetches = 0;
};

TEST_F(EnsureFileTest, MissingOrWrongFilesAreFetchedAndGoodOnesLeftAlone) {
  const std::string good = "verified content";
  v3::ensureFile("fast/native-source.json", root(), fetcher(good), test(good));
  EXPECT_EQ(fetches, 1);
  EXPECT_EQ(readFile(root() / "fast/native-source.json"), good);

  // This is the last write time. A rewrite with equal bytes would pass a comparison of contents
  // but would move this time.
  const auto inode = fs::last_write_time(root() / "fast/native-source.json");
  v3::ensureFile("fast/native-source.json", root(), fetcher(good), test(good));
  EXPECT_EQ(fetches, 1);  // present and matching: nothing read from the network, nothing written
  EXPECT_EQ(fs::last_write_time(root() / "fast/native-source.json"), inode);

  writeFile(root() / "fast/native-source.json", "verified contenT");  // right size, one byte off
  v3::ensureFile("fast/native-source.json", root(), fetcher(good), test(good));
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(readFile(root() / "fast/native-source.json"), good);
  for (const auto& entry : fs::directory_iterator(root() / "fast")) {
    EXPECT_EQ(entry.path().filename(), "native-source.json");  // no temporary file left behind
  }
}

TEST_F(EnsureFileTest, AFetchThatFailsTheTestIsRefusedAndTheOldFileStays) {
  writeFile(root() / "vocab.json", "old");
  // The downloaded bytes are tested before the old file is touched, so a refused download costs
  // nothing that was there.
  EXPECT_EQ(downloadFailure([&] { v3::ensureFile("vocab.json", root(), fetcher("wrong size!"), test("new")); }),
            "RivaruAne download failed: Checksum mismatch: vocab.json");
  EXPECT_EQ(readFile(root() / "vocab.json"), "old");

  // An entry that can never match downloads on every call and fails every time.
  const v3::TreeFile sizeless{"file", "ANE/x.bin", std::nullopt, platform::crypto::gitBlobSHA1("x"), std::nullopt};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(downloadFailure([&] {
                v3::ensureFile("base/x.bin", root(), fetcher("x"),
                               [&](std::string_view bytes) { return v3::matches(bytes, sizeless); });
              }),
              "RivaruAne download failed: Checksum mismatch: base/x.bin");
  }
  // One fetch for vocab.json and two for base/x.bin: a failure is not remembered, so each call
  // tries again.
  EXPECT_EQ(fetches, 3);
  EXPECT_FALSE(fs::exists(root() / "base/x.bin"));
}

TEST_F(EnsureFileTest, ACompiledSiblingExemptsThePackageFiles) {
  const std::string package = "fast/RivaruAlbert_32.mlpackage/";
  // The compiled folder without its description does not count: package files are checked.
  fs::create_directories(root() / "fast/RivaruAlbert_32.mlmodelc");
  // The folder lacks coremldata.bin, so the Manifest.json of the package is still fetched and
  // written.
  v3::ensureFile(package + "Manifest.json", root(), fetcher("m"), test("m"));
  EXPECT_EQ(fetches, 1);

  writeFile(root() / "fast/RivaruAlbert_32.mlmodelc/coremldata.bin", "{}");
  for (const char* file : {"Manifest.json", "Data/com.apple.CoreML/weights/weight.bin"}) {
    // The served bytes could not pass this test, so a call that returns quietly shows that neither
    // the disk copy nor the network was consulted.
    v3::ensureFile(package + file, root(), fetcher("other"), test("never"));
  }
  EXPECT_EQ(fetches, 1);
  EXPECT_FALSE(fs::exists(root() / package / "Data"));

  // A path with ".mlpackage/" twice takes the stem before the first one.
  v3::ensureFile("fast/RivaruAlbert_32.mlpackage/inner.mlpackage/x", root(), fetcher("x"), test("never"));
  EXPECT_EQ(fetches, 1);
  writeFile(root() / "fast/RivaruAlbert_32.mlpackage/inner.mlmodelc/coremldata.bin", "{}");
  // There is no fast/Other.mlmodelc, so the file is fetched, bringing the total to 2, and then
  // refused because "x" is not "never".
  EXPECT_THROW(v3::ensureFile("fast/Other.mlpackage/inner.mlpackage/x", root(), fetcher("x"), test("never")),
               RivaruAneError);
  EXPECT_EQ(fetches, 2);

  // A plain file named like a compiled folder is no compiled bundle.
  writeFile(root() / "decoder/D.mlmodelc", "not a folder");
  // A bundle must be a folder with its coremldata.bin inside; a plain file or a missing path gives
  // false, not an error.
  EXPECT_FALSE(v3::isCompiledBundle(root() / "decoder/D.mlmodelc"));
  EXPECT_TRUE(v3::isCompiledBundle(root() / "fast/RivaruAlbert_32.mlmodelc"));
  EXPECT_FALSE(v3::isCompiledBundle(root() / "missing.mlmodelc"));
}

TEST_F(EnsureFileTest, ACancelledCallStopsBeforeAnyRead) {
  std::stop_source source;
  source.request_stop();
  EXPECT_THROW(v3::ensureFile("vocab.json", root(), fetcher("v"), test("v"), source.get_token()),
               platform::CancellationError);
  EXPECT_EQ(fetches, 0);
  EXPECT_FALSE(fs::exists(root() / "vocab.json"));
}

TEST_F(EnsureFileTest, ALocalPathLeadingOutsideTheRootThroughALinkIsRefused) {
  testsupport::TempDir outside;
  fs::create_directories(root() / "v3");
  // The text of base/Manifest.json is a proper relative path; only following the link on disk
  // shows that it ends outside the root. The refusal therefore has to come from the resolved
  // location, before the fetch.
  fs::create_directory_symlink(outside.path(), root() / "v3" / "base");
  EXPECT_THROW(v3::ensureFile("base/Manifest.json", root() / "v3", fetcher("m"), test("m")),
               vocastrand::models::DownloadError);
  EXPECT_EQ(fetches, 0);
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

class V3FetchTest : public ::testing::Test {
 protected:
  V3FetchTest() : registry("REGISTRY_URL", hub.baseURL().c_str()) {}
  // Declared before the environment override because members are initialised in this order and the
  // override needs the hub's address.
  testsupport::FakeHub hub;
  testsupport::ScopedEnv registry;
};

TEST_F(V3FetchTest, FetchGetsTheFileAtTheRevisionWithRetriesLabelledByPath) {
  hub.addFile(repo, "ANE-v3/manifest.json", "{\"schema_version\": 1}");
  const std::string revision(40, 'a');
  testsupport::ManualClockScope clock;
  testsupport::RecordingLog log;
  // The list holds a single fault, so the first request gets a 500 and the retry gets the file:
  // two requests in all.
  hub.setFaults(R"({")" + hub.resolvePath(repo, "ANE-v3/manifest.json", revision) + R"(": [{"status": 500}]})");
  EXPECT_EQ(v3::fetch("ANE-v3/manifest.json", revision), "{\"schema_version\": 1}");
  EXPECT_EQ(hub.requestsFor(hub.resolvePath(repo, "ANE-v3/manifest.json", revision)).size(), 2u);
  bool labelled = false;
  for (const auto& line : log.messages("DownloadUtils")) {
    // The label is "Rivaru ANE-v3" followed by the path, which itself begins with ANE-v3, hence
    // the repetition.
    labelled = labelled || line.find(" for Rivaru ANE-v3 ANE-v3/manifest.json failed") != std::string::npos;
  }
  EXPECT_TRUE(labelled);

  // A file the hub keeps failing on with a server error is tried four times; a missing one once.
  hub.clearLog();
  // A count of -1 keeps the fault in force for every request, so the number of requests shows
  // where the retries end.
  hub.setFaults(R"({")" + hub.resolvePath(repo, "ANE-v3/manifest.json", revision) + R"(": [{"status": 502, "times": -1}]})");
  EXPECT_THROW(v3::fetch("ANE-v3/manifest.json", revision), vocastrand::models::DownloadError);
  EXPECT_EQ(hub.requestsFor(hub.resolvePath(repo, "ANE-v3/manifest.json", revision)).size(), 4u);
  EXPECT_THROW(v3::fetch("ANE-v3/missing.json", revision), vocastrand::models::DownloadError);
  EXPECT_EQ(hub.requestsFor(hub.resolvePath(repo, "ANE-v3/missing.json", revision)).size(), 1u);
}

TEST_F(V3FetchTest, OfflineModeFailsWithoutARequest) {
  hub.addFile(repo, "ANE/vocab.json", "{}");
  vocastrand::models::ModelHub::setOfflineMode(true);
  try {
    v3::fetch("ANE/vocab.json", "main");
    ADD_FAILURE() << "fetched while offline";
  } catch (const vocastrand::models::DownloadError& error) {
    EXPECT_EQ(error.kind(), vocastrand::models::DownloadErrorKind::networkDisabled);
  }
  // The mode is process-wide. The expected error is caught above so that control reaches this
  // reset.
  vocastrand::models::ModelHub::setOfflineMode(false);
  // The hub does hold the file, so an empty request log shows that the refusal came before any
  // connection was used.
  EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
