#pragma once
// The multilingual recognizer's switches that are read from the environment once per process, on
// first use, and then kept: the silent-chunk gate (VOCASTRAND_VAD_RMS_THRESHOLD,
// VOCASTRAND_VAD_HANGOVER_CHUNKS), the bias-flip log (VOCASTRAND_BIAS_LOG) and the blank-span
// tracking that shapes partial transcripts (VOCASTRAND_DISABLE_BLANK_RESCUE,
// VOCASTRAND_RESCUE_RMS_THRESHOLD). Thread-safe.
// Tests call resetEnvironmentSwitches() after changing the environment.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vocastrand::asr::streaming::NemotronMultilingualEnvironment {

// The gate's loudness threshold: the value when it reads as a decimal number strictly between 0
// and 1 (no surrounding blanks), else 0 (the gate off).
float vadRmsThreshold();
// Quiet chunks before the gate skips: the value when it reads as a decimal integer (optional sign)
// of at least 1, else 2.
std::int64_t vadHangoverChunks();
// On when the variable is set, not empty, not "0" and not "false" in any letter case.
bool biasLogEnabled();
// Blank-span tracking is on unless VOCASTRAND_DISABLE_BLANK_RESCUE is set to anything but "0",
// "false" or "no" (lower-cased, exact; the empty value switches it off).
bool blankRescueEnabled();
// The tracker's loudness threshold: the value when it reads whole as a decimal number, else 0.0025.
float rescueRmsThreshold();
// Both of the above let the tracker work: enabled, and a threshold above 0.
bool blankRescueActive();

// VOCASTRAND_DISABLE_TOKEN_PREALLOC is present (any value, the empty one included): read afresh at
// every call.
bool tokenPreallocDisabled();

// VOCASTRAND_DISABLE_TRIPLE_STAGE is present (any value, the empty one and "0" included): the
// next chunk's mel and encoder are not run ahead. Read afresh at every call.
bool tripleStageDisabled();

// The silent-chunk gate's test: the gate is on (vadRmsThreshold above 0) and the chunk is empty or
// its RMS (single precision) is below the threshold; an RMS equal to it is speech.
bool quietUnderGate(std::span<const float> samples);

// VOCASTRAND_ENABLE_SMART_SPECULATIVE, read afresh at every call (absent when unset).
std::optional<std::string> smartSpeculativeValue();
// Off only when the value, lower-cased, is exactly "0", "false" or "no" (no trimming).
bool parseSmartSpeculativeDisabled(const std::optional<std::string>& value);

// Forgets the values read so far, so the next use reads the environment again.
void resetEnvironmentSwitches();

// The rules above on a value already taken from the environment (absent: the variable is unset).
float parseVadRmsThreshold(const std::optional<std::string>& value);
std::int64_t parseVadHangoverChunks(const std::optional<std::string>& value);
bool parseBiasLog(const std::optional<std::string>& value);
bool parseBlankRescueEnabled(const std::optional<std::string>& value);
float parseRescueRmsThreshold(const std::optional<std::string>& value);

}  // namespace vocastrand::asr::streaming::NemotronMultilingualEnvironment
