#pragma once
// Reads a PocketTTS language pack's "constants_bin" folder: the BOS embedding, the text-embedding
// table, the SentencePiece tokenizer, the optional BOS row before cloned voices, and stored voices
// (safetensors files holding each layer's key/value cache snapshot). Sizes and layouts are checked;
// a failure throws one LoadError and leaves nothing half-loaded. Stateless; any thread.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "speech/tts/common/SafetensorsFile.hpp"
#include "speech/tts/pockettts/SentencePieceTokenizer.hpp"

namespace vocastrand::tts::pockettts {

struct PocketTtsConstantsBundle {
  std::vector<float> bosEmbedding;    // latentDim floats
  std::vector<float> textEmbedTable;  // rows of embeddingDim floats
  SentencePieceTokenizer tokenizer;
  std::optional<std::vector<float>> bosBeforeVoice;  // one conditioning row, when the pack has it
};

struct PocketTtsVoiceCacheSnapshot {
  struct LayerCache {
    std::vector<float> cache;
    std::int64_t offset = 0;
  };
  std::vector<LayerCache> layers;
  int cacheSeqLen = 0;
};

struct PocketTtsVoiceData {
  std::vector<float> audioPrompt;  // conditioning rows of embeddingDim floats (voices from audio)
  int promptLength = 0;
  std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;  // voices read from a file
};

namespace PocketTtsConstantsLoader {

class LoadError : public std::exception {
 public:
  enum class Kind { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

  static LoadError fileNotFound(std::string text) { return {Kind::fileNotFound, std::move(text), 0, 0}; }
  static LoadError invalidSize(std::string text, std::int64_t expected, std::int64_t actual) {
    return {Kind::invalidSize, std::move(text), expected, actual};
  }
  static LoadError malformed(std::string text) { return {Kind::malformed, std::move(text), 0, 0}; }
  static LoadError tokenizerLoadFailed(std::string text) { return {Kind::tokenizerLoadFailed, std::move(text), 0, 0}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  std::int64_t expected() const noexcept { return expected_; }
  std::int64_t actual() const noexcept { return actual_; }
  // The case with its values, e.g. invalidSize("bos_emb", expected: 32, actual: 33).
  const char* what() const noexcept override { return form_.c_str(); }

 private:
  LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual);
  Kind kind_;
  std::string text_;
  std::int64_t expected_;
  std::int64_t actual_;
  std::string form_;
};

// The pack's constants from <packRoot>/constants_bin. File-system read errors propagate.
PocketTtsConstantsBundle load(const std::filesystem::path& packRoot);

// A stored voice: <packRoot>/constants_bin/<cleaned name>.safetensors.
PocketTtsVoiceData loadVoice(const std::string& voiceName, const std::filesystem::path& packRoot);

// The voice name reduced to whole characters (after NFC) whose first scalar is a letter, a number
// or "_": "../alba" gives "alba", "en-US" gives "enUS".
std::string cleanVoiceName(const std::string& voiceName);

// The safetensors container with the reader's errors turned into LoadError, messages beginning
// with `fileLabel` + ".safetensors: ".
SafetensorsFile parseSafetensors(std::string bytes, const std::string& fileLabel);

// The per-layer cache snapshot of a parsed voice file.
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const SafetensorsFile& file, const std::string& fileLabel);

}  // namespace PocketTtsConstantsLoader

}  // namespace vocastrand::tts::pockettts
