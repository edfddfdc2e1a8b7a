#pragma once
// The records the offline diarizer passes between its stages: the whole recording's segmentation,
// one segmented window as it is streamed to embedding extraction, one local speaker's embedding
// with its time span and PLDA features, and the result of VBx refinement. Plain values.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vocastrand::diarization {

// Rows of equal length held in one row-major block (frame × class, frame × local speaker): a value
// like a list of lists, without an allocation per row. Copies share the block until one of them is
// written through a non-const accessor, which then takes a copy of its own first; so a window
// handed on while segmentation keeps it costs no second block. Concurrent reads of copies are
// safe; a copy written on one thread must not be read on another at the same time.
class FrameRows {
 public:
  FrameRows() = default;
  // `rows` rows of `columns` zeros.
  FrameRows(std::int64_t rows, std::int64_t columns);
  // From lists of equal length; throws std::invalid_argument for ragged rows.
  explicit FrameRows(const std::vector<std::vector<float>>& rows);

  std::int64_t size() const noexcept { return rows_; }
  bool empty() const noexcept { return rows_ == 0; }
  std::int64_t columns() const noexcept { return columns_; }
  std::span<float> operator[](std::int64_t row) {
    return {data() + row * columns_, static_cast<std::size_t>(columns_)};
  }
  std::span<const float> operator[](std::int64_t row) const noexcept {
    return {values().data() + row * columns_, static_cast<std::size_t>(columns_)};
  }
  // A copy of one row.
  std::vector<float> row(std::int64_t index) const;
  // Every value, row after row.
  const std::vector<float>& values() const noexcept;
  // Every value, writable (the block is made this value's own first).
  float* data();

  bool operator==(const FrameRows& other) const noexcept {
    return rows_ == other.rows_ && columns_ == other.columns_ && values() == other.values();
  }

 private:
  std::int64_t rows_ = 0;
  std::int64_t columns_ = 0;
  std::shared_ptr<std::vector<float>> values_;  // null when empty
};

// Frame f of chunk c covers [chunkOffsets[c] + f·frameDuration, + frameDuration).
struct SegmentationOutput {
  std::vector<FrameRows> logProbs;        // chunk × frame × class (per-frame log-softmax)
  std::vector<FrameRows> speakerWeights;  // chunk × frame × local speaker (0 or 1)
  std::int64_t numChunks = 0;
  std::int64_t numFrames = 0;
  std::int64_t numSpeakers = 0;
  std::vector<double> chunkOffsets;  // seconds
  double frameDuration = 0;          // seconds
};

// One window: row chunkIndex of a SegmentationOutput.
struct SegmentationChunk {
  std::int64_t chunkIndex = 0;
  double chunkOffsetSeconds = 0;
  double frameDuration = 0;
  FrameRows logProbs;        // frame × class
  FrameRows speakerWeights;  // frame × local speaker
};

struct TimedEmbedding {
  std::int64_t chunkIndex = 0;
  std::int64_t speakerIndex = 0;
  std::int64_t startFrame = 0;  // first active frame
  std::int64_t endFrame = 0;    // last active frame, inclusive
  std::vector<float> frameWeights;
  double startTime = 0;  // window start + frameDuration · startFrame
  double endTime = 0;    // window start + frameDuration · (endFrame + 1)
  std::vector<float> embedding256;
  std::vector<double> rho128;
};

struct VBxOutput {
  static constexpr double activeClusterEpsilon = 1e-7;

  std::vector<std::vector<double>> gamma;  // embedding × cluster responsibilities
  std::vector<double> pi;                  // cluster priors
  std::vector<std::vector<std::int64_t>> hardClusters;
  std::vector<std::vector<double>> centroids;
  std::int64_t numClusters = 0;
  std::vector<double> elbos;
  bool wasAdjusted = false;
  std::optional<std::int64_t> originalClusterCount;

  // numClusters without priors, else the priors above activeClusterEpsilon.
  std::int64_t activeClusterCount() const;
  // Distinct arg-max clusters over the non-empty rows of gamma (ties: lowest index);
  // activeClusterCount() when no row has an entry.
  std::int64_t assignedClusterCount() const;
};

}  // namespace vocastrand::diarization
