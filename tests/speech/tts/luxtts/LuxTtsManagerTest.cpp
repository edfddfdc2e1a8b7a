// The LuxTTS manager over the forged repository: one pass or balanced spans, the continuation's
// seeds, speeds and joins, the implausible-prompt error, re-draws of spurious pauses, cancellation
// and clean-up between passes, the lifecycle and downloads through the fake hub.

#include <gtest/gtest.h>

#include <functional>

#include "platform/core/DomainError.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/tts/luxtts/LuxTtsError.hpp"
#include "speech/tts/luxtts/LuxTtsManager.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsEnglishNormalizer.hpp"
#include "speech/tts/luxtts/frontend/LuxTtsG2p.hpp"
#include "tests/speech/tts/luxtts/LuxTtsEngineFixture.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/Thrown.hpp"

namespace vocastrand::luxtts::testing {
namespace {

using testsupport::luxTtsForgedGapCount;
using testsupport::thrownBy;

// Calls `action` once, when the first pass of a synthesis has finished (its summary is logged).
class AfterFirstPass : public AppLogger::UnifiedLog {
 public:
  // The action runs inside `write`, so `synthesize` is still on the stack when it fires. That lets
  // a test change the manager's state at the exact boundary between one pass and the next.
  explicit AfterFirstPass(std::function<void()> action) : action_(std::move(action)) {}
  bool isEnabled(AppLogger::RecordType) const override { return true; }
  void write(AppLogger::RecordType, const std::string&, const std::string& category,
             const std::string& message) override {
    // `rfind(..., 0) == 0` is a starts-with test: the search may only match at position 0. Both
    // the category and this prefix must stay in step with the synthesizer's summary line, or the
    // action never fires.
    if (category == "LuxTtsSynthesizer" && message.rfind("LuxTTS synth:", 0) == 0) {
      // Counting goes on after the action has fired, so a test can check that no second pass
      // finished.
      ++passes;
      if (passes == 1) action_();
    }
  }
  int passes = 0;

