/*
 * Turns one word into phoneme tokens with an encoder network and a decoder network that are loaded
 * on first need. The word is split into characters, mapped to ids through the vocabulary and
 * encoded once; the decoder then runs repeatedly, each time on all tokens chosen so far, until it
 * picks the end token or reaches the step limit. The ids are finally mapped back to phoneme text.
 * Vocabulary, token ids and networks are shared state behind one mutex, which the public methods
 * take before they call loadIfNeeded. A process-wide registry lets callers that name the same
 * folder share one model.
 */
#include "speech/frontend/TTS/G2P/G2PModel.hpp"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/frontend/TTS/G2P/G2PModelSupport.hpp"
#include "speech/text/CanonicalText.hpp"
#include "speech/text/Graphemes.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

namespace ml = platform::ml;
constexpr const char* vocabFile = "g2p_vocab.json";
constexpr const char* encoderFile = "G2PEncoder.mlmodelc";
constexpr const char* decoderFile = "G2PDecoder.mlmodelc";

g2p::WeakModelRegistry<G2PModel>& registry() {
  static g2p::WeakModelRegistry<G2PModel> instance;
  return instance;
}

bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// A JSON integer that fits in 32 bits.
std::optional<std::int32_t> int32Value(const nlohmann::json& value) {
  // Unsigned numbers are tested first because the JSON library also reports them as integers, and
  // a very large one would not survive the signed conversion. 3000000000 gives nothing, and so
  // does 5.0, which is a floating-point value.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (!fitsInt32(number)) return std::nullopt;
    return static_cast<std::int32_t>(number);
  }
  return std::nullopt;
}

// "+12", "-3", "7": an optional sign, then digits only; nothing for anything else.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  // std::from_chars accepts a minus sign but not a plus, so the plus is dropped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not ensure success: a number beyond 64 bits gives an error code and so
  // nothing.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads the whole file as bytes. Its filesystem_error is not a JSON exception, so it passes
// through the handler in loadIfNeeded unchanged.
std::string readFile(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    throw std::filesystem::filesystem_error("cannot open the G2P vocabulary", file,
                                            std::error_code(errno, std::generic_category()));
  }
  std::ostringstream contents;
  contents << stream.rdbuf();
  if (stream.bad()) {
    throw std::filesystem::filesystem_error("cannot read the G2P vocabulary", file,
                                            std::make_error_code(std::errc::io_error));
  }
  return contents.str();
}

}  // namespace

G2PModel::G2PModelError G2PModel::G2PModelError::vocabLoadFailed(std::string text) {
  // The detail is kept apart from the full message, so text() returns it without the prefix.
  return {Kind::vocabLoadFailed, std::string("Failed to load G2P ") + vocabFile + ": " + text, text};
}
G2PModel::G2PModelError G2PModel::G2PModelError::modelLoadFailed(std::string text) {
  return {Kind::modelLoadFailed, "Failed to load G2P CoreML model: " + text, text};
}
G2PModel::G2PModelError G2PModel::G2PModelError::encoderPredictionFailed() {
  return {Kind::encoderPredictionFailed, "G2P encoder prediction failed.", ""};
}
G2PModel::G2PModelError G2PModel::G2PModelError::decoderPredictionFailed() {
  return {Kind::decoderPredictionFailed, "G2P decoder prediction failed.", ""};
}
std::string G2PModel::G2PModelError::textForm() const {
  switch (kind()) {
    case Kind::vocabLoadFailed: return TextForm("vocabLoadFailed").field("", text_).str();
    case Kind::modelLoadFailed: return TextForm("modelLoadFailed").field("", text_).str();
    case Kind::encoderPredictionFailed: return "encoderPredictionFailed";
    case Kind::decoderPredictionFailed: return "decoderPredictionFailed";
  }
  return "unknown";
}

std::shared_ptr<G2PModel> G2PModel::shared(const std::optional<std::filesystem::path>& directory) {
  const std::string key = g2p::registryKey(directory);
  // The constructor only stores the folder, so no model file is read while the registry holds its
  // lock. A live model found under the key is returned with the folder it was created with.
  return registry().shared(key, [&] { return std::make_shared<G2PModel>(directory); });
}

G2PModel::G2PModel(std::optional<std::filesystem::path> directory)
    : logger_("com.vocastrand.tts", "G2PModel"), modelsDirectory_(std::move(directory)) {}

std::filesystem::path G2PModel::rivaruDirectory() const { return g2p::rivaruDirectory(modelsDirectory_); }

void G2PModel::ensureModelsAvailable() {
  std::lock_guard lock(mutex_);
  loadIfNeeded();
}

