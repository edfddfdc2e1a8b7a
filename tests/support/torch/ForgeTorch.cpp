/*
 * Compiles TorchScript source into a module and saves it. Buffers are registered before define,
 * because the methods compiled there refer to them as members of self.
 */
#include "tests/support/torch/ForgeTorch.hpp"

#include <torch/script.h>

extern "C" __attribute__((visibility("default"))) void corvane_forge_save_program(
    const std::string& source, const std::vector<testsupport::ForgeConstant>& constants, const std::filesystem::path& file) {
  torch::jit::Module module("Forged");
  for (const auto& constant : constants) {
    // The product of shape must equal the number of values, or reshape throws.
    auto values = torch::tensor(constant.values, at::kFloat).reshape(constant.shape);
    module.register_buffer(constant.name, values);
  }
  module.define(source);
  module.save(file.string());
}
