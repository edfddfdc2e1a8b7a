// The BPE tokenizer of the CTC keyword-spotting model: loading tokenizer.json and its failures,
// merge-line forms, added tokens, "<unk>" and the fixed text preparation.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "speech/asr/ctc/BpeTokenizer.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr::ctc;
using nlohmann::json;
namespace fs = std::filesystem;
// Writes tokenizer.json files built in memory, loads them and compares the encoded ids. Text is
// split into characters, spaces become this marker, and neighbouring pieces are joined by the
// merge rules, earlier rules first, before each piece is looked up. The third argument of encode
// puts a marker in front of the text, which changes which merges can apply to the first word. The
// remaining tests cover how merge lines are cut, which table wins for an id, and the error each
// faulty file gives.
const std::string mark = "\u2581";

class BpeTokenizerTest : public ::testing::Test {
 protected:
  // The stream closes at the end of its statement, so the file is complete before the load. The
  // loader is given the directory and finds the file name itself.
  BpeTokenizer write(const json& root) {
    std::ofstream(dir / "tokenizer.json") << root.dump();
    return BpeTokenizer::load(dir.path());
  }
  static json model(json vocab, json merges, json added = nullptr) {
    json root = {{"model", {{"type", "BPE"}, {"vocab", std::move(vocab)}, {"merges", std::move(merges)}}},
                 {"normalizer", {{"type", "Lowercase"}}}};
    // With the default null the key is left out altogether, which differs from writing an empty
    // list.
    if (!added.is_null()) root["added_tokens"] = std::move(added);
    return root;
  }
  testsupport::TempDir dir;
};

