#pragma once
// A bounds-checked reader of safetensors containers:
//   bytes 0..7      header length N (unsigned 64-bit, little-endian)
//   bytes 8..8+N-1  a JSON object: name -> {"dtype", "shape", "data_offsets": [begin, end]}
//   bytes 8+N..     tensor data, offsets relative to its start
// Parsing checks every tensor's span against the file, so no read through this class ever leaves
// the file's bytes. Its errors carry a kind and the numbers involved; each engine family turns them
// into its own messages.

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vocastrand::tts {

struct SafetensorsTensor {
  std::string dtype;
  std::vector<std::int64_t> shape;
  std::int64_t byteOffset = 0;  // absolute in the file: 8 + N + begin
  std::int64_t byteCount = 0;   // end - begin
  bool operator==(const SafetensorsTensor&) const = default;
};

class SafetensorsError : public std::exception {
 public:
  enum class Kind {
    tooSmall,             // fewer than 8 bytes: expected 8, actual file size
    headerLengthTooLarge, // N >= 2^63: expected 2^63 - 1, actual file size; `headerLength` holds N
    headerOverflow,       // the header passes the end: expected file size, actual N
    headerNotJson,        // `detail` is the JSON parser's message
    headerNotObject,
    malformedEntry,       // missing or mistyped dtype / shape / data_offsets
    badShape,             // a shape element that is not a number, or is negative
    badOffsets,           // a data_offsets element that is not a number
    negativeOffset,       // begin < 0: expected 0, actual begin
    negativeSpan,         // end < begin: expected begin, actual end
    tensorOverflows,      // 8 + N + end past the end: expected file size, actual 8 + N + end
    shortTensor,          // a read wants more bytes than the tensor holds: expected wanted, actual byteCount
  };

  SafetensorsError(Kind kind, std::string tensorName, std::int64_t expected, std::int64_t actual,
                   std::string detail = {}, std::uint64_t headerLength = 0);

  Kind kind() const noexcept { return kind_; }
  const std::string& tensorName() const noexcept { return tensorName_; }
  std::int64_t expected() const noexcept { return expected_; }
  std::int64_t actual() const noexcept { return actual_; }
  const std::string& detail() const noexcept { return detail_; }
  std::uint64_t headerLength() const noexcept { return headerLength_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  Kind kind_;
  std::string tensorName_;
  std::int64_t expected_;
  std::int64_t actual_;
  std::string detail_;
  std::uint64_t headerLength_;
  std::string message_;
};

// What parsing does with a member (other than "__metadata__") whose value is not an object with
// at least one field: leave it out, or refuse the file with malformedEntry naming it.
enum class SafetensorsMembers { skipNonObjects, requireObjects };

class SafetensorsFile {
 public:
  // Parses the container; throws SafetensorsError. Members named "__metadata__" are ignored, and
  // so are members whose value is not an object unless `members` requires objects; the dtype text
  // is not checked here.
  static SafetensorsFile parse(std::string bytes, SafetensorsMembers members = SafetensorsMembers::skipNonObjects);

  const std::map<std::string, SafetensorsTensor>& tensors() const noexcept { return tensors_; }
  const std::string& bytes() const noexcept { return bytes_; }

  // byteCount / 4 little-endian 32-bit floats of the tensor, in file order.
  std::vector<float> floats(const SafetensorsTensor& tensor) const;
  // The signed 64-bit little-endian integer at the tensor's start; a tensor of fewer than 8 bytes
  // fails with shortTensor.
  std::int64_t firstInt64(const SafetensorsTensor& tensor) const;
  // The tensor's bytes (checked to lie inside the file).
  std::string_view tensorBytes(const SafetensorsTensor& tensor) const { return span(tensor, 0); }

 private:
  // The tensor's bytes, after checking that they lie inside the file and hold at least `minimum`.
  std::string_view span(const SafetensorsTensor& tensor, std::int64_t minimum) const;

  std::string bytes_;
  std::map<std::string, SafetensorsTensor> tensors_;
};

// Every whole little-endian 32-bit float of the bytes, in order (up to 3 trailing bytes ignored).
std::vector<float> littleEndianFloats(std::string_view bytes);

// A shape as it is written in messages: "[2, 1, 216, 16, 64]".
std::string shapeText(const std::vector<std::int64_t>& shape);

}  // namespace vocastrand::tts