 private:
  std::function<void()> action_;
};

// Runs the manager over the forged models, whose pauses depend only on the seed and the number of
// prompt frames. A test can therefore look up a seed with the pause pattern it needs before it
// synthesizes anything.
class LuxTtsManagerTest : public LuxTtsEngineTest {
 protected:
  // Each call builds a separate manager, so loaded vocoders and clean-ups do not carry over from
  // one test to the next.
  std::unique_ptr<LuxTtsManager> readyManager() {
    auto manager = std::make_unique<LuxTtsManager>(forgedRoot(), "gpu");
    manager->initialize();
    return manager;
  }
  // The first seed from `from` whose consecutive passes (seed, seed + 1, ...) have these gap counts
  // with `promptFrames` prompt frames.
  static std::uint64_t seedWithGaps(const std::vector<int>& counts, int promptFrames, std::uint64_t from = 1) {
    // The search has no upper bound. It ends only because the requested counts do occur, so a
    // count that the forged model cannot produce would loop for ever.
    for (std::uint64_t seed = from;; ++seed) {
      bool matches = true;
      for (std::size_t r = 0; r < counts.size() && matches; ++r) {
        // `seed + r` mirrors the manager's re-draws, which raise the seed by one each time. The
        // prompt frames matter too, because they decide where the generated part of the noise
        // begins.
        matches = luxTtsForgedGapCount(seed + r, promptFrames) == counts[r];
      }
      if (matches) return seed;
    }
  }
  // 3 s of prompt: 281 frames over 20 prompt tokens, so 30 text tokens fit one pass.
  fs::path threeSeconds() { return writePrompt(tone(72000, 0.2F), "three.wav"); }
  // 96000 samples at 24 kHz with a hop of 256 are exactly 375 mel frames. Beside 40 prompt tokens
  // that is 9.375 frames per token.
  fs::path fourSeconds() { return writePrompt(tone(96000, 0.2F), "four.wav"); }
};

TEST_F(LuxTtsManagerTest, AShortTextIsOnePassWithTheCallersSpeedAndSeed) {
  const auto manager = readyManager();
  // The last two arguments are the limit on re-draws and the number of allowed pauses. With both
  // at 0 a single pass runs and each of its pauses is reported.
  const auto result = manager->synthesize(letters(30), threeSeconds(), letters(20), 1.0F, 5, 0, 0);
  EXPECT_EQ(result.sampleRate, 48000);
  EXPECT_EQ(result.promptFrames, 281);
  // 281 / 20 is 14.05 frames per token. 30 tokens need 421.5 frames, which round up to 422, and
  // the prompt's 281 make the total of 703.
  EXPECT_EQ(result.generatedFrames, 422);
  EXPECT_EQ(result.featuresLength, 703);
  // The output has one hop fewer than there are generated frames: 421 x 512 = 215552 samples at 48
  // kHz.
  EXPECT_EQ(result.samples.size(), 421u * 512u);
  EXPECT_EQ(result.redraws, 0);
  EXPECT_EQ(result.residualPauses, luxTtsForgedGapCount(5, 281));
}

TEST_F(LuxTtsManagerTest, ALongTextIsContinuedOverSpansWithStridedSeedsAtSpeedOne) {
  const auto manager = readyManager();
  testsupport::RecordingLog log;
  // Two speeds are needed to tell which span uses the caller's speed. At 1.0 alone, a second span
  // that wrongly took it over would look the same.
  for (const float speed : {1.0F, 1.25F}) {
    // 90 text tokens beside 40 prompt tokens and 4 s (375 frames): two spans of 45.
    const std::uint64_t seed = 11;
    const auto result = manager->synthesize(letters(90), fourSeconds(), letters(40), speed, seed, 0, 0);
    // 9.375 frames per token x 45 tokens is 421.875, so 422 frames at speed 1.0. At 1.25 it is
    // 337.5, so 338.
    const int first = static_cast<int>(std::ceil(375.0 / 40 * 45 / speed));
    // The second span is prompted by the first span's audio, fitted to its generated frames.
    const int second = static_cast<int>(std::ceil(static_cast<double>(first) / 45 * 45 / 1.0));
    EXPECT_EQ(result.promptFrames, 375) << speed;
    EXPECT_EQ(result.generatedFrames, first + second) << speed;
    EXPECT_EQ(result.featuresLength, 375 + first + second);
    // Both passes keep every sample (speech runs reach their ends); the join overlaps 1440.
    EXPECT_EQ(result.samples.size(), static_cast<std::size_t>((first - 1) * 512 + (second - 1) * 512 - 1440))
        << speed;
    // The second span's seed lies 64 above the first. Re-draws move a seed by 1, so this stride
    // keeps the spans' seeds apart. Its pauses are looked up with `first` prompt frames instead of
    // 375, since the first span's audio is now the prompt.
    EXPECT_EQ(result.residualPauses,
              luxTtsForgedGapCount(seed, 375) + luxTtsForgedGapCount(seed + 64, first)) << speed;
  }
  // The token limit of a span grows with the speed, because a token then takes fewer frames: 9.375
  // at speed 1.0 and 7.5 at 1.25. Under either limit 90 tokens need two spans, which are balanced
  // to 45 each instead of being filled up to the limit.
  EXPECT_TRUE(log.mentions("LuxTtsManager", "LuxTTS continuation synthesis: 90 target tokens in 2 balanced spans "
                                            "(\u2264 49 tokens each)"));
  EXPECT_TRUE(log.mentions("LuxTtsManager", "LuxTTS continuation synthesis: 90 target tokens in 2 balanced spans "
                                            "(\u2264 62 tokens each)"));
}

TEST_F(LuxTtsManagerTest, AnImplausiblePromptRatioFailsBeforeAnyPass) {
  const auto manager = readyManager();
  const auto error =
      thrownBy<LuxTtsError>([&] { manager->synthesize(letters(90), fourSeconds(), letters(13), 1.0F, 1, 3, 0); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), LuxTtsErrorKind::inputTooLong);
  // The spans of 16 tokens would still meet the minimum of 8, so it is the ratio that causes this
  // rejection. The text has to name both figures for the caller to see which limit was broken.
  EXPECT_EQ(std::string(error->what()),
            "LuxTTS input exceeds the fixed CoreML shape bucket: prompt yields 28.8 mel frames per token (plausible "
            "\u2264 12) at speed 1.0, leaving spans of 16 tokens (minimum 8); trim prompt silence or check that the "
            "transcript matches the clip");
  // Vocoders load on first use, so an empty list shows that no pass got as far as the vocoder.
  EXPECT_TRUE(manager->store()->loadedVocoderBuckets().empty());
  // A speed so close to 0 leaves spans below the minimum instead of overflowing the estimate.
  EXPECT_EQ(thrownBy<LuxTtsError>([&] { manager->synthesize(letters(90), fourSeconds(), letters(40), 1e-30F, 1, 0, 0); })
                ->kind(),
            LuxTtsErrorKind::inputTooLong);
}

TEST_F(LuxTtsManagerTest, SpuriousPausesAreRedrawnKeepingTheCleanestEarliestPass) {
  const auto manager = readyManager();
  const fs::path prompt = threeSeconds();
  // The 30 letters fit one pass, so each seed stands for exactly one pass and the counts from
  // `seedWithGaps` apply directly.
  const auto pass = [&](std::uint64_t seed, int redraws, int allowance = 0) {
    return manager->synthesize(letters(30), prompt, letters(20), 1.0F, seed, redraws, allowance);
  };
  struct Case {
    std::vector<int> gaps;  // of the passes with seed, seed + 1, ...
    int maxRedraws;
    int redraws;
    int residual;
    int kept;  // offset of the seed whose pass is returned
  };
  // {2, 2, 0} stops at the first clean pass after two re-draws. {2, 1, 1, 2} spends all three and
  // keeps offset 1, since the later pass with 1 pause is only a tie and not an improvement. {1, 1,
  // 0} with one re-draw never reaches its clean third pass and keeps the first.
  for (const Case& c : {Case{{2}, 0, 0, 2, 0}, Case{{0}, 3, 0, 0, 0}, Case{{2, 2, 0}, 3, 2, 0, 2},
                        Case{{2, 1, 1, 2}, 3, 3, 1, 1}, Case{{1, 1, 0}, 1, 1, 1, 0}}) {
    const std::uint64_t seed = seedWithGaps(c.gaps, 281);
    const auto result = pass(seed, c.maxRedraws);
    EXPECT_EQ(result.redraws, c.redraws) << seed;
    EXPECT_EQ(result.residualPauses, c.residual) << seed;
    // The result does not say which pass was kept. It is identified by running that seed alone
    // without re-draws and comparing the samples, which relies on equal seeds giving equal audio.
    EXPECT_EQ(result.samples, pass(seed + c.kept, 0).samples) << seed;
  }
  // Pauses the caller allows are not spurious.
  const std::uint64_t twoGaps = seedWithGaps({2, 2, 2, 2}, 281);
  // With one pause allowed, each pass still has 2 - 1 = 1 spurious pause, so all three re-draws
  // are used up. With two allowed the first pass counts as clean and nothing is drawn again.
  EXPECT_EQ(pass(twoGaps, 3, 1).residualPauses, 1);
  EXPECT_EQ(pass(twoGaps, 3, 1).redraws, 3);
  EXPECT_EQ(pass(twoGaps, 3, 2).redraws, 0);
}

TEST_F(LuxTtsManagerTest, PhonemesCountTheirInnerPausePunctuation) {
  const auto manager = readyManager();
  const std::uint64_t seed = seedWithGaps({2}, 281);
  // 29 tokens: "abcdefghijklmn, opqrstuvwxyz." has one inner comma (the final stop is not inner).
  const std::string text = "abcdefghijklmn, opqrstuvwxyz.";
  const auto result =
      manager->synthesizePhonemes(text, threeSeconds(), "abcdefghijklmnopqrst", 1.0F, seed, 0, 0);
  // The pass has two pauses and the inner comma accounts for one, although the caller's own
  // allowance is 0. Counting the final stop as well would wrongly give 0.
  EXPECT_EQ(result.residualPauses, 1);
  // 14.05 frames per token x 29 tokens is 407.45, so 408. Punctuation and the space take up frames
  // like any other token.
  EXPECT_EQ(result.generatedFrames, static_cast<int>(std::ceil(281.0 / 20 * 29)));
}

TEST_F(LuxTtsManagerTest, EnglishTextGoesThroughTheFrontEndAndItsTokenTable) {
  const auto manager = readyManager();
  const LuxTtsG2p& g2p = manager->englishG2p();
  const std::string text = "The quick brown fox jumps over the lazy dog near the river bank today";
  const std::string transcript = "Seven silly sheep sat on a small stone wall";
  // Repeats the two steps expected of the text overload, normalizing first and then converting to
  // phonemes, so that its result can be compared with the phoneme overload below.
  const auto phonemesOf = [&](const std::string& words) {
    return g2p.phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(words));
  };
  const fs::path prompt = threeSeconds();
  // The text overload is called without an allowance, because it derives the allowed pauses from
  // the text itself.
  const auto spoken = manager->synthesize(text, prompt, transcript, 1.0F, 8, 0);
  const auto fromPhonemes = manager->synthesizePhonemes(phonemesOf(text), prompt, phonemesOf(transcript), 1.0F, 8, 0, 0);
  EXPECT_GT(spoken.generatedFrames, 1);
  EXPECT_EQ(spoken.generatedFrames, fromPhonemes.generatedFrames);
  // Equal samples are a stricter check than equal frame counts: a different token of the same
  // number would change the audio but not its length.
  EXPECT_EQ(spoken.samples, fromPhonemes.samples);
  // Brackets in the text allow pauses that its phonemes alone do not call for.
  const std::uint64_t seed = seedWithGaps({1}, 281);
  // The seed gives one pause and the plain text excuses none, so it is reported. The bracketed
  // text below uses the same seed and excuses it.
  EXPECT_EQ(manager->synthesize(text, prompt, transcript, 1.0F, seed, 0).residualPauses, 1);
  EXPECT_EQ(manager->synthesize("The quick (brown) fox jumps over the lazy dog near the river bank today", prompt,
                                transcript, 1.0F, seed, 0)
                .residualPauses,
            0);
  // The converter is built once and outlives a clean-up.
  manager->cleanup();
  // Addresses are compared, so a converter rebuilt with equal contents would fail. Callers may
  // therefore keep the reference across `cleanup`, while synthesis itself needs a new
  // `initialize`.
  EXPECT_EQ(&manager->englishG2p(), &g2p);
  EXPECT_EQ(thrownBy<LuxTtsError>([&] { manager->synthesize(text, prompt, transcript, 1.0F, 8, 0); })->kind(),
            LuxTtsErrorKind::notInitialized);
}

TEST_F(LuxTtsManagerTest, CancellationAndCleanupTakeEffectBetweenPasses) {
  const auto manager = readyManager();
  const fs::path prompt = threeSeconds();
  // Each of the four possible passes has two pauses, so the manager is certain to want a re-draw
  // after the first. With a clean first pass it would return a result before the stop or the
  // clean-up could show.
  const std::uint64_t seed = seedWithGaps({2, 2, 2, 2}, 281);
  std::stop_source stopBefore;
  stopBefore.request_stop();
  EXPECT_THROW(manager->synthesize(letters(30), prompt, letters(20), 1.0F, seed, 3, 0, stopBefore.get_token()),
               platform::CancellationError);
  // The request was made before the call, so it has to be noticed before the first pass: no
  // vocoder was loaded.
  EXPECT_TRUE(manager->store()->loadedVocoderBuckets().empty());

  std::stop_source stop;
  auto stopping = std::make_shared<AfterFirstPass>([&] { stop.request_stop(); });
  // The log is global to the process. The earlier one is kept here and put back once both parts of
  // the test have run.
  auto previous = AppLogger::setUnifiedLog(stopping);
  EXPECT_THROW(manager->synthesize(letters(30), prompt, letters(20), 1.0F, seed, 3, 0, stop.get_token()),
               platform::CancellationError);
  // The stop came during the first pass. That pass completed and the next one did not.
  EXPECT_EQ(stopping->passes, 1);

  // The clean-up removes the models while `synthesize` is running. The re-draw must then end in a
  // regular error instead of continuing without models.
  auto cleaning = std::make_shared<AfterFirstPass>([&] { manager->cleanup(); });
  AppLogger::setUnifiedLog(cleaning);
  const auto error =
      thrownBy<LuxTtsError>([&] { manager->synthesize(letters(30), prompt, letters(20), 1.0F, seed, 3, 0); });
  // Restored before the assertion, because a failing `ASSERT_TRUE` leaves the function at once.
  // The installed log would then still hold a lambda that refers to the local `manager`.
  AppLogger::setUnifiedLog(previous);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), LuxTtsErrorKind::notInitialized);
  EXPECT_EQ(cleaning->passes, 1);
  EXPECT_FALSE(manager->isAvailable());
}

