/*
 * Runs the echo-cancelling stream and its manager on forged models that delay the microphone
 * signal and otherwise leave it alone, so a correct result equals the input bit for bit. Samples
 * go in through enhance() in pieces of arbitrary length, the output lags behind by the model's
 * delay, and flush() hands out the rest and ends the clip. The manager tests wrap the same round
 * trip in one call and cover the ways a model is obtained: passed in, loaded from a folder or
 * downloaded from a local fake hub. Model block sizes must agree with the stream or configuration
 * they are paired with, 256 or 4096 samples.
 */
#include "speech/aux/LocalVqeManager.hpp"
#include "speech/aux/LocalVqeStream.hpp"

#include <gtest/gtest.h>

#include <random>

#include "platform/core/DomainError.hpp"
#include "tests/support/AuxForge.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeHub.hpp"
#include "speech/catalog/Repo.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/Thrown.hpp"

namespace {

using namespace vocastrand::aux;
using testsupport::LocalVqeForgeOptions;
using testsupport::thrownBy;
namespace fs = std::filesystem;

// Forges a model on disk and loads it. The options that the tests vary go into the file name, so
// one test can put several models in the same directory without one overwriting another.
std::shared_ptr<platform::ml::MLModel> delayModel(const testsupport::TempDir& dir, const LocalVqeForgeOptions& options) {
  // The shape contributes just its number of dimensions: {1, 256} puts a 2 in the name.
  const std::string name = "delay-" + std::to_string(options.samplesPerCall) + "-" + options.stateOutputName + "-" +
                           options.enhancedName + "-" + std::to_string(options.micShape.size()) + ".mlmodelc";
  return platform::ml::MLModel::load(testsupport::writeLocalVqeDelayModel(dir / name, options));
}

// Shorthand for tests that vary nothing but the block size; the other options keep their defaults.
std::shared_ptr<platform::ml::MLModel> delayModel(const testsupport::TempDir& dir, std::int64_t samplesPerCall) {
  LocalVqeForgeOptions options;
  options.samplesPerCall = samplesPerCall;
  return delayModel(dir, options);
}

// A fixed seed makes the samples repeatable, so a failure can be reproduced. Noise also shows up
// shifted, repeated or dropped samples, which silence or a constant would hide.
std::vector<float> noise(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-1.0F, 1.0F);
  std::vector<float> samples(count);
  for (float& s : samples) s = sample(random);
  return samples;
}

