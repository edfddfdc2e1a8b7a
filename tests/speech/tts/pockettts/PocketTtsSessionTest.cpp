/*
 * Drives whole synthesis sessions on forged models, once for each model placement. A test enqueues
 * texts, which the session trims, splits into chunks and generates in order, and then reads the
 * frames until the stream ends by finish, cancel or an error. Temperature 0 makes each sample
 * predictable from the voice's cache position and the running frame count, so frame counts and
 * first samples prove where a chunk started and stopped. Log lines tell how many chunks were
 * begun, which the frames alone cannot show after a cancel.
 */
#include "speech/tts/pockettts/PocketTtsSession.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "speech/tts/pockettts/PocketTtsSessionBuilder.hpp"
#include "tests/speech/tts/pockettts/PocketTtsFailures.hpp"
#include "tests/speech/tts/pockettts/PocketTtsSpeakingFixture.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
using vocastrand::tts::PocketTtsModelPlacement;
using namespace pockettts_test;
namespace synth = PocketTtsSynthesizer;
using Placement = PocketTtsModelPlacement;

class PocketTtsSessionTest : public pockettts_test::PocketTtsSpeakingTest,
                             public ::testing::WithParamInterface<Placement> {
 protected:
  // The defaults give predictable frames. The store is kept for the whole test, so repeated calls
  // build new sessions over the same loaded models.
  std::shared_ptr<PocketTtsSession> session(PocketTtsLanguage language = PocketTtsLanguage::english,
                                            std::optional<std::uint64_t> seed = 1, float temperature = 0.0f) {
    const auto store = loadedStore(language, GetParam());
    const auto voice = store->voiceData("alba");
    return synth::makeSession({store}, *voice, temperature, seed, language);
  }
  // Counts the chunks whose generation was begun, including one that was cut short. Both ends of
  // the line are matched because other messages may share the prefix; each match adds 1 as a bool.
  std::size_t chunkLines() const {
    std::size_t count = 0;
    for (const auto& line : log.messages("PocketTtsSession")) {
      count += line.starts_with("Session chunk ") && line.ends_with(" bytes");
    }
    return count;
  }
};

INSTANTIATE_TEST_SUITE_P(Placements, PocketTtsSessionTest,
                         ::testing::Values(Placement::gpu, Placement::ane, Placement::aneState),
                         pockettts_test::placementName);

TEST_P(PocketTtsSessionTest, TextsBecomeUtterancesInOrderAndBlankOnesAreSkipped) {
  const auto speaking = session();
  EXPECT_EQ(speaking->usesStateEngine(), GetParam() == Placement::aneState);
  EXPECT_EQ(speaking->voiceCachePosition(), 30);
  // 512 cache slots less the voice's 30 and one more.
  EXPECT_EQ(speaking->maxTokensPerChunk(), 481);
  speaking->enqueue(" \n\t ");
  speaking->enqueue("One.");
  speaking->enqueue("\n");
  speaking->enqueue("  Two.  ");
  speaking->enqueue("Three.");
  // readAll returns when the stream ends, so the session has to be told that no more text will
  // come.
  speaking->finish();
  speaking->enqueue("Four.");  // after finish: dropped
  const auto delivery = readAll(speaking->frames());
  EXPECT_EQ(delivery.errorText(), "(none)");
  // The end shows at step 9, since 30 + 9 + 1 = 40, and a short text yields 14 frames from there.
  // The 40-word sentences used further down yield 12.
  ASSERT_EQ(delivery.frames.size(), 3u * 14u);
  for (std::size_t i = 0; i < delivery.frames.size(); ++i) {
    const auto& frame = delivery.frames[i];
    // Blank texts take no index: "One.", "Two." and "Three." are 0, 1 and 2 although five texts
    // went in before finish.
    EXPECT_EQ(frame.utteranceIndex, int(i / 14));
    EXPECT_EQ(frame.frameIndex, int(i % 14));
    EXPECT_EQ(frame.chunkIndex, 0);
    EXPECT_EQ(frame.chunkCount, 1);
  }
  // The Mimi decoder's counter runs on across the utterances; each one starts from the voice.
  EXPECT_EQ(firstSamples(delivery), expectedFirstSamples(30, {14, 14, 14}));
  std::vector<std::string> enqueued;
  for (const auto& line : log.messages("PocketTtsSession")) {
    if (line.starts_with("Session enqueued a text")) enqueued.push_back(line);
  }
  // Lengths only at info: the texts themselves are the user's.
  EXPECT_EQ(enqueued, (std::vector<std::string>{"Session enqueued a text of 4 bytes, 1 chunk(s)",
                                                "Session enqueued a text of 4 bytes, 1 chunk(s)",
                                                "Session enqueued a text of 6 bytes, 1 chunk(s)"}));
  std::size_t textLines = 0;
  for (const auto& record : log.records()) {
    if (record.message.find("Two") == std::string::npos) continue;
    ++textLines;
    EXPECT_EQ(record.type, vocastrand::AppLogger::RecordType::debug) << record.message;
  }
  // Keeps the loop above from passing merely because no record held the text.
  EXPECT_GE(textLines, 1u);
}

