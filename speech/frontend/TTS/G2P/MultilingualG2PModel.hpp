#pragma once
// The byte-level multilingual grapheme-to-phoneme model: the word's UTF-8 bytes behind a language
// tag go into an encoder-decoder network, whose greedy output (at most 128 tokens) is read back as
// UTF-8 and returned as the list of its non-blank user-perceived characters.
//
// Files, directly in the Rivaru folder (<models root>/rivaru): "MultilingualG2PEncoder.mlmodelc"
// and "MultilingualG2PDecoder.mlmodelc". Token ids: 0 pad and decoder start, 1 end, byte b is
// b + 3 (ids above 258 carry no byte).
// Networks: encoder "input_ids" and "attention_mask" int32 [1, N] -> "last_hidden_state";
// decoder "decoder_input_ids" int32 [1, L], "encoder_hidden_states", "encoder_attention_mask"
// int32 [1, N] -> "logits" [1, L, V].
//
// An actor: public methods take the instance's lock. Engines share one model per models folder
// through shared() (a registry of its own, apart from G2PModel's).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/frontend/TTS/G2P/MultilingualG2PError.hpp"
#include "speech/frontend/TTS/G2P/MultilingualG2PLanguage.hpp"

namespace vocastrand::frontend {

class MultilingualG2PModel {
 public:
  static constexpr std::int32_t padTokenId = 0;
  static constexpr std::int32_t eosTokenId = 1;
  static constexpr std::int32_t byteOffset = 3;
  static constexpr int maxDecodeSteps = 128;

  // The live model registered for the folder, or a new, unloaded one registered now. Never fails.
  static std::shared_ptr<MultilingualG2PModel> shared(
      const std::optional<std::filesystem::path>& directory = std::nullopt);

  // An unloaded model that is not registered; callers use shared().
  explicit MultilingualG2PModel(std::optional<std::filesystem::path> directory = std::nullopt);

  const std::optional<std::filesystem::path>& modelsDirectory() const noexcept { return modelsDirectory_; }
  std::filesystem::path rivaruDirectory() const;

  // Loads both networks unless loaded. Throws MultilingualG2PError::modelLoadFailed for a missing
  // bundle, or the model runtime's error.
  void ensureModelsAvailable();

  // The predicted phoneme characters of `word` in `language`, or nothing (no output, or output that
  // is not UTF-8). A load failure with "CI" in the environment logs a warning and answers nothing.
  std::optional<std::vector<std::string>> phonemize(const std::string& word, MultilingualG2PLanguage language);

 private:
  void loadIfNeeded();

  const std::optional<std::filesystem::path> modelsDirectory_;
  const AppLogger logger_;
  mutable std::mutex mutex_;
  platform::ml::MLModelPtr encoder_;
  platform::ml::MLModelPtr decoder_;
};

}  // namespace vocastrand::frontend
