#include "speech/tts/pockettts/PocketTtsSynthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "speech/frontend/TTS/Shared/AudioPostProcessor.hpp"
#include "speech/tts/pockettts/PocketTtsSessionBuilder.hpp"
#include "tests/speech/tts/pockettts/PocketTtsFailures.hpp"
#include "tests/speech/tts/pockettts/PocketTtsSpeakingFixture.hpp"
#include "tests/support/ChildProcess.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
using vocastrand::tts::PocketTtsModelPlacement;
using namespace pockettts_test;
namespace synth = PocketTtsSynthesizer;
using Placement = PocketTtsModelPlacement;

const std::string exhausted = "PocketTTS generation exhausted the KV cache before completing the text: ";

class PocketTtsSynthTest : public pockettts_test::PocketTtsSpeakingTest,
                           public ::testing::WithParamInterface<Placement> {
 protected:
  synth::Context context(PocketTtsLanguage language = PocketTtsLanguage::english) {
    return {loadedStore(language, GetParam())};
  }
  static synth::Request request(std::string text, float temperature = 0.0f, std::optional<std::uint64_t> seed = {}) {
    return {.text = std::move(text), .temperature = temperature, .seed = seed};
  }
  Delivery stream(const synth::Context& bound, const synth::Request& request, const std::string& voice = "alba") {
    auto frames = synth::synthesizeStreaming(bound, request, voice);
    return readAll(frames);
  }
};

INSTANTIATE_TEST_SUITE_P(Placements, PocketTtsSynthTest,
                         ::testing::Values(Placement::gpu, Placement::ane, Placement::aneState),
                         pockettts_test::placementName);

TEST_P(PocketTtsSynthTest, EachChunkGivesItsEndAndPaddingFramesWithExactIndices) {
  // From the voice at 30 the end comes at step 9. A short sentence start pads 3 frames after the
  // end (9 + 3 + 2 = 14 frames); the chunks of a long text pad 1 (12 frames each).
  const auto bound = context();
  const auto shortText = stream(bound, request("Hello there."));
  EXPECT_EQ(shortText.errorText(), "(none)");
  EXPECT_EQ(shortText.indices(), expectedIndices({14}));
  EXPECT_EQ(firstSamples(shortText), expectedFirstSamples(30, {14}));
  for (const auto& frame : shortText.frames) {
    EXPECT_EQ(frame.samples.size(), 1920u);
    EXPECT_EQ(frame.chunkCount, 1);
    // On the stateful placement the frames come from a session fed the whole text.
    EXPECT_EQ(frame.utteranceIndex, GetParam() == Placement::aneState ? std::optional<int>(0) : std::nullopt);
  }

  // Two sentences of 40 words do not fit one chunk (30 + 2 × 263 cache positions); the Mimi
  // decoder's counter runs on into the second chunk while its latents start again.
  const auto longText = stream(bound, request(sentence(40) + " " + sentence(40)));
  EXPECT_EQ(longText.errorText(), "(none)");
  EXPECT_EQ(longText.indices(), expectedIndices({12, 12}));
  EXPECT_EQ(firstSamples(longText), expectedFirstSamples(30, {12, 12}));
  for (const auto& frame : longText.frames) EXPECT_EQ(frame.chunkCount, 2);
}

