// The manager's transcription entry points on a forged Parakeet v3 set scripted by the audio (each
// 80-ms block's level is a frame code that emits a known word): routing by length, progress
// sessions, files in memory or disk-backed, buffers, and a ten-minute 44.1 kHz stereo recording
// checked against its planted words, its in-memory samples and sox's conversion.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/audio/AudioFile.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/AsrManager.hpp"
#include "speech/asr/AsrModels.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/PlantedWav.hpp"
#include "tests/support/PlantedWords.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand;
using namespace vocastrand::asr;
namespace fs = std::filesystem;

// The forged model set and the audio writers must use the same step, or the levels in the audio
// would be read as other frame codes.
constexpr float levelStep = 0.01F;
// At 16 kHz this is 15.625 s: above the 240,000 samples that still run without a progress session,
// and below the default threshold of 480,000, which keeps the planted files short.
constexpr std::int64_t threshold = 250000;
// The gains average to 1, (1.5 + 0.5) / 2, so a mono mix by averaging keeps each block's level.
// Taking a single channel would put the level off by half and give wrong words.
const std::vector<float> stereoGains{1.5F, 0.5F};

AsrModels loadedSet() {
  return AsrModels::loadLocal(testsupport::plantedWordSetFolder(AsrModelVersion::v3, levelStep), AsrModelVersion::v3,
                              ParakeetEncoderPrecision::int8);
}

// Takes the defaults for all but the two streaming settings. The arguments are positional and
// several are bools, so two swapped ones would still compile.
ASRConfig configWith(bool streamingEnabled, std::int64_t streamingThreshold = threshold) {
  const ASRConfig d = ASRConfig::defaultConfig();
  return ASRConfig(d.sampleRate, d.tdtConfig, d.encoderHiddenSize, d.parallelChunkConcurrency, streamingEnabled,
                   streamingThreshold, d.melChunkContextOverride, d.dualDecodeArbitration, d.seamGapRepair,
                   d.seamGapRepairMinGapSeconds, d.seamTimingRealignment);
}

// The planted words of `samples` samples at 16 kHz, and the text they must give.
struct Planted {
  testsupport::PlantedWords words;
  std::vector<float> audio;  // 16 kHz
  std::string text;
};
// The expected text comes from the planted token ids through the manager's own vocabulary, without
// any recognition. Each caller passes a manager whose models are loaded.
Planted planted(AsrManager& manager, std::int64_t samples) {
  Planted made;
  made.words = testsupport::plantedWords(samples);
  made.audio = testsupport::tdtScriptedAudio(made.words.blockCodes, static_cast<std::size_t>(samples), levelStep);
  std::vector<int> ids;
  for (const auto& [id, at] : made.words.tokens) ids.push_back(static_cast<int>(id));
  made.text = manager.convertTokensToText(ids);
  return made;
}

// What the progress stream holds now: its values, and whether it has ended (with its error, if
// any), without waiting for more.
struct StreamState {
  std::vector<double> values;
  bool ended = false;
  std::exception_ptr error;
};
// The stop is requested before the first read, so next() hands out what is queued and then throws
// instead of waiting. An empty optional marks a normal end. Values are consumed, so a second drain
// of the same stream shows only what came since the first.
StreamState drain(ProgressStream& stream) {
  StreamState state;
  std::stop_source stopped;
  stopped.request_stop();
  while (true) {
    try {
      const std::optional<double> value = stream.next(stopped.get_token());
      if (!value) {
        state.ended = true;
        return state;
      }
      state.values.push_back(*value);
    } catch (const platform::CancellationError&) {
      // Open and empty, unless the stream ended with a cancellation of its own.
      if (!stream.isFinished()) return state;
      state.ended = true;
      state.error = std::current_exception();
      return state;
    } catch (...) {
      state.ended = true;
      state.error = std::current_exception();
      return state;
    }
  }
}

// The route leaves no mark on the result, so it is read from the log. The RecordingLog must
// therefore exist before the transcription starts.
bool wentDiskBacked(const testsupport::RecordingLog& log) { return !log.messages("AudioSourceFactory").empty(); }

