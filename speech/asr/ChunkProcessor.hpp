#pragma once
// Transcription of recordings longer than one model run (240,000 samples, 15 s at 16 kHz), in
// overlapping windows. The stages, in the order a long transcription runs them:
//
//   planning   where the windows lie: window length and stride, starts moved into pauses of the
//              speech, warm-up prefixes and mel context before a window's own audio, the end of
//              the speech, and the encoder frames each window answers for (ChunkPlanning.cpp);
//   decoding   every window from a fresh decoder state on a pool of transducer managers, at most
//              one window per manager at a time, results by window index (ChunkDecoding.cpp);
//   merging    the windows' token streams joined at their seams, timestamps made monotonic and
//              seam word duplicates in other letter case dropped (ChunkMerging.cpp);
//   repair     holes near the seams that hold speech decoded again on the pool and spliced in
//              (SeamGapRepair.cpp);
//   driving    process() runs the stages above for one recording and builds its ASRResult, or,
//              with dual-decode arbitration, probes three plans on the first windows, keeps one and
//              decodes its windows one after another on one manager (ChunkProcessing.cpp,
//              DualDecodeArbitration.cpp).
//
// Units: positions are 16 kHz sample indices into the whole recording; a frame is 1,280 samples
// (one encoder step, 80 ms) and a sample index becomes a frame by integer division (truncating).
// Token timestamps are encoder frames of the whole recording.
//
// Mean squares and RMS values are taken in single precision over the requested count (samples
// past the end of the recording count as zeros). Sample reads go through the source's
// copySamples; the source may be read from several threads.
//
// Errors: recognition failures are ASRError::processingFailed; errors of the model runtime, of the
// managers and cancellation (platform::CancellationError, from the stop token) pass through.
// Logging is under the category "ChunkProcessor".
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "speech/asr/ASRResult.hpp"
#include "speech/asr/AsrModelVersion.hpp"
#include "speech/asr/TdtDecoderState.hpp"
#include "speech/foundation/ASRConstants.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioSampleSource.hpp"
#include "speech/foundation/TokenLanguageFilter.hpp"

namespace vocastrand::asr {

class AsrManager;

// One decoded token of a long-audio stream.
struct TokenTuple {
  std::int64_t token = 0;
  std::int64_t timestamp = 0;  // encoder frame of the whole recording
  float confidence = 0;
  std::int64_t duration = 0;  // frames, as the decoder predicted
  bool operator==(const TokenTuple&) const = default;
};
using TokenStream = std::vector<TokenTuple>;

// Where a window's own audio begins, and how.
struct ChunkStartDecision {
  std::int64_t start = 0;
  bool useWarmupPrefix = false;  // decode some audio before the start for context only
  bool pauseCut = false;         // the start was placed in a detected pause
  bool operator==(const ChunkStartDecision&) const = default;
};

struct PlannedWindow {
  std::int64_t index = 0;
  std::int64_t start = 0;          // first sample of the window's own output
  std::int64_t warmupSamples = 0;  // samples before start decoded for context only
  std::int64_t contextSamples = 0; // samples of mel context before start (never with warm-up)
  std::int64_t chunkEnd = 0;       // end of the nominal span, at most the recording's length
  std::int64_t audioEnd = 0;       // end of the audio read, at most chunkEnd
  bool isLastChunk = false;        // the nominal span reaches the end of the recording
  bool operator==(const PlannedWindow&) const = default;
};

// The encoder frames of a window: the first it decodes (own or warm-up) and one past its audio.
struct WindowFrames {
  std::int64_t decodeStart = 0;
  std::int64_t end = 0;
  bool operator==(const WindowFrames&) const = default;
};

// The two windows that meet at a seam.
struct SeamWindows {
  WindowFrames left;
  WindowFrames right;
};

struct ChunkLayout {
  std::int64_t chunkSamples = 0;
  std::int64_t strideSamples = 0;
  std::int64_t melContextSamples = 0;
  std::int64_t warmupPrefixSamples = 0;
  bool operator==(const ChunkLayout&) const = default;
};

struct WindowPlan {
  std::vector<PlannedWindow> windows;
  std::vector<WindowFrames> frames;  // one per window
};

// The managers windows are decoded on: worker 0 is the caller's manager, the others share its
// configuration and loaded models and live as long as the pool.
class WorkerPool {
 public:
  explicit WorkerPool(AsrManager& caller);
  WorkerPool(WorkerPool&&) noexcept = default;
  WorkerPool& operator=(WorkerPool&&) noexcept = default;
  ~WorkerPool();

