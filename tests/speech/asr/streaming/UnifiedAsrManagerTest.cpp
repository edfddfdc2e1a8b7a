// The Parakeet Unified streaming and offline recognizers on forged model sets scripted by the
// audio's tones: window plans and token timings, the final flush, failures, a 40-s recording that
// both recognizers transcribe to the planted text, vocabulary rescoring over tiny CTC models, and
// loading from the model hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/StreamingModelFactory.hpp"
#include "speech/asr/streaming/unified/StreamingUnifiedAsrManager.hpp"
#include "speech/asr/streaming/unified/UnifiedAsrManager.hpp"
#include "speech/asr/vocabulary/CtcTokenizer.hpp"
#include "speech/catalog/Repo.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"
#include "tests/support/CtcForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/StreamingForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/UnifiedForge.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using vocastrand::asr::ASRError;
using vocastrand::asr::TokenTiming;
using vocastrand::asr::ctc::CtcModels;
using vocastrand::asr::ctc::CustomVocabularyContext;
using V = StreamingModelVariant;
namespace fs = std::filesystem;

// These numbers are audio codes, not token ids: a script places a code on a block, and the table
// in forgeOptions turns it into what the forged models do there. Code 21 is taken by the ten-token
// burst, so token 21 has to be reached through code 23.
constexpr int tenTokensCode = 21;
constexpr int faultCode = 22;
constexpr std::size_t blockSamples = 1280;

// A piece that starts with U+2581 opens a new word; one without it is glued to the piece before.
// Tokens 17, 18, 19 and 20 therefore read "kubernetis", and 5 followed by 6 reads "jumps". The
// table is a function-local static, so it is built once and the returned reference stays valid
// between tests.
const std::map<std::int64_t, std::string>& pieces() {
  static const std::map<std::int64_t, std::string> table = [] {
    const std::string mark = "\u2581";
    std::map<std::int64_t, std::string> made{
        {1, mark + "the"},   {2, mark + "quick"}, {3, mark + "brown"}, {4, mark + "fox"},   {5, mark + "jump"},
        {6, "s"},            {7, mark + "over"},  {8, mark + "lazy"},  {9, mark + "dog"},   {10, mark + "and"},
        {11, mark + "cat"},  {12, mark + "sat"},  {13, mark + "on"},   {14, mark + "mat"},  {15, mark + "deploy"},
        {16, mark + "to"},   {17, mark + "ku"},   {18, "ber"},         {19, "net"},         {20, "is"},
        {21, mark + "today"}, {40, mark + "oops"}};
    // Ids 30 to 39 must match the list in tenTokens. Each piece opens its own word, so the burst
    // reads "x0 x1 … x9" and a lost or swapped token shows in the text.
    for (int i = 0; i < 10; ++i) made[30 + i] = mark + "x" + std::to_string(i);
    return made;
  }();
  return table;
}

// Codes 1 ... 20 say tokens 1 ... 20, 23 says "today" (21), 21 the ten tokens, 22 the transient fault.
testsupport::UnifiedForgeOptions forgeOptions() {
  testsupport::UnifiedForgeOptions options;
  // The table needs 24 entries because 23 is the highest code used. Code 0 keeps the blank, so
  // blocks without a code produce no token.
  options.codeTokens.assign(24, testsupport::unifiedBlankCode);
  for (int code = 1; code <= 20; ++code) options.codeTokens[static_cast<std::size_t>(code)] = code;
  options.codeTokens[tenTokensCode] = testsupport::unifiedTenTokensCode;
  options.codeTokens[faultCode] = testsupport::unifiedTransientFaultCode;
  options.codeTokens[23] = 21;
  options.tenTokens = {30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
  // After the joint has failed once, the same block yields this token. An "oops" in a transcript
  // therefore proves that the faulty block was decoded again and not skipped.
  options.faultToken = 40;
  options.pieces = pieces();
  return options;
}

// `blocks` blocks of silence with the given codes set.
std::vector<float> script(std::size_t blocks, const std::vector<std::pair<std::size_t, int>>& codes) {
  return testsupport::unifiedScriptedAudio(testsupport::blockCodes(blocks, codes));
}

// Mixes two signals sample by sample and keeps the longer length, the shorter one counting as
// silence past its end. The first operand is taken by value, so the caller's audio is untouched.
// Argument-dependent lookup would not find an operator for std::vector here; it works because the
// callers sit in the same namespace.
std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
  a.resize(std::max(a.size(), b.size()), 0.0F);
  for (std::size_t k = 0; k < b.size(); ++k) a[k] += b[k];
  return a;
}

