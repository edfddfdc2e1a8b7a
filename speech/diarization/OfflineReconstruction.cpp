/*
 * Turns per-chunk speaker weights and cluster labels into timed speaker segments. The overlapping
 * chunks vote on one global frame grid, which gives each frame a speaker count and that many
 * clusters; frames where speech has no votes may be settled by embedding the span again. Runs of
 * frames with the same cluster become turns, which are then merged across short gaps, filtered by
 * length and, if configured, trimmed so that they don't overlap. The steps build on each other's
 * order: merging comes before the length filter, and trimming needs segments sorted by start.
 */
#include "speech/diarization/OfflineReconstruction.hpp"

#include <algorithm>
#include <cmath>

#include "platform/dsp/Blas.hpp"
#include "speech/diarization/ZeroVoteReembedder.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization {

namespace {

float clampUnit(float value) { return std::clamp(value, 0.0F, 1.0F); }

// Nearest integer, halves to the even neighbour (1.5 and 2.5 both give 2).
double roundHalfToEven(double value) {
  const double floor = std::floor(value);
  const double fraction = value - floor;
  if (fraction < 0.5) return floor;
  if (fraction > 0.5) return floor + 1.0;
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

// Compares starts alone; the stable sorts that use it leave segments with equal starts in the
// order they came.
bool startsBefore(const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
  return a.startTimeSeconds < b.startTimeSeconds;
}

// A turn still being extended. It is created with its first frame already counted, so dividing the
// score sum by frameCount is defined.
struct Accumulator {
  double start = 0;
  double end = 0;
  double scoreSum = 0;
  std::int64_t frameCount = 0;
};

}  // namespace

// The clusters of every grid frame, in one block of `width` slots per frame (unused slots hold -1):
// a long recording has hundreds of thousands of frames, too many for a list each.
class OfflineReconstruction::FrameClusters {
 public:
  // The value -1 marks the end of a frame's list, so the clusters stored must not be negative.
  // Every frame starts out empty.
  FrameClusters(std::size_t frames, std::size_t width) : width_(width), slots_(frames * width, -1) {}

  // Sets the frame's clusters; those beyond `width` are dropped.
  void assign(std::size_t frame, std::span<const std::int64_t> clusters) {
    std::int32_t* slots = slots_.data() + frame * width_;
    for (std::size_t i = 0; i < width_; ++i) {
      slots[i] = i < clusters.size() ? static_cast<std::int32_t>(clusters[i]) : -1;
    }
  }
  std::span<const std::int32_t> operator[](std::size_t frame) const {
    const std::span<const std::int32_t> all(slots_.data() + frame * width_, width_);
    return all.first(static_cast<std::size_t>(std::ranges::find(all, -1) - all.begin()));
  }

 private:
  std::size_t width_;
  std::vector<std::int32_t> slots_;
};

OfflineReconstruction::OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger)
    : config_(std::move(config)), logger_(std::move(logger)) {}

