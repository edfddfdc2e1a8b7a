#pragma once
// The English neural grapheme-to-phoneme model: an encoder-decoder network that predicts the
// phoneme tokens of a word the lexicon does not know, by greedy decoding (at most 64 tokens).
//
// Files, directly in the Rivaru folder (<models root>/rivaru, the models root being the folder
// given at creation or TtsCacheDirectory::ensure() / "Models"): "g2p_vocab.json",
// "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc". The vocabulary is a JSON object with
// "grapheme_to_id" (one character -> integer id; longer keys ignored), "id_to_phoneme" (decimal id
// text -> phoneme token) and optional integer "bos_token_id" (1), "eos_token_id" (2) and
// "unk_token_id" (3). Ids must fit in 32 bits.
//
// Networks: encoder "input_ids" int32 [1, N] -> "encoder_hidden_states"; decoder
// "decoder_input_ids" int32 [1, L], "encoder_hidden_states", "position_ids" int32 [1, L] (i + 2),
// "causal_mask" float32 [1, L, L] (-10000 above the diagonal) -> "logits" [1, L, V].
//
// An actor: public methods take the instance's lock, so loading and predictions run one call at a
// time. Engines share one model per models folder through shared().
//
// Usage: auto model = G2PModel::shared(folder); model->ensureModelsAvailable();
//        std::optional<std::vector<std::string>> phonemes = model->phonemize("zorbl");

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/TypedError.hpp"

namespace vocastrand::frontend {

enum class G2PModelErrorKind { vocabLoadFailed, modelLoadFailed, encoderPredictionFailed, decoderPredictionFailed };

class G2PModel {
 public:
  class G2PModelError : public ErrorFamily<G2PModelErrorKind> {
   public:
    // "Failed to load G2P g2p_vocab.json: " + text
    static G2PModelError vocabLoadFailed(std::string text);
    // "Failed to load G2P CoreML model: " + text
    static G2PModelError modelLoadFailed(std::string text);
    // "G2P encoder prediction failed."
    static G2PModelError encoderPredictionFailed();
    // "G2P decoder prediction failed."
    static G2PModelError decoderPredictionFailed();
    const std::string& text() const noexcept { return text_; }
    std::string textForm() const override;

   private:
    G2PModelError(Kind kind, std::string description, std::string text)
        : ErrorFamily(kind, std::move(description)), text_(std::move(text)) {}
    std::string text_;
  };

  static constexpr int maxDecodeSteps = 64;

  // The live model registered for the folder (compared after standardising and resolving links),
  // or a new, unloaded one registered now. Never fails.
  static std::shared_ptr<G2PModel> shared(const std::optional<std::filesystem::path>& directory = std::nullopt);

  // An unloaded model that is not registered; engines use shared().
  explicit G2PModel(std::optional<std::filesystem::path> directory = std::nullopt);

  const std::optional<std::filesystem::path>& modelsDirectory() const noexcept { return modelsDirectory_; }
  // <models root>/rivaru; throws the error of TtsCacheDirectory::ensure() when no folder was given.
  std::filesystem::path rivaruDirectory() const;

  // Loads the vocabulary and both networks unless they are loaded. Throws G2PModelError (a
  // vocabulary that is not JSON: vocabLoadFailed("<path> is malformed: <parser's text>")), the file
  // system's error for an unreadable vocabulary, or the model runtime's error.
  void ensureModelsAvailable();

  // The phoneme tokens of one word, or nothing when the model offers none. When loading fails and
  // the environment holds "CI", logs a warning and answers nothing; otherwise the load error is
  // thrown. A failed prediction throws encoderPredictionFailed / decoderPredictionFailed.
  std::optional<std::vector<std::string>> phonemize(const std::string& word);

  // Vocabulary as loaded (for tests and diagnostics).
  std::int32_t bosTokenId() const;
  std::int32_t eosTokenId() const;
  std::int32_t unkTokenId() const;

 private:
  void loadIfNeeded();

  const AppLogger logger_;
  const std::optional<std::filesystem::path> modelsDirectory_;
  mutable std::mutex mutex_;
  std::optional<std::unordered_map<std::string, std::int32_t>> graphemeToId_;
  std::optional<std::unordered_map<std::int32_t, std::string>> idToPhoneme_;
  std::int32_t bosTokenId_ = 1;
  std::int32_t eosTokenId_ = 2;
  std::int32_t unkTokenId_ = 3;
  platform::ml::MLModelPtr encoder_;
  platform::ml::MLModelPtr decoder_;
};

}  // namespace vocastrand::frontend
