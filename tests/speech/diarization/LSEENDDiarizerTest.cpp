// The streaming LS-EEND diarizer: warm-up frames, availability, finalizing once, a failure part-way
// through a run keeping the chunks before it, enrolment (success, failure and rejection leaving the
// stream as it was) and whole-recording runs with progress.
#include "speech/diarization/LSEENDDiarizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "speech/diarization/LSEENDError.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "tests/support/LSEENDForge.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;
using testsupport::lseendTone;
using testsupport::thrownBy;

constexpr std::int64_t second = 8000;  // samples at the tiny model's rate; one chunk of 10 frames

std::vector<float> silence(std::int64_t samples) { return std::vector<float>(static_cast<std::size_t>(samples), 0.0F); }

std::vector<float> joined(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class LSEENDDiarizerTest : public ::testing::Test {
 protected:
  std::shared_ptr<LSEENDModel> model(const testsupport::LSEENDForgeOptions& options = {}) {
    const auto folder = dir / ("m" + std::to_string(++models) + ".mlmodelc");
    return std::make_shared<LSEENDModel>(testsupport::writeLSEENDModel(folder, options), MLComputeUnits::cpuOnly);
  }
  testsupport::TempDir dir;
  int models = 0;
};

TEST_F(LSEENDDiarizerTest, WithoutAModelOnlyResetAndCleanupWork) {
  LSEENDDiarizer diarizer;
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_FALSE(diarizer.modelFrameHz());
  EXPECT_EQ(diarizer.timeline()->config().numSpeakers, 1);
  EXPECT_NO_THROW(diarizer.addAudio({}, std::nullopt));
  const auto samples = silence(100);
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { diarizer.addAudio(samples, std::nullopt); }, [&] { diarizer.process(); },
           [&] { diarizer.finalizeSession(); }, [&] { diarizer.processComplete(samples, 8000.0, std::nullopt, true, {}); },
           [&] { diarizer.enrollSpeaker(samples, std::nullopt, "A", false); }}) {
    const auto error = thrownBy<LSEENDError>(call);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), LSEENDErrorKind::notInitialized);
  }
  EXPECT_NO_THROW(diarizer.reset());
  EXPECT_NO_THROW(diarizer.cleanup());
}

TEST_F(LSEENDDiarizerTest, WarmupFramesNeverReachTheTimeline) {
  LSEENDDiarizer diarizer(model());
  EXPECT_TRUE(diarizer.isAvailable());
  EXPECT_EQ(*diarizer.modelFrameHz(), 1.0 / static_cast<double>(0.1F));
  EXPECT_NE(*diarizer.modelFrameHz(), 10.0);
  EXPECT_EQ(diarizer.numSpeakers(), 4);
  EXPECT_EQ(diarizer.targetSampleRate(), 8000);
  EXPECT_EQ(diarizer.timeline()->config().frameDurationSeconds, 0.1F);
  // The first window needs one chunk plus 48 samples (256-point transform, hop 80).
  const auto audio = joined({silence(second), lseendTone(15, 3 * second)});
  diarizer.addAudio(std::span(audio).first(second + 47), std::nullopt);
  EXPECT_FALSE(diarizer.process());
  const auto update = diarizer.process(std::span(audio).subspan(second + 47, 1), std::nullopt);
  ASSERT_TRUE(update);
  EXPECT_EQ(diarizer.numFramesProcessed(), 10 - 9);  // chunkSize − convDelay
  diarizer.process(std::span(audio).subspan(second + 48, 2 * second), 8000.0);
  EXPECT_EQ(diarizer.numFramesProcessed(), 21);
  EXPECT_EQ(diarizer.framesFedToModel(), 30);
  // The tone in speaker 2's band lights speaker 2 in the second chunk.
  EXPECT_GT(diarizer.timeline()->probability(2, 12), 0.9F);
  EXPECT_LT(diarizer.timeline()->probability(0, 12), 0.2F);

  const auto last = diarizer.finalizeSession();
  ASSERT_TRUE(last);
  const auto frames = diarizer.numFramesProcessed();
  EXPECT_GT(frames, 21);
  EXPECT_FALSE(diarizer.finalizeSession());
  EXPECT_EQ(diarizer.numFramesProcessed(), frames);
  // Cleanup clears the finalized mark as well as the model.
  diarizer.cleanup();
  EXPECT_FALSE(diarizer.isAvailable());
  EXPECT_EQ(thrownBy<LSEENDError>([&] { diarizer.finalizeSession(); })->kind(), LSEENDErrorKind::notInitialized);
}