// Works in stages: lay out the grid, collect votes and speaker counts, choose each frame's
// clusters, optionally re-embed, then cut turns and clean them up. The result is empty if there
// are no chunks or frames, or if the frame duration is not positive.
std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& segmentation, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
  const double fd = segmentation.frameDuration;
  if (segmentation.numChunks <= 0 || segmentation.numFrames <= 0 || !(fd > 0.0)) return {};
  const auto chunks = static_cast<std::size_t>(segmentation.numChunks);
  // S is the number of centroids and K the number of clusters to choose from. K is at least 1, so
  // without centroids any speech still comes out as speaker S1, with an empty embedding.
  const std::size_t S = centroids.size();
  const std::size_t K = std::max<std::size_t>(S, 1);

  // The global grid.
  std::vector<double> chunkStart(chunks);
  double latestStart = -INFINITY;
  for (std::size_t u = 0; u < chunks; ++u) {
    chunkStart[u] = u < segmentation.chunkOffsets.size()
                        ? segmentation.chunkOffsets[u]
                        : static_cast<double>(u) * config_.segmentation.windowDurationSeconds;
    latestStart = std::max(latestStart, chunkStart[u]);
  }
  const double recordingEnd = std::max(0.0, latestStart + fd * static_cast<double>(segmentation.numFrames));
  // With 0.5 s frames and chunks of 20 frames at 0 s and 5 s, the recording ends at 15 s and the
  // grid has 30 frames. At least one frame is kept, so that G - 1 below can't wrap around.
  const auto G = static_cast<std::size_t>(std::max(1.0, std::ceil(recordingEnd / fd)));
  // Maps a chunk's frame to the nearest grid frame, held inside the grid. In the example above,
  // frame 3 of the second chunk and frame 13 of the first both lie at 6.5 s and meet in grid frame
  // 13.
  const auto gridFrame = [&](double start, std::size_t frame) {
    const double position = std::round((start + static_cast<double>(frame) * fd) / fd);
    return static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(G - 1)));
  };

  // Only clusters that label a local speaker can get votes; the others keep zero sums in every
  // frame, so the vote tables hold a column for the labelled clusters alone.
  std::vector<std::ptrdiff_t> columnOf(K, -1);
  // Here 0 merely marks a cluster as labelled; the next loop replaces the marks with column
  // numbers. Labels 4, 1 and -2 with K = 6 give clusterOf {1, 4}, with cluster 1 in column 0 and
  // cluster 4 in column 1. Labels outside 0 to K - 1 are ignored.
  for (const auto& labels : hardClusters) {
    for (const std::int64_t k : labels) {
      if (k >= 0 && static_cast<std::size_t>(k) < K) columnOf[static_cast<std::size_t>(k)] = 0;
    }
  }
  std::vector<std::int64_t> clusterOf;  // the labelled clusters, ascending
  for (std::size_t k = 0; k < K; ++k) {
    if (columnOf[k] < 0) continue;
    columnOf[k] = static_cast<std::ptrdiff_t>(clusterOf.size());
    clusterOf.push_back(static_cast<std::int64_t>(k));
  }
  // At least one column, so the tables are usable without any labelled cluster; that column then
  // stays at zero.
  const std::size_t V = std::max<std::size_t>(clusterOf.size(), 1);

  // Votes. A grid frame collects at most one vote per chunk that covers it, so 32 bits count them.
  std::vector<double> activationSums(G * V, 0.0);
  std::vector<std::int32_t> votes(G * V, 0);
  std::vector<std::int64_t> speakerCountPerFrame(G, 0);
  {
    std::vector<double> weightSum(G, 0.0);
    std::vector<std::int32_t> chunkCount(G, 0);
    std::vector<float> clusterMax(V, 0.0F);
    std::vector<std::size_t> touched;
    // Stands in for the labels of a chunk that has none: negative labels cast no vote, yet the
    // chunk's weights still count towards the number of speakers.
    const std::vector<std::int64_t> unlabelled(
        static_cast<std::size_t>(std::max<std::int64_t>(segmentation.numSpeakers, 0)), -2);
    for (std::size_t u = 0; u < chunks && u < segmentation.speakerWeights.size(); ++u) {
      const FrameRows& weights = segmentation.speakerWeights[u];
      const auto& labels = u < hardClusters.size() ? hardClusters[u] : unlabelled;
      const std::size_t labelled = std::min(static_cast<std::size_t>(weights.columns()), labels.size());
      for (std::int64_t frame = 0; frame < weights.size(); ++frame) {
        const auto row = weights[frame];
        const std::size_t g = gridFrame(chunkStart[u], static_cast<std::size_t>(frame));
        touched.clear();
        // Local speakers that share a cluster cast one vote with the larger weight: labels {2, 2,
        // 5} and row {0.3, 0.7, 0.2} give cluster 2 one vote of 0.7 and cluster 5 one of 0.2. The
        // touched list names the columns raised in this frame, each once, so the reset below
        // needn't clear them all.
        for (std::size_t j = 0; j < labelled; ++j) {
          const std::int64_t k = labels[j];
          if (k < 0 || static_cast<std::size_t>(k) >= K) continue;
          const auto column = static_cast<std::size_t>(columnOf[static_cast<std::size_t>(k)]);
          auto& best = clusterMax[column];
          if (row[j] > best) {
            if (best == 0.0F) touched.push_back(column);
            best = row[j];
          }
        }
        // Sums all local speakers, labelled or not, because the speaker count is meant to reflect
        // the speech heard and not the clustering.
        double sum = 0.0;
        for (const float weight : row) sum += weight;
        weightSum[g] += sum;
        chunkCount[g] += 1;
        for (const std::size_t column : touched) {
          if (clusterMax[column] > 0.0F) {
            activationSums[g * V + column] += clusterMax[column];
            votes[g * V + column] += 1;
          }
          clusterMax[column] = 0.0F;
        }
      }
    }

    // Per-frame speaker counts.
    const auto countCap =
        static_cast<std::int64_t>(std::min<std::int64_t>(segmentation.numSpeakers, static_cast<std::int64_t>(K)));
    std::map<std::int64_t, std::int64_t> histogram;
    for (std::size_t g = 0; g < G; ++g) {
      // A grid frame that no chunk covers keeps a count of 0, gets no clusters and is left out of
      // the histogram.
      if (chunkCount[g] == 0) continue;
      // The average total weight per covering chunk, rounded, is the number of speakers: chunks
      // with sums 1.8 and 1.4 average 1.6 and give 2. The count is then capped by both the local
      // speakers and K.
      const double count = roundHalfToEven(weightSum[g] / static_cast<double>(chunkCount[g]));
      speakerCountPerFrame[g] = static_cast<std::int64_t>(
          std::clamp(count, 0.0, static_cast<double>(std::max<std::int64_t>(countCap, 0))));
      ++histogram[speakerCountPerFrame[g]];
    }
    if (!histogram.empty()) {
      std::string text;
      for (const auto& [count, frames] : histogram) {
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + ":" + std::to_string(frames);
      }
      logger_.debug("Speaker-count histogram " + text);
    }
  }
  // A cluster's averaged activation in a frame: its activation sum over its votes.
  const auto averaged = [&](std::size_t g, std::int64_t k) {
    if (k < 0 || static_cast<std::size_t>(k) >= K || columnOf[static_cast<std::size_t>(k)] < 0) return 0.0;
    const std::size_t cell = g * V + static_cast<std::size_t>(columnOf[static_cast<std::size_t>(k)]);
    return votes[cell] > 0 ? activationSums[cell] / static_cast<double>(votes[cell]) : 0.0;
  };

  // Each frame's clusters: those of largest activation sum, equal sums in ascending cluster order.
  // Sums are never negative, so that order is the voted clusters by falling sum, then every
  // cluster without a vote in ascending order.
  const auto mostSpeakers = std::max<std::int64_t>(1, *std::ranges::max_element(speakerCountPerFrame));
  // As wide as the largest count, so no chosen cluster is dropped, and at least one slot, so that
  // a single cluster can be assigned later.
  FrameClusters perFrameClusters(G, std::min(K, static_cast<std::size_t>(mostSpeakers)));
  std::vector<std::size_t> order(V);
  std::vector<std::int64_t> chosen;
  for (std::size_t g = 0; g < G; ++g) {
    const auto wanted = std::min(static_cast<std::size_t>(speakerCountPerFrame[g]), K);
    if (wanted == 0) continue;
    const double* sums = activationSums.data() + g * V;
    for (std::size_t v = 0; v < V; ++v) order[v] = v;
    // The order starts out ascending and the sort is stable, so equal sums stay in ascending
    // cluster order and the result is repeatable.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sums[a] > sums[b]; });
    chosen.clear();
    // Stops at the first sum that is not positive, which also keeps it from reading clusterOf when
    // no cluster is labelled.
    for (std::size_t i = 0; i < V && chosen.size() < wanted && sums[order[i]] > 0.0; ++i) {
      chosen.push_back(clusterOf[order[i]]);
    }
    // Fills the places still open with clusters that got no vote: with two wanted, K = 4 and votes
    // for cluster 2 alone, the frame gets {2, 0}.
    for (std::size_t k = 0; k < K && chosen.size() < wanted; ++k) {
      if (columnOf[k] < 0 || !(sums[columnOf[k]] > 0.0)) chosen.push_back(static_cast<std::int64_t>(k));
    }
    perFrameClusters.assign(g, chosen);
  }

  // Has to run before the turns are cut, because it rewrites the clusters they are cut from.
  if (config_.zeroVoteReembed.enabled && spanEmbedder && S > 0) {
    applyZeroVoteReembed(perFrameClusters, speakerCountPerFrame, activationSums, V, fd, centroids, spanEmbedder);
  }

  // Turns, one open accumulator per cluster, closed and opened in cluster order.
  const auto segmentOf = [&](std::int64_t cluster, const Accumulator& accumulator, double end) {
    std::vector<float> embedding;
    if (cluster >= 0 && static_cast<std::size_t>(cluster) < S) {
      const auto& centroid = centroids[static_cast<std::size_t>(cluster)];
      embedding.assign(centroid.begin(), centroid.end());
    } else if (S > 0) {
      embedding.assign(centroids[0].size(), 0.0F);
    }
    // Averages over all the turn's frames, including those where its cluster had no vote and added
    // zero: scores 0.8, 0.6 and 0.0 give about 0.47.
    const double quality = accumulator.scoreSum / static_cast<double>(accumulator.frameCount);
    return TimedSpeakerSegment("S" + std::to_string(cluster + 1), std::move(embedding),
                               static_cast<float>(accumulator.start), static_cast<float>(end),
                               clampUnit(static_cast<float>(quality)));
  };
  std::vector<TimedSpeakerSegment> segments;
  std::map<std::int64_t, Accumulator> open;
  for (std::size_t g = 0; g < G; ++g) {
    const double t = static_cast<double>(g) * fd;
    const auto active = perFrameClusters[g];
    // Ends the turns whose cluster is missing from this frame. With 0.5 s frames, a cluster active
    // in frames 4 to 9 opens at 2.0 s and is closed at frame 10 with end 5.0 s. The iterator has
    // to come from erase, since the erased one is no longer valid.
    for (auto it = open.begin(); it != open.end();) {
      if (std::find(active.begin(), active.end(), it->first) != active.end()) {
        ++it;
        continue;
      }
      if (it->second.start < t) segments.push_back(segmentOf(it->first, it->second, t));
      it = open.erase(it);
    }
    for (const std::int64_t k : active) {
      const double a = averaged(g, k);
      // try_emplace leaves a turn that is already open untouched, so the new accumulator is used
      // just for a turn that starts here.
      const auto [entry, opened] = open.try_emplace(k, Accumulator{t, t + fd, a, 1});
      if (!opened) {
        entry->second.end = t + fd;
        entry->second.scoreSum += a;
        entry->second.frameCount += 1;
      }
    }
  }
  // Turns that last to the end of the grid meet no later frame that would close them, so they are
  // closed here at the end of their last frame.
  for (const auto& [cluster, accumulator] : open) {
    if (accumulator.start < accumulator.end) segments.push_back(segmentOf(cluster, accumulator, accumulator.end));
  }

  // The larger of the two settings decides how long a pause may be bridged.
  const double gap = std::max(config_.postProcessing.minGapDurationSeconds, config_.segmentation.minDurationOff);
  return sanitize(mergeSegments(std::move(segments), gap));
}

