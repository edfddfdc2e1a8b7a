/*
 * Turns 16 kHz audio into text with a separate encoder and decoder model: each window becomes mel
 * features, the encoder turns those into hidden states, and a greedy loop feeds the decoder one
 * token at a time. The decoder's key and value caches live outside the model, so the loop hands
 * each step's updated caches back in as the next step's inputs. loadModels must run first, because
 * the cache length, cache type and mask style it finds shape the arrays built later. Long audio is
 * cut into overlapping windows, whose token streams are joined before being converted to text
 * once. Models and results are passed through arguments, so the pipeline object holds only the mel
 * front end.
 */
#include "speech/asr/cohere/CoherePipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/core/DomainError.hpp"
#include "platform/dsp/VectorMath.hpp"
#include "platform/ml/Half.hpp"
#include "platform/ml/HalfConversion.hpp"
#include "speech/asr/VocabularyFile.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::cohere {

namespace fs = std::filesystem;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureType;
using platform::ml::MLFeatureValue;
using platform::ml::MLModel;
using platform::ml::MLModelConfiguration;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayPtr;
using platform::ml::MLMultiArrayShapeConstraint;
using Clock = std::chrono::steady_clock;

namespace {

// One full window: 3500 frames x 160 samples = 560000 samples, which is 35 s at 16 kHz.
constexpr std::int64_t fixedMelFrames = 3500;
constexpr std::int64_t encoderFramesPerWindow = 438;  // encoder frames per 3500 mel frames
// Shorter than the 35-s window, so neighbouring windows share 5 s (80000 samples).
// mergeTokenStreams needs that shared speech to find where two streams meet.
constexpr std::int64_t windowHopSamples = 480000;     // 30 s
// How many tokens at the end of one stream and at the start of the next are searched for the
// overlap. It also limits how many tokens a join may discard.
constexpr std::size_t mergeWindowTokens = 48;
// Shorter common runs are taken as chance repeats and do not join two streams.
constexpr std::size_t mergeMinMatch = 4;
// An additive mask value: 0 leaves a position open and this one shuts it. It must stay within the
// half-precision range (about +-65504), because the masks are built in the decoder's cache type.
constexpr float maskedValue = -10000.0f;
// Written only into float32 scores. It is far outside the half-precision range, so it cannot serve
// as a mask value.
constexpr float bannedScore = -1e9f;
constexpr std::string_view shortAudioMessage = "Audio too short to extract mel features";

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Builds the [1, 1] array in which the decoder takes its token id and its position. The value is
// narrowed to 32 bits.
MLMultiArrayPtr int32Scalar(std::int64_t value) {
  auto array = MLMultiArray::make({1, 1}, CoherePipeline::DataType::int32);
  array->data<std::int32_t>()[0] = static_cast<std::int32_t>(value);
  return array;
}

// Writes `value` at linear positions [from, to) of a fresh dense [1, 1, 1, n] mask.
void fillMask(MLMultiArray& mask, std::int64_t from, std::int64_t to, float value) {
  // An empty range is normal here: at the last cache slot, the static self-attention mask has
  // nothing left to shut.
  if (from >= to) return;
  switch (mask.dataType()) {
    case CoherePipeline::DataType::float16: {
      // Converted once and written as raw 16-bit patterns, since the half-precision storage is
      // addressed as uint16_t.
      const std::uint16_t half = platform::ml::floatToHalf(value);
      std::fill(mask.data<std::uint16_t>() + from, mask.data<std::uint16_t>() + to, half);
      break;
    }
    case CoherePipeline::DataType::float32:
      std::fill(mask.data<float>() + from, mask.data<float>() + to, value);
      break;
    default:
      // Other element types go through the array's own setter. The index has four parts, so the
      // mask must be of rank 4.
      for (std::int64_t i = from; i < to; ++i) {
        const std::array<std::int64_t, 4> index{0, 0, 0, i};
        mask.setValue(index, value);
      }
  }
}

std::string shapeList(const std::vector<std::int64_t>& shape) { return platform::ml::describeShape(shape); }

// Reads the whole file and lets vocabularyEntries parse it. An unreadable file gives a
// runtime_error, while readable but unsuitable content gives the recognizer's own modelNotFound
// error.
CoherePipeline::Vocabulary loadVocabulary(const fs::path& vocabDir) {
  const fs::path file = vocabDir / catalog::ModelNames::CohereTranscribe::vocab;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  const auto first = json.find_first_not_of(" \t\r\n");
  std::optional<VocabularyEntries> entries = vocabularyEntries(json);
  // Only an object of string values is a vocabulary here (a list of pieces is not).
  if (!entries || first == std::string::npos || json[first] != '{') {
    throw CohereAsrError::modelNotFound("Invalid vocab.json format");
  }
  CoherePipeline::Vocabulary vocabulary;
  for (auto& [id, piece] : *entries) vocabulary[id] = std::move(piece);
  pipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
  return vocabulary;
}

// Finds a declared input by name and returns null unless it is a multi-array with a constraint, so
// callers may read multiArrayConstraint without a further test. The result points into the model's
// description and must not be kept beyond the model's life.
const platform::ml::MLFeatureDescription* multiArrayInput(const MLModel& model, const std::string& name) {
  const auto& inputs = model.modelDescription().inputDescriptionsByName;
  const auto found = inputs.find(name);
  if (found == inputs.end() || found->second.type != MLFeatureType::multiArray ||
      !found->second.multiArrayConstraint) {
    return nullptr;
  }
  return &found->second;
}

}  // namespace

