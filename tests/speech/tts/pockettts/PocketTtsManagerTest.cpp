/*
 * Runs the manager against a hub filled by the fixture, from loading a pack to audio in each form
 * it can be returned. initialize() opens the speaking calls and cleanup() closes them again, while
 * voice cloning works without either. The forged English model ends at a fixed cache position, so
 * the frame count depends on where the voice's stored cache starts, and the tests use that count
 * to tell which voice was spoken. The manager() helper publishes the language pack before it
 * builds the manager, which is returned uninitialized.
 */
#include "speech/tts/pockettts/PocketTtsManager.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "speech/tts/pockettts/PocketTtsSynthesizer.hpp"
#include "tests/speech/tts/pockettts/PocketTtsFailures.hpp"
#include "tests/speech/tts/pockettts/PocketTtsSpeakingFixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vocastrand::tts::pockettts;
using vocastrand::tts::PocketTtsModelPlacement;
using vocastrand::tts::PocketTtsPrecision;
using pockettts_test::expectedFirstSamples;
using pockettts_test::notFoundText;
using pockettts_test::firstSamples;
using pockettts_test::readAll;
namespace synth = PocketTtsSynthesizer;

class PocketTtsManagerTest : public pockettts_test::PocketTtsSpeakingTest {
 protected:
  std::unique_ptr<PocketTtsManager> manager(PocketTtsLanguage language = PocketTtsLanguage::english,
                                            PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu,
                                            std::string voice = "alba") {
    // The pack has to be on the hub before initialize() asks for it. Tests that need further
    // files, such as another voice, add them to the hub themselves.
    publish(language);
    return std::make_unique<PocketTtsManager>(std::move(voice), language, base(), PocketTtsPrecision::fp16, placement);
  }
  // A count that stays the same between two points shows that nothing was fetched from the hub in
  // between.
  std::size_t hubFileRequests() const { return fileRequests().size(); }
};

TEST_F(PocketTtsManagerTest, EverySpeakingCallNeedsInitializeAndCleanupTakesItBackWithoutUnloading) {
  const auto speaker = manager();
  const PocketTtsVoiceData voice = pockettts_test::voiceAt(30);
  testsupport::TempDir dir;
  dir.write("kept.wav", "old contents");
  // The lambdas hold references to the speaker, the voice and the directory, so all three are
  // declared above the list. It is built once and run both before initialize() and after
  // cleanup().
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"synthesize", [&] { speaker->synthesize("Hi.", std::nullopt, 0.0f); }},
      {"synthesize voice data", [&] { speaker->synthesize("Hi.", voice, 0.0f); }},
      {"synthesizeDetailed", [&] { speaker->synthesizeDetailed("Hi.", std::nullopt, 0.0f); }},
      {"synthesizeStreaming", [&] { speaker->synthesizeStreaming("Hi.", std::nullopt, 0.0f); }},
      {"synthesizeStreaming voice data", [&] { speaker->synthesizeStreaming("Hi.", voice, 0.0f); }},
      {"makeSession", [&] { speaker->makeSession(std::nullopt, 0.0f); }},
      {"makeSession voice data", [&] { speaker->makeSession(voice, 0.0f); }},
      {"synthesizeToFile", [&] { speaker->synthesizeToFile("Hi.", dir / "kept.wav", std::nullopt, 0.0f); }},
  };
  const auto allRefused = [&] {
    EXPECT_FALSE(speaker->isAvailable());
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name);
      EXPECT_EQ(notFoundText(call), "PocketTTS model not initialized");
    }
    // The old file stays where the call failed.
    EXPECT_EQ(testsupport::readFile(dir / "kept.wav"), "old contents");
  };
  allRefused();
  // None of the refused calls may start a download on its own.
  EXPECT_EQ(hubFileRequests(), 0u);

  speaker->initialize();
  EXPECT_TRUE(speaker->isAvailable());
  const std::size_t afterLoad = hubFileRequests();
  speaker->initialize();
  // Initializing again while ready asks the hub for nothing.
  EXPECT_EQ(hubFileRequests(), afterLoad);
  speaker->cleanup();
  allRefused();
  speaker->initialize();
  EXPECT_TRUE(speaker->isAvailable());
  // cleanup() only withdrew the permission to speak: becoming available again needs no new file
  // request.
  EXPECT_EQ(hubFileRequests(), afterLoad);
  const auto lines = log.messages("PocketTtsManager");
  // All three initialize() calls log the line, including the one made while the manager was
  // already ready.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "PocketTtsManager initialized"), 3);
  EXPECT_EQ(speaker->language(), PocketTtsLanguage::english);
}

