// The sliding-window settings, errors and update record, and the pure steps of the window
// schedule (frame offsets, volatile text, the last rendered word, superseded text).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/sliding/SlidingWindowAsrConfig.hpp"
#include "speech/asr/sliding/SlidingWindowAsrError.hpp"
#include "speech/asr/sliding/SlidingWindowAsrManager.hpp"
#include "speech/asr/sliding/SlidingWindowTranscriptionUpdate.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
using namespace vocastrand::asr::sliding;
using Manager = SlidingWindowAsrManager;

// Returns the message of the configuration error, or an empty string when validation passes, so
// tests can compare one value for both outcomes. Checks on the way that the error has the right
// kind and that its description is the message behind a fixed prefix. Other exception types are
// not caught and fail the test.
std::string validationMessage(const SlidingWindowAsrConfig& config) {
  try {
    config.validate();
  } catch (const SlidingWindowAsrError& error) {
    EXPECT_EQ(error.kind(), SlidingWindowAsrErrorKind::invalidConfiguration);
    EXPECT_EQ(error.description(), "Invalid configuration: " + error.message());
    return error.message();
  }
  return "";
}

TEST(SlidingWindowConfig, PresetsAndConstructorsSetEveryField) {
  const auto standard = SlidingWindowAsrConfig::defaultConfig();
  EXPECT_EQ(standard, SlidingWindowAsrConfig(11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt, std::nullopt));
  // 2 s left context + 11 s chunk + 2 s right context = 15 s, times 16000 gives 240000 samples.
  // That is exactly the limit, so lengthening any of the three makes the preset invalid.
  EXPECT_EQ(standard.windowSamples(), 240000);
  EXPECT_EQ(validationMessage(standard), "");
  const auto streaming = SlidingWindowAsrConfig::streaming();
  // Differs from the default in the 1.0 s hypothesis chunk and the 0.8 threshold. Neither enters
  // the window length, which stays at 240000 samples.
  EXPECT_EQ(streaming, SlidingWindowAsrConfig(11.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt));
  EXPECT_EQ(streaming.windowSamples(), 240000);
  EXPECT_EQ(validationMessage(streaming), "");

  // hypothesisChunkSeconds is the smaller of chunkDuration × 0.5 and 1.0 (1.0 for NaN).
  const std::vector<std::pair<double, double>> hypotheses{{1.5, 0.75}, {4.0, 1.0}, {2.0, 1.0}, {NAN, 1.0}};
  for (const auto& [chunk, hypothesis] : hypotheses) {
    SCOPED_TRACE(chunk);
    const SlidingWindowAsrConfig made(0.9, chunk);
    EXPECT_EQ(made.hypothesisChunkSeconds, hypothesis);
    EXPECT_EQ(made.confirmationThreshold, 0.9);
    EXPECT_EQ(made.leftContextSeconds, 2.0);
    EXPECT_EQ(made.rightContextSeconds, 2.0);
    EXPECT_EQ(made.minContextForConfirmation, 10.0);
    // custom() takes the chunk first and the threshold second, the reverse of the constructor
    // above. Both are doubles, so swapped arguments would compile without complaint.
    const auto custom = SlidingWindowAsrConfig::custom(chunk, 0.9);
    EXPECT_EQ(custom.hypothesisChunkSeconds, hypothesis);
    EXPECT_EQ(custom.confirmationThreshold, 0.9);
  }
  // Checked outside the loop because one of the loop's chunks is NaN, which never compares equal
  // to itself.
  EXPECT_EQ(SlidingWindowAsrConfig(0.9, 1.5).chunkSeconds, 1.5);

  // Each part truncated on its own: 0.00003 s is 0.48 samples, so nothing.
  SlidingWindowAsrConfig tiny = standard;
  tiny.leftContextSeconds = 0.00003;
  EXPECT_EQ(tiny.leftContextSamples(), 0);
  // With no left context left, 11 s and 2 s remain: 176000 + 32000 = 208000 samples.
  EXPECT_EQ(tiny.windowSamples(), 208000);
}

