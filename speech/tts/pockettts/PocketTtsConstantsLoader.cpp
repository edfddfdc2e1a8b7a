/*
 * Turns the constant files of a language pack and its stored voice files into checked in-memory
 * data. load() reads the raw float files and the tokenizer and builds its bundle in one final
 * expression, so a bad file throws before the caller gets anything. loadVoice() runs as a chain:
 * cleanVoiceName() makes the file name, parseSafetensors() opens the container, and
 * loadVoiceSnapshot() picks out and checks the per-layer cache tensors. Bad content surfaces as
 * LoadError, while a failed open in readWholeFile() surfaces as std::system_error. Nothing is
 * cached between calls.
 */
#include "speech/tts/pockettts/PocketTtsConstantsLoader.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <system_error>

#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/TypedError.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/pockettts/PocketTtsConfig.hpp"

namespace vocastrand::tts::pockettts::PocketTtsConstantsLoader {

namespace {

// Created on first use; C++ makes the initialisation of a function-local static thread-safe.
const AppLogger& logger() {
  static const AppLogger instance("PocketTtsConstantsLoader");
  return instance;
}

// The EIO fallback keeps the error code non-zero when a failed open leaves errno at 0, since a
// zero code would read as success.
std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot open " + path.string());
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
  return bytes;
}

// Whole floats only: integer division drops one to three trailing bytes, so 4099 bytes count as
// 1024 floats and 4100 as 1025.
std::int64_t floatCount(const std::string& bytes) { return static_cast<std::int64_t>(bytes.size() / 4); }

std::string listText(const std::vector<int>& numbers) {
  std::string text = "[";
  for (std::size_t i = 0; i < numbers.size(); ++i) text += (i ? ", " : "") + std::to_string(numbers[i]);
  return text + "]";
}

// A missing file is a normal result and gives nullopt; a present file of the wrong size throws and
// so makes the whole load() fail.
std::optional<std::vector<float>> loadBosBeforeVoiceIfPresent(const std::filesystem::path& constantsFolder) {
  const auto path = constantsFolder / "bos_before_voice.bin";
  if (!std::filesystem::exists(path)) {
    logger().debug(
        "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 prefill will fail until the "
        "language pack is updated");
    return std::nullopt;
  }
  const std::string bytes = readWholeFile(path);
  // The range covers the byte sizes that hold exactly 1024 whole floats. 4100 bytes would throw
  // with expected 1024, actual 1025.
  if (bytes.size() < 4096 || bytes.size() > 4099) throw LoadError::invalidSize("bos_before_voice", 1024, floatCount(bytes));
  return littleEndianFloats(bytes);
}

}  // namespace

// The message is built here, not in what(), because what() is noexcept and returns a pointer that
// must stay valid as long as the exception does. The body reads text_ because the parameter has
// already been moved from.
LoadError::LoadError(Kind kind, std::string text, std::int64_t expected, std::int64_t actual)
    : kind_(kind), text_(std::move(text)), expected_(expected), actual_(actual) {
  switch (kind_) {
    case Kind::fileNotFound: form_ = TextForm("fileNotFound").field("", text_).str(); break;
    case Kind::invalidSize:
      form_ = TextForm("invalidSize").field("", text_).number("expected", expected_).number("actual", actual_).str();
      break;
    case Kind::malformed: form_ = TextForm("malformed").field("", text_).str(); break;
    case Kind::tokenizerLoadFailed: form_ = TextForm("tokenizerLoadFailed").field("", text_).str(); break;
  }
}

