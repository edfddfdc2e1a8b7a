/*
 * Runs a stateful audio decoder one frame at a time, after working out from the model's
 * description how its state is wired. The discover step settles the wiring: it names the audio
 * output and builds the input/output pairs for the state. loadMimiInitialState makes the first
 * tensor for each state input, and runMimiDecoder is then called frame after frame with that same
 * MimiState, feeding the tensors in and storing the new ones under the input names. Frames of one
 * stream must run in sequence, because each call starts from what the call before it left.
 */
#include "speech/tts/pockettts/PocketTtsMimiDecoder.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

#include "speech/foundation/AppLogger.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/tts/common/SafetensorsFile.hpp"
#include "speech/tts/pockettts/PocketTtsArrays.hpp"
#include "speech/tts/pockettts/PocketTtsLayerKeys.hpp"

namespace vocastrand::tts::pockettts {

namespace {

using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
using Shape = std::vector<std::int64_t>;

const AppLogger& logger() {
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

PocketTTSError failure(std::string text) { return PocketTTSError::processingFailed(std::move(text)); }

}  // namespace

using MimiDiscoveryError = PocketTtsMimiKeys::DiscoveryError;

MimiDiscoveryError MimiDiscoveryError::unmatchedStateInput(std::string name, std::vector<std::int64_t> shape) {
  // The text is built first because name and shape are moved into the error on return.
  std::string description =
      "PocketTTS Mimi decoder: no output of shape " + shapeText(shape) + " for state input '" + name + "'";
  return {Kind::unmatchedStateInput, std::move(description), std::move(name), std::move(shape)};
}

MimiDiscoveryError MimiDiscoveryError::missingAudioOutput() {
  return {Kind::missingAudioOutput, "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output", {}, {}};
}

std::string MimiDiscoveryError::textForm() const {
  if (kind() == Kind::missingAudioOutput) return "missingAudioOutput";
  return "unmatchedStateInput(name: " + TextForm::quoted(name_) + ", shape: " + shapeText(shape_) + ")";
}

// Position here decides which output an input receives when several share a shape, so reordering
// the list can swap two states without raising an error. If attn0_offset and attn1_offset have the
// same shape and the free outputs are out_7 and out_9, attn0_offset gets out_7. An input that is
// not listed gets no pair, and runMimiDecoder does not feed it.
const std::vector<std::string>& PocketTtsMimiKeys::canonicalStateOrder() {
  static const std::vector<std::string> order{
      "upsample_partial", "attn0_cache",      "attn0_offset",     "attn1_cache",      "attn1_offset",
      "conv0_prev",       "conv0_first",      "convtr0_partial",  "res0_conv0_prev",  "res0_conv0_first",
      "res0_conv1_prev",  "res0_conv1_first", "convtr1_partial",  "res1_conv0_prev",  "res1_conv0_first",
      "res1_conv1_prev",  "res1_conv1_first", "convtr2_partial",  "res2_conv0_prev",  "res2_conv0_first",
      "res2_conv1_prev",  "res2_conv1_first", "conv_final_prev",  "conv_final_first",
  };
  return order;
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::ml::MLModel& model) {
  return discover(model.modelDescription());
}

PocketTtsMimiKeys PocketTtsMimiKeys::discover(const platform::ml::MLModelDescription& description) {
  const Shape audioShape{1, 1, PocketTtsConstants::samplesPerFrame};
  PocketTtsMimiKeys keys;
  // Outputs and inputs are walked in name order.
  for (const auto& [name, feature] : description.outputDescriptionsByName) {
    // The first match in name order wins. Another output of the same shape is not lost: it goes
    // into the shape pool below and can still feed a state input.
    if (feature.multiArrayConstraint && feature.multiArrayConstraint->shape == audioShape) {
      keys.audioOutput = name;
      break;
    }
  }
  if (keys.audioOutput.empty()) throw DiscoveryError::missingAudioOutput();
  for (const auto& [name, feature] : description.inputDescriptionsByName) {
    if (name != "latent" && feature.multiArrayConstraint) keys.stateShapes[name] = feature.multiArrayConstraint->shape;
  }

  std::set<std::string> exactMatches;
  std::map<Shape, std::vector<std::string>> byShape;
  for (const auto& [name, feature] : description.outputDescriptionsByName) {
    if (name == keys.audioOutput) continue;
    // An output named like a state input is reserved for it and kept out of the shape pool, so it
    // cannot be handed to a different input first. The match is by name alone; the shapes are not
    // compared.
    if (keys.stateShapes.count(name)) {
      exactMatches.insert(name);
    } else if (feature.multiArrayConstraint) {
      byShape[feature.multiArrayConstraint->shape].push_back(name);
    }
  }
  for (auto& [shape, names] : byShape) {
    // Sorting by number puts out_9 before out_10, which plain text order would reverse. A name
    // without a number gets the largest value and so goes last, and equal numbers fall back to
    // name order. The string_view points into the name being compared, so a key must not outlive
    // its comparison.
    const auto key = [](const std::string& name) {
      return std::make_pair(PocketTtsLayerKeys::trailingNumber(name).value_or(std::numeric_limits<std::int64_t>::max()),
                            std::string_view(name));
    };
    std::stable_sort(names.begin(), names.end(), [&key](const std::string& a, const std::string& b) { return key(a) < key(b); });
    std::reverse(names.begin(), names.end());  // taken from the back
  }
  for (const std::string& input : canonicalStateOrder()) {
    const auto shape = keys.stateShapes.find(input);
    // A listed input that the model does not have is skipped, so a decoder with fewer states is
    // still accepted.
    if (shape == keys.stateShapes.end()) continue;
    if (exactMatches.count(input)) {
      keys.stateMapping.push_back({input, input});
      continue;
    }
    auto candidates = byShape.find(shape->second);
    // Fails both when no output has this shape and when earlier inputs have already used up those
    // that do.
    if (candidates == byShape.end() || candidates->second.empty()) {
      throw DiscoveryError::unmatchedStateInput(input, shape->second);
    }
    // With out_7 and out_12 in the pool, the reversed list is [out_12, out_7], so the back yields
    // out_7. Popping it ensures that no output feeds two inputs.
    keys.stateMapping.push_back({input, candidates->second.back()});
    candidates->second.pop_back();
  }
  return keys;
}

namespace PocketTtsSynthesizer {

std::filesystem::path mimiInitialStateFolder(const std::filesystem::path& languageRoot) {
  return languageRoot / "constants_bin" / "mimi_init_state";
}

MimiState loadMimiInitialState(const std::filesystem::path& languageRoot, const PocketTtsMimiKeys& mimiKeys) {
  const auto folder = mimiInitialStateFolder(languageRoot);
  MimiState state;
  for (const auto& [name, shape] : mimiKeys.stateShapes) {
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    if (array->count() > 0) {
      const auto file = folder / (name + ".bin");
      if (std::filesystem::exists(file)) {
        const std::string bytes = models::readWholeFile(file);
        const auto expected = static_cast<std::size_t>(array->count()) * sizeof(float);
        // The sizes must agree before the copy, since memcpy moves exactly the expected number of
        // bytes out of the converted values. A shape of [1, 512, 3] holds 1536 floats and so needs
        // a file of 6144 bytes.
        if (bytes.size() == expected) {
          const std::vector<float> values = littleEndianFloats(bytes);
          std::memcpy(array->data<float>(), values.data(), expected);
        } else {
          logger().warning("Mimi initial state file " + name + ".bin has " + std::to_string(bytes.size()) +
                           " bytes, expected " + std::to_string(expected) + " for shape " + shapeText(shape) +
                           "; starting that state from zeros");
        }
      }
    }
    // Stored whether or not a file was found, because runMimiDecoder rejects a mapped input that
    // has no tensor.
    state.tensors[name] = std::move(array);
  }
  return state;
}

std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state, const platform::ml::MLModel& model,
                                  const PocketTtsMimiKeys& mimiKeys) {
  constexpr int latentDim = PocketTtsConstants::latentDim;
  // Only a short latent is an error; from a longer span the first 32 values are used and the rest
  // ignored.
  if (latent.size() < static_cast<std::size_t>(latentDim)) {
    throw failure("Mimi latent holds " + std::to_string(latent.size()) + " values, expected " + std::to_string(latentDim));
  }
  auto latentArray = MLMultiArray::make({1, latentDim}, MLMultiArrayDataType::float32);
  std::memcpy(latentArray->data<float>(), latent.data(), latentDim * sizeof(float));
  platform::ml::MLDictionaryFeatureProvider inputs;
  inputs.set("latent", std::move(latentArray));
  for (const auto& pair : mimiKeys.stateMapping) {
    const auto tensor = state.tensors.find(pair.input);
    if (tensor == state.tensors.end() || !tensor->second) throw failure("Mimi state missing tensor '" + pair.input + "'");
    inputs.set(pair.input, tensor->second);
  }
  // The state arrays are replaced, never written, so the outputs may share their storage.
  platform::ml::MLPredictionOptions options;
  options.outputsMayShareInputs = true;
  const auto outputs = model.prediction(inputs, options);

  const auto arrayNamed = [&outputs](const std::string& name) -> MLMultiArrayPtr {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
  };
  const auto audio = arrayNamed(mimiKeys.audioOutput);
  if (!audio) throw failure("Missing Mimi audio output");
  // The samples are read before any state entry is replaced, so a failure up to here leaves the
  // map holding the tensors that went in.
  std::vector<float> samples = readFloats(*audio, PocketTtsConstants::samplesPerFrame);
  for (const auto& pair : mimiKeys.stateMapping) {
    auto next = arrayNamed(pair.output);
    if (!next) throw failure("Missing Mimi state output: " + pair.output + " (for " + pair.input + ")");
    // Keyed by the input name because the next frame looks its tensors up that way: the pair
    // {attn0_offset, out_7} puts the array of out_7 under attn0_offset.
    state.tensors[pair.input] = std::move(next);
  }
  return samples;
}

}  // namespace PocketTtsSynthesizer

}  // namespace vocastrand::tts::pockettts
