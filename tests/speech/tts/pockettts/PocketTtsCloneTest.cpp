/*
 * Checks voice cloning, which turns samples or a WAV file into frames of 1024 values, against
 * forged encoders whose output can be worked out by hand. The input comes from recording(), the
 * encoder hands part of it back, and windowed() says which sample an output value must equal, so
 * most comparisons can be exact. The encoders are built once and shared by the tests. Other tests
 * compare the projection step with a Python peer process, pass voices through save and load, and
 * clone speech made by espeak-ng, so both programs must be present on the machine.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/ml/Half.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/tts/pockettts/PocketTtsVoiceCloner.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PocketTtsForge.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/speech/tts/pockettts/PocketTtsFailures.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
namespace cloner = PocketTtsVoiceCloner;
using platform::ml::MLModel;
using platform::ml::MLModelPtr;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace fs = std::filesystem;
using pockettts_test::failureText;
using pockettts_test::floatBytes;

// The directory is declared before the models because members are built in order: it must exist
// when the models are written into it, and it is destroyed after them.
struct Encoders {
  testsupport::TempDir dir{"pockettts-encoders"};
  MLModelPtr f32 = MLModel::load(testsupport::writePocketTtsMimiEncoder(dir / "f32.mlmodelc"));
  MLModelPtr f16 = MLModel::load(
      testsupport::writePocketTtsMimiEncoder(dir / "f16.mlmodelc", {.dataType = MLMultiArrayDataType::float16}));
  // This encoder's rows are wider than their values, so a reader that ignores the strides would
  // pick up filler from the second frame on.
  MLModelPtr padded = MLModel::load(testsupport::writePocketTtsMimiEncoder(dir / "padded.mlmodelc", {.paddedRows = true}));
  // With 100 frames instead of 125, this encoder runs out before a full 240000-sample window does,
  // which caps the prompt length.
  MLModelPtr fewer = MLModel::load(testsupport::writePocketTtsMimiEncoder(dir / "fewer.mlmodelc", {.frames = 100}));
};

// The function-local static is built on the first call and kept until the program ends, so tests
// may hold pointers into it and the models are forged and loaded just once.
const Encoders& encoders() {
  static const Encoders instance;
  return instance;
}

// A recording whose sample k is a small value that says where it is.
std::vector<float> recording(std::size_t count) {
  // Values run from -0.5 up to just under 0.5 in steps of 1/4096, which a float holds exactly.
  // They repeat after 4096 samples, so frames less than 32 apart start on different values.
  std::vector<float> samples(count);
  for (std::size_t k = 0; k < count; ++k) samples[k] = float(k % 4096) / 4096.0f - 0.5f;
  return samples;
}

// What the forged encoder keeps of the window: frame f, value j = window[f × 1920 + j].
float windowed(const std::vector<float>& samples, int frame, int j) {
  // Frame 2, value 5 is sample 2 × 1920 + 5 = 3845. A frame spans 1920 samples but keeps the first
  // 1024 of them. Past the end of the recording, or past the 240000-sample window (125 × 1920),
  // the result is silence.
  const std::size_t k = std::size_t(frame) * 1920 + j;
  return k < samples.size() && k < 240000 ? samples[k] : 0.0f;
}

TEST(PocketTtsCloneTest, KeepsTheFramesThatCoverTheRecording) {
  const auto& e = encoders();
  // One sample below the 24000 minimum is refused. The message still reads 1.0s because 23999 /
  // 24000 rounds to that with one decimal.
  EXPECT_EQ(failureText([&] { cloner::cloneVoice(recording(23999), *e.f32); }),
            "Audio too short for voice cloning: 1.0s (minimum 1.0s required)");

  struct Case {
    std::size_t samples;
    const MLModel* encoder;
    int frames;
    std::string encodingLog;
  };
  // The frame count is the sample count divided by 1920 and rounded up: 24000 / 1920 = 12.5 gives
  // 13, and 48000 gives exactly 25. A 360000-sample recording is cut to 240000 and gives 125, or
  // 100 when the encoder has no more. The log shows the cut sample count beside the uncut
  // duration, hence 240000 samples with 15.0s.
  const std::vector<Case> cases{
      {24000, e.f32.get(), 13, "Encoding 24000 samples (1.0s) padded/truncated to 240000"},
      {48000, e.f32.get(), 25, "Encoding 48000 samples (2.0s) padded/truncated to 240000"},
      {360000, e.f32.get(), 125, "Encoding 240000 samples (15.0s) padded/truncated to 240000"},
      {360000, e.fewer.get(), 100, "Encoding 240000 samples (15.0s) padded/truncated to 240000"},
  };
  for (const Case& c : cases) {
    // The log is created before the clone call and afresh for each case, so the count of two
    // messages below covers this case alone.
    testsupport::RecordingLog log;
    const auto samples = recording(c.samples);
    const auto voice = cloner::cloneVoice(samples, *c.encoder);
    EXPECT_EQ(voice.promptLength, c.frames) << c.samples;
    // The size is asserted, not merely expected, because the loops below index up to the last
    // frame.
    ASSERT_EQ(voice.audioPrompt.size(), std::size_t(c.frames) * 1024);
    EXPECT_FALSE(voice.cacheSnapshot);
    for (int f : {0, c.frames / 2, c.frames - 1}) {
      // Columns 959 and 960 straddle the end of the 24000-sample recording: in frame 12 they are
      // samples 12 × 1920 + 959 = 23999, the last real one, and 24000, the first of the silence.
      for (int j : {0, 959, 960, 1023}) {
        EXPECT_EQ(voice.audioPrompt[std::size_t(f) * 1024 + j], windowed(samples, f, j)) << c.samples << " " << f << " " << j;
      }
    }
    const auto messages = log.messages("PocketTtsVoiceCloner");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], c.encodingLog);
    EXPECT_EQ(messages[1], "Encoded " + std::to_string(c.encoder == e.fewer.get() ? 100 : 125) + " frames, using " +
                               std::to_string(c.frames));
  }
  // 24000 samples: the last frame runs past the recording into the silence.
  EXPECT_EQ(cloner::cloneVoice(recording(24000), *e.f32).audioPrompt[12 * 1024 + 1000], 0.0f);
}

TEST(PocketTtsCloneTest, ReadsHalfPrecisionAndPaddedEncoderOutputs) {
  const auto& e = encoders();
  const auto samples = recording(50000);
  const auto plain = cloner::cloneVoice(samples, *e.f32);
  const auto half = cloner::cloneVoice(samples, *e.f16);
  const auto padded = cloner::cloneVoice(samples, *e.padded);
  ASSERT_EQ(half.audioPrompt.size(), plain.audioPrompt.size());
  EXPECT_EQ(padded.audioPrompt, plain.audioPrompt);  // the padding (7.0) is never read
  // A step of 97 shares no factor with the 1024-value frame, so the probes land on different
  // columns from frame to frame. The expected value takes the round trip through half precision
  // itself, so equality holds even for a value that 16 bits would round.
  for (std::size_t i = 0; i < plain.audioPrompt.size(); i += 97) {
    EXPECT_EQ(half.audioPrompt[i], platform::ml::halfToFloat(platform::ml::floatToHalf(plain.audioPrompt[i])));
  }

  // The strided read on its own: rows of 2048 elements of which 1024 are values, both data types.
  for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16}) {
    // The strides place row i at offset i × 2048 although it has 1024 values. The other half of
    // each row is set to 99.0, so reading it would show up in the results.
    auto rows = MLMultiArray::make({1, 3, 1024}, type, {3 * 2048, 2048, 1});
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 2048; ++j) rows->setValueAtOffset(i * 2048 + j, j < 1024 ? i * 10 + j / 256.0 : 99.0);
    }
    // Two of the three rows are asked for, so the result must be packed to 2 × 1024 values with
    // the gaps removed: values[1024] is the start of row 1, not filler.
    const auto values = cloner::extractConditioning(*rows, 2, 1024);
    ASSERT_EQ(values.size(), 2048u);
    for (int i : {0, 1023, 1024, 2047}) EXPECT_EQ(values[i], rows->valueAtOffset((i / 1024) * 2048 + i % 1024)) << i;
    EXPECT_EQ(values[1024], 10.0f);
    // The last value is 10 + 1023/256 = 13.996. Half precision has steps of 1/128 between 8 and
    // 16, so it can be off by 1/256, or about 0.004, which the tolerance of 0.01 allows.
    EXPECT_NEAR(values[2047], 10.0f + 1023 / 256.0f, 0.01f);
  }
  auto dense = MLMultiArray::make({1, 2, 1024}, MLMultiArrayDataType::float32);
  dense->setValue(2047, 4.5);
  EXPECT_EQ(cloner::extractConditioning(*dense, 2, 1024)[2047], 4.5f);
  // The array holds two frames, so asking for a third must fail instead of reading past the end.
  EXPECT_NE(failureText([&] { cloner::extractConditioning(*dense, 3, 1024); }), "(no failure)");
}

TEST(PocketTtsCloneTest, ProjectionMatchesNumpy) {
  testsupport::TempDir dir;
  // This must match the 48000-sample recording below, since 48000 / 1920 = 25.
  constexpr int frames = 25;
  cloner::SpeakerProjection projection;
  // Each matrix has 32768 = 32 × 1024 entries. Sine and cosine with different steps make the
  // entries vary, so swapped matrices or a wrong row order would change the products.
  for (int k = 0; k < 32768; ++k) {
    projection.encoderRecoverPinv.push_back(0.2f * std::sin(0.37f * float(k)));
    projection.targetProj.push_back(0.2f * std::cos(0.11f * float(k)));
  }
  const auto samples = recording(48000);
  const auto raw = cloner::cloneVoice(samples, *encoders().f32);
  auto conditioning = raw.audioPrompt;
  for (int j = 0; j < 1024; ++j) conditioning[3 * 1024 + j] = 0.0f;  // an all-zero frame stays zero
  const auto projected = cloner::reproject(conditioning, frames, projection);
  ASSERT_EQ(projected.size(), std::size_t(frames) * 1024);
  for (int j = 0; j < 1024; ++j) ASSERT_EQ(projected[3 * 1024 + j], 0.0f);

  // The peer receives exactly the inputs reproject() was given, including the zeroed frame, as raw
  // float files, and leaves its answer in out.f32.
  dir.write("c.f32", floatBytes(conditioning));
  dir.write("p.f32", floatBytes(projection.encoderRecoverPinv));
  dir.write("t.f32", floatBytes(projection.targetProj));
  const auto peer = testsupport::runProcess(
      {testsupport::systemPython(), (testsupport::sourceDir() / "tests/speech/tts/pockettts/pockettts-peer.py").string(),
       "reproject", std::to_string(frames), (dir / "c.f32").string(), (dir / "p.f32").string(), (dir / "t.f32").string(),
       (dir / "out.f32").string()});
  ASSERT_EQ(peer.exitStatus, 0) << peer.standardError;
  const std::string expectedBytes = testsupport::readFile(dir / "out.f32");
  ASSERT_EQ(expectedBytes.size(), projected.size() * 4);
  double worst = 0.0;
  double largest = 0.0;
  for (std::size_t i = 0; i < projected.size(); ++i) {
    float expected = 0;
    // The bytes are copied into a float because a string's buffer may not be read through a float
    // pointer under the aliasing rules.
    std::memcpy(&expected, expectedBytes.data() + 4 * i, 4);
    worst = std::max(worst, double(std::fabs(projected[i] - expected)));
    largest = std::max(largest, double(std::fabs(expected)));
  }
  EXPECT_GT(largest, 0.1);  // the products are not trivially small
  // The bound is an absolute difference, not bit equality, because two implementations may add the
  // products in a different order and round differently.
  EXPECT_LE(worst, 1e-5);

  // Cloning with the projection gives the projected frames.
  const auto cloned = cloner::cloneVoice(samples, *encoders().f32, projection);
  // The comparison starts again from the raw prompt, because conditioning had frame 3 zeroed and
  // would not match a real clone.
  EXPECT_EQ(cloned.audioPrompt, cloner::reproject(raw.audioPrompt, frames, projection));
  // A matrix of 100 entries instead of 32768 must be refused.
  cloner::SpeakerProjection wrong{std::vector<float>(100), projection.targetProj};
  EXPECT_NE(failureText([&] { cloner::reproject(conditioning, frames, wrong); }), "(no failure)");
}

TEST(PocketTtsCloneTest, SavesAndLoadsVoiceFiles) {
  testsupport::TempDir dir;
  PocketTtsVoiceData voice;
  voice.promptLength = 25;
  for (int k = 0; k < 25 * 1024; ++k) voice.audioPrompt.push_back(std::sin(0.001f * float(k)));
  testsupport::RecordingLog log;
  cloner::saveVoice(voice, dir / "v.bin");
  // 25 frames × 1024 values × 4 bytes is 102400 bytes, so the file is bare floats with no header.
  // That is also the 100 KB in the messages.
  EXPECT_EQ(fs::file_size(dir / "v.bin"), 102400u);
  const auto loaded = cloner::loadVoice(dir / "v.bin");
  EXPECT_EQ(loaded.promptLength, 25);
  EXPECT_EQ(loaded.audioPrompt, voice.audioPrompt);
  EXPECT_FALSE(loaded.cacheSnapshot);
  const auto messages = log.messages("PocketTtsVoiceCloner");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Saved voice to v.bin (100 KB)");
  EXPECT_EQ(messages[1], "Loaded voice from v.bin: 25 frames (100 KB)");

  struct Case {
    std::size_t bytes;
    std::string outcome;  // the failure text, or the frames loaded
  };
  // The size is checked in whole frames of 4096 bytes. 4097 bytes load as one frame with the odd
  // byte left out, while 4095 bytes hold no whole frame and fail like an empty file. The longest
  // accepted voice is 125 frames, the same limit as the cloning window.
  for (const Case& c : {Case{0, "Invalid voice file size: 0 bytes (not divisible by embedding dim 1024)"},
                        Case{4095, "Invalid voice file size: 4095 bytes (not divisible by embedding dim 1024)"},
                        Case{4097, "1"}, Case{125 * 4096, "125"},
                        Case{126 * 4096, "Voice file too large: 126 frames (max 125)"}}) {
    dir.write("sized.bin", std::string(c.bytes, '\0'));
    std::string outcome;
    try {
      outcome = std::to_string(cloner::loadVoice(dir / "sized.bin").promptLength);
    } catch (const PocketTTSError& error) {
      outcome = error.text();
    }
    EXPECT_EQ(outcome, c.outcome) << c.bytes;
  }
  // A missing file surfaces as the standard filesystem error, not as a PocketTTSError, so callers
  // have two kinds of failure to handle.
  EXPECT_THROW(cloner::loadVoice(dir / "missing.bin"), std::filesystem::filesystem_error);
}

TEST(PocketTtsCloneTest, RefusesToSaveVoiceDataThatCouldNotBeLoadedBack) {
  testsupport::TempDir dir;
  PocketTtsVoiceData good;
  good.audioPrompt.assign(1024, 0.5f);
  good.promptLength = 1;
  // A valid file is put in place first, so the refused saves below have something they could
  // damage.
  cloner::saveVoice(good, dir / "v.bin");

  PocketTtsVoiceData stored;  // a voice read from a safetensors file
  stored.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{{std::vector<float>(2048), 1}}, 1};
  // This voice has a good frame as well as a snapshot. It is refused all the same, since saving
  // the frame alone would lose the snapshot.
  PocketTtsVoiceData withSnapshot = good;
  withSnapshot.cacheSnapshot = stored.cacheSnapshot;
  PocketTtsVoiceData tooLong;
  tooLong.audioPrompt.assign(126 * 1024, 0.0f);
  // 1500 values are one frame and 476 values over. Saving insists on whole frames, whereas loading
  // drops a short remainder.
  PocketTtsVoiceData partFrame;
  partFrame.audioPrompt.assign(1500, 0.0f);
  for (const auto* voice : {&stored, &withSnapshot, &tooLong, &partFrame}) {
    EXPECT_NE(failureText([&] { cloner::saveVoice(*voice, dir / "v.bin"); }), "(no failure)");
  }
  EXPECT_EQ(failureText([&] { cloner::saveVoice(stored, dir / "v.bin"); }),
            "Cannot save a voice with a stored cache snapshot: a voice file holds audio-prompt frames only");
  EXPECT_EQ(failureText([&] { cloner::saveVoice(PocketTtsVoiceData{}, dir / "v.bin"); }),
            "Cannot save a voice without audio-prompt frames");
  // The earlier file is untouched, and no temporary file is left beside it.
  EXPECT_EQ(cloner::loadVoice(dir / "v.bin").audioPrompt, good.audioPrompt);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PocketTtsCloneTest, ClonesASpokenRecordingFromAFile) {
  testsupport::TempDir dir;
  const auto wav = dir / "speech.wav";
  const auto spoken = testsupport::runProcess(
      {"espeak-ng", "-w", wav.string(), "The quick brown fox jumps over the lazy dog, twice, slowly."});
  ASSERT_EQ(spoken.exitStatus, 0) << spoken.standardError;
  const auto samples = vocastrand::AudioConverter(24000.0).resampleAudioFile(wav);  // espeak-ng writes 22050 Hz
  // More than two seconds of speech keeps the recording clear of the one-second minimum.
  ASSERT_GT(samples.size(), 48000u);
  const auto voice = cloner::cloneVoice(wav, *encoders().f32);
  // Adding 1919 before dividing rounds up: 48001 samples give 49920 / 1920 = 26 frames. The cap at
  // 240000 comes first, so the count never exceeds 125.
  const int frames = int(std::min<std::size_t>(samples.size(), 240000) + 1919) / 1920;
  EXPECT_EQ(voice.promptLength, frames);
  ASSERT_EQ(voice.audioPrompt.size(), std::size_t(frames) * 1024);
  for (std::size_t i = 0; i < voice.audioPrompt.size(); i += 101) {
    EXPECT_EQ(voice.audioPrompt[i], windowed(samples, int(i / 1024), int(i % 1024))) << i;
  }

  const std::string missing = failureText([&] { cloner::cloneVoice(dir / "missing.wav", *encoders().f32); });
  // Finding the prefix at position 0 means the message starts with it; what follows depends on the
  // file and is left open.
  EXPECT_EQ(missing.rfind("Failed to load audio file: ", 0), 0u) << missing;
  // A WAV file without frames: RIFF header, "fmt " chunk (mono, 24000 Hz, 16-bit), empty "data" chunk.
  std::string empty = std::string("RIFF") + std::string("\x24\0\0\0", 4) + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\x01\0", 8) +
                      std::string("\xc0\x5d\0\0\x80\xbb\0\0\x02\0\x10\0", 12) + "data" + std::string(4, '\0');
  // The header pieces that contain zero bytes are built with explicit lengths, since a string made
  // from a plain literal would end at its first zero.
  dir.write("empty.wav", empty);
  EXPECT_EQ(failureText([&] { cloner::cloneVoice(dir / "empty.wav", *encoders().f32); }), "Audio file contains no samples");
}

}  // namespace
