/*
 * Turns sample vectors into audio buffers, pulls rendered audio out of an engine block by block,
 * and wires a small graph for putting one node under test. A test builds an OfflineChain, calls
 * start() once and then play() or playPlanes(), which schedule the input on the player and render
 * straight away on the calling thread. The engine lives as long as the chain, so later calls carry
 * on from where the earlier rendering stopped.
 */
#pragma once
// Helpers for rendering the playback graph offline in tests.

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "platform/audio/AudioGraph.hpp"
#include "platform/audio/PlayerNode.hpp"

namespace platform::audio::testing {

// Capacity and frame length both equal the number of samples, so the buffer has no unused tail.
inline std::shared_ptr<AudioPCMBuffer> bufferOf(const std::vector<float>& samples, double rate = 24000) {
  std::shared_ptr<AudioPCMBuffer> buffer = makeBuffer(standardFormat(rate, 1), samples.size());
  buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), channelData(*buffer, 0));
  return buffer;
}

// Phase starts at zero and depends only on the index, so equal arguments give equal samples and a
// second call can serve as reference. At 6000 Hz and a rate of 24000 the values run 0, amplitude,
// 0, -amplitude, give or take rounding.
inline std::vector<float> sine(double frequency, double amplitude, std::size_t frames, double rate = 24000) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
  }
  return out;
}

// Squares are summed in double to keep precision over long runs. Samples 3 and 4 give the root of
// 25 / 2, about 3.54; a count of zero gives 0 instead of a division by zero.
inline double rms(const float* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += double(samples[i]) * samples[i];
  return count ? std::sqrt(sum / double(count)) : 0.0;
}

// A buffer holding `planes`, one per channel, each as long as the first.
inline std::shared_ptr<AudioPCMBuffer> bufferOfPlanes(const std::vector<std::vector<float>>& planes,
                                                      double rate = 24000) {
  // There must be at least one plane, as the first one sets the length for all channels.
  const auto channels = static_cast<std::uint32_t>(planes.size());
  std::shared_ptr<AudioPCMBuffer> buffer = makeBuffer(standardFormat(rate, channels), planes.front().size());
  buffer->setFrameLength(static_cast<std::uint32_t>(planes.front().size()));
  for (std::uint32_t c = 0; c < channels; ++c) std::copy(planes[c].begin(), planes[c].end(), channelData(*buffer, c));
  return buffer;
}

// Renders `frames` frames in blocks of `block` and returns every channel.
inline std::vector<std::vector<float>> renderPlanes(AudioEngine& engine, std::size_t frames, std::uint32_t block = 512) {
  auto buffer = makeBuffer(engine.mainMixerNode().outputFormat(), block);
  std::vector<std::vector<float>> out(buffer->format().channelCount);
  std::size_t done = 0;
  while (done < frames) {
    // The last block is cut to what remains: 1000 frames in blocks of 512 render as 512 and 488. A
    // block of zero would never advance.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - done));
    engine.renderOffline(n, *buffer);
    // The buffer is reused, so just the n frames of this round are taken, not what an earlier,
    // longer block left behind them.
    for (std::uint32_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), channelData(*buffer, c), channelData(*buffer, c) + n);
    done += n;
  }
  return out;
}

// Renders `frames` frames in blocks of `block` and returns channel 0.
inline std::vector<float> renderMono(AudioEngine& engine, std::size_t frames, std::uint32_t block = 512) {
  auto buffer = makeBuffer(engine.mainMixerNode().outputFormat(), block);
  std::vector<float> out;
  out.reserve(frames);
  // The output's own size is the progress counter here, so each round must append exactly n
  // frames.
  while (out.size() < frames) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - out.size()));
    engine.renderOffline(n, *buffer);
    out.insert(out.end(), channelData(*buffer, 0), channelData(*buffer, 0) + n);
  }
  return out;
}

// player → effect → main mixer, mono at `rate`, manual rendering; the player is playing.
struct OfflineChain {
  explicit OfflineChain(std::shared_ptr<AudioNode> effect, double rate = 24000, std::uint32_t latency = 0,
                        std::uint32_t channels = 1)
      : format(standardFormat(rate, channels)) {
    engine.enableManualRenderingMode(4096, latency);
    engine.attach(player);
    // Tracks the node that feeds the mixer: the effect if there is one, otherwise the player
    // itself, so a null effect gives a plain chain.
    AudioNode* last = player.get();
    if (effect) {
      engine.attach(effect);
      engine.connect(*player, *effect, format);
      last = effect.get();
    }
    engine.connect(*last, engine.mainMixerNode(), format);
  }
  // Call this before play() or playPlanes(); the engine is started before the player.
  void start() {
    engine.start();
    player->play();
  }
  // The input goes in as a single-channel buffer, so this suits a chain of one channel. Asking for
  // more frames than there are samples also renders what the node gives after the input ends.
  std::vector<float> play(const std::vector<float>& samples, std::size_t frames, std::uint32_t block = 512) {
    player->scheduleBuffer(bufferOf(samples, format.sampleRate));
    return renderMono(engine, frames, block);
  }
  // Plays one plane per channel of the chain's format and returns every channel.
  std::vector<std::vector<float>> playPlanes(const std::vector<std::vector<float>>& planes, std::size_t frames,
                                             std::uint32_t block = 512) {
    // The number of planes has to match the channel count the chain was built with, since it sets
    // the buffer's format.
    player->scheduleBuffer(bufferOfPlanes(planes, format.sampleRate));
    return renderPlanes(engine, frames, block);
  }

  AudioFormat format;
  AudioEngine engine;
  std::shared_ptr<PlayerNode> player = std::make_shared<PlayerNode>();
};

}  // namespace platform::audio::testing
