/*
 * Holds the steps around clustering: choosing the embeddings to train on, deriving centroids, and
 * turning the assigned labels into a grid, public records, a log line or JSON. The functions share
 * no state and are linked only by position, so entry i of the assignments must belong to entry i
 * of the timed embeddings. Likewise, row i of the responsibilities must belong to training
 * embedding i. A negative label means that no speaker was assigned, and the outputs treat it in
 * different ways.
 */
#include "speech/diarization/OfflineClusterStage.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "speech/diarization/OfflineDiarizationError.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::diarization::OfflineClusterStage {

namespace {

// An empty vector counts as finite.
template <class Number>
bool allFinite(const std::vector<Number>& values) {
  return std::ranges::all_of(values, [](Number value) { return std::isfinite(value); });
}

template <class Number>
void appendNumbers(std::string& out, const std::vector<Number>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ',';
    // JSON has no notation for NaN or infinity, so the export fails as a whole instead of
    // producing text that parsers reject.
    if (!std::isfinite(values[i])) throw OfflineDiarizationError::exportFailed("embedding value is not finite");
    out += numberText(values[i]);
  }
  out += ']';
}

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) throw OfflineDiarizationError::exportFailed("time value is not finite");
  out += numberText(value);
}

}  // namespace

// Returns positions, not copies, so that results can be traced back to the full list. Only
// embedding256 is checked; rho128 plays no part in the choice.
std::vector<std::size_t> selectTrainingEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings) {
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
    if (allFinite(timedEmbeddings[i].embedding256)) indices.push_back(i);
  }
  // When no embedding is finite, all of them are selected, so the result is empty only for empty
  // input.
  if (indices.empty()) {
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) indices.push_back(i);
  }
  return indices;
}

// Tries three sources in order: the centroids of an adjusted result, means weighted by
// responsibility, and plain means over the initial clusters. The last is reached when gamma or pi
// is empty or no cluster is active.
std::vector<std::vector<double>> computeCentroids(const std::vector<std::vector<double>>& trainingEmbeddings,
                                                  const VBxOutput& vbxOutput,
                                                  const std::vector<std::int64_t>& initialClusters) {
  if (trainingEmbeddings.empty()) return {};
  if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) return vbxOutput.centroids;
  if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
    const std::size_t dimension = trainingEmbeddings.front().size();
    const std::size_t rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
    std::vector<std::vector<double>> centroids;
    for (std::size_t k = 0; k < vbxOutput.pi.size(); ++k) {
      // Inactive clusters are left out, so centroid positions are not gamma columns: weights 0.6,
      // 0 and 0.4 give two centroids, the second from column 2. Written as a negation, the test
      // also skips NaN.
      if (!(vbxOutput.pi[k] > VBxOutput::activeClusterEpsilon)) continue;
      std::vector<double> sum(dimension, 0.0);
      double weight = 0;
      for (std::size_t i = 0; i < rows; ++i) {
        const auto& responsibilities = vbxOutput.gamma[i];
        const double g = k < responsibilities.size() ? responsibilities[k] : 0.0;
        if (!(g > 0)) continue;
        const auto& row = trainingEmbeddings[i];
        // Each row counts by its responsibility: values 2 and 6 with responsibilities 0.9 and 0.3
        // give (1.8 + 1.8) / 1.2 = 3.
        for (std::size_t d = 0; d < dimension && d < row.size(); ++d) sum[d] += g * row[d];
        weight += g;
      }
      // An active cluster without any weight keeps a zero vector, which avoids a division by zero
      // and still holds its place in the order.
      if (weight > 0) {
        for (double& value : sum) value /= weight;
      }
      centroids.push_back(std::move(sum));
    }
    if (!centroids.empty()) return centroids;
  }
  return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

std::vector<std::vector<double>> computeCentroidsFromClusters(const std::vector<std::vector<double>>& embeddings,
                                                              const std::vector<std::int64_t>& clusters) {
  if (embeddings.empty() || embeddings.size() != clusters.size()) return {};
  // The map sorts by label, so centroids come out in ascending label order and not by label value:
  // labels 5, 2, 5 give the centroid of 2 first, then that of 5. A negative label forms a group
  // like any other.
  std::map<std::int64_t, std::pair<std::vector<double>, std::int64_t>> sums;
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    auto& [sum, count] = sums[clusters[i]];
    // The first row of a cluster fixes its dimension. A shorter row adds nothing to the missing
    // positions but still counts in the divisor.
    if (sum.empty()) sum.assign(embeddings[i].size(), 0.0);
    for (std::size_t d = 0; d < sum.size() && d < embeddings[i].size(); ++d) sum[d] += embeddings[i][d];
    ++count;
  }
  std::vector<std::vector<double>> centroids;
  for (auto& [label, entry] : sums) {
    for (double& value : entry.first) value /= static_cast<double>(entry.second);
    centroids.push_back(std::move(entry.first));
  }
  return centroids;
}

