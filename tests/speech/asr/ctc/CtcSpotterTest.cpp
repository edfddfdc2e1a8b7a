// The CTC keyword-spotting model set against the fake hub (download, load with purge-and-retry,
// forced downloads, the direct load and the vocabulary file), and the spotter over forged models
// whose audio spells tokens at known frames: feature layouts, windows, thresholds and the
// constrained search.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>

#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrModelsError.hpp"
#include "speech/asr/ctc/CtcDPAlgorithm.hpp"
#include "speech/asr/ctc/CtcKeywordSpotter.hpp"
#include "speech/asr/ctc/CtcModels.hpp"
#include "tests/support/CtcForge.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/ModelForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr;
using namespace vocastrand::asr::ctc;
using testsupport::CtcAudioToken;
using testsupport::CtcForgeOptions;
namespace fs = std::filesystem;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr std::int64_t blank = 16;  // the forged sets' 16 pieces
constexpr std::int64_t frame = testsupport::ctcForgeSamplesPerFrame;

// Forged sets, written once per process and copied where a test needs them.
const fs::path& forgedSet(const std::string& name, const CtcForgeOptions& options = {}) {
  // Both statics last until the process ends, so returned paths stay usable across tests, and
  // references to map entries survive later insertions. The name alone is the key: a second call
  // with the same name and other options returns the set written first, so each set of options
  // needs its own name.
  static testsupport::TempDir root;
  static std::map<std::string, fs::path> written;
  auto found = written.find(name);
  if (found == written.end()) {
    testsupport::writeCtcSet(root / name, options);
    found = written.emplace(name, root / name).first;
  }
  return found->second;
}

// The last constructor argument holds the CTC token ids; the plain token ids before it stay unset,
// so the spotter has nothing but the CTC ids to work with.
CustomVocabularyTerm term(const std::string& text, std::vector<std::int64_t> ctcTokens) {
  return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::move(ctcTokens));
}

bool logged(const testsupport::RecordingLog& log, const std::string& category, const std::string& text) {
  for (const auto& message : log.messages(category)) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

// Points the code under test at a local hub and a temporary data folder through environment
// variables. Members are initialised in declaration order, so hub and home must stay declared
// before registry and data, whose values are taken from them.
class CtcModelSetTest : public ::testing::Test {
 protected:
  CtcModelSetTest()
      : registry("REGISTRY_URL", hub.baseURL().c_str()), data("XDG_DATA_HOME", (home / "data").c_str()) {
    hub.addFolder("Orvantide/parakeet-ctc-110m-coreml", forgedSet("default"));
  }
  fs::path cache() const { return home / "data" / "Vocastrand" / "Models" / "parakeet-ctc-110m-coreml"; }
  std::size_t requestsMentioning(const std::string& text) const {
    std::size_t count = 0;
    // The comparison adds 1 for a request whose path contains the text and 0 otherwise.
    for (const auto& request : hub.requests()) count += request.path.find(text) != std::string::npos;
    return count;
  }

  testsupport::FakeHub hub;
  testsupport::TempDir home;
  testsupport::ScopedEnv registry;
  testsupport::ScopedEnv data;
  testsupport::RecordingLog log;
};

TEST_F(CtcModelSetTest, DownloadAndLoadFillTheCacheThenASecondDownloadAsksNothing) {
  EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m), cache());
  EXPECT_FALSE(CtcModels::modelsExist(cache()));
  const auto models = CtcModels::downloadAndLoad();
  ASSERT_TRUE(models.melSpectrogram && models.encoder);
  EXPECT_EQ(models.encoder->folder(), cache() / "AudioEncoder.mlmodelc");
  EXPECT_EQ(models.vocabulary.size(), 16u);
  EXPECT_EQ(models.vocabulary.at(2), "\u2581t2");
  EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
  EXPECT_EQ(models.configuration.computeUnits, platform::ml::MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_TRUE(models.configuration.allowLowPrecisionAccumulationOnGPU);
  EXPECT_TRUE(CtcModels::modelsExist(cache()));
  EXPECT_TRUE(logged(log, "CtcModels", "Successfully loaded CTC models (Parakeet CTC 110M (hybrid)) and vocabulary"));

  // Emptying the request log first makes the check below speak for the second download alone.
  hub.clearLog();
  EXPECT_EQ(CtcModels::download(), cache());
  EXPECT_TRUE(hub.requests().empty());
  EXPECT_TRUE(logged(log, "CtcModels", "CTC models already present at: " + cache().string()));

  // Without its vocabulary the folder does not count as present: the hub is asked again.
  fs::remove(cache() / "vocab.json");
  EXPECT_FALSE(CtcModels::modelsExist(cache()));
  CtcModels::download();
  EXPECT_FALSE(hub.requests().empty());
}

