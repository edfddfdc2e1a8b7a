/*
 * Checks how the Mimi decoder's state is paired, loaded and carried from frame to frame. Key
 * discovery matches state inputs to model outputs, loading turns those keys and a folder of float
 * files into starting tensors, and a decoder run takes a 32-value latent, returns 1920 samples and
 * leaves the new state in the MimiState it was given. The tests follow that order, first on bare
 * descriptions, then on small files, then on forged models with known arithmetic, so that a wrong
 * pair or a stale tensor shows up in the numbers.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/Half.hpp"
#include "platform/ml/MLModel.hpp"
#include "speech/tts/pockettts/PocketTtsMimiDecoder.hpp"
#include "tests/support/PocketTtsForge.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/speech/tts/pockettts/PocketTtsFailures.hpp"

namespace {

using namespace vocastrand::tts::pockettts;
namespace synth = PocketTtsSynthesizer;
using platform::ml::MLFeatureDescription;
using platform::ml::MLModel;
using platform::ml::MLModelDescription;
using platform::ml::MLMultiArrayConstraint;
using Pair = PocketTtsMimiKeys::StatePair;
using Shape = std::vector<std::int64_t>;
using pockettts_test::floatBytes;

// The map sorts by name, so the order in which a test lists its features is lost: var_10 is walked
// before var_9, which is why the numeric ordering needs a test.
void add(std::map<std::string, MLFeatureDescription>& features, const std::string& name, const Shape& shape) {
  MLFeatureDescription feature;
  feature.name = name;
  MLMultiArrayConstraint constraint;
    constraint.shape = shape;
    feature.multiArrayConstraint = constraint;
  features[name] = feature;
}

// Names and shapes are enough for discovery, so the pairing rules can be tested without a model on
// disk.
MLModelDescription description(const std::vector<std::pair<std::string, Shape>>& inputs,
                               const std::vector<std::pair<std::string, Shape>>& outputs) {
  MLModelDescription d;
  for (const auto& [name, shape] : inputs) add(d.inputDescriptionsByName, name, shape);
  for (const auto& [name, shape] : outputs) add(d.outputDescriptionsByName, name, shape);
  return d;
}

// Success gives nullopt, which equals no expected message, so a test that awaits a failure cannot
// pass by accident. Exceptions of other types go through to the test.
std::optional<std::string> discoveryFailure(const MLModelDescription& d) {
  try {
    PocketTtsMimiKeys::discover(d);
  } catch (const PocketTtsMimiKeys::DiscoveryError& error) {
    return error.what();
  }
  return std::nullopt;
}

TEST(PocketTtsMimiTest, PairsStatesByNameThenByShapeInTrailingNumberOrder) {
  // Two inputs of one shape take that shape's outputs in numeric order (var_9 before var_10,
  // although "var_10" sorts first by name); an exact name wins; "extra_state" is not canonical and
  // gets no pair; "attn1_cache" is canonical but absent.
  const auto d = description({{"latent", {1, 32}},
                              {"attn0_offset", {1}},
                              {"attn1_offset", {1}},
                              {"conv0_prev", {1, 512, 3}},
                              {"upsample_partial", {1, 4, 2}},
                              {"extra_state", {7}}},
                             {{"var_10", {1}},
                              {"var_9", {1}},
                              {"conv0_prev", {1, 512, 3}},
                              {"zz_unnumbered", {1, 4, 2}},
                              {"var_31", {1, 4, 2}},
                              {"pcm", {1, 1, 1920}}});
  const auto keys = PocketTtsMimiKeys::discover(d);
  EXPECT_EQ(keys.audioOutput, "pcm");
  // The pairs come in an order that is neither the listing above nor alphabetical:
  // upsample_partial leads. It takes var_31, and zz_unnumbered, of the same shape, is left over.
  EXPECT_EQ(keys.stateMapping, (std::vector<Pair>{{"upsample_partial", "var_31"},
                                                  {"attn0_offset", "var_9"},
                                                  {"attn1_offset", "var_10"},
                                                  {"conv0_prev", "conv0_prev"}}));
  // Six inputs less the latent. extra_state keeps its shape here although it has no pair.
  EXPECT_EQ(keys.stateShapes.size(), 5u);
  EXPECT_EQ(keys.stateShapes.at("extra_state"), (Shape{7}));

  // The shapes differ in the last dimension alone, 3 against 4, and that already rules the output
  // out.
  EXPECT_EQ(discoveryFailure(description({{"latent", {1, 32}}, {"conv0_prev", {1, 512, 3}}},
                                         {{"pcm", {1, 1, 1920}}, {"var_1", {1, 512, 4}}})),
            "PocketTTS Mimi decoder: no output of shape [1, 512, 3] for state input 'conv0_prev'");
  // The element count is right but the rank is not: audio is recognised by its full
  // three-dimensional shape.
  EXPECT_EQ(discoveryFailure(description({{"latent", {1, 32}}}, {{"pcm", {1, 1920}}})),
            "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

TEST(PocketTtsMimiTest, InitialStateFromFilesWithZerosForMissingOrWrongSizedOnes) {
  testsupport::TempDir dir;
  const auto root = dir / "v2.1" / "english";
  PocketTtsMimiKeys keys;
  // A shape fixes the file size at four bytes a value: 24 bytes for conv0_prev, 8 for
  // upsample_partial and 0 for res0_conv0_first.
  keys.stateShapes = {{"attn0_offset", {1}}, {"conv0_prev", {1, 2, 3}}, {"res0_conv0_first", {1, 0}}, {"upsample_partial", {2}}};
  const auto folder = synth::mimiInitialStateFolder(root);
  EXPECT_EQ(folder, root / "constants_bin" / "mimi_init_state");
  dir.write((folder / "conv0_prev.bin").lexically_relative(dir.path()), floatBytes({1, 2, 3, 4, 5, 6}));
  dir.write((folder / "upsample_partial.bin").lexically_relative(dir.path()), floatBytes({1, 2, 3}));  // 12 bytes, 8 wanted
  // These 10 bytes fit no float count, yet they must bring no warning, because a state with a zero
  // dimension has nothing to load.
  dir.write((folder / "res0_conv0_first.bin").lexically_relative(dir.path()), "never read");

  // Has to exist before the load, or the warning checked below would not be recorded.
  testsupport::RecordingLog log;
  const auto state = synth::loadMimiInitialState(root, keys);
  ASSERT_EQ(state.tensors.size(), 4u);
  EXPECT_EQ((*state.tensors.at("conv0_prev"))[5], 6.0);
  EXPECT_EQ((*state.tensors.at("conv0_prev"))[0], 1.0);
  EXPECT_EQ((*state.tensors.at("attn0_offset"))[0], 0.0);  // no file
  // A file of the wrong size is dropped whole; had its leading 8 bytes been used, this would be 1.
  EXPECT_EQ((*state.tensors.at("upsample_partial"))[0], 0.0);
  EXPECT_EQ(state.tensors.at("res0_conv0_first")->count(), 0);
  const auto warnings = log.messages("PocketTtsSynthesizer");
  // One message in all: neither the absent file nor the empty state is worth a warning.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Mimi initial state file upsample_partial.bin has 12 bytes, expected 8 for shape [2]; starting that state "
            "from zeros");
}

TEST(PocketTtsMimiTest, DecodesFramesAndCarriesTheStateForward) {
  testsupport::TempDir dir;
  struct Case {
    std::string name;
    testsupport::PocketTtsMimiOptions options;
  };
  for (const Case& c : {Case{"anonymous", {}}, Case{"named", {.namedOutputs = true}},
                        Case{"float16", {.float16Audio = true}}}) {
    const auto model = MLModel::load(testsupport::writePocketTtsMimiDecoder(dir / (c.name + ".mlmodelc"), c.options));
    const auto keys = PocketTtsMimiKeys::discover(*model);
    EXPECT_EQ(keys.stateMapping.size(), 4u);
    const auto root = dir / c.name;
    // Both offsets have shape [1], so they could be swapped unnoticed. Starting this one at 100
    // and leaving attn0_offset without a file, at 0, tells them apart.
    dir.write((synth::mimiInitialStateFolder(root) / "attn1_offset.bin").lexically_relative(dir.path()), floatBytes({100.0f}));
    dir.write((synth::mimiInitialStateFolder(root) / "upsample_partial.bin").lexically_relative(dir.path()),
              floatBytes(std::vector<float>(8, 0.25f)));
    auto state = synth::loadMimiInitialState(root, keys);
    // Keeps the starting tensors reachable after the steps have put new ones into the state, for
    // the last check of the loop.
    const auto initial = state.tensors;

    std::vector<float> latent(32);
    for (int frame = 0; frame < 3; ++frame) {
      // Multiples of 1/64 are exact in a float, so the expected values can be compared for
      // equality.
      for (int i = 0; i < 32; ++i) latent[i] = float(frame) + float(i) / 64.0f;
      const auto samples = synth::runMimiDecoder(latent, state, *model, keys);
      ASSERT_EQ(samples.size(), 1920u);
      // latent tiled + attn0_offset before the step (= frame) + 1000 × upsample before the step.
      const float expected = latent[1919 % 32] + float(frame) + 1000.0f * (0.25f + 0.5f * float(frame));
      // Sample 1919 repeats latent value 31, so frame 1 gives 1.484375 + 1 + 750 = 752.484375.
      // Half precision has steps of 0.5 at that size, so the float16 model yields 752.5, and the
      // expected value takes the same round trip.
      EXPECT_EQ(samples[1919], c.options.float16Audio ? float(platform::ml::halfToFloat(platform::ml::floatToHalf(expected)))
                                                      : expected)
          << c.name << " frame " << frame;
    }
    EXPECT_EQ((*state.tensors.at("attn0_offset"))[0], 3.0) << c.name;
    // This offset grows by 2 a frame, 100 + 3 × 2, while attn0_offset grows by 1. Crossed pairs
    // would therefore miss both totals.
    EXPECT_EQ((*state.tensors.at("attn1_offset"))[0], 106.0) << c.name;  // paired with its own output
    // The state keeps three columns for each latent value. After three frames the last column
    // holds frame 2 and the first holds frame 0, which pins the direction of the shift.
    EXPECT_EQ((*state.tensors.at("conv0_prev"))[31 * 3 + 2], 2.0 + 31.0 / 64.0);  // the last latent shifted in
    EXPECT_EQ((*state.tensors.at("conv0_prev"))[31 * 3 + 0], 0.0 + 31.0 / 64.0);
    EXPECT_EQ((*initial.at("attn0_offset"))[0], 0.0) << "an input was written";
  }
}

TEST(PocketTtsMimiTest, ReportsMissingStateTensorsAndOutputs) {
  testsupport::TempDir dir;
  const auto model = MLModel::load(testsupport::writePocketTtsMimiDecoder(dir / "mimi.mlmodelc"));
  const auto keys = PocketTtsMimiKeys::discover(*model);
  const std::vector<float> latent(32, 0.0f);
  // Takes the state by value, so a run that gets far enough to change it leaves the caller's copy
  // as it was for the next case.
  const auto failure = [&](synth::MimiState state, const PocketTtsMimiKeys& k) {
    return pockettts_test::failureText([&] { synth::runMimiDecoder(latent, state, *model, k); });
  };
  // The folder does not exist, so each state starts from zeros; a complete state needs no files.
  const auto full = synth::loadMimiInitialState(dir / "none", keys);
  auto partial = full;
  partial.tensors.erase("conv0_prev");
  EXPECT_EQ(failure(partial, keys), "Mimi state missing tensor 'conv0_prev'");
  auto noAudio = keys;
  // The model itself is intact. Only the name looked up among its outputs is wrong, and the same
  // holds for the state output below.
  noAudio.audioOutput = "gone";
  EXPECT_EQ(failure(full, noAudio), "Missing Mimi audio output");
  auto noState = keys;
  // Changes the last pair, so the pairs before it still resolve. The message has to name both
  // ends, since an output such as var_404 says little without its input.
  noState.stateMapping.back().output = "var_404";
  EXPECT_EQ(failure(full, noState), "Missing Mimi state output: var_404 (for " + noState.stateMapping.back().input + ")");
}

}  // namespace
