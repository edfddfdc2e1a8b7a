#pragma once
// Raw signed 16-bit little-endian mono PCM (what the player plays and parec records) as floats.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<float> samplesOfPcm(const std::string& bytes) {
  std::vector<float> out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto value = static_cast<std::int16_t>(std::uint16_t(std::uint8_t(bytes[2 * i])) |
                                                 (std::uint16_t(std::uint8_t(bytes[2 * i + 1])) << 8));
    out[i] = value / 32768.0f;
  }
  return out;
}

// True when the recording `bytes` holds a sound followed by at least `silentSamples` samples of
// silence: a recorder that lags behind the player has caught up with the end of what it played.
inline bool soundThenSilence(const std::string& bytes, std::size_t silentSamples) {
  std::size_t end = bytes.size() / 2;
  while (end > 0 && bytes[2 * end - 1] == 0 && bytes[2 * end - 2] == 0) --end;
  return end > 0 && bytes.size() / 2 - end >= silentSamples;
}

}  // namespace testsupport
