// From a decoder hypothesis to result data: the overall confidence, per-token timings, and the
// removal of the tokens a window repeats from the end of the previous one.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <numeric>
#include <string_view>

#include "speech/asr/AsrManager.hpp"
#include "speech/asr/SequenceMatcher.hpp"
#include "speech/foundation/ASRConstants.hpp"

namespace vocastrand::asr {

namespace {

// Frame numbers times this give the seconds stored in each timing; the arithmetic before it stays
// in whole frames.
constexpr double secondsPerFrame = ASRConstants::secondsPerEncoderFrame;
// Frames taken off each token's frame before it becomes a start time: with a delay of 1, a token
// at frame 10 starts at 9 frames.
constexpr std::int64_t defaultEmissionDelayFrames = 1;
// Upper limit on the search length passed to the second, looser search in
// removeDuplicateTokenSequence.
constexpr std::int64_t repeatSearchTokens = 15;

// TDT_EMISSION_DELAY_FRAMES as an optionally signed decimal integer; the default when it is
// missing, empty or anything else.
std::int64_t emissionDelayFrames() {
  const char* raw = std::getenv("TDT_EMISSION_DELAY_FRAMES");
  if (raw == nullptr) return defaultEmissionDelayFrames;
  std::string_view text = raw;
  // std::from_chars reads a leading minus but not a plus, so the plus is taken off by hand. The
  // second check is needed because "+-3" would otherwise be read as -3.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return defaultEmissionDelayFrames;
  }
  if (text.empty()) return defaultEmissionDelayFrames;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing end with the end of the text rejects trailing characters such as "3ms", and an
  // out-of-range number sets error. A negative number passes and moves the starts later.
  if (error != std::errc() || end != text.data() + text.size()) return defaultEmissionDelayFrames;
  return value;
}

std::string timingText(const TokenVocabulary& vocabulary, int id) {
  const auto entry = vocabulary.find(id);
  // An id without a vocabulary entry still gets a readable text, for example "token_57", so no
  // timing is dropped for it.
  if (entry == vocabulary.end()) return "token_" + std::to_string(id);
  return ASRConstants::replacingWordBoundaries(entry->second);
}

struct TimedToken {
  int id = 0;
  std::int64_t timestamp = -1;  // -1: unknown
};

std::vector<TimedToken> timed(const std::vector<int>& tokens, const std::optional<std::vector<std::int64_t>>& frames) {
  // Frames count only when there is exactly one per token. Otherwise every timestamp becomes -1,
  // and the matching below compares ids alone.
  const bool known = frames && frames->size() == tokens.size();
  std::vector<TimedToken> paired(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) paired[i] = {tokens[i], known ? (*frames)[i] : -1};
  return paired;
}

}  // namespace

float AsrManager::calculateConfidence(std::int64_t tokenCount, bool isEmpty, const std::vector<float>& tokenConfidences) {
  if (isEmpty) return ASRConstants::minConfidence;
  // This test also guards the division: past it, tokenCount equals a non-zero size.
  if (tokenConfidences.empty() || static_cast<std::int64_t>(tokenConfidences.size()) != tokenCount) {
    logger_.warning("Expected token confidences but got none - this should not happen");
    return 0.5F;
  }
  const float sum = std::accumulate(tokenConfidences.begin(), tokenConfidences.end(), 0.0F);
  const float mean = sum / static_cast<float>(tokenCount);
  // The mean is kept within the two constants: confidences 0.9 and 0.7 give 0.8 before the clamp.
  return std::max(std::min(mean, ASRConstants::maxConfidence), ASRConstants::minConfidence);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int>& tokens,
                                                        const std::vector<std::int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<std::int64_t>& tokenDurations) {
  // The lock is held for the whole of tokenTimingsLocked, which reads vocabulary_ and takes no
  // lock of its own.
  std::lock_guard lock(mutex_);
  return tokenTimingsLocked(tokens, timestamps, confidences, tokenDurations);
}