TEST(AsrEntryPoints, TheShortestInputIsThreeTenthsOfASecond) {
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet());
  TdtDecoderState state(2);
  // 4,800 samples are exactly 0.3 s at 16 kHz, the shortest length accepted; the call below drops
  // one sample to land just under it.
  const Planted words = planted(manager, 4800);
  try {
    manager.transcribe(std::vector<float>(words.audio.begin(), words.audio.end() - 1), state);
    ADD_FAILURE() << "4,799 samples were transcribed";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
  }
  // The same decoder state went through the refused call, and must still give the right word here.
  EXPECT_EQ(manager.transcribe(words.audio, state).text, "w1");
}

TEST(AsrEntryPoints, WithoutModelsEveryInputFailsAsNotInitialized) {
  testsupport::TempDir folder;
  const fs::path file = folder / "short.wav";
  // 22,050 frames at 44.1 kHz are half a second, above the minimum length, so the file and the
  // buffer cannot be refused for being short.
  testsupport::writePlantedWav(file, {0, 0, 1}, 22050, 44100, levelStep, stereoGains);
  platform::audio::AudioFileReader reader(file);
  auto buffer = platform::audio::AudioPCMBuffer::make(reader.processingFormat(), 22050);
  ASSERT_TRUE(buffer);
  reader.read(*buffer, 22050);
  // There are two ways to be without models: never having loaded any, and having released them
  // through cleanup().
  AsrManager never(configWith(true));
  AsrManager cleaned(configWith(true), loadedSet());
  cleaned.cleanup();
  TdtDecoderState state(2);
  for (AsrManager* manager : {&never, &cleaned}) {
    // The 100 samples are also too few to transcribe, yet the error must be notInitialized, so the
    // models are checked before the length. The 300,000 samples take the path for long audio.
    const std::vector<std::function<void()>> inputs{
        [&] { manager->transcribe(std::vector<float>(100, 0.0F), state); },
        [&] { manager->transcribe(std::vector<float>(300000, 0.0F), state); },
        [&] { manager->transcribe(*buffer, state); },
        [&] { manager->transcribe(file, state); },
    };
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      try {
        inputs[k]();
        ADD_FAILURE() << "input " << k << " was transcribed";
      } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized) << k;
      }
    }
  }
}

TEST(AsrEntryPoints, OnlyLongAudioRunsInAProgressSession) {
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet());
  TdtDecoderState state(2);
  // Asking for the stream opens the session, which already holds 0.0 before any transcription
  // runs.
  const std::shared_ptr<ProgressStream> first = manager.transcriptionProgressStream();
  EXPECT_EQ(drain(*first).values, (std::vector<double>{0.0}));

  // 240,000 samples, or 15 s, is the longest input that runs outside a session; the 240,001 used
  // further down is the shortest that runs inside one.
  const Planted window = planted(manager, 240000);
  EXPECT_EQ(manager.transcribe(window.audio, state).text, window.text);
  // The short run must leave the open session alone, with no value and no end, because the next
  // long transcription reports into it.
  const StreamState untouched = drain(*first);
  EXPECT_TRUE(untouched.values.empty());
  EXPECT_FALSE(untouched.ended);

  const Planted longer = planted(manager, 240001);
  TdtDecoderState carried(2);
  const ASRResult result = manager.transcribe(longer.audio, carried);
  EXPECT_EQ(result.text, longer.text);
  const StreamState finished = drain(*first);
  EXPECT_TRUE(finished.ended);
  EXPECT_FALSE(finished.error);
  ASSERT_FALSE(finished.values.empty());
  EXPECT_EQ(finished.values.back(), 1.0);
  // Progress may repeat a value but must not fall.
  for (std::size_t k = 1; k < finished.values.size(); ++k) EXPECT_GE(finished.values[k], finished.values[k - 1]);

  // The next long transcription opens a new session, which starts with 0.0.
  const std::shared_ptr<ProgressStream> second = manager.transcriptionProgressStream();
  EXPECT_NE(second, first);
  EXPECT_EQ(drain(*second).values, (std::vector<double>{0.0}));
}

