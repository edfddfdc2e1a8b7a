/*
 * Runs one request from text to samples. The text becomes token ids, then a two-branch prompt of
 * embeddings, which the prefill model reads once; its caches seed the decode state, and a loop
 * samples a token, feeds it back and reads new logits and attention rows until a stop token or the
 * limit. The collected speech tokens then go through the flow model and the vocoder. One generator
 * is shared by sampling, flow and vocoder, so the order of these calls is part of the result for a
 * given seed.
 */
#include "speech/tts/chatterbox/ChatterboxSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "speech/text/Utf8.hpp"
#include "speech/tts/chatterbox/ChatterboxConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxMLSupport.hpp"
#include "speech/tts/chatterbox/ChatterboxSampling.hpp"
#include "speech/tts/chatterbox/ChatterboxSpeechStages.hpp"
#include "speech/tts/common/SplitMix64.hpp"

namespace vocastrand::tts::chatterbox {

namespace {

namespace C = ChatterboxConstants;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureType;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;
using ChatterboxSpeechStages::Clock;
using ChatterboxSpeechStages::int32Scalar;
using ChatterboxSpeechStages::outputs;
using ChatterboxSpeechStages::requireCount;
using ChatterboxSpeechStages::secondsSince;
using Rows = std::vector<std::vector<float>>;

constexpr std::size_t hidden = C::hiddenSize;
constexpr std::size_t vocabulary = C::outputVocabSize;
constexpr std::size_t keys = C::maxContext;
constexpr ChatterboxSpeechStages::Buckets buckets{C::flowTokenBucket, C::melFrameBucket};

void addRows(float* destination, const float* a, const float* b) {
  for (std::size_t i = 0; i < hidden; ++i) destination[i] = a[i] + b[i];
}

// Mean over the three alignment heads of `rowCount` query rows: entry i of row r is the mean of
// a[h * rowCount * keys + r * keys + i] over h, for i < contextLen.
Rows alignRows(const std::vector<float>& a, std::size_t rowCount, std::size_t contextLen) {
  // The buffer is laid out as heads, then query rows, then a fixed `keys` columns, so its size
  // does not shrink with contextLen, which must not exceed `keys`.
  requireCount(a, C::alignHeads * rowCount * keys, "align_attn");
  Rows rows(rowCount, std::vector<float>(contextLen));
  for (std::size_t r = 0; r < rowCount; ++r) {
    for (std::size_t i = 0; i < contextLen; ++i) {
      // For rowCount 2, row 1 and i = 5, the three values averaged sit at keys + 5, 3 * keys + 5
      // and 5 * keys + 5.
      const std::size_t at = i + r * keys;
      rows[r][i] = (a[at] + a[at + rowCount * keys] + a[at + 2 * rowCount * keys]) / 3.0f;
    }
  }
  return rows;
}

// Borrows the models for the length of one synthesize call and builds the embedding inputs from
// their tables.
struct Request {
  const ChatterboxModels& models;

  const ChatterboxTables& tables() const { return *models.tables; }
  const ChatterboxTables::Voice& voice() const { return *models.voice; }

  // Each branch is laid out as conditioning rows, one row per text id, then two speech-start rows.
  // The caller must have checked that these fit prefillLength, because the row pointer advances
  // without a bound.
  MLMultiArrayPtr buildPrefillEmbeds(const std::vector<std::int64_t>& ids) const {
    auto array = MLMultiArray::make({2, C::prefillLength, C::hiddenSize}, MLMultiArrayDataType::float32);
    float* data = array->data<float>();
    std::vector<float> speechStart(hidden);
    addRows(speechStart.data(), tables().speechEmb.row(C::startSpeechToken), tables().speechPos.row(0));
    const auto& cond = voice().condEmb;
    for (std::size_t branch = 0; branch < 2; ++branch) {
      float* row = data + branch * C::prefillLength * hidden;
      std::memcpy(row, cond.values.data(), cond.values.size() * sizeof(float));
      row += cond.rows * static_cast<std::int64_t>(hidden);
      for (std::size_t k = 0; k < ids.size(); ++k, row += hidden) {
        const float* position = tables().textPos.row(static_cast<std::int64_t>(k));
        // The second branch gets the text positions without the text embeddings. Both branches are
        // otherwise equal, so the difference that guidance amplifies comes from the words alone.
        if (branch == 0) {
          addRows(row, tables().textEmb.row(ids[k]), position);
        } else {
          std::memcpy(row, position, hidden * sizeof(float));
        }
      }
      // The start row is written twice with the same position 0, which is why the prompt length
      // adds 2 to the conditioning and text rows.
      for (int twice = 0; twice < 2; ++twice, row += hidden) std::memcpy(row, speechStart.data(), hidden * sizeof(float));
    }
    return array;
  }

