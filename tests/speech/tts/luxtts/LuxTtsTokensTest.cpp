/*
 * Checks how a tokenizer reads a table of tab-separated symbols and ids, refuses a bad one, and
 * turns phoneme text into ids. The table tests write tokens.txt into a temporary folder and build
 * the tokenizer from that path, so a bad table shows up as an error from the constructor. Lookups
 * then run on the finished tokenizer, with a recording log to catch what it reports. The last test
 * needs no table and pins the wording of the errors.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "speech/tts/luxtts/LuxTtsError.hpp"
#include "speech/tts/luxtts/LuxTtsTokenizer.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using vocastrand::luxtts::LuxTtsError;
using vocastrand::luxtts::LuxTtsErrorKind;
using vocastrand::luxtts::LuxTtsTokenizer;

// Owns the folder, so it has to stay alive until the tokenizer has read the file. A second write
// replaces the same tokens.txt.
struct Table {
  testsupport::TempDir dir{"luxtts-tokens"};
  std::filesystem::path write(const std::string& contents) const { return dir.write("tokens.txt", contents); }
};

// Gives an empty string when the constructor accepts the table, so a case that expects a message
// fails on the comparison.
std::string failureOf(const std::string& contents) {
  Table table;
  const auto file = table.write(contents);
  const auto error = testsupport::thrownBy<LuxTtsError>([&] { LuxTtsTokenizer tokenizer(file); });
  if (!error) return "";
  EXPECT_EQ(error->kind(), LuxTtsErrorKind::tokenizerFailed);
  return error->message();
}

TEST(LuxTtsTokensTest, ParsesTokensWithTheirIdsAsWritten) {
  Table table;
  LuxTtsTokenizer tokenizer(table.write("_\t0\n \t3\na\t-4\n\t7\n\nb\t+9\nc\t9\n"));
  EXPECT_EQ(tokenizer.padId(), 0);
  // The six are "_", the space, "a", the empty symbol, "b" and "c": the blank line adds nothing,
  // and sharing id 9 does not merge "b" with "c".
  EXPECT_EQ(tokenizer.vocabSize(), 6u);
  EXPECT_EQ(tokenizer.tokenToId().at(" "), 3);
  EXPECT_EQ(tokenizer.tokenToId().at("a"), -4);
  EXPECT_EQ(tokenizer.tokenToId().at(""), 7);
  EXPECT_EQ(tokenizer.tokenToId().at("b"), 9);
  EXPECT_EQ(tokenizer.tokenToId().at("c"), 9);

  LuxTtsTokenizer padOnly(table.write("_\t5"));
  EXPECT_EQ(padOnly.padId(), 5);
  EXPECT_EQ(padOnly.vocabSize(), 1u);
}

TEST(LuxTtsTokensTest, RejectsMalformedTablesWithTheFirstFailure) {
  // The last table has a repeated "x", a line with no tab and no pad row. The duplicate is what
  // gets reported, so rows are judged in order and the pad is looked for after them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "tokens.txt has no pad token '_'"},
      {"a\t1\n", "tokens.txt has no pad token '_'"},
      {"_\t0\r\na\t1\r\n", "malformed tokens.txt line: _\t0\r"},
      {"_\t0\nx\n", "malformed tokens.txt line: x"},
      {"_\t0\nx\t\n", "malformed tokens.txt line: x\t"},
      {"_\t0\nx\t 5\n", "malformed tokens.txt line: x\t 5"},
      {"_\t0\nx\t5a\n", "malformed tokens.txt line: x\t5a"},
      {"_\t0\nx\t99999999999999999999\n", "malformed tokens.txt line: x\t99999999999999999999"},
      {"x\t1\nx\t2\ny\n", "duplicate token: x"},
  };
  for (const auto& [contents, message] : cases) EXPECT_EQ(failureOf(contents), message) << contents;
}

TEST(LuxTtsTokensTest, UnreadableOrNonUtf8FilesFailWithTheirPath) {
  Table table;
  const auto missing = table.dir / "absent.txt";
  const auto error = testsupport::thrownBy<LuxTtsError>([&] { LuxTtsTokenizer tokenizer(missing); });
  ASSERT_TRUE(error);
  // rfind with position 0 tests for a prefix; the text after the colon is left open.
  EXPECT_EQ(error->message().rfind("cannot read " + missing.string() + ": ", 0), 0u) << error->message();
  EXPECT_EQ(std::string(error->what()).rfind("LuxTTS tokenizer failure: cannot read ", 0), 0u);
  // The byte 0xff cannot occur in UTF-8, so the file is refused although its rows have the right
  // shape.
  EXPECT_EQ(failureOf("_\t0\n\xff\t1\n").rfind("cannot read ", 0), 0u);
}

TEST(LuxTtsTokensTest, MapsScalarsAndReportsEachMissingSymbolOnce) {
  Table table;
  LuxTtsTokenizer tokenizer(table.write("_\t0\n \t1\nh\t2\nɛ\t3\nˈ\t4\nɛ̃\t9\n"));
  testsupport::RecordingLog log;
  EXPECT_EQ(tokenizer.tokenIds("hˈɛ h"), (std::vector<std::int64_t>{2, 4, 3, 1, 2}));
  EXPECT_TRUE(log.messages("LuxTtsTokenizer").empty());
  // "ɛ̃" is two scalars: the table's two-scalar entry is never matched, the combining tilde is skipped.
  EXPECT_EQ(tokenizer.tokenIds("ɛ̃zqz"), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(tokenizer.tokenIds(""), std::vector<std::int64_t>{});
  // Skipped symbols come out in code point order, q, z, then U+0303, although the text has the
  // tilde first and z twice.
  EXPECT_EQ(log.messages("LuxTtsTokenizer"), std::vector<std::string>{"Skipped OOV phoneme tokens: q z \u0303"});
}

TEST(LuxTtsTokensTest, WithoutASpaceTokenEverySpaceIsSkipped) {
  Table table;
  LuxTtsTokenizer tokenizer(table.write("_\t0\na\t1\n"));
  testsupport::RecordingLog log;
  EXPECT_EQ(tokenizer.tokenIds("a a"), (std::vector<std::int64_t>{1, 1}));
  // Two spaces follow the colon: the separator and the skipped symbol itself.
  EXPECT_EQ(log.messages("LuxTtsTokenizer"), std::vector<std::string>{"Skipped OOV phoneme tokens:  "});
}

TEST(LuxTtsTokensTest, WholeTokensAreLookedUpAndAbsentOnesDropped) {
  Table table;
  LuxTtsTokenizer tokenizer(table.write("_\t0\nab\t5\nc\t6\n"));
  testsupport::RecordingLog log;
  // "ab" is matched whole, while "zz" and "a" have no row and leave no gap in the result.
  EXPECT_EQ(tokenizer.tokenIds(std::vector<std::string>{"c", "zz", "ab", "a"}), (std::vector<std::int64_t>{6, 5}));
  EXPECT_TRUE(log.records().empty());
}

TEST(LuxTtsTokensTest, ErrorsDescribeTheirCases) {
  const std::vector<std::pair<LuxTtsError, std::string>> cases = {
      {LuxTtsError::downloadFailed("x"), "LuxTTS model download failed: x"},
      {LuxTtsError::modelFileNotFound("a/b.pt"), "LuxTTS model file not found: a/b.pt"},
      {LuxTtsError::corruptedModel("m", "u"), "LuxTTS model m failed to load: u"},
      {LuxTtsError::tokenizerFailed("t"), "LuxTTS tokenizer failure: t"},
      {LuxTtsError::invalidPromptAudio("p"), "LuxTTS prompt audio invalid: p"},
      {LuxTtsError::inputTooLong("i"), "LuxTTS input exceeds the fixed CoreML shape bucket: i"},
      {LuxTtsError::degenerateDuration(3, 7),
       "LuxTTS duration estimate is degenerate: features length 3 < token count 7 yields < 1 frame per token, which "
       "would collapse every frame onto the pad slot (prompt too short or too many tokens)"},
      {LuxTtsError::inferenceFailed("decoder", "boom"), "LuxTTS inference failed at decoder: boom"},
      {LuxTtsError::notInitialized(), "LuxTTS is not initialized. Call initialize() first."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
  // textForm gives the case name with its arguments, text in quotes, where what() gives a full
  // sentence.
  EXPECT_EQ(LuxTtsError::degenerateDuration(3, 7).textForm(), "degenerateDuration(featuresLength: 3, tokensCount: 7)");
  EXPECT_EQ(LuxTtsError::corruptedModel("m", "u").textForm(), "corruptedModel(\"m\", underlying: \"u\")");
  EXPECT_EQ(LuxTtsError::notInitialized().textForm(), "notInitialized");
}

}  // namespace