// Gives each run found by detectRuns a single cluster, chosen by comparing an embedding of the
// run's time span with the centroids. The end frame of a run is exclusive.
void OfflineReconstruction::applyZeroVoteReembed(FrameClusters& perFrameClusters,
                                                 std::span<const std::int64_t> speakerCountPerFrame,
                                                 std::span<const double> activationSums, std::size_t columns,
                                                 double frameDuration,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder) const {
  const auto runs = ZeroVoteReembedder::detectRuns(speakerCountPerFrame, activationSums, columns, frameDuration,
                                                   config_.zeroVoteReembed.minDurationSeconds);
  for (const auto& run : runs) {
    const double start = frameDuration * static_cast<double>(run.start);
    const double end = frameDuration * static_cast<double>(run.end);
    const std::string span =
        "Zero-vote re-embed [" + fixedDecimals(start, 2) + "s\u2013" + fixedDecimals(end, 2) + "s]: ";
    std::optional<ZeroVoteReembedder::Assignment> chosen;
    // A span without an embedding, or one that yields no assignment, is not an error: its frames
    // keep the clusters chosen before.
    if (const auto embedding = spanEmbedder(start, end)) {
      const std::vector<double> widened(embedding->begin(), embedding->end());
      chosen = ZeroVoteReembedder::assignment(widened, centroids);
    }
    if (!chosen) {
      logger_.warning(span + "embedding failed; keeping tie-break assignment");
      continue;
    }
    const std::int64_t index = chosen->index;
    // Replaces the frame's whole list, so the run ends up with one speaker even where more had
    // been counted.
    for (std::int64_t g = run.start; g < run.end; ++g) perFrameClusters.assign(static_cast<std::size_t>(g), {&index, 1});
    std::string cosines;
    for (const double similarity : chosen->similarities) {
      if (!cosines.empty()) cosines += ", ";
      cosines += fixedDecimals(similarity, 3);
    }
    logger_.info(span + "assigned S" + std::to_string(chosen->index + 1) + " (cosines [" + cosines + "])");
  }
}