  void fillStepEmbeds(MLMultiArray& array, std::int64_t token, std::int64_t step) const {
    float* data = array.data<float>();
    // Position 0 belongs to the start token, so the token sampled at step 0 takes position 1.
    addRows(data, tables().speechEmb.row(token), tables().speechPos.row(step + 1));
    // Both branches receive the same sampled token; from here on they differ only through their
    // cached prompts.
    std::memcpy(data + hidden, data, hidden * sizeof(float));
  }

};

}  // namespace

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(const std::string& text, const std::string& language,
                                                                float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed) const {
  // The lower-cased code serves the support check, the tokenizer and the error alike, so "EN" and
  // "en" behave the same.
  const std::string code = text::lowercased(language);
  if (!C::isSupported(code)) throw ChatterboxError::unsupportedLanguage(code);

  const auto& voice = *models_.voice;
  const std::int64_t condRows = voice.condEmb.rows;
  std::vector<std::int64_t> ids{C::startTextToken};
  const auto encoded = models_.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code);
  ids.insert(ids.end(), encoded.begin(), encoded.end());
  ids.push_back(C::stopTextToken);
  const auto n = static_cast<std::int64_t>(ids.size());
  // `n` already counts the start and stop text tokens, so the maximum reported by textTooLong
  // includes them too.
  const std::int64_t promptLength = condRows + n + 2;
  if (promptLength > C::prefillLength) throw ChatterboxError::textTooLong(n, C::prefillLength - 2 - condRows);

  SplitMix64 rng(seed);
  Request request{models_};
  Result result;

  MLDictionaryFeatureProvider prefillInput;
  prefillInput.set("inputs_embeds", request.buildPrefillEmbeds(ids));
  prefillInput.set("input_len", int32Scalar(static_cast<std::int32_t>(promptLength)));
  const auto prefillStart = Clock::now();
  const auto prefill = models_.prefill->prediction(prefillInput);
  const auto prefillOutputs = outputs(prefill, {"logits", "align_attn", "kv_k", "kv_v"}, "prefill outputs missing");
  result.prefillSeconds = secondsSince(prefillStart);

  const auto state = models_.decode->makeState();
  // The state must hold the prompt's keys and values before the first decode step, since that step
  // passes in only the newest token. This copying falls between the two timers and is counted in
  // neither.
  ChatterboxMLSupport::seedState(*state, *prefillOutputs[2], *prefillOutputs[3], C::layerCount, C::layerElements);

  const auto decodeStart = Clock::now();
  std::uint64_t decodeModelNanoseconds = 0;
  // The range covers the text ids only; the two speech-start rows after them are left out.
  ChatterboxAlignmentAnalyzer analyzer(static_cast<int>(condRows), static_cast<int>(condRows + n));
  std::vector<float> logits = ChatterboxMLSupport::floatBuffer(*prefillOutputs[0]);
  requireCount(logits, 2 * vocabulary, "logits");
  // Prefill yields two query rows, while each decode step yields one. Both use the same column
  // layout, cut to the positions filled so far.
  Rows rows = alignRows(ChatterboxMLSupport::floatBuffer(*prefillOutputs[1]), 2, static_cast<std::size_t>(promptLength));
  auto stepEmbeds = MLMultiArray::make({2, 1, C::hiddenSize}, MLMultiArrayDataType::float32);
  auto curLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  MLDictionaryFeatureProvider decodeInput;
  // Both arrays are set once and rewritten in place on each step; the loop relies on decodeInput
  // seeing the new values.
  decodeInput.set("inputs_embeds", stepEmbeds);
  decodeInput.set("cur_len", curLen);

