#pragma once
// A fake model hub serving a tiny "Orvantide/pocket-tts-coreml": the packs v2.1/english (6 layers),
// v2.1/german (6 layers) and v2.1/german_24l (24 layers, with speaker_proj_weight.bin), the shared
// encoder mimi_encoderv2.mlmodelc and encoder_recover_pinv.bin at the repository root, plus files
// the skip rules leave out. The forged folders are made once per test program; every test gets
// its own hub, cache root and models folder, and a log recorder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "speech/models/HFClient.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/PocketTtsForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace pockettts_test {

inline const std::string pocketRepo = "Orvantide/pocket-tts-coreml";

// The repository as the hub publishes it, forged once.
inline const std::filesystem::path& publishedRepository() {
  static const testsupport::TempDir staging("pockettts-repo");
  static const bool made = [] {
    testsupport::writePocketTtsPack(staging / "v2.1" / "english");
    testsupport::writePocketTtsPack(staging / "v2.1" / "german");
    testsupport::writePocketTtsPack(staging / "v2.1" / "german_24l", {.layers = 24, .speakerProjection = true});
    testsupport::writePocketTtsMimiEncoder(staging / "mimi_encoderv2.mlmodelc");
    staging.write("encoder_recover_pinv.bin", testsupport::pocketTtsProjectionBytes(89));
    return true;
  }();
  (void)made;
  return staging.path();
}

// A complete voice file (the independent writer's), `layers` layers of `length` slots.
inline std::string voiceBytes(int layers, int length) {
  testsupport::TempDir dir("pockettts-voice");
  testsupport::ProcessOptions options;
  options.standardInput = R"({"voice": {"layers": )" + std::to_string(layers) + R"(, "T": )" + std::to_string(length) + "}}";
  const auto result = testsupport::runProcess(
      {testsupport::systemPython(), (testsupport::sourceDir() / "tests/support/write-safetensors.py").string(),
       (dir / "v.safetensors").string()},
      options);
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  return testsupport::readFile(dir / "v.safetensors");
}

// Turns offline mode on for its lifetime.
class OfflineMode {
 public:
  OfflineMode() { vocastrand::models::ModelHub::setOfflineMode(true); }
  ~OfflineMode() { vocastrand::models::ModelHub::setOfflineMode(false); }
};

class PocketTtsHubTest : public ::testing::Test {
 protected:
  PocketTtsHubTest() : PocketTtsHubTest(publishedRepository()) {}
  // A hub publishing `repository` (a folder laid out as the model repository) instead.
  explicit PocketTtsHubTest(const std::filesystem::path& repository)
      : registry("REGISTRY_URL", hub.baseURL().c_str()),
        cache("XDG_CACHE_HOME", (dir.path() / "cache").c_str()),
        ci("CI", nullptr) {
    hub.addFolder(pocketRepo, repository);
    // Published beside the pack, never fetched.
    hub.addFile(pocketRepo, "v2.1/english/constants/raw.npy", "raw");
    hub.addFile(pocketRepo, "v2.1/english/verify.wav", "RIFF");
    hub.addFile(pocketRepo, "v2.1/english/.DS_Store", "x");
    hub.addFile(pocketRepo, "v2.1/english/cond_prefill.mlpackage/Manifest.json", "{}");
  }

  std::filesystem::path base() const { return dir.path() / "base"; }
  std::filesystem::path repository() const { return base() / "Models" / "pocket-tts"; }
  std::filesystem::path root(const std::string& language) const { return repository() / "v2.1" / language; }

  // The repository paths of the file requests made so far, in order.
  std::vector<std::string> fileRequests() const {
    const std::string prefix = "/" + pocketRepo + "/resolve/main/";
    std::vector<std::string> paths;
    for (const auto& request : hub.requests()) {
      if (request.path.starts_with(prefix)) paths.push_back(request.path.substr(prefix.size()));
    }
    return paths;
  }
  // File requests outside the pack folder `language`, and for the single files inside it that a
  // folder download does not make (its constants_bin backfills and voices).
  std::vector<std::string> singleFileRequests(const std::string& language) const {
    std::vector<std::string> found;
    const std::string pack = "v2.1/" + language + "/";
    for (const auto& path : fileRequests()) {
      if (!path.starts_with(pack)) found.push_back(path);
    }
    return found;
  }
  std::size_t listingRequests() const {
    std::size_t count = 0;
    for (const auto& request : hub.requests()) count += request.path.starts_with("/api/models/");
    return count;
  }

  testsupport::FakeHub hub;
  testsupport::TempDir dir;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv cache;
  testsupport::ScopedEnv ci;
  testsupport::RecordingLog log;
};

}  // namespace pockettts_test
