/*
 * Places text pieces in time by combining two sources: the firing weights say roughly when a token
 * occurs, and the loudness of the audio says where speech starts and stops. placeTokens turns the
 * weights into fire times, builds a smoothed energy envelope, and gives each piece the loud run
 * nearest its fire, or an estimated span if there is none. Pieces are handled in order, and each
 * search starts at the previous piece's end. mergeSegments then joins pieces marked as continued
 * into the final segments.
 */
#include "speech/asr/paraformer/ParaformerTimestamps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "speech/asr/paraformer/ParaformerConfig.hpp"

namespace vocastrand::asr::paraformer::ParaformerTimestamps {

namespace {

constexpr std::int64_t upsampling = 3;     // encoder frames of 60 ms to steps of 20 ms
constexpr std::int64_t smoothingWindow = 3;
constexpr float minimumSpeechThreshold = 0.0001F;
constexpr float speechThresholdFactor = 2.5F;
constexpr std::int64_t minimumRunFrames = 3;
constexpr std::string_view wordStart = "\u2581";
constexpr std::string_view continuation = "@@";

// The sum of the squares: eight independent float partial sums (SIMD lanes, and no wait on one
// running sum), added up in double.
double sumOfSquares(const float* values, std::int64_t count) {
  constexpr std::int64_t lanes = 8;
  float partial[lanes] = {};
  std::int64_t k = 0;
  for (; k + lanes <= count; k += lanes) {
    for (std::int64_t lane = 0; lane < lanes; ++lane) partial[lane] += values[k + lane] * values[k + lane];
  }
  // The values left after the last full block of eight go into the first partial sum: with 20
  // values, the final four.
  for (; k < count; ++k) partial[0] += values[k] * values[k];
  double total = 0;
  for (const double sum : partial) total += sum;
  return total;
}

template <class Value>
Value percentileOf(std::vector<Value> values, double q) {
  if (values.empty()) return 0;
  const auto last = static_cast<std::int64_t>(values.size()) - 1;
  const auto index = std::clamp(static_cast<std::int64_t>(q * static_cast<double>(last)), std::int64_t{0}, last);
  // The value a full sort would put at `index`.
  const auto at = values.begin() + index;
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// Frames in seconds truncated to whole energy frames.
std::int64_t energyFrame(double seconds) { return static_cast<std::int64_t>(seconds / energyHopSeconds); }

std::string withoutWordStart(std::string text) {
  if (text.starts_with(wordStart)) text.erase(0, wordStart.size());
  return text;
}

// The stretch of speech (a run of at least three smoothed frames above the threshold, cut at e0)
// between s0 and e0 whose centre is nearest the fire time; none when there is no such run.
std::optional<std::pair<std::int64_t, std::int64_t>> nearestRun(const std::vector<float>& smoothed, float threshold,
                                                                std::int64_t s0, std::int64_t e0, double fireTime) {
  // Distances compare a + b with twice the fire frame, which avoids halving the centre. For a fire
  // at frame 10 the target is 20: a run 4 to 8 is 8 away, a run 11 to 14 is 5 away and wins.
  const std::int64_t target = 2 * energyFrame(fireTime);
  std::optional<std::pair<std::int64_t, std::int64_t>> best;
  std::int64_t bestDistance = 0;
  const auto consider = [&](std::int64_t a, std::int64_t b) {
    if (b - a + 1 < minimumRunFrames) return;
    const std::int64_t distance = std::llabs(a + b - target);
    // The strict comparison keeps the earlier run on a tie.
    if (!best || distance < bestDistance) {
      best = {a, b};
      bestDistance = distance;
    }
  };
  std::int64_t runStart = -1;
  for (std::int64_t f = s0; f <= e0; ++f) {
    const bool loud = smoothed[static_cast<std::size_t>(f)] > threshold;
    if (loud && runStart < 0) runStart = f;
    if (!loud && runStart >= 0) {
      consider(runStart, f - 1);
      runStart = -1;
    }
  }
  // A run still loud at e0 has seen no quiet frame to close it, so it is considered here.
  if (runStart >= 0) consider(runStart, e0);
  return best;
}

}  // namespace

// Lists the indices at which the running sum reaches the threshold, at most one per entry. The
// remainder carries over, so a large weight can fire again at the next index.
std::vector<std::int64_t> cifWoHiddenFireIndices(std::span<const float> alphas, float threshold) {
  std::vector<std::int64_t> fires;
  float sum = 0.0F;
  for (std::size_t i = 0; i < alphas.size(); ++i) {
    sum = sum + alphas[i];
    if (sum >= threshold) {
      fires.push_back(static_cast<std::int64_t>(i));
      // Takes off 1.0 whatever the threshold is. With a threshold below 1.0 the sum can turn
      // slightly negative, and the following weights make that up, so early fires do not add up to
      // a drift.
      sum = sum - 1.0F;
    }
  }
  return fires;
}

// Computes the root mean square of consecutive, non-overlapping hops. A trailing partial hop is
// left out: with a hop of 320, 1000 samples give 3 values. Audio no longer than one hop gives an
// empty envelope, which placeTokens handles.
std::vector<float> energyEnvelope(std::span<const float> audio, std::int64_t sampleRate, double hopSeconds) {
  const std::int64_t hop = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(sampleRate) * hopSeconds));
  const auto samples = static_cast<std::int64_t>(audio.size());
  if (hop >= samples) return {};
  std::vector<float> envelope(static_cast<std::size_t>(samples / hop));
  for (std::size_t g = 0; g < envelope.size(); ++g) {
    const float* frame = audio.data() + static_cast<std::int64_t>(g) * hop;
    envelope[g] = static_cast<float>(std::sqrt(sumOfSquares(frame, hop) / static_cast<double>(hop)));
  }
  return envelope;
}