TEST_P(PocketTtsSessionTest, ChunksOfALongTextAndEqualSeedsRepeatTheirFrames) {
  // Each run has a session of its own over the shared store, so equal results also show that one
  // session leaves nothing behind for the next.
  const auto run = [&](std::optional<std::uint64_t> seed, float temperature) {
    const auto speaking = session(PocketTtsLanguage::english, seed, temperature);
    speaking->enqueue(sentence(40) + " " + sentence(40));
    speaking->enqueue("Hello there.");
    speaking->finish();
    return readAll(speaking->frames());
  };
  const auto plain = run(1, 0.0f);
  EXPECT_EQ(plain.errorText(), "(none)");
  // The two sentences become two chunks of one utterance. Frame 12 therefore opens chunk 1, and
  // frame 24 opens the second utterance, where the chunk index starts again at 0.
  ASSERT_EQ(plain.frames.size(), 12u + 12u + 14u);
  EXPECT_EQ(firstSamples(plain), expectedFirstSamples(30, {12, 12, 14}));
  EXPECT_EQ(plain.frames[12].chunkIndex, 1);
  EXPECT_EQ(plain.frames[12].frameIndex, 0);
  EXPECT_EQ(plain.frames[24].chunkIndex, 0);
  EXPECT_EQ(plain.frames[24].utteranceIndex, 1);

  const auto samples = [](const Delivery& delivery) {
    std::vector<float> all;
    for (const auto& frame : delivery.frames) all.insert(all.end(), frame.samples.begin(), frame.samples.end());
    return all;
  };
  // Noise needs a temperature above 0; at 0 all seeds would give the same samples.
  const auto seeded = samples(run(5, 0.7f));
  EXPECT_EQ(seeded, samples(run(5, 0.7f)));
  EXPECT_NE(seeded, samples(run(6, 0.7f)));
  // Without a seed each session picks its own, so two runs must differ.
  EXPECT_NE(samples(run(std::nullopt, 0.7f)), samples(run(std::nullopt, 0.7f)));
}

TEST_P(PocketTtsSessionTest, CancelBeforeAnyTextEndsTheFramesCleanlyAndLaterTextsAreDropped) {
  const auto speaking = session();
  speaking->cancel();
  speaking->enqueue("Hello there.");
  // No finish is needed here: cancel alone ends the stream, and without an error.
  const auto delivery = readAll(speaking->frames());
  EXPECT_EQ(delivery.errorText(), "(none)");
  EXPECT_TRUE(delivery.frames.empty());
  EXPECT_EQ(chunkLines(), 0u);
}

TEST_P(PocketTtsSessionTest, CancelWhileAChunkGeneratesStopsAfterTheStepUnderWay) {
  // Ten chunks of 12 frames and a second text; cancelled once the first frame is out.
  std::string text;
  for (int i = 0; i < 10; ++i) text += sentence(40) + " ";
  const auto speaking = session();
  speaking->enqueue(text);
  speaking->enqueue("Hello there.");
  // Waits for a frame, so the cancel below meets a generation that is really under way.
  ASSERT_TRUE(speaking->frames().next().has_value());
  speaking->cancel();  // returns once the generation has ended
  // Read after cancel has returned, when the count can no longer grow; the last line checks that
  // reading the rest started nothing new.
  const std::size_t started = chunkLines();
  const auto rest = readAll(speaking->frames());
  EXPECT_EQ(rest.errorText(), "(none)");
  // The 1 is the frame taken before the cancel. A full run of the first text would give 120.
  EXPECT_LT(rest.frames.size() + 1, 10u * 12u);
  EXPECT_LT(started, 10u);
  for (const auto& frame : rest.frames) EXPECT_EQ(frame.utteranceIndex, 0);
  EXPECT_EQ(chunkLines(), started);
}

