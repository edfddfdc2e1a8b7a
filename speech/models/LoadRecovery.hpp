#pragma once
// The policy around a model load that a fresh download may cure: run the attempt; on a failure
// that is neither offline, nor a cancellation, nor retryable, purge the cache and try exactly once
// more; after a second failure, diagnose and throw that second error. Offline mode, cancellations
// and retryable failures never touch the cache. The loaders of ModelHub and of the model families
// share it, so every family logs the same lines:
//   warning "Offline mode: load failed and re-download blocked. <error>"
//   info    "Load cancelled; preserving model cache. <error>"
//   warning "Load failed with transient network error; preserving model cache for resume. <error>"
//   warning "First load failed: <error>", info "Deleting cache and re-downloading…"
#include <functional>
#include <optional>
#include <type_traits>

#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::models {

struct LoadRecovery {
  const AppLogger& logger;
  // Read at each decision point (after the first failure).
  std::function<bool()> offline;
  // Deletes the cache (its own failures are logged by it and do not stop the second attempt).
  std::function<void()> purge;
  // Runs between the purge and the second attempt (a cache check and download). Its errors reach
  // the caller as they are, without diagnosis.
  std::function<void()> beforeSecondAttempt;
  // Runs after a second failure that is not a cancellation; must not throw.
  std::function<void()> diagnose;

  // Runs `attempt` under the policy; returns when an attempt succeeded, else throws.
  void run(const std::function<void()>& attempt) const;

  // Same, for an attempt that returns a value.
  template <class Attempt>
  auto operator()(Attempt&& attempt) const -> decltype(attempt()) {
    using Result = decltype(attempt());
    if constexpr (std::is_void_v<Result>) {
      run([&] { attempt(); });
    } else {
      std::optional<Result> result;
      run([&] { result.emplace(attempt()); });
      return std::move(*result);
    }
  }
};

}  // namespace vocastrand::models
