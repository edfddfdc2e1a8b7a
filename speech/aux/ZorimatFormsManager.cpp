/*
 * Scores a list of text options against a context with one model run and picks the best. score()
 * encodes the texts as fixed-size padded byte arrays, runs the model, and has
 * ZorimatFormsOutput::make check both outputs and compute probabilities from the logits. load()
 * takes the model from the hub and loadFrom() from disk; both end in the constructor, which
 * rejects a model whose inputs or outputs do not fit score(). A package containing symbolic links
 * is loaded from a temporary copy without links. A lock lets one score() call run at a time.
 */
#include "speech/aux/ZorimatFormsManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/core/DomainError.hpp"
#include "speech/models/CompiledModelLoader.hpp"
#include "speech/aux/ModelArrays.hpp"
#include "speech/catalog/DiarizationModelNames.hpp"
#include "speech/foundation/MLModelConfigurationUtils.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/models/ModelLoading.hpp"

namespace vocastrand::aux {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

namespace {

// validateModel and score() share these shapes, so the arrays built for a prediction match what
// the model was checked against.
const std::vector<std::int64_t> contextShape{1, zorimatContextByteLimit};
const std::vector<std::int64_t> optionShape{1, zorimatMaximumOptions, zorimatOptionByteLimit};
const std::vector<std::int64_t> maskShape{1, zorimatMaximumOptions};
const std::vector<std::int64_t> outputShape{1, zorimatMaximumOptions};

// Writes at most `limit` bytes of `text` (each + 1) from `out`; true when the text was longer.
bool encodeBytes(const std::string& text, std::int64_t limit, std::int32_t* out) {
  // Adding 1 maps bytes to 1..256 and leaves 0 free for padding. Without the cast to unsigned
  // char, bytes from 0x80 up would turn negative where char is signed; the UTF-8 bytes 0xC3 0xA9
  // give 196 and 170. The limit counts bytes, so a cut can fall inside a character.
  const auto count = std::min<std::int64_t>(std::ssize(text), limit);
  for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<std::int32_t>(static_cast<unsigned char>(text[i])) + 1;
  return std::ssize(text) > limit;
}

// A feature without a multi-array constraint fails, and the shape must match in every dimension.
bool hasContract(const platform::ml::MLFeatureDescription& feature, MLMultiArrayDataType type,
                 const std::vector<std::int64_t>& shape) {
  return feature.multiArrayConstraint && feature.multiArrayConstraint->dataType == type &&
         feature.multiArrayConstraint->shape == shape;
}

void validateModel(const platform::ml::MLModel& model) {
  const auto& description = model.modelDescription();
  const std::vector<std::pair<std::string, const std::vector<std::int64_t>*>> inputs{
      {"context_ids", &contextShape}, {"option_ids", &optionShape}, {"option_mask", &maskShape}};
  std::set<std::string> names;
  // The input names must be exactly these three, since score() supplies no others. The check also
  // ensures that at() below finds each name.
  for (const auto& [name, feature] : description.inputDescriptionsByName) names.insert(name);
  if (names != std::set<std::string>{"context_ids", "option_ids", "option_mask"}) {
    throw ZorimatFormsError::invalidModel("Unexpected input names");
  }
  for (const auto& [name, shape] : inputs) {
    if (!hasContract(description.inputDescriptionsByName.at(name), MLMultiArrayDataType::int32, *shape)) {
      throw ZorimatFormsError::invalidModel("Unexpected shape or type for " + name);
    }
  }
  // Only these two outputs are checked; a model may have more.
  for (const std::string name : {"logits", "probabilities"}) {
    const auto output = description.outputDescriptionsByName.find(name);
    if (output == description.outputDescriptionsByName.end() ||
        !hasContract(output->second, MLMultiArrayDataType::float32, outputShape)) {
      throw ZorimatFormsError::invalidModel("Unexpected shape or type for " + name);
    }
  }
}

// Copies without a bounds check, so the number of values must equal the product of shape.
// ZorimatFormsInput::encode sizes its vectors that way.
std::shared_ptr<MLMultiArray> makeArray(const std::vector<std::int32_t>& values, const std::vector<std::int64_t>& shape) {
  auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
  std::copy(values.begin(), values.end(), array->data<std::int32_t>());
  return array;
}

std::vector<float> readOutput(const MLDictionaryFeatureProvider& output, const std::string& name) {
  const auto value = output.featureValue(name);
  if (!value || !value->multiArrayValue() || value->multiArrayValue()->dataType() != MLMultiArrayDataType::float32 ||
      value->multiArrayValue()->shape() != outputShape) {
    throw ZorimatFormsError::invalidOutput(name + " must be float32 [1, 32]");
  }
  return floatsFrom(*value->multiArrayValue());
}

// Copies `source` to `destination`, resolving every link; a directory met again below itself is
// a cycle.
void copyResolvingLinks(const fs::path& source, const fs::path& destination, std::vector<fs::path> ancestors) {
  const fs::path resolved = fs::canonical(source);
  if (!fs::is_directory(resolved)) {
    fs::copy_file(resolved, destination);
    return;
  }
  // ancestors is passed by value and holds just the directories above this one. A directory
  // reached through two sibling links is therefore copied twice, and only one met again inside
  // itself counts as a cycle.
  if (std::find(ancestors.begin(), ancestors.end(), resolved) != ancestors.end()) {
    throw ZorimatFormsError::invalidModel("Package contains a symbolic-link cycle");
  }
  fs::create_directory(destination);
  ancestors.push_back(resolved);
  for (const fs::directory_entry& entry : fs::directory_iterator(resolved)) {
    // The copy takes the name of the entry, not of the link's target, so relative paths inside the
    // package still work.
    copyResolvingLinks(entry.path(), destination / entry.path().filename(), ancestors);
  }
}

// The constructor does the checking, so a rejected model throws and no manager is returned.
std::unique_ptr<ZorimatFormsManager> validated(std::shared_ptr<platform::ml::MLModel> model) {
  return std::make_unique<ZorimatFormsManager>(std::move(model));
}

}  // namespace

ZorimatFormsError ZorimatFormsError::invalidOptionCount(std::int64_t count) {
  ZorimatFormsError error(Kind::invalidOptionCount,
                          "ZORIMAT-FORMS requires 2\u201332 options; received " + std::to_string(count) + ".");
  error.number_ = count;
  return error;
}

ZorimatFormsError ZorimatFormsError::emptyOption(std::int64_t index) {
  ZorimatFormsError error(Kind::emptyOption, "ZORIMAT-FORMS option " + std::to_string(index) + " is empty.");
  error.number_ = index;
  return error;
}

ZorimatFormsError ZorimatFormsError::invalidModel(std::string detail) {
  ZorimatFormsError error(Kind::invalidModel, "Invalid ZORIMAT-FORMS model: " + detail);
  error.detail_ = std::move(detail);
  return error;
}

ZorimatFormsError ZorimatFormsError::invalidOutput(std::string detail) {
  ZorimatFormsError error(Kind::invalidOutput, "Invalid ZORIMAT-FORMS output: " + detail);
  error.detail_ = std::move(detail);
  return error;
}

ZorimatFormsError ZorimatFormsError::emptyContext() {
  return ZorimatFormsError(Kind::emptyContext, "ZORIMAT-FORMS requires a nonempty context.");
}

// Shows the value the factory stored: number_ for the two option errors, detail_ for the model and
// output errors.
std::string ZorimatFormsError::textForm() const {
  switch (kind()) {
    case Kind::invalidOptionCount:
      return TextForm("invalidOptionCount").number("", number_).str();
    case Kind::emptyOption:
      return TextForm("emptyOption").number("", number_).str();
    case Kind::invalidModel:
      return TextForm("invalidModel").field("", detail_).str();
    case Kind::invalidOutput:
      return TextForm("invalidOutput").field("", detail_).str();
    case Kind::emptyContext:
      return "emptyContext";
  }
  return "unknown";
}

ZorimatFormsInput ZorimatFormsInput::encode(const std::string& context, const std::vector<std::string>& options) {
  // The context is checked first, then the number of options, then each option in turn, so the
  // first problem in that order is the one reported.
  if (context.empty()) throw ZorimatFormsError::emptyContext();
  const auto count = std::ssize(options);
  if (count < 2 || count > zorimatMaximumOptions) throw ZorimatFormsError::invalidOptionCount(count);
  ZorimatFormsInput input;
  // Filling with zeros first leaves unused bytes and unused option rows as padding.
  input.contextIds.assign(zorimatContextByteLimit, 0);
  input.optionIds.assign(zorimatMaximumOptions * zorimatOptionByteLimit, 0);
  input.optionMask.assign(zorimatMaximumOptions, 0);
  input.contextWasTruncated = encodeBytes(context, zorimatContextByteLimit, input.contextIds.data());
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string& option = options[static_cast<std::size_t>(i)];
    if (option.empty()) throw ZorimatFormsError::emptyOption(i);
    // Option i owns the row starting at i * zorimatOptionByteLimit. An option that is too long is
    // still scored on its first bytes, and its index is noted.
    if (encodeBytes(option, zorimatOptionByteLimit, input.optionIds.data() + i * zorimatOptionByteLimit)) {
      input.truncatedOptionIndices.push_back(i);
    }
    input.optionMask[static_cast<std::size_t>(i)] = 1;
  }
  return input;
}