  std::size_t size() const noexcept { return workers_.size(); }
  AsrManager& operator[](std::size_t index) const { return *workers_.at(index); }
  void add(std::unique_ptr<AsrManager> worker);
  // The buffer worker `index` reads its windows' audio into, kept from window to window and from
  // one recording to the next, so that decoding allocates no audio memory once it is warm. Used
  // by that worker's decodes only, one at a time.
  std::vector<float>& audioBuffer(std::size_t index) const { return audioBuffers_->at(index); }

 private:
  std::vector<AsrManager*> workers_;
  std::vector<std::unique_ptr<AsrManager>> owned_;
  std::unique_ptr<std::vector<std::vector<float>>> audioBuffers_ = std::make_unique<std::vector<std::vector<float>>>(1);
};

// One hole of the merged stream and the audio excerpts to decode for it.
struct SeamGapProbe {
  struct Placement {
    std::int64_t start = 0;  // sample index of the excerpt's first sample
    std::vector<float> audio;
    bool isLastChunk = false;
    bool operator==(const Placement&) const = default;
  };
  std::int64_t gapStartFrame = 0;  // the end frame of the token before the hole
  std::int64_t gapEndFrame = 0;    // the timestamp of the token after it
  TokenTuple leadNeighbor;         // the nearest token before the hole that is not punctuation
  TokenTuple tailNeighbor;         // the nearest token after it that is not punctuation
  std::vector<Placement> placements;  // tried in order
};

// A window cut by the dual-decode rule: a fixed length from a start, an optional warm-up before
// it, the final window extended backwards to keep its length, and the end of the recording cut
// at the end of the speech. The decoded samples are [decodeStart, end).
struct ArbitrationWindow {
  std::int64_t start = 0;
  std::int64_t warmup = 0;  // samples decoded before start for context only
  std::int64_t span = 0;
  std::int64_t end = 0;
  std::int64_t decodeStart = 0;
  bool isLastChunk = false;
  // The window reaches the end of the audio: the last one, or the final window cut at the speech
  // end short of the recording's end (not marked last). Its decode runs the final flush, so that a
  // token found in its last frame is kept.
  bool runsFinalFlush = false;
  bool isEmpty = false;  // nothing to read or decode
  WindowFrames frames() const;
  bool operator==(const ArbitrationWindow&) const = default;
};

// The three plans dual-decode arbitration compares: silence-aligned starts (A), the same with
// warm-up prefixes where planning marks them (B), regular starts (C).
enum class DualDecodePlan { A, B, C };

// What the probe windows (after the first) gave under each plan.
struct DualDecodeProbe {
  std::int64_t countA = 0, countB = 0, countC = 0;
  float confidenceSumA = 0, confidenceSumB = 0, confidenceSumC = 0;  // summed token by token
  std::int64_t agreeing = 0;  // tokens of A that C also found nearby
};

// The statistics of a probe and the plan they choose (single-precision arithmetic throughout).
struct DualDecodeDecision {
  float meanConfidenceA = 0, meanConfidenceB = 0, meanConfidenceC = 0;  // -inf without tokens
  float ratioB = 1, ratioC = 1;  // counts over A's; 1 when A found nothing
  float agreement = 1;           // agreeing / countA; 1 when A found nothing
  DualDecodePlan choice = DualDecodePlan::A;
  // The debug line: "[dual-decode probe] A=(n=.., conf=..) B=(..) C=(..) B/A=.. C/A=.. C-agree=.. -> X".
  std::string probeLine(const DualDecodeProbe& probe) const;
};

class ChunkProcessor {
 public:
  // Receives the fraction of the recording handed out for decoding; called on the calling thread.
  using ProgressHandler = std::function<void(double)>;

  static constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;
  static constexpr std::int64_t maxModelSamples = ASRConstants::maxModelSamples;

  // `totalSamples` is the source's sample count.
  explicit ChunkProcessor(std::shared_ptr<const AudioSampleSource> sampleSource, double overlapSeconds = 2.0,
                          std::int64_t melContextSamples = 1280, std::int64_t noMelWarmupPrefixFrames = 0);

