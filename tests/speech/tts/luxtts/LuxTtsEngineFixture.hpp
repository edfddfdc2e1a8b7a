#pragma once
// What the LuxTTS engine tests share: a forged repository written once per program (read-only;
// tests that change files copy it) and prompt material.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "speech/foundation/AudioConverter.hpp"
#include "tests/support/LuxTtsForge.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::luxtts::testing {

namespace fs = std::filesystem;

class LuxTtsEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (forged_ != nullptr) return;
    forged_ = new testsupport::TempDir("luxtts-forged");
    testsupport::writeLuxTtsRepository(forged_->path() / "luxtts", {"gpu", "ane"});
  }
  // A cache root holding the forged repository (shared, read-only).
  static fs::path forgedRoot() { return forged_->path(); }
  // A writable copy of the forged repository under this test's cache root.
  fs::path copiedRoot() {
    fs::copy(forged_->path() / "luxtts", root_ / "luxtts", fs::copy_options::recursive);
    return root_.path();
  }

  // A 1-kHz-ish tone of `samples` samples at 24 kHz with RMS `rms`.
  static std::vector<float> tone(std::size_t samples, float rms) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
      out[i] = rms * std::sqrt(2.0F) * std::sin(2.0F * 3.14159265F * static_cast<float>(i) * 440.0F / 24000.0F);
    }
    return out;
  }
  // `count` letter token ids (10 ... 35, cycling).
  static std::vector<std::int64_t> letters(int count) {
    std::vector<std::int64_t> ids(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) ids[static_cast<std::size_t>(i)] = 10 + i % 26;
    return ids;
  }
  fs::path writePrompt(const std::vector<float>& samples, const std::string& name = "prompt.wav") {
    const auto bytes = AudioWAV::data(samples, 24000, false);
    return root_.write(name, std::string(bytes.begin(), bytes.end()));
  }

  testsupport::TempDir root_{"luxtts-cache"};
  testsupport::ScopedEnv noHub_{"REGISTRY_URL", "http://127.0.0.1:9"};
  testsupport::ScopedEnv ci_{"CI", nullptr};
  static testsupport::TempDir* forged_;
};

inline testsupport::TempDir* LuxTtsEngineTest::forged_ = nullptr;

}  // namespace vocastrand::luxtts::testing
