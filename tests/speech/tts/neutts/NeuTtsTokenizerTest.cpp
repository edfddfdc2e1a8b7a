/*
 * Checks the BPE tokenizer built from the text of a tokenizer.json: its vocabulary, merge ranks,
 * split pattern, added tokens and load errors. Many cases build a seven-entry JSON description,
 * serialize it and parse it back through fromJsonText, so the loader runs together with the
 * encoder. Encoding splits the text into pieces, turns a piece into byte characters, merges pairs
 * by rank and looks the results up. Two tests use other input: a file that a script generates from
 * GPT-2's tables, and a forged description.
 */
#include "speech/tts/neutts/NeuTtsBpeTokenizer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>

#include "tests/support/ChildProcess.hpp"
#include "tests/support/NeuTtsForge.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::neutts;
using nlohmann::json;

// A tokenizer description with the byte characters of "abc ", the given merges and extras.
json description(json merges, json extra = json::object()) {
  json root = {{"model", {{"vocab", {{"a", 0}, {"b", 1}, {"c", 2}, {"\u0120", 3}, {"ab", 4}, {"bc", 5}, {"abc", 6}}},
                          {"merges", merges}}}};
  // update() replaces top-level keys whole, so extra adds siblings such as pre_tokenizer; a
  // "model" key in it would discard the vocabulary above.
  root.update(extra);
  return root;
}

std::vector<int> encode(const json& root, std::string_view text) {
  return NeuTtsBpeTokenizer::fromJsonText(root.dump())->encode(text);
}

TEST(NeuTtsTokenizerTest, IdsEqualThePeersOnTheGpt2Files) {
  testsupport::TempDir dir("neutts-gpt2");
  // The script receives the default split pattern as a file, next to GPT-2's encoder and merge
  // tables, and is given the path of the tokenizer.json that is loaded below.
  dir.write("pattern.txt", std::string(NeuTtsBpeTokenizer::defaultSplitPattern));
  const auto source = testsupport::sourceDir();
  const auto result = testsupport::runProcess({testsupport::systemPython(),
                                               (source / "scripts/peers/gpt2-tokenizer-json").string(),
                                               (source / "tests/support/gpt2/encoder.json").string(),
                                               (source / "tests/support/gpt2/vocab.bpe").string(),
                                               (dir / "pattern.txt").string(), (dir / "tokenizer.json").string()});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const NeuTtsBpeTokenizer tokenizer(dir / "tokenizer.json");
  EXPECT_EQ(tokenizer.splitPattern(), NeuTtsBpeTokenizer::defaultSplitPattern);
  EXPECT_EQ(tokenizer.vocab().size(), 50257u);

  const auto fixture = json::parse(testsupport::readFile(source / "tests/speech/tts/neutts/fixtures/gpt2-peer-ids.json"));
  // Keeps the loop below from passing on an emptied fixture.
  ASSERT_GE(fixture["cases"].size(), 25u);
  for (const auto& c : fixture["cases"]) {
    const auto text = c["text"].get<std::string>();
    EXPECT_EQ(tokenizer.encode(text), c["ids"].get<std::vector<int>>()) << text;
  }
}

TEST(NeuTtsTokenizerTest, DefaultPatternIsTheGpt2SplitOf110Characters) {
  EXPECT_EQ(NeuTtsBpeTokenizer::defaultSplitPattern.size(), 110u);
  EXPECT_EQ(NeuTtsBpeTokenizer::fromJsonText(description(json::array()).dump())->splitPattern(),
            NeuTtsBpeTokenizer::defaultSplitPattern);
}