TEST(AsrEntryPoints, AFailingLongTranscriptionFailsItsSessionWithTheSameError) {
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet());
  TdtDecoderState state(2);
  // At 43.75 s the audio is long enough to run in a progress session and needs more than one
  // window, so work remains when the first window is reported.
  const Planted words = planted(manager, 700000);
  std::stop_source stop;
  // Stopping from inside the handler cancels at a fixed point of the run, with no second thread or
  // timing involved.
  manager.setWindowHandler([&](const AsrManager::WindowProgress&) { stop.request_stop(); });
  const std::shared_ptr<ProgressStream> stream = manager.transcriptionProgressStream();
  EXPECT_THROW(manager.transcribe(words.audio, state, std::nullopt, stop.get_token()), platform::CancellationError);
  // The error must reach both the caller and whoever reads the stream. drain() tells this
  // cancellation from its own by asking whether the stream has finished.
  const StreamState failed = drain(*stream);
  EXPECT_TRUE(failed.ended);
  ASSERT_TRUE(failed.error);
  EXPECT_THROW(std::rethrow_exception(failed.error), platform::CancellationError);
}

TEST(AsrEntryPoints, FilesGoDiskBackedOnlyBeyondTheThreshold) {
  testsupport::TempDir folder;
  // Serves only to make the expected text; each case transcribes with a manager of its own.
  AsrManager probe(ASRConfig::defaultConfig(), loadedSet());
  struct Case {
    std::int64_t rate;
    std::int64_t frames;
    std::vector<float> gains;
    bool streaming;
    bool diskBacked;
  };
  // 689,062 frames at 44.1 kHz are 249,999.8 at 16 kHz (estimated 250,000), 689,063 are 250,000.1.
  const std::vector<Case> cases{
      {16000, threshold, {1.0F}, true, false},          {16000, threshold + 1, {1.0F}, true, true},
      {44100, 689062, stereoGains, true, false},        {44100, 689063, stereoGains, true, true},
      {16000, threshold + 1, {1.0F}, false, false},     {44100, 689063, stereoGains, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames" +
                 (c.streaming ? "" : ", streaming off"));
    // The words are planted for 250,000 samples in each case, since the file lengths differ from
    // that by no more than one sample at 16 kHz.
    const Planted words = planted(probe, threshold);
    const fs::path file = folder / ("planted-" + std::to_string(c.rate) + "-" + std::to_string(c.frames) + ".wav");
    testsupport::writePlantedWav(file, words.words.blockCodes, c.frames, c.rate, levelStep, c.gains);
    testsupport::RecordingLog log;
    AsrManager manager(configWith(c.streaming), loadedSet());
    TdtDecoderState state(2);
    const ASRResult result = manager.transcribe(file, state);
    // Exactly 250,000 samples stay in memory and the first length beyond goes to disk. At 44.1 kHz
    // the limit falls at 689,062.5 frames, between the two lengths tried. With streaming off, the
    // same lengths stay in memory.
    EXPECT_EQ(wentDiskBacked(log), c.diskBacked);
    EXPECT_EQ(result.text, words.text);
    // One sample at 16 kHz lasts 0.0000625 s, so the tolerance allows a duration that is one
    // converted sample off.
    EXPECT_NEAR(result.duration, static_cast<double>(c.frames) / static_cast<double>(c.rate), 1e-4);
  }
}

