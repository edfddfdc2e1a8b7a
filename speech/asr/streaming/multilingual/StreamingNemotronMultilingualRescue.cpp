// The multilingual recognizer's blank-span rescue: every tracked chunk is scanned in 80-ms windows;
// a loud stretch (a span) that closes without any lexical token timed in it is decoded again from
// a fresh encoder and decoder state, and the tokens found are spliced into the transcript at the
// span's place. The stream's own decoding state is saved around the re-decode and put back.
#include <algorithm>

#include "platform/dsp/VectorMath.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualPublication.hpp"
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "speech/foundation/NumberText.hpp"

namespace vocastrand::asr::streaming {

namespace Publication = NemotronMultilingualPublication;

namespace {

constexpr std::int64_t windowSamples = 1280;        // one 80-ms frame
constexpr std::size_t preRollCap = 3840;            // three windows kept in front of a span
// Pre-roll counts towards this cap. 240000 samples are 187.5 windows, so a span opened with three
// pre-roll windows overflows on its 185th own window, when the buffer reaches 188 windows or
// 240640 samples.
constexpr std::size_t spanAudioCap = 240000;        // 15 s; more marks the span overflowed
constexpr std::int64_t closingQuietWindows = 2;     // quiet windows in a row that close a span
constexpr std::int64_t speechWindowsToRescue = 2;   // loud windows a span needs to be decoded again
constexpr double frameSeconds = 0.08;

}  // namespace

// Feeds the span tracker one window at a time. All progress lives in rescue_, so a span may open
// in one chunk and close in a later one. Frame numbers come from chunkStartFrame plus the window
// index, which only holds if chunks arrive in order.
void StreamingNemotronMultilingualAsrManager::updateRescueSpansLocked(std::span<const float> chunk,
                                                                      std::int64_t chunkStartFrame, Notices& notices,
                                                                      std::stop_token stop) {
  // Integer division: samples after the last whole window are not scanned and not kept for the
  // next call.
  const auto windows = static_cast<std::int64_t>(chunk.size()) / windowSamples;
  const float threshold = NemotronMultilingualEnvironment::rescueRmsThreshold();
  for (std::int64_t w = 0; w < windows; ++w) {
    const std::int64_t frame = chunkStartFrame + w;
    const auto window = chunk.subspan(static_cast<std::size_t>(w * windowSamples), windowSamples);
    const bool speech = platform::dsp::rootMeanSquare(window.data(), window.size()) >= threshold;
    auto& r = rescue_;
    if (r.spanOpen) {
      if (speech) {
        // Any loud window restarts the quiet count, so a single quiet window between two loud ones
        // does not split a span.
        r.silentWindowRun = 0;
        r.spanLastSpeechFrame = frame;
        ++r.spanSpeechWindows;
      } else {
        ++r.silentWindowRun;
      }
    } else if (speech) {
      r.spanOpen = true;
      r.spanStartFrame = r.spanLastSpeechFrame = frame;
      r.spanSpeechWindows = 1;
      r.silentWindowRun = 0;
      // The pre-roll is copied before the opening window is added; that window is appended further
      // down, now that spanOpen is set. With a full pre-roll and a first loud window at frame 10,
      // spanPreRollFrames is 3 and the audio begins at frame 7.
      r.spanAudio = r.preRollTail;
      r.spanPreRollFrames = static_cast<std::int64_t>(r.preRollTail.size()) / windowSamples;
      r.spanOverflowed = false;
    }
    if (r.spanOpen) {
      // An overflowed span stops collecting audio but stays open and keeps counting, so the rest
      // of the same long stretch cannot open a second span in its middle.
      if (!r.spanOverflowed) {
        r.spanAudio.insert(r.spanAudio.end(), window.begin(), window.end());
        if (r.spanAudio.size() > spanAudioCap) {
          r.spanOverflowed = true;
          r.spanAudio = {};
        }
      }
    } else {
      r.preRollTail.insert(r.preRollTail.end(), window.begin(), window.end());
      if (r.preRollTail.size() > preRollCap) {
        // Drops the oldest samples, so the tail always ends right where the next window starts.
        r.preRollTail.erase(r.preRollTail.begin(),
                            r.preRollTail.begin() + static_cast<std::ptrdiff_t>(r.preRollTail.size() - preRollCap));
      }
    }
    // Tested after the window was appended, so the closing quiet windows are part of the audio.
    // With loud windows at frames 10 to 12 and quiet ones at 13 and 14, the span closes at 14, and
    // the audio covers frames 7 to 14 if the pre-roll was full.
    if (r.spanOpen && r.silentWindowRun >= closingQuietWindows) closeSpanAndMaybeRescueLocked(notices, stop);
  }
}

// Takes what it needs out of the tracker, clears the tracker, and only then decides on a
// re-decode. An exception from the re-decode therefore leaves the tracker closed and ready for the
// next loud window.
void StreamingNemotronMultilingualAsrManager::closeSpanAndMaybeRescueLocked(Notices& notices, std::stop_token stop) {
  auto& r = rescue_;
  std::vector<float> audio = std::move(r.spanAudio);
  const std::int64_t start = r.spanStartFrame;
  const std::int64_t last = r.spanLastSpeechFrame;
  const std::int64_t speechWindows = r.spanSpeechWindows;
  const std::int64_t preRoll = r.spanPreRollFrames;
  const bool overflowed = r.spanOverflowed;
  r.spanOpen = false;
  r.spanAudio = {};
  r.spanSpeechWindows = 0;
  r.silentWindowRun = 0;
  r.spanOverflowed = false;
  // The tail was not extended while the span was open, so it holds audio from before the span.
  // Kept, it would be joined to later windows it does not touch, and the next span's start frame
  // would be wrong.
  r.preRollTail = {};
  if (overflowed || speechWindows < speechWindowsToRescue ||
      Publication::spanEmittedLexicalToken(accumulatedTokenTimings_, start, last)) {
    return;
  }
  // Counted before the decode, so this also includes spans in which the decode finds nothing;
  // blankRescueCount covers only those that were spliced.
  ++counters_.detectedBlankSpanCount;
  // The start moves back by the pre-roll to match the first sample of the audio, and the end is
  // exclusive. For loud frames 10 to 12 with three pre-roll windows the range is 7 to 13.
  rescueDecodeLocked(audio, start - preRoll, last + 1, notices, stop);
}

void StreamingNemotronMultilingualAsrManager::rescueDecodeLocked(const std::vector<float>& span,
                                                                 std::int64_t spanStartFrame,
                                                                 std::int64_t spanEndFrame, Notices& notices,
                                                                 std::stop_token stop) {
  const std::int64_t chunk = config_.chunkSamples();
  if (!models_.encoder || chunk <= 0 || !tokenizer_) return;
  // The stream's decoding state, put back on every way out.
  struct Saved {
    std::shared_ptr<platform::ml::MLMultiArray> cacheChannel, cacheTime, cacheLen;
    std::shared_ptr<platform::ml::MLState> encoderState;
    std::shared_ptr<platform::ml::MLMultiArray> melCache, hState, cState, prefetchedEncoded, prefetchedEncoderProj;
    std::int32_t lastToken;
    std::int64_t absoluteFrameBase, chunkCount, processedChunks, vadConsecutiveLowChunks;
  };
  // Copies the handles, not the array contents. This works because resetDecodingStateLocked
  // installs new arrays and a new encoder state instead of zeroing the old ones; zeroing in place
  // would destroy the stream's state. The values must follow the field order of Saved.
  const Saved saved{cacheChannel_,     cacheTime_,      cacheLen_,          encoderState_,
                    melCache_,         hState_,         cState_,            prefetchedEncoded_,
                    prefetchedEncoderProj_, lastToken_, absoluteFrameBase_, counters_.chunkCount,
                    processedChunks_,  vadConsecutiveLowChunks_};
  const std::size_t idsBefore = accumulatedTokenIds_.size();
  const std::size_t timingsBefore = accumulatedTokenTimings_.size();
  struct Restore {
    StreamingNemotronMultilingualAsrManager& m;
    const Saved& saved;
    std::size_t idsBefore, timingsBefore;
    ~Restore() {
      // What the re-decode's chunks appended goes, on the error path too (the splice re-inserts
      // what it keeps).
      m.accumulatedTokenIds_.resize(std::min(m.accumulatedTokenIds_.size(), idsBefore));
      m.accumulatedTokenTimings_.resize(std::min(m.accumulatedTokenTimings_.size(), timingsBefore));
      m.cacheChannel_ = saved.cacheChannel;
      m.cacheTime_ = saved.cacheTime;
      m.cacheLen_ = saved.cacheLen;
      m.encoderState_ = saved.encoderState;
      m.melCache_ = saved.melCache;
      m.hState_ = saved.hState;
      m.cState_ = saved.cState;
      m.lastToken_ = saved.lastToken;
      m.prefetchedEncoded_ = saved.prefetchedEncoded;
      m.prefetchedEncoderProj_ = saved.prefetchedEncoderProj;
      m.absoluteFrameBase_ = saved.absoluteFrameBase;
      m.counters_.chunkCount = saved.chunkCount;
      m.processedChunks_ = saved.processedChunks;
      m.vadConsecutiveLowChunks_ = saved.vadConsecutiveLowChunks;
      --m.partialPublicationSuppressionDepth_;
      m.rescue_.inBlankRescue = false;
    }
  };
  // Raised before the guard below exists, and lowered in its destructor. Nothing between the two
  // can throw, so the depth stays balanced; keep throwing code out of that gap.
  ++partialPublicationSuppressionDepth_;
  rescue_.inBlankRescue = true;
  std::vector<std::int64_t> rescuedIds;
  std::vector<TokenTiming> rescuedTimings;
  {
    // The inner block ends the guard's life before the splice, which must see the transcript lists
    // at their old lengths. On an exception the same destructor runs and nothing is spliced.
    const Restore restore{*this, saved, idsBefore, timingsBefore};
    // Not resetStatesLocked, which would also clear the tracker and both rescue counters. The
    // order matters as well: the prefix has to be applied to the fresh state, not to the one being
    // replaced.
    resetDecodingStateLocked();
    applyForcedPrefixIfNeededLocked();
    absoluteFrameBase_ = std::max<std::int64_t>(spanStartFrame, 0);
    // The span, silence to a whole number of chunks, then one more chunk of silence.
    std::vector<float> padded = span;
    const auto length = static_cast<std::int64_t>(padded.size());
    // Rounds up to whole chunks and adds one. With a chunk of 8960, a span of 10240 samples gives
    // 2 * 8960 + 8960 = 26880, so three chunks; a span that is an exact multiple gets just the
    // extra one.
    padded.resize(static_cast<std::size_t>((length + chunk - 1) / chunk * chunk + chunk), 0.0F);
    for (std::size_t offset = 0; offset < padded.size(); offset += static_cast<std::size_t>(chunk)) {
      processChunkLocked(std::span<const float>(padded.data() + offset, static_cast<std::size_t>(chunk)), notices, stop);
    }
    // Tokens can be emitted during the trailing silence, later than the span itself. With
    // spanEndFrame 13 the cap is 1.04 s, so a token timed at 1.20 s is moved to 1.04 to 1.12 s.
    const double cap = static_cast<double>(spanEndFrame) * frameSeconds;
    for (std::size_t i = idsBefore; i < accumulatedTokenIds_.size(); ++i) {
      if (!config_.langTagTokenIds.contains(accumulatedTokenIds_[i])) rescuedIds.push_back(accumulatedTokenIds_[i]);
    }
    for (std::size_t i = timingsBefore; i < accumulatedTokenTimings_.size(); ++i) {
      TokenTiming timing = accumulatedTokenTimings_[i];
      if (timing.startTime > cap) {
        timing.startTime = cap;
        timing.endTime = cap + frameSeconds;
      }
      rescuedTimings.push_back(std::move(timing));
    }
  }
  const std::string seconds = fixedDecimals(static_cast<double>(span.size()) / 16000.0, 2);
  const bool lexical = std::any_of(rescuedIds.begin(), rescuedIds.end(), [&](std::int64_t id) {
    return Publication::containsLexicalContent(tokenizer_->rawToken(id).value_or(""));
  });
  if (!lexical) {
    logger_.info("Blank-span rescue found no lexical content in a " + seconds + "s span at frame " +
                 std::to_string(spanStartFrame));
    return;
  }
  // Just before the first token timed after the anchor, behind any language tags in front of it.
  const double anchor = rescuedTimings.empty() ? static_cast<double>(std::max<std::int64_t>(spanStartFrame, 0)) * frameSeconds
                                               : rescuedTimings.front().startTime;
  // The comparison is strict, so a token timed exactly at the anchor stays in front of the rescued
  // ones. The search relies on timings being in time order.
  const auto later = std::find_if(accumulatedTokenTimings_.begin(), accumulatedTokenTimings_.end(),
                                  [&](const TokenTiming& timing) { return timing.startTime > anchor; });
  const auto j = static_cast<std::size_t>(later - accumulatedTokenTimings_.begin());
  // The end is the default, used when no later token exists. Tags are skipped in the count because
  // the position is matched against timings: for ids tag, A, B with A at 0.40 s, B at 2.00 s and
  // an anchor of 1.04 s, j is 1 and i becomes 2, right before B.
  std::size_t i = accumulatedTokenIds_.size();
  std::size_t nonTag = 0;
  for (std::size_t k = 0; k < accumulatedTokenIds_.size(); ++k) {
    if (config_.langTagTokenIds.contains(accumulatedTokenIds_[k])) continue;
    if (nonTag == j) {
      i = k;
      break;
    }
    ++nonTag;
  }
  accumulatedTokenIds_.insert(accumulatedTokenIds_.begin() + static_cast<std::ptrdiff_t>(i), rescuedIds.begin(),
                              rescuedIds.end());
  // The iterator is still valid here, as only the id list has changed since it was found.
  accumulatedTokenTimings_.insert(later, rescuedTimings.begin(), rescuedTimings.end());
  ++counters_.blankRescueCount;
  logger_.info("Blank-span rescue recovered " + std::to_string(rescuedIds.size()) + " token(s) from a " + seconds +
               "s span at frame " + std::to_string(spanStartFrame));
}

}  // namespace vocastrand::asr::streaming