TEST_F(CtcModelSetTest, ADamagedModelIsPurgedAndFetchedOnce) {
  CtcModels::download();
  const fs::path program = cache() / "AudioEncoder.mlmodelc" / "model.pt";
  // The file stays in place with 64 bytes that are no model, so the damage shows when the model is
  // loaded and not as a missing file. The load must then recover by itself, asking the hub for
  // this file exactly once.
  std::ofstream(program, std::ios::binary | std::ios::trunc) << std::string(64, 'x');
  hub.clearLog();
  const auto models = CtcModels::load(cache());
  EXPECT_TRUE(models.encoder);
  EXPECT_TRUE(logged(log, "DownloadUtils", "First load failed: "));
  EXPECT_EQ(requestsMentioning("/resolve/main/AudioEncoder.mlmodelc/model.pt"), 1u);
}

TEST_F(CtcModelSetTest, AForcedDownloadReplacesOnlyTheRepositoryFolder) {
  CtcModels::download();
  // The hub does not serve this file, so its disappearance shows that the folder was removed and
  // not just written over.
  std::ofstream(cache() / "stale.txt") << "old";
  hub.clearLog();
  EXPECT_EQ(CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, true), cache());
  EXPECT_FALSE(fs::exists(cache() / "stale.txt"));
  EXPECT_TRUE(CtcModels::modelsExist(cache()));
  EXPECT_FALSE(hub.requests().empty());

  // A folder of another name is the caller's own: a forced download refuses to remove it.
  const fs::path mine = home / "data" / "Vocastrand" / "Models" / "my-documents";
  fs::create_directories(mine);
  std::ofstream(mine / "thesis.txt") << "keep";
  // The refusal must be an error and must come before anything is deleted, which the surviving
  // file checks.
  const auto refused = testsupport::thrownBy<AsrModelsError>(
      [&] { CtcModels::download(mine, CtcModelVariant::ctc110m, true); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind(), AsrModelsErrorKind::downloadFailed);
  EXPECT_TRUE(fs::exists(mine / "thesis.txt"));
}

TEST(CtcModelFilesTest, VariantsNamesAndFolders) {
  EXPECT_EQ(ctcModelVariant("ctc06b"), CtcModelVariant::ctc06b);
  EXPECT_EQ(ctcModelVariant("ctc110m"), CtcModelVariant::ctc110m);
  // Variant names are matched with their case; an unknown name gives no value instead of a
  // default.
  EXPECT_EQ(ctcModelVariant("CTC110M"), std::nullopt);
  EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
  EXPECT_EQ(repo(CtcModelVariant::ctc06b).remotePath(), "Orvantide/parakeet-ctc-0.6b-coreml");
  testsupport::TempDir home;
  testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
            home / "data" / "Vocastrand" / "Models" / "parakeet-ctc-0.6b-coreml");
}

