// Custom vocabulary files: the JSON and simple formats, the choice between them, sanitising of
// terms and aliases with its warnings, and the errors of files that do not decode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "speech/asr/ctc/ContextBiasingConstants.hpp"
#include "speech/asr/ctc/CustomVocabulary.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"
#include "speech/text/Utf8.hpp"
#include "tests/support/WordListLexicon.hpp"

namespace {

using namespace vocastrand::asr::ctc;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Drives the vocabulary loaders with small files and compares the resulting terms, settings,
// warnings and errors. The fixture writes the contents into a temporary folder, a loader turns the
// path into a context, and shared helpers compare the terms field by field. Most tests are tables
// whose rows pair file contents with expected results. A term's weight also tells the formats
// apart: simple lines give 10, while JSON leaves the weight absent unless the file sets it. Tests
// of warnings create the recording log before loading, so that it captures what the load says.
struct ExpectedTerm {
  ExpectedTerm(std::string text_, std::optional<Strings> aliases_ = std::nullopt, std::optional<float> weight_ = std::nullopt)
      : text(std::move(text_)), aliases(std::move(aliases_)), weight(weight_) {}
  std::string text;
  // Absent and empty are different values here: a term that loses its aliases to sanitising is
  // expected to have nullopt, not an empty list.
  std::optional<Strings> aliases;
  std::optional<float> weight;
};

// GoogleTest builds a new fixture object for each test, so files written by one test are never
// seen by another.
class CustomVocabularyFilesTest : public ::testing::Test {
 protected:
  // Binary mode keeps carriage returns and invalid bytes exactly as given. Writing again under the
  // same name replaces the earlier file, which lets the tables reuse one name per row. The stream
  // is closed before the path is returned, so a loader sees the full contents.
  fs::path write(const std::string& contents, const std::string& name = "vocabulary.txt") {
    const fs::path file = dir / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
    return file;
  }
  // The size check comes first because the loop indexes both lists. A failed ASSERT leaves only
  // this helper, so the calling test goes on with its next check. Weights are compared exactly,
  // including whether they are present.
  static void expectTerms(const CustomVocabularyContext& context, const std::vector<ExpectedTerm>& expected) {
    ASSERT_EQ(context.terms.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("term " + std::to_string(i));
      EXPECT_EQ(context.terms[i].text, expected[i].text);
      EXPECT_EQ(context.terms[i].aliases, expected[i].aliases);
      EXPECT_EQ(context.terms[i].weight, expected[i].weight);
    }
  }
  // The settings a context has when the file names none. The simple format has no place for
  // settings, so its contexts must match these too.
  static void expectDefaults(const CustomVocabularyContext& context) {
    EXPECT_FLOAT_EQ(context.alpha, 0.5F);
    EXPECT_FLOAT_EQ(context.minCtcScore, -12.0F);
    EXPECT_FLOAT_EQ(context.minSimilarity, 0.52F);
    EXPECT_FLOAT_EQ(context.minCombinedConfidence, 0.54F);
    EXPECT_EQ(context.minTermLength, 3);
  }
  testsupport::TempDir dir;
};

TEST_F(CustomVocabularyFilesTest, SimpleFormatLinesBecomeTermsWithAliases) {
  struct Case {
    std::string file;
    std::vector<ExpectedTerm> terms;
  };
  // Only the first colon splits a line, so "a:b:c" is the term "a" with the alias "b:c". Blank
  // aliases between commas are dropped, and a line with nothing before its colon gives no term. A
  // line whose first non-blank character is # is a comment.
  const std::vector<Case> cases = {
      {"NVIDIA: nvidia, n vidia,, ", {{"NVIDIA", Strings{"nvidia", "n vidia"}, 10.0F}}},
      {"a:b:c\n:orphan alias\n", {{"a", Strings{"b:c"}, 10.0F}}},
      {"   # indented comment\n#tight comment\nKubernetes\n", {{"Kubernetes", std::nullopt, 10.0F}}},
      {"\t Acme Corp \t\n\n\n", {{"Acme Corp", std::nullopt, 10.0F}}},
      // Every line-break character ends a line; CR LF is one break.
      {"One\u2028Two\u0085Three\r\nFour\vFive\fSix\rSeven\u2029Eight",
       {{"One", {}, 10.0F}, {"Two", {}, 10.0F}, {"Three", {}, 10.0F}, {"Four", {}, 10.0F}, {"Five", {}, 10.0F},
        {"Six", {}, 10.0F}, {"Seven", {}, 10.0F}, {"Eight", {}, 10.0F}}},
      // Aliases that sanitise to nothing leave the term without aliases; a control character in an
      // alias removes its other white space.
      {"Term: \u00A0 , x\u200By\tz", {{"Term", Strings{"x\u200Byz"}, 10.0F}}},
      {"", {}},
      {"# only comments\n   \n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto context = CustomVocabularyContext::loadFromSimpleFormat(write(c.file));
    expectTerms(context, c.terms);
    expectDefaults(context);
    for (const auto& term : context.terms) {
      // The simple format can express only text and aliases, so the token ids and the per-term
      // similarity stay unset.
      EXPECT_FALSE(term.tokenIds || term.ctcTokenIds || term.minSimilarity);
      EXPECT_EQ(term.textLowercased, vocastrand::text::lowercased(term.text));
    }
  }
}

TEST_F(CustomVocabularyFilesTest, JsonTermsAreSanitisedAndWarnedAbout) {
  struct Case {
    std::string termJson;
    std::vector<ExpectedTerm> terms;
    // The whole list in order, so an empty list asserts that the load logged nothing under this
    // category.
    Strings warnings;
  };
  // Several findings on one term share a message, joined by commas, as for "R2D2". A term of
  // control characters alone is warned about twice, once for its contents and once for being
  // skipped. Warnings quote the text before sanitising. Aliases are cleaned without a warning:
  // "AT&T" loses two of its three and is reported only for its own ampersand.
  const std::vector<Case> cases = {
      {R"({"text": "Café"})", {{"Café"}}, {"Term 'Café': contains diacritics - consider adding ASCII alias"}},
      // Decomposed: the same warning.
      {R"({"text": "Cafe\u0301"})", {{"Cafe\u0301"}}, {"Term 'Cafe\u0301': contains diacritics - consider adding ASCII alias"}},
      {R"({"text": "R2D2"})", {{"R2D2"}}, {"Term 'R2D2': contains numbers, contains unusual characters"}},
      {R"({"text": "\t\n"})", {}, {"Term '\t\n': contains control characters", "Term '\t\n' is empty after sanitization, skipping"}},
      {R"({"text": "Acme\tCorp"})", {{"AcmeCorp"}}, {"Term 'Acme\tCorp': contains control characters"}},
      {R"({"text": "rock-'n'-roll"})", {{"rock-'n'-roll"}}, {}},
      {R"({"text": "AT&T", "aliases": ["\t", "\n\r", "a t and t"], "weight": 2.5})",
       {{"AT&T", Strings{"a t and t"}, 2.5F}},
       {"Term 'AT&T': contains unusual characters"}},
      {R"({"text": "Kubernetes", "aliases": ["\t", "\r\n"]})", {{"Kubernetes"}}, {}},
      // A line separator is white space but no control character: it stays.
      {R"({"text": "Kubernetes", "aliases": ["\u2028"]})", {{"Kubernetes", Strings{"\u2028"}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.termJson);
    testsupport::RecordingLog log;
    const auto context = CustomVocabularyContext::load(write(R"({"terms": [)" + c.termJson + "]}", "v.json"));
    expectTerms(context, c.terms);
    EXPECT_EQ(log.messages("CustomVocabulary"), c.warnings);
    for (const auto& record : log.records()) EXPECT_EQ(record.type, vocastrand::AppLogger::recordType(vocastrand::AppLogger::Level::warning));
  }
}

// Shows that a vocabulary with many similar terms does not flood the log: each kind of finding is
// logged in full for its first term, and the rest are added up at the end.
TEST_F(CustomVocabularyFilesTest, RepeatedWarningsAreSaidOnceWithACount) {
  std::string terms;
  for (int i = 0; i < 1000; ++i) terms += R"({"text": "Café"},)";
  for (int i = 0; i < 3; ++i) terms += R"({"text": "R2D2"}, {"text": "\t"},)";
  // The last entry carries no trailing comma, which keeps the joined array valid JSON.
  terms += R"({"text": "Plain"})";
  testsupport::RecordingLog log;
  const auto context = CustomVocabularyContext::load(write(R"({"terms": [)" + terms + "]}", "v.json"));
  // 1000 "Café", 3 "R2D2" and 1 "Plain" make 1004. The 3 tab terms are empty after sanitising and
  // are dropped.
  EXPECT_EQ(context.terms.size(), 1004u);
  // The first four messages follow file order. Each later count leaves out the term already named,
  // so 1000 repeats give 999 and 3 give 2. The skipped terms are summed up first, then the reasons
  // in alphabetical order.
  EXPECT_EQ(log.messages("CustomVocabulary"),
            (Strings{"Term 'Café': contains diacritics - consider adding ASCII alias",
                     "Term 'R2D2': contains numbers, contains unusual characters",
                     "Term '\t': contains control characters", "Term '\t' is empty after sanitization, skipping",
                     "2 more terms are empty after sanitization, skipping them",
                     "2 more terms: contains control characters",
                     "999 more terms: contains diacritics - consider adding ASCII alias",
                     "2 more terms: contains numbers, contains unusual characters"}));
}

TEST_F(CustomVocabularyFilesTest, JsonValuesAreKeptClampedOrDefaulted) {
  // Unknown keys are ignored at the top level and inside a term, and a null value counts as
  // absent. For minTermLength a number such as 4.0 is accepted because it has no fractional part.
  const auto context = CustomVocabularyContext::load(write(R"({
    "alpha": 0.25, "minCtcScore": -9, "minSimilarity": 0.7, "minCombinedConfidence": 0.6, "minTermLength": 4.0,
    "unknownKey": [1, 2],
    "terms": [
      {"text": "Zelda", "weight": 3, "tokenIds": [4, 5], "ctcTokenIds": [7], "minSimilarity": 1.7, "extra": true},
      {"text": "Link", "minSimilarity": -0.2, "aliases": null, "weight": null},
      {"text": "Link", "minSimilarity": 0.35}
    ]})", "v.json"));
  EXPECT_FLOAT_EQ(context.alpha, 0.25F);
  EXPECT_FLOAT_EQ(context.minCtcScore, -9.0F);
  EXPECT_FLOAT_EQ(context.minSimilarity, 0.7F);
  EXPECT_FLOAT_EQ(context.minCombinedConfidence, 0.6F);
  EXPECT_EQ(context.minTermLength, 4);
  ASSERT_EQ(context.terms.size(), 3u);  // duplicates kept, in file order
  EXPECT_EQ(context.terms[0], CustomVocabularyTerm("Zelda", 3.0F, std::nullopt, std::vector<std::int64_t>{4, 5},
                                                    std::vector<std::int64_t>{7}, 1.0F));
  // Per-term similarity is clamped to the range 0 to 1: 1.7 becomes 1, -0.2 becomes 0, and 0.35
  // stays as it is.
  EXPECT_EQ(context.terms[0].minSimilarity, 1.0F);
  EXPECT_EQ(context.terms[1].minSimilarity, 0.0F);
  EXPECT_EQ(context.terms[1].weight, std::nullopt);
  EXPECT_EQ(context.terms[2].minSimilarity, 0.35F);
  EXPECT_EQ(context.terms[1].textLowercased, "link");

  // An empty terms array is a valid file, and every setting left out takes its default.
  const auto empty = CustomVocabularyContext::load(write(R"({"terms": []})", "empty.json"));
  EXPECT_TRUE(empty.terms.empty());
  expectDefaults(empty);

  // Written back as a JSON file, the context loads the same.
  const auto again = CustomVocabularyContext::load(write(context.jsonText(), "again.json"));
  // Clamped values are what gets written, so the second load has nothing left to change and full
  // equality holds.
  EXPECT_EQ(again, context);
  // Unset fields are left out and not written as null, but a similarity of 0 is a set value and
  // stays. The lower-cased text is derived on load and is not stored.
  EXPECT_EQ(context.terms[1].jsonText(), R"({"minSimilarity":0.0,"text":"Link"})");
}

// The choice rests on one byte: an opening brace means JSON, anything else means simple lines. The
// expected weights show which path ran, since simple terms carry 10.
TEST_F(CustomVocabularyFilesTest, TheFirstByteAfterBlanksAndAByteOrderMarkChoosesTheFormat) {
  struct Case {
    std::string file;
    std::vector<ExpectedTerm> terms;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // A brace later in the line does not count: "Kube: {not json}" is a simple term with an alias.
  // Empty and all-blank files load as zero terms and raise no error.
  const std::vector<Case> cases = {
      {" \t\r\n {\"terms\": [{\"text\": \"Kube\"}]}", {{"Kube"}}},
      // A byte-order mark before the object: still JSON.
      {bom + "{\"terms\": [{\"text\": \"Kube\", \"weight\": 2}]}", {{"Kube", std::nullopt, 2.0F}}},
      {bom + "\n  {\"terms\": []}", {}},
      // A byte-order mark before simple lines is not part of the first term.
      {bom + "Alpha\nBeta: b", {{"Alpha", std::nullopt, 10.0F}, {"Beta", Strings{"b"}, 10.0F}}},
      {"Kube: {not json}", {{"Kube", Strings{"{not json}"}, 10.0F}}},
      {"", {}},
      {" \n\t ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    expectTerms(CustomVocabularyContext::loadVocabularyFile(write(c.file)), c.terms);
  }
  // The two loaders skip the mark themselves too.
  expectTerms(CustomVocabularyContext::load(write(bom + R"({"terms": [{"text": "Go"}]})")), {{"Go"}});
  expectTerms(CustomVocabularyContext::loadFromSimpleFormat(write(bom + "Go")), {{"Go", std::nullopt, 10.0F}});
}

// Each failure carries a kind for callers and a text that names the place as a path with
// zero-based indexes, such as terms[0].tokenIds[1].
TEST_F(CustomVocabularyFilesTest, FilesThatDoNotDecodeFailWithTheirPlace) {
  struct Case {
    std::string json;
    CustomVocabularyErrorKind kind;
    // Compared as a prefix, because the JSON parser's own detail may follow the fixed part.
    std::string description;
  };
  // The largest 32-bit float is about 3.4e38, so 4e38 and 1e39 parse as doubles but are refused
  // when narrowed. 1e999 exceeds even a double and therefore fails earlier, in parsing, without a
  // path to the value.
  const std::vector<Case> cases = {
      {R"({"terms": [)", CustomVocabularyErrorKind::dataCorrupted, "The vocabulary file is not valid JSON: "},
      {R"([1, 2])", CustomVocabularyErrorKind::typeMismatch,
       "The vocabulary file has the top level of the wrong type: expected an object"},
      {R"({"alpha": 1})", CustomVocabularyErrorKind::keyNotFound, "The vocabulary file has no \"terms\" at the top level"},
      {R"({"terms": [{"text": "a"}, {"weight": 1}]})", CustomVocabularyErrorKind::keyNotFound,
       "The vocabulary file has no \"text\" at terms[1]"},
      {R"({"terms": [{"text": "a", "weight": "heavy"}]})", CustomVocabularyErrorKind::typeMismatch,
       "The vocabulary file has terms[0].weight of the wrong type: expected a number"},
      {R"({"terms": [{"text": "a", "tokenIds": [1, 2.5]}]})", CustomVocabularyErrorKind::typeMismatch,
       "The vocabulary file has terms[0].tokenIds[1] of the wrong type: expected an integer"},
      {R"({"terms": [{"text": 5}]})", CustomVocabularyErrorKind::typeMismatch,
       "The vocabulary file has terms[0].text of the wrong type: expected a string"},
      {R"({"terms": {"text": "a"}})", CustomVocabularyErrorKind::typeMismatch,
       "The vocabulary file has terms of the wrong type: expected an array"},
      {R"({"terms": [], "minTermLength": 2.5})", CustomVocabularyErrorKind::typeMismatch,
       "The vocabulary file has minTermLength of the wrong type: expected an integer"},
      // Numbers beyond the double range, and numbers beyond the float range that would load as
      // infinities.
      {R"({"terms": [{"text": "a", "weight": 1e999}]})", CustomVocabularyErrorKind::dataCorrupted,
       "The vocabulary file is not valid JSON: "},
      {R"({"terms": [{"text": "a", "weight": 1e39}]})", CustomVocabularyErrorKind::dataCorrupted,
       "The vocabulary file is not valid JSON: terms[0].weight (1e+39) does not fit a 32-bit float"},
      {R"({"terms": [{"text": "a"}, {"text": "b", "weight": -1e39}]})", CustomVocabularyErrorKind::dataCorrupted,
       "The vocabulary file is not valid JSON: terms[1].weight (-1e+39) does not fit a 32-bit float"},
      {R"({"terms": [{"text": "a", "minSimilarity": 4e38}]})", CustomVocabularyErrorKind::dataCorrupted,
       "The vocabulary file is not valid JSON: terms[0].minSimilarity (4e+38) does not fit a 32-bit float"},
      {R"({"terms": [], "alpha": -1e300})", CustomVocabularyErrorKind::dataCorrupted,
       "The vocabulary file is not valid JSON: alpha (-1e+300) does not fit a 32-bit float"},
      {R"({"terms": [], "minTermLength": 1e999})", CustomVocabularyErrorKind::dataCorrupted,
       "The vocabulary file is not valid JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    testsupport::RecordingLog log;
    const auto error = testsupport::thrownBy<CustomVocabularyError>(
        [&] { CustomVocabularyContext::load(write(c.json, "bad.json")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_TRUE(std::string(error->what()).starts_with(c.description)) << error->what();
    // A file that fails to decode is reported by the exception alone, with nothing logged as well.
    EXPECT_TRUE(log.messages("CustomVocabulary").empty());
  }
  // A file past the size bound (sparse: no disk is used) is refused before it is read, by every
  // loader.
  const fs::path large = dir / "large.json";
  // The opening brace makes this look like JSON to the loader that picks the format.
  std::ofstream(large) << "{";
  // One byte over the limit, the smallest size that must be refused.
  fs::resize_file(large, CustomVocabularyContext::maximumFileBytes + 1);
  for (const auto& load : std::vector<std::function<CustomVocabularyContext(const fs::path&)>>{
           CustomVocabularyContext::load, CustomVocabularyContext::loadFromSimpleFormat,
           CustomVocabularyContext::loadVocabularyFile}) {
    const auto tooLarge = testsupport::thrownBy<CustomVocabularyError>([&] { load(large); });
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->kind(), CustomVocabularyErrorKind::tooLarge);
    EXPECT_STREQ(tooLarge->what(), "The vocabulary file is larger than the 128 MB a vocabulary file may hold");
  }
  // In UTF-8 the byte E9 opens a three-byte sequence, but a newline follows, so the text is
  // malformed. The simple format reports this with the same kind as broken JSON.
  const auto notUtf8 = testsupport::thrownBy<CustomVocabularyError>(
      [&] { CustomVocabularyContext::loadVocabularyFile(write("Caf\xE9\n")); });
  ASSERT_TRUE(notUtf8);
  EXPECT_EQ(notUtf8->kind(), CustomVocabularyErrorKind::dataCorrupted);
  // A file that cannot be found surfaces as the standard filesystem error, not as a vocabulary
  // error, so callers have two exception types to handle.
  EXPECT_THROW(CustomVocabularyContext::loadVocabularyFile(dir / "missing.txt"), fs::filesystem_error);
  EXPECT_THROW(CustomVocabularyContext::load(dir / "missing.json"), fs::filesystem_error);
}

// Runs real words through the whole path: a simple file is loaded, its order is compared with the
// list, and the term count then selects the rescorer settings.
TEST_F(CustomVocabularyFilesTest, AWordListAboveAHundredTermsLoadsWholeIntoTheTopTier) {
  std::ifstream list(testsupport::wordListPath);
  std::string file;
  Strings expected;
  for (std::string word; std::getline(list, word);) {
    // Words with an apostrophe are left out of both the file and the expected list, so the two
    // stay in step.
    if (word.find('\'') != std::string::npos) continue;
    file += word + "\n";
    expected.push_back(word);
    // Stops at 150 words, which puts the count well above the hundred that the test's name refers
    // to.
    if (expected.size() == 150) break;
  }
  const auto context = CustomVocabularyContext::loadVocabularyFile(write(file));
  ASSERT_EQ(context.terms.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(context.terms[i].text, expected[i]);
  // The settings depend on the number of terms loaded, so dropped or merged terms could move the
  // vocabulary into another tier.
  const auto tier = ContextBiasingConstants::rescorerConfig(static_cast<std::int64_t>(context.terms.size()));
  EXPECT_FLOAT_EQ(tier.minSimilarity, 0.6F);
  EXPECT_FLOAT_EQ(tier.cbw, 4.5F);
}

}  // namespace