// The first argument is taken by value and extended, so the caller's vector stays as it was unless
// it is moved in.
std::vector<float> concat(std::vector<float> a, const std::vector<float>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One whole clip: everything enhanced, then the flushed tail (in this order).
std::vector<float> enhanceAndFlush(LocalVqeStream& stream, std::span<const float> mic, std::span<const float> reference) {
  // This is a statement of its own because C++ leaves the order of evaluating function arguments
  // open, and flush() must not run before enhance().
  std::vector<float> output = stream.enhance(mic, reference);
  return concat(std::move(output), stream.flush());
}

class LocalVqeStreamTest : public ::testing::TestWithParam<std::int64_t> {
 protected:
  // Holds the forged model files for as long as the test runs.
  testsupport::TempDir dir;
};

TEST_P(LocalVqeStreamTest, TheDelayModelGivesBackItsInputBitForBitWholeOrPiecewise) {
  // One stream serves all four lengths, so each pass also checks that the flush before it left
  // nothing behind for the next clip.
  LocalVqeStream stream(delayModel(dir, GetParam()), GetParam());
  // The lengths lie around the block sizes: a single sample, one short of 256, exactly 4096, and
  // 10000, which is two blocks of 4096 and 1808 samples over.
  for (std::size_t length : {std::size_t{1}, std::size_t{255}, std::size_t{4096}, std::size_t{10000}}) {
    const std::vector<float> mic = noise(length, static_cast<unsigned>(length));
    const std::vector<float> reference = noise(length, 7);
    const std::vector<float> whole = enhanceAndFlush(stream, mic, reference);
    EXPECT_EQ(whole, mic) << length << " samples";

    std::mt19937 random(static_cast<unsigned>(length));
    std::vector<float> pieces;
    for (std::size_t start = 0; start < length;) {
      // Pieces hold 1 to 700 samples, cut to what is left of the clip. At least one sample is
      // taken per pass, so the loop ends, and the sizes rarely line up with a block.
      const std::size_t size = std::min<std::size_t>(length - start, 1 + random() % 700);
      pieces = concat(pieces, stream.enhance(std::span(mic).subspan(start, size), std::span(reference).subspan(start, size)));
      start += size;
    }
    pieces = concat(pieces, stream.flush());
    // The way the input is divided must not show in the output, even though blocks then straddle
    // several calls.
    EXPECT_EQ(pieces, whole) << length << " samples, piecewise";
  }
}

INSTANTIATE_TEST_SUITE_P(Blocks, LocalVqeStreamTest, ::testing::Values(256, 4096));

TEST(LocalVqeStreamBlocksTest, OutputIsHeldBackByTheModelDelayAndFlushedAtTheEnd) {
  testsupport::TempDir dir;
  const std::vector<float> silence(4096, 0.0F);
  // With 256-sample blocks the delay is one whole block: the first call yields nothing, the second
  // yields the first block, and flush() yields the last one.
  LocalVqeStream small(delayModel(dir, 256), 256);
  EXPECT_EQ(small.stateCount(), 1u);
  EXPECT_TRUE(small.enhance(noise(256, 1), std::span(silence).first(256)).empty());
  EXPECT_EQ(small.enhance(noise(256, 2), std::span(silence).first(256)).size(), 256u);
  EXPECT_EQ(small.flush().size(), 256u);
  EXPECT_TRUE(small.flush().empty());

  LocalVqeStream large(delayModel(dir, 4096), 4096);
  EXPECT_TRUE(large.flush().empty());  // a fresh stream has nothing to give
  // One block of 4096 minus the delay of 256 leaves 3840 samples; the flush below supplies the
  // missing 256.
  EXPECT_EQ(large.enhance(noise(4096, 3), silence).size(), 3840u);
  EXPECT_EQ(large.flush().size(), 256u);
  // 100 samples do not fill a block, so they wait until flush(), which returns exactly 100 and
  // none of the padding needed to run the model.
  EXPECT_TRUE(large.enhance(noise(100, 4), std::span(silence).first(100)).empty());
  EXPECT_EQ(large.flush().size(), 100u);
}

TEST(LocalVqeStreamBlocksTest, BadCallsLeaveTheClipAsItWasAndResetStartsAfresh) {
  testsupport::TempDir dir;
  LocalVqeStream stream(delayModel(dir, 256), 256);
  // 300 samples are one block of 256 and 44 left over, so the failing calls below meet a clip with
  // samples still buffered.
  const std::vector<float> first = noise(300, 5);
  const std::vector<float> second = noise(500, 6);
  std::vector<float> out = stream.enhance(first, first);

  const auto mismatch = thrownBy<LocalVqeError>([&] { stream.enhance(second, std::span(second).first(400)); });
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->kind(), LocalVqeErrorKind::lengthMismatch);
  std::stop_source cancelled;
  // The stop is requested before the call, so the call must throw without taking in samples of the
  // second signal.
  cancelled.request_stop();
  EXPECT_THROW(stream.enhance(second, second, cancelled.get_token()), platform::CancellationError);

  out = concat(out, enhanceAndFlush(stream, second, second));
  // Had either failed call consumed input, part of the second signal would appear twice here.
  EXPECT_EQ(out, concat(first, second));

  stream.enhance(noise(100, 8), noise(100, 8));
  stream.reset();  // the buffered 100 samples are gone
  EXPECT_EQ(enhanceAndFlush(stream, second, second), second);
}

TEST(LocalVqeStreamBlocksTest, ModelsWithoutTheContractAreRefused) {
  testsupport::TempDir dir;
  LocalVqeForgeOptions smallMic;
  // The model takes 256 microphone samples while the stream is told 4096, and the constructor
  // compares the two.
  smallMic.micShape = {1, 256};
  auto consumes = thrownBy<LocalVqeError>([&] { LocalVqeStream(delayModel(dir, smallMic), 4096); });
  ASSERT_TRUE(consumes);
  EXPECT_STREQ(consumes->what(), "Failed to load LocalVQE model: model consumes 256 samples per call, expected 4096");

  LocalVqeForgeOptions unmatched;
  unmatched.stateOutputName = "out_hidden";
  auto state = thrownBy<LocalVqeError>([&] { LocalVqeStream(delayModel(dir, unmatched), 4096); });
  ASSERT_TRUE(state);
  EXPECT_STREQ(state->what(), "Failed to load LocalVQE model: state 'delay' has no matching output");

  LocalVqeForgeOptions noEnhanced;
  noEnhanced.enhancedName = "cleaned";
  // A missing enhanced output does not stop construction; it comes to light when the model first
  // runs, hence the full block of 4096 samples below.
  LocalVqeStream stream(delayModel(dir, noEnhanced), 4096);
  auto missing = thrownBy<LocalVqeError>([&] { stream.enhance(noise(4096, 9), noise(4096, 9)); });
  ASSERT_TRUE(missing);
  EXPECT_STREQ(missing->what(), "LocalVQE processing failed: missing 'enhanced' output");
  EXPECT_TRUE(stream.flush().empty());  // the failure ended the clip
}