TEST_F(BpeTokenizerTest, MergesJoinPiecesByRankAcrossTheWholeText) {
  const json vocab = {{"<unk>", 0}, {mark, 1}, {"h", 2}, {"e", 3}, {"l", 4}, {"o", 5}, {mark + "h", 6},
                      {"he", 7},    {"ll", 8}, {mark + "he", 9}, {mark + "hell", 10}, {"w", 11}, {mark + "w", 12}};
  const auto tokenizer = write(model(vocab, {mark + " h", "h e", mark + "h e", "l l", mark + "he ll", mark + " w"}));
  // With the marker in front, the rules join marker and h, then e, then the two l's, then those
  // two pieces into id 10. No rule takes the o, so it stays as id 5.
  EXPECT_EQ(tokenizer.encode("hello", false, true), (std::vector<std::int64_t>{10, 5}));
  // Without the marker the rule for h and e applies, giving 7 and then 8 for the double l. No rule
  // joins those two.
  EXPECT_EQ(tokenizer.encode("hello"), (std::vector<std::int64_t>{7, 8, 5}));
  // Two capitalised words: marker, word, marker, word, all lower case.
  EXPECT_EQ(tokenizer.encode("Hello Hello", false, true), (std::vector<std::int64_t>{10, 5, 10, 5}));
  // Only the second word has a marker, which comes from the space, so the same word is encoded in
  // two ways within one text.
  EXPECT_EQ(tokenizer.encode("Hello Hello", false, false), (std::vector<std::int64_t>{7, 8, 5, 10, 5}));
  // A leading space with the flag gives two markers.
  EXPECT_EQ(tokenizer.encode(" w", false, true), (std::vector<std::int64_t>{1, 12}));
  EXPECT_EQ(tokenizer.encode("", false, false), (std::vector<std::int64_t>{}));
  // Empty text with the flag still yields the marker, so the result is not empty.
  EXPECT_EQ(tokenizer.encode("", false, true), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(tokenizer.encode("hello", true, true), tokenizer.encode("hello", false, true));
  // Three equal pieces under the rule joining two: the joined piece, then the third.
  EXPECT_EQ(tokenizer.encode("lll"), (std::vector<std::int64_t>{8, 4}));
  // Characters in neither table: "<unk>" each; a single piece is looked up as it is.
  EXPECT_EQ(tokenizer.encode("zz"), (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(tokenizer.encode("o"), (std::vector<std::int64_t>{5}));
  // Full-width letters fold under NFKC; tabs stay (and are unknown).
  EXPECT_EQ(tokenizer.encode("\uFF28\uFF25"), (std::vector<std::int64_t>{7}));
  EXPECT_EQ(tokenizer.encode("h\te"), (std::vector<std::int64_t>{2, 0, 3}));
}

TEST_F(BpeTokenizerTest, MergeLinesAreCutAtTheFirstSpaceAfterLeadingSpaces) {
  const json vocab = {{"a", 1}, {"b", 2}, {"c", 3}, {"ab", 4}, {"b c", 5}, {"a b c", 6}, {"ca", 7}};
  // "cb" has no space and "c " has nothing after it, so both are dropped. The repeated "c a" is
  // kept twice, which makes four rules from six lines.
  const auto tokenizer = write(model(vocab, {"  a b", "a b c", "cb", "c ", "c a", "c a"}));
  ASSERT_EQ(tokenizer.merges().size(), 4u);
  EXPECT_EQ(tokenizer.merges()[0], (std::pair<std::string, std::string>{"a", "b"}));
  EXPECT_EQ(tokenizer.merges()[1], (std::pair<std::string, std::string>{"a", "b c"}));
  EXPECT_EQ(tokenizer.merges()[2], (std::pair<std::string, std::string>{"c", "a"}));
  // The first rule joins a and b into id 4, then c and a join into id 7. The rule for "b c" never
  // applies, as no single piece has that text.
  EXPECT_EQ(tokenizer.encode("abca"), (std::vector<std::int64_t>{4, 7}));
  // Without merges every character is its own piece; no "<unk>" anywhere gives 0.
  const auto plain = write(model({{"a", 1}}, json::array()));
  EXPECT_EQ(plain.encode("aza"), (std::vector<std::int64_t>{1, 0, 1}));
}

TEST_F(BpeTokenizerTest, AddedTokensWinOverTheVocabularyAndKeysMeetInAnyCanonicalForm) {
  const std::string decomposed = "e\u0301";  // e + combining acute
  const json vocab = {{"ab", 4}, {"a", 1}, {"b", 2}, {"\u00E9", 8}, {"<unk>", 3}};
  // Only the first two entries count. The others lack an id, lack a content or are no object, and
  // they are skipped without an error.
  const json added = json::array({{{"content", "ab"}, {"id", 40}, {"special", true}},
                                  {{"content", "<unk>"}, {"id", 30}},
                                  {{"content", "x"}},
                                  {{"id", 5}},
                                  "not an object"});
  const auto tokenizer = write(model(vocab, {"a b"}, added));
  // The merged piece is 4 in the vocabulary and 40 among the added tokens; the added one is used.
  EXPECT_EQ(tokenizer.encode("ab"), (std::vector<std::int64_t>{40}));
  EXPECT_EQ(tokenizer.encode("q"), (std::vector<std::int64_t>{30}));  // the added "<unk>" first
  // The query is two code points and the vocabulary key is one. They meet because both are brought
  // to the same normal form.
  EXPECT_EQ(tokenizer.encode(decomposed), (std::vector<std::int64_t>{8}));
  EXPECT_EQ(tokenizer.addedTokens().size(), 2u);
  // Added tokens are not searched for in the text: "a" "b" only meet through the merge.
  const auto noMerge = write(model(vocab, json::array(), added));
  EXPECT_EQ(noMerge.encode("ab"), (std::vector<std::int64_t>{1, 2}));
  // An "added_tokens" of another shape is ignored.
  auto root = model(vocab, json::array());
  // The braces make a JSON object with the key "ab", where an array is expected.
  root["added_tokens"] = {{"ab", 40}};
  EXPECT_TRUE(write(root).addedTokens().empty());
}

TEST_F(BpeTokenizerTest, LoadingFailuresNameWhatIsWrong) {
  // Overwrites the same file for each case. Only BpeTokenizerError is captured; other exceptions
  // pass through, which the parse-error check below relies on.
  const auto failure = [&](const std::string& text) {
    std::ofstream(dir / "tokenizer.json") << text;
    return testsupport::thrownBy<BpeTokenizerError>([&] { BpeTokenizer::load(dir.path()); });
  };
  // Most files have a single fault, so the message shows which field was blamed. The type is
  // compared with its case, vocabulary ids must be numbers, and merges must be strings: a pair
  // written as an array is reported as a missing field.
  const struct {
    std::string file;
    BpeTokenizerErrorKind kind;
    std::string description;
  } cases[] = {
      {"[1, 2]", BpeTokenizerErrorKind::invalidJSON, "Invalid JSON: Root is not a dictionary"},
      {"{}", BpeTokenizerErrorKind::missingField, "Missing required field: model"},
      {R"({"model": []})", BpeTokenizerErrorKind::missingField, "Missing required field: model"},
      {R"({"model": {"vocab": {}, "merges": []}})", BpeTokenizerErrorKind::missingField,
       "Missing required field: model.type"},
      {R"({"model": {"type": "WordPiece", "vocab": {}, "merges": []}})", BpeTokenizerErrorKind::unsupportedTokenizerType,
       "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
      {R"({"model": {"type": "bpe", "vocab": {}, "merges": []}})", BpeTokenizerErrorKind::unsupportedTokenizerType,
       "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
      {R"({"model": {"type": "BPE", "vocab": {"a": "1"}, "merges": []}})", BpeTokenizerErrorKind::missingField,
       "Missing required field: model.vocab"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 1}}})", BpeTokenizerErrorKind::missingField,
       "Missing required field: model.merges"},
      {R"({"model": {"type": "BPE", "vocab": {"a": 1}, "merges": [["a", "b"]]}})", BpeTokenizerErrorKind::missingField,
       "Missing required field: model.merges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto error = failure(c.file);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_STREQ(error->what(), c.description.c_str());
  }
  // Text that is not JSON raises the JSON library's own exception, so callers have to handle two
  // error types.
  EXPECT_THROW(failure("{not json"), nlohmann::json::parse_error);
  // The earlier cases left a file behind, so it must go before the missing-file error can occur.
  fs::remove(dir / "tokenizer.json");
  const auto missing = testsupport::thrownBy<BpeTokenizerError>([&] { BpeTokenizer::load(dir.path()); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), BpeTokenizerErrorKind::fileNotFound);
  // The message names the full file path, although only the directory was passed in.
  EXPECT_EQ(std::string(missing->what()), "tokenizer.json not found at " + (dir / "tokenizer.json").string());
}

}  // namespace
