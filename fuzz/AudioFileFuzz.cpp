// Fuzzes file conversion: the input is an audio file of any container libsndfile reads, converted
// to 16 kHz mono by both file forms. Checked: only the file layer's platform::DomainError and
// AudioConverterError leave them; what they return is finite, within the four-hour bound, and the
// same from both forms. A file at a tiny rate must not make them allocate past the bound (the run's
// memory limit).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzFile.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/AudioFileBounds.hpp"

using vocastrand::AudioConverter;
using vocastrand::AudioConverterError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzzsupport::writeInput(data, size, "input.wav");
  const auto output = fuzzsupport::scratchFolder() / "output.wav";
  const AudioConverter converter(16000.0);
  std::vector<float> samples;
  try {
    samples = converter.resampleAudioFile(input);
  } catch (const AudioConverterError&) {
    return 0;
  } catch (const platform::DomainError&) {
    return 0;
  }
  if (static_cast<std::int64_t>(samples.size()) > vocastrand::AudioFileBounds::maximumSamples(16000.0)) __builtin_trap();
  for (const float sample : samples) {
    if (!std::isfinite(sample)) __builtin_trap();
  }
  // The streamed form writes the same number of samples.
  if (converter.resampleAudioFile(input, output) != static_cast<std::int64_t>(samples.size())) __builtin_trap();
  return 0;
}
