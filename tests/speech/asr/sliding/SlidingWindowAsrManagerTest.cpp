// Live sliding-window transcription on forged Parakeet sets scripted by the audio itself (each
// 80-ms block's level is a frame code; two-block words of codes 13 to 23 emit "w1" to "w11" with
// confidence 0.9, heard once whether a window starts on the block grid or half a block off it;
// code 24 emits "low" with confidence 0.5): the window schedule while streaming and at
// the end, confirmation, updates, failures and recovery, finish, reset and cancel, audio from a
// foreign thread, and the transcript of a planted minute against the long-audio driver's.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/core/DomainError.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/asr/sliding/SlidingWindowAsrManager.hpp"
#include "speech/foundation/NumberText.hpp"
#include "tests/speech/asr/vocabulary/TokenizerFixture.hpp"
#include "tests/support/CtcForge.hpp"
#include "tests/support/PlantedWords.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
using namespace vocastrand::asr::sliding;
namespace fs = std::filesystem;
using Span = SlidingWindowAsrManager::WindowSpan;

constexpr float levelStep = 0.002F;
constexpr int lowCode = 24;
constexpr std::int64_t lowToken = 120;
constexpr const char* category = "SlidingWindowASR";

testsupport::TdtSetOptions setOptions() {
  testsupport::TdtSetOptions options = testsupport::straddlingWordSetOptions(AsrModelVersion::v3, levelStep);
  options.scripted->codeFrames.push_back({{{lowToken, 1, 0.5F}}, 1, {}, {}});
  options.pieces[lowToken] = "\u2581low";
  return options;
}

// The forged sets, written once per process: the working one, and one whose joint takes 24
// encoder features where the encoder gives 1,024, so that every window decode fails.
const fs::path& setFolder(bool broken = false) {
  static testsupport::TempDir root;
  static const fs::path working = [] {
    const fs::path folder = root / "working" / folderName(AsrModelVersion::v3);
    testsupport::writeTdtSet(folder, setOptions());
    return folder;
  }();
  static const fs::path failing = [] {
    const fs::path folder = root / "failing" / folderName(AsrModelVersion::v3);
    testsupport::TdtSetOptions options = setOptions();
    testsupport::writeTdtSet(folder, options);
    options.tdt.hiddenSize = 24;
    testsupport::writeTdtJoint(folder / options.jointFile, options.tdt);
    return folder;
  }();
  return broken ? failing : working;
}

AsrModels loadedSet(bool broken = false) {
  AsrModelLoadOptions options;
  options.configuration = AsrModels::defaultConfiguration();
  options.configuration->intraOpThreads = 1;
  return AsrModels::loadLocal(setFolder(broken), AsrModelVersion::v3, ParakeetEncoderPrecision::int8, options);
}

std::vector<float> planted(std::int64_t samples) {
  return testsupport::tdtScriptedAudio(testsupport::straddlingPlantedWords(samples).blockCodes, static_cast<std::size_t>(samples),
                                       levelStep);
}

// The text the planted words of `samples` give.
std::string plantedText(std::int64_t samples) {
  std::string text;
  for (const auto& [token, frame] : testsupport::straddlingPlantedWords(samples).tokens) {
    text += (text.empty() ? "w" : " w") + std::to_string(token - testsupport::plantedFirstWord + 1);
  }
  return text;
}

platform::audio::AudioPCMBuffer buffer(std::span<const float> samples, double rate = 16000.0) {
  auto made = platform::audio::AudioPCMBuffer::make(*platform::audio::AudioFormat::monoFloat(rate),
                                                    static_cast<std::uint32_t>(samples.size()));
  made->setFrameLength(static_cast<std::uint32_t>(samples.size()));
  if (!samples.empty()) std::copy(samples.begin(), samples.end(), made->floatChannelData()[0]);
  return std::move(*made);
}

// Streams `samples` in 100-ms buffers.
void stream(SlidingWindowAsrManager& manager, const std::vector<float>& samples) {
  for (std::size_t at = 0; at < samples.size(); at += 1600) {
    const std::size_t count = std::min<std::size_t>(1600, samples.size() - at);
    manager.streamAudio(buffer(std::span(samples).subspan(at, count)));
  }
}