TEST(CtcModelFilesTest, TheDirectLoadReadsTheFolderAndNamesWhatIsMissing) {
  testsupport::TempDir dir;
  // The test rewrites the vocabulary and deletes a model, so it works on a copy and leaves the
  // shared forged set whole for other tests.
  fs::copy(forgedSet("default"), dir.path(), fs::copy_options::recursive);
  const auto models = CtcModels::loadDirect(dir.path(), CtcModelVariant::ctc06b);
  EXPECT_EQ(models.variant, CtcModelVariant::ctc06b);
  EXPECT_EQ(models.vocabulary.size(), 16u);

  // Replaces the vocabulary file and returns the error of the load that follows, or nothing if the
  // load succeeds.
  const auto vocabularyCase = [&](const std::string& json) {
    std::ofstream(dir / "vocab.json", std::ios::trunc) << json;
    return testsupport::thrownBy<AsrModelsError>([&] { CtcModels::loadDirect(dir.path()); });
  };
  // Keys that are not numbers, here "x" and the empty one, are dropped without failing the load,
  // and "+7" is read as 7. Three of the five entries remain.
  std::ofstream(dir / "vocab.json", std::ios::trunc) << R"({"0": "a", "x": "b", "2": "c", "": "d", "+7": "e"})";
  const auto keys = CtcModels::loadDirect(dir.path()).vocabulary;
  EXPECT_EQ(keys, (CtcVocabulary{{0, "a"}, {2, "c"}, {7, "e"}}));
  // Not an object of strings, or no token id at all: refused, never an empty vocabulary.
  for (const std::string bad : {R"({"0": 5})", R"({"0": "a", "1": null})", R"(["a", "b"])", "{}", R"({"x": "a"})"}) {
    SCOPED_TRACE(bad);
    const auto error = vocabularyCase(bad);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AsrModelsErrorKind::loadingFailed);
  }
  // A vocabulary that is absent is a different kind of error from one that cannot be used, and its
  // message is the file name.
  fs::remove(dir / "vocab.json");
  const auto noVocabulary = testsupport::thrownBy<AsrModelsError>([&] { CtcModels::loadDirect(dir.path()); });
  ASSERT_TRUE(noVocabulary);
  EXPECT_EQ(noVocabulary->kind(), AsrModelsErrorKind::modelNotFound);
  EXPECT_EQ(noVocabulary->message(), "vocab.json");

  // The vocabulary is still missing here, yet the error names the encoder: the models are loaded
  // before the vocabulary is read. The load counter is compared with its earlier value because
  // other loads in this process count too.
  fs::remove_all(dir / "AudioEncoder.mlmodelc");
  const auto loadsBefore = platform::ml::MLModel::loadCount();
  const auto noEncoder = testsupport::thrownBy<AsrModelsError>([&] { CtcModels::loadDirect(dir.path()); });
  ASSERT_TRUE(noEncoder);
  EXPECT_EQ(noEncoder->kind(), AsrModelsErrorKind::modelNotFound);
  EXPECT_EQ(noEncoder->message(), "AudioEncoder");
  EXPECT_EQ(platform::ml::MLModel::loadCount() - loadsBefore, 1u);  // the mel model came first
}

// --- The spotter ---

CtcKeywordSpotter spotter(const std::string& name = "default", const CtcForgeOptions& options = {}) {
  return CtcKeywordSpotter(CtcModels::loadDirect(forgedSet(name, options)), blank);
}

// Fields other than the terms keep their defaults, among them the minimum term length that the
// skipping test changes later.
CustomVocabularyContext vocabularyOf(std::vector<CustomVocabularyTerm> terms) {
  CustomVocabularyContext context;
  context.terms = std::move(terms);
  return context;
}

TEST(CtcSpotterTest, TermsAreFoundWhereTheAudioSpellsThemInEveryFeatureLayout) {
  // Each entry gives a start sample, a number of frames and a token. Token 2 is on frame 20, token
  // 5 on 21 and 22 and token 7 on 23, which spells alpha; frame 100 spells delta. Tokens 11 and 12
  // do not occur, so bravo must not be reported.
  const auto audio = testsupport::ctcScriptedAudio(
      240000, {{20 * frame, 1, 2}, {21 * frame, 2, 5}, {23 * frame, 1, 7}, {100 * frame, 1, 9}});
  const auto vocabulary = vocabularyOf({term("alpha", {2, 5, 7}), term("bravo", {11, 12}), term("delta", {9})});
  // The six sets differ in the shape and type of the audio input, the rank of the mel features,
  // whether their length is an output, and which encoder heads exist. The detections must be the
  // same for all of them. Each has its own name because forged sets are cached by name.
  std::vector<std::pair<std::string, CtcForgeOptions>> layouts(6);
  layouts[1] = {"audio1d-half", {}};
  layouts[1].second.audioTwoDimensional = false;
  layouts[1].second.audioHalf = true;
  layouts[2] = {"mel4d-nolength", {}};
  layouts[2].second.melFourDimensional = true;
  layouts[2].second.melLengthOutput = false;
  layouts[3] = {"plain-head4d", {}};
  layouts[3].second.rawHead = false;
  layouts[3].second.plainHead = true;
  layouts[3].second.headFourDimensional = true;
  layouts[4] = {"both-heads", {}};
  layouts[4].second.plainHead = true;
  layouts[5] = {"mel4d", {}};
  layouts[5].second.melFourDimensional = true;
  layouts[0].first = "default";
  for (const auto& [name, options] : layouts) {
    SCOPED_TRACE(name);
    const auto result = spotter(name, options).spotKeywordsWithLogProbs(audio, vocabulary);
    ASSERT_EQ(result.totalFrames, 188);
    ASSERT_EQ(result.logProbs.size(), 188u);
    // The frame duration comes from the row count: 15 s over 188 rows is about 0.0798 s, not a
    // round 0.08.
    EXPECT_DOUBLE_EQ(result.frameDuration, 240000.0 / 188.0 / 16000.0);
    ASSERT_EQ(result.detections.size(), 2u);
    const auto& alpha = result.detections[0];
    EXPECT_EQ(alpha.term.text, "alpha");
    EXPECT_EQ(alpha.startFrame, 20);
    // The end frame is exclusive: the last token is on frame 23. The score stays close to 0
    // because the forged model is nearly certain of each spelled token.
    EXPECT_EQ(alpha.endFrame, 24);
    EXPECT_EQ(alpha.totalFrames, 188);
    EXPECT_GT(alpha.score, -0.01F);
    EXPECT_DOUBLE_EQ(alpha.startTime, 20 * result.frameDuration);
    EXPECT_DOUBLE_EQ(alpha.endTime, 24 * result.frameDuration);
    EXPECT_EQ(result.detections[1].term.text, "delta");
    EXPECT_EQ(result.detections[1].startFrame, 100);
  }
}