// v1 leaves the switch and takes the name after it, as would a value outside the enumeration.
std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
  namespace Names = catalog::ModelNames::CohereTranscribe;
  switch (variant) {
    case DecoderVariant::v3: return Names::decoderCacheExternalV3CompiledFile;
    case DecoderVariant::v2: return Names::decoderCacheExternalV2CompiledFile;
    case DecoderVariant::v1: break;
  }
  return Names::decoderCacheExternalCompiledFile;
}

// v2 and v3 take a self-attention mask of the full cache length at each step. v1 takes one that
// grows by a position per step.
bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) { return variant != DecoderVariant::v1; }

std::string_view CoherePipeline::variantName(DecoderVariant variant) {
  switch (variant) {
    case DecoderVariant::v3: return "v3";
    case DecoderVariant::v2: return "v2";
    case DecoderVariant::v1: break;
  }
  return "v1";
}

// Checks what the fixed tensor shapes depend on: the sample rate and hop tie 3500 frames to 35 s,
// and runEncoder fills one row for each of the encoder's bands. More bands are accepted, but
// runEncoder copies only the first numMelBins of them; fewer would leave rows without features.
CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : melExtractor_(std::move(mel)) {
  if (!melExtractor_) throw std::invalid_argument("CoherePipeline needs a mel front end");
  const auto& config = melExtractor_->config();
  if (config.sampleRate != CohereAsrConfig::sampleRate || config.hopLength != CohereAsrConfig::MelSpec::hopLength ||
      config.nMels < CohereAsrConfig::numMelBins) {
    throw std::invalid_argument("CoherePipeline needs a mel front end of at least 128 bands at 160-sample hops of "
                                "16 kHz audio (given " + std::to_string(config.nMels) + " bands, hop " +
                                std::to_string(config.hopLength) + ", " + std::to_string(config.sampleRate) + " Hz)");
  }
}

std::string CoherePipeline::describe(MLComputeUnits units) {
  switch (units) {
    case MLComputeUnits::cpuOnly: return "cpu-only";
    case MLComputeUnits::cpuAndGPU: return "cpu-gpu";
    case MLComputeUnits::all: return "all";
    case MLComputeUnits::cpuAndNeuralEngine: return "cpu-ane";
  }
  return "unknown";
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        std::optional<MLComputeUnits> computeUnits,
                                                        std::optional<MLComputeUnits> encoderComputeUnits,
                                                        std::optional<MLComputeUnits> decoderComputeUnits) {
  // A model's own setting wins over the common one, and the common one over this default. Passing
  // only decoderComputeUnits therefore leaves the encoder on CPU and Neural Engine.
  const MLComputeUnits base = computeUnits.value_or(MLComputeUnits::cpuAndNeuralEngine);
  LoadedModels models;
  models.decoderVariant = decoderVariant;
  models.encoderComputeUnits = encoderComputeUnits.value_or(base);
  models.decoderComputeUnits = decoderComputeUnits.value_or(base);
  MLModelConfiguration encoderConfiguration;
  encoderConfiguration.computeUnits = models.encoderComputeUnits;
  MLModelConfiguration decoderConfiguration;
  decoderConfiguration.computeUnits = models.decoderComputeUnits;

  const fs::path encoderPath = encoderDir / catalog::ModelNames::CohereTranscribe::encoderCompiledFile;
  const fs::path decoderPath = decoderDir / compiledFileName(decoderVariant);
  const std::string variant(variantName(decoderVariant));
  // The error_code overload does not throw on a file system error but returns false, so an
  // unreachable path is also reported as a missing decoder. The test runs before either model is
  // loaded, so a wrong variant fails without waiting for the encoder.
  std::error_code error;
  if (!fs::exists(decoderPath, error)) {
    throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " + variant + ").");
  }
  const AppLogger& log = pipelineLogger();
  log.info("Loading encoder from " + encoderPath.string() + " (" + describe(models.encoderComputeUnits) + ")");
  models.encoder = MLModel::load(encoderPath, encoderConfiguration);
  log.info("Loading decoder from " + decoderPath.string() + " (" + describe(models.decoderComputeUnits) + ")");
  models.decoder = MLModel::load(decoderPath, decoderConfiguration);
  // The cache length is read from the loaded model rather than assumed per variant, so a decoder
  // exported with another length works unchanged. It sets the cache shape, the static mask length
  // and the token budget.
  models.cacheLength = probeCacheLength(*models.decoder, decoderVariant, decoderPath);
  const auto* cache = multiArrayInput(*models.decoder, "k_cache_0");
  // The caches and both attention masks are created in this type, so it has to match what the
  // decoder declares.
  models.cacheDataType = cache != nullptr ? cache->multiArrayConstraint->dataType : DataType::float16;
  log.info("Decoder " + variant + ": " + std::to_string(models.cacheLength) + "-slot KV cache");
  models.vocabulary = loadVocabulary(vocabDir);
  return models;
}

