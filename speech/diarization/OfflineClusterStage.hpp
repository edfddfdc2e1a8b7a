#pragma once
// The pieces of the offline cluster stage that need no models: which embeddings train the
// clustering, speaker centroids, the per-chunk label grid, the public chunk embeddings, the
// clustering log line and the embeddings export. Labels count from 0; -2 marks an embedding (or a
// chunk's local speaker) left without a speaker. Pure apart from the logger given.
#include <cstdint>
#include <string>
#include <vector>

#include "speech/diarization/DiarizationRecords.hpp"
#include "speech/diarization/OfflineRecords.hpp"
#include "speech/foundation/AppLogger.hpp"

namespace vocastrand::diarization::OfflineClusterStage {

inline constexpr std::int64_t missingLabel = -2;

// Ascending indices of the records whose embedding holds only finite values; every index when none
// does.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings);

// The k-means centroids of an adjusted VBx output; else, with priors, one responsibility-weighted
// mean per speaker whose prior is above VBxOutput::activeClusterEpsilon (zeros without weight);
// else the label means of `initialClusters`.
std::vector<std::vector<double>> computeCentroids(const std::vector<std::vector<double>>& trainingEmbeddings,
                                                  const VBxOutput& vbxOutput,
                                                  const std::vector<std::int64_t>& initialClusters);
// One mean per distinct label, in ascending label order; none when the counts differ.
std::vector<std::vector<double>> computeCentroidsFromClusters(const std::vector<std::vector<double>>& embeddings,
                                                              const std::vector<std::int64_t>& clusters);
// The mean of all rows (none for no rows).
std::vector<std::vector<double>> computeFallbackCentroids(const std::vector<std::vector<double>>& embeddings);

// numChunks rows of numSpeakers labels, -2 where no in-range record carries a label in [0, clusterCount).
std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& timedEmbeddings,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount);

// One ChunkEmbedding per record with speaker id "S<label + 1>", or an empty speaker id for a record
// left without a speaker; empty (with a warning) when the two lists differ in length.
std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                       const std::vector<std::int64_t>& assignments,
                                                       const AppLogger& logger);

// "Clustering completed in <s>s with <C> centroids (assignment histogram: [label: count, ...])",
// or "... with no assignments".
std::string clusteringSummary(double seconds, std::int64_t centroidCount, const std::vector<std::int64_t>& assignments);

// A compact JSON array, one object per embedding with chunkIndex, speakerIndex, startFrame,
// endFrame, startTime, endTime, embedding256, rho128 and cluster (-1 past the assignments), in
// that key order. Throws OfflineDiarizationError::exportFailed for a value that is not finite.
std::string exportJSON(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments);

}  // namespace vocastrand::diarization::OfflineClusterStage
