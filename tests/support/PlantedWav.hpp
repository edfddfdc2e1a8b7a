#pragma once
// Planted words as a 16-bit PCM WAV file at any rate whose 80-ms block is a whole number of frames
// (16 kHz: 1,280; 44.1 kHz: 3,528), written block by block so that hours of audio never sit in
// memory (header-only: users link platform_audio).
//
// Block b holds the level blockCodes[b] × levelStep as a constant (a step, not a tone, so that the
// level survives a change of rate: only the edges ring, and a block's mean absolute value stays
// within a small fraction of a step). Channel c carries the level times channelGains[c]; gains that
// average to 1 give the level after a downmix by channel mean.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "platform/audio/AudioFile.hpp"

namespace testsupport {

inline void writePlantedWav(const std::filesystem::path& path, const std::vector<int>& blockCodes,
                            std::int64_t totalFrames, std::int64_t sampleRate, float levelStep,
                            const std::vector<float>& channelGains = {1.0F}) {
  if (sampleRate * 8 % 100 != 0) throw std::invalid_argument("an 80-ms block is not a whole number of frames");
  const std::int64_t blockFrames = sampleRate * 8 / 100;
  const auto channels = static_cast<std::int64_t>(channelGains.size());
  platform::audio::AudioFileWriter writer(path, static_cast<double>(sampleRate), static_cast<std::uint32_t>(channels));
  std::vector<float> block;
  for (std::int64_t start = 0, b = 0; start < totalFrames; start += blockFrames, ++b) {
    const std::int64_t frames = std::min(blockFrames, totalFrames - start);
    const int code = b < static_cast<std::int64_t>(blockCodes.size()) ? blockCodes[static_cast<std::size_t>(b)] : 0;
    const float level = static_cast<float>(code) * levelStep;
    block.assign(static_cast<std::size_t>(frames * channels), 0.0F);
    for (std::int64_t f = 0; f < frames; ++f) {
      for (std::int64_t c = 0; c < channels; ++c) {
        block[static_cast<std::size_t>(f * channels + c)] = level * channelGains[static_cast<std::size_t>(c)];
      }
    }
    writer.write(block);
  }
  writer.close();
}

}  // namespace testsupport
