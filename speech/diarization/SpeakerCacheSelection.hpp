#pragma once
// The frame selection shared by the speaker-cache compressions of the streaming diarizers: every
// candidate frame has a score per speaker (frame-major, numSpeakers per frame); frames that do
// not speak clearly for a speaker are disabled (−∞), each speaker's best frames are boosted, and
// the best entries overall fill the cache's slots grouped by speaker, with silence rows last.
#include <cstdint>
#include <limits>
#include <vector>

namespace vocastrand::diarization {

inline constexpr float speakerScoreLn2 = 0.6931472F;
inline constexpr float disabledSpeakerScore = -std::numeric_limits<float>::infinity();

// p ≤ 0.5 disables a score; a score ≤ 0 is disabled too when its speaker has at least
// `minPosScores` frames with p > 0.5 and a positive score.
std::vector<float> disableLowSpeakerScores(const std::vector<float>& preds, std::vector<float> scores,
                                           std::int64_t frameCount, std::int64_t numSpeakers,
                                           std::int64_t minPosScores);

// Per speaker, the min(frames, k) highest enabled scores (ties: the earlier frame) gain
// scaleFactor × ln 2. Nothing for k ≤ 0.
std::vector<float> boostTopSpeakerScores(std::vector<float> scores, std::int64_t frameCount, std::int64_t numSpeakers,
                                         std::int64_t k, float scaleFactor);

struct SpeakerCacheSlots {
  std::vector<std::int64_t> indices;  // the frame of each slot (0 when disabled)
  std::vector<bool> isDisabled;       // no frame: an unfilled slot or one of the last `silenceFrames` rows
};

// The best min(frames × speakers, k) entries (higher value first; ties: lower speaker-major
// index), enabled ones only, as k slots sorted by speaker-major index; `maxIndex` marks unfilled
// slots and must exceed every speaker-major index.
SpeakerCacheSlots topSpeakerCacheSlots(const std::vector<float>& scores, std::int64_t frameCount,
                                       std::int64_t numSpeakers, std::int64_t k, std::int64_t maxIndex,
                                       std::int64_t silenceFrames);

}  // namespace vocastrand::diarization