TEST(SlidingWindowConfig, OverridesAndTheTransducerSettings) {
  const auto standard = SlidingWindowAsrConfig::defaultConfig();
  // Without a transducer override, the derived ASR settings are simply the defaults.
  EXPECT_EQ(standard.asrConfig(), ASRConfig::defaultConfig());
  TdtConfig tdt = TdtConfig::defaultConfig();
  tdt.maxSymbolsPerStep = 3;
  // applying() returns a changed copy. The original is const and is used again below as the
  // unmodified baseline.
  const auto withTdt = standard.applying(tdt);
  ASSERT_TRUE(withTdt.tdtConfig);
  EXPECT_EQ(withTdt.tdtConfig->maxSymbolsPerStep, 3);
  ASRConfig expected = ASRConfig::defaultConfig();
  // First shows that the override makes a difference, then that the transducer settings are the
  // only difference, by setting the same ones on the expected value.
  EXPECT_NE(withTdt.asrConfig(), expected);
  expected.tdtConfig = tdt;
  EXPECT_EQ(withTdt.asrConfig(), expected);
  EXPECT_EQ(withTdt.chunkSeconds, standard.chunkSeconds);

  // Wrapped in an optional because an empty one has a meaning of its own: as checked below,
  // applying it clears a language set earlier. Applying a language leaves the transducer override
  // unset.
  const auto french = standard.applying(std::optional<Language>(Language::french));
  EXPECT_EQ(french.language, Language::french);
  EXPECT_FALSE(french.applying(std::optional<Language>()).language);
  EXPECT_FALSE(french.tdtConfig);
}

TEST(SlidingWindowConfig, ValidationRefusesWindowsTooLongAndSchedulesThatCannotAdvance) {
  SlidingWindowAsrConfig tooLong = SlidingWindowAsrConfig::defaultConfig();
  tooLong.chunkSeconds = 11.5;
  // 15.5 s × 16000 = 248000 samples, 8000 more than the model takes.
  EXPECT_EQ(tooLong.windowSamples(), 248000);
  EXPECT_EQ(validationMessage(tooLong),
            "leftContextSeconds + chunkSeconds + rightContextSeconds = 15.5s (248000 samples) exceeds the model's "
            "maximum input of 15.0s (240000 samples at 16 kHz)");

  // Cases of the table: field, value, the message expected.
  struct Case {
    // A pointer to member lets one loop set whichever field a row names, while the other fields
    // keep their valid defaults, so the expected message can only come from that field.
    double SlidingWindowAsrConfig::*field;
    double value;
    std::string message;
  };
  // 0.00005 s × 16000 = 0.8, truncated to no sample, and one sample needs 1/16000 = 6.25e-05 s.
  // Zero is reported as too short, not as negative, and infinity as not finite rather than as too
  // long. For 1e300 s the count stops at the largest 64-bit value, and adding the contexts must
  // not make it wrap round to a negative number that would pass the limit.
  const std::vector<Case> cases{
      {&SlidingWindowAsrConfig::chunkSeconds, 0.00005,
       "chunkSeconds = 5e-05s gives less than one sample at 16 kHz (at least 6.25e-05s is needed)"},
      {&SlidingWindowAsrConfig::chunkSeconds, 0.0,
       "chunkSeconds = 0.0s gives less than one sample at 16 kHz (at least 6.25e-05s is needed)"},
      {&SlidingWindowAsrConfig::chunkSeconds, NAN,
       "chunkSeconds must be a finite number of seconds, not negative (got nan)"},
      {&SlidingWindowAsrConfig::chunkSeconds, -1.0,
       "chunkSeconds must be a finite number of seconds, not negative (got -1.0)"},
      {&SlidingWindowAsrConfig::leftContextSeconds, INFINITY,
       "leftContextSeconds must be a finite number of seconds, not negative (got inf)"},
      {&SlidingWindowAsrConfig::rightContextSeconds, -0.5,
       "rightContextSeconds must be a finite number of seconds, not negative (got -0.5)"},
      {&SlidingWindowAsrConfig::chunkSeconds, 1e300,
       "leftContextSeconds + chunkSeconds + rightContextSeconds = 1e+300s (9223372036854775807 samples) exceeds the "
       "model's maximum input of 15.0s (240000 samples at 16 kHz)"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.message);
    SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig();
    config.*entry.field = entry.value;
    EXPECT_EQ(validationMessage(config), entry.message);
  }
  // One sample is enough; exactly 240000 samples too.
  SlidingWindowAsrConfig oneSample = SlidingWindowAsrConfig::defaultConfig();
  // The smallest chunk that still moves the schedule forward: 1/16000 s is one sample.
  oneSample.chunkSeconds = 1.0 / 16000.0;
  EXPECT_EQ(oneSample.chunkSamples(), 1);
  EXPECT_EQ(validationMessage(oneSample), "");
  // The conversion is clamped at the negative end as well, since casting an out-of-range double to
  // an integer is undefined in C++.
  EXPECT_EQ(samplesOfSeconds(-1e300), std::numeric_limits<std::int64_t>::min());
}

