/*
 * Runs G2PModel against tiny generated networks in a temporary folder, from loading the vocabulary
 * and models to the phonemes decoded for a word. A test writes its files first and then builds a
 * model, because loading waits for ensureModelsAvailable or the first phonemize. Load and
 * prediction failures arrive as G2PModelError, and the tests compare kind and text. The fixture
 * controls the environment variables and records the log, so the number of loads can be read from
 * the messages. The final test calls the greedy choice directly on hand-made logits.
 */
#include "speech/frontend/TTS/G2P/G2PModel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <limits>

#include "speech/frontend/TTS/G2P/G2PModelSupport.hpp"
#include "tests/speech/frontend/G2PTestModels.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::frontend::G2PModel;
using Error = G2PModel::G2PModelError;
using Kind = vocastrand::frontend::G2PModelErrorKind;
using Tokens = std::vector<std::string>;
namespace fs = std::filesystem;

class G2PModelTest : public ::testing::Test {
 protected:
  // CI is given no value so that a load failure throws; with CI set, phonemize would answer
  // nothing instead.
  G2PModelTest() : ci("CI", nullptr), cache("XDG_CACHE_HOME", (dir.path() / "cache").c_str()) {}
  fs::path rivaru() const { return dir.path() / "models" / "rivaru"; }
  // Builds a fresh object outside the shared registry, so each call reads the files as they are on
  // disk now.
  std::shared_ptr<G2PModel> model() { return std::make_shared<G2PModel>(dir.path() / "models"); }
  void writeVocabulary(const std::string& json) {
    fs::create_directories(rivaru());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // model reads it.
    std::ofstream(rivaru() / "g2p_vocab.json") << json;
  }

  // Must stay declared before `cache`: members are initialized in declaration order, and the
  // initializer of `cache` uses dir.path().
  testsupport::TempDir dir;
  testsupport::ScopedEnv ci;
  testsupport::ScopedEnv cache;
  testsupport::RecordingLog log;
};

TEST_F(G2PModelTest, GreedyDecodingThroughTheVocabulary) {
  g2ptest::writeEnglishModels(rivaru());
  auto g2p = model();
  g2p->ensureModelsAvailable();
  // The encoder sees [bos, 12, 10, 11, eos]. Row 0 of the decoder looks at position 1, and
  // table[12] is 112, "C"; the row that meets the eos answers 2, which ends the word.
  EXPECT_EQ(g2p->phonemize("cab"), (Tokens{"C", "A", "B"}));
  EXPECT_EQ(g2p->phonemize("zorbl"), (Tokens{"Z", "O", "R", "B", "L"}));
  // Characters missing from the vocabulary become the unknown id, which the result drops; upper
  // case is not folded.
  EXPECT_EQ(g2p->phonemize("a-Bc"), (Tokens{"A", "C"}));
  // Each upper-case letter becomes the unknown id 3, and the table answers 3 for it, so filtering
  // leaves no phoneme.
  EXPECT_EQ(g2p->phonemize("QXZ"), std::nullopt);
  // One user-perceived character: "é" precomposed or as e + combining accent finds one id.
  EXPECT_EQ(g2p->phonemize("caf\u00e9"), (Tokens{"C", "A", "F", "\u00c9"}));
  EXPECT_EQ(g2p->phonemize("cafe\u0301"), (Tokens{"C", "A", "F", "\u00c9"}));
  // An empty word is [bos, eos]: the first decoded token is the end, so nothing.
  EXPECT_EQ(g2p->phonemize(""), std::nullopt);
  // The 27 graphemes are a-z and "é", without the two-character key "ab". The 28 phonemes are A-Z,
  // "É" and the key "+7", without "x1". Each message appears once although many words were read,
  // so loading happened once.
  EXPECT_EQ(log.messages("G2PModel"), (std::vector<std::string>{"Loaded G2P vocab (27 graphemes, 28 phonemes)",
                                                                 "Loaded G2P CoreML models"}));
  for (const auto& record : log.records()) {
    if (record.category == "G2PModel") {
      EXPECT_EQ(record.subsystem, "com.vocastrand.tts");
    }
  }
}