std::unique_ptr<SlidingWindowAsrManager> started(bool broken = false,
                                                 SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig()) {
  auto manager = std::make_unique<SlidingWindowAsrManager>(config);
  manager->loadModels(loadedSet(broken));
  manager->startStreaming(AudioSource::microphone);
  return manager;
}

// Every update already published, then whether the stream has ended (a stopped read of an open
// stream throws instead).
struct Drained {
  std::vector<SlidingWindowTranscriptionUpdate> updates;
  bool ended = false;
};
Drained drain(ChannelReader<SlidingWindowTranscriptionUpdate>& reader, std::size_t expected) {
  Drained drained;
  while (drained.updates.size() < expected) {
    auto update = reader.next();
    if (!update) {
      drained.ended = true;
      return drained;
    }
    drained.updates.push_back(std::move(*update));
  }
  std::stop_source stopped;
  stopped.request_stop();
  try {
    drained.ended = !reader.next(stopped.get_token()).has_value();
  } catch (const platform::CancellationError&) {
    drained.ended = false;
  }
  return drained;
}

bool logged(const testsupport::RecordingLog& log, const std::string& text) { return log.mentions(category, text); }

TEST(SlidingWindowSchedule, WindowsWhileStreamingAndAtTheEnd) {
  struct Case {
    std::int64_t samples;
    std::vector<Span> windows;
    std::int64_t bufferStart;
  };
  const std::vector<Case> cases{
      // No window while streaming; one final window over everything.
      {160000, {{0, 160000, true}}, 0},
      // 208,000 are needed for the first window: the flush decodes the next chunk, then a final
      // window moved back to 0.
      {192000, {{0, 176000, false}, {0, 192000, true}}, 0},
      // One window while streaming; the final one moved back from 144,000 to 112,000.
      {320000, {{0, 208000, false}, {112000, 320000, true}}, 112000},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.samples);
    auto manager = started();
    stream(*manager, planted(entry.samples));
    EXPECT_EQ(manager->finish(), plantedText(entry.samples));
    EXPECT_EQ(manager->windowSpans(), entry.windows);
    const auto progress = manager->progress();
    EXPECT_EQ(progress.bufferStartIndex, entry.bufferStart);
    EXPECT_EQ(progress.processedChunks, static_cast<std::int64_t>(entry.windows.size()));
    EXPECT_EQ(progress.failedWindowCount, 0);
    // The last planted word's frame is the highest global frame.
    EXPECT_EQ(progress.lastProcessedFrame, testsupport::straddlingPlantedWords(entry.samples).tokens.back().second);
  }
}

TEST(SlidingWindowSchedule, WindowTokensCarryStreamFramesAndConfirmationIsOneWindowLate) {
  auto manager = started();
  testsupport::RecordingLog log;
  auto reader = manager->transcriptionUpdates();
  const std::vector<float> audio = planted(320000);
  // Driven directly: the first window is decoded once 13 s are in.
  manager->appendSamplesAndProcess(std::span(audio).first(207999));
  EXPECT_TRUE(manager->windowSpans().empty());
  manager->appendSamplesAndProcess(std::span(audio).subspan(207999, 1));
  ASSERT_EQ(manager->windowSpans().size(), 1U);
  const std::string first = manager->volatileTranscript();
  EXPECT_EQ(manager->confirmedTranscript(), "");
  manager->appendSamplesAndProcess(std::span(audio).subspan(208000));
  manager->flushRemaining();
  EXPECT_EQ(manager->confirmedTranscript(), first);
  const std::string second = manager->volatileTranscript();

  const Drained drained = drain(reader, 2);
  ASSERT_EQ(drained.updates.size(), 2U);
  EXPECT_FALSE(drained.ended);
  const auto planted = testsupport::straddlingPlantedWords(320000).tokens;
  std::size_t next = 0;
  for (const auto& update : drained.updates) {
    EXPECT_TRUE(update.isConfirmed);
    EXPECT_NEAR(update.confidence, 0.9F, 1e-5);
    EXPECT_FALSE(update.ctcDetectedTerms);
    EXPECT_FALSE(update.ctcAppliedTerms);
    ASSERT_EQ(update.tokenTimings.size(), update.tokenIds.size());
    // Stream times: the frame of each planted word, whatever the window's start (0 or 112,000,
    // whose frames gain 87), less the emission delay of one frame.
    for (std::size_t k = 0; k < update.tokenIds.size(); ++k, ++next) {
      ASSERT_LT(next, planted.size());
      EXPECT_EQ(update.tokenIds[k], planted[next].first);
      EXPECT_NEAR(update.tokenTimings[k].startTime, static_cast<double>(planted[next].second - 1) * 0.08, 1e-9);
    }
  }
  EXPECT_EQ(next, planted.size());
  EXPECT_EQ(drained.updates[0].text, first);
  EXPECT_EQ(drained.updates[1].text, second);
  EXPECT_EQ(SlidingWindowAsrManager::appendingVolatile(first, second), plantedText(320000));
  // The confidence is the mean of the tokens' 0.9 in single precision, in its shortest form.
  const std::string confidence = numberText(drained.updates[0].confidence);
  EXPECT_TRUE(logged(log, "CONFIRMED (" + confidence + ", 13.0s context): promoted to confirmed; new volatile '" +
                              first + "'"));
  EXPECT_TRUE(logged(log, "CONFIRMED (" + numberText(drained.updates[1].confidence) +
                              ", 20.0s context): promoted to confirmed; new volatile '" + second + "'"));
}

