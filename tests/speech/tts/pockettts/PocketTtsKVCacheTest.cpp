/*
 * Checks how the KV cache state is built, prefilled, stepped and replaced, using forged models
 * whose outputs are simple arithmetic on their inputs, so that every expected slot value can be
 * worked out by hand. A state starts empty or from a voice snapshot, the conditioner fills slots
 * from the position counters onwards, and the flow-LM then adds one slot per step. Slot contents
 * are read through slotValue, which hides whether keys and values share one array or have two. The
 * loaded models are shared between tests and not changed by them, while the states are built
 * inside each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/tts/pockettts/PocketTtsFlowDecoding.hpp"
#include "speech/tts/pockettts/PocketTtsKVCache.hpp"
#include "tests/support/PocketTtsForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/speech/tts/pockettts/PocketTtsFailures.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
namespace synth = PocketTtsSynthesizer;
using platform::ml::MLModel;
using platform::ml::MLModelPtr;
using platform::ml::MLMultiArray;
using Kind = PocketTtsLayerKeys::ModelKind;
using pockettts_test::failureText;

// The forged models, the key sets and the states given to them must agree on this number. The
// batched prefill test reads layer 5 directly, so a smaller value would make it index past the
// caches.
constexpr int layers = 6;
constexpr int eosAt = 40;  // the forged flow-LM's logit turns positive once p + 1 reaches it

// One set of forged models per layout, made once for the whole suite.
struct Models {
  // Declared before the models so that it is destroyed after them: members go in reverse order,
  // and the models were loaded from files in this directory.
  testsupport::TempDir dir{"pockettts-kv"};
  MLModelPtr condStep, condPrefill, flowLM;
  // The step and prefill models get separate key sets because, in the combined layout, each set is
  // discovered from the output names of its own model.
  PocketTtsLayerKeys stepKeys, prefillKeys, flowKeys;

  // The flag picks both the layout the models are forged in and the source of their keys. The
  // models are loaded first because discovery in the combined branch reads their output names.
  explicit Models(bool split) {
    const testsupport::PocketTtsCacheModelOptions options{layers, split};
    condStep = MLModel::load(testsupport::writePocketTtsCondStep(dir / "cond_step.mlmodelc", options));
    condPrefill = MLModel::load(testsupport::writePocketTtsCondPrefill(dir / "cond_prefill.mlmodelc", options));
    flowLM = MLModel::load(testsupport::writePocketTtsFlowLM(dir / "flowlm_step.mlmodelc", eosAt, options));
    if (split) {
      // One set serves both conditioner models, since these names follow from the layer count and
      // the model kind alone.
      stepKeys = prefillKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::conditioner);
      flowKeys = PocketTtsLayerKeys::aneKeys(layers, Kind::flowLM);
    } else {
      // Discovery throws when the outputs do not fit the expected layer count. That would leave
      // the static in combined() unconstructed, so the calling test fails and the next one to ask
      // for it tries again.
      stepKeys = PocketTtsLayerKeys::discover(*condStep, Kind::conditioner, layers, "cond_step");
      prefillKeys = PocketTtsLayerKeys::discover(*condPrefill, Kind::conditioner, layers, "cond_prefill");
      flowKeys = PocketTtsLayerKeys::discover(*flowLM, Kind::flowLM, layers, "flowlm_step");
    }
  }
};

// The models are forged on the first call, so a run filtered to tests that need no model does not
// pay for them.
const Models& combined() {
  static const Models models(false);
  return models;
}
// The reference names the same object on every call. FlowLMStepsInBothLayouts depends on this when
// it compares an address with &split() to learn which layout it is in.
const Models& split() {
  static const Models models(true);
  return models;
}

// Value `index` of slot `slot` of a layer's keys (half 0) or values (half 1), either layout.
float slotValue(const KVCacheState& state, int layer, int half, int slot, int index) {
  // Here the half chooses between two arrays, so the offset inside the chosen one has no half
  // term.
  if (state.vCaches) {
    const MLMultiArray& array = half == 0 ? *state.caches[layer] : *(*state.vCaches)[layer];
    return static_cast<float>(array[std::int64_t(slot) * 1024 + index]);
  }
  // The shape is 2 × 1 × 512 × 16 × 64, so a slot spans 16 · 64 = 1024 floats and a half spans 512
  // · 1024 = 524288. Half 1, slot 3, index 7 is therefore at 524288 + 3072 + 7 = 527367.
  return static_cast<float>((*state.caches[layer])[std::int64_t(half) * 512 * 1024 + std::int64_t(slot) * 1024 + index]);
}

// Conditioning rows whose values say which row they are: row r, value j = r + j / 1024.
std::vector<float> rows(int count) {
  std::vector<float> values(std::size_t(count) * 1024);
  for (int r = 0; r < count; ++r) {
    // Dividing by 1024 is exact in a float, and so is the sum for the row counts used here, which
    // is why the tests can compare with EXPECT_EQ and need no tolerance. Row 2 ends in 2 +
    // 1023/1024.
    for (int j = 0; j < 1024; ++j) values[std::size_t(r) * 1024 + j] = float(r) + float(j) / 1024.0f;
  }
  return values;
}

// Gives every layer the same counter, because kvCachePosition refuses layers that disagree. New
// arrays are put in place of the old ones, so another state holding the old counters keeps its
// values. The caches are not touched: a test can start at slot 300 while the slots before it are
// still zero.
void setPositions(KVCacheState& state, float value) {
  for (auto& position : state.positions) {
    position = MLMultiArray::make({1}, platform::ml::MLMultiArrayDataType::float32);
    position->setValue(0, value);
  }
}

TEST(PocketTtsKVCacheTest, CapacityAndPositionChecks) {
  // The limit is inclusive: 500 + 12 = 512 passes, as does a full cache asked for nothing, while
  // 500 + 13 = 513 is refused.
  synth::validateKVCacheCapacity(512, 0);
  synth::validateKVCacheCapacity(500, 12);
  synth::validateKVCacheCapacity(0, 512);
  EXPECT_EQ(failureText([] { synth::validateKVCacheCapacity(500, 13); }),
            "PocketTTS KV cache capacity exceeded: position 500, requested 13 additional position(s), capacity 512");
  // Negative arguments are refused by themselves, since 0 + (-1) would pass a test of the sum
  // alone.
  EXPECT_NE(failureText([] { synth::validateKVCacheCapacity(-1, 0); }), "(no failure)");
  EXPECT_NE(failureText([] { synth::validateKVCacheCapacity(0, -1); }), "(no failure)");
  EXPECT_NE(failureText([] { synth::validateKVCacheCapacity(513, 0); }), "(no failure)");

  // A default-made state has no layers, so there is no first counter to read and the empty case
  // needs its own failure.
  EXPECT_EQ(failureText([] { synth::kvCachePosition(KVCacheState{}); }), "PocketTTS KV cache state has no position counters");
  auto state = synth::emptyKVCacheState(2, false);
  EXPECT_EQ(synth::kvCachePosition(state), 0);
  // Layers are compared after truncation: 7.9 and 7.0 both become 7 and agree, while 7.9 against
  // 8.0 gives 7 and 8 and is refused below.
  state.positions[0]->setValue(0, 7.9);
  state.positions[1]->setValue(0, 7.0);
  EXPECT_EQ(synth::kvCachePosition(state), 7);  // truncated
  state.positions[1]->setValue(0, 8.0);
  EXPECT_EQ(failureText([&] { synth::kvCachePosition(state); }), "PocketTTS KV cache layer positions are inconsistent");
  // NaN has no integer value and converting it is undefined in C++, so it has to be caught before
  // the truncation. Only the fact of a failure is checked, not its text.
  state.positions[0]->setValue(0, std::nan(""));
  EXPECT_NE(failureText([&] { synth::kvCachePosition(state); }), "(no failure)");
}

TEST(PocketTtsKVCacheTest, EmptyStatesAndDeepCopies) {
  for (bool splitKV : {false, true}) {
    auto state = synth::emptyKVCacheState(3, splitKV);
    ASSERT_EQ(state.caches.size(), 3u);
    EXPECT_EQ(state.vCaches.has_value(), splitKV);
    // The split layout drops the leading dimension of 2, because keys and values each have their
    // own array.
    const std::vector<std::int64_t> shape =
        splitKV ? std::vector<std::int64_t>{1, 512, 16, 64} : std::vector<std::int64_t>{2, 1, 512, 16, 64};
    EXPECT_EQ(state.caches[0]->shape(), shape);
    // A non-zero mark, so that a clone which merely allocated zeroed arrays of the right shape
    // would be noticed.
    state.caches[1]->setValue(1000, 3.5);
    const auto clone = synth::cloneKVCacheState(state);
    EXPECT_EQ(clone.vCaches.has_value(), splitKV);
    for (std::size_t i = 0; i < 3; ++i) {
      // These compare the array pointers, not the contents: a clone holding the same pointers
      // would have equal values and still change along with the original.
      EXPECT_NE(clone.caches[i], state.caches[i]);
      EXPECT_NE(clone.positions[i], state.positions[i]);
      EXPECT_EQ(clone.caches[i]->shape(), state.caches[i]->shape());
    }
    EXPECT_EQ((*clone.caches[1])[1000], 3.5);
    state.caches[1]->setValue(1000, 0.0);  // the copy does not follow the original
    EXPECT_EQ((*clone.caches[1])[1000], 3.5);
  }
}

TEST(PocketTtsKVCacheTest, StatesFromVoiceSnapshots) {
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = 3;
  for (int layer = 0; layer < 2; ++layer) {
    PocketTtsVoiceCacheSnapshot::LayerCache cache;
    // A stored layer holds 3 slots of 2048 floats: first 3 · 1024 = 3072 key floats, then as many
    // value floats. Each float is its own index plus 100000 per layer, so a misplaced one shows
    // where it came from.
    for (int k = 0; k < 3 * 2048; ++k) cache.cache.push_back(float(layer * 100000 + k));
    cache.offset = 3;
    snapshot.layers.push_back(cache);
  }
  for (bool splitKV : {false, true}) {
    const auto state = synth::kvCacheStateFromSnapshot(snapshot, 2, splitKV);
    EXPECT_EQ(synth::kvCachePosition(state), 3);
    EXPECT_EQ(slotValue(state, 1, 0, 0, 0), 100000.0f);
    // Slot 2, index 1023 is stored float 2 · 1024 + 1023 = 3071, the last of the keys.
    EXPECT_EQ(slotValue(state, 1, 0, 2, 1023), 100000.0f + 3071.0f);
    EXPECT_EQ(slotValue(state, 1, 1, 0, 0), 100000.0f + 3072.0f);  // the values start at the value half
    EXPECT_EQ(slotValue(state, 0, 1, 2, 1023), 6143.0f);
    // Slot 3 is the first one past the snapshot and must stay zero. Copying the 6144 stored floats
    // in one run would put the values into key slots 3 to 5, because the value half begins at slot
    // 512 of the joined array and not at slot 3.
    EXPECT_EQ(slotValue(state, 0, 0, 3, 0), 0.0f);
    EXPECT_EQ(slotValue(state, 0, 1, 3, 0), 0.0f);
  }
  EXPECT_EQ(failureText([&] { synth::kvCacheStateFromSnapshot(snapshot, 3, false); }),
            "voice snapshot layer count 2 != model layer count 3");
  auto shortLayer = snapshot;
  // Leaves 6143 floats where 3 · 2048 = 6144 are due, in the second layer, so the check has to
  // look beyond the first.
  shortLayer.layers[1].cache.pop_back();
  EXPECT_EQ(failureText([&] { synth::kvCacheStateFromSnapshot(shortLayer, 2, false); }),
            "voice snapshot layer 1 has 6143 floats, expected 6144");

  // A full cache of 512 slots is accepted; 513 are refused.
  PocketTtsVoiceCacheSnapshot full;
  full.cacheSeqLen = 512;
  full.layers.push_back({std::vector<float>(512 * 2048, 1.0f), 512});
  const auto fullState = synth::kvCacheStateFromSnapshot(full, 1, false);
  EXPECT_EQ(synth::kvCachePosition(fullState), 512);
  EXPECT_EQ(slotValue(fullState, 0, 1, 511, 1023), 1.0f);
  full.cacheSeqLen = 513;
  // The data grows together with the length, so the float count is right for 513 slots and the
  // capacity is the one thing left to refuse.
  full.layers[0].cache.resize(513 * 2048);
  EXPECT_EQ(failureText([&] { synth::kvCacheStateFromSnapshot(full, 1, false); }),
            "voice snapshot seqLen 513 exceeds model capacity 512");

  // Layers with different offsets are taken; the first position read refuses them.
  snapshot.layers[1].offset = 4;
  const auto uneven = synth::kvCacheStateFromSnapshot(snapshot, 2, false);
  EXPECT_EQ(failureText([&] { synth::kvCachePosition(uneven); }), "PocketTTS KV cache layer positions are inconsistent");
}

TEST(PocketTtsKVCacheTest, BatchedPrefillWritesRowsAtTheCounter) {
  const Models& m = combined();
  struct Case {
    int tokens;
    int start;
  };
  // The first case starts with a full cache and asks for nothing. The other two run past row 256
  // from different starts, so that an offset counted from slot 0 would show: 300 rows from slot 12
  // end at position 312.
  for (const Case& c : {Case{0, 512}, Case{257, 0}, Case{300, 12}}) {
    auto state = synth::emptyKVCacheState(layers, false);
    setPositions(state, float(c.start));
    // Copies the pointers, which keeps the arrays the run was given within reach after the state
    // has moved on to new ones.
    const auto before = state.caches;
    const auto flat = rows(c.tokens);
    // With no tokens nothing runs, not even the capacity check of a full cache: the flow-LM, which
    // fails on these inputs, stands in for the conditioner.
    const MLModel& model = c.tokens == 0 ? *m.flowLM : *m.condPrefill;
    synth::runCondPrefill(flat, c.tokens, state, model, m.prefillKeys);
    EXPECT_EQ(synth::kvCachePosition(state), c.start + c.tokens) << c.tokens;
    if (c.tokens == 0) {
      // Pointer equality: the caches were not even replaced by equal copies.
      EXPECT_EQ(state.caches, before);
      continue;
    }
    for (int layer : {0, 5}) {
      // Rows 255 and 256 are neighbours that must land in adjacent slots without a gap or an
      // overlap; the first and last rows bound the written range.
      for (int r : {0, 255, 256, c.tokens - 1}) {
        // Index 512 of row r holds r + 0.5. The forged conditioner stores input plus layer as the
        // key and twice the input as the value, so row 255 in layer 5 gives 260.5 and 511.
        EXPECT_EQ(slotValue(state, layer, 0, c.start + r, 512), float(r) + 0.5f + float(layer)) << r;
        EXPECT_EQ(slotValue(state, layer, 1, c.start + r, 512), (float(r) + 0.5f) * 2.0f) << r;
      }
      // The slot after the last token must be untouched. In layer 5 a zero row used as padding
      // would leave a key of 5 here.
      EXPECT_EQ(slotValue(state, layer, 0, c.start + c.tokens, 0), 0.0f);
      // Row 0 writes 0.5 plus the layer into this element of the new array, so a zero here means
      // the output did not go into the input array.
      EXPECT_EQ((*before[layer])[std::int64_t(c.start) * 1024 + 512], 0.0) << "an input was written";
    }
  }
}

TEST(PocketTtsKVCacheTest, BatchedPrefillChecksTheWholeBatchFirstAndZeroFillsMissingRows) {
  const Models& m = combined();
  auto state = synth::emptyKVCacheState(layers, false);
  // 300 + 257 = 557 does not fit, although the first 212 rows would. The counters must still be
  // the same arrays after the refusal, which shows that no part of the batch was committed first.
  setPositions(state, 300.0f);
  const auto positions = state.positions;
  EXPECT_EQ(failureText([&] { synth::runCondPrefill(rows(257), 257, state, *m.condPrefill, m.prefillKeys); }),
            "PocketTTS KV cache capacity exceeded: position 300, requested 257 additional position(s), capacity 512");
  EXPECT_EQ(state.positions, positions);

  // Two rows supplied for four tokens: rows 2 and 3 are zero (plus the layer's offset for the keys).
  auto shortList = synth::emptyKVCacheState(layers, false);
  // The token count, not the length of the list, decides how far the counter moves. Row 1 begins
  // with 1, so its key in layer 2 is 3; the zero row 3 gives a key of 2 and a value of 0.
  synth::runCondPrefill(rows(2), 4, shortList, *m.condPrefill, m.prefillKeys);
  EXPECT_EQ(synth::kvCachePosition(shortList), 4);
  EXPECT_EQ(slotValue(shortList, 2, 0, 1, 0), 1.0f + 2.0f);
  EXPECT_EQ(slotValue(shortList, 2, 0, 3, 0), 0.0f + 2.0f);
  EXPECT_EQ(slotValue(shortList, 2, 1, 3, 0), 0.0f);
}

TEST(PocketTtsKVCacheTest, UtterancePrefillOrdersBosVoiceAndTextOnBothPaths) {
  const Models& m = combined();
  PocketTtsVoiceData voice;
  voice.audioPrompt = rows(5);  // frames 0 … 4, of which 3 are used
  // The shift moves the voice frames to 10, 11 and 12, away from the BOS row's -1, the text's 50
  // and 60 and the zeros of empty slots, so that a slot's value tells which input filled it.
  for (float& value : voice.audioPrompt) value += 10.0f;
  voice.promptLength = 3;
  std::vector<float> bos(1024, -1.0f);
  std::vector<std::vector<float>> text{std::vector<float>(1024, 50.0f), std::vector<float>(1024, 60.0f)};

  testsupport::RecordingLog log;
  const auto stepped = synth::prefillKVCache(voice, text, bos, *m.condStep, m.stepKeys, m.condPrefill.get(),
                                             m.prefillKeys, false);
  const auto fast = synth::prefillKVCache(voice, text, bos, *m.condStep, m.stepKeys, m.condPrefill.get(),
                                          m.prefillKeys, true);
  // With no batched keys the step path runs even when asked for the fast one (the flow-LM standing
  // in for the batched model would fail).
  const auto fallback =
      synth::prefillKVCache(voice, text, bos, *m.condStep, m.stepKeys, m.flowLM.get(), std::nullopt, true);
  // The split layout (Neural-Engine names) fills its key and value arrays the same way.
  const Models& s = split();
  const auto splitStepped =
      synth::prefillKVCache(voice, text, bos, *s.condStep, s.stepKeys, s.condPrefill.get(), s.prefillKeys, false);
  const auto splitFast =
      synth::prefillKVCache(voice, text, bos, *s.condStep, s.stepKeys, s.condPrefill.get(), s.prefillKeys, true);
  EXPECT_TRUE(splitStepped.vCaches && splitFast.vCaches);
  // The expectations are written once because the five routes must agree. One BOS row, three voice
  // frames and two text tokens fill slots 0 to 5, which leaves the position at 6. Text token 1
  // holds 60, so its value entry is 120.
  for (const auto* state : {&stepped, &fast, &fallback, &splitStepped, &splitFast}) {
    EXPECT_EQ(synth::kvCachePosition(*state), 6);
    EXPECT_EQ(slotValue(*state, 0, 0, 0, 7), -1.0f);                             // BOS before the voice
    EXPECT_EQ(slotValue(*state, 0, 0, 1, 0), 10.0f);                             // voice frame 0
    EXPECT_EQ(slotValue(*state, 0, 0, 3, 1023), 12.0f + 1023.0f / 1024.0f);      // voice frame 2
    EXPECT_EQ(slotValue(*state, 3, 0, 4, 0), 53.0f);                             // text token 0, layer 3
    EXPECT_EQ(slotValue(*state, 3, 1, 5, 9), 120.0f);                            // text token 1's values
    EXPECT_EQ(slotValue(*state, 0, 0, 6, 0), 0.0f);
  }
  EXPECT_EQ(log.messages("PocketTtsSynthesizer").back(), "KV cache prefilled to position 6");

  // A stored voice: its slots, no BOS row needed, the audio prompt ignored.
  PocketTtsVoiceData stored = voice;
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = 2;
  // These two slots take the place of both the BOS row and the voice frames, which is why the call
  // below can pass no BOS although the copied voice still has its audio prompt.
  for (int layer = 0; layer < layers; ++layer) snapshot.layers.push_back({std::vector<float>(2 * 2048, 9.0f), 2});
  stored.cacheSnapshot = snapshot;
  const auto fromSnapshot = synth::prefillKVCache(stored, text, std::nullopt, *m.condStep, m.stepKeys, nullptr,
                                                  std::nullopt, false);
  // Two stored slots and two text tokens make 4; using the audio prompt with its BOS row would
  // have given 6.
  EXPECT_EQ(synth::kvCachePosition(fromSnapshot), 4);
  EXPECT_EQ(slotValue(fromSnapshot, 0, 0, 1, 0), 9.0f);
  EXPECT_EQ(slotValue(fromSnapshot, 0, 0, 2, 0), 50.0f);

  // No voice frames: no BOS row, and none needed.
  const auto empty = synth::prefillKVCache(PocketTtsVoiceData{}, {}, std::nullopt, *m.condStep, m.stepKeys, nullptr,
                                           std::nullopt, false);
  EXPECT_EQ(synth::kvCachePosition(empty), 0);
  EXPECT_EQ(log.messages("PocketTtsSynthesizer").back(), "KV cache prefilled to position 0");

  EXPECT_EQ(failureText([&] {
              synth::prefillKVCache(voice, text, std::nullopt, *m.condStep, m.stepKeys, nullptr, std::nullopt, false);
            }),
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
            "get constants_bin/bos_before_voice.bin (added in the Vocastrand #592 fix).");
  // A BOS row that is present but too short is refused as well, with the found and the expected
  // size in the message.
  EXPECT_EQ(failureText([&] {
              synth::prefillKVCache(voice, text, std::vector<float>(1000), *m.condStep, m.stepKeys, nullptr,
                                    std::nullopt, false);
            }),
            "bos_before_voice has 1000 floats, expected 1024");
}

// Steps the flow-LM from the all-NaN sequence, feeding each transformer output's first 32 values
// back, and returns the number of steps until the logit passes the threshold.
TEST(PocketTtsKVCacheTest, FlowLMStepsInBothLayouts) {
  std::vector<float> bosValues(32);
  // Values that differ by index, so the test can tell which element arrived: the 0.25 expected at
  // output index 33 is bosValues[1], as 33 = 32 + 1.
  for (int i = 0; i < 32; ++i) bosValues[i] = 0.25f * float(i);
  const auto bos = synth::createBosEmbedding(bosValues);
  for (const Models* m : {&combined(), &split()}) {
    const bool splitLayout = m == &split();
    auto state = synth::emptyKVCacheState(layers, splitLayout);
    // Starting at 30 puts the end ten steps away, and the non-zero position also appears as a term
    // in the outputs.
    setPositions(state, 30.0f);
    const auto before = state.caches;
    auto sequence = synth::createNaNSequence();
    auto first = synth::runFlowLMStep(sequence, bos, state, *m->flowLM, m->flowKeys);
    // The first step sees the BOS embedding (combined) or zeros (split, which takes no BOS input).
    EXPECT_EQ((*first.transformerOut)[33], (splitLayout ? 0.0 : 0.25) + 30.0);
    EXPECT_EQ(first.eosLogit, -10.0f);
    EXPECT_EQ(synth::kvCachePosition(state), 31);
    // The key is the output plus the layer and the value is twice the output: 34.25 and 60.5 in
    // the combined layout, 34 and 60 in the split one.
    EXPECT_EQ(slotValue(state, 4, 0, 30, 33), float((splitLayout ? 0.0 : 0.25) + 30.0 + 4.0));
    EXPECT_EQ(slotValue(state, 4, 1, 30, 33), float(((splitLayout ? 0.0 : 0.25) + 30.0) * 2.0));
    EXPECT_EQ((*before[4])[30 * 1024 + 33], 0.0) << "an input was written";

    int steps = 1;
    float logit = first.eosLogit;
    std::vector<float> latent(32);
    auto output = first.transformerOut;
    // The bound of 100 turns a logit that never rises into a wrong step count below. From position
    // 30 it also stays well inside the 512 slots.
    while (logit <= PocketTtsConstants::eosThreshold && steps < 100) {
      for (int i = 0; i < 32; ++i) latent[i] = static_cast<float>((*output)[i]);
      const auto step = synth::runFlowLMStep(synth::createSequenceFromLatent(latent), bos, state, *m->flowLM, m->flowKeys);
      output = step.transformerOut;
      logit = step.eosLogit;
      ++steps;
    }
    EXPECT_EQ(steps, eosAt - 30);  // the step at position 39 is the first whose logit is positive
    // Earlier slots survive later steps: the state carried each step's caches to the next.
    EXPECT_EQ(slotValue(state, 0, 0, 30, 33), float((splitLayout ? 0.0 : 0.25) + 30.0));
  }
}

TEST(PocketTtsKVCacheTest, FlowLMStepRefusesAFullCacheAndKeysWithoutItsOutputs) {
  const Models& m = combined();
  const auto bos = synth::createBosEmbedding(std::vector<float>(32, 0.0f));
  auto state = synth::emptyKVCacheState(layers, false);
  setPositions(state, 512.0f);
  EXPECT_EQ(failureText([&] { synth::runFlowLMStep(synth::createNaNSequence(), bos, state, *m.flowLM, m.flowKeys); }),
            "PocketTTS KV cache capacity exceeded: position 512, requested 1 additional position(s), capacity 512");
  // Back to an empty position, since a full cache would fail the capacity check before the keys
  // are looked at.
  setPositions(state, 0.0f);
  // Keys made for a conditioner carry neither a transformer output nor an EOS logit, so they
  // cannot serve a flow-LM step.
  EXPECT_EQ(failureText([&] { synth::runFlowLMStep(synth::createNaNSequence(), bos, state, *m.flowLM, m.stepKeys); }),
            "flowlm_step layer keys missing transformer/eos outputs");
  auto renamed = m.flowKeys;
  // The key is present, so it passes the check above, and the failure comes when this name is
  // looked up among the model's outputs.
  renamed.eosLogit = "no_such_output";
  EXPECT_EQ(failureText([&] { synth::runFlowLMStep(synth::createNaNSequence(), bos, state, *m.flowLM, renamed); }),
            "Missing flowlm_step EOS logit");
}

TEST(PocketTtsKVCacheTest, CacheOutputsReplaceTheStateUntilOneIsMissing) {
  auto state = synth::emptyKVCacheState(2, true);
  // A shallow copy: both states point to the same arrays until extractCacheOutputs replaces those
  // in `state`, so a pointer comparison shows which ones were replaced.
  const auto original = state;
  auto keys = PocketTtsLayerKeys::aneKeys(2, Kind::conditioner);
  platform::ml::MLDictionaryFeatureProvider outputs;
  // One element is enough because only pointers are compared; the real shapes play no part here.
  const auto fresh = [] { return MLMultiArray::make({1}, platform::ml::MLMultiArrayDataType::float32); };
  outputs.set("new_k_cache0", fresh());
  outputs.set("new_v_cache0", fresh());
  outputs.set("new_position0", fresh());
  outputs.set("new_k_cache1", fresh());
  // Layer 1 lacks both its position and its value cache, and the message names the position, which
  // is therefore looked up first.
  EXPECT_EQ(failureText([&] { synth::extractCacheOutputs(outputs, state, keys, "cond_step"); }),
            "Missing cond_step position output: new_position1");
  EXPECT_EQ(state.caches[0], outputs.featureValue("new_k_cache0")->multiArrayValue());  // by reference
  EXPECT_EQ((*state.vCaches)[0], outputs.featureValue("new_v_cache0")->multiArrayValue());
  // Layer 1's key output was supplied, yet the old array is still there: a layer's cache is not
  // taken before its position has been found. Layer 0 has already been replaced, so a failed call
  // can leave the state partly updated.
  EXPECT_EQ(state.caches[1], original.caches[1]);
  outputs.set("new_position1", fresh());
  EXPECT_EQ(failureText([&] { synth::extractCacheOutputs(outputs, state, keys, "cond_step"); }),
            "Missing cond_step v-cache output: new_v_cache1");
  keys.cacheKeys[0] = "gone";
  EXPECT_EQ(failureText([&] { synth::extractCacheOutputs(outputs, state, keys, "flowlm_step"); }),
            "Missing flowlm_step cache output: gone");

  std::map<std::string, platform::ml::MLFeatureValue> inputs;
  // Two layers with three arrays each make six inputs, against four in the joined layout. Input
  // names lack the "new_" of the outputs: what comes back as new_k_cache1 goes in as k_cache1.
  synth::addCacheInputs(inputs, original, 2);
  EXPECT_EQ(inputs.size(), 6u);
  EXPECT_EQ(inputs.at("k_cache1").multiArrayValue(), original.caches[1]);
  EXPECT_EQ(inputs.at("v_cache0").multiArrayValue(), (*original.vCaches)[0]);
  inputs.clear();
  const auto joined = synth::emptyKVCacheState(2, false);
  synth::addCacheInputs(inputs, joined, 2);
  EXPECT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs.at("cache1").multiArrayValue(), joined.caches[1]);
  EXPECT_EQ(inputs.at("position0").multiArrayValue(), joined.positions[0]);

  // The row would end at 1000 + 1024 = 2024, past the 2000 floats in the list.
  EXPECT_EQ(failureText([] { synth::createConditioningToken(std::vector<float>(2000), 1000, 1024); }),
            "conditioning vector needs 1024 floats at offset 1000, the list holds 2000");
  // Offset 1024 selects row 1, whose element 512 is 1 + 512/1024 = 1.5.
  const auto token = synth::createConditioningToken(rows(2), 1024, 1024);
  EXPECT_EQ(token->shape(), (std::vector<std::int64_t>{1, 1, 1024}));
  EXPECT_EQ((*token)[512], 1.5);
}

}  // namespace
