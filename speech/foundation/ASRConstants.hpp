#pragma once
// Fixed constants of the Parakeet-style recognizers and the selection of sentence-final
// punctuation tokens from a model vocabulary.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vocastrand {

// A model vocabulary: token id to token text.
using TokenVocabulary = std::unordered_map<int, std::string>;

namespace ASRConstants {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr int maxModelSamples = 240000;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr int samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr double highWERThreshold = 0.15;
inline constexpr int standardOverlapFrames = 25;
inline constexpr int duplicateFrameTolerance = 25;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
// U+2581, the SentencePiece word-start mark.
inline constexpr std::string_view sentencePieceWordBoundary = "\xE2\x96\x81";

const std::vector<int>& punctuationTokens();                // 7883, 7956, 8020
const std::set<std::string>& sentenceFinalPunctuation();    // . ? ! and the full-width 。？！

// The text with every word-start mark (U+2581) replaced by one space.
std::string replacingWordBoundaries(std::string_view text);
// Joined vocabulary pieces as text: every word-start mark becomes one space, then spaces and tabs
// (not line breaks) are trimmed from both ends; runs of spaces inside stay.
std::string textFromPieces(std::string_view joinedPieces);

// ceil(samples / 1280).
int calculateEncoderFrames(std::int64_t samples);
// sampleRate * 0.3, truncated toward zero (4800 at 16 kHz).
std::int64_t minimumRequiredSamples(std::int64_t forSampleRate);
// The ids whose text, less one leading word-start mark or else one leading space, is
// sentence-final punctuation.
std::set<int> punctuationTokenIds(const TokenVocabulary& vocabulary);

}  // namespace ASRConstants
}  // namespace vocastrand
