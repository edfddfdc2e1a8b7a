// Fuzzes SSML reading and the say-as speller with generated and mutated markup. Built with
// AddressSanitizer and UBSan over the code under test: any memory or undefined-behaviour fault
// aborts the run. Every input must give either a result or a TTSError; nothing else may escape.

#include <gtest/gtest.h>

#include <random>

#include "speech/frontend/TTS/SSML/SSMLProcessor.hpp"
#include "speech/frontend/TTS/SSML/SayAsInterpreter.hpp"
#include "speech/frontend/TTS/Shared/TTSError.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// Pieces are joined blindly, so whole tags, half tags and stray quotes all occur. The two long
// numbers are the largest signed 64-bit value and one too big for that type. Every piece is
// well-formed UTF-8 by itself, so joined text is as well, and ill-formed input comes only from
// mutated().
const std::vector<std::string> kFragments = {
    "<", ">", "</", "/>", "phoneme", "PHONEME", "sub", "Sub", "say-as", "SAY-AS", " ", "\t", "\n", " ph=", " alias=",
    " interpret-as=", " format=", " alphabet=", "\"", "'", "=", "cardinal", "ordinal", "date", "time", "year",
    "digits", "telephone", "fraction", "characters", "dmy", "ymd", "12", "3.5", "1/2", "10:05", "5'30\"", "-",
    "+", "/", ":", ".", ",", "0", "9223372036854775807", "99999999999999999999", "x", "word",
    "\xC3\xA9", "e\xCC\x81", "\xF0\x9F\x98\x80", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9", "\xCA\xBC",
    "\xE2\x80\xB2", "\xD9\xA3", "\xC2\xBD", "\xE2\x80\xA6", "\xC9\x99", "#", "*",
};

// Complete tags, so that a few small edits still leave input that gets past the tag matching.
const std::vector<std::string> kSeeds = {
    "Say a <phoneme alphabet=\"ipa\" ph=\"t ə m\">tomato</phoneme> now",
    "Ask <sub alias=\"Doctor\">Dr.</sub> Lee on <say-as interpret-as=\"date\" format=\"dmy\">25.12.2024</say-as>",
    "<sub alias='S'><say-as interpret-as='cardinal'>12</say-as></sub> <phoneme ph='a'>b</phoneme>",
    "<speak><break time=\"1s\"/><say-as interpret-as=\"time\">5'30\"</say-as></speak>",
};

std::string generated(std::mt19937& random) {
  std::string text;
  // Zero pieces is possible, which covers the empty input.
  const int pieces = static_cast<int>(random() % 40);
  for (int i = 0; i < pieces; ++i) text += kFragments[random() % kFragments.size()];
  return text;
}

std::string mutated(std::mt19937& random) {
  std::string text = kSeeds[random() % kSeeds.size()];
  const int edits = 1 + static_cast<int>(random() % 6);
  // An erase can leave nothing, and the modulo by text.size() below would then divide by zero, so
  // the loop stops on empty text.
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = random() % text.size();
    switch (random() % 4) {
      case 0: text.erase(at, 1 + random() % 4); break;
      case 1: text.insert(at, kFragments[random() % kFragments.size()]); break;
      case 2: text[at] = static_cast<char>(random() % 256); break;  // may break UTF-8
      // Joins a prefix to a suffix that starts anywhere: with "abcdef", at 4 and start 1 give
      // "abcdbcdef", a repeat, while a start after 4 drops bytes.
      default: text = text.substr(0, at) + text.substr(random() % text.size()); break;
    }
  }
  return text;
}

// The ASSERT macros only return from this function, so the caller has to check HasFatalFailure
// itself to stop.
void checkOneInput(const std::string& text) {
  for (const bool strict : {false, true}) {
    try {
      const SSMLProcessingResult result = strict ? SSMLProcessor::processStrict(text) : SSMLProcessor::process(text);
      ASSERT_TRUE(isValidUtf8(text)) << "ill-formed input accepted";
      ASSERT_TRUE(isValidUtf8(result.text)) << text;
      // Equal neighbours are allowed, since two tags can start inside the same word.
      for (std::size_t i = 1; i < result.phoneticOverrides.size(); ++i) {
        ASSERT_LE(result.phoneticOverrides[i - 1].wordIndex, result.phoneticOverrides[i].wordIndex) << text;
      }
      for (const TtsPhoneticOverride& override : result.phoneticOverrides) {
        ASSERT_GE(override.wordIndex, 0);
        ASSERT_EQ(override.scalarTokens.size(), scalarCount(override.raw));
      }
      // No tag can start without '<', so such text must come back byte for byte.
      if (text.find('<') == std::string::npos) {
        ASSERT_EQ(result.text, text);
      }
    } catch (const TTSError& error) {
      ASSERT_EQ(error.kind(), TTSErrorKind::processingFailed);
      // Lenient reading may fail only on ill-formed UTF-8, while strict reading may also reject
      // malformed tags.
      ASSERT_TRUE(strict || !isValidUtf8(text)) << "lenient reading failed on well-formed text: " << error.what();
    }
  }
}

TEST(SSMLFuzz, GeneratedAndMutatedMarkupNeverCrashes) {
  // The seed is fixed and the standard defines this generator's output, so a failing input comes
  // up again on the next run.
  std::mt19937 random(20261213);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = (i % 2 == 0) ? generated(random) : mutated(random);
    checkOneInput(text);
    if (HasFatalFailure()) return;
  }
}

TEST(SSMLFuzz, SayAsReadsArbitraryContentOfEveryKind) {
  const std::vector<std::string> kinds = {"characters", "spell-out", "cardinal", "number",    "ordinal", "year",
                                          "digits",     "date",      "time",     "telephone", "fraction", "other"};
  const std::vector<std::string> formats = {"mdy", "dmy", "ymd", "md", "dm", "y", "m", "d", "x"};
  std::mt19937 random(42);
  for (int i = 0; i < 20000; ++i) {
    const std::string content = repairUtf8(generated(random));
    const std::string& kind = kinds[random() % kinds.size()];
    // About half the calls pass no format. The kind "other" and the format "x" take the paths for
    // unrecognised names.
    const std::string result = random() % 2 ? SayAsInterpreter::interpret(content, kind)
                                            : SayAsInterpreter::interpret(content, kind, formats[random() % formats.size()]);
    ASSERT_TRUE(isValidUtf8(result)) << kind << ": " << content;
  }
}

}  // namespace
}  // namespace vocastrand::frontend
