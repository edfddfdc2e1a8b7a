#pragma once
// Turns the clustered windows of a recording into its timeline of speaker turns.
//
// buildSegments projects every window (chunk) onto one global frame grid (frame D of a chunk
// starting at s lands on round((s + D * fd) / fd), halves away from zero). In each frame every
// chunk votes, per speaker cluster, with the largest weight of its local speakers labelled with
// that cluster; the frame's speaker count is the mean over its chunks of the summed local weights,
// rounded halves to even and capped by the local speakers and the clusters; the frame goes to
// that many clusters of largest activation sum (equal sums in ascending cluster order). Runs of
// frames where one speaker talks but no cluster got a vote can be re-embedded (when
// zeroVoteReembed.enabled) through the span embedder and given the closest centroid. Frames then
// become turns per cluster ("S" + index + 1, the centroid as embedding, the mean averaged
// activation as quality), turns of one speaker closer than the merge gap are merged, turns below
// the minimum durations dropped, and overlaps cut (earlier starts win) when
// postProcessing.exclusiveSegments is set. Turns that close or open together are handled in
// cluster order, so the result is fully determined by the input (apart from the random segment
// ids).
//
// buildSpeakerDatabase: each speaker's mean segment embedding (not weighted by duration).
//
// Logs under "OfflineReconstruction". Synchronous; the span embedder is called on the caller's
// thread, once per kept zero-vote run, in run order.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech/diarization/DiarizationRecords.hpp"
#include "speech/diarization/OfflineDiarizerConfig.hpp"
#include "speech/diarization/OfflineRecords.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization {

// An embedding of the recording's span [start, end) in seconds, or nothing when it cannot embed it.
using SpanEmbedder = std::function<std::optional<std::vector<float>>(double startSeconds, double endSeconds)>;

class OfflineReconstruction {
 public:
  explicit OfflineReconstruction(OfflineDiarizerConfig config, AppLogger logger = AppLogger("OfflineReconstruction"));

  // hardClusters: one row per chunk, one centroid index per local speaker (negative: none); a chunk
  // without a row has no labelled speaker. Returns the turns sorted by start time.
  std::vector<TimedSpeakerSegment> buildSegments(const SegmentationOutput& segmentation,
                                                 const std::vector<std::vector<std::int64_t>>& hardClusters,
                                                 const std::vector<std::vector<double>>& centroids,
                                                 const SpanEmbedder& spanEmbedder = {}) const;

  static std::map<std::string, std::vector<float>> buildSpeakerDatabase(
      const std::vector<TimedSpeakerSegment>& segments);

 private:
  class FrameClusters;

  void applyZeroVoteReembed(FrameClusters& perFrameClusters,
                            std::span<const std::int64_t> speakerCountPerFrame, std::span<const double> activationSums,
                            std::size_t columns, double frameDuration,
                            const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const;
  std::vector<TimedSpeakerSegment> mergeSegments(std::vector<TimedSpeakerSegment> segments, double gapThreshold) const;
  std::vector<TimedSpeakerSegment> sanitize(std::vector<TimedSpeakerSegment> segments) const;
  std::vector<TimedSpeakerSegment> excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const;

  OfflineDiarizerConfig config_;
  AppLogger logger_;
};

}  // namespace vocastrand::diarization
