/*
 * Checks each step that turns text into pieces for speech, from cache budget and normalisation
 * through sentence, clause and word splitting to embedding rows. The tests are independent and pin
 * exact results. Where token counts matter they share a tokenizer that gives one token per
 * character, so each limit can be worked out by hand. The chunking tests join the steps: sentences
 * merge up to a limit, and what does not fit is split further, with each piece measured in its
 * normalised form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/text/Utf8.hpp"
#include "speech/tts/pockettts/PocketTtsTextPreparation.hpp"
#include "tests/support/RecordingLog.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
using namespace vocastrand::tts::pockettts::PocketTtsSynthesizer;
using Chunks = std::vector<TextChunk>;
using Texts = std::vector<std::string>;
constexpr auto english = PocketTtsLanguage::english;
constexpr auto french = PocketTtsLanguage::french24L;

}  // namespace

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {
// googletest finds a printer by argument-dependent lookup, so this must stand in the namespace of
// TextChunk. In the anonymous namespace it would not be found, and a failed comparison would show
// raw bytes.
void PrintTo(const TextChunk& chunk, std::ostream* out) { *out << "{\"" << chunk.text << "\", " << chunk.isMidSentence << "}"; }
}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer

namespace {

// One piece per printable ASCII character and the word-start mark: a text of n characters (all
// printable ASCII) encodes to n + 1 tokens.
SentencePieceTokenizer characterTokenizer() {
  // The equal scores leave no choice to the segmentation, since no piece is longer than one
  // character. Each space becomes the mark too, so "a b" gives four tokens: mark, a, mark, b.
  std::vector<SentencePieceProto::Piece> pieces{{"\xE2\x96\x81", -1.0f}};
  for (char c = '!'; c <= '~'; ++c) pieces.push_back({std::string(1, c), -1.0f});
  return SentencePieceTokenizer(pieces);
}

// Gives the message of the refusal, or a text that matches no expected message when the call
// succeeds. An exception of another type leaves the helper and fails the test.
std::string failureText(int requested, int position) {
  try {
    effectiveMaxTokensPerChunk(requested, position);
  } catch (const PocketTTSError& error) {
    EXPECT_EQ(error.kind(), PocketTTSErrorKind::processingFailed);
    return error.what();
  }
  return "no failure";
}

TEST(PocketTtsTextPrepTest, TokenBudgetLeavesRoomInTheCache) {
  // The budget is the smaller of the request and 512 − position − 1, which keeps one position
  // free: from 500 that is 11, while a request of 40 at position 100 stays 40. At 511 nothing is
  // left, and the call is refused.
  EXPECT_EQ(effectiveMaxTokensPerChunk(512, 0), 511);
  EXPECT_EQ(effectiveMaxTokensPerChunk(512, 500), 11);
  EXPECT_EQ(effectiveMaxTokensPerChunk(512, 510), 1);
  EXPECT_EQ(effectiveMaxTokensPerChunk(40, 100), 40);
  EXPECT_EQ(failureText(512, 511),
            "Processing failed: PocketTTS voice conditioning uses 511 of 512 cache positions, leaving too little room for generation");
  // Both arguments are bad here, and the message pins that the token count is checked before the
  // position.
  EXPECT_EQ(failureText(0, -1), "Processing failed: PocketTTS maxTokensPerChunk must be greater than zero");
  EXPECT_EQ(failureText(1, -1), "Processing failed: PocketTTS voice cache position cannot be negative");
}

TEST(PocketTtsTextPrepTest, VoiceCachePositionCountsPromptRowsOrSnapshotOffsets) {
  // Prompt rows count one more than their number: 125 rows of 1024 floats give 126. Without rows
  // or a snapshot the position is 0.
  EXPECT_EQ(voiceCachePosition(PocketTtsVoiceData{std::vector<float>(125 * 1024), 125, std::nullopt}), 126);
  EXPECT_EQ(voiceCachePosition(PocketTtsVoiceData{}), 0);
  PocketTtsVoiceCacheSnapshot snapshot;
  // A snapshot without layers falls back to its sequence length.
  snapshot.cacheSeqLen = 300;
  EXPECT_EQ(voiceCachePosition(PocketTtsVoiceData{{}, 0, snapshot}), 300);
  // With layers present their offsets decide and the 300 is ignored. The last layer at 200 does
  // not pull the result down from 216.
  snapshot.layers = {{{}, 216}, {{}, 216}, {{}, 200}};
  EXPECT_EQ(voiceCachePosition(PocketTtsVoiceData{{}, 0, snapshot}), 216);
}

TEST(PocketTtsTextPrepTest, NormalisesChunkText) {
  struct Case {
    std::string text;
    bool mid;
    PocketTtsLanguage language;
    std::string normalized;
    int frames;
  };
  // A text of fewer than five words that is not mid-sentence gets these eight leading spaces and 3
  // frames after the end; otherwise it gets no padding and 1 frame.
  const std::string pad(8, ' ');
  // A mid-sentence chunk keeps its small first letter and its comma, and gets no full stop.
  // Otherwise trailing separators such as ":," give way to one full stop, while "?" stays.
  // Guillemets become plain quotes only under French. The empty text is still padded.
  const Case cases[] = {
      {"hello world", false, english, pad + "Hello world.", 3},
      {"the quick brown fox jumps high", false, english, "The quick brown fox jumps high.", 1},
      {"  and then,\n", true, english, "and then,", 1},
      {"wait a moment;", false, english, pad + "Wait a moment.", 3},
      {"so it goes:,", false, english, pad + "So it goes.", 3},
      {"is it?", false, english, pad + "Is it?", 3},
      {"\xC3\x9F" "e is here", false, english, pad + "SSe is here.", 3},
      {"\xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98it\xE2\x80\x99s\xE2\x80\x99", false, english, pad + "\"quoted\" 'it's'.", 3},
      {"a\t\tb \n c", true, english, "a b c", 1},
      {"\xC2\xAB oui \xC2\xBB\xE2\x80\xAF" "dit-il", false, french, pad + "\" oui \" dit-il.", 3},
      {"\xC2\xAB oui \xC2\xBB", false, english, pad + "\xC2\xAB oui \xC2\xBB.", 3},
      {"", false, english, pad, 3},
  };
  for (const auto& c : cases) {
    const auto normalized = normalizeText(c.text, c.mid, c.language);
    EXPECT_EQ(normalized.text, c.normalized) << c.text;
    EXPECT_EQ(normalized.framesAfterEos, c.frames) << c.text;
  }
}

TEST(PocketTtsTextPrepTest, AsciiTextCollapsesTheSameWhiteSpaceAsTheRegularExpression) {
  // Plain ASCII text takes a path without ICU; a text with a non-ASCII letter goes through "\s+".
  for (int c = 1; c < 128; ++c) {
    // The character is doubled so that a collapsed run differs from one that is kept. The letters
    // around it shield it from trimming, so both paths must agree up to the added é.
    const std::string text = "a" + std::string(2, static_cast<char>(c)) + "b";
    EXPECT_EQ(cleanText(text + "\xC3\xA9", english), cleanText(text, english) + "\xC3\xA9") << "character " << c;
  }
}

TEST(PocketTtsTextPrepTest, EstimatesFrames) {
  EXPECT_EQ(estimateRequiredCacheFrames("a b\n\tc"), 44);  // ceil((3 * 0.5 + 2) * 12.5)
  EXPECT_EQ(estimateRequiredCacheFrames(""), 25);
  EXPECT_EQ(estimateMaxFrames("a b  c"), 62);  // (3 + 2) * 12.5 truncated
  // This estimate splits at spaces only: "a\nb" is one word, (1 + 2) * 12.5 = 37.5, cut to 37. The
  // cache estimate above counts words across newlines and tabs as well.
  EXPECT_EQ(estimateMaxFrames("a\nb"), 37);
}

TEST(PocketTtsTextPrepTest, SplitsSentencesAndClauses) {
  struct Case {
    std::string text;
    PocketTtsLanguage language;
    Texts sentences;
  };
  // The dot inside 3.50 does not split, yet each dot of "Wait..." closes a piece of its own. A
  // single initial such as "M." holds under both languages, while "Mme." ends a sentence under
  // English.
  const Case cases[] = {
      {"Dr. Smith came home. He slept.", english, {"Dr. Smith came home.", "He slept."}},
      {"It costs 3.50 today. Fine!", english, {"It costs 3.50 today.", "Fine!"}},
      {"J. Doe wrote it? Yes", english, {"J. Doe wrote it?", "Yes"}},
      {"Wait... then go", english, {"Wait.", ".", ".", "then go"}},
      {"M. Dupont est l\xC3\xA0. Oui.", french, {"M. Dupont est l\xC3\xA0.", "Oui."}},
      {"M. Dupont est l\xC3\xA0. Oui.", english, {"M. Dupont est l\xC3\xA0.", "Oui."}},
      {"Mr. X left. Mme. Y stayed.", english, {"Mr. X left.", "Mme.", "Y stayed."}},
      {"   ", english, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitSentences(c.text, c.language), c.sentences) << c.text;

  EXPECT_EQ(splitAtClauseBoundaries("About 1,000 people came, and left; then: quiet"),
            (Texts{"About 1,000 people came,", "and left;", "then:", "quiet"}));
  // A comma stays inside a number only with a digit on both sides, as in 1,000. With a digit after
  // it alone, it splits.
  EXPECT_EQ(splitAtClauseBoundaries(",1, 2"), (Texts{",", "1,", "2"}));
}

TEST(PocketTtsTextPrepTest, SplitsWordsAndRebalancesALoneLastWord) {
  // At a limit of 21, three words just fit (4 * 3 + 9) and four take 25, so the piece closes
  // there, though five would need only 21 again. Filling greedily gives 3, 3 and 1 words, and the
  // last piece then takes "big" from the one before.
  const auto tokenizer = characterTokenizer();
  // Candidates of k three-letter words: 4k + 9 tokens below five words (padded), 4k + 1 from five.
  EXPECT_EQ(splitAtWordBoundaries("one two six ten red big hot", tokenizer, 21, std::nullopt, english),
            (Texts{"one two six", "ten red", "big hot"}));
  EXPECT_EQ(splitAtWordBoundaries("single", tokenizer, 1, std::nullopt, english), (Texts{"single"}));
  // A word that cannot fit on its own still forms a piece.
  EXPECT_EQ(splitAtWordBoundaries("a enormouslylongword b", tokenizer, 17, std::nullopt, english),
            (Texts{"a", "enormouslylongword", "b"}));
}

TEST(PocketTtsTextPrepTest, ChunksMergeWithinTheBudgetAndRespectTheCache) {
  const auto tokenizer = characterTokenizer();
  // The 511 is the hard token limit, the 50 the size up to which sentences are merged. Empty text
  // still yields one chunk, so the list is not empty.
  EXPECT_EQ(chunkTextWithMetadata("", tokenizer, 511, 50, std::nullopt, english), (Chunks{{"", false}}));
  EXPECT_EQ(chunkTextWithMetadata("  Hi there.\nSee you. ", tokenizer, 511, 50, std::nullopt, english),
            (Chunks{{"Hi there. See you.", false}}));
  // 60 tokens together: the first two sentences (38 tokens) merge, the third stays apart.
  EXPECT_EQ(chunkTextWithMetadata("Alpha beta gamma. Delta epsilon zeta. Eta theta iota kappa.", tokenizer, 511, 50,
                                  std::nullopt, english),
            (Chunks{{"Alpha beta gamma. Delta epsilon zeta.", false}, {"Eta theta iota kappa.", false}}));
  // "        Hello there friend." is 28 tokens and needs 44 cache frames: 28 + 440 + 44 = 512 fits.
  EXPECT_EQ(chunkTextWithMetadata("Hello there friend.", tokenizer, 511, 50, 440, english),
            (Chunks{{"Hello there friend.", false}}));
  // One position more: split by words, the lone last word rebalanced, the rest mid-sentence.
  EXPECT_EQ(chunkTextWithMetadata("Hello there friend.", tokenizer, 511, 50, 441, english),
            (Chunks{{"Hello", false}, {"there friend.", true}}));
}

TEST(PocketTtsTextPrepTest, OversizedSentencesBecomeFittingMidSentenceChunks) {
  const auto tokenizer = characterTokenizer();
  const std::string sentence =
      "When the build finished, the tests ran for a long while, and every one of them passed; then the report was written";
  const int maxTokens = 40;
  const auto chunks = chunkTextWithMetadata(sentence + ". Done.", tokenizer, maxTokens, std::nullopt, std::nullopt, english);
  // The sentence has 114 characters, so a limit of 40 must cut it several times. The checks below
  // rely on chunks between the first and the last.
  ASSERT_GE(chunks.size(), 3u);
  std::string words;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const bool last = i + 1 == chunks.size();
    EXPECT_EQ(chunks[i].isMidSentence, i != 0 && !last) << chunks[i].text;
    // The limit applies to the normalised text, padding included: "When the build finished,"
    // becomes 8 + 24 characters and the mark, 33 tokens.
    const auto normalized = normalizeText(chunks[i].text, chunks[i].isMidSentence, english);
    EXPECT_LE(static_cast<int>(tokenizer.encode(normalized.text).size()), maxTokens) << chunks[i].text;
    // Joining with single spaces must restore the input, which shows that no word is lost,
    // repeated or moved.
    words += (i ? " " : "") + chunks[i].text;
  }
  EXPECT_EQ(words, sentence + ". Done.");
  EXPECT_EQ(chunks.front().text, "When the build finished,");
  EXPECT_EQ(chunks.back(), (TextChunk{"Done.", false}));
}

TEST(PocketTtsTextPrepTest, EmbedsTokensClampingOutOfRangeIds) {
  PocketTtsConstantsBundle constants{{}, std::vector<float>(4001 * 1024), SentencePieceTokenizer(std::string_view{}), {}};
  // Each row starts with its own number, so the first value of a result tells which row was
  // copied.
  for (std::size_t row = 0; row < 4001; ++row) constants.textEmbedTable[row * 1024] = static_cast<float>(row);
  constants.textEmbedTable[5 * 1024 + 1023] = -7.0f;
  // The log has to exist before the call, or the two clamping messages would not be recorded.
  testsupport::RecordingLog log;
  const auto rows = embedTokens({-1, 4001, 5}, constants);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) EXPECT_EQ(row.size(), 1024u);
  EXPECT_EQ(rows[0][0], 0.0f);
  EXPECT_EQ(rows[1][0], 4000.0f);
  EXPECT_EQ(rows[2][0], 5.0f);
  // The value in the last column shows that the row is copied to its full width.
  EXPECT_EQ(rows[2][1023], -7.0f);
  EXPECT_EQ(log.messages("PocketTtsSynthesizer"),
            (Texts{"Token ID -1 out of range [0, 4001), clamping", "Token ID 4001 out of range [0, 4001), clamping"}));
  EXPECT_TRUE(embedTokens({}, constants).empty());
}

}  // namespace