  const AudioSampleSource& sampleSource() const noexcept { return *sampleSource_; }
  std::int64_t totalSamples() const noexcept { return totalSamples_; }
  double overlapSeconds() const noexcept { return overlapSeconds_; }
  const AppLogger& logger() const noexcept { return logger_; }

  // ---- Planning ----

  // Window length (239,840 less the context, whole frames), stride, context and warm-up prefix.
  ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
  // The chunk length less the overlap (at most half the chunk), in whole frames, at least a frame.
  std::int64_t strideSamples(std::int64_t chunkSamples) const;
  // 0, s, 2s, ... below the recording's length (always 0, even for an empty recording).
  std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
  // Starts near the regular grid, each moved into the quietest nearby frame boundary when that is
  // clearly quieter than its surroundings; with `preferLatePause`, placed instead at the latest
  // pause within the previous window's reach.
  std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                            bool canUseWarmupPrefix, bool preferLatePause) const;
  // The sum of squares of every frame (the last one short), empty for an empty recording.
  std::vector<float> frameEnergySums() const;
  // The middle of the latest run of at least three quiet frame boundaries in the last 5 s of the
  // next window's reach.
  std::optional<std::int64_t> latestPauseCut(std::int64_t previousStart, std::int64_t chunkSamples,
                                             const std::vector<float>& frameEnergySums) const;
  // False when at least 0.2 s of silence (20-ms blocks below RMS 0.003) follows `at`.
  bool shouldUseWarmupPrefix(std::int64_t at) const;
  // The mean square over [c - h, c + h) within the recording; 0 when that is empty.
  float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;
  // For the frame boundaries n = first..last (from 1, each below the recording's end): the mean
  // square of the two frames around it, boundaryEnergyScore(n·frame, frame), from one read.
  std::vector<float> boundaryMeanSquares(std::int64_t first, std::int64_t last) const;
  // The end of the last 1,280-sample block (counted back from the end) with RMS >= 0.0005; the
  // length for a quiet recording.
  std::int64_t speechEndSamples() const;
  // The windows for the start decisions, the layout and the speech end (the length when
  // speech-end trimming is off), and their frames.
  WindowPlan planWindows(const std::vector<ChunkStartDecision>& decisions, const ChunkLayout& layout,
                         std::int64_t speechEnd, bool speechEndTrimming, bool pauseCutTrimming) const;
  // The plan for `manager`: its mel context and model version choose the layout; silence-aligned
  // starts for the v3 family without mel context (late pauses preferred with an encoder ladder),
  // regular starts otherwise; speech-end trimming for the v3 family and tdtJa; pause-cut trimming
  // with an encoder ladder.
  WindowPlan planWindows(AsrManager& manager) const;

  // ---- Decoding ----

  // `count` managers: the caller, then new managers over its configuration and loaded models (a
  // debug line names the size). Absent for a count below 1, or for more than one when the
  // caller has no loaded models.
  std::optional<WorkerPool> makeWorkerPool(AsrManager& caller, std::int64_t count) const;
  // Decodes every planned window on the pool, handing windows out in plan order, each from a fresh
  // decoder state of `decoderLayers` layers; returns one token stream per window, by window index.
  // The caller's manager's window handler receives one report per window as windows finish; the
  // progress handler receives each window's chunkEnd / length as it is handed out (never for the
  // last one). The first failure (a read, a decode, misaligned hypothesis lists) or cancellation
  // stops the running decodes and is thrown once they have ended.
  std::vector<TokenStream> decodeWindows(const WindowPlan& plan, const WorkerPool& pool, AsrManager& caller,
                                         std::int64_t decoderLayers, std::optional<Language> language = std::nullopt,
                                         const ProgressHandler& progressHandler = {}, std::stop_token stop = {}) const;
  // One window's audio [start - max(warm-up, context), audioEnd), with room to pad it to the model
  // capacity; the second form reads it into `audio`, whose room is kept.
  std::vector<float> windowAudio(const PlannedWindow& window) const;
  void windowAudio(const PlannedWindow& window, std::vector<float>& audio) const;
  // A decode's tokens as tuples: none for an empty hypothesis or no encoder frames; absent when
  // the token, timestamp and confidence lists differ in length; durations of another length
  // count as zeros.
  static std::optional<TokenStream> alignedTokens(const TdtHypothesis& hypothesis, std::int64_t encoderSequenceLength);
  // One window on `worker` from a fresh state (see decodeWindows). The audio is padded in place
  // to the model capacity; a buffer the caller keeps can serve its next window.
  static TokenStream decodeWindow(const PlannedWindow& window, std::vector<float>&& audio, AsrManager& worker,
                                  std::int64_t decoderLayers, std::optional<Language> language, std::stop_token stop);
  static TokenStream decodeWindow(const PlannedWindow& window, std::vector<float>& audio, AsrManager& worker,
                                  std::int64_t decoderLayers, std::optional<Language> language, std::stop_token stop);

