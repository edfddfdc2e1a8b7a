// Every diarizer behind the Diarizer interface ends a stream the same way: after finalizeSession()
// audio is refused with an error that says so, the finalized timeline stays as it was (no segment
// twice), and reset() starts a new stream that takes audio again.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "speech/diarization/Diarizer.hpp"
#include "speech/diarization/LSEENDDiarizer.hpp"
#include "speech/diarization/SortformerDiarizer.hpp"
#include "speech/foundation/TypedError.hpp"
#include "tests/speech/diarization/SortformerTestSupport.hpp"
#include "tests/support/LSEENDForge.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::diarization;
using platform::ml::MLComputeUnits;

using Span = std::tuple<std::int64_t, std::int64_t, std::int64_t>;  // slot, start, end

// Reduces the finalized segments to plain tuples that can be compared before and after a call. The
// slot comes from the segment itself, not from the map key, and ids are left out.
std::vector<Span> finalizedSpans(const DiarizerTimeline& timeline) {
  std::vector<Span> spans;
  for (const auto& [slot, speaker] : timeline.speakers()) {
    for (const auto& segment : speaker->finalizedSegments()) {
      spans.emplace_back(segment.speakerIndex, segment.startFrame, segment.endFrame);
    }
  }
  return spans;
}

// What the family error `call` throws says; empty when it throws none.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const vocastrand::TypedError& error) {
    return error.what();
  }
  return "";
}

struct Subject {
  std::string name;
  // A factory instead of a ready diarizer, so that each one is built inside the test's loop, under
  // that subject's trace.
  std::function<std::unique_ptr<Diarizer>()> make;
  std::vector<float> speech;  // at the diarizer's rate, ending in speech
  std::string message;        // what() of the refusal
};

std::vector<Subject> subjects(const testsupport::TempDir& dir) {
  std::vector<Subject> all;
  all.push_back({"Sortformer",
                 [] {
                   auto diarizer = std::make_unique<SortformerDiarizer>(SortformerConfig::defaultConfig(),
                                                                        DiarizerTimelineConfig::sortformerDefault);
                   diarizer->initialize(sortformertest::forgedModel("out"), MLComputeUnits::cpuOnly);
                   return diarizer;
                 },
                 sortformertest::speakersAudio(6.0, {{0, 0.0, 2.0}, {1, 3.0, 6.0}}),
                 "Invalid state: " + std::string(audioAfterFinalizeSessionText)});
  // Loaded once and captured by value in the factory below, so the shared pointer keeps the model
  // alive after this function returns. The model is written under the caller's directory.
  const auto model = std::make_shared<LSEENDModel>(testsupport::writeLSEENDModel(dir / "lseend.mlmodelc", {}),
                                                   MLComputeUnits::cpuOnly);
  std::vector<float> lseendSpeech(8000, 0.0F);
  const auto tone = testsupport::lseendTone(9, 3 * 8000);
  // The tone follows 8000 samples of silence and runs to the end of the audio, so the stream stops
  // in mid-speech and finalizeSession() has an open run to close.
  lseendSpeech.insert(lseendSpeech.end(), tone.begin(), tone.end());
  all.push_back({"LS-EEND", [model] { return std::make_unique<LSEENDDiarizer>(model); }, lseendSpeech,
                 std::string(audioAfterFinalizeSessionText)});
  return all;
}

TEST(DiarizerSessionEnd, AudioAfterFinalizeSessionIsRefusedUntilAReset) {
  const testsupport::TempDir dir("session-end");
  for (const Subject& subject : subjects(dir)) {
    SCOPED_TRACE(subject.name);
    const std::unique_ptr<Diarizer> diarizer = subject.make();
    diarizer->process(subject.speech, std::nullopt);
    diarizer->finalizeSession();
    const auto timeline = diarizer->timeline();
    const std::vector<Span> finalized = finalizedSpans(*timeline);
    // Without at least one finalized segment the later comparison would hold for two empty lists
    // and prove nothing.
    ASSERT_FALSE(finalized.empty());
    const std::int64_t frames = timeline->numFrames();

    // Both ways of handing in audio are tried, since each has to refuse by itself. The expected
    // text differs by subject: Sortformer puts "Invalid state: " before the shared sentence.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { diarizer->addAudio(subject.speech, std::nullopt); },
             [&] { diarizer->process(subject.speech, std::nullopt); }}) {
      EXPECT_EQ(refusal(call), subject.message);
    }
    // Empty audio is no error even after the end. Processing with nothing new, or ending the
    // session a second time, reports no update.
    EXPECT_NO_THROW(diarizer->addAudio({}, std::nullopt));
    EXPECT_FALSE(diarizer->process());
    EXPECT_FALSE(diarizer->finalizeSession());
    // Compared after the refused calls and the repeated finalizeSession(), so audio taken in
    // before the throw, or a last segment emitted twice, would show up here.
    EXPECT_EQ(finalizedSpans(*timeline), finalized);
    EXPECT_EQ(timeline->numFrames(), frames);

    diarizer->reset();
    EXPECT_TRUE(diarizer->process(subject.speech, std::nullopt));
    // The timeline is fetched again, so the check does not depend on reset() keeping the object
    // held above.
    EXPECT_GT(diarizer->timeline()->numFrames(), 0);
  }
}

}  // namespace
