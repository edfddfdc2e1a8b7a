#pragma once
// The NeuTTS engine's fixed values: a decoder-only language model writes speech tokens after a text
// prompt and the NeuCodec decoder turns them into 24 kHz audio.

#include <array>
#include <cstdint>
#include <string_view>

namespace vocastrand::neutts::NeuTtsConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 480;           // audio samples per codec code (50 codes a second)
inline constexpr int codebookSize = 65536;      // codec codes, which is also the number of speech tokens
inline constexpr int prefillLength = 768;       // prompt window of the prefill model, in tokens
inline constexpr int maxContext = 2048;         // key/value cache length, in positions
inline constexpr int maxCodecCodes = 2000;      // most codes handed to the codec in one call
inline constexpr float temperature = 1.0f;      // standard sampling temperature
inline constexpr int topK = 50;                 // standard number of candidates kept when sampling
inline constexpr int minNewTokens = 50;         // no end of speech while fewer tokens were generated

inline constexpr std::array<std::string_view, 4> speakers{"emily", "paul", "sophie", "steven"};
inline constexpr std::array<std::string_view, 7> emotions{"angry",   "disgusted", "fearful", "happy",
                                                          "neutral", "sad",       "surprised"};
inline constexpr std::string_view defaultSpeaker = "emily";
inline constexpr std::string_view defaultEmotion = "neutral";

inline constexpr int layerCount = 28;  // transformer layers, one key and one value cache each
inline constexpr int kvHeads = 4;
inline constexpr int headDim = 128;
// Values of one layer's key (or value) cache: kvHeads x maxContext x headDim = 1,048,576.
inline constexpr std::int64_t layerCacheValues = std::int64_t{kvHeads} * maxContext * headDim;
// The last position the decode model is ever fed.
inline constexpr int lastFedPosition = maxContext - 2;

}  // namespace vocastrand::neutts::NeuTtsConstants