  // Keeps the prompt plus the sampled tokens below maxContext, so the cache positions and
  // attention columns stay in range.
  const std::int64_t limit = std::min<std::int64_t>(C::maxContext - 1 - promptLength, C::maxNewTokens);
  // Starting with the start token gives the analyzer a previous token on the first step, when
  // nothing has been sampled yet.
  std::vector<std::int64_t> generated{C::startSpeechToken};
  std::vector<std::int32_t> speechTokens;
  std::vector<float> guided;
  for (std::int64_t step = 0;; ++step) {
    // The order matters: the analyzer edits logits, so it must run after guidance and before
    // sample, which turns `guided` into probabilities in place.
    ChatterboxSampling::guidedLogits(logits, vocabulary, cfgWeight, guided);
    analyzer.step(guided, rows, generated.back());
    const std::int64_t token =
        ChatterboxSampling::sample(guided, generated, temperature, repetitionPenalty, minP, topP, rng);
    generated.push_back(token);
    ++result.sampledTokenCount;
    if (token == C::stopSpeechToken) break;
    // Ids at or above speechVocabSize are not passed to the flow model, but they stay in
    // `generated` and are still fed back to the decoder.
    if (token < C::speechVocabSize) speechTokens.push_back(static_cast<std::int32_t>(token));

    request.fillStepEmbeds(*stepEmbeds, token, step);
    // This is the number of positions cached before the current token: promptLength at step 0. The
    // attention row read below is one longer, because it includes the token itself.
    curLen->data<std::int32_t>()[0] = static_cast<std::int32_t>(promptLength + step);
    // The counter is per thread and cumulative, so the difference isolates this one prediction.
    const auto modelBefore = MLModel::forwardNanosecondsOnThisThread();
    const auto decoded = models_.decode->prediction(decodeInput, *state);
    decodeModelNanoseconds += MLModel::forwardNanosecondsOnThisThread() - modelBefore;
    const auto decodeOutputs = outputs(decoded, {"logits", "align_attn"}, "decode outputs missing");
    logits = ChatterboxMLSupport::floatBuffer(*decodeOutputs[0]);
    requireCount(logits, 2 * vocabulary, "logits");
    rows = alignRows(ChatterboxMLSupport::floatBuffer(*decodeOutputs[1]), 1,
                     static_cast<std::size_t>(promptLength + step + 1));
    if (result.sampledTokenCount == limit) break;
  }
  result.decodeSeconds = secondsSince(decodeStart);
  result.decodeModelSeconds = static_cast<double>(decodeModelNanoseconds) / 1e9;

  if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
  const auto promptTokens = static_cast<std::int64_t>(voice.promptTokens.size());
  const auto speechCount = static_cast<std::int64_t>(speechTokens.size());
  // runFlow copies both token lists into fixed slots, so this check has to come first. With 500
  // slots and 250 reference tokens, 251 speech tokens throw and 250 is reported as the maximum.
  if (speechCount + promptTokens > C::flowTokenBucket) {
    throw ChatterboxError::generationTooLong(speechCount, C::flowTokenBucket - promptTokens);
  }
  result.speechTokenCount = speechCount;

  const auto flowStart = Clock::now();
  const auto mel = ChatterboxSpeechStages::runFlow(*models_.flow, voice, speechTokens, buckets, rng);
  result.flowSeconds = secondsSince(flowStart);
  const auto vocoderStart = Clock::now();
  // Each speech token stands for two mel frames, hence the doubled count.
  result.samples = ChatterboxSpeechStages::runVocoder(*models_.vocoder, voice, *mel, 2 * speechCount, buckets, rng);
  result.vocoderSeconds = secondsSince(vocoderStart);
  return result;
}

}  // namespace vocastrand::tts::chatterbox