TEST_F(G2PModelTest, ScriptedDecodingEdgeCases) {
  struct Case {
    const char* label;
    std::vector<float> script;
    std::optional<Tokens> result;
  };
  // Longer than the limit of 64 tokens, so the end id that follows the script is never reached.
  const std::vector<float> long100(100, 110.0f);
  // A script gives one phoneme id per step. In the second case 111 and 112 read "B" and "C", while
  // 150 is a valid logit index that the vocabulary does not list.
  const Case cases[] = {
      {"first token is the end", {2}, std::nullopt},
      {"pad, bos, unk and unlisted ids are dropped", {0, 111, 1, 3, 150, 112}, Tokens{"B", "C"}},
      {"nothing left after filtering", {0, 3, 150}, std::nullopt},
      {"decimal keys with a sign", {7, 110}, Tokens{"seven", "A"}},
      {"at most 64 tokens without an end", long100, Tokens(64, "A")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Clears the previous case's scripted decoder; the full set is then written again and its
    // decoder replaced by this script.
    fs::remove_all(rivaru());
    g2ptest::writeEnglishModels(rivaru());
    g2ptest::writeScriptedEnglishDecoder(rivaru(), c.script);
    EXPECT_EQ(model()->phonemize("word"), c.result);
  }
}

TEST_F(G2PModelTest, VocabularyShapesAndSpecialIds) {
  g2ptest::writeEnglishModels(rivaru());
  // Replaces only the vocabulary; the encoder and decoder written above stay, since loading needs
  // them too.
  writeVocabulary(R"({"grapheme_to_id": {"a": 4}, "id_to_phoneme": {"4": "x"}, "bos_token_id": 7,
                      "eos_token_id": "nine", "unk_token_id": 11, "extra": [1]})");
  auto g2p = model();
  g2p->ensureModelsAvailable();
  EXPECT_EQ(g2p->bosTokenId(), 7);
  EXPECT_EQ(g2p->eosTokenId(), 2);  // a non-integer special id keeps the default
  EXPECT_EQ(g2p->unkTokenId(), 11);

  // Each is valid JSON of the wrong shape: not an object, a missing map, or an id or phoneme of
  // the wrong type. 4294967296 is 2^32, one past the largest unsigned 32-bit value.
  const char* malformed[] = {
      R"([1])",
      R"({"id_to_phoneme": {}})",
      R"({"grapheme_to_id": {}})",
      R"({"grapheme_to_id": {"a": "1"}, "id_to_phoneme": {}})",
      R"({"grapheme_to_id": {"a": 1.5}, "id_to_phoneme": {}})",
      R"({"grapheme_to_id": {"a": 4294967296}, "id_to_phoneme": {}})",
      R"({"grapheme_to_id": {}, "id_to_phoneme": {"1": 2}})",
  };
  for (const char* json : malformed) {
    SCOPED_TRACE(json);
    writeVocabulary(json);
    try {
      model()->ensureModelsAvailable();
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), Kind::vocabLoadFailed);
      EXPECT_STREQ(error.what(), "Failed to load G2P g2p_vocab.json: invalid JSON structure");
    }
  }
  // Not JSON at all: the parser's text, after the file's path.
  writeVocabulary("{nope");
  try {
    model()->ensureModelsAvailable();
    ADD_FAILURE() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Kind::vocabLoadFailed);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the parser's message free.
    EXPECT_EQ(error.text().rfind((rivaru() / "g2p_vocab.json").string() + " is malformed: [json.exception.parse_error.101]", 0), 0u)
        << error.text();
  }
}

TEST_F(G2PModelTest, MissingFilesAndAPartialLoadThatIsRetried) {
  // The same object is used throughout, so a failed load must leave it able to try again. Files
  // are added in the order they are looked for: vocabulary, encoder, decoder.
  auto g2p = model();
  try {
    g2p->phonemize("cab");
    ADD_FAILURE() << "loaded without files";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + (rivaru() / "g2p_vocab.json").string());
  }
  writeVocabulary(g2ptest::englishVocabulary().dump());
  try {
    g2p->ensureModelsAvailable();
    ADD_FAILURE();
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Kind::modelLoadFailed);
    EXPECT_EQ(std::string(error.what()), "Failed to load G2P CoreML model: G2PEncoder.mlmodelc not found at " +
                                             (rivaru() / "G2PEncoder.mlmodelc").string());
  }
  g2ptest::writeEnglishEncoder(rivaru());
  try {
    g2p->ensureModelsAvailable();
    ADD_FAILURE();
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
                                             (rivaru() / "G2PDecoder.mlmodelc").string());
  }
  g2ptest::writeEnglishDecoder(rivaru(), g2ptest::englishTable());
  // "ab" is read as two letters, 10 and 11, even though the vocabulary has a key "ab".
  EXPECT_EQ(g2p->phonemize("ab"), (Tokens{"A", "B"}));
}

TEST_F(G2PModelTest, PredictionsWithoutTheirOutputsFail) {
  g2ptest::writeEnglishModels(rivaru());
  // The model still loads with its output renamed; the failure comes only when the prediction
  // lacks the expected name.
  g2ptest::writeEnglishEncoder(rivaru(), "hidden");
  try {
    model()->phonemize("cab");
    ADD_FAILURE();
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Kind::encoderPredictionFailed);
    EXPECT_STREQ(error.what(), "G2P encoder prediction failed.");
  }
  // Restores the good encoder so that the run gets as far as the decoder.
  g2ptest::writeEnglishEncoder(rivaru());
  g2ptest::writeScriptedEnglishDecoder(rivaru(), {110}, "scores");
  try {
    model()->phonemize("cab");
    ADD_FAILURE();
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), Kind::decoderPredictionFailed);
    EXPECT_STREQ(error.what(), "G2P decoder prediction failed.");
    EXPECT_EQ(error.textForm(), "decoderPredictionFailed");
  }
}

