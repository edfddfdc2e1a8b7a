/*
 * Finds speech in per-chunk probabilities with a small state machine, for whole audio or one
 * stream chunk at a time. For whole audio, segmentsFromProbabilities picks the speech threshold
 * and calls detectSpeechSampleRanges, which feeds the chunks in order to a SpeechScan, takes the
 * raw ranges from finish() and pads them. The scan's state lasts for one call, while
 * advanceVadStream takes its state from the caller and returns the next one.
 */
#include "speech/aux/VadSegmentation.hpp"

#include <algorithm>
#include <cmath>

namespace vocastrand::aux {

namespace {

std::int64_t toSamples(double seconds) { return secondsToSamples(seconds, static_cast<double>(vadSampleRate)); }

// The scan over the chunks of one call; nothing survives it.
class SpeechScan {
 public:
  SpeechScan(std::int64_t audioLength, float threshold, const VadSegmentationConfig& config)
      : length_(audioLength),
        speechThreshold_(threshold),
        silenceThreshold_(config.effectiveNegativeThreshold(threshold)),
        minSpeech_(toSamples(config.minSpeechDuration)),
        minSilence_(toSamples(config.minSilenceDuration)),
        minSplitPause_(toSamples(config.minSilenceAtMaxSpeech)),
        splitThreshold_(config.silenceThresholdForSplit),
        preferLongestPause_(config.useMaxPossibleSilenceAtMaxSpeech) {
    // An infinite limit has to be caught here because toSamples throws on it. A finite one leaves
    // room for a chunk and the padding on both sides: the defaults give 224000 - 4096 - 2 * 1600 =
    // 216704 samples, so a span still open 53 chunks after its start is split. A limit shorter
    // than this margin becomes 0.
    if (!std::isinf(config.maxSpeechDuration)) {
      const std::int64_t padding = toSamples(config.speechPadding);
      maxSpeech_ = std::max<std::int64_t>(0, toSamples(config.maxSpeechDuration) - vadChunkSize - 2 * padding);
    }
  }

  // Expects chunks in rising order of pos. A probability between the two thresholds neither ends
  // nor restarts a running pause, yet its time counts, because a pause is measured from
  // pauseStart_.
  void frame(std::int64_t pos, float p) {
    if (p >= speechThreshold_) {
      // The pause that just ended must be recorded before clearPause() forgets it. Positions move
      // in whole chunks, so with the default 0.098 s a single quiet chunk of 4096 samples
      // qualifies.
      if (pauseStart_ && pos - *pauseStart_ > minSplitPause_) {
        candidates_.push_back({*pauseStart_, pos - *pauseStart_, pauseMinimum_.value_or(1.0F)});
      }
      clearPause();
      if (!triggered_) {
        triggered_ = true;
        spanStart_ = pos;
        return;
      }
    } else if (!triggered_) {
      return;
    }
    if (maxSpeech_ && pos - spanStart_ > *maxSpeech_) {
      split(pos, p);
      return;
    }
    if (p < silenceThreshold_) {
      if (!pauseStart_) pauseStart_ = pos;
      pauseMinimum_ = pauseMinimum_ ? std::min(*pauseMinimum_, p) : p;
      closeWhenPauseLongEnough(pos);
    }
  }

  std::vector<SampleRange> finish() {
    // Speech still open at the end runs to length_, including a trailing pause that was too short
    // to close it.
    if (triggered_ && spanStart_ < length_ && length_ - spanStart_ >= minSpeech_) ranges_.push_back({spanStart_, length_});
    return std::move(ranges_);
  }

 private:
  void clearPause() {
    pauseStart_.reset();
    pauseMinimum_.reset();
  }

  void keepSpan(std::int64_t end) {
    if (end > spanStart_ && end - spanStart_ >= minSpeech_) ranges_.push_back({spanStart_, std::min(end, length_)});
  }

  void closeWhenPauseLongEnough(std::int64_t pos) {
    // With the default 0.75 s (12000 samples), the chunk 12288 samples after pauseStart_ is the
    // first that can close the span. The span then ends where the pause began.
    if (pos - *pauseStart_ < minSilence_) return;
    keepSpan(*pauseStart_);
    triggered_ = false;
    clearPause();
    candidates_.clear();
  }