TEST(CtcSpotterTest, ShortAudioKeepsTheFramesThatCoverIt) {
  const auto found = spotter().spotKeywordsWithLogProbs(testsupport::ctcScriptedAudio(16000, {{5 * frame, 1, 4}}),
                                                        vocabularyOf({term("echo", {4})}));
  EXPECT_EQ(found.totalFrames, 13);
  // Trimming 16000 samples leaves 13 rows, so here the frame duration is 1 s / 13, about 0.0769 s,
  // shorter than in a full window.
  EXPECT_DOUBLE_EQ(found.frameDuration, 16000.0 / 13.0 / 16000.0);
  ASSERT_EQ(found.detections.size(), 1u);
  EXPECT_EQ(found.detections[0].startFrame, 5);
  // No audio: nothing runs (these models do not exist).
  const CtcKeywordSpotter empty(CtcModels{}, blank);
  const auto none = empty.spotKeywordsWithLogProbs({}, vocabularyOf({term("echo", {4})}));
  EXPECT_TRUE(none.detections.empty() && none.logProbs.empty());
  EXPECT_EQ(none.frameDuration, 0.0);
  EXPECT_EQ(none.totalFrames, 0);
}

TEST(CtcSpotterTest, LongAudioRunsInOverlappingWindows) {
  const auto s = spotter();
  const auto vocabulary = vocabularyOf({term("foxtrot", {3, 6}), term("golf", {8})});
  EXPECT_EQ(s.spotKeywordsWithLogProbs(std::vector<float>(240000, 0.0F), vocabulary).totalFrames, 188);
  // 240001 samples: a second window of 32001 samples (26 rows), 25 of them over the first.
  EXPECT_EQ(s.spotKeywordsWithLogProbs(std::vector<float>(240001, 0.0F), vocabulary).totalFrames, 188 + 26 - 25);

  // 300000 samples: windows [0, 240000) and [208000, 300000) (73 rows).
  const auto audio = testsupport::ctcScriptedAudio(
      300000, {{40 * frame, 1, 3}, {41 * frame, 1, 6}, {208000 + 40 * frame, 1, 8}});
  const auto result = s.spotKeywordsWithLogProbs(audio, vocabulary);
  ASSERT_EQ(result.totalFrames, 188 + 73 - 25);
  ASSERT_EQ(result.detections.size(), 2u);
  EXPECT_EQ(result.detections[0].term.text, "foxtrot");
  EXPECT_NEAR(result.detections[0].startTime, 3.2, 0.05);
  EXPECT_EQ(result.detections[1].term.text, "golf");
  EXPECT_EQ(result.detections[1].startFrame, 188 - 25 + 40);
  // Frame 203 at a full window's 0.0798 s is about 16.20 s. Spreading the 18.75 s over the 236
  // merged rows would give about 16.13 s and miss the tolerance.
  EXPECT_NEAR(result.detections[1].startTime, 16.2, 0.05);
  EXPECT_GT(result.detections[1].score, -0.01F);

  // The stop is requested before the call, so the spotter must notice it and throw instead of
  // returning partial detections.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(s.spotKeywordsWithLogProbs(audio, vocabulary, std::nullopt, stop.get_token()),
               platform::CancellationError);
}

