#include "speech/models/DownloadTypes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/core/DomainError.hpp"

namespace vocastrand::models {
namespace {

TEST(DownloadErrorTest, EveryCaseHasItsDescription) {
  const auto underlying = std::make_exception_ptr(platform::URLError(platform::URLErrorCode::timedOut, "The request timed out."));
  struct Case {
    DownloadError error;
    DownloadErrorKind kind;
    std::string description;
  };
  const std::vector<Case> cases = {
      {DownloadError::rateLimited(429, "slow down"), DownloadErrorKind::rateLimited,
       "Hugging Face rate limit encountered: slow down"},
      {DownloadError::downloadFailed("a/b.bin", underlying), DownloadErrorKind::downloadFailed,
       "Failed to download a/b.bin: The request timed out."},
      {DownloadError::modelNotFound("m.mlmodelc"), DownloadErrorKind::modelNotFound, "Model file not found: m.mlmodelc"},
      {DownloadError::htmlErrorResponse("api/x", "<html>"), DownloadErrorKind::htmlErrorResponse,
       "HuggingFace returned HTML instead of JSON for api/x (rate limit or server issue): <html>"},
      {DownloadError::invalidArtifact("v.bin", "empty body"), DownloadErrorKind::invalidArtifact,
       "Downloaded artifact for v.bin is invalid (empty body); refusing to cache it."},
      {DownloadError::stalled("big.bin", 120.0), DownloadErrorKind::stalled,
       "Download of big.bin stalled (no meaningful progress for 120s); cancelled for retry."},
      {DownloadError::stalled("big.bin", 2.9), DownloadErrorKind::stalled,
       "Download of big.bin stalled (no meaningful progress for 2s); cancelled for retry."},
      {DownloadError::networkDisabled("listing"), DownloadErrorKind::networkDisabled,
       "Vocastrand offline mode: listing blocked"},
      {DownloadError::modelMissing("repo", {"a.mlmodelc", "b.json"}), DownloadErrorKind::modelMissing,
       "Vocastrand offline mode: required models missing for repo: a.mlmodelc, b.json"},
      {DownloadError::invalidResponse(), DownloadErrorKind::invalidResponse,
       "Received an invalid response from Hugging Face."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(std::string(c.error.what()), c.description);
  }
}

TEST(DownloadErrorTest, TextFormNamesTheCaseWithItsValues) {
  EXPECT_EQ(DownloadError::modelMissing("r", {"a", "b"}).textForm(), "modelMissing(repo: \"r\", missing: [\"a\", \"b\"])");
  EXPECT_EQ(DownloadError::rateLimited(429, "m").textForm(), "rateLimited(statusCode: 429, message: \"m\")");
  EXPECT_EQ(DownloadError::invalidResponse().textForm(), "invalidResponse");
}

TEST(DownloadConfigTest, DefaultsAndPhases) {
  const DownloadConfig config = DownloadConfig::defaultConfig();
  EXPECT_EQ(config.timeout, 1800.0);
  EXPECT_EQ(config.minStallBytes, 1'048'576);
  EXPECT_EQ(config.stallWindow, 120.0);
  EXPECT_EQ(config.maxConcurrentFiles, 4);
  EXPECT_EQ(DownloadPhase::downloading(1, 3), DownloadPhase::downloading(1, 3));
  EXPECT_NE(DownloadPhase::downloading(1, 3), DownloadPhase::listing());
  EXPECT_EQ(std::get<DownloadPhase::Compiling>(DownloadPhase::compiling("m").value).modelName, "m");
}

}  // namespace
}  // namespace vocastrand::models
