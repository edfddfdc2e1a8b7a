/*
 * Checks the text errorTextForm makes from an exception_ptr: an engine error as its case with the
 * values it carries, other exceptions as their message or own form, and a fixed text when there is
 * none.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform/core/DomainError.hpp"
#include "server/ErrorText.hpp"
#include "speech/rivaru/RivaruAneError.hpp"

namespace corvane::server {
namespace {

using vocastrand::rivaru::RivaruAneError;

TEST(ErrorTextTest, EngineErrorsShowTheirCaseAndValuesOthersTheirOwnForm) {
  // Taking the error as auto keeps its concrete type; a parameter of a base type would slice it
  // before make_exception_ptr stores it.
  const auto textOf = [](auto error) { return errorTextForm(std::make_exception_ptr(error)); };
  EXPECT_EQ(textOf(RivaruAneError::modelNotLoaded("vocab.json")), "modelNotLoaded(\"vocab.json\")");
  EXPECT_EQ(textOf(RivaruAneError::voiceNotFound("xx_nobody", "english", {"af_heart", "bf_emma"})),
            "voiceNotFound(voice: \"xx_nobody\", variant: english, available: [\"af_heart\", \"bf_emma\"])");
  EXPECT_EQ(textOf(platform::DomainError(platform::domains::cocoa, 4, "The file \"x\" doesn't exist.")),
            "The file \"x\" doesn't exist.");
  EXPECT_EQ(textOf(platform::URLError(platform::URLErrorCode::cannotFindHost, "Could not resolve host: huggingface.co")),
            "Could not resolve host: huggingface.co");
  EXPECT_EQ(textOf(platform::CancellationError()), "CancellationError()");
  EXPECT_EQ(textOf(std::runtime_error("disk full")), "disk full");
  // An int has no what() to ask, and rethrowing a null exception_ptr is undefined, so both need
  // the fallback.
  EXPECT_EQ(errorTextForm(std::make_exception_ptr(42)), "unknown error");
  EXPECT_EQ(errorTextForm(nullptr), "unknown error");
}

}  // namespace
}  // namespace corvane::server