// Reads the slot count from dimension 2 of k_cache_0, whose shape is [1, heads, slots, head size],
// and throws when the decoder cannot be driven by decodeCacheExternal. For static-mask variants it
// also checks that the mask is as long as the cache, which catches a file that does not fit its
// variant at load time instead of in the first prediction.
std::int64_t CoherePipeline::probeCacheLength(const MLModel& decoder, DecoderVariant variant, const fs::path& path) {
  const auto* cache = multiArrayInput(decoder, "k_cache_0");
  if (cache == nullptr || cache->multiArrayConstraint->shape.size() != 4) {
    throw CohereAsrError::decodingFailed("Decoder at " + path.string() + " is not cache-external (missing rank-4 k_cache_0).");
  }
  const auto& cacheConstraint = *cache->multiArrayConstraint;
  const std::int64_t length = maxExtent(cacheConstraint.shape, &cacheConstraint.shapeConstraint, 2);
  if (length < 1) {
    throw CohereAsrError::decodingFailed("Decoder at " + path.string() + " declares an empty KV cache (k_cache_0 shape " +
                                         shapeList(cacheConstraint.shape) + ").");
  }
  // v1's mask changes length at each step, so there is no fixed length to compare.
  if (!usesStaticSelfMask(variant)) return length;
  const auto* mask = multiArrayInput(decoder, "attention_mask");
  if (mask != nullptr && !mask->multiArrayConstraint->shape.empty()) {
    const auto& maskConstraint = *mask->multiArrayConstraint;
    const auto last = static_cast<int>(maskConstraint.shape.size()) - 1;
    if (maxExtent(maskConstraint.shape, &maskConstraint.shapeConstraint, last) == length) return length;
  }
  throw CohereAsrError::decodingFailed("Decoder at " + path.string() +
                                       ": static attention_mask length does not match the " + std::to_string(length) +
                                       "-slot KV cache (variant " + std::string(variantName(variant)) + ").");
}

// The largest size a dimension may take under the model's shape constraint; the default shape is
// used where the constraint gives no answer. A dimension that does not exist yields 0, which
// probeCacheLength rejects as an empty cache.
std::int64_t CoherePipeline::maxExtent(const std::vector<std::int64_t>& shape, const MLMultiArrayShapeConstraint* constraint,
                                       int dimension) {
  if (dimension < 0 || static_cast<std::size_t>(dimension) >= shape.size()) return 0;
  const auto d = static_cast<std::size_t>(dimension);
  if (constraint == nullptr) return shape[d];
  switch (constraint->type) {
    case MLMultiArrayShapeConstraint::Type::enumerated: {
      // Candidates of too low a rank are passed over. If none has this dimension, the default
      // shape decides.
      std::optional<std::int64_t> largest;
      for (const auto& candidate : constraint->enumeratedShapes) {
        if (candidate.size() > d) largest = std::max(largest.value_or(candidate[d]), candidate[d]);
      }
      return largest.value_or(shape[d]);
    }
    case MLMultiArrayShapeConstraint::Type::range:
      // An unbounded range (upper bound -1) allows no largest size: the default shape stands.
      if (d < constraint->sizeRangeForDimension.size() && constraint->sizeRangeForDimension[d].upperBound >= 0) {
        return constraint->sizeRangeForDimension[d].upperBound;
      }
      return shape[d];
    case MLMultiArrayShapeConstraint::Type::unspecified:
      break;
  }
  return shape[d];
}

