/*
 * Checks how per-frame silence probabilities become speech segments, with no model or audio
 * involved. Each table row builds its probabilities from runs, passes them to the segmenter and
 * compares the result in milliseconds.
 */
#include "speech/aux/FsmnVadSegmenter.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using vocastrand::aux::decideFsmnSegments;
using vocastrand::aux::FsmnVadSegment;

// Frames of silence probability: runs of (count, probability).
std::vector<float> frames(std::initializer_list<std::pair<std::size_t, float>> runs) {
  std::vector<float> silence;
  for (const auto& [count, probability] : runs) silence.insert(silence.end(), count, probability);
  return silence;
}

struct FsmnCase {
  std::string name;
  std::vector<float> silence;
  std::vector<FsmnVadSegment> expected;
};

TEST(FsmnVadSegmenterTest, GoldenTable) {
  // Comparisons with NaN are false, so this input pins down that a frame needs a positive match to
  // count as speech.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A frame lasts 10 ms. In the first case the 15th speech frame is frame 64, and 64 - 35 = 29
  // gives 290 ms; the end falls 13 frames after the speech, at 163. A start before the audio is
  // held at 0, as with 24 - 35 in the 15-frame case.
  const std::vector<FsmnCase> cases{
      {"one segment: opens 35 frames back, ends 70 frames before the 80th silent frame",
       frames({{50, 0.9F}, {100, 0.1F}, {200, 0.9F}}), {{290, 1630}}},
      {"speech to the end", frames({{300, 0.1F}}), {{0, 3000}}},
      {"14 speech frames never open a segment", frames({{10, 0.9F}, {14, 0.1F}, {100, 0.9F}}), {}},
      {"15 speech frames do, the window alternating at exactly 15", frames({{10, 0.9F}, {15, 0.1F}, {100, 0.9F}}),
       {{0, 380}}},
      {"0.2 counts as speech", frames({{50, 0.9F}, {100, 0.2F}, {200, 0.9F}}), {{290, 1630}}},
      {"0.21 does not", frames({{50, 0.9F}, {100, 0.21F}, {200, 0.9F}}), {}},
      {"a segment still open ends with the audio", frames({{50, 0.9F}, {100, 0.1F}, {60, 0.9F}}), {{290, 2100}}},
      // A segment is cut at 60 s; the continuing speech starts where the cut one ended, so no
      // audio belongs to two segments.
      {"speech beyond 60 s is cut and continues without overlap", frames({{7000, 0.1F}}), {{0, 60000}, {60000, 70000}}},
      {"two segments", frames({{50, 0.9F}, {100, 0.1F}, {200, 0.9F}, {100, 0.1F}, {200, 0.9F}}),
       {{290, 1630}, {3290, 4630}}},
      {"not-a-number is not speech", frames({{100, nan}}), {}},
      {"no frames", {}, {}},
  };
  for (const FsmnCase& c : cases) EXPECT_EQ(decideFsmnSegments(c.silence), c.expected) << c.name;
}

}  // namespace