TEST_P(PocketTtsSynthTest, EndThresholdAndCacheBudgetDecideWhereAChunkStops) {
  struct Case {
    PocketTtsLanguage pack;
    int voicePosition;
    int frames;
    std::string error;
  };
  const Case cases[] = {
      // −4.0 is no end: the estimate for one word (37 frames) ends the chunk quietly.
      {PocketTtsLanguage::german, 30, 37, "(none)"},
      // −3.99 is an end: at step 17 from 490 its 5 trailing frames just fit the 22 left.
      {PocketTtsLanguage::german, 490, 22, "(none)"},
      // Room 7 from 505: an end at step 2 delivers steps 0 to 6 and ends well.
      {PocketTtsLanguage::german, 505, 7, "(none)"},
      // An end at step 3 does not leave room for its padding: 7 frames, then the failure.
      {PocketTtsLanguage::italian, 505, 7, "Processing failed: " + exhausted + "conditioning ended at position 505, capacity 512"},
      // From 500 the cache allows 12 frames; an end at step 8 comes too late, and so does none.
      {PocketTtsLanguage::italian, 500, 12, "Processing failed: " + exhausted + "conditioning ended at position 500, capacity 512"},
      {PocketTtsLanguage::portuguese, 500, 12, "Processing failed: " + exhausted + "conditioning ended at position 500, capacity 512"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(int(test.pack)) + " from " + std::to_string(test.voicePosition));
    auto frames = synth::synthesizeStreaming(context(test.pack), request("Word."), voiceAt(test.voicePosition));
    const auto delivery = readAll(frames);
    EXPECT_EQ(delivery.indices(), expectedIndices({test.frames}));
    EXPECT_EQ(delivery.errorText(), test.error);
  }
}

TEST_P(PocketTtsSynthTest, EqualSeedsRepeatTheFramesBitForBitAndNoSeedDrawsAFreshOne) {
  const auto bound = context();
  const auto samples = [&](std::optional<std::uint64_t> seed) {
    const auto delivery = stream(bound, request("Hello there.", 0.7f, seed));
    EXPECT_EQ(delivery.frames.size(), 14u);
    std::vector<float> all;
    for (const auto& frame : delivery.frames) all.insert(all.end(), frame.samples.begin(), frame.samples.end());
    return all;
  };
  const auto first = samples(7);
  EXPECT_EQ(first, samples(7));
  EXPECT_NE(first, samples(8));
  EXPECT_NE(samples(std::nullopt), samples(std::nullopt));
  // The noise changes the frames: at temperature 0 they are the noiseless ones.
  EXPECT_NE(first, [&] {
    std::vector<float> all;
    for (const auto& frame : stream(bound, request("Hello there.", 0.0f, 7)).frames) {
      all.insert(all.end(), frame.samples.begin(), frame.samples.end());
    }
    return all;
  }());
}