TEST_F(LuxTtsManagerTest, LifecycleAndBadPrompts) {
  LuxTtsManager manager(forgedRoot(), "gpu");
  const fs::path prompt = threeSeconds();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(thrownBy<LuxTtsError>([&] { manager.synthesize(letters(30), prompt, letters(20), 1.0F, 1, 0, 0); })->kind(),
            LuxTtsErrorKind::notInitialized);
  EXPECT_EQ(thrownBy<LuxTtsError>([&] { manager.synthesizePhonemes("abc", prompt, "abc", 1.0F, 1, 0, 0); })->kind(),
            LuxTtsErrorKind::notInitialized);
  manager.initialize();
  const auto store = manager.store();
  // A second `initialize` must keep the store, otherwise the models already loaded would be thrown
  // away.
  manager.initialize();
  EXPECT_EQ(manager.store(), store);
  EXPECT_TRUE(manager.isAvailable());
  const auto first = manager.synthesize(letters(30), prompt, letters(20), 1.0F, 3, 0, 0);
  manager.cleanup();
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_EQ(manager.store(), nullptr);
  EXPECT_EQ(thrownBy<LuxTtsError>([&] { manager.synthesize(letters(30), prompt, letters(20), 1.0F, 3, 0, 0); })->kind(),
            LuxTtsErrorKind::notInitialized);
  manager.initialize();
  // After a clean-up `initialize` builds a new store instead of reviving the old one. The next
  // check shows that this does not change the audio for a given seed.
  EXPECT_NE(manager.store(), store);
  EXPECT_EQ(manager.synthesize(letters(30), prompt, letters(20), 1.0F, 3, 0, 0).samples, first.samples);

  const auto missing = thrownBy<LuxTtsError>(
      [&] { manager.synthesize(letters(30), root_ / "absent.wav", letters(20), 1.0F, 3, 0, 0); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), LuxTtsErrorKind::invalidPromptAudio);
  // Only the beginning is compared, since the file loader's own reason follows the path.
  EXPECT_EQ(std::string(missing->what()).rfind("LuxTTS prompt audio invalid: cannot load " + (root_ / "absent.wav").string() + ": ", 0), 0u)
      << missing->what();
  // A long prompt only warns.
  testsupport::RecordingLog log;
  // The clip is cut to 120000 samples, or 468.75 hops, which round to 469 frames. That is 23.5
  // frames per prompt token, above the plausible 12, yet the call succeeds: five text tokens fit
  // one pass, and the ratio is only enforced when spans are needed.
  const auto longPrompt = manager.synthesize(letters(5), writePrompt(tone(168000, 0.2F), "seven.wav"), letters(20), 1.0F, 3, 0, 0);
  EXPECT_EQ(longPrompt.promptFrames, 469);
  EXPECT_TRUE(log.mentions("LuxTtsManager", "LuxTTS prompt is 7.0 s; only the first 5.0 s condition the model"));
  // No text tokens: the pass reports it.
  EXPECT_EQ(std::string(thrownBy<LuxTtsError>([&] {
                          manager.synthesize(std::vector<std::int64_t>{}, prompt, letters(20), 1.0F, 3, 0, 0);
                        })->what()),
            "LuxTTS tokenizer failure: text produced no tokens");
}