TEST(SlidingWindowSchedule, ShortContextAndLowConfidenceKeepTheTextVolatile) {
  {
    // 9 s of confident words: one final window with 9.0 s received.
    testsupport::RecordingLog log;
    auto manager = started();
    auto reader = manager->transcriptionUpdates();
    stream(*manager, planted(144000));
    EXPECT_EQ(manager->finish(), plantedText(144000));
    const Drained drained = drain(reader, 1);
    ASSERT_EQ(drained.updates.size(), 1U);
    EXPECT_FALSE(drained.updates[0].isConfirmed);
    EXPECT_NEAR(drained.updates[0].confidence, 0.9F, 1e-5);
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_EQ(manager->volatileTranscript(), plantedText(144000));
    EXPECT_TRUE(logged(log, "VOLATILE (" + numberText(drained.updates[0].confidence) +
                                "): insufficient context (9.0s) - updated volatile '" + plantedText(144000) + "'"));
  }
  {
    // 12 s of words heard with confidence 0.5: two windows, each appended to the volatile text.
    testsupport::RecordingLog log;
    auto manager = started();
    std::vector<int> codes(150, 0);
    for (std::size_t block = 2; block + 1 < codes.size(); block += 4) codes[block] = codes[block + 1] = lowCode;
    stream(*manager, testsupport::tdtScriptedAudio(codes, 192000, levelStep));
    auto reader = manager->transcriptionUpdates();
    const std::string text = manager->finish();
    EXPECT_EQ(manager->confirmedTranscript(), "");
    EXPECT_EQ(manager->volatileTranscript(), text);
    const Drained drained = drain(reader, 2);
    EXPECT_TRUE(logged(log, "VOLATILE (" + numberText(drained.updates[0].confidence) +
                                "): low confidence - updated volatile '"));
    ASSERT_EQ(drained.updates.size(), 2U);
    EXPECT_FALSE(drained.updates[0].isConfirmed);
    EXPECT_NEAR(drained.updates[0].confidence, 0.5F, 1e-5);
  }
}

TEST(SlidingWindowFailures, AFailedWindowIsCountedAndLeavesTextsAndTokensAsTheyWere) {
  testsupport::RecordingLog log;
  auto manager = started();
  const std::vector<float> audio = planted(400000);
  manager->appendSamplesAndProcess(std::span(audio).first(208000));
  const std::string volatileText = manager->volatileTranscript();
  const std::vector<int> tokens = manager->accumulatedTokens();
  ASSERT_FALSE(tokens.empty());
  manager->loadModels(loadedSet(true));  // every later window fails
  manager->appendSamplesAndProcess(std::span(audio).subspan(208000, 176000));
  EXPECT_EQ(manager->windowSpans().size(), 2U);
  const auto progress = manager->progress();
  EXPECT_EQ(progress.failedWindowCount, 1);
  EXPECT_EQ(progress.processedChunks, 1);
  EXPECT_EQ(progress.nextWindowCenterStart, 352000);  // the schedule moved on past the window
  EXPECT_EQ(manager->volatileTranscript(), volatileText);
  EXPECT_EQ(manager->confirmedTranscript(), "");
  EXPECT_EQ(manager->accumulatedTokens(), tokens);
  const auto error = manager->lastWindowError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), SlidingWindowAsrErrorKind::modelProcessingFailed);
  EXPECT_TRUE(logged(log, "Model processing error (window failure #1): Model processing failed: "));
  EXPECT_TRUE(logged(log, "Attempting error recovery for: modelProcessingFailed("));
  EXPECT_TRUE(logged(log, "Recovering from model processing error - resetting decoder state"));
  EXPECT_TRUE(logged(log, "Successfully reset decoder state during error recovery"));
  // Some windows succeeded: finish returns the text and warns.
  EXPECT_EQ(manager->finish(), manager->finish());
  EXPECT_TRUE(logged(log, "2 window(s) failed during streaming; transcript may be missing segments"));
}

