/*
 * Checks how parseVocabulary turns a JSON file into a map from token id to text, and which errors
 * and log lines come out of it. Each case writes its text to a file in a temporary directory,
 * parses it, and compares the returned map or the text of the thrown AsrModelsError. The recording
 * log belongs to the fixture, so the messages read after the calls cover that test's earlier
 * parses too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "speech/asr/AsrModels.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr;
namespace fs = std::filesystem;

class AsrVocabularyTest : public ::testing::Test {
 protected:
  // Every call overwrites the same file, so a path returned earlier now leads to the newest text.
  // The temporary stream closes at the end of its statement, which puts the bytes on disk before
  // parsing; binary mode keeps newlines and malformed UTF-8 as written.
  fs::path write(const std::string& json) {
    const fs::path file = dir / "parakeet_vocab.json";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << json;
    return file;
  }
  // Only AsrModelsError is turned into text; another exception type escapes and fails the test. A
  // parse that succeeds gives "no failure", which matches none of the expected messages.
  static std::string failure(const fs::path& file) {
    try {
      AsrModels::parseVocabulary(file);
    } catch (const AsrModelsError& error) {
      return error.what();
    }
    return "no failure";
  }
  testsupport::TempDir dir;
  testsupport::RecordingLog log;
};

TEST_F(AsrVocabularyTest, ArraysAndObjectsWithDecimalKeys) {
  struct Row {
    const char* json;
    vocastrand::TokenVocabulary expected;
  };
  // An array element takes its position as id. An object key must be a whole decimal number with
  // an optional sign: "+6" becomes 6, while "+", "- 3", " 4", the empty key and the overflowing
  // twenty-digit key are dropped without failing the load.
  const Row rows[] = {
      {R"(["a", "\u2581b", "c"])", {{0, "a"}, {1, "\u2581b"}, {2, "c"}}},
      {R"({"5": "x", "+6": "y", "a": "z"})", {{5, "x"}, {6, "y"}}},
      {R"({"-2": "n", "+": "s", "- 3": "t", " 4": "u", "": "v", "99999999999999999999": "w"})", {{-2, "n"}}},
      {R"([])", {}},
      // Escapes, spacing and repeated keys (the last one counts).
      {"[\"\\u2581a\", \"b\\\"c\",\n \"\\/\"]", {{0, "\u2581a"}, {1, "b\"c"}, {2, "/"}}},
      {R"( { "1" : "x" , "1" : "y" } )", {{1, "y"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(AsrModels::parseVocabulary(write(row.json)), row.expected);
  }
  const auto messages = log.messages("AsrModels");
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Loaded vocabulary with 3 tokens from " + (dir / "parakeet_vocab.json").string()),
            messages.end());
}

TEST_F(AsrVocabularyTest, OtherShapesAndBrokenFilesFail) {
  // All of these are valid JSON, so they get past the parser and fail on shape: one wrong value
  // rejects the whole file.
  for (const char* json : {R"({"1": "a", "2": 3})", R"(["a", 1])", R"({"1": {"x": "y"}})", R"(42)", R"("text")",
                           R"([["a"]])", R"(["a", null])"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(failure(write(json)), "Failed to load ASR models: Vocabulary file has unexpected format");
  }
  // These fail as text instead: an unclosed array, trailing characters, a UTF-8 lead byte without
  // its continuation, and an encoded surrogate.
  for (const char* text : {"[\"a\", 1", "[\"a\"] x", "[\"\xC3\x28\"]", "[\"\xED\xA0\x80\"]"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(failure(write(text)), "Failed to load ASR models: Vocabulary parsing failed");
  }
  const fs::path broken = write("not json at all");
  EXPECT_EQ(failure(broken), "Failed to load ASR models: Vocabulary parsing failed");
  const auto messages = log.messages("AsrModels");
  ASSERT_FALSE(messages.empty());
  // The log names the full path, which the thrown message leaves out.
  EXPECT_TRUE(messages.back().starts_with("Failed to load or parse vocabulary file at " + broken.string() + ": "));

  const fs::path missing = dir / "elsewhere" / "vocab.json";
  EXPECT_EQ(failure(missing), "ASR model 'vocab.json' not found at: " + missing.string());
  EXPECT_EQ(log.messages("AsrModels").back(),
            "Vocabulary file not found at " + missing.string() +
                ". Please ensure the vocab file is downloaded with the models.");
}

}  // namespace
