// Fuzzes the readers of the metadata a model folder brings: the Nemotron streaming recognizers'
// "metadata.json" (English and multilingual) and the LS-EEND diarizer's configuration. Checked: a
// reader ends with its documented error (ASRError, LSEENDError, the JSON parser's own for the
// multilingual file, the file system's) and nothing else; what a reader accepts is a geometry the
// recognizer can size (every size positive and within the bound, products inside 64 bits).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzFile.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/MetadataJson.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualStreamingConfig.hpp"
#include "speech/asr/streaming/nemotron/NemotronStreamingConfig.hpp"
#include "speech/diarization/LSEENDError.hpp"
#include "speech/diarization/LSEENDMetadata.hpp"

namespace streaming = vocastrand::asr::streaming;

namespace {

void checkSizes(std::int64_t chunkMelFrames, std::int64_t vocabSize, std::int64_t blankIdx) {
  if (chunkMelFrames < 1 || chunkMelFrames > streaming::MetadataJson::sizeLimit) __builtin_trap();
  if (vocabSize < 1 || vocabSize > streaming::MetadataJson::vocabularyLimit) __builtin_trap();
  if (blankIdx < 0 || blankIdx > vocabSize) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = fuzzsupport::writeInput(data, size, "metadata.json");
  try {
    const auto config = streaming::NemotronStreamingConfig::fromFile(file);
    checkSizes(config.chunkMelFrames, config.vocabSize, config.blankIdx);
    (void)config.chunkSamples();
  } catch (const vocastrand::asr::ASRError&) {
  }
  try {
    const auto config = streaming::NemotronMultilingualStreamingConfig::fromFile(file);
    checkSizes(config.chunkMelFrames, config.vocabSize, config.blankIdx);
    (void)config.chunkSamples();
    if (config.defaultPromptId < 0 || config.defaultPromptId >= config.numPrompts) __builtin_trap();
  } catch (const vocastrand::asr::ASRError&) {
  } catch (const nlohmann::json::exception&) {
  }
  try {
    const auto metadata = vocastrand::diarization::LSEENDMetadata::fromConfigJSON(
        std::string_view(reinterpret_cast<const char*>(data), size));
    (void)metadata.melFrames();
    (void)metadata.nFFT();
    (void)metadata.headDim();
  } catch (const vocastrand::diarization::LSEENDError&) {
  }
  return 0;
}