TEST(SlidingWindowFailures, ACancelledWindowChangesNothing) {
  auto manager = started();
  manager->cancel();
  manager->appendSamplesAndProcess(planted(208000));
  // The window was cut and its decode stopped at once: not counted, nothing kept.
  EXPECT_EQ(manager->windowSpans(), (std::vector<Span>{{0, 208000, false}}));
  const auto progress = manager->progress();
  EXPECT_EQ(progress.processedChunks, 0);
  EXPECT_EQ(progress.failedWindowCount, 0);
  EXPECT_FALSE(manager->lastWindowError());
  EXPECT_TRUE(manager->accumulatedTokens().empty());
  EXPECT_EQ(manager->volatileTranscript(), "");
}

TEST(SlidingWindowFailures, FinishThrowsTheLastErrorWhenEveryWindowFailed) {
  testsupport::RecordingLog log;
  auto manager = started(true);
  stream(*manager, planted(400000));  // two windows while streaming, one at the end
  try {
    (void)manager->finish();
    ADD_FAILURE() << "finish returned";
  } catch (const SlidingWindowAsrError& error) {
    EXPECT_EQ(error.kind(), SlidingWindowAsrErrorKind::modelProcessingFailed);
    EXPECT_EQ(error.description(), manager->lastWindowError()->description());
  }
  EXPECT_EQ(manager->progress().failedWindowCount, 3);
  EXPECT_TRUE(logged(log, "All 3 window(s) failed to process; throwing last error instead of returning an empty transcript"));
  EXPECT_TRUE(logged(log, "Model processing error (window failure #3): "));
}

TEST(SlidingWindowFailures, AFailedModelLoadKeepsTheWorkingRecognizer) {
  {
    SlidingWindowAsrManager manager;
    EXPECT_THROW(manager.startStreaming(AudioSource::system), ASRError);
    SlidingWindowAsrConfig tooLong = SlidingWindowAsrConfig::defaultConfig();
    tooLong.chunkSeconds = 11.5;
    SlidingWindowAsrManager invalid(tooLong);
    EXPECT_THROW(invalid.startStreaming(AudioSource::system), SlidingWindowAsrError);  // checked before the models
  }
  auto manager = started();
  AsrModels incomplete = loadedSet();
  incomplete.joint.reset();
  try {
    manager->loadModels(incomplete);
    ADD_FAILURE() << "an incomplete set was accepted";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRErrorKind::modelLoadFailed);
  }
  stream(*manager, planted(160000));
  EXPECT_EQ(manager->finish(), plantedText(160000));
  EXPECT_EQ(manager->progress().failedWindowCount, 0);
}

TEST(SlidingWindowFailures, AChunkOfLessThanOneSampleIsRefusedInsteadOfLoopingForever) {
  SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig();
  config.chunkSeconds = 0.00005;
  SlidingWindowAsrManager manager(config);
  manager.loadModels(loadedSet());
  EXPECT_THROW(manager.startStreaming(AudioSource::microphone), SlidingWindowAsrError);
  const std::vector<float> audio = planted(64000);
  EXPECT_THROW(manager.appendSamplesAndProcess(audio), SlidingWindowAsrError);
  EXPECT_THROW(manager.flushRemaining(), SlidingWindowAsrError);
  EXPECT_TRUE(manager.windowSpans().empty());
}

