#pragma once
// The three chunk sizes of the Parakeet end-of-utterance models: how many samples one encoder run
// sees, how far the window advances, the mel and encoder frames of a chunk and the model subfolder.
#include <cstdint>
#include <string_view>

#include "speech/catalog/Repo.hpp"

namespace vocastrand::asr::streaming {

enum class StreamingChunkSize { ms160, ms320, ms1280 };

struct StreamingChunkGeometry {
  std::int64_t chunkSamples;
  std::int64_t shiftSamples;
  std::int64_t melFrames;
  std::int64_t validOutputLen;
  std::int64_t preCacheSize;
  std::int64_t durationMs;  // chunkSamples / 16: 630 for ms320
  std::string_view modelSubdirectory;
  catalog::Repo::Value repo;
};

constexpr StreamingChunkGeometry geometryOf(StreamingChunkSize size) {
  switch (size) {
    case StreamingChunkSize::ms160:
      return {2560, 1280, 17, 2, 16, 160, "160ms", catalog::Repo::parakeetEou160};
    case StreamingChunkSize::ms320:
      return {10080, 5120, 64, 4, 9, 630, "320ms", catalog::Repo::parakeetEou320};
    case StreamingChunkSize::ms1280:
      break;
  }
  return {20480, 20480, 129, 16, 16, 1280, "1280ms", catalog::Repo::parakeetEou1280};
}

}  // namespace vocastrand::asr::streaming