// Rows where the keyword tokens 0.. n-1 take one frame each at log-probability `x`, with free blank
// frames around: the keyword's detection score is exactly x.
LogProbRows rowsScoring(std::int64_t n, float x) {
  LogProbRows rows;
  const std::vector<float> blankFrame{-100, -100, -100, -100, -100, -100, -100, 0};
  rows.push_back(blankFrame);
  for (std::int64_t i = 0; i < n; ++i) {
    std::vector<float> row(8, -100.0F);
    row[i] = x;
    rows.push_back(row);
  }
  rows.push_back(blankFrame);
  return rows;
}

TEST(CtcSpotterTest, ThresholdsRelaxForLongerTerms) {
  const CtcKeywordSpotter s(CtcModels{}, 7);
  // Says whether a term of n tokens is detected when its score is x. Blank id 7 matches
  // rowsScoring, and the models may be empty because the search starts from finished rows.
  const auto found = [&](std::int64_t n, float x, std::optional<float> minScore) {
    TokenIds tokens(n);
    for (std::int64_t i = 0; i < n; ++i) tokens[i] = i;
    return !s.spotKeywordsFromLogProbs(rowsScoring(n, x), 0.08, vocabularyOf({term("term", tokens)}), minScore)
                .detections.empty();
  };
  EXPECT_TRUE(found(6, -14.5F, std::nullopt));  // −15 without a minimum score
  EXPECT_FALSE(found(6, -15.5F, std::nullopt));
  EXPECT_TRUE(found(6, -12.5F, -10.0F));  // −10 − (6 − 3) = −13
  EXPECT_FALSE(found(6, -13.5F, -10.0F));
  // The relaxation starts above three tokens and does not tighten the threshold for shorter terms.
  // Each pair of checks brackets the limit from both sides.
  EXPECT_TRUE(found(2, -9.5F, -10.0F));  // at most 3 tokens: −10 unchanged
  EXPECT_FALSE(found(2, -10.5F, -10.0F));
  EXPECT_TRUE(found(3, -9.9F, -10.0F));
  EXPECT_FALSE(found(3, -10.1F, -10.0F));
}

TEST(CtcSpotterTest, TermsWithoutUsableTokensOrTooShortAreSkipped) {
  const CtcKeywordSpotter s(CtcModels{}, 7);
  const auto rows = rowsScoring(2, -0.1F);
  // An empty CTC list counts as given, so this term is skipped and its plain token ids are not
  // used. The next term has no CTC list at all and does fall back to its plain ids. The third has
  // neither and is skipped.
  CustomVocabularyTerm emptyCtc("emptyctc", std::nullopt, std::nullopt, TokenIds{0, 1}, TokenIds{});
  CustomVocabularyTerm fallback("fallback", std::nullopt, std::nullopt, TokenIds{0, 1});
  CustomVocabularyTerm none("none");
  // Both terms have the same tokens; only the length of the text differs. Two characters are below
  // the default minimum and three are enough. Lowering the minimum to 2 adds "ab" to the two
  // detections, which makes three.
  auto context = vocabularyOf({emptyCtc, fallback, none, term("ab", {0, 1}), term("abc", {0, 1})});
  const auto result = s.spotKeywordsFromLogProbs(rows, 0.08, context);
  ASSERT_EQ(result.detections.size(), 2u);
  EXPECT_EQ(result.detections[0].term.text, "fallback");
  EXPECT_EQ(result.detections[1].term.text, "abc");
  EXPECT_EQ(result.totalFrames, 4);
  EXPECT_EQ(result.logProbs, rows);
  context.minTermLength = 2;
  EXPECT_EQ(s.spotKeywordsFromLogProbs(rows, 0.08, context).detections.size(), 3u);
  // A detection's times are its frames at the given frame duration.
  LogProbRows long_(30, std::vector<float>{-100, -100, -100, -100, -100, -100, -100, 0});
  // One token held for frames 12 to 19 is a single detection over the whole run: 12 * 0.08 = 0.96
  // s to 20 * 0.08 = 1.6 s.
  for (int f = 12; f < 20; ++f) long_[f] = {0, -100, -100, -100, -100, -100, -100, -100};
  const auto timed = s.spotKeywordsFromLogProbs(long_, 0.08, vocabularyOf({term("hotel", {0})}));
  ASSERT_EQ(timed.detections.size(), 1u);
  EXPECT_EQ(timed.detections[0].startFrame, 12);
  EXPECT_EQ(timed.detections[0].endFrame, 20);
  EXPECT_DOUBLE_EQ(timed.detections[0].startTime, 0.96);
  EXPECT_DOUBLE_EQ(timed.detections[0].endTime, 1.6);
  EXPECT_TRUE(s.spotKeywordsFromLogProbs({}, 0.08, context).detections.empty());
}