TEST_F(LSEENDDiarizerTest, AFailureMidRunKeepsTheChunksBeforeIt) {
  // The third model call of the stream fails.
  LSEENDDiarizer diarizer(model({.failAtCall = 2}));
  const auto audio = joined({silence(second), lseendTone(9, 2 * second + 48)});
  EXPECT_THROW(diarizer.process(audio, std::nullopt), std::exception);
  // Chunks one and two reached the timeline (1 + 10 frames), so later frames keep their numbers.
  EXPECT_EQ(diarizer.numFramesProcessed(), 11);
  EXPECT_EQ(diarizer.framesFedToModel(), 30);
}

// The finalized probabilities a diarizer adds for `audio` from here on.
std::vector<float> processed(LSEENDDiarizer& diarizer, const std::vector<float>& audio) {
  const auto before = diarizer.timeline()->finalizedPredictions().size();
  diarizer.process(audio, std::nullopt);
  const auto all = diarizer.timeline()->finalizedPredictions();
  return std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

TEST_F(LSEENDDiarizerTest, EnrolmentNamesTheSlotTheVoiceLandsInAndRestartsTheStream) {
  LSEENDDiarizer diarizer(model());
  diarizer.process(joined({silence(second), lseendTone(3, second), silence(2 * second + 48)}), std::nullopt);
  ASSERT_TRUE(diarizer.timeline()->hasSegments());
  const auto clip = joined({silence(second), lseendTone(15, 2 * second)});
  const auto speaker = diarizer.enrollSpeaker(clip, 8000.0, "Ana", false);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->index(), 2);
  EXPECT_EQ(speaker->name(), "Ana");
  EXPECT_FALSE(diarizer.timeline()->hasSegments());
  EXPECT_EQ(diarizer.numFramesProcessed(), 0);
  EXPECT_EQ(diarizer.framesFedToModel(), 0);
  // A whole recording right after an enrolment keeps the enrolled speaker by default.
  std::vector<std::array<std::int64_t, 3>> progress;
  const auto timeline = diarizer.processComplete(
      joined({silence(second), lseendTone(15, 2 * second)}), std::nullopt, std::nullopt, true,
      [&](std::int64_t done, std::int64_t total, std::int64_t chunks) { progress.push_back({done, total, chunks}); });
  ASSERT_TRUE(timeline->speakers().contains(2));
  EXPECT_EQ(timeline->speakers().at(2)->name(), "Ana");
  // 3 s of audio and the tail silence make 4 chunks of 8000 samples.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress.front(), (std::array<std::int64_t, 3>{second, 4 * second, 1}));
  EXPECT_EQ(progress.back(), (std::array<std::int64_t, 3>{4 * second, 4 * second, 4}));
  // After ordinary streaming the timeline has segments, so the next whole run forgets the speakers.
  const auto again = diarizer.processComplete(joined({silence(second), lseendTone(3, second)}), std::nullopt,
                                              std::nullopt, false, {});
  EXPECT_TRUE(again->speakers().empty() || !again->speakers().contains(2) || !again->speakers().at(2)->name());
}