ZorimatFormsOutput ZorimatFormsOutput::make(const std::vector<float>& logits, const std::vector<float>& rawProbabilities,
                                            std::int64_t optionCount) {
  // Sizes come first because the iterators below step optionCount elements into both vectors.
  if (optionCount < 2 || optionCount > zorimatMaximumOptions || std::ssize(logits) != zorimatMaximumOptions ||
      std::ssize(rawProbabilities) != zorimatMaximumOptions) {
    throw ZorimatFormsError::invalidOutput("Unexpected output size");
  }
  const auto finite = [](float v) { return std::isfinite(v); };
  // Must precede the softmax: one NaN or infinite logit would spoil the maximum or the sum, and
  // with them the result for all options.
  if (!std::all_of(logits.begin(), logits.end(), finite) ||
      !std::all_of(rawProbabilities.begin(), rawProbabilities.end(), finite)) {
    throw ZorimatFormsError::invalidOutput("Model outputs contain a nonfinite value");
  }
  if (!std::all_of(rawProbabilities.begin(), rawProbabilities.end(), [](float p) { return p >= 0 && p <= 1; })) {
    throw ZorimatFormsError::invalidOutput("Probabilities must be between zero and one");
  }
  const auto k = static_cast<std::size_t>(optionCount);
  // Slots past optionCount must be exactly 0, with no tolerance, which shows that the model
  // respected the option mask.
  if (!std::all_of(rawProbabilities.begin() + static_cast<std::ptrdiff_t>(k), rawProbabilities.end(),
                   [](float p) { return p == 0.0F; })) {
    throw ZorimatFormsError::invalidOutput("Padded options received probability mass");
  }
  ZorimatFormsOutput output;
  output.logits.assign(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(k));
  output.rawProbabilities.assign(rawProbabilities.begin(), rawProbabilities.begin() + static_cast<std::ptrdiff_t>(k));
  // Softmax over the real options only. Subtracting the maximum makes the largest exponent 0, so
  // exp() cannot overflow and the sum is at least 1. Logits 2 and 1 become 1 and 0.368, which
  // gives about 0.731 and 0.269.
  const double maximum = *std::max_element(output.logits.begin(), output.logits.end());
  std::vector<double> exponentials;
  double sum = 0;
  for (const float x : output.logits) sum += exponentials.emplace_back(std::exp(static_cast<double>(x) - maximum));
  for (const double e : exponentials) output.probabilities.push_back(static_cast<float>(e / sum));
  // max_element returns the first maximum, so a tie goes to the lower index. The model's own
  // probabilities play no part in the choice.
  output.selectedIndex =
      std::max_element(output.probabilities.begin(), output.probabilities.end()) - output.probabilities.begin();
  return output;
}

