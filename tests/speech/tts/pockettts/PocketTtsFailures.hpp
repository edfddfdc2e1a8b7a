#pragma once
// What the PocketTTS model-step tests share: the texts of the processing and not-found failures a
// call raises, and
// float lists as the little-endian bytes of the engine's raw float files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "speech/foundation/LittleEndianBytes.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"

namespace pockettts_test {

// The text of the PocketTTSError::processingFailed that `body` throws, or "(no failure)".
inline std::string failureText(const std::function<void()>& body) {
  try {
    body();
  } catch (const vocastrand::tts::pockettts::PocketTTSError& error) {
    EXPECT_EQ(error.kind(), vocastrand::tts::pockettts::PocketTTSErrorKind::processingFailed);
    return error.text();
  }
  return "(no failure)";
}

// The text of the PocketTTSError::modelNotFound that `body` throws, or "(no failure)".
inline std::string notFoundText(const std::function<void()>& body) {
  try {
    body();
  } catch (const vocastrand::tts::pockettts::PocketTTSError& error) {
    EXPECT_EQ(error.kind(), vocastrand::tts::pockettts::PocketTTSErrorKind::modelNotFound);
    return error.text();
  }
  return "(no failure)";
}

inline std::string floatBytes(const std::vector<float>& values) {
  std::string bytes;
  for (float value : values) vocastrand::littleendian::appendF32(bytes, value);
  return bytes;
}

}  // namespace pockettts_test