// Centred moving average that shrinks at the edges instead of padding: 0, 3, 6, 9 with window 3
// becomes 1.5, 3, 6, 7.5. Input no longer than the window is returned unchanged.
std::vector<float> smooth(std::span<const float> values, std::int64_t window) {
  const auto count = static_cast<std::int64_t>(values.size());
  if (window < 2 || window >= count) return {values.begin(), values.end()};
  const std::int64_t half = window / 2;
  std::vector<float> smoothed(values.size());
  for (std::int64_t i = 0; i < count; ++i) {
    const std::int64_t from = std::max<std::int64_t>(0, i - half);
    const std::int64_t to = std::min(count - 1, i + half);
    double sum = 0;
    for (std::int64_t j = from; j <= to; ++j) sum += values[static_cast<std::size_t>(j)];
    smoothed[static_cast<std::size_t>(i)] = static_cast<float>(sum / static_cast<double>(to - from + 1));
  }
  return smoothed;
}

float percentile(std::vector<float> values, double q) { return percentileOf(std::move(values), q); }
double percentile(std::vector<double> values, double q) { return percentileOf(std::move(values), q); }

// Returns at most one placed token per piece, in order. Fewer come back when the weights yield too
// few fires, and none when there are fewer than two.
std::vector<PlacedToken> placeTokens(const std::vector<std::string>& pieces, std::span<const float> alphas,
                                     std::span<const float> audio) {
  if (pieces.empty()) return {};
  const auto pieceCount = static_cast<std::int64_t>(pieces.size());
  std::vector<float> upsampled;
  upsampled.reserve(alphas.size() * upsampling + 1);
  // Repeats each weight three times without dividing it, so the total triples and the first fire
  // count often misses the target; the rescaling below corrects that.
  for (const float alpha : alphas) upsampled.insert(upsampled.end(), upsampling, alpha);
  upsampled.push_back(ParaformerConfig::cifTailThreshold);

  std::vector<std::int64_t> fires = cifWoHiddenFireIndices(upsampled, fireThreshold);
  // One fire more than there are pieces is wanted, because the last one just closes the final
  // piece.
  if (static_cast<std::int64_t>(fires.size()) != pieceCount + 1) {
    // Rescale the weights so that they add up to one fire per piece plus the closing one.
    double total = 0;
    for (const float weight : upsampled) total += weight;
    // For 4 pieces and alphas adding up to 4, the total is 3 × 4 + 0.45 = 12.45 and the factor 5 /
    // 12.45, about 0.40. The lower limit keeps the divisor positive if negative weights cancel the
    // rest.
    const float factor = static_cast<float>(pieceCount + 1) / std::max(static_cast<float>(total), 0.000001F);
    for (float& weight : upsampled) weight *= factor;
    fires = cifWoHiddenFireIndices(upsampled, fireThreshold);
  }
  if (fires.size() < 2) return {};
  std::vector<double> fireTimes;
  fireTimes.reserve(fires.size());
  for (const std::int64_t fire : fires) fireTimes.push_back(static_cast<double>(fire) * fireStepSeconds);

  const std::vector<float> smoothed =
      smooth(energyEnvelope(audio, ParaformerConfig::sampleRate, energyHopSeconds), smoothingWindow);
  // Treats the 10th percentile of the envelope as the background level: 0.002 gives a threshold of
  // 0.005. The fixed minimum takes over for near-silent recordings, where the scaled level would
  // be close to zero.
  const float threshold = smoothed.empty()
                              ? minimumSpeechThreshold
                              : std::max(speechThresholdFactor * percentile(smoothed, 0.1), minimumSpeechThreshold);

  // Rounding can leave the rescaled weights short of a fire, so the count is limited by the fires
  // as well as the pieces.
  const std::int64_t placed = std::min(static_cast<std::int64_t>(fires.size()) - 1, pieceCount);
  double typical = 0.6;
  if (placed >= 2) {
    std::vector<double> gaps;
    for (std::int64_t k = 0; k + 1 < placed; ++k) gaps.push_back(fireTimes[k + 1] - fireTimes[k]);
    // Twice the median gap between placed tokens stands in for the last token's length; a gap of
    // 0.24 s gives 0.48 s. With a single token there is no gap and 0.6 s is used.
    typical = 2 * percentile(gaps, 0.5);
  }
  const double seconds = static_cast<double>(audio.size()) / static_cast<double>(ParaformerConfig::sampleRate);
  const auto envelopeFrames = static_cast<std::int64_t>(smoothed.size());

  std::vector<PlacedToken> tokens;
  tokens.reserve(static_cast<std::size_t>(placed));
  double previousEnd = 0;
  for (std::int64_t j = 0; j < placed; ++j) {
    const double fireTime = fireTimes[static_cast<std::size_t>(j)];
    double nominal = 0;
    if (j < placed - 1) {
      nominal = fireTimes[static_cast<std::size_t>(j + 1)] - fireTime;
    } else {
      // The last token gets at least 0.4 s unless the audio ends sooner. The value turns negative
      // if the fire lies past the end of the audio.
      nominal = typical > 0.4 ? std::min(typical, seconds - fireTime) : std::min(0.4, seconds - fireTime);
    }
    // Allows the speech to end somewhat after the next fire: a fire at 1.0 s with a nominal length
    // of 0.2 s is searched up to 1.45 s.
    const double searchEnd = std::min(fireTime + 1.5 * nominal + 0.15, seconds);
    std::optional<std::pair<std::int64_t, std::int64_t>> run;
    if (!smoothed.empty() && previousEnd < searchEnd) {
      const std::int64_t s0 = std::max<std::int64_t>(0, energyFrame(previousEnd));
      if (s0 < envelopeFrames) {
        // Keeps the range at one frame or more and inside the envelope, as nearestRun indexes it
        // unchecked.
        const std::int64_t e0 = std::min(std::max(energyFrame(searchEnd), s0), envelopeFrames - 1);
        run = nearestRun(smoothed, threshold, s0, e0, fireTime);
      }
    }
    PlacedToken token{pieces[static_cast<std::size_t>(j)], 0, 0};
    if (run) {
      token.startTime = static_cast<double>(run->first) * energyHopSeconds;
      token.endTime = static_cast<double>(run->second) * energyHopSeconds;
    } else {
      token.startTime = previousEnd;
      // Without a usable run the token follows directly on the previous one. The 0.1 s minimum
      // also covers a zero or negative nominal length.
      token.endTime = std::min(previousEnd + std::max(nominal, 0.1), seconds);
    }
    // The next search begins here, so a long stretch of speech without a pause, cut at e0 for this
    // token, can go on supplying the tokens after it.
    previousEnd = token.endTime;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::vector<TimestampedSegment> mergeSegments(const std::vector<PlacedToken>& tokens) {
  std::vector<TimestampedSegment> segments;
  std::size_t i = 0;
  while (i < tokens.size()) {
    std::string text = tokens[i].piece;
    const double start = tokens[i].startTime;
    double end = tokens[i].endTime;
    std::size_t last = i;
    // Pieces "he@@" and "llo" become "hello", with the start of the first and the end of the
    // second. A mark on the last token is removed with nothing to join; each pass shortens the
    // text or uses up a token, so the loop ends.
    while (text.ends_with(continuation)) {
      text.erase(text.size() - continuation.size());
      if (last + 1 < tokens.size()) {
        ++last;
        text += withoutWordStart(tokens[last].piece);
        end = tokens[last].endTime;
      }
    }
    text = withoutWordStart(std::move(text));
    // A group left empty once its marks are gone yields no segment, though its tokens are still
    // consumed.
    if (!text.empty()) segments.push_back({std::max(start, 0.0), end, std::move(text)});
    i = last + 1;
  }
  return segments;
}

}  // namespace vocastrand::asr::paraformer::ParaformerTimestamps