// The forged models are written once per suite and shared, while each test makes its own managers,
// so no stream state passes from test to test. A derived fixture inherits the suite hooks and gets
// a fresh directory, because the previous suite has reset the optional by then.
class UnifiedAsrManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_.emplace("unified-managers");
    testsupport::writeUnifiedModels(models(), forgeOptions());
  }
  static void TearDownTestSuite() { dir_.reset(); }
  // Dereferences dir_, so it may be called only between SetUpTestSuite and TearDownTestSuite.
  static fs::path models() { return *dir_ / "models"; }

  // The variant must be one with a streaming configuration: for the offline variant unifiedConfig
  // gives nullopt, and dereferencing that would be undefined.
  static std::unique_ptr<StreamingUnifiedAsrManager> streaming(V variant = V::parakeetUnified2080ms) {
    auto manager = std::make_unique<StreamingUnifiedAsrManager>(std::nullopt, *StreamingModelVariants::unifiedConfig(variant));
    manager->loadModels(models());
    return manager;
  }
  static std::unique_ptr<UnifiedAsrManager> offline() {
    auto manager = std::make_unique<UnifiedAsrManager>(std::nullopt, UnifiedConfig::catalogue(13, 13));
    manager->loadModels(models());
    return manager;
  }
  // Appends `audio` in pieces of `piece` samples, processing after each.
  static void feed(StreamingAsrManager& manager, const std::vector<float>& audio, std::size_t piece = 1600) {
    // The default piece of 1,600 samples is 1.25 blocks, so pieces cut across block edges and the
    // manager has to join them. The last piece may be shorter. An error from a window leaves this
    // loop at the piece that completed the window.
    for (std::size_t start = 0; start < audio.size(); start += piece) {
      const auto end = std::min(audio.size(), start + piece);
      manager.appendAudio(testsupport::monoBuffer(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(start),
                                                                     audio.begin() + static_cast<std::ptrdiff_t>(end))));
      manager.processBufferedAudio();
    }
  }

  static std::optional<testsupport::TempDir> dir_;
};

std::optional<testsupport::TempDir> UnifiedAsrManagerTest::dir_;

