// Chatterbox Nano's byte-level tokenizer: ids against two GPT-2 encoders on the committed GPT-2
// files, the one-pair-per-round merging, added tokens, the files' checks and punctuation normalisation.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoTokenizer.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using vocastrand::tts::chatterbox::ChatterboxError;
using vocastrand::tts::chatterbox::ChatterboxNanoTokenizer;
using Ids = std::vector<std::int64_t>;
using nlohmann::json;

// The three tokenizer files in `dir`, from the given contents.
ChatterboxNanoTokenizer tokenizerOf(const testsupport::TempDir& dir, const std::string& vocab,
                                    const std::string& merges, const std::string& added = "{}") {
  return ChatterboxNanoTokenizer(dir.write("tokenizer/vocab.json", vocab), dir.write("tokenizer/merges.txt", merges),
                                 dir.write("tokenizer/added_tokens.json", added));
}

std::string malformedDetail(const std::function<void()>& action) {
  try {
    action();
  } catch (const ChatterboxError& error) {
    return error.detail();
  }
  return "(no error)";
}

TEST(ChatterboxNanoTokenizerTest, IdsEqualBothGpt2EncodersOnTheCommittedFiles) {
  testsupport::TempDir dir("nano-gpt2");
  const auto source = testsupport::sourceDir();
  // The merges file keeps its "#version" first line.
  const ChatterboxNanoTokenizer tokenizer(source / "tests/support/gpt2/encoder.json",
                                          source / "tests/support/gpt2/vocab.bpe",
                                          dir.write("added_tokens.json", "{}"));
  EXPECT_EQ(tokenizer.vocab().size(), 50257u);
  EXPECT_EQ(tokenizer.mergeRank().at("\u0120 t"), 0);
  // Every line after the header is a merge, those of the "#" byte included.
  EXPECT_EQ(tokenizer.mergeRank().size(), 50000u);
  EXPECT_EQ(tokenizer.mergeRank().at("# #"), 1979);
  EXPECT_NO_THROW(tokenizer.validate(50276));

  const auto fixture = json::parse(testsupport::readFile(
      source / "tests/speech/tts/chatterbox/fixtures/gpt2-encoder-peer-ids.json"));
  ASSERT_GE(fixture["cases"].size(), 25u);
  for (const auto& c : fixture["cases"]) {
    const auto text = c["text"].get<std::string>();
    EXPECT_EQ(tokenizer.encode(text), c["ids"].get<Ids>()) << text;
  }
}

