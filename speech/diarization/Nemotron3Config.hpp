#pragma once
// The Nemotron 3 family's shared values: the model's fixed dimensions with the streaming geometry
// of one compiled variant (Nemotron3Config and its presets), the state carried from chunk to chunk
// (Nemotron3StreamingState) and the result records. Plain values, never shared or locked.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::diarization {

class Nemotron3Config {
 public:
  Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                  std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                  std::string modelFileName, bool splitGraph);

  // Fixed dimensions of every variant.
  std::int64_t numSpeakers() const noexcept { return 8; }
  std::int64_t preEncoderDims() const noexcept { return 512; }
  std::int64_t subsamplingFactor() const noexcept { return 8; }
  std::int64_t melFeatures() const noexcept { return 128; }
  std::int64_t sampleRate() const noexcept { return 16000; }
  std::int64_t upsampleFactor() const noexcept { return 8; }
  std::int64_t maxIndex() const noexcept { return 99999; }

  std::int64_t chunkLen;
  std::int64_t chunkLeftContext;
  std::int64_t chunkRightContext;
  std::int64_t fifoLen;
  std::int64_t spkcacheLen;
  std::int64_t spkcacheUpdatePeriod;
  float silenceThreshold = 0.2F;  // carried, read by no operation
  // The speaker-cache compression's tuning.
  float predScoreThreshold = 0.25F;
  float scoresBoostLatest = 0.05F;
  float strongBoostRate = 0.75F;
  float weakBoostRate = 1.5F;
  float minPosScoresRate = 0.5F;
  std::int64_t spkcacheSilFramesPerSpk = 1;
  bool debugMode = false;  // carried, read by no operation
  std::string modelFileName;
  bool splitGraph;

  bool operator==(const Nemotron3Config&) const = default;

  std::int64_t chunkEncFrames() const noexcept { return chunkLen + chunkLeftContext + chunkRightContext; }
  std::int64_t chunkMelFrames() const noexcept { return chunkEncFrames() * subsamplingFactor(); }
  // Speaker cache, then FIFO, then chunk: the model's frame axis.
  std::int64_t packedFrames() const noexcept { return spkcacheLen + fifoLen + chunkEncFrames(); }
  // "split" or "monolithic/v2": the repository folder that holds the compiled model.
  std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
  float outputFrameSeconds() const noexcept { return 0.01F; }
  double chunkSeconds() const noexcept;
  double latencySeconds() const noexcept;

  static const Nemotron3Config offline;
  static const Nemotron3Config low;
  static const Nemotron3Config veryLow;
  static const Nemotron3Config ultraLow;
  static const Nemotron3Config fast;
  static const Nemotron3Config efficient;
  static const Nemotron3Config fast24;
  static const Nemotron3Config fast32;
  static const Nemotron3Config fast128;

  // The preset of a lookup name ("fast", "c128-split", ...; case-sensitive). A name ending in
  // "-int8" is the preset without the suffix with "_int8.mlmodelc" for ".mlmodelc" in its file name
  // (applied again for each further suffix); absent for an unknown name.
  static std::optional<Nemotron3Config> preset(std::string_view name);
};

struct Nemotron3StreamingState {
  explicit Nemotron3StreamingState(const Nemotron3Config& config);

  std::vector<float> spkcache;       // spkcacheLen rows of preEncoderDims; the first spkcacheLength in use
  std::int64_t spkcacheLength = 0;
  std::vector<float> spkcachePreds;  // spkcacheLen rows of numSpeakers
  bool spkcacheCompressed = false;
  std::vector<float> fifo;           // fifoLen rows of preEncoderDims; the first fifoLength in use
  std::int64_t fifoLength = 0;
  std::vector<float> fifoPreds;      // fifoLen rows of numSpeakers

  bool operator==(const Nemotron3StreamingState&) const = default;
};

struct Nemotron3ChunkResult {
  std::vector<float> probabilities;  // frame-major, numSpeakers per frame
  std::int64_t frameCount = 0;
  std::int64_t numSpeakers = 0;
};

struct Nemotron3Segment {
  std::int64_t speakerIndex = 0;
  float startSeconds = 0;
  float endSeconds = 0;
  bool operator==(const Nemotron3Segment&) const = default;
};

}  // namespace vocastrand::diarization
