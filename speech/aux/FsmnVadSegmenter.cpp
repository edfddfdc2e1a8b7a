/*
 * Walks once over the silence probabilities, keeping a running count of speech frames in a sliding
 * window. Changes of the window state open and close segments, and the emit lambda is the one
 * place that records a segment and resets the state for the next. Positions are kept in frames and
 * become milliseconds only on output.
 */
#include "speech/aux/FsmnVadSegmenter.hpp"

#include <algorithm>
#include <array>

namespace vocastrand::aux {

namespace {

constexpr float speechSilenceProbability = 0.2F;
constexpr std::size_t windowFrames = 20;
constexpr int windowSpeechFrames = 15;
constexpr std::int64_t startLookBack = 35;
constexpr int endSilentFrames = 80;
constexpr std::int64_t endLookBack = 70;
constexpr std::int64_t maxSegmentFrames = 6000;
constexpr std::int64_t msPerFrame = 10;

}  // namespace

std::vector<FsmnVadSegment> decideFsmnSegments(std::span<const float> silence) {
  std::vector<FsmnVadSegment> segments;
  std::array<int, windowFrames> ring{};
  int sum = 0;
  bool windowSpeech = false;
  bool inSegment = false;
  int silentRun = 0;
  std::int64_t start = 0;
  std::int64_t previousEnd = 0;  // frame where the last segment ended

  auto emit = [&](std::int64_t endFrame) {
    segments.push_back({start * msPerFrame, endFrame * msPerFrame});
    previousEnd = endFrame;
    inSegment = false;
    // Clearing the window state but not the ring lets ongoing speech turn it on again at the next
    // frame after a length cut.
    windowSpeech = false;
  };

  const auto frames = static_cast<std::int64_t>(silence.size());
  for (std::int64_t i = 0; i < frames; ++i) {
    const int flag = silence[static_cast<std::size_t>(i)] <= speechSilenceProbability ? 1 : 0;
    int& oldest = ring[static_cast<std::size_t>(i) % windowFrames];
    // The slot still holds the flag from 20 frames ago, so one subtraction updates the sum; the
    // zeroed ring counts frames before the audio as not speech.
    sum += flag - oldest;
    oldest = flag;
    bool turnedToSpeech = false;
    if (!windowSpeech && sum >= windowSpeechFrames) {
      windowSpeech = true;
      turnedToSpeech = true;
    } else if (windowSpeech && sum <= windowSpeechFrames) {
      windowSpeech = false;
    }

    if (!inSegment) {
      if (!turnedToSpeech) continue;
      inSegment = true;
      // Never before the previous segment's end: after a length cut the next segment continues
      // from the cut instead of repeating its last frames.
      start = std::max({std::int64_t{0}, i - startLookBack, previousEnd});
      silentRun = 0;
    } else if (windowSpeech) {
      silentRun = 0;
    } else if (++silentRun == endSilentFrames) {
      // Silent window states at frames 300 to 379 end the segment at frame 309, or 3090 ms.
      emit(i - endLookBack);
      continue;
    }
    if (i - start >= maxSegmentFrames) emit(i);
  }
  if (inSegment) emit(frames);
  return segments;
}

}  // namespace vocastrand::aux