// Each required file is tested for existence first, so a missing one is reported by name as
// fileNotFound and not as a general open error.
PocketTtsConstantsBundle load(const std::filesystem::path& packRoot) {
  const auto folder = packRoot / "constants_bin";

  const auto bosPath = folder / "bos_emb.bin";
  if (!std::filesystem::exists(bosPath)) throw LoadError::fileNotFound("bos_emb");
  const std::string bos = readWholeFile(bosPath);
  // 128 to 131 bytes all hold 32 whole floats; 132 bytes count as 33 and are rejected.
  if (bos.size() < 128 || bos.size() > 131) throw LoadError::invalidSize("bos_emb", 32, floatCount(bos));

  const auto tablePath = folder / "text_embed_table.bin";
  if (!std::filesystem::exists(tablePath)) throw LoadError::fileNotFound("text_embed_table");
  const std::string table = readWholeFile(tablePath);
  // The lower bound is needed because fewer than 4 bytes count as 0 floats, and 0 % embeddingDim
  // is 0, so an empty table would pass the row test. With rows of 1024 floats, 8192 bytes make two
  // rows, while 6000 bytes make 1500 floats and throw. The expected value in the error is the
  // width of one row, not a table size.
  if (table.size() < 4 || floatCount(table) % PocketTtsConstants::embeddingDim != 0) {
    throw LoadError::invalidSize("text_embed_table", PocketTtsConstants::embeddingDim, floatCount(table));
  }

  const auto tokenizerPath = folder / "tokenizer.model";
  if (!std::filesystem::exists(tokenizerPath)) throw LoadError::fileNotFound("tokenizer.model");
  const std::string model = readWholeFile(tokenizerPath);
  // Optional so that the tokenizer can be constructed inside the try block and still be moved into
  // the bundle after it.
  std::optional<SentencePieceTokenizer> tokenizer;
  try {
    tokenizer.emplace(model);
  } catch (const SentencePieceProto::ParseError& error) {
    // Only ParseError is translated; any other exception from the constructor passes through
    // unchanged.
    throw LoadError::tokenizerLoadFailed(error.what());
  }

  // Members are initialised left to right, so the optional BOS row is read last, after the
  // required files have passed their checks.
  PocketTtsConstantsBundle bundle{littleEndianFloats(bos), littleEndianFloats(table), std::move(*tokenizer),
                                  loadBosBeforeVoiceIfPresent(folder)};
  logger().info("Loaded PocketTTS constants from " + packRoot.filename().string());
  return bundle;
}

// Each grapheme cluster is kept or dropped whole on the strength of its first scalar, so combining
// marks stay with their letter. Dots, slashes and spaces are dropped, which keeps the result a
// single path component: "my voice.2" becomes "myvoice2". A name made only of such characters
// gives an empty string, which loadVoice() rejects.
std::string cleanVoiceName(const std::string& voiceName) {
  const std::string normalized = text::nfc(voiceName);
  std::string cleaned;
  for (const std::string_view cluster : text::graphemes(normalized)) {
    const char32_t first = text::firstScalar(cluster);
    if (text::isLetter(first) || text::isNumeric(first) || first == U'_') cleaned += cluster;
  }
  return cleaned;
}