// The lock is needed because loading writes the ids. Before the first load the three getters
// answer the defaults 1, 2 and 3.
std::int32_t G2PModel::bosTokenId() const {
  std::lock_guard lock(mutex_);
  return bosTokenId_;
}
std::int32_t G2PModel::eosTokenId() const {
  std::lock_guard lock(mutex_);
  return eosTokenId_;
}
std::int32_t G2PModel::unkTokenId() const {
  std::lock_guard lock(mutex_);
  return unkTokenId_;
}

// Requires mutex_ to be held. Everything is parsed into local variables first, so a malformed
// vocabulary leaves the members untouched.
void G2PModel::loadIfNeeded() {
  // If the vocabulary loaded but a network did not, this test fails and the next call reads
  // everything again.
  if (graphemeToId_ && encoder_ && decoder_) return;
  const std::filesystem::path folder = rivaruDirectory();

  const std::filesystem::path vocabPath = folder / vocabFile;
  std::error_code error;
  // With an error code exists() does not throw; a path that cannot be examined counts as not
  // found.
  if (!std::filesystem::exists(vocabPath, error)) {
    throw G2PModelError::vocabLoadFailed(std::string(vocabFile) + " not found at " + vocabPath.string());
  }
  // The parser's own error says what is wrong but not where: the vocabulary names its file, as
  // every other model file's error does.
  nlohmann::json vocab;
  try {
    vocab = nlohmann::json::parse(readFile(vocabPath));
  } catch (const nlohmann::json::exception& error) {
    throw G2PModelError::vocabLoadFailed(vocabPath.string() + " is malformed: " + error.what());
  }
  const auto invalid = [] { return G2PModelError::vocabLoadFailed("invalid JSON structure"); };
  if (!vocab.is_object()) throw invalid();
  const auto graphemes = vocab.find("grapheme_to_id");
  const auto phonemes = vocab.find("id_to_phoneme");
  if (graphemes == vocab.end() || !graphemes->is_object() || phonemes == vocab.end() || !phonemes->is_object()) {
    throw invalid();
  }

  std::unordered_map<std::string, std::int32_t> graphemeToId;
  for (const auto& [grapheme, id] : graphemes->items()) {
    const std::optional<std::int32_t> value = int32Value(id);
    // The id is checked before the key's length, so a bad id rejects the vocabulary even under a
    // key that would be ignored.
    if (!value) throw invalid();  // not an integer, or an id beyond 32 bits
    // Keys are stored in the form phonemize uses for look-up. Changing nfcKey on one side only
    // would turn known characters into unknown ones.
    if (graphemeCount(grapheme) == 1) graphemeToId[nfcKey(grapheme)] = *value;
  }
  std::unordered_map<std::int32_t, std::string> idToPhoneme;
  for (const auto& [idText, phoneme] : phonemes->items()) {
    if (!phoneme.is_string()) throw invalid();
    const std::optional<std::int64_t> id = decimalInteger(idText);
    // A key that is not a 32-bit decimal number is skipped, whereas a phoneme that is not a string
    // rejects the whole vocabulary.
    if (id && fitsInt32(*id)) idToPhoneme[static_cast<std::int32_t>(*id)] = phoneme.get<std::string>();
  }

  // An absent entry, or one that is not a 32-bit integer, leaves the current id in place instead
  // of failing.
  const auto special = [&](const char* name, std::int32_t fallback) {
    const auto found = vocab.find(name);
    if (found == vocab.end()) return fallback;
    return int32Value(*found).value_or(fallback);
  };
  // The sizes are taken before the maps are moved from, since the log line below needs them.
  const std::size_t graphemeCountLoaded = graphemeToId.size();
  const std::size_t phonemeCountLoaded = idToPhoneme.size();
  graphemeToId_ = std::move(graphemeToId);
  idToPhoneme_ = std::move(idToPhoneme);
  bosTokenId_ = special("bos_token_id", bosTokenId_);
  eosTokenId_ = special("eos_token_id", eosTokenId_);
  unkTokenId_ = special("unk_token_id", unkTokenId_);
  logger_.info("Loaded G2P vocab (" + std::to_string(graphemeCountLoaded) + " graphemes, " +
               std::to_string(phonemeCountLoaded) + " phonemes)");

  auto networks = g2p::loadEncoderDecoder(folder, encoderFile, decoderFile,
                                     [](const std::string& text) { throw G2PModelError::modelLoadFailed(text); });
  // The networks are assigned last and only after both have loaded, so a failure above leaves the
  // model marked as not loaded.
  encoder_ = std::move(networks.encoder);
  decoder_ = std::move(networks.decoder);
  logger_.info("Loaded G2P CoreML models");
}

