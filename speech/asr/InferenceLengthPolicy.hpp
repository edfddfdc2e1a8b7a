#pragma once
// How a window's length is presented to the Parakeet front end: an option set whose empty value
// ("actual") presents the true length everywhere.
//  - encoderFull: the encoder is told that every mel frame it receives is valid audio;
//  - preprocessorFull: the preprocessor gets no length and reads the whole sample buffer as audio;
//  - trimmedTail: the last part of the audio becomes silence, and the shorter length is what the
//    preprocessor and the decoder's frame count use.
#include <string>

namespace vocastrand::asr {

enum class InferenceLengthPolicy : int {
  actual = 0,
  encoderFull = 1,
  preprocessorFull = 2,
  trimmedTail = 4,
};

constexpr InferenceLengthPolicy operator|(InferenceLengthPolicy a, InferenceLengthPolicy b) noexcept {
  return static_cast<InferenceLengthPolicy>(static_cast<int>(a) | static_cast<int>(b));
}

constexpr int rawValue(InferenceLengthPolicy policy) noexcept { return static_cast<int>(policy); }

// Whether every member of `members` is set in `policy`.
constexpr bool contains(InferenceLengthPolicy policy, InferenceLengthPolicy members) noexcept {
  return (rawValue(policy) & rawValue(members)) == rawValue(members);
}

// The members that are set, in the order encoderFull, preprocessorFull, trimmedTail, joined with
// "+" ("encoderFull+trimmedTail"); "actual" for the empty set.
std::string description(InferenceLengthPolicy policy);

}  // namespace vocastrand::asr
