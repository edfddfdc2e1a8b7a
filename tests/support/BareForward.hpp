#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ml/MLMultiArray.hpp"

namespace testsupport {

// Runs a model folder's program directly, with no runtime around it: the baseline a benchmark
// compares predictions with. Inputs are bound once by argument position in `forward`.
class BareForward {
 public:
  explicit BareForward(const std::filesystem::path& folder);
  ~BareForward();
  // Binds argument `name` to a view of `array` (float16 arrays are widened once here).
  void bind(const std::string& name, const platform::ml::MLMultiArray& array);
  // One call of forward on the bound arguments; the result is dropped.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