TEST(SlidingWindowConfig, ErrorDescriptionsAndTextForms) {
  // The three wrapping errors carry an exception pointer. Their description appends the inner
  // error's description, while the text form puts the inner text form in brackets.
  const auto underlying = std::make_exception_ptr(ASRError::processingFailed("joint broke"));
  struct Case {
    SlidingWindowAsrError error;
    std::string description;
    std::string textForm;
  };
  // Text forms follow the payload: a source by its name, a string in quotes, a nested error by its
  // own text form, and the bare kind when there is nothing to carry.
  const std::vector<Case> cases{
      {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system), "A stream already exists for source: system",
       "streamAlreadyExists(system)"},
      {SlidingWindowAsrError::audioBufferProcessingFailed(underlying),
       "Audio buffer processing failed: ASR processing failed: joint broke",
       "audioBufferProcessingFailed(" + ASRError::processingFailed("joint broke").textForm() + ")"},
      {SlidingWindowAsrError::audioConversionFailed(underlying), "Audio conversion failed: ASR processing failed: joint broke",
       "audioConversionFailed(" + ASRError::processingFailed("joint broke").textForm() + ")"},
      {SlidingWindowAsrError::modelProcessingFailed(underlying), "Model processing failed: ASR processing failed: joint broke",
       "modelProcessingFailed(" + ASRError::processingFailed("joint broke").textForm() + ")"},
      {SlidingWindowAsrError::invalidConfiguration("too long"), "Invalid configuration: too long",
       "invalidConfiguration(\"too long\")"},
      {SlidingWindowAsrError::modelsNotLoaded(), "ASR models have not been loaded", "modelsNotLoaded"},
      {SlidingWindowAsrError::bufferOverflow(), "Audio buffer overflow occurred", "bufferOverflow"},
  };
  for (const auto& entry : cases) {
    // what() must give the readable description, so code that catches only std::exception still
    // gets the full sentence.
    EXPECT_EQ(std::string(entry.error.what()), entry.description);
    EXPECT_EQ(entry.error.textForm(), entry.textForm);
  }
}

TEST(SlidingWindowConfig, AnUpdateNamesItsTokens) {
  SlidingWindowTranscriptionUpdate update;
  EXPECT_TRUE(update.tokens().empty());
  // The leading U+2581 is the SentencePiece mark for the start of a word. tokens() keeps it and
  // does not join the pieces, so a caller can still tell where words begin.
  update.tokenTimings = {{"\u2581hel", 100, 0.0, 0.08, 0.9F}, {"lo", 101, 0.08, 0.16, 0.8F}};
  EXPECT_EQ(update.tokens(), (std::vector<std::string>{"\u2581hel", "lo"}));
}

// The window's start in samples is divided by 1280, the samples in one 80 ms frame at 16 kHz, and
// the whole part is added to the frames. 1279 gives 0; 144000 / 1280 = 112.5 adds 112; 112000 /
// 1280 = 87.5 adds 87.
TEST(SlidingWindowSteps, GlobalFramesAddTheWindowsFrameOffset) {
  const std::vector<std::int64_t> frames{0, 5, 40};
  EXPECT_EQ(Manager::applyGlobalFrameOffset(frames, 0), frames);
  EXPECT_EQ(Manager::applyGlobalFrameOffset(frames, 1279), frames);
  EXPECT_EQ(Manager::applyGlobalFrameOffset(frames, 144000), (std::vector<std::int64_t>{112, 117, 152}));
  EXPECT_EQ(Manager::applyGlobalFrameOffset(frames, 112000), (std::vector<std::int64_t>{87, 92, 127}));
  EXPECT_TRUE(Manager::applyGlobalFrameOffset({}, 144000).empty());
}

// The space goes in only when both sides have text, so neither an empty start nor an empty
// addition leaves a stray blank.
TEST(SlidingWindowSteps, VolatileTextJoinsTheNonEmptyParts) {
  EXPECT_EQ(Manager::appendingVolatile("", "y"), "y");
  EXPECT_EQ(Manager::appendingVolatile("x", ""), "x");
  EXPECT_EQ(Manager::appendingVolatile("", ""), "");
  EXPECT_EQ(Manager::appendingVolatile("x", "y"), "x y");
}