TEST_F(LuxTtsManagerTest, UnknownVariantsFailWithoutTouchingTheCache) {
  // As a path, this variant would lead out of the repository folder. It must be refused by name
  // before a folder is created, which the check for an empty root confirms.
  LuxTtsManager manager(root_.path(), "../x");
  const auto error = thrownBy<LuxTtsError>([&] { manager.initialize(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), LuxTtsErrorKind::downloadFailed);
  EXPECT_FALSE(manager.isAvailable());
  EXPECT_TRUE(fs::is_empty(root_.path()));
}

TEST_F(LuxTtsManagerTest, DownloadsTheRepositoryWhenAFileIsMissing) {
  testsupport::FakeHub hub;
  // Points the downloader at the local hub for the length of this test, so all requests can be
  // counted there.
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  testsupport::publishLuxTts(hub, forgedRoot() / "luxtts");
  testsupport::RecordingLog log;
  const auto manager = LuxTtsManager::downloadAndCreate(root_.path(), "gpu");
  EXPECT_TRUE(manager->isAvailable());
  EXPECT_TRUE(fs::exists(root_ / "luxtts/gpu/FmDecoder.mlmodelc/model.pt"));
  EXPECT_TRUE(log.mentions("LuxTtsResourceDownloader", "Downloading LuxTTS CoreML assets (gpu/) from HuggingFace"));
  EXPECT_GT(hub.requests().size(), 0u);

  // Clearing the request list makes the next check cover the second manager alone. With a complete
  // cache it must not contact the hub at all.
  hub.clearLog();
  LuxTtsManager again(root_.path(), "gpu");
  again.initialize();
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(log.mentions("LuxTtsResourceDownloader", "LuxTTS assets found in cache at " + (root_ / "luxtts").string()));

  // One small missing file is enough to make the cache incomplete and bring back the download.
  fs::remove(root_ / "luxtts/config.json");
  LuxTtsManager third(root_.path(), "gpu");
  third.initialize();
  EXPECT_FALSE(hub.requests().empty());
  EXPECT_TRUE(fs::exists(root_ / "luxtts/config.json"));

  // Without a folder the repository goes below the speech engines' cache, created on the way.
  testsupport::ScopedEnv cacheHome{"XDG_CACHE_HOME", (root_ / "cache").c_str()};
  // The other variant is used here, so this also shows that its folder is fetched under its own
  // name.
  LuxTtsManager defaults(std::nullopt, "ane");
  defaults.initialize();
  EXPECT_TRUE(fs::exists(root_ / "cache/vocastrand/Models/luxtts/ane/TextEncoder.mlmodelc/model.pt"));
  EXPECT_EQ(defaults.store()->textEncoder()->folder(), root_ / "cache/vocastrand/Models/luxtts/ane/TextEncoder.mlmodelc");
}

TEST_F(LuxTtsManagerTest, AFileTheHubDoesNotHaveFailsTheDownload) {
  testsupport::FakeHub hub;
  testsupport::ScopedEnv registry{"REGISTRY_URL", hub.baseURL().c_str()};
  testsupport::TempDir partial{"luxtts-partial"};
  fs::copy(forgedRoot() / "luxtts", partial.path(), fs::copy_options::recursive);
  // The hub is published from a copy without the decoder. The shared forged repository stays
  // intact for the other tests.
  fs::remove_all(partial / "gpu/FmDecoder.mlmodelc");
  testsupport::publishLuxTts(hub, partial.path());
  LuxTtsManager manager(root_.path(), "gpu");
  const auto error = thrownBy<LuxTtsError>([&] { manager.initialize(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), LuxTtsErrorKind::downloadFailed) << error->what();
  // The message must name the missing item by its path in the repository, so that a user can tell
  // which part failed.
  EXPECT_NE(error->message().find("gpu/FmDecoder.mlmodelc"), std::string::npos) << error->what();
  EXPECT_FALSE(manager.isAvailable());
}

}  // namespace
}  // namespace vocastrand::luxtts::testing
