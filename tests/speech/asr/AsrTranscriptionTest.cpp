// Short audio through the Parakeet TDT manager on forged model sets scripted by the audio itself:
// each 80-ms block's level is a frame code, and the code book says which token the joint emits
// there, so text, frames and timings are known before the run. Covers the single-window
// transcription, frame alignment and padding, the encoder ladder, empty-decode recovery and the
// stream windows of transcribeChunk with their seams.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/foundation/MLArrayCache.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TdtForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TdtVersionSet.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr;
namespace fs = std::filesystem;
using testsupport::TdtPlannedFrame;

// Token ids and their pieces.
enum Token : int { hel = 100, lo, world, fullStop, um, uh, the, cat, s, sat, ca, t, cat2 };
const std::map<std::int64_t, std::string> pieces{
    {hel, "\u2581hel"}, {lo, "lo"},       {world, "\u2581world"}, {fullStop, "."},  {um, "\u2581um"},
    {uh, "\u2581uh"},   {the, "\u2581the"}, {cat, "\u2581cat"},   {s, "s"},         {sat, "\u2581sat"},
    {ca, "\u2581ca"},   {t, "t"},         {cat2, "\u2581cat"}};

// Frame codes: the block levels of the scripted audio.
enum Code : int {
  cHel = 1, cLo, cWorld, cStop, cSpoil, cFullLength, cUm, cUh, cThe, cCat, cS, cSat, cCa, cT, cCat2,
  cNoise = 40,  // loud, but outside the code book: the models hear nothing there
};
constexpr float levelStep = 0.002F;

TdtPlannedFrame emits(std::int64_t token, float probability) { return {{{token, 1, probability}}, 1, {}, {}}; }

testsupport::TdtScriptedFrontEnd codeBook(std::int64_t ladderShift = 0) {
  testsupport::TdtScriptedFrontEnd book;
  book.codeFrames = {{},
                     emits(hel, 0.9F),
                     emits(lo, 0.8F),
                     emits(world, 0.95F),
                     emits(fullStop, 0.7F),
                     {},  // spoils the window
                     {},  // needs the whole mel declared valid
                     emits(um, 0.5F),
                     emits(uh, 0.5F),
                     emits(the, 0.9F),
                     emits(cat, 0.9F),
                     emits(s, 0.9F),
                     emits(sat, 0.9F),
                     emits(ca, 0.9F),
                     emits(t, 0.9F),
                     emits(cat2, 0.9F)};
  book.spoilingCodes = {cSpoil};
  book.fullLengthCodes = {cFullLength};
  book.levelStep = levelStep;
  book.ladderTokenShift = ladderShift;
  return book;
}

// The folder of a forged set of `version`, written once per process.
fs::path scriptedSetFolder(AsrModelVersion version, std::vector<std::int64_t> ladder = {}, std::int64_t ladderShift = 0) {
  static testsupport::TempDir root;
  static std::map<std::string, fs::path> written;
  std::string key = std::string(caseName(version));
  for (const auto ms : ladder) key += "-" + std::to_string(ms);
  auto found = written.find(key);
  if (found == written.end()) {
    testsupport::TdtSetOptions options = testsupport::tdtSetOptions(version);
    options.tdt.hiddenSize = encoderHiddenSize(version);
    options.frontEnd.ladderMilliseconds = ladder;
    options.scripted = codeBook(ladderShift);
    options.pieces = pieces;
    const fs::path folder = root / key / folderName(version);
    testsupport::writeTdtSet(folder, options);
    found = written.emplace(key, folder).first;
  }
  return found->second;
}

// That set loaded, with its ladder when it has one.
AsrModels scriptedSet(AsrModelVersion version, std::vector<std::int64_t> ladder = {}, std::int64_t ladderShift = 0) {
  const fs::path folder = scriptedSetFolder(version, ladder, ladderShift);
  AsrModels set = AsrModels::loadLocal(folder, version);
  if (!ladder.empty()) {
    set.encoderLadder =
        AsrModels::loadEncoderLadder(folder / modelFileNames(version).encoder, MLComputeUnits::cpuOnly, set.encoder);
  }
  return set;
}