// The one pass over every term at once (which lets most frames of a term through a quiet path)
// finds exactly what the one-term programme finds for each term alone: random rows with spoken
// terms, terms with wildcards and repeated tokens, thresholds that pass some peaks and not others.
TEST(CtcSpotterTest, AllTermsInOnePassFindWhatEachTermFindsAlone) {
  constexpr std::int64_t width = 12;
  constexpr std::int64_t rowBlank = width - 1;
  const CtcKeywordSpotter s(CtcModels{}, rowBlank);
  std::mt19937 random(7);
  // The rows are arbitrary scores and do not sum to probability 1. That is enough here, since both
  // searches read the same numbers and are compared with each other.
  std::uniform_real_distribution<float> score(-12.0F, -0.01F);
  LogProbRows rows(600, std::vector<float>(width));
  for (auto& row : rows) {
    for (auto& value : row) value = score(random);
  }
  const std::vector<TokenIds> tokenLists{{0},          {1, 2},       {3, 3},          {4, -1, 5}, {6, 7, 8, 9},
                                         {2, 2, 2},    {-1, 10},     {10, -1},        {5, 4, 3, 2, 1, 0},
                                         {9, -1, -1, 9}};
  // Each term spoken twice: its tokens likely on consecutive frames.
  std::uniform_int_distribution<std::size_t> place(0, rows.size() - 20);
  for (const auto& tokens : tokenLists) {
    for (int spoken = 0; spoken < 2; ++spoken) {
      const std::size_t at = place(random);
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        // Token i goes on row at + 2i with a likely blank on the row after it, which separates
        // repeated tokens such as 3, 3. A wildcard, -1, cannot be an index, so its row keeps its
        // random scores.
        if (tokens[i] >= 0) rows[at + 2 * i][tokens[i]] = -0.05F;
        rows[at + 2 * i + 1][rowBlank] = -0.02F;
      }
    }
  }
  std::vector<CustomVocabularyTerm> terms;
  for (std::size_t i = 0; i < tokenLists.size(); ++i) terms.push_back(term("term" + std::to_string(i), tokenLists[i]));
  for (const std::optional<float> minScore : {std::optional<float>{}, std::optional<float>{-2.0F},
                                              std::optional<float>{-4.0F}}) {
    const auto found = s.spotKeywordsFromLogProbs(rows, 0.08, vocabularyOf(terms), minScore).detections;
    std::vector<CtcKeywordSpotter::KeywordDetection> expected;
    for (const auto& one : terms) {
      const auto& tokens = *one.ctcTokenIds;
      const auto n = static_cast<float>(tokens.size());
      // The threshold rule is worked out again here because the one-term search takes a finished
      // threshold: with a minimum of -2, six tokens give -2 - 3 = -5, and three or fewer stay at
      // -2.
      const float threshold = minScore ? *minScore - std::max(0.0F, n - 3.0F) : -15.0F;
      // Expected hits are gathered term by term, so the comparison by index also requires the
      // spotter to report detections in vocabulary order.
      for (const auto& hit : CtcDPAlgorithm::ctcWordSpotMultiple(rows, tokens, threshold, true, rowBlank)) {
        expected.push_back(
            {one, hit.score, 600, hit.startFrame, hit.endFrame, 0.08 * hit.startFrame, 0.08 * hit.endFrame});
      }
    }
    ASSERT_EQ(found.size(), expected.size());
    // More hits than terms means that some term was found more than once, so the comparison cannot
    // pass on empty or trivial lists.
    ASSERT_GT(found.size(), tokenLists.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].term.text, expected[i].term.text) << i;
      // Scores must be equal to the last bit, not just near: a change to the order of the float
      // additions in one search can break this.
      EXPECT_EQ(found[i].score, expected[i].score) << i;
      EXPECT_EQ(found[i].startFrame, expected[i].startFrame) << i;
      EXPECT_EQ(found[i].endFrame, expected[i].endFrame) << i;
    }
  }
}