  // The earliest candidate of the largest duration among `pool` (non-empty).
  static const CandidateSilence* longest(const std::vector<const CandidateSilence*>& pool) {
    const CandidateSilence* best = pool.front();
    for (const CandidateSilence* candidate : pool) {
      if (candidate->duration > best->duration) best = candidate;
    }
    return best;
  }

  // Pauses whose minimum is at or below splitThreshold_ win over longer ones that stay above it.
  // Returns a copy, so the result survives candidates_.clear() in split().
  std::optional<CandidateSilence> chooseSplitPoint() const {
    if (candidates_.empty()) return std::nullopt;
    std::vector<const CandidateSilence*> preferred;
    std::vector<const CandidateSilence*> all;
    for (const CandidateSilence& candidate : candidates_) {
      all.push_back(&candidate);
      if (candidate.minProbability <= splitThreshold_) preferred.push_back(&candidate);
    }
    if (!preferred.empty()) return *longest(preferred);
    return preferLongestPause_ ? *longest(all) : candidates_.back();
  }

  void split(std::int64_t pos, float p) {
    const std::optional<CandidateSilence> chosen = chooseSplitPoint();
    keepSpan(chosen ? chosen->start : pos);
    candidates_.clear();
    // Without a candidate the span has ended at pos; with a pause that ended at this very chunk,
    // it has ended where that pause began. Either way the next speech chunk opens a new span.
    if (!chosen || chosen->start + chosen->duration >= pos) {
      triggered_ = false;
      clearPause();
      return;
    }
    // The pause belongs to neither span: a candidate at 40960 lasting 8192 ends the old span at
    // 40960 and starts the new one at 49152.
    spanStart_ = chosen->start + chosen->duration;
    // Written as a negation so that NaN counts as not silent.
    if (!(p < silenceThreshold_)) {
      clearPause();
      return;
    }
    // The current quiet chunk begins the new span's first pause, so the call below closes the span
    // at once only when minSilence_ is 0.
    pauseStart_ = pos;
    pauseMinimum_ = p;
    closeWhenPauseLongEnough(pos);
  }

  const std::int64_t length_;
  const float speechThreshold_;
  const float silenceThreshold_;
  const std::int64_t minSpeech_;
  const std::int64_t minSilence_;
  const std::int64_t minSplitPause_;
  const float splitThreshold_;
  const bool preferLongestPause_;
  std::optional<std::int64_t> maxSpeech_;  // absent: no limit

  // pauseStart_ and pauseMinimum_ are set and cleared together, and hold values only while
  // triggered_ is true.
  bool triggered_ = false;
  std::int64_t spanStart_ = 0;
  std::optional<std::int64_t> pauseStart_;
  std::optional<float> pauseMinimum_;
  std::vector<CandidateSilence> candidates_;
  std::vector<SampleRange> ranges_;
};

// Widens each range by the padding (neighbours closer than twice the padding share their gap
// equally), then clamps to [0, length] and drops empty ranges.
std::vector<SampleRange> padRanges(std::vector<SampleRange> ranges, std::int64_t padding, std::int64_t length) {
  // Both edges of a gap move in one step, so the gap is measured before either is padded. With
  // padding 1600 a gap of 4096 gives 1600 to each side; with 4800 it gives 2048 to each and the
  // ranges touch.
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i == 0) ranges[0].start = std::max<std::int64_t>(0, ranges[0].start - padding);
    if (i + 1 < ranges.size()) {
      const std::int64_t gap = ranges[i + 1].start - ranges[i].end;
      const std::int64_t widen = gap < 2 * padding ? gap / 2 : padding;
      ranges[i].end = std::min(ranges[i].end + widen, length);
      ranges[i + 1].start = std::max<std::int64_t>(0, ranges[i + 1].start - widen);
    } else {
      ranges[i].end = std::min(ranges[i].end + padding, length);
    }
  }
  std::vector<SampleRange> kept;
  for (SampleRange range : ranges) {
    range.start = std::clamp<std::int64_t>(range.start, 0, std::max<std::int64_t>(0, length));
    range.end = std::max(std::min(range.end, length), range.start);
    if (range.start < range.end) kept.push_back(range);
  }
  return kept;
}

}  // namespace

