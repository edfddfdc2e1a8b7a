/*
 * Runs SSML text through the tag parser and the processor and checks the plain text and
 * pronunciation overrides that come out. Lenient reading replaces complete sub, say-as and phoneme
 * tags and keeps other markup as written, while strict reading reports broken tags of those three
 * kinds as errors. The parser returns tags from last to first, but overrides come out in word
 * order, with indexes counted in the finished text. Ill-formed UTF-8 is an error even in lenient
 * reading.
 */
#include <gtest/gtest.h>

#include "speech/frontend/TTS/SSML/SSMLProcessor.hpp"
#include "speech/frontend/TTS/SSML/SSMLTagParser.hpp"
#include "speech/frontend/TTS/Shared/TTSError.hpp"

namespace vocastrand::frontend {
namespace {

TEST(SSMLProcessorTest, RewritesTagsAndLeavesOtherMarkupAsWritten) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Tag and attribute names match in any case, and an alias keeps its outer spaces. A tag without
  // its required attribute, or closed under another name, stays as written. In the nested row only
  // the inner say-as is replaced: the outer sub stays and its alias is not used. An empty alias is
  // still a valid one and removes the content.
  const Case cases[] = {
      {"plain text, no markup", "plain text, no markup"},
      {"a < b and c > d", "a < b and c > d"},
      {"Ask <sub alias=\"Doctor\">Dr.</sub> Lee", "Ask Doctor Lee"},
      {"Ask <SUB ALIAS='Doctor'>Dr.</Sub> Lee", "Ask Doctor Lee"},
      {"Ask <sub alias=\" Doctor \">Dr.</sub> Lee", "Ask  Doctor  Lee"},
      {"on <say-as interpret-as=\"date\" format=\"dmy\">25.12.2024</say-as>",
       "on twenty-fifth December twenty twenty-four"},
      {"<say-as interpret-as=\" Cardinal \">3.5</say-as>", "three point five"},
      {"<say-as interpret-as=\"unknown\"> x </say-as>", " x "},
      {"<sub>Dr.</sub>", "<sub>Dr.</sub>"},
      {"<sub title=\"x\">Dr.</sub>", "<sub title=\"x\">Dr.</sub>"},
      {"<say-as format=\"dmy\">1.2.2024</say-as>", "<say-as format=\"dmy\">1.2.2024</say-as>"},
      {"<phoneme alphabet=\"ipa\">x</phoneme>", "<phoneme alphabet=\"ipa\">x</phoneme>"},
      {"<sub alias=\"x\">Dr.</say-as>", "<sub alias=\"x\">Dr.</say-as>"},
      {"<sub alias=\"x\">unclosed", "<sub alias=\"x\">unclosed"},
      {"<sub alias=\"S\"><say-as interpret-as=\"cardinal\">12</say-as></sub>",
       "<sub alias=\"S\">twelve</sub>"},
      {"<speak>Hi <break time=\"1s\"/> <emphasis>there</emphasis></speak>",
       "<speak>Hi <break time=\"1s\"/> <emphasis>there</emphasis></speak>"},
      {"<sub alias=\"\">gone</sub>!", "!"},
  };
  for (const Case& c : cases) {
    const SSMLProcessingResult result = SSMLProcessor::process(c.input);
    EXPECT_EQ(result.text, c.expected) << c.input;
    EXPECT_TRUE(result.phoneticOverrides.empty()) << c.input;
  }
}

TEST(SSMLProcessorTest, AttributeValuesEndAtTheFirstQuoteOfEitherKind) {
  // The value opened with a double quote ends at the apostrophe: the alias is "it".
  EXPECT_EQ(SSMLProcessor::process("<sub alias=\"it's\">x</sub> ok").text, "it ok");
  // The closing quote need not match the opening one, so this counts as a complete attribute and
  // the tag is replaced.
  EXPECT_EQ(SSMLProcessor::process("<sub alias=\"it'>x</sub>").text, "it");
  const auto result = SSMLProcessor::process("<phoneme ph=\"t'm\">tom</phoneme>");
  ASSERT_EQ(result.phoneticOverrides.size(), 1u);
  EXPECT_EQ(result.phoneticOverrides[0].raw, "t");
}

TEST(SSMLProcessorTest, PhonemeTagsBecomeOverridesOfTheWordTheyStart) {
  const auto spaced = SSMLProcessor::process("Say a <phoneme alphabet=\"ipa\" ph=\"t ə m\">tomato</phoneme> now");
  EXPECT_EQ(spaced.text, "Say a tomato now");
  ASSERT_EQ(spaced.phoneticOverrides.size(), 1u);
  const TtsPhoneticOverride& override = spaced.phoneticOverrides[0];
  // Indexes count from zero: "Say" is 0, "a" is 1, "tomato" is 2.
  EXPECT_EQ(override.wordIndex, 2);
  EXPECT_EQ(override.word, "tomato");
  EXPECT_EQ(override.tokens, (std::vector<std::string>{"t", "ə", "m"}));
  // tokens splits the ph value at spaces, giving 3 entries, while scalarTokens has one entry per
  // code point and keeps the spaces, giving 5.
  EXPECT_EQ(override.scalarTokens, (std::vector<std::string>{"t", " ", "ə", " ", "m"}));
  EXPECT_EQ(override.raw, "t ə m");

  // The tag touches the "a" before it, but its content starts with a space, so "tomato" is still a
  // word of its own with index 1. The text keeps the spaces around the content, while the
  // override's word does not.
  const auto glued = SSMLProcessor::process("Say a<phoneme ph=\"təˈmeɪtoʊ\"> tomato </phoneme>");
  ASSERT_EQ(glued.phoneticOverrides.size(), 1u);
  EXPECT_EQ(glued.text, "Say a tomato ");
  EXPECT_EQ(glued.phoneticOverrides[0].wordIndex, 1);
  EXPECT_EQ(glued.phoneticOverrides[0].word, "tomato");
  EXPECT_EQ(glued.phoneticOverrides[0].tokens, (std::vector<std::string>{"təˈmeɪtoʊ"}));
  // The stress mark counts as a code point of its own, which makes nine.
  EXPECT_EQ(glued.phoneticOverrides[0].scalarTokens.size(), 9u);

  // An empty ph is not the same as a missing one: the tag is still replaced and gives an override
  // with one empty token and no scalar tokens.
  const auto empty = SSMLProcessor::process("<phoneme ph=\"\">x</phoneme>");
  ASSERT_EQ(empty.phoneticOverrides.size(), 1u);
  EXPECT_EQ(empty.phoneticOverrides[0].tokens, (std::vector<std::string>{""}));
  EXPECT_TRUE(empty.phoneticOverrides[0].scalarTokens.empty());
}

TEST(SSMLProcessorTest, WordsAreSplitByPunctuationButNotByApostrophesPrimesOrEmoji) {
  struct Case {
    std::string before;
    int index;
  };
  // Each index is the number of words counted in the text before the tag. A hyphen splits, so
  // "well-known " gives 2, and runs of spaces add no empty words. The literal in the prime row is
  // cut in two because "b" is a hex digit and would otherwise extend the escape before it.
  const Case cases[] = {
      {"", 0},
      {"don't ", 1},
      {"well-known ", 2},
      {"rock\xE2\x80\x99n roll ", 3},           // U+2019 is not a phonetic apostrophe
      {"a\xE2\x80\xB2" "b c ", 2},              // prime inside a word
      {"x\xF0\x9F\x98\x80y z ", 2},             // emoji inside a word
      {"#1 is ", 2},                             // the number sign carries Emoji
      {"  spaced   out  ", 2},
  };
  for (const Case& c : cases) {
    // Nothing is put between the two parts, so a nonempty "before" has to end in a space to keep
    // "w" a separate word.
    const std::string text = c.before + "<phoneme ph=\"p\">w</phoneme>";
    const auto result = SSMLProcessor::process(text);
    ASSERT_EQ(result.phoneticOverrides.size(), 1u) << c.before;
    EXPECT_EQ(result.phoneticOverrides[0].wordIndex, c.index) << c.before;
  }
}

TEST(SSMLProcessorTest, SeveralTagsGiveOverridesInWordOrderNamingWordsOfTheFinishedText) {
  // The replacements change the word count: "x" becomes four words and "21" becomes two. Counting
  // in the source would give "two" the index 3, not 7.
  const std::string text =
      "<phoneme ph=\"a\">one</phoneme> <sub alias=\"very long alias words\">x</sub> "
      "<say-as interpret-as=\"cardinal\">21</say-as> <phoneme ph=\"b\">two</phoneme>";
  const auto result = SSMLProcessor::process(text);
  EXPECT_EQ(result.text, "one very long alias words twenty-one two");
  ASSERT_EQ(result.phoneticOverrides.size(), 2u);
  EXPECT_EQ(result.phoneticOverrides[0].word, "one");
  EXPECT_EQ(result.phoneticOverrides[0].wordIndex, 0);
  EXPECT_EQ(result.phoneticOverrides[1].word, "two");
  EXPECT_EQ(result.phoneticOverrides[1].wordIndex, 7);  // one very long alias words twenty one two
}

TEST(SSMLTagParserTest, ReturnsTagsFromLastToFirstWithTheirRanges) {
  const std::string text = "x <sub alias=\"A\">a</sub> y <phoneme ph=\"p\">b</phoneme>";
  const auto tags = SSMLTagParser::parse(text);
  // With the last tag first, a caller can replace ranges in this order without shifting the
  // offsets of the tags still to come.
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Phoneme>(tags[0].type));
  // The range is in bytes, runs from the opening tag through the closing tag, and its end is
  // exclusive.
  EXPECT_EQ(text.substr(tags[0].begin, tags[0].end - tags[0].begin), "<phoneme ph=\"p\">b</phoneme>");
  // The tag names no alphabet, so this is the default.
  EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[0].type).alphabet, "ipa");
  EXPECT_EQ(text.substr(tags[1].begin, tags[1].end - tags[1].begin), "<sub alias=\"A\">a</sub>");
  const auto sayAs = SSMLTagParser::parse("<say-as interpret-as=\"date\">1/2/2000</say-as>");
  ASSERT_EQ(sayAs.size(), 1u);
  EXPECT_FALSE(std::get<SSMLParsedTag::SayAs>(sayAs[0].type).format.has_value());
}

