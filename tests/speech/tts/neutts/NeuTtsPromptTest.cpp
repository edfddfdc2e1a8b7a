#include "speech/tts/neutts/NeuTtsPrompt.hpp"

#include <gtest/gtest.h>

#include "tests/support/NeuTtsForge.hpp"

namespace {

using namespace vocastrand::neutts;
using Ids = testsupport::NeuTtsSpecialIds;
using NeuTtsPrompt::SpeakerReference;

std::shared_ptr<const NeuTtsBpeTokenizer> forged(const testsupport::NeuTtsTokenizerOptions& options = {}) {
  return NeuTtsBpeTokenizer::fromJsonText(testsupport::neuTtsTokenizerJson(options));
}

template <class Body>
NeuTtsPromptError promptError(Body&& body) {
  try {
    body();
  } catch (const NeuTtsPromptError& error) {
    return error;
  }
  ADD_FAILURE() << "no prompt error";
  return NeuTtsPromptError::missingSpecialToken("none");
}

TEST(NeuTtsPromptTest, NeutralJoinsBothTextsInOneEncodingAndEmotionsSeparateThem) {
  const auto tokenizer = forged();
  const SpeakerReference reference{{0, 5, 65535}, "hi"};
  const std::vector<int> speech{Ids::speechZero, Ids::speechZero + 5, Ids::speechZero + 65535};
  std::vector<int> neutral{Ids::textStart, 104, 105, 32, 258, 111, Ids::textEnd, Ids::generationStart};
  neutral.insert(neutral.end(), speech.begin(), speech.end());
  EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer, "hello", reference, "neutral"), neutral);
  // The text's first word is encoded without a space: h e l l o merges to hell, o.
  std::vector<int> happy{Ids::textStart, 104, 105, Ids::happy, 258, 111, Ids::textEnd, Ids::generationStart};
  happy.insert(happy.end(), speech.begin(), speech.end());
  EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer, "hello", reference, "happy"), happy);
  const std::pair<const char*, int> emotions[] = {{"angry", Ids::angry}, {"disgusted", Ids::disgusted},
                                                  {"fearful", Ids::fearful}, {"sad", Ids::sad},
                                                  {"surprised", Ids::surprised}};
  for (const auto& [emotion, id] : emotions) {
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer, "hello", reference, emotion).at(3), id) << emotion;
  }
}

TEST(NeuTtsPromptTest, UnknownEmotionsAndMissingTokensFailInOrder) {
  const auto tokenizer = forged();
  const SpeakerReference reference{{1}, "hi"};
  auto error = promptError([&] { NeuTtsPrompt::buildIds(*tokenizer, "x", reference, "Happy"); });
  EXPECT_EQ(error.kind(), NeuTtsPromptErrorKind::unknownEmotion);
  EXPECT_EQ(std::string(error.what()),
            "Unknown emotion 'Happy'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
  const auto plain = forged({.withEmotions = false});
  error = promptError([&] { NeuTtsPrompt::buildIds(*plain, "x", reference, "sad"); });
  EXPECT_EQ(std::string(error.what()), "Special token <|SAD|> missing from tokenizer vocabulary");
  // Neutral needs no emotion token.
  EXPECT_EQ(NeuTtsPrompt::buildIds(*plain, "x", reference, "neutral").size(), 8u);
  EXPECT_EQ(std::string(NeuTtsPromptError::unknownSpeaker("Emily").what()),
            "Unknown speaker 'Emily'. Available: emily, paul, sophie, steven");
}

TEST(NeuTtsPromptTest, PromptOf768IdsIsAcceptedAnd769Refused) {
  const auto tokenizer = forged();
  // "hi" + " " + "x" is 4 ids ("hi" is two, " x" two bytes), plus 3 markers: 7 before the codes.
  const SpeakerReference fits{std::vector<std::int64_t>(761, 9), "hi"};
  EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer, "x", fits, "neutral").size(), 768u);
  const SpeakerReference over{std::vector<std::int64_t>(762, 9), "hi"};
  const auto error = promptError([&] { NeuTtsPrompt::buildIds(*tokenizer, "x", over, "neutral"); });
  EXPECT_EQ(error.kind(), NeuTtsPromptErrorKind::promptTooLong);
  EXPECT_EQ(error.count(), 769);
  EXPECT_EQ(error.window(), 768);
  EXPECT_EQ(std::string(error.what()), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
}

