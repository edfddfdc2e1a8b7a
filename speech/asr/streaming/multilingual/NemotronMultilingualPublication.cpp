/*
 * Decides how much of the live token list may be shown while speech is still being tracked. A
 * boundary frame becomes a time, the time becomes a count of timed tokens, and the count becomes a
 * cut in the id list. An open span with lexical content lifts the cut.
 */
#include "speech/asr/streaming/multilingual/NemotronMultilingualPublication.hpp"

#include <algorithm>

#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::streaming::NemotronMultilingualPublication {

namespace {
constexpr double frameSeconds = 0.08;
}

// Example: a span starting at frame 50 with 5 pre-roll frames gives boundary 45 and cutoff 3.6 s.
// Timings 1.2, 3.2 and 4.0 keep two, so ids {tag, a, b, c} are published as {tag, a, b}.
std::vector<std::int64_t> partialPublicationTokenIds(const std::vector<std::int64_t>& liveIds,
                                                     const std::vector<TokenTiming>& liveTimings,
                                                     const std::set<std::int64_t>& langTagTokenIds,
                                                     const std::optional<OpenSpan>& openSpan,
                                                     std::int64_t nextSpanStartFrame) {
  std::int64_t boundary = nextSpanStartFrame;
  if (openSpan) {
    if (openSpan->overflowed ||
        spanEmittedLexicalToken(liveTimings, openSpan->startFrame, openSpan->lastSpeechFrame)) {
      return liveIds;
    }
    boundary = openSpan->startFrame - openSpan->preRollFrames;
  }
  const double cutoff = static_cast<double>(std::max<std::int64_t>(boundary, 0)) * frameSeconds;
  std::size_t kept = 0;
  while (kept < liveTimings.size() && liveTimings[kept].startTime <= cutoff) ++kept;
  // Tags have no timing, so they must not advance this count, or the cut would fall too early.
  std::size_t nonTags = 0;
  for (std::size_t i = 0; i < liveIds.size(); ++i) {
    if (langTagTokenIds.contains(liveIds[i])) continue;
    if (nonTags == kept) return {liveIds.begin(), liveIds.begin() + static_cast<std::ptrdiff_t>(i)};
    ++nonTags;
  }
  return liveIds;
}

// The window is wider than the span because token times need not match the loudness frames
// exactly: frames 10 to 20 accept starts from 0.72 s to 2.0 s.
bool spanEmittedLexicalToken(const std::vector<TokenTiming>& timings, std::int64_t startFrame,
                             std::int64_t lastSpeechFrame) {
  const double low = (static_cast<double>(startFrame) - 1.0) * frameSeconds;
  const double high = (static_cast<double>(lastSpeechFrame) + 5.0) * frameSeconds;
  return std::any_of(timings.begin(), timings.end(), [&](const TokenTiming& timing) {
    return timing.startTime >= low && timing.startTime <= high && containsLexicalContent(timing.token);
  });
}

bool containsLexicalContent(std::string_view text) {
  const auto scalars = text::scalars(text);
  return std::any_of(scalars.begin(), scalars.end(), text::isAlphanumericCategory);
}

}  // namespace vocastrand::asr::streaming::NemotronMultilingualPublication