PocketTtsVoiceData loadVoice(const std::string& voiceName, const std::filesystem::path& packRoot) {
  const std::string cleaned = cleanVoiceName(voiceName);
  // Without this test an empty name would go on to look for a file called just ".safetensors". The
  // error quotes the name as given, since nothing is left of the cleaned one.
  if (cleaned.empty()) throw LoadError::fileNotFound("invalid voice name: " + voiceName);
  const auto path = packRoot / "constants_bin" / (cleaned + ".safetensors");
  if (!std::filesystem::exists(path)) throw LoadError::fileNotFound(cleaned + ".safetensors");
  const SafetensorsFile file = parseSafetensors(readWholeFile(path), cleaned);
  PocketTtsVoiceCacheSnapshot snapshot = loadVoiceSnapshot(file, cleaned);
  logger().info("Loaded PocketTTS voice '" + cleaned + "' from safetensors (" + std::to_string(snapshot.layers.size()) +
                " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
  // The empty prompt and zero length go with a set cacheSnapshot; prefillKVCache() tests the
  // snapshot first and then never looks at the prompt.
  return PocketTtsVoiceData{{}, 0, std::move(snapshot)};
}

SafetensorsFile parseSafetensors(std::string bytes, const std::string& fileLabel) {
  using K = SafetensorsError::Kind;
  const std::string prefix = fileLabel + ".safetensors: ";
  try {
    return SafetensorsFile::parse(std::move(bytes));
  } catch (const SafetensorsError& error) {
    const std::string name = error.tensorName();
    // Failures that carry a pair of numbers become invalidSize and keep expected and actual;
    // structural ones become malformed, with the tensor name or parser detail put into the text.
    switch (error.kind()) {
      case K::tooSmall: throw LoadError::invalidSize(prefix + "too small", error.expected(), error.actual());
      case K::headerLengthTooLarge:
        throw LoadError::invalidSize(prefix + "header length " + std::to_string(error.headerLength()) + " exceeds Int.max",
                                     error.expected(), error.actual());
      case K::headerOverflow: throw LoadError::invalidSize(prefix + "header overflow", error.expected(), error.actual());
      case K::headerNotJson: throw LoadError::malformed(prefix + "header JSON parse failed: " + error.detail());
      case K::headerNotObject: throw LoadError::malformed(prefix + "header is not a JSON object");
      case K::malformedEntry: throw LoadError::malformed(prefix + "malformed entry '" + name + "'");
      case K::badShape: throw LoadError::malformed(prefix + "bad shape for '" + name + "'");
      case K::badOffsets: throw LoadError::malformed(prefix + "bad offsets for '" + name + "'");
      case K::negativeOffset:
        throw LoadError::invalidSize(prefix + "negative offset for '" + name + "'", error.expected(), error.actual());
      case K::negativeSpan:
        throw LoadError::invalidSize(prefix + "negative span for '" + name + "'", error.expected(), error.actual());
      case K::tensorOverflows:
        throw LoadError::invalidSize(prefix + "tensor '" + name + "' overflows file", error.expected(), error.actual());
      case K::shortTensor:
        throw LoadError::invalidSize(prefix + "tensor '" + name + "' too short", error.expected(), error.actual());
    }
    // Reached only when the kind matches no case above, so the reader's error still leaves as a
    // LoadError.
    throw LoadError::malformed(prefix + error.what());
  }
}

namespace {

// The layer number of "transformer.layers.<i><suffix>", for one of the two suffixes.
std::optional<int> layerNumber(std::string_view name, std::string_view suffix) {
  constexpr std::string_view head = "transformer.layers.";
  if (!name.starts_with(head)) return std::nullopt;
  name.remove_prefix(head.size());
  const auto dot = name.find('.');
  // substr(dot) keeps the dot, so it compares directly with a suffix that starts with one:
  // "3.self_attn/cache" splits into "3" and ".self_attn/cache".
  if (dot == std::string_view::npos || name.substr(dot) != suffix) return std::nullopt;
  std::string_view digits = name.substr(0, dot);
  // std::from_chars accepts a leading minus but not a plus, so the plus is removed by hand and
  // "+3" reads as 3.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The whole text must be consumed, so "3a", an empty number or one too large for int gives
  // nullopt, and loadVoiceSnapshot() then ignores that tensor.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

// std::map iterates in ascending key order, so the list comes out sorted and without duplicates;
// the contiguity check in loadVoiceSnapshot() relies on both.
std::vector<int> keysOf(const std::map<int, const SafetensorsTensor*>& map) {
  std::vector<int> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

}  // namespace

// The maps hold pointers into `file`, which must stay alive and unchanged during the call. Checks
// run from the set of layers, to the shape of layer 0, to each layer against that shape.
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const SafetensorsFile& file, const std::string& fileLabel) {
  const std::string prefix = fileLabel + ".safetensors: ";
  std::map<int, const SafetensorsTensor*> caches;
  std::map<int, const SafetensorsTensor*> offsets;
  for (const auto& [name, tensor] : file.tensors()) {
    // Different spellings of one number, such as "3" and "03", share a key, and the tensor met
    // last wins. Tensors with other names are skipped.
    if (const auto layer = layerNumber(name, ".self_attn/cache")) caches[*layer] = &tensor;
    else if (const auto layer = layerNumber(name, ".self_attn/offset")) offsets[*layer] = &tensor;
  }
  if (caches.empty()) {
    throw LoadError::invalidSize(prefix + "no transformer.layers.*.self_attn/cache entries", 1, 0);
  }
  const auto cacheLayers = keysOf(caches);
  const auto offsetLayers = keysOf(offsets);
  if (cacheLayers != offsetLayers) {
    throw LoadError::malformed(prefix + "cache/offset layer indices differ (caches: " + listText(cacheLayers) +
                               ", offsets: " + listText(offsetLayers) + ")");
  }
  // Sorted unique keys are contiguous from 0 exactly when key k equals k. Layers {0, 2} fail at k
  // = 1 with expected 1, actual 2; a negative number fails at k = 0.
  for (std::size_t k = 0; k < cacheLayers.size(); ++k) {
    if (cacheLayers[k] != static_cast<int>(k)) {
      throw LoadError::invalidSize(prefix + "layer indices not contiguous (gap at " + std::to_string(k) + ")",
                                   static_cast<std::int64_t>(k), cacheLayers[k]);
    }
  }
  const auto& firstShape = caches.at(0)->shape;
  // The rank is tested first so that the indexing after it stays in bounds. The wanted shape is
  // [2, 1, sequence, 16, 64], and the sequence length must fit the int field cacheSeqLen; whether
  // it fits the model is checked later, in kvCacheStateFromSnapshot().
  if (firstShape.size() != 5 || firstShape[0] != 2 || firstShape[1] != 1 || firstShape[3] != 16 || firstShape[4] != 64 ||
      firstShape[2] > std::numeric_limits<int>::max()) {
    throw LoadError::malformed(prefix + "unexpected cache shape " + shapeText(firstShape));
  }
  PocketTtsVoiceCacheSnapshot snapshot;
  snapshot.cacheSeqLen = static_cast<int>(firstShape[2]);
  for (std::size_t i = 0; i < cacheLayers.size(); ++i) {
    const auto& cache = *caches.at(static_cast<int>(i));
    const std::string layer = std::to_string(i);
    if (cache.shape != firstShape) {
      throw LoadError::malformed(prefix + "cache shape mismatch at layer " + layer + " (" + shapeText(cache.shape) +
                                 " vs " + shapeText(firstShape) + ")");
    }
    if (cache.dtype != "F32") {
      throw LoadError::malformed(prefix + "layer " + layer + " cache dtype " + cache.dtype + " (want F32)");
    }
    const auto& offset = *offsets.at(static_cast<int>(i));
    if (offset.dtype != "I64" || offset.shape != std::vector<std::int64_t>{1}) {
      throw LoadError::malformed(prefix + "layer " + layer + " offset shape/dtype unexpected (" + shapeText(offset.shape) +
                                 ", " + offset.dtype + ")");
    }
    // Shape and dtype are only declarations, so the actual byte count is checked before eight
    // bytes are read as one integer.
    if (offset.byteCount < 8) {
      throw LoadError::invalidSize(prefix + "layer " + layer + " offset holds " + std::to_string(offset.byteCount) +
                                       " bytes, fewer than one I64",
                                   8, offset.byteCount);
    }
    // Layers are appended in order 0, 1, 2 and so on, so the index in snapshot.layers is the layer
    // number.
    snapshot.layers.push_back({file.floats(cache), file.firstInt64(offset)});
  }
  return snapshot;
}

}  // namespace vocastrand::tts::pockettts::PocketTtsConstantsLoader