TEST(LocalVqeManagerTest, OneShotCallsReturnOneSampleForEachInputSample) {
  testsupport::TempDir dir;
  LocalVqeConfig realtime;
  realtime.chunk = LocalVqeChunk::realtime16ms;
  LocalVqeManager small(realtime, delayModel(dir, 256));
  const std::vector<float> hundred = noise(100, 11);
  // 100 samples are fewer than one block, yet the result has the same length because process()
  // covers the whole clip, tail included.
  EXPECT_EQ(small.process(hundred), hundred);
  EXPECT_TRUE(small.process(std::vector<float>{}).empty());

  LocalVqeManager large(LocalVqeConfig::defaultConfig(), delayModel(dir, 4096));
  const std::vector<float> signal = noise(10000, 12);
  const std::vector<float> first = large.process(signal);
  EXPECT_EQ(first, signal);
  EXPECT_EQ(large.process(signal), first);  // no state carries over
  EXPECT_EQ(large.makeStream()->samplesPerCall(), 4096);

  auto mismatch = thrownBy<LocalVqeError>([&] { large.process(noise(4096, 1), noise(4000, 1)); });
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->textForm(), "lengthMismatch(mic: 4096, reference: 4000)");

  // A manager without a model can be constructed; the error comes when it is asked to process or
  // to make a stream.
  LocalVqeManager empty(LocalVqeConfig::defaultConfig(), std::shared_ptr<platform::ml::MLModel>());
  EXPECT_FALSE(empty.isAvailable());
  EXPECT_EQ(thrownBy<LocalVqeError>([&] { empty.process(signal); })->kind(), LocalVqeErrorKind::notInitialized);
  EXPECT_EQ(thrownBy<LocalVqeError>([&] { empty.makeStream(); })->kind(), LocalVqeErrorKind::notInitialized);
}

TEST(LocalVqeManagerTest, LoadsFromAFolderAndEnhancesFilesWithAFittedReference) {
  testsupport::TempDir dir;
  LocalVqeForgeOptions options;
  // The file name must be the one the default configuration looks for, variant v1.3 with the 256
  // ms chunk.
  testsupport::writeLocalVqeDelayModel(dir / "localvqe-v1.3-4.8M-256ms.mlmodelc", options);
  LocalVqeManager manager(LocalVqeConfig::defaultConfig(), dir.path());
  EXPECT_TRUE(manager.isAvailable());

  // The lambda returns void because ASSERT_EQ needs that. A failed assertion leaves just the
  // lambda, and the test itself goes on.
  const auto sox = [](std::vector<std::string> argv) {
    argv.insert(argv.begin(), "sox");
    const auto result = testsupport::runProcess(argv);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  };
  const std::string mic = (dir / "mic.wav").string();
  sox({"-n", "-r", "48000", "-c", "2", mic, "synth", "1.0", "sine", "440", "vol", "0.5"});
  // One reference is longer than the microphone's second and one is shorter. Both runs give 16000
  // samples, one second at 16 kHz, so the microphone sets the length.
  for (const char* seconds : {"1.5", "0.5"}) {
    const std::string reference = (dir / (std::string("ref-") + seconds + ".wav")).string();
    sox({"-n", "-r", "16000", "-c", "1", reference, "synth", seconds, "sine", "300", "vol", "0.5"});
    EXPECT_EQ(manager.process(fs::path(mic), fs::path(reference)).size(), 16000u) << seconds;
  }
  const std::vector<float> converted = vocastrand::AudioConverter(16000.0).resampleAudioFile(mic);
  EXPECT_EQ(manager.process(fs::path(mic), std::nullopt), manager.process(converted));
  EXPECT_EQ(manager.process(fs::path(mic), std::nullopt), converted);

  LocalVqeConfig other;
  // The folder holds v1.3 alone, so asking for v1.2 must fail with a message that names the full
  // path looked for.
  other.variant = LocalVqeVariant::v12;
  auto missing = thrownBy<LocalVqeError>([&] { LocalVqeManager(other, dir.path()); });
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind(), LocalVqeErrorKind::modelLoadingFailed);
  EXPECT_NE(std::string(missing->what()).find((dir / "localvqe-v1.2-1.3M-256ms.mlmodelc").string() + ": "),
            std::string::npos)
      << missing->what();
}

TEST(LocalVqeManagerTest, DownloadsTheConfiguredModelFromTheHub) {
  testsupport::FakeHub hub;
  // The registry address and data directory are redirected for the length of the test, so the
  // download comes from the fake hub and lands in a temporary home.
  testsupport::ScopedEnv registry("REGISTRY_URL", hub.baseURL().c_str());
  testsupport::TempDir home;
  testsupport::ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
  testsupport::TempDir scratch;
  LocalVqeForgeOptions options;
  options.samplesPerCall = 256;
  const fs::path folder = testsupport::writeLocalVqeDelayModel(scratch / "model.mlmodelc", options);
  const vocastrand::catalog::Repo repo(vocastrand::catalog::Repo::localVqe);
  // The published name has to match the variant and chunk configured below, and the forged block
  // of 256 samples has to match the 16 ms chunk.
  testsupport::publishModel(hub, repo.remotePath(), "localvqe-v1.2-1.3M-16ms.mlmodelc", folder);
  LocalVqeConfig config;
  config.variant = LocalVqeVariant::v12;
  config.chunk = LocalVqeChunk::realtime16ms;
  LocalVqeManager manager(config);
  const std::vector<float> signal = noise(1000, 13);
  EXPECT_EQ(manager.process(signal), signal);
  EXPECT_TRUE(fs::exists(home / "Vocastrand" / "Models" / repo.folderName() / "localvqe-v1.2-1.3M-16ms.mlmodelc"));
}

}  // namespace
