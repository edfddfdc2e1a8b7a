/*
 * Turns text, phonemes or token ids into speech by bringing them all to token ids and passing them
 * to synthesizeSpans, which plans the spans, runs the synthesizer and joins the audio.
 * initialize() must have succeeded first, since each synthesis takes its store and synthesizer
 * through ready(). The mutex covers only the swapping and copying of the shared pointers and the
 * building of the converter, apart from initialize(), which holds it for the whole load. Within a
 * synthesis, the prompt audio and prompt tokens are the state carried from one span to the next.
 */
#include "speech/tts/luxtts/LuxTtsManager.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/core/DomainError.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/tts/luxtts/LuxTtsConstants.hpp"
#include "speech/tts/luxtts/LuxTtsContinuation.hpp"
#include "speech/tts/luxtts/LuxTtsError.hpp"
#include "speech/tts/luxtts/LuxTtsMelExtractor.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsEnglishNormalizer.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2p.hpp"

namespace vocastrand::luxtts {

namespace {

namespace fs = std::filesystem;
namespace C = LuxTtsConstants;
namespace Continuation = LuxTtsContinuation;

// One synthesis attempt for a span with its measurements. The run indices in speech refer to this
// result's own samples, so the fields must be replaced together when another attempt is kept.
struct SpanPass {
  LuxTtsSynthesisResult result;
  Continuation::SpeechRuns speech;
  int redraws = 0;
  int residualPauses = 0;
};

// Places each allowed pause in the middle of an equal share of the text, as a fraction of its
// length. An allowance of 2 gives 0.25 and 0.75, which in 100 tokens are tokens 25 and 75. Zero or
// a negative allowance gives no positions.
std::vector<double> evenlySpread(int allowance) {
  std::vector<double> positions;
  for (int i = 0; i < allowance; ++i) positions.push_back((i + 0.5) / allowance);
  return positions;
}

std::string oneDecimal(double value) { return fixedDecimals(value, 1); }

}  // namespace

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<ComputeUnits> computeUnitsOverride)
    : logger_("LuxTtsManager"),
      directory_(std::move(directory)),
      variant_(std::move(variant)),
      computeUnitsOverride_(computeUnitsOverride) {}

// Defined here because the header only forward-declares LuxTtsG2p, and the unique_ptr needs the
// complete type to delete it.
LuxTtsManager::~LuxTtsManager() = default;

std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                std::string variant,
                                                                std::optional<ComputeUnits> computeUnitsOverride,
                                                                std::stop_token stop) {
  auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
  manager->initialize({}, stop);
  return manager;
}

// The lock is held through the whole load, so a second caller waits and then returns at the
// synthesizer_ check instead of loading again. isAvailable(), store() and cleanup() wait as well.
void LuxTtsManager::initialize(const models::ProgressHandler& progressHandler, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (synthesizer_) return;
  auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
  store->loadIfNeeded(progressHandler, stop);
  // The members are set only after loadIfNeeded has returned, so a failed or cancelled load leaves
  // the manager as it was and a later call can try again.
  store_ = store;
  synthesizer_ = std::make_shared<const LuxTtsSynthesizer>(store);
  logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

bool LuxTtsManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return synthesizer_ != nullptr;
}

// The reference stays valid for the manager's lifetime, because g2p_ is set once and is not reset
// by cleanup().
const LuxTtsG2p& LuxTtsManager::englishG2p() {
  std::lock_guard lock(mutex_);
  if (!g2p_) g2p_ = std::make_unique<LuxTtsG2p>();
  return *g2p_;
}

std::shared_ptr<LuxTtsModelStore> LuxTtsManager::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