// Joins neighbours in start order if they have the same speaker and a gap no longer than the
// threshold. A segment of another speaker that starts in between keeps them apart, however short
// the gap.
std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gapThreshold) const {
  if (segments.empty()) return segments;
  std::stable_sort(segments.begin(), segments.end(), startsBefore);
  std::vector<TimedSpeakerSegment> merged;
  TimedSpeakerSegment current = segments[0];
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const TimedSpeakerSegment& next = segments[i];
    // Negative when the two overlap, in which case segments of the same speaker merge for any
    // threshold of zero or more.
    const double gap = static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds);
    if (next.speakerId != current.speakerId || gap > gapThreshold) {
      merged.push_back(std::move(current));
      current = next;
      continue;
    }
    // Quality is weighted by duration, leaving out the gap: 3 s at 0.8 and 1 s at 0.4 give 0.7.
    // Two segments of zero length get the plain mean instead of a division by zero.
    const float d1 = current.endTimeSeconds - current.startTimeSeconds;
    const float d2 = next.endTimeSeconds - next.startTimeSeconds;
    const float quality = d1 + d2 > 0.0F ? (d1 * current.qualityScore + d2 * next.qualityScore) / (d1 + d2)
                                         : (current.qualityScore + next.qualityScore) * 0.5F;
    // The larger end is taken because the next segment may lie wholly inside the current one.
    current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                  std::max(current.endTimeSeconds, next.endTimeSeconds), clampUnit(quality));
  }
  merged.push_back(std::move(current));
  return merged;
}