TEST_P(PocketTtsSessionTest, AConsumerThatStopsListeningStopsTheGeneration) {
  std::string text;
  for (int i = 0; i < 10; ++i) text += sentence(40) + " ";
  const auto speaking = session();
  speaking->enqueue(text);
  // Moves the stream out of the session, so this test is its sole consumer and the session no
  // longer holds it.
  auto frames = std::move(speaking->frames());
  ASSERT_TRUE(frames.next().has_value());
  std::stop_source leave;
  leave.request_stop();
  // Frames made already are still handed out (on a busy machine the next may be queued by now);
  // the first wait for one more ends the listening.
  std::size_t queued = 0;
  bool left = false;
  // The bound is all the frames the text can give, so the loop ends even if the stop request is
  // ignored.
  while (!left && queued < 10 * 12) {
    try {
      // An ordinary end of the stream leaves left false and fails the check below: the consumer's
      // leave has to show as a CancellationError.
      if (!frames.next(leave.get_token())) break;
      ++queued;
    } catch (const platform::CancellationError&) {
      left = true;
    }
  }
  EXPECT_TRUE(left) << "the frames ended without the consumer's leave, after " << queued << " more";
  speaking->cancel();  // the generation has ended or ends within its step
  EXPECT_LT(chunkLines(), 10u);
  speaking->enqueue("Hello.");
  // Once left, the stream stays ended: a later read gives nullopt, not a second error, and the new
  // text brings no frames.
  EXPECT_EQ(frames.next(), std::nullopt);
}

TEST_P(PocketTtsSessionTest, AnErrorInTheSecondChunkEndsTheFramesAndLaterTextsAreIgnored) {
  // This pack's Mimi decoder fails at its 21st frame: the 9th of the second chunk.
  const auto speaking = session(PocketTtsLanguage::spanish);
  speaking->enqueue(sentence(40) + " " + sentence(40));
  speaking->enqueue("Hello there.");
  speaking->finish();
  const auto delivery = readAll(speaking->frames());
  // 12 + 8 = 20 frames were decoded before the failure, and all of them are delivered ahead of the
  // error.
  EXPECT_EQ(delivery.indices(), expectedIndices({12, 8}));
  EXPECT_NE(delivery.errorText().find("mimi_decoder"), std::string::npos) << delivery.errorText();
  speaking->cancel();
  // The two chunks of the first text; "Hello there." was never begun.
  EXPECT_EQ(chunkLines(), 2u);
}

TEST_P(PocketTtsSessionTest, TheCacheLimitFailsAChunkAfterItsFramesWentOut) {
  const auto store = loadedStore(PocketTtsLanguage::italian, GetParam());
  // The voice leaves 12 free slots, 500 to 511. The end shows at step 8, since 500 + 8 + 1 = 509,
  // and a short text wants 5 steps beyond that number, 13 frames in all, so the cache runs out one
  // short.
  const auto speaking = synth::makeSession({store}, voiceAt(500), 0.0f, 1, PocketTtsLanguage::italian);
  EXPECT_EQ(speaking->voiceCachePosition(), 500);
  speaking->enqueue("Word.");
  speaking->finish();
  const auto delivery = readAll(speaking->frames());
  EXPECT_EQ(delivery.indices(), expectedIndices({12}));
  EXPECT_EQ(delivery.errorText(),
            "Processing failed: PocketTTS generation exhausted the KV cache before completing the text: conditioning "
            "ended at position 500, capacity 512");
}

TEST_P(PocketTtsSessionTest, AVoicePromptIsConditionedBehindTheBosRow) {
  // 25 prompt frames and the BOS row: the voice fills 26 positions; the end comes at step 13.
  PocketTtsVoiceData prompt;
  prompt.promptLength = 25;
  // One row of 1024 values for each prompt frame.
  prompt.audioPrompt.assign(25 * 1024, 0.5f);
  const auto store = loadedStore(PocketTtsLanguage::english, GetParam());
  const auto speaking = synth::makeSession({store}, prompt, 0.0f, 1, PocketTtsLanguage::english);
  EXPECT_EQ(speaking->voiceCachePosition(), 26);
  speaking->enqueue("One.");
  speaking->enqueue("Two.");
  speaking->finish();
  const auto delivery = readAll(speaking->frames());
  // 26 + 13 + 1 = 40 puts the end at step 13, and the same 5 further steps make 18 frames. Both
  // texts start from position 26, so the first leaves no trace in the second's conditioning.
  EXPECT_EQ(firstSamples(delivery), expectedFirstSamples(26, {18, 18}));
  std::vector<std::string> snapshots;
  for (const auto& line : log.messages("PocketTtsSession")) {
    if (line.starts_with("Session state voice snapshot")) snapshots.push_back(line);
  }
  if (GetParam() == Placement::aneState) {
    // One line for two texts: the snapshot is made once and serves both.
    EXPECT_EQ(snapshots, std::vector<std::string>{"Session state voice snapshot ready at position 26"});
  } else {
    // The other placements keep no state snapshot and report a voice prefill at the same position
    // instead.
    EXPECT_TRUE(snapshots.empty());
    const auto lines = log.messages("PocketTtsSynthesizer");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Session voice prefill at position 26"), lines.end());
  }
}

}  // namespace
