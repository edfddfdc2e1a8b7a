// The SenseVoice recognizer's text steps without a model: tags lifted out of a raw decoded string
// with the language picked, and the greedy CTC collapse it decodes with.
#include <gtest/gtest.h>

#include "speech/asr/ctc/CtcGreedyDecoder.hpp"
#include "speech/asr/sensevoice/SenseVoiceManager.hpp"

namespace {

using vocastrand::asr::sensevoice::SenseVoiceTranscription;
using vocastrand::asr::sensevoice::transcriptionFromRaw;

TEST(SenseVoiceTags, TagsAreLiftedOutAndTheLanguagePicked) {
  struct Case {
    const char* raw;
    SenseVoiceTranscription expected;
  };
  const std::vector<Case> cases = {
      {"<|en|><|NEUTRAL|><|Speech|><|woitn|>hello world",
       {"hello world", "en", {"en", "NEUTRAL", "Speech", "woitn"}}},
      {"<|HAPPY|><|BGM|><|ja|> こんにちは <|ko|>", {"こんにちは", "ja", {"HAPPY", "BGM", "ja", "ko"}}},
      {"<|HAPPY|><|Speech|> hi", {"hi", "HAPPY", {"HAPPY", "Speech"}}},
      {"<|EN|>loud", {"loud", "EN", {"EN"}}},  // compared case-sensitively: not a language, but the first tag
      {"no tags at all\t", {"no tags at all", std::nullopt, {}}},
      {"<||><|Speech|>text", {"text", "", {"", "Speech"}}},
      {"<|nospeech|>", {"", "nospeech", {"nospeech"}}},
      {"a <|x|y|> b", {"a <|x|y|> b", std::nullopt, {}}},  // no "|" inside a tag
      {"", {"", std::nullopt, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(transcriptionFromRaw(c.raw), c.expected);
  }
}

TEST(SenseVoiceTags, GreedyCollapseKeepsATokenRepeatedAcrossABlank) {
  using vocastrand::asr::ctc::collapseCtcPath;
  EXPECT_EQ(collapseCtcPath({5, 5, 0, 5, 7, 7}, 0), (std::vector<std::int64_t>{5, 5, 7}));
  EXPECT_EQ(collapseCtcPath({0, 0, 3, 3, 3, 0}, 0), (std::vector<std::int64_t>{3}));
  EXPECT_TRUE(collapseCtcPath({}, 0).empty());
}

}  // namespace