TEST(SSMLProcessorTest, StrictReadingNamesMalformedTags) {
  // Positions count from 1, so the tag after "Hi " is at character 4. A closing tag with no
  // opening one is malformed too. In the nested row the outer sub is reported, although the inner
  // say-as is complete. Names in messages are lowercase whatever the input used.
  const std::pair<std::string, std::string> malformed[] = {
      {"Hi <sub alias=\"x\">unclosed", "malformed SSML <sub> tag at character 4"},
      {"<phoneme alphabet=\"ipa\">x</phoneme>", "malformed SSML <phoneme> tag at character 1"},
      {"ok</say-as>", "malformed SSML <say-as> tag at character 3"},
      {"<sub alias=\"S\"><say-as interpret-as=\"cardinal\">1</say-as></sub>", "malformed SSML <sub> tag at character 1"},
      {"<SAY-AS>", "malformed SSML <say-as> tag"},
  };
  for (const auto& [text, message] : malformed) {
    try {
      SSMLProcessor::processStrict(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const TTSError& error) {
      EXPECT_EQ(error.kind(), TTSErrorKind::processingFailed);
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
  // Only the three known tags are checked, and by their whole name: "subtle" begins with "sub" but
  // passes through as other markup.
  EXPECT_EQ(SSMLProcessor::processStrict("<speak>Ask <sub alias=\"Doctor\">Dr.</sub> <subtle/></speak>").text,
            "<speak>Ask Doctor <subtle/></speak>");
}

TEST(SSMLProcessorTest, IllFormedUtf8IsAClearError) {
  // The second text has no tag at all, so the encoding has to be checked even when there is
  // nothing to rewrite.
  for (const std::string& text : {std::string("a\xFF<sub alias=\"x\">y</sub>"), std::string("no markup \xC3")}) {
    try {
      SSMLProcessor::process(text);
      ADD_FAILURE() << "no error";
    } catch (const TTSError& error) {
      EXPECT_NE(std::string(error.what()).find("Processing failed: SSML text is not valid UTF-8"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vocastrand::frontend