// Splits the audio into [start, end) sample ranges of at most 35 s, starting 30 s apart. For 40 s
// (640000 samples) the result is [0, 560000) and [480000, 640000). Empty audio still gives one
// range, {0, 0}, so transcribeLong passes it to transcribe, where it is refused as too short.
std::vector<std::pair<std::int64_t, std::int64_t>> CoherePipeline::windowBounds(std::int64_t samples) {
  using CohereAsrConfig::maxSamples;
  if (samples <= maxSamples) return {{0, std::max<std::int64_t>(samples, 0)}};
  std::vector<std::pair<std::int64_t, std::int64_t>> windows;
  for (std::int64_t start = 0;; start += windowHopSamples) {
    windows.emplace_back(start, std::min(samples, start + maxSamples));
    // Stops at the first window that reaches the end. A further window starts only when the one
    // before fell short, so the last one is longer than the 5-s overlap and brings some new audio.
    if (start + maxSamples >= samples) break;
  }
  return windows;
}

// Scales the valid mel frames to encoder frames and rounds up, so that a partly filled last frame
// still counts: 1000 of 3500 mel frames give 1000 x 438 / 3500 = 125.1, hence 126. The result is
// capped at the encoder's real output length and is at least 1, so that cross-attention keeps one
// frame to look at.
std::int64_t CoherePipeline::encoderValidFrames(std::int64_t featureLength, std::int64_t encoderSeqLen,
                                                std::int64_t melFrames, std::int64_t encoderFrames) {
  const auto scaled = static_cast<std::int64_t>(
      std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) / static_cast<double>(melFrames)));
  return std::max<std::int64_t>(1, std::min(encoderSeqLen, scaled));
}

// Shuts the encoder frames that come from zero padding: with 438 frames of which 126 are valid,
// positions 126 to 437 are masked. The open positions are never written, so this relies on make
// returning zeros.
MLMultiArrayPtr CoherePipeline::buildCrossAttentionMask(std::int64_t encoderSeqLen, std::int64_t encoderValid,
                                                        DataType dataType) {
  auto mask = MLMultiArray::make({1, 1, 1, encoderSeqLen}, dataType);
  if (encoderValid < encoderSeqLen) fillMask(*mask, std::max<std::int64_t>(encoderValid, 0), encoderSeqLen, maskedValue);
  return mask;
}

// The mask for one decoder step, in which positions 0 to step are open. The growing form is just
// step + 1 zeros. The static form keeps the full cache length and shuts the slots not yet filled:
// at step 2 of 10 slots, 0 to 2 are open and 3 to 9 are shut.
MLMultiArrayPtr CoherePipeline::buildSelfAttentionMask(std::int64_t step, std::int64_t length, bool useStatic,
                                                       DataType dataType) {
  if (!useStatic) return MLMultiArray::make({1, 1, 1, step + 1}, dataType);
  auto mask = MLMultiArray::make({1, 1, 1, length}, dataType);
  fillMask(*mask, step + 1, length, maskedValue);
  return mask;
}

// Flattens the logits to float32 so that an index is a token id. The two fast paths read the
// storage as one block, which is valid only for a dense array; strided arrays and other types are
// read element by element.
std::vector<float> CoherePipeline::copyLogitsFloat32(const MLMultiArray& array) {
  std::vector<float> scores(static_cast<std::size_t>(array.count()));
  if (array.isDense() && array.dataType() == DataType::float16) {
    platform::ml::convertHalvesToFloats(array.data<std::uint16_t>(), scores.data(), scores.size());
  } else if (array.isDense() && array.dataType() == DataType::float32) {
    std::memcpy(scores.data(), array.data<float>(), scores.size() * sizeof(float));
  } else {
    for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = static_cast<float>(array[static_cast<std::int64_t>(i)]);
  }
  return scores;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, std::span<const std::int64_t> history,
                                            float penalty) {
  if (penalty == 1.0f || history.empty()) return;
  // A set, so that a token seen five times is penalised once and not five times over.
  const std::set<std::int64_t> distinct(history.begin(), history.end());
  for (const std::int64_t id : distinct) {
    if (id < 0 || static_cast<std::size_t>(id) >= scores.size()) continue;
    float& score = scores[static_cast<std::size_t>(id)];
    // Both branches lower the score when the penalty is above 1: with 2, a score of 3 becomes 1.5
    // and one of -3 becomes -6. Dividing a negative score would raise it instead.
    score = score >= 0.0f ? score / penalty : score * penalty;
  }
}

