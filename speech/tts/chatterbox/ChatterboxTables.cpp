/*
 * Loads the embedding tables and a voice from safetensors files into flat float and integer
 * arrays. ChatterboxSafetensors parses the bytes, looks up tensors by name and decodes them;
 * ChatterboxTables reshapes each tensor into rows and columns and checks that its data fills them.
 * Loading checks only that each tensor agrees with itself. Whether the sizes suit the models is
 * decided by validate, which has to run before the synthesis code indexes or copies these arrays.
 */
#include "speech/tts/chatterbox/ChatterboxTables.hpp"

#include <cstring>

#include "platform/ml/HalfConversion.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/tts/chatterbox/ChatterboxConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"

namespace vocastrand::tts::chatterbox {

namespace {

namespace C = ChatterboxConstants;
using Kind = SafetensorsError::Kind;

// The reader's format errors in this engine's words; an unparsable header passes on as it is.
[[noreturn]] void rethrowFormatError(const SafetensorsError& error, const std::string& name) {
  switch (error.kind()) {
    case Kind::tooSmall: throw ChatterboxError::malformedAsset(name + ": truncated header");
    case Kind::headerLengthTooLarge:
    case Kind::headerOverflow:
    case Kind::headerNotObject: throw ChatterboxError::malformedAsset(name + ": bad JSON header");
    // Thrown as the reader's own type, so callers must be ready for SafetensorsError as well as
    // ChatterboxError.
    case Kind::headerNotJson: throw error;
    default: throw ChatterboxError::malformedAsset(name + ": entry " + error.tensorName());
  }
}

std::string tensorLabel(const std::string& name) { return "tensor '" + name + "'"; }

}  // namespace

// The file is read before parse enters its try block, so read errors reach the caller unchanged.
// Messages carry only the file name, not its path.
ChatterboxSafetensors ChatterboxSafetensors::read(const std::filesystem::path& file) {
  return parse(models::readWholeFile(file), file.filename().string());
}

ChatterboxSafetensors ChatterboxSafetensors::parse(std::string bytes, const std::string& name) {
  try {
    return ChatterboxSafetensors(SafetensorsFile::parse(std::move(bytes), SafetensorsMembers::requireObjects));
  } catch (const SafetensorsError& error) {
    // rethrowFormatError never returns, so no value is needed after the catch.
    rethrowFormatError(error, name);
  }
}

// The reference points into this object's parsed file and is valid only while that object lives.
const SafetensorsTensor& ChatterboxSafetensors::entry(const std::string& name) const {
  const auto found = file_.tensors().find(name);
  if (found == file_.tensors().end()) throw ChatterboxError::malformedAsset("missing tensor '" + name + "'");
  return found->second;
}

std::vector<float> ChatterboxSafetensors::floatValues(const std::string& name) const {
  const SafetensorsTensor& tensor = entry(name);
  const std::string_view bytes = file_.tensorBytes(tensor);
  // Any type other than F32 is measured as two bytes wide here, before the type itself is checked.
  // A 3-byte I8 tensor therefore reports an alignment error, and a 4-byte one an unsupported
  // dtype.
  const std::size_t width = tensor.dtype == "F32" ? 4 : 2;
  if (bytes.size() % width != 0) {
    throw ChatterboxError::malformedAsset(tensorLabel(name) + ": " + std::to_string(bytes.size()) + " bytes not " +
                                          std::to_string(width) + "-aligned");
  }
  if (tensor.dtype == "F32") return littleEndianFloats(bytes);
  if (tensor.dtype != "F16") {
    throw ChatterboxError::malformedAsset(tensorLabel(name) + ": unsupported dtype " + tensor.dtype);
  }
  std::vector<std::uint16_t> halves(bytes.size() / 2);
  for (std::size_t i = 0; i < halves.size(); ++i) {
    // Bytes are stored low first: 00 3C gives 0x3C00, which is 1.0 as a half float. Without the
    // unsigned casts, a byte of 0x80 or more could be sign-extended and overwrite the high bits.
    halves[i] = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  std::vector<float> values(halves.size());
  platform::ml::convertHalvesToFloats(halves.data(), values.data(), halves.size());
  return values;
}

// The shape is ignored, so a [1, n] tensor and an [n] tensor give the same flat list.
std::vector<std::int32_t> ChatterboxSafetensors::int32Values(const std::string& name) const {
  const SafetensorsTensor& tensor = entry(name);
  if (tensor.dtype != "I32") throw ChatterboxError::malformedAsset(tensorLabel(name) + ": expected I32, got " + tensor.dtype);
  const std::string_view bytes = file_.tensorBytes(tensor);
  if (bytes.size() % 4 != 0) {
    throw ChatterboxError::malformedAsset(tensorLabel(name) + ": " + std::to_string(bytes.size()) +
                                          " bytes not 4-aligned");
  }
  std::vector<std::int32_t> values(bytes.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t word = 0;
    // Going from the high byte down builds the value on any host byte order: 01 02 00 00 gives
    // 0x0201, or 513. The unsigned word keeps the shifts free of signed overflow.
    for (int b = 3; b >= 0; --b) word = (word << 8) | static_cast<unsigned char>(bytes[4 * i + static_cast<std::size_t>(b)]);
    values[i] = static_cast<std::int32_t>(word);
  }
  return values;
}

ChatterboxTables::Table ChatterboxTables::table(const ChatterboxSafetensors& file, const std::string& name) {
  const SafetensorsTensor& tensor = file.entry(name);
  Table result;
  // The last dimension becomes the columns and all the others are multiplied into rows: [1, 34,
  // 1024] gives 34 x 1024, [7] gives 1 x 7, and an empty shape gives 1 x 1.
  result.cols = tensor.shape.empty() ? 1 : tensor.shape.back();
  std::int64_t rows = 1;
  for (std::size_t i = 0; i + 1 < tensor.shape.size(); ++i) {
    // Dimensions come from the file, so a product too large for 64 bits is rejected rather than
    // wrapped into a plausible row count.
    if (__builtin_mul_overflow(rows, tensor.shape[i], &rows)) {
      throw ChatterboxError::malformedAsset(tensorLabel(name) + ": shape overflow");
    }
  }
  result.rows = rows;
  result.values = file.floatValues(name);
  std::int64_t expected = 0;
  // This equality lets later code walk the values by rows * cols alone. A zero dimension passes
  // only with no data.
  if (__builtin_mul_overflow(result.rows, result.cols, &expected) ||
      static_cast<std::int64_t>(result.values.size()) != expected) {
    throw ChatterboxError::malformedAsset(tensorLabel(name) + " shape/data mismatch");
  }
  return result;
}

ChatterboxTables ChatterboxTables::load(const std::filesystem::path& tablesURL) {
  const auto file = ChatterboxSafetensors::read(tablesURL);
  ChatterboxTables tables;
  tables.textEmb = table(file, "text_emb");
  tables.speechEmb = table(file, "speech_emb");
  tables.textPos = table(file, "text_pos_emb");
  tables.speechPos = table(file, "speech_pos_emb");
  return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path& voiceURL) {
  const auto file = ChatterboxSafetensors::read(voiceURL);
  Voice voice;
  voice.condEmb = table(file, "t3_cond_emb");
  voice.promptFeat = table(file, "prompt_feat");
  voice.promptTokens = file.int32Values("prompt_token");
  // Only the flat values are kept; validate later checks their count.
  voice.embedding = table(file, "embedding").values;
  return voice;
}

void ChatterboxTables::validate(const ChatterboxTables& tables, const Voice& voice) {
  // Columns must match exactly because rows are added and copied hiddenSize values at a time. Row
  // counts are minimums, since rows are looked up by token id or position and spare ones do no
  // harm.
  const bool tablesFit = tables.textEmb.cols == C::hiddenSize && tables.speechEmb.cols == C::hiddenSize &&
                         tables.textPos.cols == C::hiddenSize && tables.speechPos.cols == C::hiddenSize &&
                         tables.textEmb.rows >= C::textVocabSize && tables.speechEmb.rows >= C::outputVocabSize &&
                         tables.textPos.rows >= C::prefillLength && tables.speechPos.rows >= C::maxContext;
  if (!tablesFit) throw ChatterboxError::malformedAsset("tables dimensions mismatch");
  // runFlow copies the reference mel and the speaker embedding whole into fixed arrays, which is
  // why their sizes are bounded here. The two-frames-per-token equality matters to runVocoder,
  // which finds the end of the reference part from the token count. The number of conditioning
  // rows is left to synthesize, whose prompt-length check covers it.
  const bool voiceFits = voice.condEmb.cols == C::hiddenSize && voice.promptFeat.cols == C::melChannels &&
                         voice.promptFeat.rows <= C::melFrameBucket &&
                         voice.promptFeat.rows == 2 * static_cast<std::int64_t>(voice.promptTokens.size()) &&
                         voice.embedding.size() == static_cast<std::size_t>(C::speakerEmbeddingSize);
  if (!voiceFits) throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

}  // namespace vocastrand::tts::chatterbox