TEST(SlidingWindowSteps, TheLastRenderedWordFollowsAppliedReplacements) {
  using vocabulary::RescoringResult;
  // The fields used here are the original word, its replacement and the flag saying whether the
  // replacement was applied. Only a result with that flag set and a non-empty replacement can
  // decide the last word.
  const RescoringResult nvidia{"nvidia", 0.1F, "NVIDIA", 0.9F, true, "applied"};
  const RescoringResult later{"Nvidia", 0.1F, "Nvidia Corp", 0.9F, true, "applied"};
  const RescoringResult notApplied{"nvidia", 0.1F, "NVidia", 0.9F, false, "rejected"};
  const RescoringResult empty{"nvidia", 0.1F, "", 0.9F, true, "applied"};
  // The raw text's last word, lower-cased and trimmed of its full stop, matches the original word.
  EXPECT_EQ(Manager::renderedLastWord("we use Nvidia.", "we use NVIDIA.", {nvidia}), "NVIDIA");
  // Both results match the same raw word, and the later one wins. The replacement comes back
  // whole, even when it is two words.
  EXPECT_EQ(Manager::renderedLastWord("we use Nvidia.", "we use NVIDIA.", {nvidia, later}), "Nvidia Corp");
  // With no usable replacement, the last word of the rendered text is taken as it stands, full
  // stop included.
  EXPECT_EQ(Manager::renderedLastWord("we use Nvidia.", "we use it.", {notApplied}), "it.");
  EXPECT_EQ(Manager::renderedLastWord("we use Nvidia.", "we use it.", {empty}), "it.");
  // Runs of blanks and a trailing blank do not count as words, so the result is "world." and not
  // an empty string.
  EXPECT_EQ(Manager::renderedLastWord("hello world.", "hello  world. ", {}), "world.");
  // Both texts must contain a word. Blank raw text gives no value even when the rendered text has
  // words, and so does the reverse two lines down.
  EXPECT_EQ(Manager::renderedLastWord("", "rendered words", {}), std::nullopt);
  EXPECT_EQ(Manager::renderedLastWord("   ", "rendered words", {}), std::nullopt);
  EXPECT_EQ(Manager::renderedLastWord("word", "   ", {}), std::nullopt);
}

// Drops the given number of entries from the end of the token history and returns the removed
// tokens. This happens only when the number is above zero and below the token count; otherwise
// both lists stay untouched.
TEST(SlidingWindowSteps, SupersededTokensLeaveTheHistoryOnlyWhenSomeStay) {
  struct Case {
    std::int64_t dropped;
    std::vector<std::int64_t> timestamps;
    std::vector<int> removed, tokensAfter;
    std::vector<std::int64_t> timestampsAfter;
  };
  // The history starts as 10, 11, 12. Dropping 2 returns 11 and 12 in their original order and
  // leaves 10 with timestamp 1. In the last row there is a single timestamp, so one is removed
  // rather than two and the list ends up empty.
  const std::vector<Case> cases{
      {0, {1, 2, 3}, {}, {10, 11, 12}, {1, 2, 3}},
      {3, {1, 2, 3}, {}, {10, 11, 12}, {1, 2, 3}},    // all of them: nothing is removed
      {4, {1, 2, 3}, {}, {10, 11, 12}, {1, 2, 3}},
      {-1, {1, 2, 3}, {}, {10, 11, 12}, {1, 2, 3}},
      {2, {1, 2, 3}, {11, 12}, {10}, {1}},
      {2, {1}, {11, 12}, {10}, {}},                   // fewer timestamps: as many as there are
  };
  for (const auto& entry : cases) {
    // Built afresh for every row because the call edits both vectors in place.
    std::vector<int> tokens{10, 11, 12};
    std::vector<std::int64_t> timestamps = entry.timestamps;
    EXPECT_EQ(Manager::dropSupersededTokens(tokens, timestamps, entry.dropped), entry.removed) << entry.dropped;
    EXPECT_EQ(tokens, entry.tokensAfter) << entry.dropped;
    EXPECT_EQ(timestamps, entry.timestampsAfter) << entry.dropped;
  }
}

TEST(SlidingWindowSteps, SupersededTextLeavesTheVolatileThenTheConfirmedEnd) {
  struct Case {
    std::string volatileText, confirmedText;
    // Words to look for at the end of the texts, in order of preference; a later one is tried when
    // an earlier one matches nowhere.
    std::vector<std::string> candidates;
    bool removed;
    std::string volatileAfter, confirmedAfter;
  };
  // A candidate matches only as the whole text or after a space, so "c" is not cut out of "abc" or
  // "xc". The space before it goes too: "a b c" becomes "a b". The last row removes the two-word
  // candidate "b c" as one piece and leaves the confirmed "c" alone, because at most one text is
  // shortened.
  const std::vector<Case> cases{
      {"a b c", "x", {"c"}, true, "a b", "x"},
      {"c", "x", {"c"}, true, "", "x"},
      {"abc", "x c", {"c"}, true, "abc", "x"},          // no space before c: the confirmed text is tried
      {"abc", "xc", {"c", "abc"}, true, "", "xc"},      // then the previous window's last word
      {"abc", "xc", {"c", "zz"}, false, "abc", "xc"},
      {"a b c", "c", {"b c"}, true, "a", "c"},
  };
  for (const auto& entry : cases) {
    std::string volatileText = entry.volatileText;
    std::string confirmedText = entry.confirmedText;
    // The result says whether anything was removed. When it is false, as in the row with "zz",
    // both strings must come back unchanged, which the two checks below confirm.
    EXPECT_EQ(Manager::removeSupersededText(volatileText, confirmedText, entry.candidates), entry.removed);
    EXPECT_EQ(volatileText, entry.volatileAfter) << entry.volatileText;
    EXPECT_EQ(confirmedText, entry.confirmedAfter) << entry.confirmedText;
  }
}

}  // namespace
