/*
 * Turns a model's output description into per-layer lists of output names, so that entry i of the
 * cache, value-cache and position lists belongs to layer i. Free-form names are sorted into kinds
 * by exact tensor shape, ordered by the number inside each name and then counted against the
 * expected layer count; fixed names are simply generated. Nothing is returned until the counts
 * pass, so a caller gets either a full set of keys or a DiscoveryError. The code keeps no shared
 * state.
 */
#include "speech/tts/pockettts/PocketTtsLayerKeys.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "speech/foundation/StringUtils.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"

namespace vocastrand::tts::pockettts {

namespace {

using platform::ml::MLModelDescription;

// std::to_string would print a bool as 1 or 0; the messages need the words.
std::string decimal(bool value) { return value ? "true" : "false"; }

// Stable sort by (layer, name); a name without a layer sorts after every numbered one.
void sortByLayer(std::vector<std::string>& names, std::optional<std::int64_t> (*layerOf)(std::string_view)) {
  // Numbers are compared as integers, so a trailing 10 sorts after a trailing 2, which plain name
  // order would reverse. The string_view in the tuple points into the vector's own string and
  // lives only for one comparison.
  const auto key = [layerOf](const std::string& name) {
    return std::make_tuple(layerOf(name).value_or(std::numeric_limits<std::int64_t>::max()), std::string_view(name));
  };
  std::stable_sort(names.begin(), names.end(),
                   [&key](const std::string& a, const std::string& b) { return key(a) < key(b); });
}

}  // namespace

using DiscoveryError = PocketTtsLayerKeys::DiscoveryError;

DiscoveryError DiscoveryError::shapeMismatch(std::string modelName, std::int64_t expected, std::int64_t found) {
  // The text is built before modelName is moved into the result; swapping the two would put an
  // empty name in the message.
  std::string description = "PocketTTS layer-key discovery on " + modelName + ": expected " + std::to_string(expected) +
                            " cache outputs, found " + std::to_string(found);
  return {Kind::shapeMismatch, std::move(description), std::move(modelName),
          "expected: " + std::to_string(expected) + ", found: " + std::to_string(found)};
}

DiscoveryError DiscoveryError::positionMismatch(std::string modelName, std::int64_t cacheCount,
                                                std::int64_t positionCount) {
  std::string description = "PocketTTS layer-key discovery on " + modelName + ": " + std::to_string(cacheCount) +
                            " cache outputs but " + std::to_string(positionCount) + " position outputs";
  return {Kind::positionMismatch, std::move(description), std::move(modelName),
          "cacheCount: " + std::to_string(cacheCount) + ", positionCount: " + std::to_string(positionCount)};
}

DiscoveryError DiscoveryError::missingFlowLMOutputs(std::string modelName, bool transformerFound, bool eosFound) {
  std::string description = "PocketTTS " + modelName + " missing flowlm outputs (transformer=" +
                            decimal(transformerFound) + ", eos=" + decimal(eosFound) + ")";
  return {Kind::missingFlowLMOutputs, std::move(description), std::move(modelName),
          "transformerFound: " + decimal(transformerFound) + ", eosFound: " + decimal(eosFound)};
}

std::string DiscoveryError::textForm() const {
  // Indexed by the enum's value, so the order here must follow DiscoveryErrorKind; a new kind
  // needs an entry at the same place.
  static constexpr std::string_view names[] = {"shapeMismatch", "positionMismatch", "missingFlowLMOutputs"};
  return std::string(names[static_cast<int>(kind())]) + "(modelName: " + TextForm::quoted(modelName_) + ", " +
         values_ + ")";
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const platform::ml::MLModel& model, ModelKind kind, int expectedLayers,
                                                const std::string& modelName) {
  return discover(model.modelDescription(), kind, expectedLayers, modelName);
}

PocketTtsLayerKeys PocketTtsLayerKeys::discover(const MLModelDescription& description, ModelKind kind,
                                                int expectedLayers, const std::string& modelName) {
  using Shape = std::vector<std::int64_t>;
  // Shapes must match in rank and in every dimension. The four differ from one another, so the
  // order of the tests below does not affect the outcome.
  const Shape cacheShape{2, 1, PocketTtsConstants::kvCacheMaxLen, 16, 64};
  const Shape positionShape{1};
  const Shape transformerShape{1, 1, PocketTtsConstants::transformerDim};
  const Shape logitShape{1, 1, 1};

  std::vector<std::string> caches;
  std::vector<std::string> positions;
  std::optional<std::string> transformer;
  std::optional<std::string> logit;
  // The description's outputs, in name order.
  for (const auto& [name, feature] : description.outputDescriptionsByName) {
    if (!feature.multiArrayConstraint) continue;
    const Shape& shape = feature.multiArrayConstraint->shape;
    if (shape == cacheShape) caches.push_back(name);
    else if (shape == positionShape) positions.push_back(name);
    else if (shape == transformerShape) transformer = name;
    else if (shape == logitShape) logit = name;
  }
  // Caches and positions are numbered on different scales, so only the order within each list
  // counts: cache numbers 1, 3, 5 give layers 0, 1, 2, and the position names in ascending order
  // line up with them by index.
  sortByLayer(caches, &cacheLayerIndex);
  sortByLayer(positions, &trailingNumber);

  // Caches are checked first, so a positionMismatch is raised only when the cache count already
  // equals expectedLayers.
  if (std::ssize(caches) != expectedLayers) {
    throw DiscoveryError::shapeMismatch(modelName, expectedLayers, std::ssize(caches));
  }
  if (std::ssize(positions) != expectedLayers) {
    throw DiscoveryError::positionMismatch(modelName, std::ssize(caches), std::ssize(positions));
  }
  // The empty second member leaves vCacheKeys unset, which marks the combined cache layout.
  PocketTtsLayerKeys keys{std::move(caches), std::nullopt, std::move(positions), std::nullopt, std::nullopt};
  if (kind == ModelKind::flowLM) {
    // A conditioner skips this check, and its keys leave both names unset even if outputs of these
    // shapes were met.
    if (!transformer || !logit) throw DiscoveryError::missingFlowLMOutputs(modelName, transformer.has_value(), logit.has_value());
    keys.transformerOut = std::move(transformer);
    keys.eosLogit = std::move(logit);
  }
  return keys;
}

PocketTtsLayerKeys PocketTtsLayerKeys::aneKeys(int layers, ModelKind kind) {
  PocketTtsLayerKeys keys;
  // The optional must be engaged before the loop pushes into it; its presence marks the split
  // layout, even with zero layers.
  keys.vCacheKeys.emplace();
  for (int i = 0; i < layers; ++i) {
    keys.cacheKeys.push_back("new_k_cache" + std::to_string(i));
    keys.vCacheKeys->push_back("new_v_cache" + std::to_string(i));
    keys.positionKeys.push_back("new_position" + std::to_string(i));
  }
  if (kind == ModelKind::flowLM) {
    keys.transformerOut = "transformer_out";
    keys.eosLogit = "is_eos";
  }
  return keys;
}

// Example: "new_cache_5_x" leaves "5_x", the text before the underscore parses to 5, and (5 - 1) /
// 2 gives layer 2. Without a second underscore there is no result, so "new_cache_5" sorts behind
// the numbered names.
std::optional<std::int64_t> PocketTtsLayerKeys::cacheLayerIndex(std::string_view name) {
  constexpr std::string_view prefix = "new_cache_";
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const auto underscore = rest.find('_');
  if (underscore == std::string_view::npos) return std::nullopt;
  const auto number = StringUtils::parseDecimalInteger(rest.substr(0, underscore));
  if (!number) return std::nullopt;
  // Two neighbouring numbers share a layer: 3 and 4 both give 1. Zero gives -1 / 2, which is 0.
  return (*number - 1) / 2;  // truncates toward zero
}

std::optional<std::int64_t> PocketTtsLayerKeys::trailingNumber(std::string_view name) {
  // Works on code points, not bytes, because a numeral outside ASCII takes several bytes in UTF-8
  // and a backward byte scan would split it.
  const std::vector<char32_t> characters = text::scalars(name);
  std::size_t start = characters.size();
  while (start > 0 && text::isNumeric(characters[start - 1])) --start;
  if (start == characters.size()) return std::nullopt;
  std::string digits;
  for (std::size_t i = start; i < characters.size(); ++i) {
    // One such character rejects the whole run, rather than keeping only the ASCII digits after
    // it. A plain "position12" collects "12" and returns 12.
    if (characters[i] < U'0' || characters[i] > U'9') return std::nullopt;  // a numeral of another script
    digits += static_cast<char>(characters[i]);
  }
  return StringUtils::parseDecimalInteger(digits);
}

}  // namespace vocastrand::tts::pockettts