// Both pointers are copied under one lock, so they belong to the same initialisation. The copies
// keep the objects alive even if cleanup() drops the members meanwhile.
LuxTtsManager::Ready LuxTtsManager::ready() const {
  std::lock_guard lock(mutex_);
  if (!store_ || !synthesizer_) throw LuxTtsError::notInitialized();
  return {store_, synthesizer_};
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsManager::tokenizer() const { return ready().store->tokenizer(); }

// The members are cleared under the lock, but the unloading happens after it is released, so other
// callers already see an unavailable manager and need not wait for the models. A second call finds
// no store and does nothing.
void LuxTtsManager::cleanup() {
  std::shared_ptr<LuxTtsModelStore> store;
  {
    std::lock_guard lock(mutex_);
    store = std::move(store_);
    store_.reset();
    synthesizer_.reset();
  }
  if (store) store->unload();
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(std::string_view text, const fs::path& promptAudio,
                                                std::string_view promptText, float speed, std::uint64_t seed,
                                                int maxRedraws, std::stop_token stop) {
  // Called only for its exception: an uninitialised manager fails here before the converter is
  // built.
  ready();
  const LuxTtsG2p& g2p = englishG2p();
  const auto table = tokenizer();
  const auto idsOf = [&](std::string_view words) {
    return table->tokenIds(g2p.phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(words)));
  };
  const TokenIds textIds = idsOf(text);
  const TokenIds promptIds = idsOf(promptText);
  // The pause positions come from the text as given, not from its normalized form. They are
  // fractions of its length, so they can be applied to a token sequence of a different length.
  return synthesizeSpans(textIds, promptAudio, promptIds, speed, seed, maxRedraws,
                         Continuation::textPausePositions(text), stop);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(std::string_view phonemes, const fs::path& promptAudio,
                                                        std::string_view promptPhonemes, float speed,
                                                        std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                                        std::stop_token stop) {
  const auto table = tokenizer();
  return synthesizeSpans(table->tokenIds(phonemes), promptAudio, table->tokenIds(promptPhonemes), speed, seed,
                         maxRedraws, evenlySpread(extraPauseAllowance), stop);
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const TokenIds& tokenIds, const fs::path& promptAudio,
                                                const TokenIds& promptTokenIds, float speed, std::uint64_t seed,
                                                int maxRedraws, int extraPauseAllowance, std::stop_token stop) {
  return synthesizeSpans(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                         evenlySpread(extraPauseAllowance), stop);
}

// Plans one pass or several spans, then runs them in order, each with retries, trimming and a
// join. T holds the target tokens and Pt the prompt's; an empty extraPausePositions means that
// only the punctuation in the tokens allows pauses.
LuxTtsSynthesisResult LuxTtsManager::synthesizeSpans(const TokenIds& T, const fs::path& promptAudio,
                                                     const TokenIds& Pt, float speed, std::uint64_t seed,
                                                     int maxRedraws, const std::vector<double>& extraPausePositions,
                                                     std::stop_token stop) {
  const Ready engine = ready();
  const AudioConverter converter(static_cast<double>(C::melSampleRate));

  // 2-3. The prompt recording, mono at 24 kHz.
  std::vector<float> A;
  // Cancellation is rethrown on its own so that a stop request reaches the caller as such; other
  // failures to load the recording become invalidPromptAudio with the path and the cause.
  try {
    A = converter.resampleAudioFile(promptAudio, stop);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
  }
  if (static_cast<long>(A.size()) > C::maxPromptSamples) {
    logger_.warning("LuxTTS prompt is " + oneDecimal(static_cast<double>(A.size()) / C::melSampleRate) +
                    " s; only the first " + oneDecimal(C::maxPromptSeconds) + " s condition the model while the whole " +
                    "transcript sets the duration ratio \u2014 trim the clip and transcript to match");
  }

  // 4. Pause and boundary tokens of the table.
  const auto table = engine.store->tokenizer();
  // Marks that the token table lacks are left out, so pauses are expected only for marks the table
  // can express.
  Continuation::TokenSet pauseIds;
  for (const char* mark : {",", ".", ";", ":", "!", "?", "-"}) {
    if (const auto found = table->tokenToId().find(mark); found != table->tokenToId().end()) {
      pauseIds.insert(found->second);
    }
  }
  // Boundaries are the pause marks plus the space. The space is therefore the one boundary that is
  // not a pause, a difference that expectedPauseCount and endsWithPausePunctuation depend on.
  Continuation::TokenSet boundaryIds = pauseIds;
  if (const auto space = table->tokenToId().find(" "); space != table->tokenToId().end()) {
    boundaryIds.insert(space->second);
  }

  // 5-7. One pass or balanced spans.
  const long m = static_cast<long>(T.size());
  const long n = static_cast<long>(Pt.size());
  // Counts only the part of the recording within the prompt limit, while n counts the whole
  // transcript. An overlong clip thus lowers the frames per token and with them the estimated
  // length of the speech.
  const int promptFrames = LuxTtsMelExtractor::frameCount(std::min<long>(static_cast<long>(A.size()), C::maxPromptSamples));
  bool onePass = false;
  if (m <= C::continuationSpanTokens && m + n + 1 <= C::maxTokens) {
    // With almost no audio, no transcript or a speed that is not positive (NaN included), the
    // estimate below would be meaningless or divide by zero, so a text within the token limits
    // goes through as one pass without it.
    if (static_cast<long>(A.size()) < C::hopLength / 2 || n == 0 || !(speed > 0)) {
      onePass = true;
    } else {
      // Compared in double precision: an estimate beyond any integer simply does not fit one pass.
      const double estimate = std::ceil(static_cast<double>(promptFrames) / static_cast<double>(n) *
                                        static_cast<double>(m) / static_cast<double>(speed));
      // The pass must fit twice: prompt and speech together within the frame limit, and the speech
      // alone within the largest vocoder bucket. A prompt of 300 frames for 60 tokens gives 5
      // frames per token, so 100 target tokens at speed 1 are estimated at 500 frames, 800 with
      // the prompt.
      onePass = promptFrames + estimate <= C::maxFrames && estimate <= C::vocoderBuckets.back();
    }
  }
  std::vector<TokenIds> spans;
  if (onePass) {
    spans.push_back(T);
  } else {
    const int f = Continuation::maxSpanTokens(promptFrames, static_cast<int>(std::min<long>(n, C::maxTokens)),
                                              static_cast<double>(speed));
    const double ratio = static_cast<double>(promptFrames) / static_cast<double>(std::max(n, 1L));
    // Many frames per token point to long silences or a transcript that does not match, and they
    // also shrink the spans. Stopping here avoids cutting the text into fragments too short to
    // speak well.
    if (!(ratio <= C::maxPromptFramesPerToken) || f < C::minimumSpanTokens) {
      throw LuxTtsError::inputTooLong("prompt yields " + oneDecimal(ratio) + " mel frames per token (plausible \u2264 " +
                                      std::to_string(static_cast<int>(C::maxPromptFramesPerToken)) + ") at speed " +
                                      numberText(speed) + ", leaving spans of " + std::to_string(f) +
                                      " tokens (minimum " + std::to_string(C::minimumSpanTokens) +
                                      "); trim prompt silence or check that the transcript matches the clip");
    }
    spans = Continuation::chunks(T, f, boundaryIds);
    logger_.info("LuxTTS continuation synthesis: " + std::to_string(m) + " target tokens in " +
                 std::to_string(spans.size()) + " balanced spans (\u2264 " + std::to_string(f) + " tokens each)");
  }
  std::vector<int> lengths;
  for (const auto& span : spans) lengths.push_back(static_cast<int>(span.size()));
  // Holds one entry per span, in the same order as spans, so both are read with the same index in
  // the loop.
  const std::vector<int> allowances = Continuation::spanPauseAllowances(lengths, extraPausePositions);
  // An empty text normally becomes one empty span. Only when it failed the one-pass test does
  // chunks() see it and return no spans, which ends in an empty result with zero counts.
  if (spans.empty()) return {{}, C::outputSampleRate, 0, 0, 0, 0, 0};

  // 10. The spans in order, each prompted by the one before.
  const std::size_t K = spans.size();
  // promptIds and promptSamples must always describe the same speech. They start as the caller's
  // prompt and are replaced together at the end of each round.
  TokenIds promptIds = Pt;
  std::vector<float> promptSamples = std::move(A);
  std::vector<float> output;
  int totalRedraws = 0;
  int totalResidual = 0;
  int totalGenerated = 0;
  int firstPromptFrames = 0;
  const int crossfade = static_cast<int>(std::floor(C::outputSampleRate * C::continuationCrossfadeSeconds));
  for (std::size_t i = 0; i < K; ++i) {
    const TokenIds& span = spans[i];
    const int expected = allowances[i] + Continuation::expectedPauseCount(span, pauseIds, boundaryIds);
    const std::string label = "span " + std::to_string(i + 1) + "/" + std::to_string(K);
    // Spans are spaced 64 seeds apart and retries add r. With seed 10 the second span starts at 74
    // and retries with 75, 76 and so on; from 64 retries upwards a span would reach the seeds of
    // the next one.
    const std::uint64_t spanSeed = seed + C::continuationSeedStride * i;
    // Later spans are prompted by speech already spoken at the requested speed, so its pace is
    // part of their frames per token. Applying a speed of 1.2 again would give 1.44 in the second
    // span.
    const float spanSpeed = i == 0 ? speed : 1.0F;
    const auto runPass = [&](std::uint64_t passSeed) {
      SpanPass pass;
      pass.result = engine.synthesizer->synthesize(promptIds, span, promptSamples, spanSpeed, passSeed);
      pass.speech = Continuation::speechRuns(pass.result.samples, pass.result.sampleRate);
      // Only pauses beyond the expected number count against a pass. Three gaps with two expected
      // leave 1; one gap with two expected leaves 0, not -1.
      pass.residualPauses =
          std::max(0, Continuation::innerPauseCount(pass.speech, pass.result.sampleRate) - expected);
      return pass;
    };
    platform::throwIfCancelled(stop.stop_requested());
    SpanPass best = runPass(spanSeed);
    // A maxRedraws of zero or less keeps the first pass whatever its pauses.
    if (best.residualPauses >= 1 && maxRedraws > 0) {
      int r = 1;
      for (;; ++r) {
        logger_.info("LuxTTS " + label + ": " + std::to_string(best.residualPauses) +
                     " spurious pause(s) beyond the " + std::to_string(expected) +
                     " the text allows; re-drawing (attempt " + std::to_string(r) + ")");
        platform::throwIfCancelled(stop.stop_requested());
        SpanPass again = runPass(spanSeed + static_cast<std::uint64_t>(r));
        const int count = again.residualPauses;
        // The strict comparison keeps the earlier pass on a tie. If the first pass has 2 spurious
        // pauses and the retries have 3 and then 1, the first stays after retry 1 and is replaced
        // after retry 2. A count of 0 ends the search early.
        if (count < best.residualPauses) best = std::move(again);
        if (count == 0 || r == maxRedraws) break;
      }
      if (best.residualPauses >= 1) {
        logger_.warning("LuxTTS " + label + ": " + std::to_string(best.residualPauses) +
                        " spurious pause(s) remain after " + std::to_string(r) +
                        " re-draws; keeping the cleanest pass");
      }
      // Set after the loop because a retry that replaced best brings its own zero. It records the
      // attempts made, not which of them was kept.
      best.redraws = r;
    }
    totalRedraws += best.redraws;
    totalResidual += best.residualPauses;
    totalGenerated += best.result.generatedFrames;
    if (i == 0) firstPromptFrames = best.result.promptFrames;
    // A single span is returned untrimmed, with the synthesizer's own sample rate and frame
    // counts; only the retry figures are added. The explicit move is needed because best.result is
    // a member, which a plain return would copy.
    if (K == 1) {
      best.result.redraws = totalRedraws;
      best.result.residualPauses = totalResidual;
      return std::move(best.result);
    }

    // Trim at the speech runs and join.
    const auto& samples = best.result.samples;
    const long count = static_cast<long>(samples.size());
    long start = 0;
    long end = count;
    const auto& runs = best.speech.runs;
    // If no speech was detected there is nothing to trim by, and the whole pass is joined.
    if (!runs.empty()) {
      const long margin = static_cast<long>(std::floor(best.result.sampleRate * C::continuationCrossfadeSeconds));
      // The first span keeps its leading silence. Later ones begin one crossfade length before
      // their first run, so the fade falls on the quiet lead-in: with 480-sample windows, a run
      // starting at window 20 and a margin of 1440, that is sample 8160.
      start = i == 0 ? 0 : std::max(best.speech.windowSize * runs.front().start - margin, 0L);
      // The tail is cut only between spans, and only where the text has no pause mark. After a
      // comma or full stop the trailing silence is the pause the listener expects, and the last
      // span keeps its ending.
      if (i + 1 < K && !Continuation::endsWithPausePunctuation(span, pauseIds, boundaryIds)) {
        end = std::min(best.speech.windowSize * runs.back().end + margin, count);
      }
      // Keeps the length passed to subspan from going negative, which the cast to size_t would
      // turn into a huge count.
      end = std::max(end, start);
    }
    Continuation::appendWithCrossfade(std::span<const float>(samples).subspan(static_cast<std::size_t>(start),
                                                                              static_cast<std::size_t>(end - start)),
                                      output, crossfade);

    // The next span's prompt: this pass, whole, at 24 kHz and fitted to its generated frames.
    if (i + 1 < K) {
      std::vector<float> next;
      // An empty pass skips the resampler; next then stays empty and fitPromptLength fills it with
      // zeros.
      if (!samples.empty()) {
        try {
          next = best.result.sampleRate == C::melSampleRate
                     ? samples
                     : converter.resample(samples, static_cast<double>(best.result.sampleRate));
        } catch (const std::exception&) {
          throw LuxTtsError::inferenceFailed("continuation prompt resample", currentErrorText());
        }
      }
      // Fixes the length so that the next pass counts as many prompt frames as this one generated:
      // 200 frames become 51200 samples, which frameCount turns back into 200 at a hop of 256.
      // Otherwise resampling could shift the frames per token.
      Continuation::fitPromptLength(next, best.result.generatedFrames);
      promptSamples = std::move(next);
      promptIds = span;
    }
  }
  // Only the caller's prompt counts towards the prompt frames; the generated prompts of later
  // spans are already part of totalGenerated.
  return {std::move(output), C::outputSampleRate, firstPromptFrames, totalGenerated,
          firstPromptFrames + totalGenerated, totalRedraws, totalResidual};
}

}  // namespace vocastrand::luxtts
