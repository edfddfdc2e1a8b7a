/*
 * Checks the engine that drives a stateful PocketTTS program, using forged models whose cache
 * contents can be worked out by hand. Conditioning rows and latent frames go in through prefill
 * and generateFrame, the model writes them into its key and value caches, and captureSnapshot
 * returns those caches as raw half floats for comparison. The position ties the calls together: it
 * selects the next slot and is taken from the model's own output. Further cases cover snapshot
 * restore, tensors with swapped strides, and the conversion of float32 voice caches, which is
 * compared with a Python peer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/Half.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/tts/pockettts/PocketTtsStateEngine.hpp"
#include "tests/speech/tts/pockettts/PocketTtsFailures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PocketTtsForge.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
using platform::ml::floatToHalf;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using pockettts_test::failureText;
using Snapshot = PocketTtsStateEngine::Fp16Snapshot;

constexpr int layers = 6;
constexpr std::size_t slotValues = 1024;
// One cache tensor has 512 slots of 1024 halves, 524288 values in all. Slot s starts at element s
// * slotValues, so slot 256 begins at 262144.
constexpr std::size_t tensorValues = 512 * slotValues;

// The two functions of one loaded program, as the model store opens them: a state made by one
// serves the other.
PocketTtsStateModels loadStateModels(const std::filesystem::path& folder) {
  MLModelConfiguration prefill;
  prefill.functionName = "prefill";
  auto model = MLModel::load(folder, prefill);
  return {model, model->withFunction("generate")};
}

// The member order matters: dir must exist before the models' initializer writes into it, and
// being declared first it is also destroyed last, after the models loaded from it.
struct Forged {
  testsupport::TempDir dir{"pockettts-state"};
  PocketTtsStateModels models;
  explicit Forged(const testsupport::PocketTtsStateModelOptions& options = {})
      : models(loadStateModels(testsupport::writePocketTtsStateModel(dir / "pocket_state.mlmodelc", options))) {}
};

// Built on the first call and kept until the program ends, so tests without special options share
// one load. A test that needs other options makes its own Forged.
Forged& plainModels() {
  static Forged forged;
  return forged;
}

// Conditioning vector t holds t + j / 4096 at value j (float32 values the model turns into halves).
std::vector<float> conditioning(int vectors) {
  std::vector<float> flat(static_cast<std::size_t>(vectors) * slotValues);
  // The whole part of a value names its vector and the fraction its place: i = 1025 gives 1 +
  // 1/4096. A row written to the wrong slot therefore shows up at once.
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = float(i / slotValues) + float(i % slotValues) / 4096.0f;
  return flat;
}

std::uint16_t half(float value) { return floatToHalf(value); }

TEST(PocketTtsStateEngineTest, PrefillsThreeHundredRowsInTwoBatches) {
  PocketTtsStateEngine engine(plainModels().models, layers);
  engine.resetToZero();
  const auto flat = conditioning(300);
  engine.prefill(flat, 300);
  EXPECT_EQ(engine.position(), 300.0f);

  const auto snapshot = engine.captureSnapshot();
  ASSERT_EQ(snapshot.kBuffers.size(), std::size_t(layers));
  ASSERT_EQ(snapshot.vBuffers.size(), std::size_t(layers));
  EXPECT_EQ(snapshot.position, 300.0f);
  for (int layer : {0, 5}) {
    const auto& k = snapshot.kBuffers[layer];
    const auto& v = snapshot.vBuffers[layer];
    ASSERT_EQ(k.size(), tensorValues);
    // Slots 0 … 299 hold the vectors (the second batch's 44 at slots 256 … 299), the rest stay zero.
    for (std::size_t i : {std::size_t(0), std::size_t(1023), 255 * slotValues + 7, 256 * slotValues, 299 * slotValues + 1023}) {
      // The forged model adds the layer number to the keys and doubles the input for the values,
      // which tells layers and caches apart. The expected result is formed in float32 and then
      // rounded: in layer 0, 299 + 1023/4096 becomes 299.25, because halves between 256 and 512
      // lie 0.25 apart.
      EXPECT_EQ(k[i], half(flat[i] + float(layer))) << "layer " << layer << " element " << i;
      EXPECT_EQ(v[i], half(flat[i] * 2.0f)) << "layer " << layer << " element " << i;
    }
    // Combining the raw bits demands a positive zero in both caches; a negative zero has its sign
    // bit set and would fail.
    for (std::size_t i = 300 * slotValues; i < tensorValues; ++i) ASSERT_EQ(k[i] | v[i], 0) << i;
  }

  // A conditioning list shorter than the count leaves the missing values zero; a count of 0 runs nothing.
  engine.resetToZero();
  // Two vectors need 2048 values and 1034 are given, so element 1024 + 9 is the last one supplied
  // and 1024 + 10 the first one filled in.
  engine.prefill(std::vector<float>(flat.begin(), flat.begin() + 1024 + 10), 2);
  engine.prefill(flat, 0);
  EXPECT_EQ(engine.position(), 2.0f);
  const auto shortOne = engine.captureSnapshot();
  EXPECT_EQ(shortOne.kBuffers[1][1024 + 9], half(flat[1024 + 9] + 1.0f));
  EXPECT_EQ(shortOne.kBuffers[1][1024 + 10], half(1.0f));  // zero conditioning + layer 1
}

TEST(PocketTtsStateEngineTest, FollowsTheModelsNewPosition) {
  // Without the shift, 300 rows would end at 300. Reaching 310 shows that the engine adopts the
  // position the model returns after each batch instead of counting rows itself.
  Forged shifted(testsupport::PocketTtsStateModelOptions{.newPositionShift = 5.0f});
  PocketTtsStateEngine engine(shifted.models, layers);
  engine.prefill(conditioning(300), 300);
  EXPECT_EQ(engine.position(), 310.0f);  // 256 + 5, then 261 + 44 + 5

  // A position no cache can reach is refused before the next prediction, not converted.
  Forged wild(testsupport::PocketTtsStateModelOptions{.newPositionShift = 1e30f});
  PocketTtsStateEngine lost(wild.models, layers);
  // The one row is lost when added to 1e30 in float, so the comparison can be exact. This prefill
  // still succeeds; the bad position is caught when the next call needs it as a slot.
  lost.prefill(conditioning(1), 1);
  EXPECT_EQ(lost.position(), 1e30f);
  EXPECT_EQ(failureText([&] { lost.generateFrame(std::vector<float>(32), std::vector<float>(32)); }),
            "PocketTTS state position " + std::to_string(1e30f) + " is not a usable slot count");
}

TEST(PocketTtsStateEngineTest, GeneratesUpToTheCapacityThenFails) {
  Forged forged(testsupport::PocketTtsStateModelOptions{.eosAtPosition = 512});
  PocketTtsStateEngine engine(forged.models, layers);
  Snapshot start;
  // Starting at position 510 leaves slots 510 and 511 free, so two frames reach the capacity
  // instead of 512. The snapshot carries a full-size buffer for each layer even though the
  // contents are zero.
  start.kBuffers.assign(layers, std::vector<std::uint16_t>(tensorValues, 0));
  start.vBuffers = start.kBuffers;
  start.position = 510.0f;
  engine.reset(start);

  std::vector<float> sequence(32), noise(32);
  for (int j = 0; j < 32; ++j) {
    sequence[j] = float(j);
    noise[j] = 0.5f;
  }
  const auto first = engine.generateFrame(sequence, noise);
  EXPECT_EQ(engine.position(), 511.0f);
  // This frame ends at 511, one short of eosAtPosition, so the logit is still negative. The next
  // one ends at 512 and turns it positive.
  EXPECT_EQ(first.eosLogit, -10.0f);
  const auto second = engine.generateFrame(first.latent, noise);
  EXPECT_EQ(engine.position(), 512.0f);
  EXPECT_EQ(second.eosLogit, 10.0f);
  ASSERT_EQ(second.latent.size(), 32u);
  // A forged frame is noise plus input plus the position before the call. For j = 1 the first
  // frame is 0.5 + 1 + 510 = 511.5, and feeding it back gives 0.5 + 511.5 + 511 = 1023.
  for (int j = 0; j < 32; ++j) EXPECT_EQ(second.latent[j], 0.5f + (float(j) + 0.5f + 510.0f) + 511.0f) << j;
  const auto snapshot = engine.captureSnapshot();
  // The second frame lands in slot 511, the last one. Element 33 matches latent value 1 (33 - 32)
  // and layer 2 adds 2, so the stored half is 1025.
  EXPECT_EQ(snapshot.kBuffers[2][511 * slotValues + 33], half(second.latent[1] + 2.0f));

  // Searching backwards from index 0 can match only at the start, so this is a prefix test and the
  // rest of the message stays open. The refused frame must not move the position.
  EXPECT_EQ(failureText([&] { engine.generateFrame(second.latent, noise); }).rfind("PocketTTS KV cache capacity exceeded: position ", 0),
            0u);
  EXPECT_EQ(engine.position(), 512.0f);
  engine.resetToZero();
  // The request is refused as a whole: had the first batch of 256 rows run, the position would
  // read 256 afterwards, not 0.
  EXPECT_EQ(failureText([&] { engine.prefill(conditioning(513), 513); }).rfind("PocketTTS KV cache capacity exceeded", 0), 0u);
  EXPECT_EQ(engine.position(), 0.0f);
}

// The position moves only once the outputs have been found, whereas the model has already written
// its caches by then. After this error the caches are therefore ahead of the position.
TEST(PocketTtsStateEngineTest, AMissingOutputLeavesThePositionWhereItWas) {
  Forged silent(testsupport::PocketTtsStateModelOptions{.eosOutput = false});
  PocketTtsStateEngine engine(silent.models, layers);
  try {
    engine.generateFrame(std::vector<float>(32, 1.0f), std::vector<float>(32, 0.0f));
    FAIL() << "no failure";
  } catch (const PocketTtsStateError& error) {
    EXPECT_EQ(error.kind(), PocketTtsStateErrorKind::missingOutput);
    EXPECT_EQ(error.name(), "is_eos");
    EXPECT_EQ(error.textForm(), "missingOutput(name: \"is_eos\")");
  }
  EXPECT_EQ(engine.position(), 0.0f);
  // The model ran: slot 0 holds the frame.
  EXPECT_EQ(engine.captureSnapshot().kBuffers[0][0], half(1.0f));
}

TEST(PocketTtsStateEngineTest, RestoresAndCapturesSnapshots) {
  PocketTtsStateEngine engine(plainModels().models, layers);
  engine.prefill(conditioning(3), 3);
  // The prefill filled slots 0 to 2, so reading zeros back proves that the reset clears the
  // tensors as well as the position.
  engine.resetToZero();
  const auto zeros = engine.captureSnapshot();
  EXPECT_EQ(zeros.position, 0.0f);
  ASSERT_EQ(zeros.kBuffers.size(), std::size_t(layers));
  for (int i = 0; i < layers; ++i) {
    EXPECT_EQ(zeros.kBuffers[i], std::vector<std::uint16_t>(tensorValues, 0)) << i;
    EXPECT_EQ(zeros.vBuffers[i], std::vector<std::uint16_t>(tensorValues, 0)) << i;
  }

  Snapshot marked;
  for (int i = 0; i < layers; ++i) {
    std::vector<std::uint16_t> k(tensorValues), v(tensorValues);
    for (std::size_t e = 0; e < tensorValues; ++e) {
      // The cast keeps the low 16 bits: in layer 0, e = 9363 gives 65541, stored as 5. Since 7 and
      // 13 are odd, each buffer runs through every 16-bit pattern, NaN halves included, so the
      // copy has to preserve bits. Adding i tells the layers apart.
      k[e] = static_cast<std::uint16_t>(e * 7 + i);
      v[e] = static_cast<std::uint16_t>(e * 13 + i);
    }
    marked.kBuffers.push_back(std::move(k));
    marked.vBuffers.push_back(std::move(v));
  }
  marked.position = 42.0f;
  engine.reset(marked);
  EXPECT_EQ(engine.position(), 42.0f);
  const auto back = engine.captureSnapshot();
  EXPECT_EQ(back.kBuffers, marked.kBuffers);
  EXPECT_EQ(back.vBuffers, marked.vBuffers);
  EXPECT_EQ(back.position, 42.0f);

  // A buffer of the wrong size stops at its tensor; the position keeps its value.
  auto wrong = marked;
  wrong.position = 7.0f;
  wrong.vBuffers[1].pop_back();
  try {
    engine.reset(wrong);
    FAIL() << "no failure";
  } catch (const PocketTtsStateError& error) {
    EXPECT_EQ(error.kind(), PocketTtsStateErrorKind::stateBufferMismatch);
    EXPECT_EQ(error.name(), "v_cache1");
    // Here "expected" is the length of the snapshot's buffer, 524287 after the pop, and "actual"
    // is the size of the state tensor.
    EXPECT_EQ(error.textForm(), "stateBufferMismatch(name: \"v_cache1\", expected: 524287, actual: 524288)");
  }
  EXPECT_EQ(engine.position(), 42.0f);
  // A snapshot with too few layers is refused before anything is written.
  auto fewer = marked;
  fewer.kBuffers.pop_back();
  // The text gives the key buffer count first and the value buffer count second; both have to
  // equal the layer count.
  EXPECT_EQ(failureText([&] { engine.reset(fewer); }), "state snapshot has 5/6 layers, expected 6");
}

TEST(PocketTtsStateEngineTest, RefusesAFloat32State) {
  Forged wide(testsupport::PocketTtsStateModelOptions{.stateType = MLMultiArrayDataType::float32});
  // Construction accepts the float32 state. The refusal comes when a tensor is first written or
  // read, and it names that tensor.
  PocketTtsStateEngine engine(wide.models, layers);
  for (const auto& call : std::vector<std::function<void()>>{[&] { engine.resetToZero(); }, [&] { engine.captureSnapshot(); }}) {
    try {
      call();
      FAIL() << "no failure";
    } catch (const PocketTtsStateError& error) {
      EXPECT_EQ(error.kind(), PocketTtsStateErrorKind::unsupportedStateLayout);
      EXPECT_EQ(error.name(), "k_cache0");
    }
  }
}

TEST(PocketTtsStateEngineTest, WalksPermutedFourDimensionalTensors) {
  // Logical shape [1, 4, 2, 3] stored with the last two dimensions swapped in memory.
  const std::vector<std::int64_t> shape{1, 4, 2, 3};
  const std::vector<std::int64_t> strides{24, 6, 1, 2};
  // Packed strides for this shape are 24, 6, 3, 1. A stride list of another length than the shape
  // is not contiguous, while an empty shape with no strides is.
  EXPECT_FALSE(PocketTtsStateBuffers::isContiguous(shape, strides));
  EXPECT_TRUE(PocketTtsStateBuffers::isContiguous(shape, {24, 6, 3, 1}));
  EXPECT_TRUE(PocketTtsStateBuffers::isContiguous({}, {}));
  EXPECT_FALSE(PocketTtsStateBuffers::isContiguous(shape, {6, 3, 1}));
  auto tensor = MLMultiArray::make(shape, MLMultiArrayDataType::float16, strides);
  std::vector<std::uint16_t> values(24);
  // Each value carries its logical index, so the raw checks below show which index landed at which
  // memory offset.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(100 + i);
  PocketTtsStateBuffers::write(*tensor, values, "k_cache0");
  const auto* raw = static_cast<const std::uint16_t*>(tensor->dataPointer());
  // Element offset = 6·i1 + i2 + 2·i3: logical index 3 ([0, 0, 1, 0]) lives at offset 1, index 1
  // ([0, 0, 0, 1]) at offset 2, index 11 ([0, 1, 1, 2]) at offset 11.
  EXPECT_EQ(raw[1], 103);
  EXPECT_EQ(raw[2], 101);
  EXPECT_EQ(raw[6 + 1 + 2 * 2], 111);
  EXPECT_EQ(PocketTtsStateBuffers::read(*tensor, "k_cache0"), values);
  for (std::int64_t i = 0; i < 24; ++i) EXPECT_EQ(tensor->value(i), platform::ml::halfToFloat(values[i])) << i;

  // The same 24 values and swapped layout without the leading dimension: this tensor is refused
  // although the element count fits.
  auto threeD = MLMultiArray::make({4, 2, 3}, MLMultiArrayDataType::float16, {6, 1, 2});
  try {
    PocketTtsStateBuffers::write(*threeD, values, "v_cache2");
    FAIL() << "no failure";
  } catch (const PocketTtsStateError& error) {
    EXPECT_EQ(error.kind(), PocketTtsStateErrorKind::unsupportedStateLayout);
    EXPECT_EQ(error.name(), "v_cache2");
  }
}

TEST(PocketTtsStateEngineTest, ConvertsVoiceCachesLikeNumpyFloat16) {
  constexpr int length = 3;
  PocketTtsVoiceCacheSnapshot voice;
  voice.cacheSeqLen = length;
  std::vector<float> all;
  // Rounding edges: 65519 goes down to 65504, the largest finite half, while 65520 becomes
  // infinity. 1.00048828125 and 1.00146484375 lie midway between two halves and go to the even
  // one. 2.98e-8 is just under half the smallest subnormal and becomes zero.
  const std::vector<float> special{0.0f, -0.0f, 1.0f / 3.0f, 65504.0f, 65519.0f, 65520.0f, 1e-8f, 3e-5f, 5.96e-8f, 2.98e-8f,
                                   -2.5f, 1.00048828125f, 1.00146484375f, std::numeric_limits<float>::infinity()};
  for (int i = 0; i < layers; ++i) {
    PocketTtsVoiceCacheSnapshot::LayerCache layer;
    layer.offset = 17;
    for (std::size_t e = 0; e < 2 * length * slotValues; ++e) {
      // Layer 0 keeps the special values exact. Later layers scale them, so in layer 1 the 65504
      // becomes 131008 and overflows to infinity.
      layer.cache.push_back(e < special.size() ? special[e] * float(i + 1)
                                               : std::sin(float(e) * 0.37f + float(i)) * 300.0f);
    }
    all.insert(all.end(), layer.cache.begin(), layer.cache.end());
    voice.layers.push_back(std::move(layer));
  }
  const auto snapshot = PocketTtsStateEngine::fp16Snapshot(voice, layers);
  // The position comes from the layers' offset, 17, and not from the cache length, 3.
  EXPECT_EQ(snapshot.position, 17.0f);

  testsupport::TempDir dir("pockettts-half");
  dir.write("in.f32", pockettts_test::floatBytes(all));
  const auto peer = testsupport::runProcess({testsupport::systemPython(),
                                             (testsupport::sourceDir() / "tests/speech/tts/pockettts/pockettts-peer.py").string(),
                                             "half", (dir / "in.f32").string(), (dir / "out.f16").string()});
  ASSERT_EQ(peer.exitStatus, 0) << peer.standardError;
  const std::string expected = testsupport::readFile(dir / "out.f16");
  ASSERT_EQ(expected.size(), all.size() * 2);
  // A layer's cache is two blocks of 3072 floats, keys first, so element 3073 must end up as value
  // 1 of vBuffers. This name hides the half() helper inside the test.
  const std::size_t half = length * slotValues;
  for (int i = 0; i < layers; ++i) {
    ASSERT_EQ(snapshot.kBuffers[i].size(), tensorValues);
    for (std::size_t e = 0; e < 2 * half; ++e) {
      std::uint16_t want = 0;
      std::memcpy(&want, expected.data() + 2 * (i * 2 * half + e), 2);
      const auto got = e < half ? snapshot.kBuffers[i][e] : snapshot.vBuffers[i][e - half];
      ASSERT_EQ(got, want) << "layer " << i << " element " << e << " value " << all[i * 2 * half + e];
    }
    for (std::size_t e = half; e < tensorValues; ++e) ASSERT_EQ(snapshot.kBuffers[i][e] | snapshot.vBuffers[i][e], 0);
  }
}

TEST(PocketTtsStateEngineTest, RefusesVoiceCachesThatDoNotFit) {
  const auto voiceOf = [](int layerCount, int length) {
    PocketTtsVoiceCacheSnapshot voice;
    voice.cacheSeqLen = length;
    // One slot takes 2048 floats: 1024 for the keys and 1024 for the values.
    for (int i = 0; i < layerCount; ++i) voice.layers.push_back({std::vector<float>(std::size_t(length) * 2048, 1.0f), 0});
    return voice;
  };
  auto shortLayer = voiceOf(layers, 1);
  shortLayer.layers[3].cache.pop_back();
  EXPECT_EQ(failureText([&] { PocketTtsStateEngine::fp16Snapshot(shortLayer, layers); }),
            "voice snapshot layer 3 has 2047 floats, expected 2048");
  // The caches have the right size for 513 slots, so the length alone is at fault. The limit is
  // inclusive, as the 512-slot voice below is accepted.
  EXPECT_EQ(failureText([&] { PocketTtsStateEngine::fp16Snapshot(voiceOf(layers, 513), layers); }),
            "voice snapshot seqLen 513 exceeds capacity 512");
  EXPECT_EQ(failureText([&] { PocketTtsStateEngine::fp16Snapshot(voiceOf(5, 1), layers); }),
            "voice snapshot layer count 5 != model layer count 6");
  // A voice of length 0 is valid and still yields full-size buffers, filled with zeros.
  const auto empty = PocketTtsStateEngine::fp16Snapshot(voiceOf(layers, 0), layers);
  EXPECT_EQ(empty.kBuffers[0], std::vector<std::uint16_t>(tensorValues, 0));
  const auto full = PocketTtsStateEngine::fp16Snapshot(voiceOf(layers, 512), layers);
  EXPECT_EQ(full.vBuffers[5], std::vector<std::uint16_t>(tensorValues, half(1.0f)));
}

}  // namespace