// Bans each token that would complete an n-gram already present in the history. With n = 3 and
// history 5 6 7 5 6, the last two tokens also occur at the start, followed by 7, so 7 is banned.
// An n below 1 turns this off, and a history shorter than n - 1 has no prefix to compare.
void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, std::span<const std::int64_t> history, int n) {
  const auto length = history.size();
  if (n < 1 || length + 1 < static_cast<std::size_t>(n)) return;
  const auto ban = [&](std::int64_t id) {
    if (id >= 0 && static_cast<std::size_t>(id) < scores.size()) scores[static_cast<std::size_t>(id)] = bannedScore;
  };
  // With no prefix to match, each token in the history is itself a repeat.
  if (n == 1) {
    for (const std::int64_t id : history) ban(id);
    return;
  }
  const auto prefixLength = static_cast<std::size_t>(n - 1);
  const auto prefix = history.subspan(length - prefixLength);
  // The bound leaves room for a token after the match, so the prefix is never compared with itself
  // at the end of the history.
  for (std::size_t i = 0; i + static_cast<std::size_t>(n) <= length; ++i) {
    if (std::equal(prefix.begin(), prefix.end(), history.begin() + static_cast<std::ptrdiff_t>(i))) {
      ban(history[i + prefixLength]);
    }
  }
}