// Sorts by start, which excludeOverlaps relies on, and drops segments shorter than the larger of
// the two minimum durations. It runs on merged segments, so short pieces that could be joined are
// not lost.
std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
  std::stable_sort(segments.begin(), segments.end(), startsBefore);
  const float shortest = std::max(static_cast<float>(config_.embedding.minSegmentDurationSeconds),
                                  static_cast<float>(config_.segmentation.minDurationOn));
  std::vector<TimedSpeakerSegment> kept;
  for (auto& segment : segments) {
    if (segment.endTimeSeconds - segment.startTimeSeconds >= shortest) kept.push_back(std::move(segment));
  }
  return config_.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

// Expects segments sorted by start. The earlier segment wins: a later one is cut to begin where
// the last kept one ends, and is dropped if nothing, or less than the minimum, remains.
std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(
    const std::vector<TimedSpeakerSegment>& segments) const {
  const auto shortest = static_cast<float>(config_.embedding.minSegmentDurationSeconds);
  std::vector<TimedSpeakerSegment> kept;
  for (const auto& segment : segments) {
    float start = segment.startTimeSeconds;
    // The last kept segment is enough to look at: each one starts no earlier than the one before
    // it ends, so the last has the latest end.
    if (!kept.empty() && kept.back().endTimeSeconds > start) start = kept.back().endTimeSeconds;
    const float end = segment.endTimeSeconds;
    if (!(end > start) || end - start < shortest) continue;
    const float untrimmed = end - segment.startTimeSeconds;
    // Quality shrinks with the share that is left: a segment from 8 s to 12 s at 0.9, cut to start
    // at 10 s, keeps half and scores 0.45.
    const float fraction = untrimmed > 0.0F ? (end - start) / untrimmed : 1.0F;
    kept.emplace_back(segment.speakerId, segment.embedding, start, end, clampUnit(segment.qualityScore * fraction));
  }
  return kept;
}

// Averages the embeddings of each speaker's segments. Every segment weighs the same whatever its
// length, and the mean is not normalised.
std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) {
  std::map<std::string, std::vector<float>> sums;
  std::map<std::string, std::size_t> counts;
  for (const auto& segment : segments) {
    auto [entry, added] = sums.try_emplace(segment.speakerId, segment.embedding);
    if (!added) {
      // The shorter length bounds the addition, so embeddings of unequal size can't run past
      // either vector.
      platform::dsp::scaledAdd(std::min(entry->second.size(), segment.embedding.size()), 1.0F, segment.embedding.data(),
                               entry->second.data());
    }
    ++counts[segment.speakerId];
  }
  for (auto& [speaker, sum] : sums) {
    const float factor = 1.0F / static_cast<float>(counts[speaker]);
    for (float& value : sum) value *= factor;
  }
  return sums;
}

}  // namespace vocastrand::diarization