ZorimatFormsPackage ZorimatFormsPackage::prepare(const fs::path& package) {
  const fs::path resolved = fs::canonical(package);
  bool hasLinks = false;
  // By default the iterator lists symbolic links without descending into linked directories. One
  // link is enough to require a copy.
  for (auto it = fs::recursive_directory_iterator(resolved); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) {
      hasLinks = true;
      break;
    }
  }
  if (!hasLinks) return ZorimatFormsPackage(resolved, std::nullopt);
  const fs::path temporary = fs::temp_directory_path() / models::randomUUID();
  fs::create_directory(temporary);
  const fs::path destination = temporary / resolved.filename();
  // No ZorimatFormsPackage owns the directory yet, so a failed copy has to remove it here. The
  // error_code overload keeps a failing removal from replacing the original exception.
  try {
    copyResolvingLinks(resolved, destination, {});
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(temporary, ignored);
    throw;
  }
  return ZorimatFormsPackage(destination, temporary);
}

// A moved-from std::optional still holds a value, so exchange() empties it. Otherwise cleanup() on
// the old object would delete the directory the new one uses.
ZorimatFormsPackage::ZorimatFormsPackage(ZorimatFormsPackage&& other) noexcept
    : path_(std::move(other.path_)), temporaryDirectory_(std::exchange(other.temporaryDirectory_, std::nullopt)) {}