// Reads a piece of the exact form <0xNN> as one byte, in either letter case: <0xE2> gives 14 x 16
// + 2 = 226. Anything else gives nullopt and is treated as ordinary text.
std::optional<std::uint8_t> CoherePipeline::parseByteFallback(std::string_view piece) {
  if (piece.size() != 6 || !piece.starts_with("<0x") || piece.back() != '>') return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int high = digit(piece[3]);
  const int low = digit(piece[4]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

std::string CoherePipeline::convertTokensToText(std::span<const std::int64_t> ids, const Vocabulary& vocabulary) {
  if (ids.empty()) return "";
  std::string text;
  std::string pending;
  // Bytes are gathered and repaired as a run, because one character may span several tokens:
  // <0xC3> and <0xA9> are each invalid alone but together form one letter.
  const auto flush = [&] {
    if (pending.empty()) return;
    text += text::repairUtf8(pending);
    pending.clear();
  };
  for (const std::int64_t id : ids) {
    // Drops ids up to and including the start token. Ids missing from the vocabulary, empty pieces
    // and "<|" markers are skipped below; none of these flushes, so byte pieces on either side of
    // a skipped token still join.
    if (id <= CohereAsrConfig::SpecialTokens::startToken) continue;
    const auto found = vocabulary.find(id);
    if (found == vocabulary.end() || found->second.empty() || found->second.starts_with("<|")) continue;
    if (const auto byte = parseByteFallback(found->second)) {
      pending.push_back(static_cast<char>(*byte));
      continue;
    }
    flush();
    text += found->second;
  }
  flush();
  // The word-boundary mark, three bytes in UTF-8. It is replaced after all pieces are joined, and
  // the space it leaves at the start of the text is then trimmed.
  static const std::string boundary = "\u2581";
  for (std::size_t at = text.find(boundary); at != std::string::npos; at = text.find(boundary, at + 1)) {
    text.replace(at, boundary.size(), " ");
  }
  return text::trimSpacesAndTabs(text);
}

// Joins two streams whose ends may cover the same speech. It finds the longest common run between
// the last windowTokens of prefix and the first windowTokens of suffix, keeps prefix up to the end
// of that run and continues with suffix after it. For 1 2 3 4 5 6 9 and 7 3 4 5 6 8, the run 3 4 5
// 6 gives 1 2 3 4 5 6 8: the stray 9 and 7 around the seam are dropped. Without a usable run the
// streams are simply concatenated.
std::vector<std::int64_t> CoherePipeline::mergeTokenStreams(std::span<const std::int64_t> prefix,
                                                            std::span<const std::int64_t> suffix,
                                                            std::size_t windowTokens, std::size_t minMatch) {
  if (prefix.empty()) return {suffix.begin(), suffix.end()};
  if (suffix.empty()) return {prefix.begin(), prefix.end()};
  const auto a = prefix.subspan(prefix.size() - std::min(windowTokens, prefix.size()));
  const auto b = suffix.first(std::min(windowTokens, suffix.size()));
  std::vector<std::int64_t> joined(prefix.begin(), prefix.end());
  if (a.empty() || b.empty()) {
    joined.insert(joined.end(), suffix.begin(), suffix.end());
    return joined;
  }
  // Longest common run: run[j] is the length of the common run ending at a[i - 1] and b[j - 1],
  // one row updated in place from the right.
  std::vector<std::size_t> run(b.size() + 1, 0);
  std::size_t best = 0;
  std::size_t endA = 0;
  std::size_t endB = 0;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Going from right to left keeps run[j - 1] at the previous row's value when run[j] reads it.
    // From left to right it would already belong to this row, and the run lengths would be wrong.
    for (std::size_t j = b.size(); j >= 1; --j) {
      run[j] = a[i - 1] == b[j - 1] ? run[j - 1] + 1 : 0;
    }
    for (std::size_t j = 1; j <= b.size(); ++j) {
      if (run[j] == 0) continue;
      // Among equally long runs the one ending latest in prefix wins, which discards the least of
      // it. Within one row the first j stands.
      if (run[j] > best || (run[j] == best && i > endA)) {
        best = run[j];
        endA = i;
        endB = j;
      }
    }
  }
  // The tokens of prefix after the run, which the join gives up. In the example above endA is 6
  // and endB is 5, so the tail is 1 and 1 + 5 = 6 is within the limit of 48.
  const std::size_t tail = a.size() - endA;
  if (best >= minMatch && tail + endB <= windowTokens) {
    joined.resize(prefix.size() - tail);
    joined.insert(joined.end(), suffix.begin() + static_cast<std::ptrdiff_t>(endB), suffix.end());
    return joined;
  }
  joined.insert(joined.end(), suffix.begin(), suffix.end());
  return joined;
}

// The most tokens a window can yield. The last prompt token's step already predicts the first new
// token, hence the + 1: 10 slots and a 4-token prompt allow 7. A caller's limit can only lower
// this; a negative one counts as 0, and a prompt too long for the cache also gives 0.
std::int64_t CoherePipeline::effectiveMaxNewTokens(std::int64_t cacheLength, std::optional<std::int64_t> maxNewTokens) {
  const std::int64_t budget =
      std::max<std::int64_t>(cacheLength - static_cast<std::int64_t>(CohereAsrConfig::promptLength) + 1, 0);
  if (!maxNewTokens) return budget;
  if (*maxNewTokens < 0) return 0;
  return std::min(budget, *maxNewTokens);
}

// Copies the features into the encoder's fixed [1, bands, 3500] input, runs it, and returns the
// hidden states with the number of frames that hold real audio. The valid length goes in
// separately, because the padded matrix alone does not show where the audio ends.
std::pair<MLMultiArrayPtr, std::int64_t> CoherePipeline::runEncoder(const CohereMelSpectrogram::Matrix& paddedMel,
                                                                    std::int64_t featureLength, const MLModel& encoder) {
  const auto bands = CohereAsrConfig::numMelBins;
  auto features = MLMultiArray::make({1, bands, fixedMelFrames}, DataType::float32);
  float* out = features->data<float>();
  for (std::int64_t m = 0; m < bands && static_cast<std::size_t>(m) < paddedMel.bands; ++m) {
    const auto row = paddedMel.row(static_cast<std::size_t>(m));
    std::copy_n(row.begin(), std::min<std::size_t>(row.size(), fixedMelFrames), out + m * fixedMelFrames);
  }
  auto length = MLMultiArray::make({1}, DataType::int32);
  length->data<std::int32_t>()[0] = static_cast<std::int32_t>(featureLength);
  MLDictionaryFeatureProvider input({{"input_features", MLFeatureValue(features)}, {"feature_length", MLFeatureValue(length)}});
  const auto output = encoder.prediction(input);
  const auto hidden = output.featureValue("hidden_states");
  if (!hidden || hidden->type() != MLFeatureType::multiArray || !hidden->multiArrayValue()) {
    throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
  }
  const MLMultiArrayPtr& states = hidden->multiArrayValue();
  const std::int64_t frames = states->shape().size() > 1 ? states->shape()[1] : 0;
  return {states, encoderValidFrames(featureLength, frames, fixedMelFrames, encoderFramesPerWindow)};
}

// Greedy decoding with caches held by the caller. The prompt goes in one token per step, so each
// step fills one position; once the last prompt token is in, each prediction becomes the next
// input. It ends at the end-of-sequence token, which is not returned, or at the step limit with
// capped set. A stop request is honoured before each step.
CoherePipeline::DecodeOutput CoherePipeline::decodeCacheExternal(const MLMultiArrayPtr& encoderHidden,
                                                                 std::int64_t encoderValid,
                                                                 CohereAsrConfig::Language language,
                                                                 std::int64_t maxNewTokens,
                                                                 const DecodeSettings& settings, const MLModel& decoder,
                                                                 std::int64_t cacheLength, DataType cacheDataType,
                                                                 bool useStaticSelfMask, std::stop_token stop) {
  const auto prompt = CohereAsrConfig::promptSequence(language);
  const auto promptLength = static_cast<std::int64_t>(prompt.size());
  const auto layers = CohereAsrConfig::numDecoderLayers;
  const std::vector<std::int64_t> cacheShape{1, CohereAsrConfig::numDecoderHeads, cacheLength, CohereAsrConfig::headDim};
  std::vector<std::string> cacheNames;
  std::vector<std::string> updatedNames;
  // Reused for all steps: the encoder states and the cross-attention mask are set once, while the
  // token, position, self-attention mask and caches are replaced as decoding goes on.
  MLDictionaryFeatureProvider input;
  for (std::int64_t i = 0; i < layers; ++i) {
    // Key and value names alternate, so index c belongs to layer c / 2, which the missing-cache
    // error below relies on.
    for (const char* kind : {"k_cache_", "v_cache_"}) {
      cacheNames.push_back(kind + std::to_string(i));
      updatedNames.push_back(cacheNames.back() + "_out");
      input.set(cacheNames.back(), MLFeatureValue(MLMultiArray::make(cacheShape, cacheDataType)));
    }
  }
  const std::int64_t encoderFrames = encoderHidden->shape().size() > 1 ? encoderHidden->shape()[1] : 0;
  input.set("encoder_hidden_states", MLFeatureValue(encoderHidden));
  input.set("cross_attention_mask", MLFeatureValue(buildCrossAttentionMask(encoderFrames, encoderValid, cacheDataType)));

  DecodeOutput result;
  // The last prompt step also yields a token, hence the - 1: a 4-token prompt with 3 new tokens
  // needs 6 steps, and steps 3, 4 and 5 give the tokens. The cache length is a hard limit, as a
  // step beyond it would have no slot.
  const std::int64_t steps = std::min(cacheLength, promptLength + maxNewTokens - 1);
  if (steps < 1) {
    result.capped = true;
    return result;
  }
  std::vector<std::int64_t> history;
  std::int64_t token = prompt[0];
  for (std::int64_t step = 0;; ++step) {
    platform::throwIfCancelled(stop.stop_requested());
    input.set("input_id", MLFeatureValue(int32Scalar(token)));
    input.set("position_id", MLFeatureValue(int32Scalar(step)));
    input.set("attention_mask",
              MLFeatureValue(buildSelfAttentionMask(step, cacheLength, useStaticSelfMask, cacheDataType)));
    const auto output = decoder.prediction(input);
    const auto logits = output.featureValue("logits");
    if (!logits || !logits->multiArrayValue()) throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
    std::vector<float> scores = copyLogitsFloat32(*logits->multiArrayValue());
    applyRepetitionPenalty(scores, history, settings.repetitionPenalty);
    applyNoRepeatNgram(scores, history, settings.noRepeatNgram);
    const auto best = static_cast<std::int64_t>(platform::dsp::maximumIndex(scores.data(), scores.size()));
    history.push_back(token);
    // Predictions made while the prompt is still being fed are discarded, since the next prompt
    // token is already known.
    if (step >= promptLength - 1) {
      if (best == CohereAsrConfig::SpecialTokens::eosToken) return result;
      result.tokens.push_back(best);
    }
    for (std::size_t c = 0; c < cacheNames.size(); ++c) {
      const auto updated = output.featureValue(updatedNames[c]);
      if (!updated || !updated->multiArrayValue()) {
        throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(c / 2));
      }
      // The updated cache must go in before the next prediction, or the decoder would lose the
      // token it has just processed.
      input.set(cacheNames[c], *updated);
    }
    // Reached without seeing the end token, so capped is set even if the speech happened to end
    // exactly here.
    if (step + 1 == steps) {
      result.capped = true;
      return result;
    }
    token = step + 1 < promptLength ? prompt[static_cast<std::size_t>(step + 1)] : best;
  }
}

