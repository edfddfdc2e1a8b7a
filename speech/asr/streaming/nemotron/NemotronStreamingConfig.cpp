/*
 * Maps the supported chunk lengths to their model repository and folder name, and loads the
 * streaming geometry from a metadata file. Loading starts from built-in defaults, lays the file's
 * usable values over them and validates the merged result before returning it. An unreadable file,
 * broken JSON or a top level that is not an object ends in an exception, while a missing key just
 * keeps its default.
 */
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/MetadataJson.hpp"

namespace vocastrand::asr::streaming {

namespace NemotronChunkSizes {

// fromRawValue searches this list, so a new size is not recognized until it is added here.
const std::vector<NemotronChunkSize>& allCases() {
  static const std::vector<NemotronChunkSize> cases{NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                    NemotronChunkSize::ms560};
  return cases;
}

// Exact match only: 1120 gives ms1120, while 1000 gives no value and is not rounded to a
// neighbour.
std::optional<NemotronChunkSize> fromRawValue(std::int64_t milliseconds) {
  for (const auto size : allCases()) {
    if (static_cast<std::int64_t>(size) == milliseconds) return size;
  }
  return std::nullopt;
}

// The 560 case leaves the switch for the final return, which also gives the function a result for
// a value outside the enumeration.
catalog::Repo repo(NemotronChunkSize size) {
  switch (size) {
    case NemotronChunkSize::ms2240:
      return catalog::Repo::nemotronStreaming2240;
    case NemotronChunkSize::ms1120:
      return catalog::Repo::nemotronStreaming1120;
    case NemotronChunkSize::ms560:
      break;
  }
  return catalog::Repo::nemotronStreaming560;
}

// For ms1120 this gives "nemotron_coreml_1120ms"; the number is the enumerator's own value.
std::string subdirectory(NemotronChunkSize size) {
  return "nemotron_coreml_" + std::to_string(static_cast<std::int64_t>(size)) + "ms";
}

}  // namespace NemotronChunkSizes

namespace {

using MetadataJson::exactInteger;
using MetadataJson::integerArray;

}  // namespace

NemotronStreamingConfig NemotronStreamingConfig::fromFile(const std::filesystem::path& metadataFile) {
  std::ifstream stream(metadataFile, std::ios::binary);
  if (!stream) {
    throw std::filesystem::filesystem_error("Cannot read metadata", metadataFile,
                                            std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception&) {
    // Syntax errors, and numbers beyond the double range, which the parser reports apart.
    throw ASRError::processingFailed("Invalid metadata.json format");
  }
  if (!document.is_object()) throw ASRError::processingFailed("Invalid metadata.json format");

  NemotronStreamingConfig config;
  // Defaults for the 1120 ms size: 112 mel frames of 10 ms each, and 121 in total, which leaves 9
  // places for carried frames.
  config.chunkMelFrames = 112;
  config.chunkMs = 1120;
  config.totalMelFrames = 121;
  // A value that is not an exact integer is treated like an absent key: the default stays and no
  // error is raised here.
  const auto scalar = [&](const char* key, std::int64_t& field) {
    if (const auto found = document.find(key); found != document.end()) {
      if (const auto number = exactInteger(*found)) field = *number;
    }
  };
  scalar("sample_rate", config.sampleRate);
  scalar("mel_features", config.melFeatures);
  scalar("chunk_mel_frames", config.chunkMelFrames);
  scalar("chunk_ms", config.chunkMs);
  scalar("pre_encode_cache", config.preEncodeCache);
  scalar("total_mel_frames", config.totalMelFrames);
  scalar("vocab_size", config.vocabSize);
  scalar("blank_idx", config.blankIdx);
  scalar("encoder_dim", config.encoderDim);
  scalar("decoder_hidden", config.decoderHidden);
  scalar("decoder_layers", config.decoderLayers);
  // An array is taken over whole or not at all, so a shape never mixes file values with defaults.
  const auto shape = [&](const char* key, std::vector<std::int64_t>& field) {
    if (const auto found = document.find(key); found != document.end()) {
      if (auto numbers = integerArray(*found)) field = std::move(*numbers);
    }
  };
  shape("cache_channel_shape", config.cacheChannelShape);
  shape("cache_time_shape", config.cacheTimeShape);

  // Runs last, so that defaults and file values are checked in combination. The values are passed
  // by position; keep their order when adding a field.
  MetadataJson::validateGeometry({config.sampleRate, config.melFeatures, config.chunkMelFrames, config.chunkMs,
                                  config.preEncodeCache, config.totalMelFrames, config.vocabSize, config.blankIdx,
                                  config.encoderDim, config.decoderHidden, config.decoderLayers,
                                  config.cacheChannelShape, config.cacheTimeShape});
  return config;
}

}  // namespace vocastrand::asr::streaming
