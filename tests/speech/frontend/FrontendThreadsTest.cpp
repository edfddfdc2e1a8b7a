#include <gtest/gtest.h>

#include <thread>

#include "speech/frontend/TTS/SSML/SSMLProcessor.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/frontend/TTS/Shared/PhonemeChunker.hpp"

namespace vocastrand::frontend {
namespace {

// The shared patterns, break iterators and grammar store are built on first use; many threads
// starting at once must all see them whole and get the same answers as one thread alone.
TEST(FrontendThreadsTest, ConcurrentCallsGiveTheSingleThreadedResults) {
  const std::string reply = "(ii) At 3:30 PM the '80s \xF0\x9F\x9A\x80 cost 3.14; i. done\n";
  const std::string ssml = "Say <phoneme ph=\"t ə\">to</phoneme> <say-as interpret-as=\"ordinal\">22</say-as>";
  struct Results {
    std::string passes;
    std::string normalized;
    SSMLProcessingResult ssml;
    std::vector<std::string> chunks;
  };
  const auto run = [&] {
    return Results{EnglishTextNormalizer::spellNumericForms(EnglishTextNormalizer::spellRomanEnumerators(reply)),
                   EnglishTextNormalizer::normalizeForFrontend(reply), SSMLProcessor::process(ssml),
                   PhonemeChunker::chunk(reply, 7, false)};
  };
  std::vector<Results> results(8);
  {
    std::vector<std::jthread> threads;
    for (Results& slot : results) threads.emplace_back([&] { slot = run(); });
  }
  const Results alone = run();
  EXPECT_EQ(alone.passes, "(two) At three thirty p m the eighties \xF0\x9F\x9A\x80 cost three point one four; one. done\n");
  for (const Results& r : results) {
    EXPECT_EQ(r.passes, alone.passes);
    EXPECT_EQ(r.normalized, alone.normalized);
    EXPECT_EQ(r.ssml.text, alone.ssml.text);
    EXPECT_EQ(r.ssml.phoneticOverrides, alone.ssml.phoneticOverrides);
    EXPECT_EQ(r.chunks, alone.chunks);
  }
}

}  // namespace
}  // namespace vocastrand::frontend