TEST_F(UnifiedAsrManagerTest, TheTwoSecondVariantDecodesChunkByChunkAndFlushesItsLookAheadAtTheEnd) {
  auto manager = streaming();
  EXPECT_EQ(manager->displayName(), "Parakeet Unified 0.6B (2080ms)");
  std::vector<std::string> partials;
  manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
  // "the" on block 12 (the first window's last decoded frame), "quick" on 13 (its look-ahead),
  // "brown" on 30, and block 40 the ten tokens.
  const auto audio = script(48, {{12, 1}, {13, 2}, {30, 3}, {40, tenTokensCode}});
  // The first window needs its chunk plus its look-ahead, (13 + 13) × 1,280 = 33,280 samples. One
  // sample fewer must run nothing.
  feed(*manager, std::vector<float>(audio.begin(), audio.begin() + 33279));
  EXPECT_EQ(manager->processedChunks(), 0);
  EXPECT_EQ(manager->getPartialTranscript(), "");
  feed(*manager, std::vector<float>(audio.begin() + 33279, audio.begin() + 33280));
  EXPECT_EQ(manager->processedChunks(), 1);
  // The window covers 26 frames, but the last 13 are look-ahead and wait for a later window. That
  // is why "quick" on block 13 has been heard but is not yet in the text.
  EXPECT_EQ(manager->decodedFrames(), 13);
  EXPECT_EQ(manager->getPartialTranscript(), "the");
  EXPECT_EQ(partials, std::vector<std::string>{"the"});
  // Each later window needs 16,640 samples more.
  feed(*manager, std::vector<float>(audio.begin() + 33280, audio.begin() + 49919));
  // The second window ends at 33,280 + 16,640 = 49,920, so at 49,919 samples the count must still
  // be 1.
  EXPECT_EQ(manager->processedChunks(), 1);
  feed(*manager, std::vector<float>(audio.begin() + 49919, audio.end()));
  // The second window (ending at 49,920) decodes block 13; the third would need 66,560 samples.
  EXPECT_EQ(manager->processedChunks(), 2);
  // The expected text of the burst begins with a space because each of its pieces opens a word,
  // which lets it be appended directly to "the quick brown".
  const std::string ten = " x0 x1 x2 x3 x4 x5 x6 x7 x8 x9";
  // The second window decodes frames 13 to 25. "brown" on block 30 lies in its look-ahead, and
  // block 40 lies past its end at frame 39.
  EXPECT_EQ(manager->getPartialTranscript(), "the quick");
  // The end of the stream decodes the look-ahead of the last window: the ten tokens of block 40.
  EXPECT_EQ(manager->finish(), "the quick brown" + ten);
  EXPECT_EQ(partials.back(), "the quick brown" + ten);
  // Three single tokens and the burst of ten make 13. Were the look-ahead decoded both by a window
  // and by the flush, this count would be higher.
  EXPECT_EQ(manager->accumulatedTokenIds().size(), 13U);
  // One timing a token: its block × 80 ms, one frame long; tokens on one frame are cut back.
  const auto timings = manager->consumeTokenTimings();
  ASSERT_EQ(timings.size(), 13U);
  EXPECT_EQ(timings[0], (TokenTiming{" the", 1, 12 * 0.08, 12 * 0.08 + 0.08, 0.5F}));
  EXPECT_DOUBLE_EQ(timings[1].startTime, 13 * 0.08);
  EXPECT_FLOAT_EQ(timings[1].confidence, 1.0F / 3.0F);
  // Entries 3 to 11 are the first nine tokens of the burst. The next token starts on the same
  // frame, so each end is cut back to its own start, 40 × 0.08 = 3.2 s, leaving zero length. The
  // tenth, entry 12, has no successor and keeps its full frame.
  for (std::size_t k = 3; k < 12; ++k) {
    EXPECT_DOUBLE_EQ(timings[k].startTime, 40 * 0.08);
    EXPECT_DOUBLE_EQ(timings[k].endTime, 40 * 0.08) << k;
  }
  EXPECT_DOUBLE_EQ(timings[12].endTime, 41 * 0.08);
  // Taking the timings empties the store, so a caller that polls gets each timing once.
  EXPECT_TRUE(manager->consumeTokenTimings().empty());
  // A second finish gives the same; audio after it waits for reset.
  feed(*manager, script(40, {{5, 4}}));
  EXPECT_EQ(manager->finish(), "the quick brown" + ten);
  // The audio fed after the first finish held "fox" on block 5, and it did not reach the second
  // result. After the reset the same code is accepted.
  manager->reset();
  EXPECT_EQ(manager->getPartialTranscript(), "");
  feed(*manager, script(30, {{5, 4}}));
  EXPECT_EQ(manager->finish(), "fox");
  const auto words = manager->consumeWordTimings();
  ASSERT_EQ(words.size(), 1U);
  EXPECT_EQ(words[0].word, "fox");
  // Block 5 gives 5 × 0.08 = 0.4 s: the clock restarts at reset and does not continue from the
  // earlier stream.
  EXPECT_DOUBLE_EQ(words[0].startTime, 0.4);
}

// Separates two cases that could look alike: a loaded manager without audio answers with empty
// text and runs no window, while a manager without models throws.
TEST_F(UnifiedAsrManagerTest, AnEmptyStreamFinishesEmptyAndAnUnloadedOneAsksForModels) {
  auto manager = streaming(V::parakeetUnified320ms);
  EXPECT_EQ(manager->finish(), "");
  EXPECT_EQ(manager->processedChunks(), 0);
  manager->cleanup();
  // 8,000 samples are more than the (2 + 2) × 1,280 = 5,120 that the first window of this variant
  // needs. A window is therefore due, and the call has to reach for the missing models.
  manager->appendAudio(testsupport::monoBuffer(std::vector<float>(8000, 0.0F)));
  EXPECT_THROW(manager->processBufferedAudio(), ASRError);
  EXPECT_THROW(manager->finish(), ASRError);
  // cleanup is not final: loading again, followed by a reset, makes the same object usable for a
  // new stream.
  manager->loadModels(models());
  manager->reset();
  feed(*manager, script(10, {{3, 9}}));
  EXPECT_EQ(manager->finish(), "dog");

  UnifiedAsrManager unloaded(std::nullopt, UnifiedConfig::catalogue(13, 13));
  unloaded.appendAudio(testsupport::monoBuffer(std::vector<float>(100, 0.0F)));
  EXPECT_THROW(unloaded.finish(), ASRError);
  // The refused finish leaves the 100 samples buffered, so a caller can load the models and try
  // again without appending the audio a second time.
  EXPECT_EQ(unloaded.bufferedSamples(), 100U);
}

