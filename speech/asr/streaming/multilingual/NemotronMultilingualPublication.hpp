#pragma once
// What the multilingual recognizer publishes as a partial transcript while blank spans are being
// tracked: the token ids up to a boundary frame (a span being watched for lexical content keeps its
// tokens back until it shows some), and the lexical tests that decide it. Frames are encoder frames
// of 80 ms counted from the stream's start; frame f begins at f × 0.08 s. Pure functions.
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "speech/asr/ASRResult.hpp"

namespace vocastrand::asr::streaming::NemotronMultilingualPublication {

// A loud stretch of audio that has not closed yet.
struct OpenSpan {
  std::int64_t startFrame = 0;       // its first speech frame
  std::int64_t lastSpeechFrame = 0;  // its latest speech frame
  std::int64_t preRollFrames = 0;    // quiet frames kept in front of it
  bool overflowed = false;           // its audio passed the cap and was dropped
};

// The ids to publish. With an open span that overflowed, or in which a lexical token was timed, all
// of them. Otherwise the boundary is the span's first pre-roll frame (without a span,
// `nextSpanStartFrame`), taken as 0 when negative: the ids are cut before the first non-tag id
// whose timing starts after the boundary, counting the leading timings that start at or before it
// (counting stops at the first later one). Language tags in front of the cut stay; timings belong,
// in order, to the non-tag ids.
std::vector<std::int64_t> partialPublicationTokenIds(const std::vector<std::int64_t>& liveIds,
                                                     const std::vector<TokenTiming>& liveTimings,
                                                     const std::set<std::int64_t>& langTagTokenIds,
                                                     const std::optional<OpenSpan>& openSpan,
                                                     std::int64_t nextSpanStartFrame);

// Some timing with lexical text starts within [(startFrame − 1) × 0.08, (lastSpeechFrame + 5) × 0.08]
// seconds, both ends included.
bool spanEmittedLexicalToken(const std::vector<TokenTiming>& timings, std::int64_t startFrame,
                             std::int64_t lastSpeechFrame);

// At least one scalar is a letter, a mark or a digit (general categories L, M, N).
bool containsLexicalContent(std::string_view text);

}  // namespace vocastrand::asr::streaming::NemotronMultilingualPublication
