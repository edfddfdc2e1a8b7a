// The ARPA bigram language model: what a file's lines store, how a word scores after another,
// line endings, sections that are not kept, malformed and undecodable lines.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "speech/asr/ctc/ArpaLanguageModel.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::asr::ctc;
namespace fs = std::filesystem;

// Writes small ARPA files to a temporary directory, loads them and checks the stored entries, the
// scores and the log messages. This sample serves several tests and mixes well-formed lines with a
// back-off that is no number, a pair separated by a space, a trigram section and a line after the
// end marker. File values are base-10 logarithms and the model holds natural ones, so expectations
// multiply by log10ToNat. Loading yields a separate model, so a test can write a second file over
// the first and still compare the two.
const std::string sample = std::string("\\data\\\n") +
                           "ngram 1=3\n"
                           "ngram 2=2\n"
                           "\n"
                           "\\1-grams:\n"
                           "-1\tthe\t-0.5\n"
                           "-2\tcat\n"
                           "  -1.5\tsat\tx\n"
                           "\n"
                           "\\2-grams:\n"
                           "-0.25\tthe\tcat\t-0.1\n"
                           "-0.75\tthe sat\n"
                           "-0.5\tcat sat\t-0.2\n"
                           "\n"
                           "\\3-grams:\n"
                           "-0.1\tthe\tcat\tsat\n"
                           "\\end\\\n"
                           "-3\tlate\n";

class ArpaLanguageModelTest : public ::testing::Test {
 protected:
  // Binary mode keeps carriage returns and odd bytes exactly as given. The unnamed stream is
  // destroyed at the end of its statement, which flushes and closes the file before it is loaded.
  ARPALanguageModel write(const std::string& text) {
    std::ofstream(dir / "lm.arpa", std::ios::binary) << text;
    return ARPALanguageModel::load(dir / "lm.arpa");
  }
  testsupport::TempDir dir;
  testsupport::RecordingLog log;
};

TEST_F(ArpaLanguageModelTest, LinesBecomeNaturalLogEntries) {
  const auto lm = write(sample);
  ASSERT_EQ(lm.unigrams.size(), 3u);
  // The line says -1, and -1 times the natural logarithm of 10 is -2.3025851.
  EXPECT_EQ(lm.unigrams.at("the").logProb, -2.3025851F);
  EXPECT_FLOAT_EQ(lm.unigrams.at("the").backoff, -1.1512926F);
  EXPECT_EQ(lm.unigrams.at("cat").backoff, 0.0F);
  EXPECT_EQ(lm.unigrams.at("sat").backoff, 0.0F);  // a back-off that is no number counts as none
  EXPECT_FLOAT_EQ(lm.bigrams.at("the").at("cat").backoff, -0.1F * ARPALanguageModel::log10ToNat);
  // Words separated by a space are one field: with a back-off field the pair is stored under it.
  EXPECT_FLOAT_EQ(lm.bigrams.at("cat sat").at("-0.2").logProb, -0.5F * ARPALanguageModel::log10ToNat);
  EXPECT_EQ(lm.bigrams.size(), 2u);  // "the sat" had too few fields; trigrams and lines after \end\ add nothing
  EXPECT_EQ(lm.unigrams.count("late"), 0u);
  // The pair line with too few fields was dropped without a message, unlike a line whose
  // probability cannot be parsed.
  EXPECT_TRUE(log.messages("ARPALanguageModel").empty());
}

TEST_F(ArpaLanguageModelTest, WordsScoreTheirBigramElseBackOffToTheirUnigram) {
  const auto lm = write(sample);
  EXPECT_FLOAT_EQ(lm.score("cat", "the"), -0.25F * ARPALanguageModel::log10ToNat);  // no back-off added
  // The pair "the sat" is not stored, so the back-off of "the" (-0.5) is added to the unigram of
  // "sat" (-1.5), giving -2 in base 10.
  EXPECT_FLOAT_EQ(lm.score("sat", "the"), (-0.5F - 1.5F) * ARPALanguageModel::log10ToNat);
  // unkLogProb is already a natural logarithm, so only the back-off is converted.
  EXPECT_FLOAT_EQ(lm.score("dog", "the"), -0.5F * ARPALanguageModel::log10ToNat + ARPALanguageModel::unkLogProb);
  EXPECT_EQ(lm.score("dog"), -23.026F);
  EXPECT_FLOAT_EQ(lm.score("cat", "unknown"), -2.0F * ARPALanguageModel::log10ToNat);  // no unigram: back-off 0
  EXPECT_FLOAT_EQ(lm.score("cat"), -2.0F * ARPALanguageModel::log10ToNat);
  // A model with nothing loaded still gives a score: no back-off and the unknown-word value.
  EXPECT_EQ(ARPALanguageModel().score("cat", "the"), ARPALanguageModel::unkLogProb);
}