TEST_F(UnifiedAsrManagerTest, AWindowWhoseDecodingFailsHasItsTokensDecodedByTheNextWindow) {
  auto manager = streaming();
  // The joint fails once on block 20 (decoded by the second window), then says "oops".
  const auto audio = script(60, {{4, 1}, {20, faultCode}, {30, 2}});
  // All 76,800 samples are appended before processing, so three windows (ending at 33,280, 49,920
  // and 66,560) are due in one call. The first succeeds before the second throws, and its text
  // must survive the exception.
  manager->appendAudio(testsupport::monoBuffer(audio));
  EXPECT_ANY_THROW(manager->processBufferedAudio());
  EXPECT_EQ(manager->getPartialTranscript(), "the");
  // The count stays at the 13 frames of the first window. If the failed window had advanced it,
  // block 20 would be passed over and its token lost.
  EXPECT_EQ(manager->decodedFrames(), 13);
  // Decoding resumes at frame 13, so block 20 is decoded again, now yielding "oops". "the" from
  // block 4 appears once in the result, because frames already decoded are not repeated.
  manager->processBufferedAudio();
  EXPECT_EQ(manager->finish(), "the oops quick");
}

TEST_F(UnifiedAsrManagerTest, AStoppedStreamLeavesNoTraceOfItsWindow) {
  auto manager = streaming();
  manager->appendAudio(testsupport::monoBuffer(script(60, {{4, 1}, {20, 2}})));
  std::stop_source stop;
  // The stop is requested before the call, so the token is already set when the first window comes
  // up and no window may be counted.
  stop.request_stop();
  EXPECT_THROW(manager->processBufferedAudio(stop.get_token()), platform::CancellationError);
  EXPECT_EQ(manager->processedChunks(), 0);
  EXPECT_THROW(manager->finish(stop.get_token()), platform::CancellationError);
  // Neither cancelled call may use up audio or mark the stream as finished: a plain finish still
  // decodes both block 4 and block 20.
  EXPECT_EQ(manager->finish(), "the quick");
}

TEST_F(UnifiedAsrManagerTest, AFailedOfflineTranscriptionKeepsTheBufferedAudio) {
  auto manager = offline();
  std::vector<std::string> partials;
  manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
  manager->appendAudio(testsupport::monoBuffer(script(40, {{4, 1}, {20, faultCode}, {30, 2}})));
  // Finish is where the offline recognizer does its work, so the joint's fault surfaces here. The
  // buffer must be cleared only after success; clearing it earlier would lose the recording.
  EXPECT_ANY_THROW(manager->finish());
  EXPECT_EQ(manager->bufferedSamples(), 40U * blockSamples);
  EXPECT_TRUE(partials.empty());
  // The joint's fault was transient: the same audio now transcribes whole.
  EXPECT_EQ(manager->finish(), "the oops quick");
  EXPECT_EQ(partials, std::vector<std::string>{"the oops quick"});
  // The transcript stays readable through getPartialTranscript after finish, until reset clears
  // it.
  manager->reset();
  EXPECT_EQ(manager->getPartialTranscript(), "");
}

