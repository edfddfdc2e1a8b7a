/*
 * Predicts the phoneme characters of one word with an encoder-decoder network that works on bytes.
 * phonemize() loads the networks on first use, encodes the tagged word once, then runs the decoder
 * step by step until the end token or the step limit. Both networks are shared state behind
 * mutex_, which is held for the whole prediction, so calls on one instance run one after another.
 */
#include "speech/frontend/TTS/G2P/MultilingualG2PModel.hpp"

#include "speech/frontend/TTS/G2P/G2PModelSupport.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

namespace ml = platform::ml;
constexpr const char* encoderFile = "MultilingualG2PEncoder.mlmodelc";
constexpr const char* decoderFile = "MultilingualG2PDecoder.mlmodelc";

g2p::WeakModelRegistry<MultilingualG2PModel>& registry() {
  static g2p::WeakModelRegistry<MultilingualG2PModel> instance;
  return instance;
}

}  // namespace

std::shared_ptr<MultilingualG2PModel> MultilingualG2PModel::shared(const std::optional<std::filesystem::path>& directory) {
  const std::string key = g2p::registryKey(directory);
  return registry().shared(key, [&] { return std::make_shared<MultilingualG2PModel>(directory); });
}

MultilingualG2PModel::MultilingualG2PModel(std::optional<std::filesystem::path> directory)
    : modelsDirectory_(std::move(directory)), logger_("com.vocastrand.tts", "MultilingualG2PModel") {}

std::filesystem::path MultilingualG2PModel::rivaruDirectory() const { return g2p::rivaruDirectory(modelsDirectory_); }

void MultilingualG2PModel::ensureModelsAvailable() {
  std::lock_guard lock(mutex_);
  loadIfNeeded();
}

// Callers must already hold mutex_. The mutex is not recursive, so phonemize() calls this directly
// and not ensureModelsAvailable(). If loading throws, neither member has been assigned and the
// next call tries again.
void MultilingualG2PModel::loadIfNeeded() {
  if (encoder_ && decoder_) return;
  const std::filesystem::path folder = rivaruDirectory();
  auto networks = g2p::loadEncoderDecoder(folder, encoderFile, decoderFile, [](const std::string& text) {
    throw MultilingualG2PError::modelLoadFailed(text);
  });
  encoder_ = std::move(networks.encoder);
  decoder_ = std::move(networks.decoder);
  logger_.info("Loaded multilingual G2P CoreML models from " + folder.string());
}

std::optional<std::vector<std::string>> MultilingualG2PModel::phonemize(const std::string& word,
                                                                        MultilingualG2PLanguage language) {
  std::lock_guard lock(mutex_);
  try {
    loadIfNeeded();
  } catch (const std::exception&) {
    if (!g2p::ciEnvironment()) throw;
    logger_.warning("Multilingual G2P unavailable in CI, returning nil for word: " + word);
    return std::nullopt;
  }
  if (!encoder_ || !decoder_) return std::nullopt;

  const std::string text = language.prefix() + word;
  std::vector<std::int32_t> ids;
  ids.reserve(text.size());
  // Going through unsigned char keeps bytes from 0x80 up positive: "é" is C3 A9, which gives the
  // ids 198 and 172.
  for (unsigned char byte : text) ids.push_back(static_cast<std::int32_t>(byte) + byteOffset);
  const auto inputIds = g2p::int32Row(ids);
  // The row holds one unpadded word, so every position is marked as real input. The decoder gets
  // the same mask because it attends to the same N encoder positions.
  const auto attentionMask = g2p::int32Row(std::vector<std::int32_t>(ids.size(), 1));

  std::shared_ptr<ml::MLMultiArray> hidden;
  try {
    const auto encoded = encoder_->prediction(ml::MLDictionaryFeatureProvider({
        {"input_ids", ml::MLFeatureValue::multiArray(inputIds)},
        {"attention_mask", ml::MLFeatureValue::multiArray(attentionMask)},
    }));
    const auto value = encoded.featureValue("last_hidden_state");
    if (value && value->type() == ml::MLFeatureType::multiArray) hidden = value->multiArrayValue();
  } catch (const std::exception&) {
    hidden = nullptr;
  }
  // A thrown prediction, an absent output and an output of another type all leave hidden null and
  // end in this one error.
  if (!hidden) throw MultilingualG2PError::encoderPredictionFailed();

  std::vector<std::int32_t> generated;
  for (int step = 0; step < maxDecodeSteps; ++step) {
    // Each step feeds the whole output so far again behind the start token, as no decoder state is
    // kept between steps. The choice is read at the last position: after two generated tokens the
    // input has length 3 and position 2 is used.
    std::vector<std::int32_t> decoderInput{padTokenId};
    decoderInput.insert(decoderInput.end(), generated.begin(), generated.end());
    const auto decoderIds = g2p::int32Row(decoderInput);
    const auto chosen = g2p::greedyDecodeStep(
        *decoder_,
        ml::MLDictionaryFeatureProvider({
            {"decoder_input_ids", ml::MLFeatureValue::multiArray(decoderIds)},
            {"encoder_hidden_states", ml::MLFeatureValue::multiArray(hidden)},
            {"encoder_attention_mask", ml::MLFeatureValue::multiArray(attentionMask)},
        }),
        static_cast<std::int64_t>(decoderInput.size()) - 1);
    if (!chosen) throw MultilingualG2PError::decoderPredictionFailed();
    if (*chosen == eosTokenId) break;
    generated.push_back(static_cast<std::int32_t>(*chosen));
  }

  std::string bytes;
  for (std::int32_t id : generated) {
    // Ids 3 to 258 map back to bytes 0 to 255; other ids are skipped.
    if (id >= byteOffset && id <= 255 + byteOffset) bytes.push_back(static_cast<char>(id - byteOffset));
  }
  // Stopping at the step limit can cut a multi-byte character in half, which also fails this
  // check.
  if (bytes.empty() || !isValidUtf8(bytes)) return std::nullopt;

  std::vector<std::string> characters;
  for (std::string_view character : graphemes(bytes)) {
    // Blank characters are left out, so output made only of spaces gives an empty list and not
    // nullopt.
    if (!trimSpacesAndTabs(character).empty()) characters.emplace_back(character);
  }
  return characters;
}

}  // namespace vocastrand::frontend
