#pragma once
// A Supertonic-3 voice style: the file format (two tensors "style_ttl" [1, 50, 256] and "style_dp"
// [1, 8, 16], each {"data": nested lists three deep, "dims": shape, "type": text}) and the loaded
// form, flattened row-major. Plain values.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::tts::supertonic3 {

struct Supertonic3VoiceStyleData {
  struct Component {
    std::vector<std::vector<std::vector<float>>> data;
    std::vector<std::int64_t> dims;
    std::string type;
    bool operator==(const Component&) const = default;
  };
  Component styleTtl;
  Component styleDp;

  // Every key required. Throws std::invalid_argument naming what is wrong (invalid JSON included).
  static Supertonic3VoiceStyleData decode(std::string_view json);
  std::string encode() const;
  bool operator==(const Supertonic3VoiceStyleData&) const = default;
};

struct Supertonic3VoiceStyle {
  std::string name;  // the file's name without its extension, e.g. "M1"
  std::vector<float> ttlValues;
  std::vector<std::int64_t> ttlDims;
  std::vector<float> dpValues;
  std::vector<std::int64_t> dpDims;

  // Reads, decodes, checks both shapes exactly and flattens. Throws Supertonic3Error:
  // voiceStyleLoadFailed(path, <read error>), voiceStyleLoadFailed(path, "decode: " + <decode
  // error>), voiceStyleShapeMismatch("style_ttl" or "style_dp", expected, found). The number of
  // values is not checked against the dims here (the synthesizer's tensors check it).
  static Supertonic3VoiceStyle load(const std::filesystem::path& file);
  // The same over a file's contents already read; `file` names it in errors and gives the name.
  static Supertonic3VoiceStyle parse(std::string_view contents, const std::filesystem::path& file);

  bool operator==(const Supertonic3VoiceStyle&) const = default;
};

}  // namespace vocastrand::tts::supertonic3