CoherePipeline::WindowResult CoherePipeline::transcribeWindow(std::span<const float> samples, const LoadedModels& models,
                                                              CohereAsrConfig::Language language,
                                                              const DecodeSettings& settings,
                                                              std::stop_token stop) const {
  // Checked before the features are computed. A stop request that comes during the encoder run
  // takes effect only at the first decoder step.
  platform::throwIfCancelled(stop.stop_requested());
  auto features = melExtractor_->compute(samples);
  auto fitted = CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames,
                                                    static_cast<int>(fixedMelFrames));
  // Audio shorter than one 160-sample hop has no valid frame.
  if (fitted.featureLength < 1) throw CohereAsrError::invalidInput(std::string(shortAudioMessage));
  WindowResult window;
  // The two timers cover only the models; feature extraction shows up only in totalSeconds.
  const auto encoderStart = Clock::now();
  const auto [hidden, validFrames] = runEncoder(fitted.mel, fitted.featureLength, *models.encoder);
  window.encoderSeconds = secondsSince(encoderStart);
  const std::int64_t maxNew = effectiveMaxNewTokens(models.cacheLength, settings.maxNewTokens);
  const auto decoderStart = Clock::now();
  DecodeOutput decoded = decodeCacheExternal(hidden, validFrames, language, maxNew, settings, *models.decoder,
                                             models.cacheLength, models.cacheDataType,
                                             usesStaticSelfMask(models.decoderVariant), stop);
  window.decoderSeconds = secondsSince(decoderStart);
  if (decoded.capped) {
    pipelineLogger().warning("Window hit the " + std::to_string(maxNew) + "-token decode cap without EOS (" +
                             std::to_string(models.cacheLength) +
                             "-slot cache); trailing speech in this window was dropped.");
  }
  window.tokens = std::move(decoded.tokens);
  window.capped = decoded.capped;
  return window;
}