TEST(NeuTtsTokenizerTest, MergeRanksCountEveryEntryAndMixTextAndPairs) {
  // Entry 1 has another shape: it still takes position 1, so "b c" keeps rank 2 and "a b" (rank 0)
  // merges first.
  const json merges = json::array({"a b", 7, json::array({"b", "c"}), json::array({"ab", "c"})});
  // Trace for "abc": a + b join at rank 0, then ab + c at rank 3, giving the single id 6.
  EXPECT_EQ(encode(description(merges), "abc"), std::vector<int>{6});
  // Reversed ranks: "b c" first, and no rule joins a + bc.
  EXPECT_EQ(encode(description(json::array({json::array({"b", "c"}), "a b"})), "abc"), (std::vector<int>{0, 5}));
  // A later duplicate wins: "a b" ends at rank 2, after "b c".
  EXPECT_EQ(encode(description(json::array({"a b", "b c", "a b"})), "abc"), (std::vector<int>{0, 5}));
  // One occurrence per round: a b a b -> ab a b -> ab ab.
  EXPECT_EQ(encode(description(json::array({"a b"})), "abab"), (std::vector<int>{4, 4}));
}

TEST(NeuTtsTokenizerTest, PiecesMissingFromTheVocabularyAreDroppedAndEncodingGoesOn) {
  const json root = description(json::array({"a b"}));
  EXPECT_TRUE(encode(root, "").empty());
  // "xyz" has no vocabulary entries; " abc" is the next piece.
  EXPECT_EQ(encode(root, "xyz abc"), (std::vector<int>{3, 4, 2}));
}

TEST(NeuTtsTokenizerTest, SplitPatternComesFromTheFirstRegexSplit) {
  struct Case {
    const char* name;
    json preTokenizer;
    std::string pattern;
  };
  const json split = {{"type", "Split"}, {"pattern", {{"Regex", "[abc]"}}}, {"behavior", "Isolated"}};
  const json stringSplit = {{"type", "Split"}, {"pattern", {{"String", "[abc]"}}}};
  const json byteLevel = {{"type", "ByteLevel"}};
  // A second regex split, placed after the first in the sequence case, so that taking the last one
  // would show up as "c".
  const json otherSplit = {{"type", "Split"}, {"pattern", {{"Regex", "c"}}}};
  const std::string fallback(NeuTtsBpeTokenizer::defaultSplitPattern);
  // A shape that does not fit, such as a string pattern or a pre_tokenizer that is no object,
  // leads to the default pattern and not to an error.
  const Case cases[] = {
      {"split itself", split, "[abc]"},
      {"first of a sequence", {{"type", "Sequence"}, {"pretokenizers", {byteLevel, split, otherSplit}}}, "[abc]"},
      {"string pattern", stringSplit, fallback},
      {"sequence without a regex split", {{"type", "Sequence"}, {"pretokenizers", {stringSplit, byteLevel}}}, fallback},
      {"not an object", "Split", fallback},
      {"null", nullptr, fallback},
  };
  for (const auto& c : cases) {
    const auto tokenizer = NeuTtsBpeTokenizer::fromJsonText(description(json::array(), {{"pre_tokenizer", c.preTokenizer}}).dump());
    EXPECT_EQ(tokenizer->splitPattern(), c.pattern) << c.name;
  }
  // Without the pre-tokenizer key at all.
  EXPECT_EQ(NeuTtsBpeTokenizer::fromJsonText(description(json::array()).dump())->splitPattern(), fallback);
  // The single-character split leaves "abc" as three pieces that never merge.
  EXPECT_EQ(encode(description(json::array({"a b", "b c"}), {{"pre_tokenizer", split}}), "abc"),
            (std::vector<int>{0, 1, 2}));
}