// A long stream must not grow in memory. The script runs 400 blocks, 512,000 samples, against a
// window of (70 + 2 + 2) × 1,280 = 94,720, so keeping everything would break the limit early on.
TEST_F(UnifiedAsrManagerTest, KeptAudioStaysWithinOneWindowOfTheStream) {
  auto manager = streaming(V::parakeetUnified320ms);
  const auto config = *StreamingModelVariants::unifiedConfig(V::parakeetUnified320ms);
  const auto audio = script(400, {{100, 5}, {300, 6}});
  // The loop of feed is written out here so that the limit can be checked after each piece and not
  // just at the end.
  for (std::size_t start = 0; start < audio.size(); start += 4000) {
    const auto end = std::min(audio.size(), start + 4000);
    manager->appendAudio(testsupport::monoBuffer(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(start),
                                                                    audio.begin() + static_cast<std::ptrdiff_t>(end))));
    manager->processBufferedAudio();
    // The limit is one window plus the piece just appended plus one chunk: 94,720 + 4,000 + 2,560
    // = 101,280 samples.
    EXPECT_LE(static_cast<std::int64_t>(manager->keptSamples()), config.windowSamples() + 4000 + config.chunkSamples());
  }
  EXPECT_GT(manager->keptSamplesStart(), 0);
  // Token 6 has no word mark and comes 200 blocks after token 5, when the audio of block 100 is
  // already outside the window. The two still join into one word, so the text does not depend on
  // kept audio.
  EXPECT_EQ(manager->finish(), "jumps");
}

// 40 s of speech: one token every third block (the fourteen words in a fixed order).
std::pair<std::vector<float>, std::string> plantedRecording() {
  std::vector<std::pair<std::size_t, int>> codes;
  std::string pieces_;
  // Blocks run 4, 7, 10 … 493, which makes (496 − 4) / 3 = 164 tokens. Token k lies on block 4 +
  // 3k, and the timing checks rely on that.
  for (std::size_t i = 0, block = 4; block < 496; ++i, block += 3) {
    // Because 3 and 14 share no factor, any 14 tokens in a row use each id from 1 to 14 once. The
    // ids begin 1, 4, 7, 10, 13, 2, 5, so neighbours differ and a doubled or dropped token changes
    // the text.
    const int token = 1 + static_cast<int>(i * 3 % 14);
    codes.emplace_back(block, token);
    pieces_ += pieces().at(token);
  }
  return {script(500, codes), vocastrand::ASRConstants::textFromPieces(pieces_)};
}

TEST_F(UnifiedAsrManagerTest, AFortySecondRecordingGivesItsPlantedTextStreamingAndOffline) {
  const auto [audio, expected] = plantedRecording();
  // Pins the start of the generated text to a literal. Without it, an error in the generator would
  // change the expectation along with the audio.
  ASSERT_EQ(expected.substr(0, 30), "the fox over and on quick jump");
  // The variants cut the same recording at different blocks (steps of 13, 7, 2 and 7), so a token
  // lost or doubled at a window edge would show in at least the text or the count.
  for (const auto variant : {V::parakeetUnified2080ms, V::parakeetUnified1120ms, V::parakeetUnified320ms,
                             V::parakeetUnified640ms}) {
    SCOPED_TRACE(std::string(StreamingModelVariants::rawValue(variant)));
    auto manager = streaming(variant);
    feed(*manager, audio, 3200);
    EXPECT_EQ(manager->finish(), expected);
    const auto timings = manager->consumeTokenTimings();
    ASSERT_EQ(timings.size(), 164U);
    for (std::size_t k = 0; k < timings.size(); ++k) {
      ASSERT_NEAR(timings[k].startTime, static_cast<double>(4 + 3 * k) * 0.08, 1e-9) << k;
    }
  }
  auto manager = offline();
  EXPECT_EQ(manager->displayName(), "Parakeet Unified 0.6B (offline 15s batch)");
  std::vector<std::string> partials;
  manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
  // The recording has 640,000 samples and needs three offline windows, starting at 0, 207,360 and
  // 414,720. Tokens in the two overlaps are heard twice and must come out once.
  feed(*manager, audio, 16000);
  EXPECT_EQ(manager->getPartialTranscript(), "");
  EXPECT_TRUE(partials.empty());
  EXPECT_EQ(manager->finish(), expected);
  EXPECT_EQ(partials, std::vector<std::string>{expected});
  EXPECT_EQ(manager->getPartialTranscript(), expected);
  // A successful finish empties the buffer, so finishing again transcribes nothing and returns
  // empty text. The streaming manager differs: its second finish repeats the transcript.
  EXPECT_EQ(manager->bufferedSamples(), 0U);
  EXPECT_EQ(manager->finish(), "");
  const auto withTimings = manager->transcribeWithTimings(audio);
  EXPECT_EQ(withTimings.text, expected);
  ASSERT_EQ(withTimings.tokenTimings.size(), 164U);
  for (std::size_t k = 0; k < withTimings.tokenTimings.size(); ++k) {
    ASSERT_NEAR(withTimings.tokenTimings[k].startTime, static_cast<double>(4 + 3 * k) * 0.08, 1e-9) << k;
  }
  EXPECT_EQ(manager->transcribeWithTimings({}).tokenTimings.size(), 0U);
  EXPECT_EQ(manager->transcribe(std::vector<float>{}), "");
}

