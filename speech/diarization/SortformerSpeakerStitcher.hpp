#pragma once
// Matches the speaker order of one diarization window to the result assembled so far: the window
// speaker each global speaker continues is the one of the best of all speaker assignments, scored
// over the frames both share. Pure; callable from any thread.
#include <cstdint>
#include <span>
#include <vector>

namespace vocastrand::diarization::SortformerSpeakerStitcher {

// `global` and `window`: `frames` rows of `numSpeakers` probabilities each (frame-major). Returns
// mapping[w] = the global speaker that window speaker w continues; the identity when there is
// nothing to compare (no frames, no speakers, or an input shorter than frames × numSpeakers). Every
// assignment is scored (numSpeakers! of them); of equal scores the first one walked wins, and the
// identity is walked first.
std::vector<std::int64_t> alignment(std::span<const float> global, std::span<const float> window, std::int64_t frames,
                                    std::int64_t numSpeakers);

}  // namespace vocastrand::diarization::SortformerSpeakerStitcher