TEST(SlidingWindowUpdates, ANewSubscriberEndsThePreviousStreamAndTakesTheUpdates) {
  auto manager = started();
  auto first = manager->transcriptionUpdates();
  auto second = manager->transcriptionUpdates();
  // The first reader's stream has ended: it does not wait for updates that never come.
  auto firstRead = std::async(std::launch::async, [&] { return first.next(); });
  ASSERT_EQ(firstRead.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(firstRead.get());
  stream(*manager, planted(160000));
  (void)manager->finish();
  const Drained drained = drain(second, 1);
  ASSERT_EQ(drained.updates.size(), 1U);
  EXPECT_FALSE(drained.ended);  // finish leaves the stream open
  // A dropped reader unsubscribes; cancel ends the current subscriber's stream.
  { auto dropped = manager->transcriptionUpdates(); }
  auto third = manager->transcriptionUpdates();
  manager->cancel();
  EXPECT_TRUE(drain(third, 0).ended);
}

TEST(SlidingWindowLifecycle, ResetStartsANewTimelineAndCancelStopsTheIntake) {
  auto manager = started();
  stream(*manager, planted(320000));
  const std::string text = manager->finish();
  EXPECT_FALSE(manager->confirmedTranscript().empty());
  manager->reset();
  EXPECT_EQ(manager->volatileTranscript(), "");
  EXPECT_EQ(manager->confirmedTranscript(), "");
  EXPECT_TRUE(manager->accumulatedTokens().empty());
  const auto progress = manager->progress();
  EXPECT_EQ(progress.bufferStartIndex, 0);
  EXPECT_EQ(progress.bufferedSamples, 0);
  EXPECT_EQ(progress.processedChunks, 0);
  EXPECT_EQ(manager->finish(), "");
  // The next 10 s cannot be confirmed again: received restarts at 0.
  manager->appendSamplesAndProcess(planted(144000));
  manager->flushRemaining();
  EXPECT_EQ(manager->confirmedTranscript(), "");
  EXPECT_EQ(manager->volatileTranscript(), plantedText(144000));
  EXPECT_EQ(manager->windowSpans(), (std::vector<Span>{{0, 144000, true}}));

  // Cancel: buffers after it are dropped and nothing more is decoded.
  auto cancelled = started();
  cancelled->cancel();
  stream(*cancelled, planted(320000));
  EXPECT_EQ(cancelled->finish(), "");
  EXPECT_TRUE(cancelled->windowSpans().empty());
  EXPECT_EQ(cancelled->source(), AudioSource::microphone);
}

TEST(SlidingWindowLifecycle, BuffersFromAForeignThreadEmptyOnesAndOnesThatCannotBeConverted) {
  testsupport::RecordingLog log;
  auto manager = started();
  EXPECT_EQ(manager->source(), AudioSource::microphone);
  const std::vector<float> audio = planted(160000);
  std::thread producer([&] {
    manager->streamAudio(buffer({}));  // no frames: no samples
    // A rate so low that its conversion to 16 kHz would need more samples than a vector can hold
    // (the converter refuses before allocating): logged, then skipped.
    manager->streamAudio(buffer(std::span(audio).first(1600), 2e-12));
    stream(*manager, audio);
  });
  producer.join();
  EXPECT_EQ(manager->finish(), plantedText(160000));
  EXPECT_EQ(manager->windowSpans(), (std::vector<Span>{{0, 160000, true}}));
  EXPECT_EQ(manager->progress().failedWindowCount, 0);
  const std::vector<std::string> messages = log.messages(category);
  const auto at = std::find_if(messages.begin(), messages.end(), [](const std::string& message) {
    return message.starts_with("Audio buffer processing error: Audio buffer processing failed: ");
  });
  ASSERT_NE(at, messages.end());
  // Then the recovery lines, in order (finish() on the test's thread may log in between).
  const auto attempt = std::find_if(at, messages.end(), [](const std::string& message) {
    return message.starts_with("Attempting error recovery for: audioBufferProcessingFailed(");
  });
  ASSERT_NE(attempt, messages.end());
  EXPECT_NE(std::find(attempt, messages.end(), "Recovering from audio buffer error"), messages.end());
  EXPECT_EQ(messages.at(0), "Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s");
  EXPECT_TRUE(logged(log, "Starting sliding-window ASR engine for source: microphone..."));
  EXPECT_TRUE(logged(log, "Sliding-window ASR engine started successfully"));
  EXPECT_TRUE(logged(log, "Recognition task started, waiting for audio..."));
  EXPECT_TRUE(logged(log, "Recognition task completed"));
  EXPECT_TRUE(logged(log, "Final transcription: " + std::to_string(plantedText(160000).size()) + " characters"));
}

TEST(SlidingWindowTranscript, APlantedMinuteIn100MsBuffersGivesTheLongAudioDriversTranscript) {
  constexpr std::int64_t samples = 960000;
  const std::vector<float> audio = planted(samples);
  auto manager = started();
  std::thread producer([&] { stream(*manager, audio); });
  producer.join();
  const std::string text = manager->finish();
  EXPECT_EQ(text, plantedText(samples));
  EXPECT_GE(manager->windowSpans().size(), 5U);
  EXPECT_LE(manager->progress().peakBufferedSamples, 416000);

  AsrManager driver(ASRConfig::defaultConfig(), loadedSet());
  TdtDecoderState state(2);
  EXPECT_EQ(driver.transcribe(audio, state).text, text);
}

TEST(SlidingWindowVocabulary, WindowTextsGoThroughTheRescorerAndFinishJoinsTheTexts) {
  testsupport::TempDir home;
  const testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  const fs::path cache = home / "data" / "Vocastrand" / "Models" / "parakeet-ctc-110m-coreml";
  testsupport::CtcForgeOptions options;
  options.pieces = vocabularytests::letterBlankId;
  testsupport::writeCtcSet(cache, options);
  vocabularytests::writeLetterTokenizerJson(cache);
  const auto terms = [](std::size_t count) {
    ctc::CustomVocabularyContext context;
    for (std::size_t k = 0; k < count; ++k) context.terms.emplace_back("kubernetes" + std::string(k, 'x'));
    return context;
  };

  testsupport::RecordingLog log;
  auto manager = started();
  manager->configureVocabularyBoosting(terms(10), ctc::CtcModels::loadDirect(cache));
  EXPECT_TRUE(logged(log, "Vocabulary boosting configured with 10 terms (isLargeVocab: false)"));
  manager->configureVocabularyBoosting(terms(11), ctc::CtcModels::loadDirect(cache));
  EXPECT_TRUE(logged(log, "Vocabulary boosting configured with 11 terms (isLargeVocab: true)"));
  auto reader = manager->transcriptionUpdates();
  stream(*manager, planted(320000));
  // With a vocabulary the final text is the confirmed and volatile texts joined.
  const std::string text = manager->finish();
  EXPECT_EQ(text, SlidingWindowAsrManager::appendingVolatile(manager->confirmedTranscript(),
                                                             manager->volatileTranscript()));
  EXPECT_EQ(text, plantedText(320000));
  const Drained drained = drain(reader, 2);
  ASSERT_EQ(drained.updates.size(), 2U);
  for (const auto& update : drained.updates) {
    // The CTC audio holds no term: the rescorer has nothing to say, the raw text is published with
    // an empty list of detected terms (present, as boosting is configured) and no applied ones.
    ASSERT_TRUE(update.ctcDetectedTerms);
    EXPECT_TRUE(update.ctcDetectedTerms->empty());
    EXPECT_FALSE(update.ctcAppliedTerms);
  }
}

TEST(SlidingWindowTranscript, OneModelSetServesManyManagers) {
  const AsrModels set = loadedSet();
  const std::uint64_t loads = platform::ml::MLModel::loadCount();
  SlidingWindowAsrManager a;
  SlidingWindowAsrManager b;
  a.loadModels(set);
  b.loadModels(set);
  a.startStreaming(AudioSource::microphone);
  b.startStreaming(AudioSource::system);
  stream(a, planted(160000));
  stream(b, planted(144000));
  EXPECT_EQ(a.finish(), plantedText(160000));
  EXPECT_EQ(b.finish(), plantedText(144000));
  EXPECT_EQ(platform::ml::MLModel::loadCount(), loads);
  EXPECT_EQ(b.source(), AudioSource::system);
}

}  // namespace