TEST(AsrEntryPoints, DiskBackedTranscriptionLeavesNoTemporaryFile) {
  testsupport::TempDir folder;
  AsrManager manager(configWith(true), loadedSet());
  testsupport::TempDir temporary;
  // A private temporary folder means the count sees this test's files only. The variable is
  // declared after the folder, so it is restored before the folder is removed.
  const testsupport::ScopedEnv tmpdir("TMPDIR", temporary.path().c_str());
  const auto streamingFiles = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(temporary.path())) {
      count += entry.path().filename().string().starts_with("vocastrand-streaming-");
    }
    return count;
  };
  const Planted words = planted(manager, 700000);
  const fs::path file = folder / "stereo.wav";
  // Multiplying before dividing keeps the frame count exact: 700,000 * 441 / 160 is 1,929,375
  // frames, which is 43.75 s at either rate.
  testsupport::writePlantedWav(file, words.words.blockCodes, 700000 * 441 / 160, 44100, levelStep, stereoGains);
  TdtDecoderState state(2);
  EXPECT_EQ(manager.transcribe(file, state).text, words.text);
  EXPECT_EQ(streamingFiles(), 0U);

  // A failure inside the driver: the stream fails with the same error, and no file stays.
  std::stop_source stop;
  // Set only after the successful run above, because the handler stops whichever run reports a
  // window.
  manager.setWindowHandler([&](const AsrManager::WindowProgress&) { stop.request_stop(); });
  const std::shared_ptr<ProgressStream> stream = manager.transcriptionProgressStream();
  EXPECT_THROW(manager.transcribe(file, state, std::nullopt, stop.get_token()), platform::CancellationError);
  const StreamState failed = drain(*stream);
  ASSERT_TRUE(failed.error);
  EXPECT_THROW(std::rethrow_exception(failed.error), platform::CancellationError);
  EXPECT_EQ(streamingFiles(), 0U);

  // Without models nothing is read.
  AsrManager empty(configWith(true));
  try {
    empty.transcribeDiskBacked(file, state);
    ADD_FAILURE() << "transcribed without models";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::notInitialized);
  }
  // Too short for a transcription: invalid audio, and nothing left behind.
  const fs::path tiny = folder / "tiny.wav";
  // 4,000 frames at 44.1 kHz are about 1,451.2 samples at 16 kHz, counted as 1,452 and well below
  // the 4,800 needed.
  testsupport::writePlantedWav(tiny, {0, 0, 1}, 4000, 44100, levelStep, stereoGains);
  try {
    // The disk-backed entry point is called directly because transcribe() would keep a file this
    // short in memory.
    manager.transcribeDiskBacked(tiny, state);
    ADD_FAILURE() << "transcribed 1,452 samples";
  } catch (const ASRError& error) {
    EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
  }
  EXPECT_EQ(streamingFiles(), 0U);
}

TEST(AsrEntryPoints, ABufferIsConvertedThenTranscribed) {
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet());
  const Planted words = planted(manager, 80000);
  testsupport::TempDir folder;
  const fs::path file = folder / "buffer.wav";
  // 220,500 frames at 44.1 kHz and the 80,000 planted samples at 16 kHz both last exactly 5 s.
  testsupport::writePlantedWav(file, words.words.blockCodes, 220500, 44100, levelStep, stereoGains);
  platform::audio::AudioFileReader reader(file);
  auto buffer = platform::audio::AudioPCMBuffer::make(reader.processingFormat(), 220500);
  ASSERT_TRUE(buffer);
  // The read must fill the buffer: a partial one would fail later as missing words and hide the
  // cause.
  ASSERT_EQ(reader.read(*buffer, 220500), 220500U);
  TdtDecoderState state(2);
  const ASRResult result = manager.transcribe(*buffer, state);
  EXPECT_EQ(result.text, words.text);
  EXPECT_DOUBLE_EQ(result.duration, 5.0);
}