TEST_F(G2PModelTest, WithCIALoadFailureAnswersNothingAndWarnsPerWord) {
  {
    testsupport::ScopedEnv ciSet("CI", "true");
    auto g2p = model();
    EXPECT_EQ(g2p->phonemize("zorbl"), std::nullopt);
    EXPECT_EQ(g2p->phonemize("qux"), std::nullopt);
    // No files exist, so the load fails again for the second word, and each word gets its own
    // warning.
    EXPECT_EQ(log.messages("G2PModel"), (std::vector<std::string>{"G2P unavailable in CI, returning nil for word: zorbl",
                                                                   "G2P unavailable in CI, returning nil for word: qux"}));
    // Loading ahead of time still reports the failure.
    EXPECT_THROW(g2p->ensureModelsAvailable(), Error);
  }
  // Without CI the same failure is thrown.
  EXPECT_THROW(model()->phonemize("zorbl"), Error);
}

TEST_F(G2PModelTest, SharedModelsByFolder) {
  const fs::path models = dir.path() / "models";
  fs::create_directories(models);
  // A second path to the same folder: the registry must compare resolved locations, not spellings.
  fs::create_symlink(models, dir.path() / "link");
  auto first = G2PModel::shared(models);
  EXPECT_EQ(G2PModel::shared(models), first);
  EXPECT_EQ(G2PModel::shared(dir.path() / "link"), first);
  EXPECT_EQ(G2PModel::shared(dir.path() / "models" / "." / ""), first);
  EXPECT_NE(G2PModel::shared(dir.path() / "other"), first);
  EXPECT_EQ(first->modelsDirectory(), models);

  // No folder and the default root given explicitly are one model, whichever call created it.
  auto byDefault = G2PModel::shared();
  // The default root lies under XDG_CACHE_HOME, which the fixture points into the temporary
  // folder.
  EXPECT_EQ(G2PModel::shared(dir.path() / "cache" / "vocastrand" / "Models"), byDefault);
  EXPECT_EQ(byDefault->rivaruDirectory(), dir.path() / "cache" / "vocastrand" / "Models" / "rivaru");

  // The registry never keeps a model alive.
  std::weak_ptr<G2PModel> weak = first;
  first.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_NE(G2PModel::shared(models), nullptr);
}

// Engines on several threads share one model: the registry hands out one object and the model
// runs one call at a time, each with its own correct answer.
TEST_F(G2PModelTest, ManyThreadsShareOneModel) {
  g2ptest::writeEnglishModels(rivaru());
  const std::vector<std::string> words{"cab", "zorbl", "dog", "x"};
  // Each thread writes only its own slot, so no lock is needed. The slots also hold the model
  // until the end; otherwise it could expire when an early thread finished, and a later one would
  // load another.
  std::vector<std::shared_ptr<G2PModel>> seen(8);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // `t` is captured by value because the loop changes it while threads run.
    threads.emplace_back([&, t] {
      seen[t] = G2PModel::shared(dir.path() / "models");
      for (int round = 0; round < 3; ++round) {
        // Threads start at different words: thread 1 reads "zorbl", "dog", then "x".
        const std::string& word = words[(t + static_cast<std::size_t>(round)) % words.size()];
        Tokens expected;
        for (char c : word) expected.push_back(std::string(1, static_cast<char>(c - 'a' + 'A')));
        if (seen[t]->phonemize(word) != expected) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const auto& model : seen) EXPECT_EQ(model, seen.front());
  // One load for all of them.
  EXPECT_EQ(log.messages("G2PModel").size(), 2u);
}

TEST(G2PGreedyChoice, FirstMaximumWinsAndNaNNever) {
  using platform::ml::MLMultiArray;
  using platform::ml::MLMultiArrayDataType;
  // Shapes the values as [1, rows, vocabulary]; four values in two rows give a vocabulary of 2.
  const auto logits = [](std::vector<float> values, std::int64_t rows) {
    const auto vocabulary = static_cast<std::int64_t>(values.size()) / rows;
    auto array = MLMultiArray::make({1, rows, vocabulary}, MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < values.size(); ++i) array->data<float>()[i] = values[i];
    return array;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  namespace g2p = vocastrand::frontend::g2p;
  // The leading NaN is passed over, and of the two equal 3s the earlier, index 2, is chosen.
  EXPECT_EQ(g2p::greedyChoice(*logits({nan, 1, 3, 3}, 1), 0), 2);
  EXPECT_EQ(g2p::greedyChoice(*logits({-inf, -inf}, 1), 0), 0);
  EXPECT_EQ(g2p::greedyChoice(*logits({9, 0, 0, 5}, 2), 1), 1);  // the last row is read, not the first
  // An empty vocabulary answers 0 rather than throwing, unlike a row outside the array below.
  EXPECT_EQ(g2p::greedyChoice(*MLMultiArray::make({1, 1, 0}, MLMultiArrayDataType::float32), 0), 0);
  EXPECT_THROW(g2p::greedyChoice(*logits({1, 2}, 1), 1), std::out_of_range);
}

}  // namespace
