/*
 * Turns the bytes of a safetensors container into a map of checked tensor records and reads tensor
 * data back out of the same bytes. Parsing goes from the length prefix to the JSON header to each
 * member, throwing at the first problem, so a returned file holds no half-checked entry. Records
 * store absolute offsets rather than pointers, and every read goes through span(), which checks
 * the record again before giving a view. Numbers from the header are saturated to signed 64 bits,
 * so that an oversized value fails a range check instead of wrapping.
 */
#include "speech/tts/common/SafetensorsFile.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "speech/foundation/LittleEndianBytes.hpp"

namespace vocastrand::tts {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();

std::string kindText(SafetensorsError::Kind kind) {
  using K = SafetensorsError::Kind;
  switch (kind) {
    case K::tooSmall: return "file too small";
    case K::headerLengthTooLarge: return "header length too large";
    case K::headerOverflow: return "header overflow";
    case K::headerNotJson: return "header JSON parse failed";
    case K::headerNotObject: return "header is not a JSON object";
    case K::malformedEntry: return "malformed entry";
    case K::badShape: return "bad shape";
    case K::badOffsets: return "bad offsets";
    case K::negativeOffset: return "negative offset";
    case K::negativeSpan: return "negative span";
    case K::tensorOverflows: return "tensor overflows file";
    case K::shortTensor: return "tensor too short";
  }
  return "invalid safetensors file";
}

// A JSON number's integer value (fractions dropped, saturated to 64 bits); none for anything else.
std::optional<std::int64_t> integerValue(const nlohmann::json& value) {
  // Unsigned comes first because is_number_integer() is also true for unsigned values, and a value
  // of 2^63 or more would wrap to a negative one there.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    return unsignedValue > static_cast<std::uint64_t>(kInt64Max) ? kInt64Max : static_cast<std::int64_t>(unsignedValue);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    if (std::isnan(number)) return std::nullopt;
    // The literal is 2^63, which a double holds exactly while 2^63 - 1 is not representable.
    // Converting a double outside the 64-bit range is undefined, so both ends are cut off before
    // the cast.
    if (number >= 9.2233720368547758e18) return kInt64Max;
    if (number <= -9.2233720368547758e18) return kInt64Min;
    return static_cast<std::int64_t>(number);
  }
  return std::nullopt;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kInt64Max : kInt64Min;
  return sum;
}

