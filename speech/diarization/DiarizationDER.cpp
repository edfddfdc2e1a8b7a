/*
 * Labels numbers the speakers of each side, and activity paints their turns into one table per
 * side over a common frame count. compute then goes over the grid twice: first over all frames, to
 * count the overlaps that decide the speaker mapping, then over the scored frames, to count errors
 * with that mapping. The collar mask affects the second pass alone. Errors stay whole frame counts
 * until the end, where frameStep turns them into seconds.
 */
#include "speech/diarization/DiarizationDER.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include "speech/diarization/HungarianAssignment.hpp"

namespace vocastrand::diarization::DiarizationDER {

namespace {

// Labels in order of first appearance.
struct Labels {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::size_t> index;
  std::size_t of(const std::string& label) {
    // names.size() is the next free index; a label already present keeps its old one.
    const auto [found, added] = index.try_emplace(label, names.size());
    if (added) names.push_back(label);
    return found->second;
  }
};

std::int64_t frameIndex(double value) {
  // 2^63 as a double; anything at or beyond it (or NaN) cannot be a frame number.
  if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) {
    throw std::invalid_argument("time out of range for the frame grid");
  }
  // The cast drops any fraction, so callers apply ceil or floor first.
  return static_cast<std::int64_t>(value);
}

// Frames of a speaker (one bit per frame) as a dense frame-major table of bytes.
struct ActivityTable {
  std::int64_t frames = 0;
  std::size_t speakers = 0;
  std::vector<std::uint8_t> active;  // frame * speakers + speaker
  bool at(std::int64_t f, std::size_t s) const { return active[static_cast<std::size_t>(f) * speakers + s] != 0; }
};

ActivityTable activity(const std::vector<DERSpeakerSegment>& turns, const std::vector<std::size_t>& speakerOf,
                       std::size_t speakers, std::int64_t frames, double step) {
  ActivityTable table{frames, speakers, std::vector<std::uint8_t>(static_cast<std::size_t>(frames) * speakers, 0)};
  for (std::size_t t = 0; t < turns.size(); ++t) {
    const auto& turn = turns[t];
    // Written as a negation so that NaN bounds are skipped too. The label of a skipped turn still
    // counts as a speaker, one with no active frames.
    if (!(turn.start < turn.end)) continue;
    // Frame f has its centre at (f + 0.5) * step, so this is the first frame whose centre is not
    // before the start. With step 0.5, a turn from 1.0 to 2.0 gives ceil(1.5) = 2 and ceil(3.5) =
    // 4: frames 2 and 3, centred at 1.25 and 1.75.
    const std::int64_t a = std::max<std::int64_t>(frameIndex(std::ceil(turn.start / step - 0.5)), 0);
    const std::int64_t b = std::min<std::int64_t>(frameIndex(std::ceil(turn.end / step - 0.5)), frames);
    // Sets rather than counts, so overlapping turns of one speaker make a frame active once.
    for (std::int64_t f = a; f < b; ++f) table.active[static_cast<std::size_t>(f) * speakers + speakerOf[t]] = 1;
  }
  return table;
}

}  // namespace