  // ---- Merging ----

  // Joins the earlier stream with the later one at their seam: tokens of the overlap matched by a
  // long enough contiguous run, else by their longest common subsequence, else cut at the midpoint;
  // with seam windows, matched tokens take the timing of the side that saw them further from its
  // window's edge.
  TokenStream mergeChunks(const TokenStream& left, const TokenStream& right,
                          const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds,
                          const std::optional<std::map<std::int64_t, std::int64_t>>& caseVariantIds,
                          const std::optional<SeamWindows>& seam) const;
  // Each timestamp raised to at least the one before it.
  static TokenStream enforceMonotonicTimestamps(TokenStream stream);
  // Drops a word that a seam left twice in different letter case (the capitalized copy, else the
  // earlier one); exact repetitions stay.
  TokenStream collapseSeamWordDuplicates(const TokenStream& stream, const TokenVocabulary& vocabulary) const;
  // The ids whose non-empty piece may begin a word; absent for an empty vocabulary.
  static std::optional<std::set<std::int64_t>> spliceSafeTokenIds(const TokenVocabulary& vocabulary);
  // For ids whose piece has another piece equal ignoring case: the canonical id of that group (the
  // lowest id whose piece is already lower case, else the lowest id). Absent when empty.
  static std::optional<std::map<std::int64_t, std::int64_t>> caseVariantCanonicalIds(const TokenVocabulary& vocabulary);
  // Begins with "▁" or a space, or is non-empty and all punctuation or symbol scalars.
  static bool isSpliceSafePiece(const std::string& piece);
  // Non-empty and all punctuation (P*) or symbol (S*) scalars.
  static bool isPunctuationOrSymbolPiece(const std::string& piece);
  // The windows' streams joined in window order (merged at each seam, with seam windows when
  // `seamTimingRealignment`), made monotonic and without seam word duplicates; a single stream is
  // only made monotonic. The splice-safe set is left out for tdtJa.
  TokenStream joinWindowStreams(const std::vector<TokenStream>& streams, const std::vector<WindowFrames>& frames,
                                const TokenVocabulary& vocabulary, std::optional<AsrModelVersion> modelVersion,
                                bool seamTimingRealignment) const;

  // ---- Seam-gap repair ----

  // 0.3 × the 75th percentile of the RMS of the recording's non-silent whole frames, within
  // [0.0005, 0.008]; 0.008 when every frame is silent.
  float adaptiveSpeechRmsThreshold() const;
  // 0.08 s for every whole frame of [from, to) whose RMS is above the threshold.
  double speechLikeSeconds(std::int64_t from, std::int64_t to, float threshold) const;
  // Finds holes of at least `minGapSeconds` (whole frames, at least 2) between consecutive tokens
  // that hold at least 0.5 s of speech-like audio, decodes each again on a free worker and splices
  // what it finds into the stream; repeats on the new stream, three passes and 32 holes at most.
  // Throws ASRError::processingFailed for a minimum gap or ladder length that is not a finite
  // frame or sample count.
  TokenStream repairSeamGaps(const TokenStream& stream, const WorkerPool& pool, std::int64_t decoderLayers,
                             std::int64_t maxModelSamples, const std::vector<double>& ladderSeconds,
                             double minGapSeconds, float speechRmsThreshold,
                             const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds,
                             const TokenVocabulary& vocabulary, std::optional<Language> language = std::nullopt,
                             std::stop_token stop = {}) const;
  // The tokens a probe's placements (tried in order until one yields some) find inside its hole:
  // not the words beside it, not a leading word fragment, not leading punctuation.
  static TokenStream recoverSeamGap(const SeamGapProbe& probe, AsrManager& worker, std::int64_t decoderLayers,
                                    std::int64_t maxModelSamples,
                                    const std::optional<std::set<std::int64_t>>& spliceSafeTokenIds,
                                    const TokenVocabulary& vocabulary, std::optional<Language> language,
                                    std::stop_token stop = {});

