/*
 * Encodes a sentence as token ids, runs a neural model once per ambiguous character and turns the
 * best-scoring candidate index back into a label. The model's declared signature is checked at
 * construction, so a model and catalogue whose declared sizes disagree fail before any prediction.
 * In a call, the sentence is encoded once and shared by all targets, while the mask, character id
 * and token position change for each. Three kinds of index meet here and must not be mixed:
 * positions in the character list, positions in the token sequence and label indices.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPolyphoneModel.hpp"

#include <cmath>
#include <limits>

#include "platform/ml/MLFeature.hpp"
#include "platform/ml/MLMultiArray.hpp"
#include "speech/models/FileSystem.hpp"

namespace vocastrand::frontend {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;

// Formats a shape for error messages, such as "[1, 512]".
std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
  return text + "]";
}

// Copies a flat vector into a new model array. The element count must equal the product of the
// dimensions, or the copy would overrun the array or leave part of it unset: shape {1, 512} needs
// exactly 512 values. Value must be the C++ type that matches dataType, since the array's memory
// is written through a Value pointer.
template <class Value>
std::shared_ptr<MLMultiArray> makeArray(const std::vector<Value>& values, const std::vector<std::int64_t>& shape,
                                        MLMultiArrayDataType dataType) {
  std::int64_t expected = 1;
  for (std::int64_t dimension : shape) expected *= dimension;
  if (expected != static_cast<std::int64_t>(values.size())) {
    throw MandarinG2pwInferenceError::shapeMismatch("expected " + std::to_string(expected) + " elements for shape " +
                                                    shapeText(shape) + ", got " + std::to_string(values.size()));
  }
  auto array = MLMultiArray::make(shape, dataType);
  std::copy(values.begin(), values.end(), array->template data<Value>());
  return array;
}

// Returns the elements as floats in index order. The block copy is valid only for float32 stored
// without gaps; other element types and strided layouts go through the index operator, one element
// at a time.
std::vector<float> flatten(const MLMultiArray& array) {
  std::vector<float> values(static_cast<std::size_t>(array.count()));
  if (array.dataType() == MLMultiArrayDataType::float32 && array.isDense()) {
    std::copy_n(array.data<float>(), values.size(), values.begin());
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
  }
  return values;
}

// The last dimension of a feature's declared shape, or none.
std::optional<std::int64_t> lastDimension(const platform::ml::MLFeatureDescription& description) {
  if (!description.multiArrayConstraint || description.multiArrayConstraint->shape.empty()) return std::nullopt;
  return description.multiArrayConstraint->shape.back();
}

// The sequence length the model declares for "input_ids", or none.
std::optional<int> validate(const platform::ml::MLModel& model, std::size_t labelCount) {
  const auto& description = model.modelDescription();
  // Only the presence of each input is checked here, not its shape or element type.
  for (MandarinG2pwModel::Feature feature : MandarinG2pwModel::inputs()) {
    const std::string name(MandarinG2pwModel::featureName(feature));
    if (!description.inputDescriptionsByName.contains(name)) {
      throw MandarinG2pwInferenceError::signatureMismatch("missing input '" + name + "'");
    }
  }
  const auto probs = description.outputDescriptionsByName.find("probs");
  if (probs == description.outputDescriptionsByName.end()) {
    throw MandarinG2pwInferenceError::signatureMismatch("missing output 'probs'");
  }
  // The label count is compared only when the model declares a shape for the output. A declared
  // [1, 800] against 799 catalogue labels throws, since score indices would no longer line up with
  // labels.
  if (const auto labels = lastDimension(probs->second); labels && *labels != static_cast<std::int64_t>(labelCount)) {
    throw MandarinG2pwInferenceError::signatureMismatch("model emits " + std::to_string(*labels) +
                                                        " labels but POLYPHONIC_CHARS.txt defines " +
                                                        std::to_string(labelCount));
  }
  // The loop above has already established that "input_ids" exists, so at() does not throw.
  const auto length = lastDimension(description.inputDescriptionsByName.at("input_ids"));
  if (!length) return std::nullopt;
  return static_cast<int>(*length);
}

}  // namespace

MandarinBertTokenizerLoadError MandarinBertTokenizerLoadError::missingSpecialToken(const std::string& token) {
  return {Kind::missingSpecialToken, "BERT vocab is missing required special token '" + token + "'",
          TextForm("missingSpecialToken").field("", token).str()};
}

MandarinBertTokenizerLoadError MandarinBertTokenizerLoadError::emptyVocab(const std::filesystem::path& file) {
  return {Kind::emptyVocab, "BERT vocab at " + file.string() + " is empty",
          TextForm("emptyVocab").field("", file.string()).str()};
}

MandarinBertTokenizer::MandarinBertTokenizer(Vocab tokens) : vocab(std::move(tokens)) {
  // Searches the member, because the constructor's argument has been moved from. The order of the
  // calls below decides which missing token is reported.
  auto id = [&](const char* token) {
    const auto found = vocab.find(std::string_view(token));
    if (found == vocab.end()) throw LoadError::missingSpecialToken(token);
    return found->second;
  };
  clsId = id("[CLS]");
  sepId = id("[SEP]");
  padId = id("[PAD]");
  unkId = id("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabFile) {
  const std::string text = models::readWholeFile(vocabFile);
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    // The pieces are views into text, which must stay alive and unchanged until the vocabulary is
    // filled. Text that ends in LF gives one empty piece at the end.
    lines.push_back(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (lines.empty()) throw LoadError::emptyVocab(vocabFile);
  Vocab vocab;
  for (std::size_t id = 0; id < lines.size(); ++id) {
    std::string_view token = lines[id];
    if (token.ends_with('\r')) token.remove_suffix(1);
    // Only an empty last piece is dropped. A blank line in the middle still uses up its id, so
    // later tokens keep the ids the model expects. "[PAD]\n[UNK]\n" splits into three pieces and
    // yields ids 0 and 1.
    if (id + 1 == lines.size() && token.empty()) break;
    // A token that occurs twice takes the id of its later line.
    vocab.insert_or_assign(std::string(token), static_cast<std::int32_t>(id));
  }
  return MandarinBertTokenizer(std::move(vocab));
}

// Builds sequences of one fixed length, cutting off characters that do not fit. Three characters
// with maxLength 8 give [CLS] c0 c1 c2 [SEP] and three [PAD], the mask 1 1 1 1 1 0 0 0 and the
// token positions 1, 2, 3.
MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string_view>& chars,
                                                             int maxLength) const {
  // The lower bound of 2 keeps the unsigned length - 2 below from wrapping to a huge value.
  const std::size_t length = static_cast<std::size_t>(std::max(maxLength, 2));
  const std::size_t kept = std::min(chars.size(), length - 2);
  Encoded encoded;
  encoded.inputIds.reserve(length);
  encoded.inputIds.push_back(clsId);
  encoded.tokenPositionForChar.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    // The position is taken before the id is pushed, so it is the index that id is about to
    // receive: i + 1, because [CLS] holds index 0.
    encoded.tokenPositionForChar.push_back(static_cast<int>(encoded.inputIds.size()));
    const auto found = vocab.find(chars[i]);
    encoded.inputIds.push_back(found == vocab.end() ? unkId : found->second);
  }
  encoded.inputIds.push_back(sepId);
  // This must come before the padding, while the size still counts real tokens only.
  encoded.attentionMask.assign(encoded.inputIds.size(), 1);
  encoded.inputIds.resize(length, padId);
  encoded.attentionMask.resize(length, 0);
  encoded.tokenTypeIds.assign(length, 0);
  return encoded;
}

MandarinG2pwInferenceError MandarinG2pwInferenceError::missingOutput(const std::string& name) {
  return {Kind::missingOutput, "g2pW model output '" + name + "' is missing", TextForm("missingOutput").field("", name).str()};
}

MandarinG2pwInferenceError MandarinG2pwInferenceError::shapeMismatch(const std::string& detail) {
  return {Kind::shapeMismatch, "g2pW shape mismatch: " + detail, TextForm("shapeMismatch").field("", detail).str()};
}

MandarinG2pwInferenceError MandarinG2pwInferenceError::signatureMismatch(const std::string& detail) {
  return {Kind::signatureMismatch, "g2pW model signature mismatch: " + detail,
          TextForm("signatureMismatch").field("", detail).str()};
}

// These strings must match the model's own feature names, since the signature check looks inputs
// up by them.
std::string_view MandarinG2pwModel::featureName(Feature feature) {
  switch (feature) {
    case Feature::inputIds: return "input_ids";
    case Feature::attentionMask: return "attention_mask";
    case Feature::tokenTypeIds: return "token_type_ids";
    case Feature::phonemeMask: return "phoneme_mask";
    case Feature::charIds: return "char_ids";
    case Feature::positionIds: return "position_ids";
    case Feature::probs: return "probs";
  }
  return {};
}

// Inverse of featureName. The output is compared separately because inputs() leaves it out.
std::optional<MandarinG2pwModel::Feature> MandarinG2pwModel::featureNamed(std::string_view name) {
  for (Feature feature : inputs()) {
    if (featureName(feature) == name) return feature;
  }
  if (name == featureName(Feature::probs)) return Feature::probs;
  return std::nullopt;
}

// The list is built once, on first use, and shared by reference.
const std::vector<MandarinG2pwModel::Feature>& MandarinG2pwModel::inputs() {
  static const std::vector<Feature> list = {Feature::inputIds,    Feature::attentionMask, Feature::tokenTypeIds,
                                            Feature::phonemeMask, Feature::charIds,       Feature::positionIds};
  return list;
}

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, int maxLength)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), catalog_(std::move(catalog)), maxLength_(maxLength) {
  // Uses the members, since the arguments have been moved from. A declared length replaces the
  // caller's before the minimum is checked, so a model that declares 1 is rejected even if the
  // caller passed 512.
  if (const auto declared = validate(*model_, catalog_.labels.size())) maxLength_ = *declared;
  // [CLS] and [SEP] alone take two positions.
  if (maxLength_ < 2) {
    throw InferenceError::signatureMismatch("sequence length " + std::to_string(maxLength_) +
                                            " leaves no room for [CLS] and [SEP]");
  }
}

// Result keys are positions in chars. A target that is out of range, cut off by the length limit
// or absent from the catalogue gets no entry, so callers need their own reading for it. An
// exception discards the choices already made in the call.
std::map<int, std::string> MandarinG2pwModel::disambiguate(const std::vector<std::string_view>& chars,
                                                           const std::vector<int>& targets) {
  std::map<int, std::string> result;
  if (targets.empty()) return result;
  // Held until return, so predictions from different threads do not overlap. A call without
  // targets has already returned and does not wait.
  std::lock_guard lock(mutex_);

  const MandarinBertTokenizer::Encoded encoded = tokenizer_.encode(chars, maxLength_);
  const std::vector<std::int64_t> sentenceShape = {1, static_cast<std::int64_t>(encoded.inputIds.size())};
  MLDictionaryFeatureProvider inputs;
  inputs.set("input_ids", makeArray(encoded.inputIds, sentenceShape, MLMultiArrayDataType::int32));
  inputs.set("attention_mask", makeArray(encoded.attentionMask, sentenceShape, MLMultiArrayDataType::int32));
  inputs.set("token_type_ids", makeArray(encoded.tokenTypeIds, sentenceShape, MLMultiArrayDataType::int32));

  const std::size_t labelCount = catalog_.labels.size();
  for (int position : targets) {
    // The last condition catches characters dropped by the encoder. With a length of 512, 510
    // characters are kept, so position 510 of a longer sentence is skipped.
    if (position < 0 || static_cast<std::size_t>(position) >= chars.size() ||
        static_cast<std::size_t>(position) >= encoded.tokenPositionForChar.size()) {
      continue;
    }
    const std::vector<int>* candidates = catalog_.candidates(chars[position]);
    const auto charId = catalog_.charIndex.find(chars[position]);
    if (candidates == nullptr || candidates->empty() || charId == catalog_.charIndex.end()) continue;

    // The mask has one slot per catalogue label, with 1 at the candidates. For candidates {7, 3},
    // slots 3 and 7 are set and the rest stay 0.
    std::vector<float> mask(labelCount, 0.0f);
    for (int candidate : *candidates) {
      if (candidate >= 0 && static_cast<std::size_t>(candidate) < labelCount) mask[candidate] = 1.0f;
    }
    inputs.set("phoneme_mask", makeArray(mask, {1, static_cast<std::int64_t>(labelCount)}, MLMultiArrayDataType::float32));
    inputs.set("char_ids", makeArray(std::vector<std::int32_t>{charId->second}, {1}, MLMultiArrayDataType::int32));
    // The model needs the token position, not the character position: character 0 is token 1.
    inputs.set("position_ids", makeArray(std::vector<std::int32_t>{encoded.tokenPositionForChar[position]}, {1},
                                         MLMultiArrayDataType::int32));
    const auto prediction = model_->prediction(inputs);
    const auto probs = prediction.featureValue("probs");
    if (!probs || !probs->multiArrayValue()) throw InferenceError::missingOutput("probs");
    // With an output of shape [1, N], the flat index of a score is its label index.
    const std::vector<float> scores = flatten(*probs->multiArrayValue());

    // Starting from the first candidate gives a fallback when no score passes the comparison, as
    // with NaN. The strict comparison keeps the earlier candidate on a tie: for candidates {7, 3},
    // equal scores choose 7, while 0.2 for 7 and 0.7 for 3 choose 3. Higher scores of labels
    // outside the candidates are ignored.
    int best = candidates->front();
    float bestScore = -std::numeric_limits<float>::infinity();
    for (int candidate : *candidates) {
      if (candidate >= 0 && static_cast<std::size_t>(candidate) < scores.size() && scores[candidate] > bestScore) {
        best = candidate;
        bestScore = scores[candidate];
      }
    }
    if (best >= 0 && static_cast<std::size_t>(best) < labelCount) result[position] = catalog_.labels[best];
  }
  return result;
}

}  // namespace vocastrand::frontend