DERResult compute(const std::vector<DERSpeakerSegment>& ref, const std::vector<DERSpeakerSegment>& hyp,
                  double frameStep, double collar) {
  if (!(frameStep > 0)) throw std::invalid_argument("frameStep must be greater than 0");
  if (!(collar >= 0)) throw std::invalid_argument("collar must not be negative");

  Labels refLabels;
  Labels hypLabels;
  std::vector<std::size_t> refSpeakerOf;
  std::vector<std::size_t> hypSpeakerOf;
  for (const auto& turn : ref) refSpeakerOf.push_back(refLabels.of(turn.speaker));
  for (const auto& turn : hyp) hypSpeakerOf.push_back(hypLabels.of(turn.speaker));

  double lastEnd = 0;
  for (const auto* turns : {&ref, &hyp}) {
    for (const auto& turn : *turns) lastEnd = std::max(lastEnd, turn.end);
  }
  const std::int64_t frames = frameIndex(std::ceil(lastEnd / frameStep)) + 1;

  DERResult result;
  const std::size_t R = refLabels.names.size();
  const std::size_t H = hypLabels.names.size();
  if (R == 0 && H == 0) return result;

  const ActivityTable refActive = activity(ref, refSpeakerOf, R, frames, frameStep);
  const ActivityTable hypActive = activity(hyp, hypSpeakerOf, H, frames, frameStep);

  // Shared frames of every (hypothesis, reference) pair over the whole grid, collars included.
  std::vector<std::int64_t> overlap(H * R, 0);
  std::vector<std::size_t> activeRef;
  std::vector<std::size_t> activeHyp;
  for (std::int64_t f = 0; f < frames; ++f) {
    activeRef.clear();
    activeHyp.clear();
    for (std::size_t r = 0; r < R; ++r) {
      if (refActive.at(f, r)) activeRef.push_back(r);
    }
    for (std::size_t h = 0; h < H; ++h) {
      if (hypActive.at(f, h)) activeHyp.push_back(h);
    }
    for (std::size_t h : activeHyp) {
      for (std::size_t r : activeRef) ++overlap[h * R + r];
    }
  }

  const std::size_t n = std::max(H, R);
  // Subtracting from the largest overlap turns most shared frames into least cost and keeps costs
  // non-negative. Overlaps 5 and 2 cost 0 and 3; cells that pad the matrix to a square cost K,
  // like a pair that shares nothing.
  const std::int64_t K = overlap.empty() ? 0 : *std::max_element(overlap.begin(), overlap.end());
  std::vector<std::int64_t> cost(n * n, K);
  for (std::size_t h = 0; h < H; ++h) {
    for (std::size_t r = 0; r < R; ++r) cost[h * n + r] = K - overlap[h * R + r];
  }
  const auto columns = HungarianAssignment::solve(cost, static_cast<std::int64_t>(n));
  std::vector<std::int64_t> mappedTo(H, -1);
  for (std::size_t h = 0; h < H; ++h) {
    const std::int64_t r = columns[h];
    // A column at or past R is padding, and a pair without shared frames is left unmapped.
    if (r >= 0 && static_cast<std::size_t>(r) < R && overlap[h * R + static_cast<std::size_t>(r)] > 0) {
      mappedTo[h] = r;
      result.mapping[hypLabels.names[h]] = refLabels.names[static_cast<std::size_t>(r)];
    }
  }

  std::vector<std::uint8_t> scored(static_cast<std::size_t>(frames), 1);
  // Without this guard a zero collar would still drop the frame around a boundary that falls
  // inside it, because of the outward rounding below.
  if (collar > 0) {
    const double half = collar / 2.0;
    for (const auto& turn : ref) {
      if (!(turn.start < turn.end)) continue;
      for (const double boundary : {turn.start, turn.end}) {
        // Rounds outward, so a frame only partly in the zone is dropped whole. With frameStep 0.5
        // and collar 0.5, a boundary at 1.0 covers 0.75 to 1.25, which removes frames 1 and 2.
        const std::int64_t first = std::max<std::int64_t>(frameIndex(std::floor((boundary - half) / frameStep)), 0);
        const std::int64_t last = std::min<std::int64_t>(frameIndex(std::ceil((boundary + half) / frameStep)), frames);
        for (std::int64_t f = first; f < last; ++f) scored[static_cast<std::size_t>(f)] = 0;
      }
    }
  }

  std::int64_t missed = 0;
  std::int64_t falseAlarm = 0;
  std::int64_t confused = 0;
  std::int64_t referenceFrames = 0;
  for (std::int64_t f = 0; f < frames; ++f) {
    if (!scored[static_cast<std::size_t>(f)]) continue;
    std::int64_t nR = 0;
    std::int64_t nH = 0;
    std::int64_t nC = 0;
    for (std::size_t r = 0; r < R; ++r) nR += refActive.at(f, r) ? 1 : 0;
    for (std::size_t h = 0; h < H; ++h) {
      if (!hypActive.at(f, h)) continue;
      ++nH;
      if (mappedTo[h] >= 0 && refActive.at(f, static_cast<std::size_t>(mappedTo[h]))) ++nC;
    }
    // With 2 reference speakers, 3 hypothesis speakers and 1 correct match, the frame adds 0
    // missed, 1 false alarm and 2 - 1 = 1 confused. The mapping is one-to-one, so nC cannot exceed
    // either count.
    missed += std::max<std::int64_t>(nR - nH, 0);
    falseAlarm += std::max<std::int64_t>(nH - nR, 0);
    confused += std::min(nR, nH) - nC;
    referenceFrames += nR;
  }
  result.miss = static_cast<double>(missed) * frameStep;
  result.falseAlarm = static_cast<double>(falseAlarm) * frameStep;
  result.confusion = static_cast<double>(confused) * frameStep;
  result.totalRefSpeech = static_cast<double>(referenceFrames) * frameStep;
  // The total is also 0 when the collar removed every reference frame.
  result.der = result.totalRefSpeech > 0
                   ? (result.confusion + (result.falseAlarm + result.miss)) / result.totalRefSpeech
                   : 0.0;
  return result;
}

}  // namespace vocastrand::diarization::DiarizationDER