// Does nothing without a temporary copy or on a second call, and ignores a failed removal.
void ZorimatFormsPackage::cleanup() {
  if (!temporaryDirectory_) return;
  std::error_code ignored;
  fs::remove_all(*temporaryDirectory_, ignored);
  temporaryDirectory_.reset();
}

ZorimatFormsManager::ZorimatFormsManager(std::shared_ptr<platform::ml::MLModel> model) : model_(std::move(model)) {
  if (!model_) throw ZorimatFormsError::invalidModel("No model");
  validateModel(*model_);
}

std::unique_ptr<ZorimatFormsManager> ZorimatFormsManager::load(const std::optional<fs::path>& cacheDirectory,
                                                               platform::ml::MLComputeUnits computeUnits,
                                                               const models::ProgressHandler& progressHandler,
                                                               std::stop_token stop) {
  const fs::path directory = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
  const std::string file(catalog::ModelNames::ZorimatForms::modelFile);
  const models::ModelHub::LoadedModels loaded =
      models::ModelHub::loadModels(catalog::Repo::zorimatForms, {file}, directory, computeUnits, std::nullopt,
                                   models::DownloadConfig::defaultConfig(), progressHandler, stop);
  const auto found = loaded.find(file);
  if (found == loaded.end() || !found->second) {
    throw ZorimatFormsError::invalidModel("Downloaded model is missing " + file);
  }
  return validated(found->second);
}

std::unique_ptr<ZorimatFormsManager> ZorimatFormsManager::loadFrom(const std::string& location,
                                                                   platform::ml::MLComputeUnits computeUnits) {
  std::string pathText = location;
  const auto scheme = location.find("://");
  // Text without a scheme is taken as a plain path. With one, only "file" is accepted, and
  // everything up to and including "://" is cut off.
  if (scheme != std::string::npos) {
    if (location.substr(0, scheme) != "file") throw ZorimatFormsError::invalidModel("A local file URL is required");
    pathText = location.substr(scheme + 3);
  }
  const fs::path path(pathText);
  platform::ml::MLModelConfiguration configuration;
  configuration.computeUnits = computeUnits;
  if (path.extension() == ".mlpackage") {
    // package has to stay alive until loadPackage returns, since its path may lie in the temporary
    // copy.
    ZorimatFormsPackage package = ZorimatFormsPackage::prepare(path);
    return validated(models::loadPackage(package.path(), configuration));  // the copy goes with `package`
  }
  if (path.extension() == ".mlmodelc") return validated(platform::ml::MLModel::load(path, configuration));
  throw ZorimatFormsError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
}

ZorimatFormsResult ZorimatFormsManager::score(const std::string& context, const std::vector<std::string>& options,
                                              std::stop_token stop) {
  std::lock_guard guard(lock_);
  // Checked once the lock is held, so a stop requested while waiting for another call is noticed.
  // This method does not look at the token again afterwards.
  platform::throwIfCancelled(stop.stop_requested());
  const ZorimatFormsInput input = ZorimatFormsInput::encode(context, options);
  const MLDictionaryFeatureProvider features({{"context_ids", MLFeatureValue(makeArray(input.contextIds, contextShape))},
                                              {"option_ids", MLFeatureValue(makeArray(input.optionIds, optionShape))},
                                              {"option_mask", MLFeatureValue(makeArray(input.optionMask, maskShape))}});
  const MLDictionaryFeatureProvider output = model_->prediction(features);
  const std::vector<float> logits = readOutput(output, "logits");
  const std::vector<float> probabilities = readOutput(output, "probabilities");
  ZorimatFormsOutput checked = ZorimatFormsOutput::make(logits, probabilities, std::ssize(options));
  // selectedIndex is below options.size() because make() trimmed its outputs to that count. The
  // returned text is the full option, even when the model saw only its first bytes.
  return ZorimatFormsResult{checked.selectedIndex,
                            options[static_cast<std::size_t>(checked.selectedIndex)],
                            std::move(checked.probabilities),
                            std::move(checked.rawProbabilities),
                            std::move(checked.logits),
                            input.contextWasTruncated,
                            input.truncatedOptionIndices};
}

}  // namespace vocastrand::aux
