/*
 * Turns one text into samples in a fixed chain: normalise and tokenise, embed the prompt, prefill,
 * decode speech tokens one at a time, then flow and vocoder. The prefill's key/value outputs seed
 * a fresh decode state, so the state belongs to this call and each prediction continues from the
 * one before. One generator is handed from the token draws to the flow and then to the vocoder.
 * Adding, dropping or reordering a draw therefore changes the sound for a given seed, even if the
 * tokens stay equal.
 */
#include "speech/tts/chatterbox/ChatterboxNanoSynthesizer.hpp"

#include <algorithm>
#include <cstring>

#include "speech/tts/chatterbox/ChatterboxError.hpp"
#include "speech/tts/chatterbox/ChatterboxMLSupport.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "speech/tts/chatterbox/ChatterboxNanoSampler.hpp"
#include "speech/tts/chatterbox/ChatterboxSpeechStages.hpp"
#include "speech/tts/common/SplitMix64.hpp"

namespace vocastrand::tts::chatterbox {

namespace {

namespace C = ChatterboxNanoConstants;
namespace Stages = ChatterboxSpeechStages;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using platform::ml::MLMultiArrayPtr;

// Row width as std::size_t, so that the byte counts and pointer steps below need no casts.
constexpr std::size_t hidden = C::hiddenSize;

// Conditioning rows, then each text id's row, then the start-of-speech row; the rest stays zero.
MLMultiArrayPtr buildPrefillEmbeds(const ChatterboxNanoModels& models, const std::vector<std::int64_t>& textIds) {
  // Nothing here checks the total length; synthesize() must have rejected a longer prompt first,
  // or the copies run past the array.
  auto array = MLMultiArray::make({1, C::prefillLength, C::hiddenSize}, MLMultiArrayDataType::float32);
  float* row = array->data<float>();
  const auto& cond = models.voice->condEmb;
  std::memcpy(row, cond.values.data(), cond.values.size() * sizeof(float));
  // The copy above goes by values.size() and this step by rows, so the voice must hold exactly
  // rows x hidden values.
  row += cond.rows * static_cast<std::int64_t>(hidden);
  for (const std::int64_t id : textIds) {
    std::memcpy(row, models.tables->textEmb.row(id), hidden * sizeof(float));
    row += hidden;
  }
  std::memcpy(row, models.tables->speechEmb.row(C::startSpeechToken), hidden * sizeof(float));
  return array;
}

}  // namespace

// The models are only read; all that changes during a call lives in local variables, the decode
// state included.
ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(const std::string& text, float temperature,
                                                                        int topK, float topP, float repetitionPenalty,
                                                                        std::uint64_t seed) const {
  const auto& voice = *models_.voice;
  const auto textIds = models_.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
  const std::int64_t condRows = voice.condEmb.rows;
  const auto textCount = static_cast<std::int64_t>(textIds.size());
  // The extra 1 is the start-of-speech row. With 512 prefill rows and 375 conditioning rows, 512 -
  // 1 - 375 = 136 text ids still fit and the 137th throws.
  const std::int64_t promptLength = condRows + textCount + 1;
  if (promptLength > C::prefillLength) throw ChatterboxError::textTooLong(textCount, C::prefillLength - 1 - condRows);

  Result result;
  MLDictionaryFeatureProvider prefillInput;
  prefillInput.set("inputs_embeds", buildPrefillEmbeds(models_, textIds));
  // The input array has a fixed size, so this count is what tells the filled rows from the zero
  // rows behind them.
  prefillInput.set("input_len", Stages::int32Scalar(static_cast<std::int32_t>(promptLength)));
  const auto prefillStart = Stages::Clock::now();
  const auto prefill = models_.prefill->prediction(prefillInput);
  const auto prefillOutputs = Stages::outputs(prefill, {"logits", "kv_k", "kv_v"}, "prefill outputs missing");
  result.prefillSeconds = Stages::secondsSince(prefillStart);

  const auto state = models_.decode->makeState();
  // Indices 1 and 2 follow the name list above: kv_k, then kv_v. The state has to be seeded before
  // the first decode prediction, which continues from the prompt.
  ChatterboxMLSupport::seedState(*state, *prefillOutputs[1], *prefillOutputs[2], C::layerCount, C::layerElements);

  const auto decodeStart = Stages::Clock::now();
  std::uint64_t decodeModelNanoseconds = 0;
  std::vector<float> logits = ChatterboxMLSupport::floatBuffer(*prefillOutputs[0]);
  Stages::requireCount(logits, C::outputVocabSize, "logits");
  // The sampler returns an index into this buffer, so its size bounds the ids that can be drawn.
  logits.resize(C::outputVocabSize);
  auto stepEmbeds = MLMultiArray::make({1, 1, C::hiddenSize}, MLMultiArrayDataType::float32);
  auto curLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  MLDictionaryFeatureProvider decodeInput;
  // Both arrays are registered once and rewritten in place on each step, which spares building a
  // new input per token.
  decodeInput.set("inputs_embeds", stepEmbeds);
  decodeInput.set("cur_len", curLen);

  // The prompt takes at most the prefill's 512 rows, which leaves 1535 - 512 = 1023 or more, so
  // the cap of 1000 new tokens is the smaller bound.
  const std::int64_t stepLimit = std::min<std::int64_t>(C::maxContext - 1 - promptLength, C::maxNewTokens);
  const auto referenceTokens = static_cast<std::int64_t>(voice.promptTokens.size());
  const Stages::Buckets buckets{C::flowTokenBucketOf(models_.capacity), C::melFrameBucketOf(models_.capacity)};
  // Reference tokens and the closing silence share the flow's token bucket with the speech. A
  // bucket of 250 with 100 reference tokens and 3 silence tokens leaves 147. When the reference
  // fills the bucket the budget is 0, and the first speech token throws.
  const std::int64_t speechBudget =
      std::max<std::int64_t>(buckets.flowTokens - referenceTokens, C::silenceTokenCount) - C::silenceTokenCount;

  SplitMix64 rng(seed);
  std::vector<std::int32_t> sampled;
  std::vector<std::int32_t> speechTokens;
  const std::vector<std::int32_t> startHistory{C::startSpeechToken};
  for (std::int64_t step = 0;; ++step) {
    // Before anything is drawn the repetition penalty sees the start token as its history;
    // afterwards it sees the sampled tokens alone.
    const int token = ChatterboxNanoSampler::sample(logits, sampled.empty() ? startHistory : sampled, temperature,
                                                    topK, topP, repetitionPenalty, rng);
    sampled.push_back(token);
    if (token == C::stopSpeechToken) break;
    // Ids from the start token upwards stay in the sampling history and are fed back to the model,
    // but they never reach the flow.
    if (token < C::startSpeechToken) speechTokens.push_back(token);
    if (static_cast<std::int64_t>(speechTokens.size()) > speechBudget) {
      throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speechTokens.size()), speechBudget);
    }