std::vector<SampleRange> detectSpeechSampleRanges(std::span<const float> probabilities,
                                                  std::int64_t audioLengthSamples, float threshold,
                                                  const VadSegmentationConfig& config) {
  if (probabilities.empty()) return {};
  SpeechScan scan(audioLengthSamples, threshold, config);
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    scan.frame(static_cast<std::int64_t>(i) * vadChunkSize, probabilities[i]);
  }
  return padRanges(scan.finish(), toSamples(config.speechPadding), audioLengthSamples);
}

std::vector<VadSegment> segmentsFromProbabilities(std::span<const float> probabilities, std::int64_t totalSamples,
                                                  float detectorThreshold, const VadSegmentationConfig& config) {
  if (probabilities.empty() || totalSamples <= 0) return {};
  // An explicit silence threshold also sets the speech threshold, and detectorThreshold is
  // ignored: 0.35 with offset 0.15 gives 0.5.
  const float threshold = config.negativeThreshold
                              ? std::min(1.0F, *config.negativeThreshold + config.negativeThresholdOffset)
                              : detectorThreshold;
  std::vector<VadSegment> segments;
  for (const SampleRange& range : detectSpeechSampleRanges(probabilities, totalSamples, threshold, config)) {
    const std::int64_t start = std::clamp<std::int64_t>(range.start, 0, totalSamples);
    const std::int64_t end = std::max(std::min(range.end, totalSamples), start);
    segments.push_back({static_cast<double>(start) / vadSampleRate, static_cast<double>(end) / vadSampleRate});
  }
  return segments;
}

VadStreamResult advanceVadStream(const VadStreamState& state, float probability, VadState modelState,
                                 std::int64_t chunkLength, float detectorThreshold,
                                 const VadSegmentationConfig& config, bool returnSeconds, std::int64_t timeResolution) {
  const std::int64_t processed = state.processedSamples + chunkLength;
  float speech = detectorThreshold;
  float silence = 0;
  if (config.negativeThreshold) {
    silence = *config.negativeThreshold;
    speech = std::min(1.0F, silence + config.negativeThresholdOffset);
  } else {
    silence = speech - config.negativeThresholdOffset;
    if (silence <= 0.01F) silence = 0.01F;
  }
  const std::int64_t padding = toSamples(config.speechPadding);
  const std::int64_t minSilence = toSamples(config.minSilenceDuration);

  bool triggered = state.triggered;
  std::optional<std::int64_t> pauseStart = state.tempEndSample;
  std::optional<VadStreamEvent> event;
  // A probability between the thresholds, or NaN, changes only the sample count and the model
  // state.
  if (probability >= speech) {
    if (!triggered) {
      // processed already includes this chunk, so its length is taken off again. The third full
      // chunk with padding 1600 gives 12288 - 1600 - 4096 = 6592.
      event = VadStreamEvent{VadStreamEvent::Kind::speechStart,
                             std::max<std::int64_t>(0, processed - padding - chunkLength), std::nullopt};
      triggered = true;
    }
    pauseStart.reset();
  } else if (probability < silence && triggered) {
    // A new pause is dated from the end of its first quiet chunk, so a minimum of 12000 samples
    // takes three more full chunks. With begun at 40960 and padding 1600, the end event lies at
    // 38464.
    const std::int64_t begun = pauseStart.value_or(processed);
    if (processed - begun >= minSilence) {
      event = VadStreamEvent{VadStreamEvent::Kind::speechEnd,
                             std::max<std::int64_t>(0, begun + padding - chunkLength), std::nullopt};
      triggered = false;
      pauseStart.reset();
    } else {
      pauseStart = begun;
    }
  }
  if (event && returnSeconds) {
    const double scale = std::pow(10.0, static_cast<double>(timeResolution));
    // Sample 6592 is 0.412 s, which becomes 0.4 with one decimal.
    event->time = std::round(static_cast<double>(event->sampleIndex) / vadSampleRate * scale) / scale;
  }
  return VadStreamResult{VadStreamState{std::move(modelState), triggered, pauseStart, processed}, event, probability};
}

}  // namespace vocastrand::aux