// `sampleCount` samples with the given (block, code) pairs; every other block is silent.
std::vector<float> recording(std::size_t sampleCount, const std::vector<std::pair<std::size_t, int>>& codes) {
  std::vector<int> blocks(sampleCount / 1280 + 1, 0);
  for (const auto& [block, code] : codes) blocks.at(block) = code;
  return testsupport::tdtScriptedAudio(blocks, sampleCount, levelStep);
}

std::vector<std::int64_t> tokenIds(const ASRResult& result) {
  std::vector<std::int64_t> ids;
  for (const auto& timing : result.tokenTimings.value_or(std::vector<TokenTiming>{})) ids.push_back(timing.tokenId);
  return ids;
}

float hiddenCount(const TdtDecoderState& state) { return static_cast<float>(state.hiddenState->value(0)); }

const std::string recoveryLine = "length policy (#909)";

class AsrTranscription : public ::testing::Test {
 protected:
  std::vector<std::string> recoveryLog() const {
    std::vector<std::string> found;
    for (const auto& message : log.messages("ASR")) {
      if (message.find(recoveryLine) != std::string::npos) found.push_back(message);
    }
    return found;
  }

  testsupport::ScopedEnv delay{"TDT_EMISSION_DELAY_FRAMES", nullptr};
  testsupport::RecordingLog log;
};

TEST_F(AsrTranscription, ThreeSecondsPlantedWithHelloWorldGiveItsTextTimingsAndConfidence) {
  AsrManager manager(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v3));
  const auto samples = recording(48000, {{5, cHel}, {6, cLo}, {12, cWorld}});
  for (const char* delayFrames : {static_cast<const char*>(nullptr), "0"}) {
    testsupport::ScopedEnv setDelay("TDT_EMISSION_DELAY_FRAMES", delayFrames);
    const double shift = delayFrames ? 0.0 : 0.08;
    TdtDecoderState state(2);
    const ASRResult result = manager.transcribeWithState(samples, state);
    EXPECT_EQ(result.text, "hello world");
    EXPECT_FLOAT_EQ(result.confidence, (0.9F + 0.8F + 0.95F) / 3.0F);
    EXPECT_DOUBLE_EQ(result.duration, 3.0);
    EXPECT_GT(result.processingTime, 0.0);
    ASSERT_TRUE(result.tokenTimings);
    const auto& timings = *result.tokenTimings;
    ASSERT_EQ(timings.size(), 3U);
    const struct {
      const char* token;
      std::int64_t id;
      double start;
      float confidence;
    } planned[] = {{" hel", hel, 0.40, 0.9F}, {"lo", lo, 0.48, 0.8F}, {" world", world, 0.96, 0.95F}};
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(timings[k].token, planned[k].token);
      EXPECT_EQ(timings[k].tokenId, planned[k].id);
      EXPECT_NEAR(timings[k].startTime, planned[k].start - shift, 1e-9);
      EXPECT_NEAR(timings[k].endTime, planned[k].start - shift + 0.08, 1e-9);  // one frame of duration
      EXPECT_FLOAT_EQ(timings[k].confidence, planned[k].confidence);
    }
    // The caller's state was advanced: primed, then one prediction per token.
    EXPECT_EQ(state.lastToken, world);
    EXPECT_FLOAT_EQ(hiddenCount(state), 4.0F);
  }
  EXPECT_TRUE(recoveryLog().empty());
}

TEST_F(AsrTranscription, LengthsAreAlignedToWholeFramesAndTheFittingLadderFunctionRuns) {
  // Ladder functions shift every token by 1000 per position, so the emitted id names the
  // function: 310 ms (32 mel frames), 1 s (101), 5 s (501), 14.99 s (1500); 15 s is the default.
  constexpr std::int64_t shift = 1000;
  AsrManager manager(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v3, {310, 1000, 5000, 14990}, shift));
  ASSERT_EQ(manager.encoderLadderSeconds().size(), 4U);
  const struct {
    std::size_t samples;
    std::size_t block;
    std::int64_t function;  // position in the ladder + 1; 0: the default encoder
  } cases[] = {
      {4800, 1, 2},      // aligned to 5120 (33 mel frames): the 1 s function, not the 310 ms one
      {48000, 20, 3},    // 3 s
      {100000, 50, 4},   // 6.25 s: the 14.99 s function
      {239999, 100, 4},  // stays 239,999 (1500 mel frames), not 240,000
      {240000, 100, 0},  // the whole window: the default encoder
  };
  for (const auto& c : cases) {
    TdtDecoderState state(2);
    const auto result = manager.transcribeWithState(recording(c.samples, {{c.block, cHel}}), state);
    EXPECT_EQ(tokenIds(result), (std::vector<std::int64_t>{hel + shift * c.function})) << c.samples;
  }
}