    std::memcpy(stepEmbeds->data<float>(), models_.tables->speechEmb.row(token), hidden * sizeof(float));
    // Counts the rows already given to the model: for a prompt of 40 rows the first step passes
    // 40, the next 41.
    curLen->data<std::int32_t>()[0] = static_cast<std::int32_t>(promptLength + step);
    const auto modelBefore = MLModel::forwardNanosecondsOnThisThread();
    const auto decoded = models_.decode->prediction(decodeInput, *state);
    // The thread's counter is read before and after, so only this prediction's model time is
    // added; decodeSeconds also covers sampling and copying.
    decodeModelNanoseconds += MLModel::forwardNanosecondsOnThisThread() - modelBefore;
    logits = ChatterboxMLSupport::floatBuffer(*Stages::outputs(decoded, {"logits"}, "decode outputs missing")[0]);
    Stages::requireCount(logits, C::outputVocabSize, "logits");
    logits.resize(C::outputVocabSize);
    // Reaching the limit is no error: the tokens drawn so far are spoken.
    if (step + 1 == stepLimit) break;
  }
  result.decodeSeconds = Stages::secondsSince(decodeStart);
  result.decodeModelSeconds = static_cast<double>(decodeModelNanoseconds) / 1e9;
  result.sampledTokenCount = static_cast<std::int64_t>(sampled.size());

  if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
  // Appended after the budget check, which has already reserved this room.
  speechTokens.insert(speechTokens.end(), C::silenceTokenCount, C::silenceToken);
  result.speechTokenCount = static_cast<std::int64_t>(speechTokens.size());

  const auto flowStart = Stages::Clock::now();
  const auto mel = Stages::runFlow(*models_.flow, voice, speechTokens, buckets, rng);
  result.flowSeconds = Stages::secondsSince(flowStart);
  const auto vocoderStart = Stages::Clock::now();
  // Two mel frames per token, silence included: 97 speech tokens and 3 of silence make 200 frames.
  result.samples = Stages::runVocoder(*models_.vocoder, voice, *mel, 2 * result.speechTokenCount, buckets, rng);
  result.vocoderSeconds = Stages::secondsSince(vocoderStart);
  return result;
}

}  // namespace vocastrand::tts::chatterbox