TEST_P(PocketTtsSynthTest, OneShotJoinsTheFramesDeEssesOnRequestAndWritesA16BitWav) {
  const auto bound = context();
  const auto plain = synth::synthesize(bound, request(sentence(40) + " " + sentence(40)), "alba", false);
  EXPECT_EQ(plain.frameCount, 24);
  EXPECT_FALSE(plain.eosStep.has_value());
  ASSERT_EQ(plain.samples.size(), 24u * 1920u);
  const auto expected = expectedFirstSamples(30, {12, 12});
  for (std::size_t frame = 0; frame < 24; ++frame) {
    EXPECT_EQ(plain.samples[frame * 1920], expected[frame]);
    EXPECT_EQ(plain.samples[frame * 1920 + 1919], expected[frame]);
  }

  const auto deEssed = synth::synthesize(bound, request(sentence(40) + " " + sentence(40)), "alba", true);
  auto filtered = plain.samples;
  vocastrand::frontend::AudioPostProcessor::applyTtsPostProcessing(filtered, 24000.0f, -3.0f, false);
  EXPECT_EQ(deEssed.samples, filtered);
  EXPECT_NE(deEssed.samples, plain.samples);

  testsupport::TempDir dir;
  const auto file = dir / "speech.wav";
  dir.write("speech.wav", std::string(plain.audio.begin(), plain.audio.end()));
  const auto soxi = [&](const char* option) {
    const auto result = testsupport::runProcess({"soxi", option, file.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return result.standardOutput;
  };
  EXPECT_EQ(soxi("-r"), "24000\n");
  EXPECT_EQ(soxi("-c"), "1\n");
  EXPECT_EQ(soxi("-b"), "16\n");
  EXPECT_EQ(soxi("-s"), std::to_string(24 * 1920) + "\n");
}

TEST_P(PocketTtsSynthTest, AVoiceThatCannotBeHadFailsTheCallItself) {
  EXPECT_ANY_THROW(synth::synthesizeStreaming(context(), request("Hello."), "nobody"));
}

TEST_P(PocketTtsSynthTest, AnErrorDuringGenerationEndsTheStreamAfterTheFramesAlreadyOut) {
  // The Mimi decoder of this pack fails at its 21st frame: in the second chunk, after 8 of its frames.
  const auto delivery = stream(context(PocketTtsLanguage::spanish), request(sentence(40) + " " + sentence(40)));
  EXPECT_EQ(delivery.indices(), [] {
    auto pairs = expectedIndices({12, 8});
    return pairs;
  }());
  EXPECT_NE(delivery.errorText().find("mimi_decoder"), std::string::npos) << delivery.errorText();
}

TEST_P(PocketTtsSynthTest, ADroppedStreamStopsItsGeneration) {
  // Ten chunks of 12 frames; the consumer leaves after the first frame.
  std::string text;
  for (int i = 0; i < 10; ++i) text += sentence(40) + " ";
  const auto bound = context();
  {
    auto frames = synth::synthesizeStreaming(bound, request(text), "alba");
    ASSERT_TRUE(frames.next().has_value());
  }  // dropping the stream waits for its generation to stop
  std::size_t chunksStarted = 0;
  for (const auto& line : log.messages("PocketTtsSynthesizer")) chunksStarted += line.starts_with("Stream chunk ") && line.find(" bytes") != std::string::npos;
  for (const auto& line : log.messages("PocketTtsSession")) chunksStarted += line.starts_with("Session chunk ") && line.find(" bytes") != std::string::npos;
  EXPECT_GE(chunksStarted, 1u);
  EXPECT_LT(chunksStarted, 10u);
}

TEST(PocketTtsSynthEntries, RefuseAnUnboundCallAndAnUnusableTemperature) {
  const synth::Context unbound;
  const PocketTtsVoiceData voice;
  const std::string noStore = "PocketTtsSynthesizer requires a model store context.";
  EXPECT_EQ(failureText([&] { synth::synthesize(unbound, {.text = "Hi."}, "alba", false); }), noStore);
  EXPECT_EQ(failureText([&] { synth::synthesize(unbound, {.text = "Hi."}, voice, false); }), noStore);
  EXPECT_EQ(failureText([&] { synth::synthesizeStreaming(unbound, {.text = "Hi."}, "alba"); }), noStore);
  EXPECT_EQ(failureText([&] { synth::synthesizeStreaming(unbound, {.text = "Hi."}, voice); }), noStore);
  EXPECT_EQ(failureText([&] { synth::makeSession(unbound, voice, 0.7f, 1, PocketTtsLanguage::english); }), noStore);
  EXPECT_EQ(failureText([&] { synth::makeStateSession(unbound, voice, 0.7f, 1, PocketTtsLanguage::english, 512); }),
            noStore);

  // With a store bound (not even loaded), the temperature is refused before anything is read.
  const synth::Context bound{std::make_shared<PocketTtsModelStore>(PocketTtsLanguage::english, std::nullopt,
                                                                   vocastrand::tts::PocketTtsPrecision::fp16,
                                                                   Placement::gpu, PocketTtsComputeUnits{})};
  for (const float temperature : {-0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(temperature);
    const auto refused = [](const std::string& text) {
      EXPECT_TRUE(text.starts_with("PocketTTS temperature must be a finite number of at least 0")) << text;
    };
    refused(failureText([&] { synth::synthesize(bound, {.text = "Hi.", .temperature = temperature}, voice, false); }));
    refused(failureText([&] { synth::synthesizeStreaming(bound, {.text = "Hi.", .temperature = temperature}, voice); }));
    refused(failureText([&] { synth::makeSession(bound, voice, temperature, 1, PocketTtsLanguage::english); }));
    refused(failureText(
        [&] { synth::makeStateSession(bound, voice, temperature, 1, PocketTtsLanguage::english, 512); }));
  }
}

}  // namespace
