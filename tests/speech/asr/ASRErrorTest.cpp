// Every recognition error's description and case form.
#include <gtest/gtest.h>

#include <stdexcept>

#include "speech/asr/ASRError.hpp"

namespace {

using vocastrand::asr::ASRError;
using vocastrand::asr::ASRErrorKind;

TEST(ASRError, EveryCaseHasItsDescriptionAndCaseForm) {
  // make_exception_ptr wraps the error without a throw. Both kinds that carry a cause share it,
  // and their descriptions end in its what() text, "denied".
  const auto denied = std::make_exception_ptr(std::runtime_error("denied"));
  struct Case {
    ASRError error;
    ASRErrorKind kind;
    const char* description;
    const char* textForm;
  };
  // In the case form a message or path stands in quotes, a wrapped cause stands bare, and a kind
  // without a payload is just its name. unsupportedPlatform is the one kind with a message whose
  // description adds no prefix to it. Nothing ties this table to the enum, so a new kind needs its
  // own row added by hand.
  const std::vector<Case> cases = {
      {ASRError::processingFailed("boom"), ASRErrorKind::processingFailed, "ASR processing failed: boom",
       R"(processingFailed("boom"))"},
      {ASRError::unsupportedPlatform("Needs a newer system"), ASRErrorKind::unsupportedPlatform, "Needs a newer system",
       R"(unsupportedPlatform("Needs a newer system"))"},
      {ASRError::streamingConversionFailed(denied), ASRErrorKind::streamingConversionFailed,
       "Streaming audio conversion failed: denied", "streamingConversionFailed(denied)"},
      {ASRError::fileAccessFailed("/tmp/a.wav", denied), ASRErrorKind::fileAccessFailed,
       "Failed to access audio file at /tmp/a.wav: denied", R"(fileAccessFailed("/tmp/a.wav", denied))"},
      {ASRError::encoderInstantiationFailed("no program"), ASRErrorKind::encoderInstantiationFailed,
       "Encoder ANE program failed to instantiate: no program", R"(encoderInstantiationFailed("no program"))"},
      {ASRError::notInitialized(), ASRErrorKind::notInitialized, "AsrManager not initialized. Call initialize() first.",
       "notInitialized"},
      {ASRError::invalidAudioData(), ASRErrorKind::invalidAudioData,
       "Invalid audio data provided. Must be at least 300ms of 16kHz audio.", "invalidAudioData"},
      {ASRError::modelLoadFailed(), ASRErrorKind::modelLoadFailed, "Failed to load Parakeet CoreML models.",
       "modelLoadFailed"},
      {ASRError::modelCompilationFailed(), ASRErrorKind::modelCompilationFailed,
       "CoreML model compilation failed after recovery attempts.", "modelCompilationFailed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.description;
    // The std::string makes this a comparison of text; two plain char pointers would be compared
    // by address.
    EXPECT_EQ(std::string(c.error.what()), c.description);
    EXPECT_EQ(c.error.textForm(), c.textForm);
  }
  // The accessors return the payload alone, without the sentence that what() builds around it.
  EXPECT_EQ(ASRError::fileAccessFailed("/tmp/a.wav", denied).file(), "/tmp/a.wav");
  EXPECT_EQ(ASRError::processingFailed("boom").message(), "boom");
}

}  // namespace
