#pragma once
// The embedding tables and voices of both Chatterbox engines, read from safetensors files. Every
// failure of the format or of a tensor is ChatterboxError::malformedAsset; the file system's read
// errors and an unparsable header (SafetensorsError headerNotJson) pass through unchanged.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/tts/common/SafetensorsFile.hpp"

namespace vocastrand::tts::chatterbox {

// One file's tensors with the Chatterbox engines' readers and messages.
class ChatterboxSafetensors {
 public:
  // Reads the whole file into memory. Errors name the file by its last path component.
  static ChatterboxSafetensors read(const std::filesystem::path& file);
  // Parses bytes already in memory; `name` is the file name errors show.
  static ChatterboxSafetensors parse(std::string bytes, const std::string& name);

  // malformedAsset("missing tensor '<name>'") when absent.
  const SafetensorsTensor& entry(const std::string& name) const;
  // "F32" or "F16" values as floats.
  std::vector<float> floatValues(const std::string& name) const;
  // "I32" values.
  std::vector<std::int32_t> int32Values(const std::string& name) const;

  const SafetensorsFile& file() const noexcept { return file_; }

 private:
  explicit ChatterboxSafetensors(SafetensorsFile file) : file_(std::move(file)) {}
  SafetensorsFile file_;
};

struct ChatterboxTables {
  // Row-major: element (r, c) is values[r * cols + c].
  struct Table {
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::vector<float> values;
    const float* row(std::int64_t r) const noexcept { return values.data() + r * cols; }
  };

  struct Voice {
    Table condEmb;                         // "t3_cond_emb": the conditioning rows
    std::vector<std::int32_t> promptTokens;  // "prompt_token": the reference speech tokens
    Table promptFeat;                      // "prompt_feat": reference mel frames, 80 values each
    std::vector<float> embedding;          // "embedding": the speaker embedding
  };

  // Chatterbox Nano's text and speech embeddings.
  struct Nano {
    Table textEmb;
    Table speechEmb;
  };

  Table textEmb;    // "text_emb"
  Table speechEmb;  // "speech_emb"
  Table textPos;    // "text_pos_emb"
  Table speechPos;  // "speech_pos_emb"

  // The last shape entry is the columns (1 for no entries), the product of the others the rows.
  static Table table(const ChatterboxSafetensors& file, const std::string& name);

  static ChatterboxTables load(const std::filesystem::path& tablesURL);
  static Voice loadVoice(const std::filesystem::path& voiceURL);
  // The multilingual engine's dimension checks: malformedAsset("tables dimensions mismatch") or
  // malformedAsset("voice dimensions mismatch").
  static void validate(const ChatterboxTables& tables, const Voice& voice);
};

}  // namespace vocastrand::tts::chatterbox
