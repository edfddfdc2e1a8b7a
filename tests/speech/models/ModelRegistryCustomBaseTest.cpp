// The base URL set in code is process-wide and cannot be cleared, so it has a program of its own.
#include <gtest/gtest.h>

#include "speech/models/ModelRegistry.hpp"
#include "tests/support/TempDir.hpp"

namespace vocastrand::models {
namespace {

TEST(ModelRegistryCustomBaseTest, ABaseSetInCodeWinsOverBothVariables) {
  testsupport::ScopedEnv registry("REGISTRY_URL", "http://127.0.0.1:4001");
  testsupport::ScopedEnv model("MODEL_REGISTRY_URL", "http://127.0.0.1:4002");
  EXPECT_EQ(ModelRegistry::baseURL(), "http://127.0.0.1:4001");
  ModelRegistry::setBaseURL("http://127.0.0.1:4003");
  EXPECT_EQ(ModelRegistry::baseURL(), "http://127.0.0.1:4003");
  EXPECT_EQ(ModelRegistry::resolveModel("o/r", "f", "main"), "http://127.0.0.1:4003/o/r/resolve/main/f");
  testsupport::ScopedEnv changed("REGISTRY_URL", "http://127.0.0.1:4004");
  EXPECT_EQ(ModelRegistry::baseURL(), "http://127.0.0.1:4003");
}

}  // namespace
}  // namespace vocastrand::models
