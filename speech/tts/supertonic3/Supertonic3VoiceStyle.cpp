/*
 * Turns a voice style's JSON into two shape-checked, flat lists of floats, and the nested form
 * back into JSON. Loading reads the whole file and hands its text to parse, which decodes it,
 * compares both shapes with the fixed ones and only then flattens. Decoding throws plain
 * exceptions; load and parse wrap them with the file's path, so a caller can tell which file was
 * bad.
 */
#include "speech/tts/supertonic3/Supertonic3VoiceStyle.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "speech/foundation/ErrorText.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/tts/supertonic3/Supertonic3Config.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"
#include "speech/tts/supertonic3/Supertonic3JsonFields.hpp"

namespace vocastrand::tts::supertonic3 {

namespace {

using Json = nlohmann::json;
using Component = Supertonic3VoiceStyleData::Component;

using json::member;

// Hands its argument back so that the check can sit inside a range-for or a longer expression;
// `where` is the place the error text starts with.
const Json& arrayAt(const Json& value, const std::string& where) {
  if (!value.is_array()) throw std::invalid_argument(where + " is not a list");
  return value;
}

Component decodeComponent(const Json& root, const char* key) {
  const std::string where = "\"" + std::string(key) + "\"";
  const Json& object = member(root, key, "the file");
  Component component;
  for (const Json& plane : arrayAt(member(object, "data", where), where + ".data")) {
    auto& rows = component.data.emplace_back();
    for (const Json& row : arrayAt(plane, where + ".data[]")) {
      auto& values = rows.emplace_back();
      // The row is checked here, ahead of the inner loop: a range-for over a JSON object would
      // visit its values, and over a bare number would run once, without an error.
      values.reserve(arrayAt(row, where + ".data[][]").size());
      for (const Json& value : row) {
        if (!value.is_number()) throw std::invalid_argument(where + ".data holds a value that is not a number");
        values.push_back(value.get<float>());
      }
    }
  }
  for (const Json& dim : arrayAt(member(object, "dims", where), where + ".dims")) {
    // A dim written as 50.0 is refused too, so no shape is accepted by rounding.
    if (!dim.is_number_integer()) throw std::invalid_argument(where + ".dims holds a value that is not an integer");
    component.dims.push_back(dim.get<std::int64_t>());
  }
  const Json& type = member(object, "type", where);
  if (!type.is_string()) throw std::invalid_argument(where + ".type is not a text");
  component.type = type.get<std::string>();
  return component;
}

Json encodeComponent(const Component& component) {
  return Json{{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

std::vector<float> flattened(const Component& component) {
  std::int64_t product = 1;
  // A dim of zero or below makes the product 0, so no negative size reaches the cast below. For
  // [1, 50, 256] it is 12800. It only sets the capacity; the nested lists decide how many values
  // are appended.
  for (const auto dim : component.dims) product *= dim > 0 ? dim : 0;
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(product));
  for (const auto& plane : component.data) {
    for (const auto& row : plane) values.insert(values.end(), row.begin(), row.end());
  }
  return values;
}

}  // namespace

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::decode(std::string_view text) {
  const nlohmann::json root = json::parse(text);
  // Braces evaluate left to right, so when both tensors are bad the error is about style_ttl.
  return {decodeComponent(root, "style_ttl"), decodeComponent(root, "style_dp")};
}

std::string Supertonic3VoiceStyleData::encode() const {
  return Json{{"style_ttl", encodeComponent(styleTtl)}, {"style_dp", encodeComponent(styleDp)}}.dump();
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path& file) {
  std::string contents;
  try {
    contents = models::readWholeFile(file);
  } catch (const std::exception& error) {
    throw Supertonic3Error::voiceStyleLoadFailed(file.string(), textFormOf(error));
  }
  // Called outside the try, so that parse's own errors are not wrapped again as read errors.
  return parse(contents, file);
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::parse(std::string_view contents, const std::filesystem::path& file) {
  Supertonic3VoiceStyleData data;
  try {
    data = Supertonic3VoiceStyleData::decode(contents);
  } catch (const std::exception& error) {
    throw Supertonic3Error::voiceStyleLoadFailed(file.string(), "decode: " + std::string(error.what()));
  }
  using namespace Supertonic3Constants;
  const std::vector<std::int64_t> ttlShape{1, ttlStyleTokens, ttlStyleDim};
  const std::vector<std::int64_t> dpShape{1, dpStyleTokens, dpStyleDim};
  if (data.styleTtl.dims != ttlShape) throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlShape, data.styleTtl.dims);
  if (data.styleDp.dims != dpShape) throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpShape, data.styleDp.dims);
  return {file.stem().string(), flattened(data.styleTtl), data.styleTtl.dims, flattened(data.styleDp),
          data.styleDp.dims};
}

}  // namespace vocastrand::tts::supertonic3