TEST_F(ArpaLanguageModelTest, CarriageReturnLineEndsReadTheSame) {
  std::string crlf;
  // Each line feed becomes a carriage return and a line feed. The comparison below fails if the
  // carriage return stays attached to a section header or to a line's last field.
  for (const char c : sample) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto plain = write(sample);
  const auto windows = write(crlf);
  EXPECT_EQ(windows.unigrams, plain.unigrams);
  EXPECT_EQ(windows.bigrams, plain.bigrams);
  // No final line feed, no \end\ line: the last line still counts.
  const auto unterminated = write("\\1-grams:\n-1\ta\n-2\tb");
  EXPECT_EQ(unterminated.unigrams.size(), 2u);
}

TEST_F(ArpaLanguageModelTest, MalformedAndUndecodableLinesAreSkippedAndReadingGoesOn) {
  // Three lines are bad in different ways: a probability that is no number, bytes that are not
  // valid UTF-8, and a lone word under a section that is not kept.
  const auto lm = write("\\1-grams:\nabc\tword\n-1\tgood\n-1\tbad\xFF\xFE\n-2\tlater\n\\4-grams:\nnope\n");
  EXPECT_EQ(lm.unigrams.size(), 2u);
  EXPECT_TRUE(lm.unigrams.count("good"));
  EXPECT_TRUE(lm.unigrams.count("later"));  // reading went on past the undecodable line
  const auto messages = log.messages("ARPALanguageModel");
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], "Skipping malformed ARPA line: abc\tword");
  // Each undecodable byte is shown as one replacement character, so the message itself stays valid
  // text.
  EXPECT_EQ(messages[1], "Skipping malformed ARPA line: -1\tbad\uFFFD\uFFFD");
  EXPECT_EQ(messages[2], "Skipping malformed ARPA line: nope");
}

TEST_F(ArpaLanguageModelTest, ValuesThatAreNotFiniteNumbersNeverReachAScore) {
  // Probabilities that are no finite number lose their line; back-offs count as none.
  const auto lm = write("\\1-grams:\nnan\tnan-word\ninf\tinf-word\n-inf\tminus-inf-word\n1e39\thuge-word\n"
                        "-1\tnan-backoff\tnan\n-1\tinf-backoff\t-inf\n-1\tplain\n"
                        "\\2-grams:\nnan\tplain\tplain\n-1\tplain\tnan-backoff\t1e39\n");
  // The three left are "nan-backoff", "inf-backoff" and "plain". The value 1e39 is lost with the
  // others because it is beyond the largest float, about 3.4e38.
  EXPECT_EQ(lm.unigrams.size(), 3u);
  EXPECT_EQ(lm.unigrams.at("nan-backoff").backoff, 0.0F);
  EXPECT_EQ(lm.unigrams.at("inf-backoff").backoff, 0.0F);
  EXPECT_EQ(lm.bigrams.at("plain").size(), 1u);
  EXPECT_EQ(lm.bigrams.at("plain").at("nan-backoff").backoff, 0.0F);
  // The list includes words whose lines were dropped, so the unknown-word path is covered along
  // with the stored entries.
  for (const std::string word : {"nan-word", "inf-word", "huge-word", "plain", "nan-backoff", "inf-backoff"}) {
    SCOPED_TRACE(word);
    EXPECT_TRUE(std::isfinite(lm.score(word)));
    EXPECT_TRUE(std::isfinite(lm.score(word, std::string("inf-backoff"))));
    EXPECT_TRUE(std::isfinite(lm.score(word, std::string("plain"))));
  }
  // Four unigram lines and one bigram line are reported. A back-off that is not finite is replaced
  // without a message.
  EXPECT_EQ(log.messages("ARPALanguageModel").size(), 5u);
}

TEST_F(ArpaLanguageModelTest, AMissingFileCannotBeOpened) {
  const auto error = testsupport::thrownBy<ARPAError>([&] { ARPALanguageModel::load(dir / "none.arpa"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::string(error->what()), "Cannot open ARPA file: " + (dir / "none.arpa").string());
  // A directory in place of a file must fail with the same error type.
  EXPECT_THROW(ARPALanguageModel::load(dir.path()), ARPAError);
}

TEST_F(ArpaLanguageModelTest, LongFilesAreReadAcrossChunkBoundaries) {
  std::string text = "\\1-grams:\n";
  // The text comes to roughly 250 kB with lines of differing length, so fixed-size reads will end
  // in the middle of lines.
  for (int i = 0; i < 20000; ++i) text += "-" + std::to_string(i % 7) + "\tword" + std::to_string(i) + "\n";
  const auto lm = write(text);
  // A line cut at a boundary and not joined again would change this count or lose a word.
  ASSERT_EQ(lm.unigrams.size(), 20000u);
  // 19999 is 7 * 2857, so the last line reads "-0" and the expected value is zero.
  EXPECT_FLOAT_EQ(lm.unigrams.at("word19999").logProb, -(19999 % 7) * ARPALanguageModel::log10ToNat);
}

}  // namespace