std::uint64_t readUInt64LE(const char* bytes) {
  std::uint64_t value = 0;
  // Goes from the last byte to the first, so the bytes 01 02 followed by six zeros give 0x0201 =
  // 513. The cast to unsigned char keeps bytes from 0x80 up from being sign-extended over the
  // higher bits.
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

SafetensorsError::SafetensorsError(Kind kind, std::string tensorName, std::int64_t expected, std::int64_t actual,
                                   std::string detail, std::uint64_t headerLength)
    : kind_(kind),
      tensorName_(std::move(tensorName)),
      expected_(expected),
      actual_(actual),
      detail_(std::move(detail)),
      headerLength_(headerLength) {
  // The text is built once here because what() returns a pointer into message_. A five-byte file
  // reads "safetensors: file too small (expected 8, actual 5)".
  message_ = "safetensors: " + kindText(kind_);
  if (!tensorName_.empty()) message_ += " for '" + tensorName_ + "'";
  if (!detail_.empty()) message_ += ": " + detail_;
  message_ += " (expected " + std::to_string(expected_) + ", actual " + std::to_string(actual_) + ")";
}

SafetensorsFile SafetensorsFile::parse(std::string bytes, SafetensorsMembers members) {
  using K = SafetensorsError::Kind;
  const auto fileSize = static_cast<std::int64_t>(bytes.size());
  if (fileSize < 8) throw SafetensorsError(K::tooSmall, {}, 8, fileSize);
  const std::uint64_t headerLength = readUInt64LE(bytes.data());
  if (headerLength > static_cast<std::uint64_t>(kInt64Max)) {
    throw SafetensorsError(K::headerLengthTooLarge, {}, kInt64Max, fileSize, {}, headerLength);
  }
  const auto n = static_cast<std::int64_t>(headerLength);
  // Written as a subtraction because 8 + n could overflow for a huge n, while fileSize - 8 is at
  // least 0 after the first check. Once this passes, 8 + n is at most the file size.
  if (fileSize - 8 < n) throw SafetensorsError(K::headerOverflow, {}, fileSize, n, {}, headerLength);

  nlohmann::json header;
  try {
    // The parser sees exactly the n header bytes. A header length of 0 is an empty document, which
    // is a parse error and so ends as headerNotJson.
    header = nlohmann::json::parse(bytes.begin() + 8, bytes.begin() + 8 + n);
  } catch (const nlohmann::json::exception& error) {
    throw SafetensorsError(K::headerNotJson, {}, 0, 0, error.what(), headerLength);
  }
  if (!header.is_object()) throw SafetensorsError(K::headerNotObject, {}, 0, 0, {}, headerLength);

  SafetensorsFile file;
  const std::int64_t dataStart = 8 + n;
  for (const auto& [name, entry] : header.items()) {
    if (name == "__metadata__") continue;
    if (!entry.is_object()) {
      // The lenient mode excuses just members that are not objects; an object lacking one of the
      // three fields is refused below in both modes.
      if (members == SafetensorsMembers::skipNonObjects) continue;
      throw SafetensorsError(K::malformedEntry, name, 0, 0);
    }
    const auto dtype = entry.find("dtype");
    const auto shape = entry.find("shape");
    const auto offsets = entry.find("data_offsets");
    if (dtype == entry.end() || !dtype->is_string() || shape == entry.end() || !shape->is_array() ||
        offsets == entry.end() || !offsets->is_array() || offsets->size() != 2) {
      throw SafetensorsError(K::malformedEntry, name, 0, 0);
    }
    SafetensorsTensor tensor;
    tensor.dtype = dtype->get<std::string>();
    for (const auto& element : *shape) {
      const auto size = integerValue(element);
      // An element that is not a number is reported with actual 0, a negative one with its own
      // value. Zero is a valid dimension, and an empty shape array passes too.
      if (!size || *size < 0) throw SafetensorsError(K::badShape, name, 0, size.value_or(0));
      tensor.shape.push_back(*size);
    }
    const auto begin = integerValue((*offsets)[0]);
    const auto end = integerValue((*offsets)[1]);
    if (!begin || !end) throw SafetensorsError(K::badOffsets, name, 0, 0);
    // The order decides the error kind: [-4, -8] is a negative span, [-4, 8] a negative offset.
    // After both checks 0 <= begin <= end holds, so end - begin cannot overflow.
    if (*end < *begin) throw SafetensorsError(K::negativeSpan, name, *begin, *end);
    if (*begin < 0) throw SafetensorsError(K::negativeOffset, name, 0, *begin);
    // The end may already be saturated at 2^63 - 1, where a plain sum would overflow. When the
    // check below passes, dataStart + begin fits as well, since begin is at most end.
    const std::int64_t absoluteEnd = saturatingAdd(dataStart, *end);
    if (absoluteEnd > fileSize) throw SafetensorsError(K::tensorOverflows, name, fileSize, absoluteEnd);
    tensor.byteOffset = dataStart + *begin;
    tensor.byteCount = *end - *begin;
    file.tensors_[name] = std::move(tensor);
  }
  // Moved last, because the header length and the JSON are read from `bytes` above.
  file.bytes_ = std::move(bytes);
  return file;
}

std::string_view SafetensorsFile::span(const SafetensorsTensor& tensor, std::int64_t minimum) const {
  const auto fileSize = static_cast<std::int64_t>(bytes_.size());
  // Checked again because the record comes from the caller and need not stem from this file.
  // Comparing the count with the remaining room avoids overflow: with 100 bytes, offset 90 and
  // count 20, 20 > 10 throws with actual 110.
  if (tensor.byteOffset < 0 || tensor.byteCount < 0 || tensor.byteOffset > fileSize ||
      tensor.byteCount > fileSize - tensor.byteOffset) {
    throw SafetensorsError(SafetensorsError::Kind::tensorOverflows, {}, fileSize,
                           saturatingAdd(tensor.byteOffset, tensor.byteCount));
  }
  if (tensor.byteCount < minimum) {
    throw SafetensorsError(SafetensorsError::Kind::shortTensor, {}, minimum, tensor.byteCount);
  }
  // The view points into bytes_, so it must not outlive this object or a change to it.
  return std::string_view(bytes_).substr(static_cast<std::size_t>(tensor.byteOffset),
                                         static_cast<std::size_t>(tensor.byteCount));
}

// The dtype is not looked at: the bytes are read as 32-bit floats whatever the record says.
std::vector<float> SafetensorsFile::floats(const SafetensorsTensor& tensor) const {
  return littleEndianFloats(span(tensor, 0));
}

std::vector<float> littleEndianFloats(std::string_view bytes) {
  std::vector<float> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = littleendian::f32(bytes, i * 4);
  return values;
}

std::int64_t SafetensorsFile::firstInt64(const SafetensorsTensor& tensor) const {
  // The minimum of 8 guarantees the eight bytes that readUInt64LE reads without a check of its
  // own.
  const std::string_view data = span(tensor, 8);
  return static_cast<std::int64_t>(readUInt64LE(data.data()));
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

}  // namespace vocastrand::tts