TEST(CtcSpotterTest, TheConstrainedSearchStaysInsideItsWindow) {
  const CtcKeywordSpotter s(CtcModels{}, 7);
  LogProbRows rows(50, std::vector<float>{-100, -100, -100, -100, -100, -100, -100, 0});
  // Token 0 is on frame 10, token 1 on 11 and token 2 on 14; the wildcard bridges the two blank
  // frames between.
  rows[10] = {-1, -100, -100, -100, -100, -100, -100, -100};
  rows[11] = {-100, -2, -100, -100, -100, -100, -100, -100};
  rows[14] = {-100, -100, -3, -100, -100, -100, -100, -100};
  // The bounds -5 and 1000 are cut to the 50 rows. The path sums to -1 - 2 - 3 = -6 and is divided
  // by 3, since the wildcard adds neither score nor count. The end frame 15 is exclusive.
  const auto whole = s.ctcWordSpotConstrained(rows, {0, 1, -1, 2}, -5, 1000);
  EXPECT_FLOAT_EQ(whole.score, -6.0F / 3);
  EXPECT_EQ(whole.startFrame, 10);
  EXPECT_EQ(whole.endFrame, 15);
  // The same keyword inside a window: frames come back relative to the whole matrix.
  const auto windowed = s.ctcWordSpotConstrained(rows, {0, 1, -1, 2}, 8, 20);
  EXPECT_FLOAT_EQ(windowed.score, whole.score);
  EXPECT_EQ(windowed.startFrame, 10);
  EXPECT_EQ(windowed.endFrame, 15);
  // A window starting past the last row holds nothing to search: the score is minus infinity and
  // both frames repeat the requested start, 60, not the row count.
  const auto beyond = s.ctcWordSpotConstrained(rows, {0}, 60, 70);
  EXPECT_EQ(beyond.score, -inf);
  EXPECT_EQ(beyond.startFrame, 60);
  EXPECT_EQ(beyond.endFrame, 60);
  EXPECT_EQ(s.ctcWordSpotConstrained(rows, {}, 0, 50).score, -inf);
  EXPECT_EQ(s.ctcWordSpotConstrained(rows, {0, 1, 2}, 10, 12).score, -inf);  // fewer rows than tokens
}

TEST(CtcSpotterTest, MissingModelOutputsAreProcessingFailures) {
  testsupport::TempDir dir;
  fs::copy(forgedSet("default"), dir.path(), fs::copy_options::recursive);
  // The whole folder goes first, so that no part of the working mel model is left beside the
  // forged one.
  fs::remove_all(dir / "MelSpectrogram.mlmodelc");
  // This model loads and runs, but its output is called features instead of
  // melspectrogram_features. Loading does not object to that; the failure appears when the spotter
  // first asks for the output, as a processing error that names it.
  testsupport::ModelForge(R"(
def forward(self, audio: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
    return {"features": audio[:, :10]}
)")
      .input("audio", testsupport::ModelForge::DataType::float32, {1, 240000})
      .input("audio_length", testsupport::ModelForge::DataType::int32, {1})
      .output("features", testsupport::ModelForge::DataType::float32, {1, 10})
      .write(dir / "MelSpectrogram.mlmodelc");
  const CtcKeywordSpotter s(CtcModels::loadDirect(dir.path()), blank);
  const auto error = testsupport::thrownBy<ASRError>(
      [&] { s.spotKeywordsWithLogProbs(std::vector<float>(100, 0.0F), vocabularyOf({term("alpha", {1})})); });
  ASSERT_TRUE(error);
  EXPECT_STREQ(error->what(), "ASR processing failed: Missing melspectrogram_features from CTC MelSpectrogram model");
}

}  // namespace