TEST(NeuTtsPromptTest, ExtractCodesKeepsOnlyTheSpeechRange) {
  const auto tokenizer = forged();
  const std::vector<int> ids{Ids::speechZero + 5, Ids::generationEnd, Ids::speechZero + 65536, Ids::speechZero - 1};
  EXPECT_EQ(NeuTtsPrompt::extractCodes(*tokenizer, ids), std::vector<int>{5});
  EXPECT_EQ(NeuTtsPrompt::extractCodes(*tokenizer, {Ids::speechZero, 104, Ids::speechZero + 65535}),
            (std::vector<int>{0, 65535}));
}

TEST(NeuTtsPromptTest, SpeechZeroFoundInTheVocabularyAlone) {
  const auto tokenizer = forged({.speechZeroInVocabularyOnly = true});
  ASSERT_FALSE(tokenizer->addedTokens().contains("<|speech_0|>"));
  EXPECT_EQ(NeuTtsPrompt::special(*tokenizer, "<|speech_0|>"), Ids::speechZero);
  EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer, "x", {{2}, "hi"}, "neutral").back(), Ids::speechZero + 2);
  EXPECT_EQ(NeuTtsPrompt::extractCodes(*tokenizer, {Ids::speechZero + 3}), std::vector<int>{3});
}

TEST(NeuTtsPromptTest, CurlyQuotesBecomeStraightAndCompatibilityFormsFold) {
  EXPECT_EQ(NeuTtsPrompt::normalizeText("\u2018a\u2019 \u201Cb\u201D"), "'a' \"b\"");
  EXPECT_EQ(NeuTtsPrompt::normalizeText("\uFF21\uFF22 \uFB01ne"), "AB fine");
  const auto tokenizer = forged();
  EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer, "\u2019", {{}, "\uFF48i"}, "neutral"),
            (std::vector<int>{Ids::textStart, 104, 105, 32, 39, Ids::textEnd, Ids::generationStart}));
}

TEST(NeuTtsPromptTest, SpeakerReferencesDecodeOrNameTheirFault) {
  const auto reference = SpeakerReference::decode(R"({"text": "hi", "codes": [0, 65535], "extra": 1})", "f.json");
  EXPECT_EQ(reference.codes, (std::vector<std::int64_t>{0, 65535}));
  EXPECT_EQ(reference.text, "hi");
  EXPECT_EQ(reference.encode(), R"({"codes":[0,65535],"text":"hi"})");
  struct Case {
    const char* json;
    const char* detail;
  };
  const Case cases[] = {
      {R"({"codes": [1, 65536], "text": "hi"})", "code 65536 is outside 0...65535"},
      {R"({"codes": [-1], "text": "hi"})", "code -1 is outside 0...65535"},
      {R"({"codes": [18446744073709551615], "text": "hi"})", "code 18446744073709551615 is outside 0...65535"},
      {R"({"codes": [1.5], "text": "hi"})", "\"codes\" holds 1.5, not an integer"},
      {R"({"text": "hi"})", "\"codes\" is not an array of integers"},
      {R"({"codes": [1]})", "\"text\" is not a string"},
      {R"([1])", "not a JSON object"},
  };
  for (const auto& c : cases) {
    const auto error = promptError([&] { SpeakerReference::decode(c.json, "samples/paul.json"); });
    EXPECT_EQ(error.kind(), NeuTtsPromptErrorKind::invalidSpeakerReference) << c.json;
    EXPECT_EQ(std::string(error.what()), std::string("Speaker reference samples/paul.json is invalid: ") + c.detail);
  }
}

}  // namespace
