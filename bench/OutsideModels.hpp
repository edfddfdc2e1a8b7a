#pragma once
// The time a piece of work spends around the models: its wall time less the time this thread
// spent inside the models' `forward` meanwhile.
#include <chrono>

#include "platform/ml/MLModel.hpp"

namespace benchsupport {

// Milliseconds `work` took on this thread outside the models' `forward`.
template <class Work>
double millisecondsOutsideModels(Work&& work) {
  const auto forwardBefore = platform::ml::MLModel::forwardNanosecondsOnThisThread();
  const auto start = std::chrono::steady_clock::now();
  work();
  const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double forward =
      static_cast<double>(platform::ml::MLModel::forwardNanosecondsOnThisThread() - forwardBefore) / 1e6;
  return total - forward;
}

}  // namespace benchsupport
