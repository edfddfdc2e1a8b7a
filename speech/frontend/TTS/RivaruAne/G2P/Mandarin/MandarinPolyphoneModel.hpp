#pragma once
// The g2pW polyphone model: given a whole sentence and the positions of characters with several
// readings, it picks for each the catalogue label with the highest model score among that
// character's candidates.
//  - MandarinBertTokenizer: the model's character-level BERT tokenizer ("vocab.txt", one token a
//    line, the line number is the id): every character is one token, no case folding.
//  - MandarinG2pwModel: owns the loaded model ("g2pw.mlmodelc"), the tokenizer and the catalogue;
//    checks the model's inputs and outputs against the catalogue when created, and runs one
//    prediction per target, one call at a time.
//
// Model contract (L = sequence length, N = catalogue labels): inputs "input_ids",
// "attention_mask", "token_type_ids" int32 [1, L]; "phoneme_mask" float32 [1, N] (1 at the
// target's candidates); "char_ids" and "position_ids" int32 [1]; output "probs" [1, N].

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/ml/MLModel.hpp"
#include "speech/foundation/TypedError.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"

namespace vocastrand::frontend {

enum class MandarinBertTokenizerLoadErrorKind { missingSpecialToken, emptyVocab };

class MandarinBertTokenizerLoadError : public ErrorFamily<MandarinBertTokenizerLoadErrorKind> {
 public:
  // "BERT vocab is missing required special token '<token>'"
  static MandarinBertTokenizerLoadError missingSpecialToken(const std::string& token);
  // "BERT vocab at <file path> is empty"
  static MandarinBertTokenizerLoadError emptyVocab(const std::filesystem::path& file);
  std::string textForm() const override { return textForm_; }

 private:
  MandarinBertTokenizerLoadError(Kind kind, std::string description, std::string textForm)
      : ErrorFamily(kind, std::move(description)), textForm_(std::move(textForm)) {}
  std::string textForm_;
};

struct MandarinBertTokenizer {
  using LoadError = MandarinBertTokenizerLoadError;
  using Vocab = std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>>;
  static constexpr int defaultMaxLength = 512;

  Vocab vocab;
  std::int32_t clsId = 0, sepId = 0, padId = 0, unkId = 0;

  // Looks up "[CLS]", "[SEP]", "[PAD]" and "[UNK]"; throws for the first one missing.
  explicit MandarinBertTokenizer(Vocab vocab);
  // Reads "vocab.txt" (read errors pass unchanged); LF or CR LF line ends.
  static MandarinBertTokenizer load(const std::filesystem::path& vocabFile);

  struct Encoded {
    std::vector<std::int32_t> inputIds;       // maxLength ids: [CLS] chars [SEP] [PAD]...
    std::vector<std::int32_t> attentionMask;  // 1 for real tokens, 0 for padding
    std::vector<std::int32_t> tokenTypeIds;   // all 0
    std::vector<int> tokenPositionForChar;    // token position of each kept character
    bool operator==(const Encoded&) const = default;
  };
  // Keeps at most maxLength - 2 characters. `maxLength` must be at least 2.
  Encoded encode(const std::vector<std::string_view>& chars, int maxLength) const;
};

enum class MandarinG2pwInferenceErrorKind { missingOutput, shapeMismatch, signatureMismatch };

class MandarinG2pwInferenceError : public ErrorFamily<MandarinG2pwInferenceErrorKind> {
 public:
  // "g2pW model output '<name>' is missing"
  static MandarinG2pwInferenceError missingOutput(const std::string& name);
  // "g2pW shape mismatch: <detail>"
  static MandarinG2pwInferenceError shapeMismatch(const std::string& detail);
  // "g2pW model signature mismatch: <detail>"
  static MandarinG2pwInferenceError signatureMismatch(const std::string& detail);
  std::string textForm() const override { return textForm_; }

 private:
  MandarinG2pwInferenceError(Kind kind, std::string description, std::string textForm)
      : ErrorFamily(kind, std::move(description)), textForm_(std::move(textForm)) {}
  std::string textForm_;
};

class MandarinG2pwModel {
 public:
  using InferenceError = MandarinG2pwInferenceError;
  enum class Feature { inputIds, attentionMask, tokenTypeIds, phonemeMask, charIds, positionIds, probs };
  static std::string_view featureName(Feature feature);
  static std::optional<Feature> featureNamed(std::string_view name);
  // Every feature but `probs`, in order.
  static const std::vector<Feature>& inputs();

  // Checks the model against the catalogue; the model's own declared sequence length wins over
  // `maxLength`. Throws InferenceError::signatureMismatch.
  MandarinG2pwModel(std::shared_ptr<platform::ml::MLModel> model, MandarinBertTokenizer tokenizer,
                    MandarinPolyphoneCatalog catalog, int maxLength);

  // The chosen label of every target position that can be decided. Calls run one at a time;
  // model errors end the call.
  std::map<int, std::string> disambiguate(const std::vector<std::string_view>& chars, const std::vector<int>& targets);

  int maxLength() const noexcept { return maxLength_; }
  const MandarinPolyphoneCatalog& catalog() const noexcept { return catalog_; }

 private:
  const std::shared_ptr<platform::ml::MLModel> model_;
  const MandarinBertTokenizer tokenizer_;
  const MandarinPolyphoneCatalog catalog_;
  int maxLength_;
  std::mutex mutex_;
};

}  // namespace vocastrand::frontend