TEST(AsrEntryPoints, TenMinutesOfStereoAudioGiveTheirWordsDiskBackedInMemoryAndThroughSox) {
  constexpr std::int64_t samples = 600LL * 16000;
  constexpr std::int64_t frames = 600LL * 44100;
  testsupport::TempDir folder;
  AsrManager manager(ASRConfig::defaultConfig(), loadedSet());
  // Calls plantedWords directly, since planted() would also build 9.6 million samples that this
  // test does not use.
  const testsupport::PlantedWords words = testsupport::plantedWords(samples);
  std::vector<int> ids;
  for (const auto& [id, at] : words.tokens) ids.push_back(static_cast<int>(id));
  const std::string expected = manager.convertTokensToText(ids);
  const fs::path file = folder / "ten-minutes.wav";
  testsupport::writePlantedWav(file, words.blockCodes, frames, 44100, levelStep, stereoGains);

  testsupport::RecordingLog log;
  TdtDecoderState state(2);
  const ASRResult diskBacked = manager.transcribe(file, state);
  // The default threshold of 480,000 samples applies here, and 9.6 million are far beyond it.
  EXPECT_TRUE(wentDiskBacked(log));
  EXPECT_EQ(diskBacked.text, expected);
  EXPECT_DOUBLE_EQ(diskBacked.duration, 600.0);
  ASSERT_TRUE(diskBacked.tokenTimings);
  // The sizes must agree before the loop below indexes both lists by the same position.
  ASSERT_EQ(diskBacked.tokenTimings->size(), words.tokens.size());
  for (std::size_t k = 0; k < words.tokens.size(); ++k) {
    const TokenTiming& timing = (*diskBacked.tokenTimings)[k];
    EXPECT_EQ(timing.tokenId, words.tokens[k].first);
    if (k > 0) {
      // Start times must rise strictly, so a token given twice or out of order where two windows
      // meet is caught even when the text looks plausible.
      EXPECT_GT(timing.startTime, (*diskBacked.tokenTimings)[k - 1].startTime);
    }
  }

  const std::vector<float> converted = AudioConverter(16000.0).resampleAudioFile(file);
  ASSERT_EQ(static_cast<std::int64_t>(converted.size()), samples);
  // The same decoder state is used for all three runs, and each must give the full text whatever
  // the one before left in it.
  EXPECT_EQ(manager.transcribe(converted, state).text, expected);

  // The peer: Debian's sox converts the same file to 16 kHz mono.
  ASSERT_TRUE(testsupport::programAvailable("sox"));
  const fs::path peer = folder / "sox-16k-mono.wav";
  const auto run = testsupport::runProcess({"sox", file.string(), "-r", "16000", "-c", "1", peer.string()});
  ASSERT_EQ(run.exitStatus, 0) << run.standardError;
  const std::vector<float> peerSamples = AudioConverter(16000.0).resampleAudioFile(peer);
  // The two converters may round the length differently, hence one sample of leeway. Below, the
  // texts are compared and not the samples, which need not be identical.
  EXPECT_NEAR(static_cast<double>(peerSamples.size()), static_cast<double>(samples), 1.0);
  EXPECT_EQ(manager.transcribe(peerSamples, state).text, expected);
}

TEST(AsrEntryPoints, ASetDownloadedFromTheHubTranscribesALongFile) {
  testsupport::FakeHub hub;
  testsupport::TempDir home;
  // The registry and data folder are set before the download, so the set comes from the local hub
  // and the data folder lies in the temporary home. The hub is declared first and so outlives the
  // variable that points to it.
  const testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  const testsupport::ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  // The remote path is taken from the model version, so the hub serves the set where the download
  // looks for it.
  hub.addFolder(repo(AsrModelVersion::v3).remotePath(),
                testsupport::plantedWordSetFolder(AsrModelVersion::v3, levelStep));
  AsrManager manager(configWith(true));
  manager.loadModels(AsrModels::downloadAndLoad(std::nullopt, AsrModelVersion::v3));
  // Must follow loadModels, since the expected text is made with the manager's vocabulary. 640,000
  // samples are 40 s, past the threshold of 250,000.
  const Planted words = planted(manager, 640000);
  const fs::path file = home / "forty-seconds.wav";
  testsupport::writePlantedWav(file, words.words.blockCodes, 640000 * 441 / 160, 44100, levelStep, stereoGains);
  testsupport::RecordingLog log;
  TdtDecoderState state(2);
  const ASRResult result = manager.transcribe(file, state);
  EXPECT_TRUE(wentDiskBacked(log));
  EXPECT_EQ(result.text, words.text);
  EXPECT_DOUBLE_EQ(result.duration, 40.0);
}

}  // namespace