TEST_F(LSEENDDiarizerTest, AnEnrolmentWithoutANameClearsTheNameOfTheSlotItLandsIn) {
  LSEENDDiarizer diarizer(model());
  ASSERT_TRUE(diarizer.timeline()->upsertSpeaker("Bo", 2));
  const auto speaker =
      diarizer.enrollSpeaker(joined({silence(second), lseendTone(15, 2 * second)}), std::nullopt, std::nullopt, false);
  ASSERT_TRUE(speaker);
  EXPECT_EQ(speaker->index(), 2);
  EXPECT_FALSE(speaker->name());
}

TEST_F(LSEENDDiarizerTest, AWholeRecordingFromAFileIsResampledAndFinalized) {
  LSEENDDiarizer diarizer(model());
  // The same sound at 16 kHz: 1 s of silence, then 2 s of speaker 1's tone.
  const double hertz = testsupport::lseendToneHertz(9);
  std::vector<float> audio(static_cast<std::size_t>(3 * 16000), 0.0F);
  for (std::size_t n = 16000; n < audio.size(); ++n) {
    audio[n] = 0.4F * static_cast<float>(std::sin(2 * M_PI * hertz * static_cast<double>(n) / 16000.0));
  }
  const auto bytes = vocastrand::AudioWAV::data(audio, 16000, false);
  {
    std::ofstream file(dir / "clip.wav", std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const auto timeline = diarizer.processComplete(dir / "clip.wav", std::nullopt, true, {});
  // Four chunks of 10 frames, the first 9 warm-up frames dropped.
  EXPECT_EQ(timeline->numFinalizedFrames(), 31);
  EXPECT_GT(timeline->probability(1, 5), 0.9F);
  EXPECT_LT(timeline->probability(0, 5), 0.2F);
  EXPECT_FALSE(diarizer.finalizeSession());
  const auto missing = thrownBy<std::exception>([&] { diarizer.processComplete(dir / "none.wav", std::nullopt, true, {}); });
  EXPECT_TRUE(missing);
}

TEST_F(LSEENDDiarizerTest, FailedAndRejectedEnrolmentsLeaveTheStreamAsItWas) {
  const auto start = joined({silence(second), lseendTone(3, 2 * second)});
  const auto clip = joined({silence(second), lseendTone(15, 2 * second)});
  const auto later = lseendTone(9, 2 * second);
  struct Case {
    const char* name;
    testsupport::LSEENDForgeOptions options;
    bool named;
    bool throws;
  };
  // The stream makes calls 0 and 1; the enrolment's catch-up and clip make the calls from 2 on.
  const Case cases[] = {
      {"model fails during the clip", {.failAtCall = 4}, false, true},
      {"named slot taken without permission", {}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shared = model(c.options);
    LSEENDDiarizer twin(shared);
    LSEENDDiarizer diarizer(shared);
    twin.process(start, std::nullopt);
    diarizer.process(start, std::nullopt);
    if (c.named) {
      // Every slot already carries a name, and the clip's voice lands in a named slot.
      for (std::int64_t slot = 0; slot < 4; ++slot) diarizer.timeline()->upsertSpeaker("S" + std::to_string(slot), slot);
      for (std::int64_t slot = 0; slot < 4; ++slot) twin.timeline()->upsertSpeaker("S" + std::to_string(slot), slot);
    }
    const auto frames = diarizer.numFramesProcessed();
    const auto fed = diarizer.framesFedToModel();
    if (c.throws) {
      EXPECT_THROW(diarizer.enrollSpeaker(clip, std::nullopt, std::nullopt, false), std::exception);
    } else {
      EXPECT_FALSE(diarizer.enrollSpeaker(clip, std::nullopt, "Ana", false));
    }
    EXPECT_EQ(diarizer.numFramesProcessed(), frames);
    EXPECT_EQ(diarizer.framesFedToModel(), fed);
    EXPECT_EQ(testsupport::lseendStateValues(diarizer.session()->input().state()),
              testsupport::lseendStateValues(twin.session()->input().state()));
    const auto expected = processed(twin, later);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(processed(diarizer, later), expected);
    EXPECT_EQ(diarizer.timeline()->speakers().size(), twin.timeline()->speakers().size());
  }
}

}  // namespace