TEST_F(UnifiedAsrManagerTest, TheFactoryBuildsUnifiedManagersThatLoadFromTheHub) {
  testsupport::FakeHub hub;
  // Points model downloads at the local hub. It is declared after the hub and is therefore
  // destroyed before it.
  testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  const vocastrand::catalog::Repo repo = vocastrand::catalog::Repo::parakeetUnified;
  // The repository may keep the models in a subfolder. The uploaded names need the same prefix, or
  // the loader would ask for paths the hub does not hold.
  const std::string prefix = repo.subPath() ? *repo.subPath() + "/" : "";
  for (const auto& entry : fs::recursive_directory_iterator(models())) {
    if (!entry.is_regular_file()) continue;
    hub.addFile(repo.remotePath(), prefix + fs::relative(entry.path(), models()).generic_string(),
                testsupport::readFile(entry.path()));
  }
  // The published repository also holds a metadata file the catalogue lists (the recognizers do
  // not read it).
  hub.addFile(repo.remotePath(), prefix + "metadata.json", "{}");
  testsupport::TempDir home;
  // The data directory is new and empty, so loadModels without a path finds nothing on disk and
  // has to fetch the models.
  testsupport::ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
  const auto audio = script(30, {{5, 14}, {9, 12}});
  for (const auto variant : {V::parakeetUnified640ms, V::parakeetUnifiedOffline15s}) {
    SCOPED_TRACE(std::string(StreamingModelVariants::rawValue(variant)));
    auto manager = StreamingModelVariants::createManager(variant);
    manager->loadModels();
    feed(*manager, audio);
    EXPECT_EQ(manager->finish(), "mat sat");
  }
  // Checks the folder and file names the loader leaves behind: the streaming variant brings the
  // encoder with its context 70_7_1 in the name, the offline variant the one without.
  EXPECT_TRUE(fs::exists(home / "Vocastrand" / "Models" / "parakeet-unified-en-0.6b" /
                         "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc"));
  EXPECT_TRUE(fs::exists(home / "Vocastrand" / "Models" / "parakeet-unified-en-0.6b" /
                         "parakeet_unified_encoder_int8.mlmodelc"));
}

class UnifiedVocabularyTest : public UnifiedAsrManagerTest {
 protected:
  // The cache path is built from home, and both set writers need the directory that XDG_DATA_HOME
  // points to, so the environment is set before the body runs.
  UnifiedVocabularyTest() : data("XDG_DATA_HOME", (home / "data").c_str()) {
    testsupport::CtcForgeOptions options;
    options.pieces = vocabularytests::letterBlankId;
    testsupport::writeCtcSet(cache(), options);
    vocabularytests::writeLetterTokenizerJson(cache());
  }
  fs::path cache() const { return home / "data" / "Vocastrand" / "Models" / "parakeet-ctc-110m-coreml"; }
  static CustomVocabularyContext vocabulary() {
    CustomVocabularyContext context;
    context.terms.emplace_back("kubernetes");
    return context;
  }
  // "deploy to ku·ber·net·is today" from `block` on, the CTC audio saying "kubernetes" where the
  // recognizer hears "kubernetis", and "the" on `lastBlock`.
  std::vector<float> sentence(std::size_t blocks, std::size_t block, std::size_t lastBlock) const {
    // Uses the tokenizer written next to the CTC models, so the ids put into the audio are the
    // ones the rescoring will look for.
    const auto tokenizer = vocastrand::asr::vocabulary::CtcTokenizer::load(cache());
    std::vector<testsupport::CtcAudioToken> spoken;
    // The CTC tokens start on the block of "ku" and take one block each, so the spoken term
    // overlaps the word the recognizer gets wrong. Rescoring compares the two over the same
    // stretch of time.
    std::int64_t frame = static_cast<std::int64_t>(block) + 6;
    for (const auto token : tokenizer.encode("kubernetes")) spoken.push_back({frame++ * 1280, 1, token});
    return script(blocks, {{block, 15}, {block + 3, 16}, {block + 6, 17}, {block + 9, 18}, {block + 12, 19},
                           {block + 15, 20}, {block + 20, 23}, {lastBlock, 1}}) +
           testsupport::ctcScriptedAudio(static_cast<std::int64_t>(blocks * blockSamples), spoken);
  }

