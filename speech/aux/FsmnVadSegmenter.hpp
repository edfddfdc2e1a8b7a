#pragma once
// Turns per-frame silence probabilities (10-ms frames) of the FSMN voice-activity scorer into
// speech segments in milliseconds with a sliding-window state machine of fixed constants:
//   - a frame is speech when its silence probability is <= 0.2;
//   - the window state (last 20 frames) turns to speech when at least 15 are speech, and back to
//     silence when at most 15 are (at exactly 15 it alternates every frame);
//   - a segment starts 35 frames before the frame that turned the window to speech (not before
//     frame 0, and not before the previous segment's end);
//   - it ends after 80 consecutive frames of silent window state, 70 frames before the 80th;
//   - a segment reaching 6000 frames (60 s) is cut there; continuing speech opens the next one at
//     once, starting where the cut one ended;
//   - a segment still open after the last frame ends with the audio.
#include <cstdint>
#include <span>
#include <vector>

namespace vocastrand::aux {

struct FsmnVadSegment {
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  bool operator==(const FsmnVadSegment&) const = default;
};

// Segments in time order. A probability that is not a number is not speech.
std::vector<FsmnVadSegment> decideFsmnSegments(std::span<const float> silence);

}  // namespace vocastrand::aux
