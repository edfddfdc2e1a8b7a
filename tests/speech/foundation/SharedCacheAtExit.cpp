// The shared array cache at exit, under AddressSanitizer: a job of the shared pool may still use
// the cache while the process's static objects are destroyed, and must find it whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "speech/foundation/MLArrayCache.hpp"
#include "speech/foundation/ThreadPool.hpp"

using namespace vocastrand;

namespace {
constexpr auto f32 = MLMultiArrayDataType::float32;
}

// The pool made before the cache is joined only after the cache's turn to be destroyed has passed,
// so the cache must still be whole then. The job below starts using it only once that turn has
// come; a destroyed cache is a use after free, which the sanitizer turns into a failed exit.
TEST(MLArrayCache, TheSharedCacheServesPoolJobsThatRunWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static std::atomic<bool> cacheTurnPassed{false};
        static std::atomic<bool> jobStarted{false};
        struct AfterTheCache {
          ~AfterTheCache() { cacheTurnPassed = true; }
        };
        ThreadPool::shared();
        static AfterTheCache marker;  // made before the cache, so destroyed after it
        sharedMLArrayCache().prewarm({{{1, 1024}, f32}, {{1, 2048}, f32}});  // holds arrays when exit begins
        (void)ThreadPool::shared().submit([](std::stop_token) {
          jobStarted = true;
          while (!cacheTurnPassed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          sharedMLArrayCache().prewarm({{{1, 4096}, f32}});
          std::fprintf(stderr, "cached %zu\n", sharedMLArrayCache().cachedCount({1, 4096}, f32));
        });
        while (!jobStarted) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "cached 5");
}
