/*
 * Checks that the data, cache and config directories come from their XDG variables when those hold
 * an absolute path, and otherwise from fixed places under HOME.
 */
#include "platform/paths/Paths.hpp"

#include <gtest/gtest.h>

#include "tests/support/TempDir.hpp"

namespace platform::paths {
namespace {

using testsupport::ScopedEnv;

TEST(PathsTest, XdgVariablesWinWhenAbsoluteAndFallBackOtherwise) {
  // Pins HOME so the expected fallbacks don't depend on who runs the test.
  ScopedEnv home("HOME", "/home/someone");
  struct Case {
    const char* variable;
    std::filesystem::path (*read)();
    const char* fallback;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME", dataHome, "/home/someone/.local/share"},
      {"XDG_CACHE_HOME", cacheHome, "/home/someone/.cache"},
      {"XDG_CONFIG_HOME", configHome, "/home/someone/.config"},
  };
  for (const auto& c : cases) {
    {
      ScopedEnv set(c.variable, "/custom/place");
      EXPECT_EQ(c.read(), "/custom/place");
    }
    // The cast gives the braced list one element type; a bare nullptr beside string literals would
    // not deduce.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/place"}) {
      ScopedEnv set(c.variable, ignored);
      EXPECT_EQ(c.read(), c.fallback) << c.variable << "=" << (ignored ? ignored : "(unset)");
    }
  }
}

}  // namespace
}  // namespace platform::paths