TEST_F(AsrTranscription, ShortInputsOverlongWindowsAndMissingModelsFailClearly) {
  AsrManager manager(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v3));
  TdtDecoderState state(2);
  const auto tooShort = testsupport::thrownBy<ASRError>([&] { manager.transcribeWithState(std::vector<float>(4799, 0.1F), state); });
  ASSERT_TRUE(tooShort);
  EXPECT_EQ(tooShort->kind(), ASRErrorKind::invalidAudioData);
  // Longer input goes to the long-audio driver, which leaves the caller's decoder state alone.
  const ASRResult longer = manager.transcribeWithState(std::vector<float>(240001, 0.1F), state);
  EXPECT_DOUBLE_EQ(longer.duration, 240001.0 / 16000.0);
  const auto longWindow = testsupport::thrownBy<ASRError>(
      [&] { (void)manager.transcribeChunk(std::vector<float>(240001, 0.1F), state, {}, std::nullopt, 0, true); });
  ASSERT_TRUE(longWindow);
  EXPECT_EQ(longWindow->kind(), ASRErrorKind::processingFailed);
  EXPECT_FALSE(state.lastToken);  // nothing was decoded
  EXPECT_FLOAT_EQ(hiddenCount(state), 0.0F);

  AsrManager empty;
  const auto missing = testsupport::thrownBy<ASRError>([&] { empty.transcribeWithState(std::vector<float>(10, 0.1F), state); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), ASRErrorKind::notInitialized);  // before the length check
  manager.cleanup();
  EXPECT_TRUE(testsupport::thrownBy<ASRError>([&] { manager.transcribeWithState(recording(48000, {}), state); }));
}

TEST_F(AsrTranscription, ACancelledTranscriptionStops) {
  AsrManager manager(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v3));
  std::stop_source source;
  source.request_stop();
  TdtDecoderState state(2);
  EXPECT_THROW(manager.transcribeWithState(recording(48000, {{5, cHel}}), state, std::nullopt, source.get_token()),
               platform::CancellationError);
}

TEST_F(AsrTranscription, AnEmptyDecodeOfSpeechIsRecoveredByTheFirstCredibleLengthPolicy) {
  AsrManager manager(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v3));
  // A block the models only read when told the whole mel is valid: the true length decodes nothing.
  const auto needsFullMel =
      recording(48000, {{5, cHel}, {6, cLo}, {12, cWorld}, {20, cFullLength}, {25, cNoise}, {26, cNoise}});
  TdtDecoderState state(2);
  EXPECT_EQ(manager.transcribeWithState(needsFullMel, state).text, "hello world");
  EXPECT_EQ(recoveryLog(), (std::vector<std::string>{"Empty decode of 3.0 s of speech recovered with the encoderFull "
                                                     "length policy (#909): 3 tokens"}));
}