std::optional<std::vector<std::string>> G2PModel::phonemize(const std::string& word) {
  // The mutex is not recursive: calling ensureModelsAvailable or a token id getter from here would
  // lock it twice.
  std::lock_guard lock(mutex_);
  try {
    loadIfNeeded();
  } catch (const std::exception&) {
    if (!g2p::ciEnvironment()) throw;
    logger_.warning("G2P unavailable in CI, returning nil for word: " + word);
    return std::nullopt;
  }
  if (!graphemeToId_ || !idToPhoneme_ || !encoder_ || !decoder_) return std::nullopt;

  // The characters are framed by the begin and end ids. A three-character word whose second
  // character is unknown becomes begin, id, unknown, id, end: five ids.
  std::vector<std::int32_t> ids{bosTokenId_};
  for (std::string_view character : graphemes(word)) {
    const auto found = graphemeToId_->find(nfcKey(character));
    ids.push_back(found == graphemeToId_->end() ? unkTokenId_ : found->second);
  }
  ids.push_back(eosTokenId_);

  const auto inputIds = g2p::int32Row(ids);
  std::shared_ptr<ml::MLMultiArray> hidden;
  // An exception, an absent output and an output of another type all leave hidden empty, so one
  // check below reports them as the same error.
  try {
    const auto encoded =
        encoder_->prediction(ml::MLDictionaryFeatureProvider({{"input_ids", ml::MLFeatureValue::multiArray(inputIds)}}));
    const auto value = encoded.featureValue("encoder_hidden_states");
    if (value && value->type() == ml::MLFeatureType::multiArray) hidden = value->multiArrayValue();
  } catch (const std::exception&) {
    hidden = nullptr;
  }
  if (!hidden) throw G2PModelError::encoderPredictionFailed();

  // The begin token seeds the sequence, so the first step has length 1 and reads row 0.
  std::vector<std::int32_t> tokens{bosTokenId_};
  // No decoder state is carried between steps: ids, positions and mask are rebuilt for the longer
  // sequence each time. Reaching the limit without an end token is not an error; the tokens so far
  // are used.
  for (int step = 0; step < maxDecodeSteps; ++step) {
    const auto length = static_cast<std::int64_t>(tokens.size());
    std::vector<std::int32_t> positions(tokens.size());
    // Positions start at 2, so three tokens get 2, 3 and 4.
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<std::int32_t>(i + 2);
    auto mask = ml::MLMultiArray::make({1, length, length}, ml::MLMultiArrayDataType::float32);
    float* maskData = mask->data<float>();
    for (std::int64_t r = 0; r < length; ++r) {
      // Row r may look at columns up to r. For length 3 the rows are 0, -10000, -10000, then 0, 0,
      // -10000, then 0, 0, 0.
      for (std::int64_t c = 0; c < length; ++c) maskData[r * length + c] = r < c ? -10000.0f : 0.0f;
    }
    const auto decoderIds = g2p::int32Row(tokens);
    const auto positionIds = g2p::int32Row(positions);

    // The last row, length - 1, holds the scores for the token that follows the sequence so far.
    const auto chosen = g2p::greedyDecodeStep(*decoder_,
                                              ml::MLDictionaryFeatureProvider({
                                                  {"decoder_input_ids", ml::MLFeatureValue::multiArray(decoderIds)},
                                                  {"encoder_hidden_states", ml::MLFeatureValue::multiArray(hidden)},
                                                  {"position_ids", ml::MLFeatureValue::multiArray(positionIds)},
                                                  {"causal_mask", ml::MLFeatureValue::multiArray(mask)},
                                              }),
                                              length - 1);
    if (!chosen) throw G2PModelError::decoderPredictionFailed();
    // The end token is tested before the push, so it does not enter the sequence.
    if (*chosen == eosTokenId_) break;
    tokens.push_back(static_cast<std::int32_t>(*chosen));
  }

  std::vector<std::string> result;
  for (std::int32_t id : tokens) {
    // Id 0 and the three special ids are passed over, including the begin token that seeded the
    // sequence. An id without a phoneme entry is dropped silently.
    if (id == 0 || id == bosTokenId_ || id == eosTokenId_ || id == unkTokenId_) continue;
    const auto found = idToPhoneme_->find(id);
    if (found != idToPhoneme_->end()) result.push_back(found->second);
  }
  // A returned list is therefore never empty; callers need to test only for the missing value.
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace vocastrand::frontend