  // ---- Driving ----

  // Transcribes the whole recording with `manager` (worker 0 of a pool of
  // config.parallelChunkConcurrency managers): dual-decode arbitration when the config asks for it,
  // mel context is off and a v3-family set is loaded; otherwise planning, decoding on the pool,
  // merging and (with config.seamGapRepair and more than one token) seam-gap repair. The result's
  // duration is totalSamples / config.sampleRate, its processing time counts from `startTime`
  // (taken once the stream is final), its text is kept as built. Errors of any stage, and
  // cancellation through `stop`, end the call unchanged.
  ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                    const ProgressHandler& progressHandler = {}, std::optional<Language> language = std::nullopt,
                    std::stop_token stop = {}) const;

  // ---- Dual-decode arbitration ----

  static constexpr std::int64_t arbitrationChunkSamples = 239360;  // 187 frames
  static constexpr std::int64_t arbitrationWarmupSamples = 7 * frameSamples;
  static constexpr std::int64_t probeWindowLimit = 3;

  // The dual-decode window of start `start` with requested warm-up `warmup`, length
  // `chunkSamples` and speech end `speechEnd`.
  ArbitrationWindow arbitrationWindow(std::int64_t start, std::int64_t warmup, std::int64_t chunkSamples,
                                      std::int64_t speechEnd) const;
  // One dual-decode window from a clean decoder state on `worker` (nothing for an empty window).
  TokenStream decodeOneChunk(const ArbitrationWindow& window, AsrManager& worker, std::int64_t decoderLayers,
                             std::optional<Language> language, std::stop_token stop = {}) const;
  // Decodes the first window once and up to three further windows under plans A, B and C, keeps
  // the plan the probe favours (logged at debug level), decodes that plan's other windows one at a
  // time on the pool's first manager and merges them at their seams. Progress is the windows done
  // over plan A's count; `manager`'s window handler hears each window once the probe is settled.
  // Cancellation is looked for before the probe, between probe windows and before each later
  // window.
  ASRResult processWithDualDecodeArbitration(AsrManager& manager, const WorkerPool& workers,
                                             std::int64_t decoderLayers, std::chrono::steady_clock::time_point startTime,
                                             const ProgressHandler& progressHandler = {},
                                             std::optional<Language> language = std::nullopt,
                                             std::stop_token stop = {}) const;
  // The tokens of A's probe windows that C's window of the same index holds with the same id
  // within `toleranceFrames`.
  static std::int64_t probeAgreement(const std::vector<TokenStream>& windowsA, const std::vector<TokenStream>& windowsC,
                                     std::int64_t toleranceFrames);
  // C when it found at least 1.15 times A's tokens, agrees on at least 3/4 of them and its mean
  // confidence is within 0.03 of A's; else B when it found 0.6 to 0.9 times A's tokens with a mean
  // confidence above A's by more than 0.001; else A.
  static DualDecodeDecision decideDualDecode(const DualDecodeProbe& probe);

  // Intra-op threads per model run for `workers` concurrent managers on `cores` cores: the cores
  // shared out, at least one each.
  static int intraOpThreadsForWorkers(std::int64_t workers, unsigned cores);

 private:
  // Mean square of [a, b) in single precision; 0 for an empty range.
  float meanSquare(std::int64_t a, std::int64_t b) const;
  std::vector<float> read(std::int64_t offset, std::int64_t count) const;

  std::shared_ptr<const AudioSampleSource> sampleSource_;
  std::int64_t totalSamples_ = 0;
  AppLogger logger_{"ChunkProcessor"};
  double overlapSeconds_ = 2.0;
  std::int64_t melContextSamples_ = 1280;
  std::int64_t noMelWarmupPrefixFrames_ = 0;
};

}  // namespace vocastrand::asr