TEST_F(AsrTranscription, RejectedRetriesLeaveNoTraceInTheDecoderState) {
  AsrManager manager(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v3));
  // A state carried from an earlier window: primed, "hel", "lo" (three predictions).
  TdtDecoderState state(2);
  ASSERT_EQ(manager.transcribeWithState(recording(48000, {{5, cHel}, {6, cLo}}), state).text, "hello");
  ASSERT_FLOAT_EQ(hiddenCount(state), 3.0F);

  // A tail that spoils the window: only the trimmed tail removes it, after two empty retries.
  const auto spoiledTail =
      recording(48000, {{5, cHel}, {6, cLo}, {12, cWorld}, {25, cNoise}, {26, cNoise}, {36, cSpoil}});
  EXPECT_EQ(manager.transcribeWithState(spoiledTail, state).text, "hello world");
  EXPECT_EQ(recoveryLog(), (std::vector<std::string>{"Empty decode of 3.0 s of speech recovered with the trimmedTail "
                                                     "length policy (#909): 3 tokens"}));
  // One prediction for the carried token in the retry's fresh copy, then one per token.
  EXPECT_FLOAT_EQ(hiddenCount(state), 3.0F + 1.0F + 3.0F);
  EXPECT_EQ(state.lastToken, world);

  // Retries whose tokens are not credible (mean confidence 0.5) are all dropped: the empty first
  // decode and its state stand, as a window that is never retried (silence) leaves it.
  TdtDecoderState control(vocastrand::asr::deepCopyFrom, state);
  ASSERT_EQ(manager.transcribeWithState(recording(48000, {}), control).text, "");
  const auto hesitant = recording(48000, {{5, cUm}, {8, cUh}, {25, cNoise}, {26, cNoise}, {36, cSpoil}});
  const auto result = manager.transcribeWithState(hesitant, state);
  EXPECT_EQ(result.text, "");
  EXPECT_FLOAT_EQ(result.confidence, 0.1F);
  EXPECT_TRUE(result.tokenTimings && result.tokenTimings->empty());
  EXPECT_FLOAT_EQ(hiddenCount(state), hiddenCount(control));
  EXPECT_FLOAT_EQ(static_cast<float>(state.cellState->value(0)), static_cast<float>(control.cellState->value(0)));
  EXPECT_EQ(state.lastToken, world);
  EXPECT_EQ(recoveryLog().size(), 1U);
}

TEST_F(AsrTranscription, NoRecoveryForShortQuietOrNonV3Audio) {
  const std::vector<std::pair<std::size_t, int>> speech{{5, cHel}, {6, cLo}, {12, cWorld}, {20, cFullLength}};
  auto loud = speech;
  loud.insert(loud.end(), {{22, cNoise}, {23, cNoise}});
  const struct {
    AsrModelVersion version;
    std::vector<float> samples;
  } cases[] = {
      {AsrModelVersion::v3, recording(30000, loud)},   // 30,720 samples once aligned: below 2 s
      {AsrModelVersion::v3, recording(48000, speech)},  // root mean square below 0.003
      {AsrModelVersion::tdtJa, recording(48000, loud)},
  };
  for (const auto& c : cases) {
    AsrManager manager(ASRConfig::defaultConfig(), scriptedSet(c.version));
    TdtDecoderState state(2);
    EXPECT_EQ(manager.transcribeWithState(c.samples, state).text, "") << caseName(c.version);
  }
  EXPECT_TRUE(recoveryLog().empty());
  // The same loud window on v3 is recovered.
  AsrManager v3(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v3));
  TdtDecoderState state(2);
  EXPECT_EQ(v3.transcribeWithState(recording(48000, loud), state).text, "hello world");
}

TEST_F(AsrTranscription, ALanguageHintReachesOnlyTheV3Decoder) {
  const struct {
    AsrModelVersion version;
    const char* dropped;  // the debug line, or nothing
  } cases[] = {
      {AsrModelVersion::v3, nullptr},
      {AsrModelVersion::v2, "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is v2."},
      {AsrModelVersion::tdtJa, "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic "
                               "only; Japanese output is always kept."},
  };
  for (const auto& c : cases) {
    testsupport::RecordingLog caseLog;
    AsrManager manager(ASRConfig::defaultConfig(), scriptedSet(c.version));
    TdtDecoderState state(2);
    // v2's blank id (1024) replaces the configuration's 8192: the decode still ends on blanks.
    EXPECT_EQ(manager.transcribeWithState(recording(48000, {{5, cHel}, {6, cLo}}), state, vocastrand::Language::english).text,
              "hello");
    const auto messages = caseLog.messages("ASR");
    const bool found = c.dropped && std::find(messages.begin(), messages.end(), c.dropped) != messages.end();
    EXPECT_EQ(found, c.dropped != nullptr) << caseName(c.version);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const std::string& m) { return m.starts_with("Ignoring"); }),
              c.dropped ? 1 : 0);
  }
}