std::vector<TokenTiming> AsrManager::tokenTimingsLocked(const std::vector<int>& tokens,
                                                        const std::vector<std::int64_t>& timestamps,
                                                        const std::vector<float>& confidences,
                                                        const std::vector<std::int64_t>& tokenDurations) const {
  std::vector<TokenTiming> timings;
  // Tokens, timestamps and confidences must be parallel, and a mismatch gives an empty result.
  // Durations are optional and are handled more loosely below.
  if (tokens.empty() || timestamps.size() != tokens.size() || confidences.size() != tokens.size()) return timings;
  const bool withDurations = !tokenDurations.empty();
  // A short duration list shortens the result: five tokens with three durations give three
  // timings. Surplus durations are ignored.
  const std::size_t count = withDurations ? std::min(tokens.size(), tokenDurations.size()) : tokens.size();
  struct Entry {
    int token;
    std::int64_t frame;
    float confidence;
    std::int64_t duration;
  };
  std::vector<Entry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i] = {tokens[i], timestamps[i], confidences[i], withDurations ? tokenDurations[i] : 0};
  }
  // Sorting whole entries keeps the four values of a token together, and the stable sort leaves
  // tokens on the same frame in their given order. The end times below look at the next entry, so
  // they depend on this order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.frame < b.frame; });

  const std::int64_t delay = emissionDelayFrames();
  // Clamped at zero: with a delay of 1, frames 0 and 1 both start at 0 seconds.
  const auto startOf = [&](std::int64_t frame) {
    return static_cast<double>(std::max<std::int64_t>(0, frame - delay)) * secondsPerFrame;
  };
  timings.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Entry& entry = entries[i];
    const double start = startOf(entry.frame);
    double end = 0;
    // A positive duration sets the end by itself, even if that runs past the next token's start.
    // Without one, the token lasts until the next start: frames 4 and 9 with a delay of 1 give a
    // span from frame 3 to frame 8.
    if (withDurations && entry.duration > 0) {
      end = start + std::max(static_cast<double>(entry.duration) * secondsPerFrame, secondsPerFrame);
    } else if (i + 1 < count) {
      // The one-frame minimum matters when two tokens share a frame; the first then ends one frame
      // after the start of both and overlaps the second.
      end = std::max(startOf(entries[i + 1].frame), start + secondsPerFrame);
    } else {
      end = start + secondsPerFrame;
    }
    end = std::max(end, start + 0.001);
    timings.push_back({timingText(vocabulary_, entry.token), entry.token, start, end, entry.confidence});
  }
  return timings;
}

// Works in three steps: one repeated punctuation token, then an overlap of the end of previous
// with the start of current, then a repeated run near the seam. The returned number counts tokens
// taken from the front of current, so arrays parallel to current can be cut by the same amount.
std::pair<std::vector<int>, std::int64_t> AsrManager::removeDuplicateTokenSequence(
    const std::vector<int>& previous, const std::vector<int>& current, std::int64_t maxOverlap,
    const std::optional<std::vector<std::int64_t>>& previousTimestamps,
    const std::optional<std::vector<std::int64_t>>& currentTimestamps, std::int64_t frameTolerance,
    const std::optional<std::set<int>>& punctuationTokens) {
  static const std::set<int> defaultPunctuation(ASRConstants::punctuationTokens().begin(),
                                                ASRConstants::punctuationTokens().end());
  const std::set<int>& punctuation = punctuationTokens ? *punctuationTokens : defaultPunctuation;

  std::vector<int> remaining = current;
  std::optional<std::vector<std::int64_t>> remainingFrames = currentTimestamps;
  std::int64_t removed = 0;
  // The punctuation test ignores timestamps, and it removes one token at most.
  if (!previous.empty() && !remaining.empty() && previous.back() == remaining.front() &&
      punctuation.contains(remaining.front())) {
    remaining.erase(remaining.begin());
    // The frames must shrink with the tokens; otherwise timed would see different sizes and treat
    // all of these timestamps as unknown.
    if (remainingFrames && !remainingFrames->empty()) remainingFrames->erase(remainingFrames->begin());
    removed = 1;
  }

  const std::vector<TimedToken> before = timed(previous, previousTimestamps);
  const std::vector<TimedToken> after = timed(remaining, remainingFrames);
  const auto matches = [frameTolerance](const TimedToken& a, const TimedToken& b) {
    if (a.id != b.id) return false;
    // A token with an unknown time matches on its id alone, so missing timestamps loosen the
    // search instead of blocking it.
    if (a.timestamp < 0 || b.timestamp < 0) return true;
    return std::llabs(a.timestamp - b.timestamp) <= frameTolerance;
  };
  // Adds the punctuation token already removed: a count of 3 after that step reports 4.
  const auto dropLeading = [&](std::int64_t count) {
    remaining.erase(remaining.begin(), remaining.begin() + count);
    return std::pair{remaining, removed + count};
  };

  // The stricter match goes first, and a hit returns before the bounded search runs.
  if (const auto overlap = SequenceMatcher::findSuffixPrefixMatch(before, after, maxOverlap, matches)) {
    logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(overlap->length));
    return dropLeading(overlap->length);
  }
  const std::int64_t searchLength = std::min<std::int64_t>(static_cast<std::int64_t>(previous.size()), repeatSearchTokens);
  const std::int64_t boundary = config_.tdtConfig.boundarySearchFrames;
  if (const auto run = SequenceMatcher::findBoundedSubstringMatch(before, after, searchLength, boundary, matches)) {
    logger_.debug("Found duplicate sequence length=" + std::to_string(run->length) +
                  " at currStart=" + std::to_string(run->rightStartIndex) +
                  " (boundarySearch=" + std::to_string(boundary) + ")");
    // Only a front part can be cut, so the tokens ahead of the run go too: a run of length 3
    // starting at index 2 removes 5 tokens.
    return dropLeading(run->rightStartIndex + run->length);
  }
  return {remaining, removed};
}

}  // namespace vocastrand::asr
