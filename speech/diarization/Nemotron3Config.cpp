/*
 * Defines the streaming geometries of the Nemotron 3 variants, finds them by lookup name and
 * allocates the buffers a stream starts with. The named presets and the lookup table are built
 * through one helper, so they share the speaker-cache length and the file name pattern. A caller
 * picks a configuration and then constructs the streaming state from it; the buffer sizes follow
 * that configuration, so the two must stay paired.
 */
#include "speech/diarization/Nemotron3Config.hpp"

#include <array>
#include <utility>

namespace vocastrand::diarization {

Nemotron3Config::Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                                 std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                                 std::string modelFileName, bool splitGraph)
    : chunkLen(chunkLen),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheLen(spkcacheLen),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod),
      modelFileName(std::move(modelFileName)),
      splitGraph(splitGraph) {}

// Counts 8 mel frames of 0.01 s per encoder frame: the offline chunk of 340 frames covers 340 × 8
// × 0.01 = 27.2 s.
double Nemotron3Config::chunkSeconds() const noexcept {
  return static_cast<double>(chunkLen * subsamplingFactor()) * 0.01;
}

// Adds the right context, because that audio must have arrived before the chunk can be processed.
// For `low` this is (9 + 4) × 8 × 0.01 = 1.04 s, against 0.72 s for the chunk alone.
double Nemotron3Config::latencySeconds() const noexcept {
  return static_cast<double>((chunkLen + chunkRightContext) * subsamplingFactor()) * 0.01;
}

namespace {
// Fixes the left context at 0 and the speaker cache at 264 frames. The file argument is only the
// middle of the name: "low" becomes "Nemotron3Diarizer_low.mlmodelc".
Nemotron3Config make(std::int64_t chunkLen, std::int64_t right, std::int64_t fifo, std::int64_t period,
                     const char* file, bool split = false) {
  return Nemotron3Config(chunkLen, 0, right, fifo, 264, period, std::string("Nemotron3Diarizer_") + file + ".mlmodelc",
                         split);
}
}  // namespace

const Nemotron3Config Nemotron3Config::offline = make(340, 40, 40, 300, "offline");
const Nemotron3Config Nemotron3Config::low = make(9, 4, 264, 222, "low");
const Nemotron3Config Nemotron3Config::veryLow = make(6, 2, 264, 222, "verylow");
const Nemotron3Config Nemotron3Config::ultraLow = make(3, 1, 264, 222, "ultra");
// Has the chunk and right context of `low` but a FIFO of 40 instead of 264, which shortens the
// packed frame axis from 541 to 317.
const Nemotron3Config Nemotron3Config::fast = make(9, 4, 40, 40, "fast");
const Nemotron3Config Nemotron3Config::efficient = make(48, 4, 264, 222, "efficient");
const Nemotron3Config Nemotron3Config::fast24 = make(24, 4, 40, 40, "fast24");
const Nemotron3Config Nemotron3Config::fast32 = make(32, 4, 40, 40, "fast32");
const Nemotron3Config Nemotron3Config::fast128 = make(128, 4, 40, 40, "fast128");

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view name) {
  constexpr std::string_view int8Suffix = "-int8";
  if (name.ends_with(int8Suffix)) {
    // Each call strips one suffix and edits its own copy of the base preset, so the table stays
    // unchanged. "fast-int8" yields the `fast` geometry with
    // "Nemotron3Diarizer_fast_int8.mlmodelc". An unknown base falls through to the table, where no
    // name ends in the suffix, and the result is absent.
    if (auto base = preset(name.substr(0, name.size() - int8Suffix.size()))) {
      std::string& file = base->modelFileName;
      constexpr std::string_view compiled = ".mlmodelc";
      const std::string replacement = "_int8.mlmodelc";
      // The search resumes behind the inserted text because the replacement itself contains
      // ".mlmodelc"; resuming at the match would find it again without end.
      for (auto at = file.find(compiled); at != std::string::npos; at = file.find(compiled, at + replacement.size())) {
        file.replace(at, compiled.size(), replacement);
      }
      return base;
    }
  }
  // Function-local so that the table is built after the static presets above.
  static const std::array<std::pair<std::string_view, Nemotron3Config>, 15> table{{
      {"offline", offline},
      {"low", low},
      {"verylow", veryLow},
      {"ultra", ultraLow},
      {"fast", fast},
      {"efficient", efficient},
      {"fast24", fast24},
      {"fast32", fast32},
      {"fast128", fast128},
      {"fast32-split", make(32, 4, 40, 40, "s32_split", true)},
      {"fast32-split-w8a8", make(32, 4, 40, 40, "s32_split_w8a8", true)},
      {"c128-split", make(128, 4, 40, 40, "c128_split", true)},
      {"c128-split-w8a8", make(128, 4, 40, 40, "c128_split_w8a8", true)},
      {"c192-split", make(192, 4, 40, 40, "c192_split", true)},
      {"c256-split", make(256, 4, 40, 40, "c256_split", true)},
  }};
  for (const auto& [lookup, config] : table) {
    if (lookup == name) return config;
  }
  return std::nullopt;
}

// Allocates full capacity up front, filled with zeros, while both lengths start at 0 so no row
// counts as used. With a cache of 264 frames, spkcache holds 264 × 512 = 135168 floats and
// spkcachePreds 264 × 8 = 2112.
Nemotron3StreamingState::Nemotron3StreamingState(const Nemotron3Config& config)
    : spkcache(static_cast<std::size_t>(config.spkcacheLen * config.preEncoderDims())),
      spkcachePreds(static_cast<std::size_t>(config.spkcacheLen * config.numSpeakers())),
      fifo(static_cast<std::size_t>(config.fifoLen * config.preEncoderDims())),
      fifoPreds(static_cast<std::size_t>(config.fifoLen * config.numSpeakers())) {}

}  // namespace vocastrand::diarization