TEST(NeuTtsTokenizerTest, AddedTokensAreReadButNeverEmitted) {
  // Two of the six entries carry both a string content and an id. They share their content, and
  // the later id 11 replaces 10; the rest are skipped without an error.
  const json added = json::array({{{"content", "<|A|>"}, {"id", 10}},
                                  {{"content", "<|B|>"}},
                                  {{"id", 12}},
                                  {{"content", "<|A|>"}, {"id", 11}},
                                  {{"content", 5}, {"id", 13}},
                                  "text"});
  const auto tokenizer = NeuTtsBpeTokenizer::fromJsonText(description(json::array(), {{"added_tokens", added}}).dump());
  EXPECT_EQ(tokenizer->addedTokens(), (NeuTtsBpeTokenizer::IdMap{{"<|A|>", 11}}));
  // The literal text is byte characters: "<", "|" and ">" are not in this vocabulary, "A" neither.
  EXPECT_TRUE(tokenizer->encode("<|A|>").empty());
  EXPECT_TRUE(NeuTtsBpeTokenizer::fromJsonText(description(json::array()).dump())->addedTokens().empty());
  // An object in place of the array counts as no added tokens.
  EXPECT_TRUE(NeuTtsBpeTokenizer::fromJsonText(description(json::array(), {{"added_tokens", {{"x", 1}}}}).dump())
                  ->addedTokens()
                  .empty());
}

TEST(NeuTtsTokenizerTest, NonIntegerVocabularyEntriesAreSkipped) {
  // The string "1" and the fraction 2.5 are dropped, not converted, and the merge that names the
  // dropped b does not stop the load.
  const json root = {{"model", {{"vocab", {{"a", 0}, {"b", "1"}, {"c", 2.5}, {"ab", 4}}}, {"merges", {"a b"}}}}};
  const auto tokenizer = NeuTtsBpeTokenizer::fromJsonText(root.dump());
  EXPECT_EQ(tokenizer->vocab(), (NeuTtsBpeTokenizer::IdMap{{"a", 0}, {"ab", 4}}));
}

TEST(NeuTtsTokenizerTest, MalformedFilesFailWithTheirReason) {
  struct Case {
    std::string json;
    std::string detail;
  };
  const Case cases[] = {
      {"[1, 2]", "root is not an object"},
      {R"({"model": 3})", "missing model.vocab"},
      {R"({"model": {"merges": []}})", "missing model.vocab"},
      {R"({"model": {"vocab": [], "merges": []}})", "missing model.vocab"},
      {R"({"model": {"vocab": {}}})", "missing model.merges"},
      {R"({"model": {"vocab": {}, "merges": "a b"}})", "missing model.merges"},
  };
  for (const auto& c : cases) {
    try {
      NeuTtsBpeTokenizer::fromJsonText(c.json);
      // Reached when nothing was thrown; an exception of another type leaves the loop and fails
      // the test.
      ADD_FAILURE() << c.json;
    } catch (const NeuTtsTokenizerError& error) {
      EXPECT_EQ(error.kind(), NeuTtsTokenizerErrorKind::malformedTokenizerJson);
      EXPECT_EQ(std::string(error.what()), "Malformed tokenizer.json: " + c.detail);
    }
  }
  // Text that is not JSON surfaces the parser's own exception, not NeuTtsTokenizerError, so a
  // caller has to expect both.
  EXPECT_THROW(NeuTtsBpeTokenizer::fromJsonText("{not json"), json::parse_error);
  // The pattern is compiled while loading: an unclosed group is an error and does not fall back to
  // the default.
  const json badPattern = description(json::array(), {{"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", "(["}}}}}});
  EXPECT_THROW(NeuTtsBpeTokenizer::fromJsonText(badPattern.dump()), std::invalid_argument);
  EXPECT_THROW(NeuTtsBpeTokenizer(std::filesystem::path("/nonexistent/tokenizer.json")), std::filesystem::filesystem_error);
}

TEST(NeuTtsTokenizerTest, ForgedTokenizerEncodesWithItsMerges) {
  const auto tokenizer = NeuTtsBpeTokenizer::fromJsonText(testsupport::neuTtsTokenizerJson());
  // h, i, space and o keep their byte values 104, 105, 32 and 111; 258 covers the four characters
  // "hell", so the space joins no merge.
  EXPECT_EQ(tokenizer->encode("hi hello"), (std::vector<int>{104, 105, 32, 258, 111}));
}

}  // namespace