std::vector<std::vector<double>> computeFallbackCentroids(const std::vector<std::vector<double>>& embeddings) {
  if (embeddings.empty()) return {};
  // Giving every row label 0 makes the result a single centroid, the mean of all embeddings.
  return computeCentroidsFromClusters(embeddings, std::vector<std::int64_t>(embeddings.size(), 0));
}

// Builds a grid of chunks by local speakers, where a cell without a usable record keeps
// missingLabel. Negative dimensions are treated as zero.
std::vector<std::vector<std::int64_t>> buildChunkAssignments(const SegmentationOutput& segmentation,
                                                             const std::vector<TimedEmbedding>& timedEmbeddings,
                                                             const std::vector<std::int64_t>& assignments,
                                                             std::int64_t clusterCount) {
  std::vector<std::vector<std::int64_t>> grid(
      static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numChunks)),
      std::vector<std::int64_t>(static_cast<std::size_t>(std::max<std::int64_t>(0, segmentation.numSpeakers)),
                                missingLabel));
  const std::size_t count = std::min(timedEmbeddings.size(), assignments.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& record = timedEmbeddings[i];
    const std::int64_t label = assignments[i];
    // Records outside the grid and labels outside 0 to clusterCount − 1 are skipped, which keeps
    // the write below in bounds. If two records name the same cell, the later one wins.
    if (record.chunkIndex < 0 || record.chunkIndex >= segmentation.numChunks || record.speakerIndex < 0 ||
        record.speakerIndex >= segmentation.numSpeakers || label < 0 || label >= clusterCount) {
      continue;
    }
    grid[static_cast<std::size_t>(record.chunkIndex)][static_cast<std::size_t>(record.speakerIndex)] = label;
  }
  return grid;
}

std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding>& timedEmbeddings,
                                                       const std::vector<std::int64_t>& assignments,
                                                       const AppLogger& logger) {
  // Unlike buildChunkAssignments, which works on the common prefix, this refuses lists of
  // different length, since a shifted label would give a segment to the wrong speaker.
  if (timedEmbeddings.size() != assignments.size()) {
    logger.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" + std::to_string(timedEmbeddings.size()) +
                   ") != assignments.count (" + std::to_string(assignments.size()) +
                   "); chunkEmbeddings will be empty");
    return {};
  }
  std::vector<ChunkEmbedding> chunks;
  chunks.reserve(timedEmbeddings.size());
  for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
    const auto& record = timedEmbeddings[i];
    // A local speaker left without a speaker has no id rather than one of a speaker that does not exist.
    std::string speakerId = assignments[i] >= 0 ? "S" + std::to_string(assignments[i] + 1) : std::string();
    // The values are matched to the fields by position, so their order must follow the declaration
    // of ChunkEmbedding. Public ids count from one: label 0 becomes "S1".
    chunks.push_back({std::move(speakerId), record.chunkIndex, record.speakerIndex, record.startTime, record.endTime,
                      record.embedding256, record.rho128});
  }
  return chunks;
}

std::string clusteringSummary(double seconds, std::int64_t centroidCount,
                              const std::vector<std::int64_t>& assignments) {
  std::string line = "Clustering completed in " + numberText(seconds) + "s with ";
  if (assignments.empty()) return line + "no assignments";
  // Labels are listed in ascending order, including negative ones: 0, 1, 0, −1 prints as "-1: 1,
  // 0: 2, 1: 1". The centroid count is printed as passed in and need not match the number of
  // labels.
  std::map<std::int64_t, std::int64_t> histogram;
  for (const auto label : assignments) ++histogram[label];
  line += std::to_string(centroidCount) + " centroids (assignment histogram: [";
  bool first = true;
  for (const auto& [label, count] : histogram) {
    if (!first) line += ", ";
    first = false;
    line += std::to_string(label) + ": " + std::to_string(count);
  }
  return line + "])";
}

std::string exportJSON(const std::vector<TimedEmbedding>& embeddings, const std::vector<std::int64_t>& assignments) {
  std::string out = "[";
  for (std::size_t i = 0; i < embeddings.size(); ++i) {
    const auto& record = embeddings[i];
    if (i > 0) out += ',';
    out += "{\"chunkIndex\":" + std::to_string(record.chunkIndex);
    out += ",\"speakerIndex\":" + std::to_string(record.speakerIndex);
    out += ",\"startFrame\":" + std::to_string(record.startFrame);
    out += ",\"endFrame\":" + std::to_string(record.endFrame);
    out += ",\"startTime\":";
    appendNumber(out, record.startTime);
    out += ",\"endTime\":";
    appendNumber(out, record.endTime);
    out += ",\"embedding256\":";
    appendNumbers(out, record.embedding256);
    out += ",\"rho128\":";
    appendNumbers(out, record.rho128);
    // Embeddings beyond the end of the assignments are still exported, with cluster −1, so a short
    // list loses no records.
    out += ",\"cluster\":" + std::to_string(i < assignments.size() ? assignments[i] : -1) + "}";
  }
  return out + "]";
}

}  // namespace vocastrand::diarization::OfflineClusterStage