  // Must stay declared before data: members are built in declaration order, and data is
  // initialised from this path.
  testsupport::TempDir home;
  testsupport::ScopedEnv data;
};

TEST_F(UnifiedVocabularyTest, SegmentsAreRescoredOnceFifteenSecondsWait) {
  auto manager = streaming();
  const std::string decoded = "deploy to kubernetis today";
  // Text decoded before the vocabulary is configured stays as it is.
  feed(*manager, script(60, {{10, 11}}));
  // Boosting is switched on in the middle of a stream, after "cat" has been decoded, so the
  // rescoring has to leave the earlier text in front alone.
  manager->configureVocabularyBoosting(vocabulary(), CtcModels::loadDirect(cache()));
  EXPECT_EQ(manager->getPartialTranscript(), "cat");
  std::vector<std::string> partials;
  manager->setPartialTranscriptCallback([&](const std::string& text) { partials.push_back(text); });
  // 200 blocks (16 s) more, the sentence from block 2 (of the new audio) on, "the" at its end.
  const auto audio = sentence(200, 2, 196);
  // 14 s wait: nothing is rescored.
  feed(*manager, std::vector<float>(audio.begin(), audio.begin() + 14 * 16000), 3200);
  // The uncorrected word is visible in the meantime: waiting delays the rescoring, not the partial
  // text.
  EXPECT_EQ(manager->getPartialTranscript(), "cat " + decoded);
  // 15 s: the segment up to the last word start ("today") is rescored.
  feed(*manager, std::vector<float>(audio.begin() + 14 * 16000, audio.begin() + 15 * 16000 + 3200), 3200);
  EXPECT_EQ(manager->getPartialTranscript(), "cat deploy to kubernetes today");
  EXPECT_EQ(partials.back(), "cat deploy to kubernetes today");
  // Once a segment is rescored its audio is let go and the wait starts over, so the audio held for
  // the vocabulary stays under 15 s here.
  EXPECT_LT(manager->vocabularyAudioSamples(), 15U * 16000U);
  feed(*manager, std::vector<float>(audio.begin() + 15 * 16000 + 3200, audio.end()), 3200);
  // "the" lies on block 196 of 200, inside the 13 look-ahead frames of the last window, so it
  // arrives with the final flush. The corrected word before it must not be undone.
  EXPECT_EQ(manager->finish(), "cat deploy to kubernetes today the");
  // Without a vocabulary the same audio keeps the recognizer's own word.
  auto plain = streaming();
  // The CTC signal is part of this audio too, so this shows that it does not disturb the
  // recognizer and that the correction comes from the vocabulary.
  feed(*plain, audio, 3200);
  EXPECT_EQ(plain->finish(), decoded + " the");
}

TEST_F(UnifiedVocabularyTest, TheOfflineRecognizerRescoresTheWholeTranscript) {
  auto manager = offline();
  // The first offline window ends at 239,360 samples, block 187, so a sentence starting on block
  // 190 lies wholly in the second. Rescoring must find it 15.2 s into the recording, not at an
  // offset within a window.
  const auto audio = sentence(250, 190, 240);
  EXPECT_EQ(manager->transcribe(audio), "deploy to kubernetis today the");
  manager->configureVocabularyBoosting(vocabulary(), CtcModels::loadDirect(cache()));
  EXPECT_EQ(manager->transcribe(audio), "deploy to kubernetes today the");
  const auto withTimings = manager->transcribeWithTimings(audio);
  EXPECT_EQ(withTimings.text, "deploy to kubernetes today the");
  // The timings keep the recognizer's own eight pieces (deploy, to, ku, ber, net, is, today, the)
  // although the text now has the corrected word. Joining the timed tokens therefore does not give
  // back the text.
  EXPECT_EQ(withTimings.tokenTimings.size(), 8U);
  EXPECT_EQ(withTimings.tokenTimings[2].token, " ku");
}

}  // namespace