TEST_F(PocketTtsManagerTest, SpeaksAsBytesResultStreamSessionAndFile) {
  const auto speaker = manager();
  speaker->initialize();
  // The reference result for the other forms. The byte comparisons below hold because those calls
  // pass the same text and settings.
  const auto detailed = speaker->synthesizeDetailed("Hello there.", std::nullopt, 0.0f, false);
  EXPECT_EQ(detailed.frameCount, 14);
  EXPECT_EQ(speaker->synthesize("Hello there.", std::nullopt, 0.0f, false), detailed.audio);
  // Voice data that starts at 30, as the default voice "alba" does, so passing the data directly
  // must give the same bytes as going by name.
  EXPECT_EQ(speaker->synthesize("Hello there.", pockettts_test::voiceAt(30), 0.0f, false), detailed.audio);

  auto stream = speaker->synthesizeStreaming("Hello there.", std::nullopt, 0.0f);
  EXPECT_EQ(firstSamples(readAll(stream)), expectedFirstSamples(30, {14}));

  const auto session = speaker->makeSession(std::nullopt, 0.0f, 3);
  session->enqueue("Hello there.");
  // Marks the end of the text, so that reading all the frames below can come to an end.
  session->finish();
  const auto spoken = readAll(session->frames());
  EXPECT_EQ(firstSamples(spoken), expectedFirstSamples(30, {14}));

  testsupport::TempDir dir;
  dir.write("speech.wav", "old contents");
  speaker->synthesizeToFile("Hello there.", dir / "speech.wav", std::nullopt, 0.0f, false);
  const auto written = testsupport::readFile(dir / "speech.wav");
  // Equality over the whole file shows that the old contents were replaced and not added to.
  EXPECT_EQ(written, std::string(detailed.audio.begin(), detailed.audio.end()));
  const auto lines = log.messages("PocketTtsManager");
  EXPECT_EQ(lines.back(), "Saved synthesized audio to: speech.wav");

  // A failing synthesis leaves the file as it was.
  EXPECT_ANY_THROW(speaker->synthesizeToFile("Hello there.", dir / "speech.wav", "nobody", 0.0f, false));
  EXPECT_EQ(testsupport::readFile(dir / "speech.wav"), written);
  EXPECT_ANY_THROW(speaker->synthesizeToFile("Hello there.", dir / "speech.wav", std::nullopt, -1.0f, false));
  EXPECT_EQ(testsupport::readFile(dir / "speech.wav"), written);
}

TEST_F(PocketTtsManagerTest, TheDefaultVoiceIsReadWhenACallStartsAndAnExplicitVoiceWins) {
  // Published before the manager is made, since "near" is its default voice. Its cache starts at
  // 20 instead of 30, which delays the end by ten steps.
  hub.addFile(pockettts_test::pocketRepo, "v2.1/english/constants_bin/near.safetensors", pockettts_test::voiceBytes(6, 20));
  const auto speaker = manager(PocketTtsLanguage::english, PocketTtsModelPlacement::gpu, "near");
  speaker->initialize();
  const auto frames = [&](const std::optional<std::string>& voice) {
    return speaker->synthesizeDetailed("Hello there.", voice, 0.0f, false).frameCount;
  };
  // From 20 the end comes at step 19: 24 frames; from 30 (alba) at step 9: 14.
  EXPECT_EQ(frames(std::nullopt), 24);
  EXPECT_EQ(frames("alba"), 14);
  speaker->setDefaultVoice("alba");
  EXPECT_EQ(frames(std::nullopt), 14);
  EXPECT_EQ(frames("near"), 24);
  speaker->setDefaultVoice("nobody");  // stored unverified
  // The unknown name is noticed only when a call has to use the default. The failure does no
  // lasting harm, as an explicit voice still speaks afterwards.
  EXPECT_ANY_THROW(frames(std::nullopt));
  EXPECT_EQ(frames("alba"), 14);
}

TEST_F(PocketTtsManagerTest, TwoManagersSpeakAtOnceEachWithItsOwnStore) {
  const auto english = manager(PocketTtsLanguage::english, PocketTtsModelPlacement::gpu);
  const auto german = manager(PocketTtsLanguage::german, PocketTtsModelPlacement::aneState);
  // Both managers are loaded before the threads start, so the threads overlap in synthesis and not
  // in loading.
  english->initialize();
  german->initialize();
  // Each list is written by a single thread. The jthreads join when the inner block closes, so the
  // lists are complete and can be read without a lock after it.
  std::vector<int> englishFrames, germanFrames;
  {
    std::jthread first([&] {
      for (int i = 0; i < 3; ++i) englishFrames.push_back(english->synthesizeDetailed("Word.", std::nullopt, 0.0f, false).frameCount);
    });
    std::jthread second([&] {
      for (int i = 0; i < 3; ++i) germanFrames.push_back(german->synthesizeDetailed("Word.", std::nullopt, 0.0f, false).frameCount);
    });
  }
  // English ends at step 9 (14 frames); the German pack's −4.0 is never an end: the estimate's 37.
  EXPECT_EQ(englishFrames, std::vector<int>(3, 14));
  EXPECT_EQ(germanFrames, std::vector<int>(3, 37));
}

TEST_F(PocketTtsManagerTest, ClonesVoicesWithoutInitializeAndKeepsVoiceFiles) {
  // The encoder is published apart from the language pack, which manager() adds on the next line.
  publishEncoder();
  const auto speaker = manager();
  // 48000 samples become 25 prompt frames, which is 1920 samples per frame, and each frame holds
  // 1024 floats.
  std::vector<float> recording(48000);
  for (std::size_t i = 0; i < recording.size(); ++i) recording[i] = float(i % 100) / 100.0f;
  const auto voice = speaker->cloneVoice(recording);
  EXPECT_EQ(voice.promptLength, 25);
  EXPECT_EQ(voice.audioPrompt.size(), 25u * 1024u);
  testsupport::TempDir dir;
  speaker->saveClonedVoice(voice, dir / "cloned.bin");
  // The values must come back exactly equal, so the file may not round them.
  EXPECT_EQ(speaker->loadClonedVoice(dir / "cloned.bin").audioPrompt, voice.audioPrompt);
  // Cloning, saving and loading a voice did not make the manager ready to speak.
  EXPECT_FALSE(speaker->isAvailable());
  // The encoder is looked for beside the language pack, which initialize() places.
  speaker->initialize();
  EXPECT_TRUE(speaker->isVoiceCloningAvailable());
}

}  // namespace