TEST(ChatterboxNanoTokenizerTest, MergesOnePairPerRoundLowestRankLeftmostFirst) {
  testsupport::TempDir dir;
  const std::string vocab = R"({"a": 0, "b": 1, "c": 2, "bc": 3, "bcb": 4, "ab": 5, "abab": 6, "\u0120": 7, "##": 8})";
  struct Case {
    const char* merges;
    const char* text;
    Ids ids;
  };
  const Case cases[] = {
      // One occurrence per round: "b c" at the left merges, then the new pair "bc b" outranks the
      // second "b c" (encoders that merge every occurrence at once give bc bc).
      {"#version: 0.2\nbc b\nb c\n", "bcbc", {4, 2}},
      {"bc b\nb c\n", "bcbc", {4, 2}},
      // The version line takes no rank: "a b" is rank 0 and merges before "b c". Other lines
      // beginning with "#" are merges of the "#" byte.
      {"#version: 0.2\n# #\n", "##", {8}},
      {"#version: 0.2\na b\nb c\n", "abc", {5, 2}},
      {"#version: 0.2\nb c\na b\n", "abc", {0, 3}},
      // A repeated line keeps its later rank; a carriage return before the line feed is dropped.
      {"a b\r\nb c\na b\n", "abc", {0, 3}},
      {"a b\nab ab\n", "abab", {6}},
      // No rules at all: one symbol per byte.
      {"", "abc", {0, 1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenizerOf(dir, vocab, c.merges).encode(c.text), c.ids) << c.merges << " / " << c.text;
  }
}

TEST(ChatterboxNanoTokenizerTest, SpacesBelongToTheFollowingWordAndMissingPiecesAreDropped) {
  testsupport::TempDir dir;
  const auto tokenizer = tokenizerOf(
      dir, R"({"h": 1, "i": 2, "\u0120": 3, "\u0120h": 4, "hi": 5, "\u0120hi": 6, "\u0120\u0120": 7})",
      "\u0120 h\nh i\n\u0120h i\n\u0120 \u0120\n");
  EXPECT_EQ(tokenizer.encode("hi hi"), (Ids{5, 6}));
  // Of three spaces before a word, the first two are a match of their own.
  EXPECT_EQ(tokenizer.encode("hi   hi"), (Ids{5, 7, 6}));
  // "xyz" has no vocabulary pieces and contributes nothing; the empty text gives no ids.
  EXPECT_EQ(tokenizer.encode("xyz hi"), (Ids{6}));
  EXPECT_TRUE(tokenizer.encode("").empty());
}

TEST(ChatterboxNanoTokenizerTest, AddedTokensMatchAnywhereLongestFirst) {
  testsupport::TempDir dir;
  const auto tokenizer = tokenizerOf(dir, R"({"a": 1, "b": 2, "ab": 3, "<": 4, ">": 5, "\u0120": 6, "\u0120a": 7})",
                                     "a b\n\u0120 a\n", R"({"<x>": 100, "<xy>": 101, "<x": 102})");
  ASSERT_EQ(tokenizer.addedTokens().size(), 3u);
  EXPECT_EQ(tokenizer.addedTokens().front().first, "<xy>");
  EXPECT_EQ(tokenizer.addedTokens().back().first, "<x");
  // In the middle of a word, at its start, and the longer of two sharing a prefix.
  EXPECT_EQ(tokenizer.encode("ab<x>ab"), (Ids{3, 100, 3}));
  EXPECT_EQ(tokenizer.encode("<xy>ab a"), (Ids{101, 3, 7}));
  EXPECT_EQ(tokenizer.encode("<x<x>"), (Ids{102, 100}));
  // The text after an added token is its own stretch: its leading space starts a word.
  EXPECT_EQ(tokenizer.encode("<x> a"), (Ids{100, 7}));
  // An added token never splits a character: "a" followed by a combining accent is one character.
  const auto accented = tokenizerOf(dir, R"({"b": 2})", "", R"({"a": 9})");
  EXPECT_EQ(accented.encode("a\u0301b"), (Ids{2}));
  EXPECT_EQ(accented.encode("ab"), (Ids{9, 2}));
}

TEST(ChatterboxNanoTokenizerTest, FileAndRangeChecksNameTheOffender) {
  testsupport::TempDir dir;
  EXPECT_EQ(malformedDetail([&] { tokenizerOf(dir, "[1, 2]", ""); }), "vocab.json: not an object");
  EXPECT_EQ(malformedDetail([&] { tokenizerOf(dir, R"({"a": "1"})", ""); }), "vocab.json: non-integer id for 'a'");
  EXPECT_EQ(malformedDetail([&] { tokenizerOf(dir, R"({"a": 1.5})", ""); }), "vocab.json: non-integer id for 'a'");
  EXPECT_EQ(malformedDetail([&] { tokenizerOf(dir, "{}", "", "[]"); }), "added_tokens.json: not an object");
  EXPECT_EQ(malformedDetail([&] { tokenizerOf(dir, "{}", "", R"({"<x>": null})"); }),
            "added_tokens.json: non-integer id for '<x>'");
  EXPECT_THROW(tokenizerOf(dir, "not json", ""), nlohmann::json::parse_error);

  const auto tokenizer = tokenizerOf(dir, R"({"a": 0, "zz": 50275})", "", R"({"<x>": 7})");
  EXPECT_NO_THROW(tokenizer.validate(50276));
  EXPECT_EQ(malformedDetail([&] { tokenizer.validate(50275); }), "vocab id 50275 for 'zz' outside 0..<50275");
  const auto negative = tokenizerOf(dir, R"({"a": -1})", "");
  EXPECT_EQ(malformedDetail([&] { negative.validate(10); }), "vocab id -1 for 'a' outside 0..<10");
  const auto added = tokenizerOf(dir, R"({"a": 0})", "", R"({"<x>": 7})");
  EXPECT_EQ(malformedDetail([&] { added.validate(7); }), "added-token id 7 for '<x>' outside 0..<7");
}

TEST(ChatterboxNanoTokenizerTest, PuncNormEdges) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "You need to add some text for me to talk."},
      {" \t  \t", ""},
      {"  hello world", "hello world."},
      {"hello world", "Hello world."},
      {"Wait\u2026", "Wait,"},
      {"a ,b", "A,b."},
      {"Is it (so)", "Is it (so)."},
      {"He said \u201Chi\u201D", "He said \"hi\"."},
      {"Stop!", "Stop!"},
      {"Half-", "Half-"},
      {"Why?", "Why?"},
      {"It\u2019s \u2018a\u2019\u2014b\u2013c: d", "It's 'a'-b-c, d."},
      // Unlike the multilingual engine: full stops, semicolons and " - " stay as written.
      {"so... on; and - off", "So... on; and - off."},
      {"\u00E9t\u00E9\n\nlines", "\u00C9t\u00E9 lines."},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(ChatterboxNanoTokenizer::puncNorm(input), expected) << input;
}

}  // namespace