// A copy of the scripted v3 set whose encoder takes a further input `extra` as well.
fs::path setWithEncoderInput(const testsupport::TempDir& root, const std::string& extra) {
  const auto version = AsrModelVersion::v3;
  const fs::path folder = root / folderName(version);
  fs::copy(scriptedSetFolder(version), folder, fs::copy_options::recursive);
  const fs::path encoder = folder / modelFileNames(version).encoder;
  fs::remove_all(encoder);
  // encoder_length = extra / 1280 + 1, so a test can read what arrived.
  testsupport::ModelForge(R"(
def forward(self, mel: Tensor, mel_length: Tensor, )" + extra + R"(: Tensor) -> Dict[str, Tensor]:
    return {"encoder": mel.new_zeros([1, 1024, 188]), "encoder_length": ()" + extra + R"( // 1280 + 1).int()}
)")
      .input("mel", testsupport::ModelForge::DataType::float32, {1, 4, 1501})
      .input("mel_length", testsupport::ModelForge::DataType::int32, {1})
      .input(extra, testsupport::ModelForge::DataType::int32, {1})
      .output("encoder", testsupport::ModelForge::DataType::float32, {1, 1024, 188})
      .output("encoder_length", testsupport::ModelForge::DataType::int32, {1})
      .write(encoder);
  return folder;
}

TEST_F(AsrTranscription, EncoderInputsTheFrontEndLacksComeFromThePreprocessorInput) {
  testsupport::TempDir root;
  AsrManager manager(ASRConfig::defaultConfig(),
                     AsrModels::loadLocal(setWithEncoderInput(root, "audio_length"), AsrModelVersion::v3));
  TdtDecoderState state(2);
  // 4,800 samples aligned to 5,120: "audio_length" reached the encoder.
  EXPECT_EQ(manager.transcribeChunk(recording(4800, {}), state, {}, std::nullopt, 0, true).encoderSequenceLength, 5);

  testsupport::TempDir other;
  AsrManager missing(ASRConfig::defaultConfig(), AsrModels::loadLocal(setWithEncoderInput(other, "speaker"), AsrModelVersion::v3));
  const auto error = testsupport::thrownBy<ASRError>(
      [&] { (void)missing.transcribeChunk(recording(4800, {}), state, {}, std::nullopt, 0, true); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(),
               "ASR processing failed: Missing required encoder input: speaker. Available inputs: mel, mel_length, "
               "fallback inputs: audio_length, audio_signal");
}

TEST_F(AsrTranscription, ATrimmedTailCutsFortyThousandSamplesAtTwentyEightFrames) {
  AsrManager manager(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v3));
  // Not aligned (previous tokens given): the cut is at 35,840 samples, 28 frames. The token at
  // frame 27 would advance to frame 28, the end, so it is dropped; the spoiling block is silenced.
  const auto window = recording(40000, {{20, cThe}, {22, cNoise}, {23, cNoise}, {26, cCat}, {27, cS}, {30, cSpoil}});
  TdtDecoderState state(2);
  const auto chunk = manager.transcribeChunk(window, state, {world}, std::nullopt, 0, false);
  EXPECT_EQ(chunk.tokens, (std::vector<int>{the, cat}));
  EXPECT_EQ(chunk.timestamps, (std::vector<std::int64_t>{20, 26}));
  EXPECT_EQ(chunk.encoderSequenceLength, 29);  // (35,840 / 160 + 1 - 1) / 8 + 1
  EXPECT_EQ(recoveryLog(), (std::vector<std::string>{"Empty decode of 2.5 s of speech recovered with the trimmedTail "
                                                     "length policy (#909): 2 tokens"}));
}

// A whole window is read where the caller keeps it; a window that needs padding or a silenced tail
// is copied into an array of the shared cache, which gets back only the arrays it handed out.
TEST_F(AsrTranscription, AWholeWindowIsReadInPlaceAndOnlyCopiesGoBackToTheArrayCache) {
  AsrManager manager(ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v3));
  auto& cache = vocastrand::sharedMLArrayCache();
  const std::vector<std::int64_t> windowShape{1, 240000};
  constexpr auto f32 = platform::ml::MLMultiArrayDataType::float32;
  // A padded window takes a cached array and returns it.
  TdtDecoderState padded(2);
  EXPECT_EQ(manager.transcribeWithState(recording(48000, {{5, cCat}}), padded).text, "cat");
  const std::size_t held = cache.cachedCount(windowShape, f32);
  ASSERT_GE(held, 1U);

  // The first decode reads the caller's samples and comes back empty (the spoiling block); the
  // retries that keep the tail read them too, and the trimmed tail, which silences block 186 (the
  // cut is at 236,800), decodes a copy.
  const auto whole =
      recording(240000, {{5, cHel}, {6, cLo}, {12, cWorld}, {25, cNoise}, {26, cNoise}, {186, cSpoil}});
  const auto before = whole;
  TdtDecoderState state(2);
  EXPECT_EQ(manager.transcribeWithState(whole, state).text, "hello world");
  EXPECT_EQ(recoveryLog(), (std::vector<std::string>{"Empty decode of 15.0 s of speech recovered with the trimmedTail "
                                                     "length policy (#909): 3 tokens"}));
  EXPECT_EQ(whole, before);  // the silenced tail was the copy's
  EXPECT_EQ(cache.cachedCount(windowShape, f32), held);
  std::vector<platform::ml::MLMultiArrayPtr> taken;
  for (std::size_t k = 0; k < held; ++k) {
    taken.push_back(cache.getArray(windowShape, f32));
    EXPECT_NE(taken.back()->dataPointer(), static_cast<const void*>(whole.data()));
  }
  for (auto& array : taken) cache.returnArray(std::move(array));

  // A whole window that decodes at once takes nothing from the cache and gives nothing back.
  TdtDecoderState fresh(2);
  EXPECT_EQ(manager.transcribeWithState(recording(240000, {{100, cThe}}), fresh).text, "the");
  EXPECT_EQ(cache.cachedCount(windowShape, f32), held);
}

class AsrChunks : public AsrTranscription {
 protected:
  AsrManager manager{ASRConfig::defaultConfig(), scriptedSet(AsrModelVersion::v3)};
  // Windows of 24 blocks (30,720 samples).
  static std::vector<float> window(const std::vector<std::pair<std::size_t, int>>& codes) { return recording(30720, codes); }
};

TEST_F(AsrChunks, AFirstWindowIsDecodedAsItIs) {
  TdtDecoderState state(2);
  const auto chunk = manager.transcribeChunk(recording(4800, {{1, cThe}}), state, {}, std::nullopt, 40, true);
  EXPECT_EQ(chunk.tokens, (std::vector<int>{the}));
  EXPECT_EQ(chunk.timestamps, (std::vector<std::int64_t>{1}));  // window-local
  EXPECT_EQ(chunk.confidences, (std::vector<float>{0.9F}));
  EXPECT_EQ(chunk.encoderSequenceLength, 5);  // aligned to 5,120 samples: 33 mel frames
  EXPECT_EQ(chunk.droppedPreviousTokens, 0);
  EXPECT_EQ(state.lastToken, the);
}

TEST_F(AsrChunks, ACutOffLastWordIsReplacedByTheNextWindowsWholeWord) {
  // The stream: "the" at frame 2, "hel" "lo" at 10 and 11, "world" at 16. The first window ends
  // before "lo"; the next starts at frame 8.
  TdtDecoderState first(2);
  const auto one = manager.transcribeChunk(recording(16640, {{2, cThe}, {10, cHel}}), first, {}, std::nullopt, 0, false);
  ASSERT_EQ(one.tokens, (std::vector<int>{the, hel}));
  ASSERT_EQ(one.timestamps, (std::vector<std::int64_t>{2, 10}));

  TdtDecoderState state(2);
  const auto two = manager.transcribeChunk(window({{2, cHel}, {3, cLo}, {8, cWorld}}), state, one.tokens,
                                           one.timestamps, 8, false);
  EXPECT_EQ(two.tokens, (std::vector<int>{hel, lo, world}));
  EXPECT_EQ(two.timestamps, (std::vector<std::int64_t>{2, 3, 8}));
  EXPECT_EQ(two.droppedPreviousTokens, 1);
}

TEST_F(AsrChunks, TheSameLastWordInBothWindowsIsKeptOnce) {
  TdtDecoderState state(2);
  const auto two = manager.transcribeChunk(window({{3, cCat}, {10, cSat}}), state, {the, cat},
                                           std::vector<std::int64_t>{2, 9}, 6, false);
  EXPECT_EQ(two.tokens, (std::vector<int>{sat}));
  EXPECT_EQ(two.timestamps, (std::vector<std::int64_t>{10}));
  EXPECT_EQ(two.confidences, (std::vector<float>{0.9F}));
  EXPECT_EQ(two.droppedPreviousTokens, 0);
}

TEST_F(AsrChunks, AWordRepeatedByTheSpeakerSurvivesWhenTheDecoderWithheldTheFirstCopy) {
  // The previous window ends with "cat" at frame 30. The next window (from frame 20) hears that
  // "cat" a little early, at frame 23, before its emit frame (25), so the decoder withholds it;
  // the speaker then says "cat" again at frame 36. Withheld frames count from the window's start
  // like the emitted ones: the withheld copy is the previous window's word, and the repetition stays.
  TdtDecoderState state(2);
  const auto two = manager.transcribeChunk(window({{3, cCat}, {16, cCat2}, {22, cSat}}), state, {the, cat},
                                           std::vector<std::int64_t>{12, 30}, 20, false);
  EXPECT_EQ(two.tokens, (std::vector<int>{cat2, sat}));
  EXPECT_EQ(two.timestamps, (std::vector<std::int64_t>{16, 22}));
  EXPECT_EQ(two.droppedPreviousTokens, 0);
}

TEST_F(AsrChunks, WithoutPreviousFramesTheStateCarriesOverAndRepeatsGoByIdAlone) {
  TdtDecoderState state(2);
  const auto one = manager.transcribeChunk(window({{2, cThe}, {9, cCat}}), state, {}, std::nullopt, 0, false);
  ASSERT_EQ(one.tokens, (std::vector<int>{the, cat}));
  const float carried = hiddenCount(state);
  // The carried state starts the next window after its first 25 frames (the windows' overlap). It
  // repeats "the cat" far from their frames: without frames the ids alone decide.
  const auto two = manager.transcribeChunk(recording(61440, {{30, cThe}, {32, cCat}, {36, cSat}}), state, one.tokens,
                                           std::nullopt, 50, false);
  EXPECT_EQ(two.tokens, (std::vector<int>{sat}));
  EXPECT_EQ(two.timestamps, (std::vector<std::int64_t>{36}));
  EXPECT_EQ(two.droppedPreviousTokens, 0);
  EXPECT_GT(hiddenCount(state), carried + 3.0F);  // not restarted: it went on counting
}

TEST_F(AsrChunks, PreviousFramesThatDoNotMatchTheTokensRestartFromTheLatestFrame) {
  TdtDecoderState state(2);
  (void)manager.transcribeChunk(window({{2, cThe}}), state, {}, std::nullopt, 0, false);
  ASSERT_FLOAT_EQ(hiddenCount(state), 2.0F);
  // Two tokens, one frame: the decoder restarts (a fresh state) and emits from frame max(0, 9 - 5),
  // withholding "the"; no seam is settled.
  const auto two = manager.transcribeChunk(window({{2, cThe}, {9, cCat}, {14, cSat}}), state, {the, cat},
                                           std::vector<std::int64_t>{9}, 0, false);
  EXPECT_EQ(two.tokens, (std::vector<int>{cat, sat}));
  EXPECT_EQ(two.timestamps, (std::vector<std::int64_t>{9, 14}));
  EXPECT_EQ(two.droppedPreviousTokens, 0);
  EXPECT_FLOAT_EQ(hiddenCount(state), 4.0F);  // primed, then three predictions (one withheld token)
}

}  // namespace