// Transcribes a single window. Longer audio is not an error: transcribeWindow cuts its features to
// 3500 frames, and the warning is the only sign of it.
CoherePipeline::TranscriptionResult CoherePipeline::transcribe(std::span<const float> audio, const LoadedModels& models,
                                                               CohereAsrConfig::Language language,
                                                               const DecodeSettings& settings,
                                                               std::stop_token stop) const {
  const auto start = Clock::now();
  if (static_cast<std::int64_t>(audio.size()) > CohereAsrConfig::maxSamples) {
    pipelineLogger().warning("Audio of " + fixedDecimals(static_cast<double>(audio.size()) / CohereAsrConfig::sampleRate, 2) +
                             " s is longer than one 35 s window: only its first 35 s are transcribed "
                             "(transcribeLong takes any length).");
  }
  WindowResult window = transcribeWindow(audio, models, language, settings, stop);
  TranscriptionResult result;
  result.text = convertTokensToText(window.tokens, models.vocabulary);
  result.tokenIds = std::move(window.tokens);
  result.encoderSeconds = window.encoderSeconds;
  result.decoderSeconds = window.decoderSeconds;
  result.cappedWindows = window.capped ? 1 : 0;
  result.totalSeconds = secondsSince(start);
  return result;
}

// Runs the windows in time order and merges their tokens as it goes. An exception from any window,
// including cancellation, ends the call without a partial result.
CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(std::span<const float> audio,
                                                                   const LoadedModels& models,
                                                                   CohereAsrConfig::Language language,
                                                                   const DecodeSettings& settings,
                                                                   std::stop_token stop) const {
  const auto start = Clock::now();
  const auto windows = windowBounds(static_cast<std::int64_t>(audio.size()));
  if (windows.size() == 1) return transcribe(audio, models, language, settings, stop);
  TranscriptionResult result;
  std::vector<std::int64_t> merged;
  for (std::size_t k = 0; k < windows.size(); ++k) {
    // Half-open sample positions, so to - from is the window's length; the last window may be
    // shorter than 35 s.
    const auto [from, to] = windows[k];
    WindowResult window = transcribeWindow(audio.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)),
                                           models, language, settings, stop);
    result.encoderSeconds += window.encoderSeconds;
    result.decoderSeconds += window.decoderSeconds;
    if (window.capped) ++result.cappedWindows;
    pipelineLogger().debug("Window " + std::to_string(k) + " [" + std::to_string(from / CohereAsrConfig::sampleRate) +
                           "s, " + std::to_string(to / CohereAsrConfig::sampleRate) + "s): " +
                           std::to_string(window.tokens.size()) + " tokens, encoder " +
                           fixedDecimals(window.encoderSeconds, 2) + "s, decoder " +
                           fixedDecimals(window.decoderSeconds, 2) + "s" + (window.capped ? ", hit cap" : ""));
    // Merging works on token ids rather than text, so the overlap can be matched exactly. The
    // function returns a new vector, so it is fine that its prefix argument views merged itself.
    merged = mergeTokenStreams(merged, window.tokens, mergeWindowTokens, mergeMinMatch);
  }
  // Converted once after the last merge, so byte pieces on both sides of a seam can still form one
  // character.
  result.text = convertTokensToText(merged, models.vocabulary);
  result.tokenIds = std::move(merged);
  result.totalSeconds = secondsSince(start);
  return result;
}

}  // namespace vocastrand::asr::cohere
