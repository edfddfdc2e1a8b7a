/*
 * Turns text into audio samples by running three models in turn. The prompt ids go through the
 * prefill model, whose last logits start the sampling and whose key and value arrays seed the
 * decoder state. The loop then alternates between drawing a token and feeding it back to get the
 * next logits, and the speech codes among the drawn tokens go to the codec model. The decoder
 * state and the random generator are local to each call, so calls share just the loaded models.
 */
#include "speech/tts/neutts/NeuTtsSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <string>

#include "speech/models/FileSystem.hpp"
#include "speech/tts/neutts/NeuTtsConstants.hpp"
#include "speech/tts/neutts/NeuTtsPrompt.hpp"

namespace vocastrand::neutts {
namespace {

using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

constexpr const char* endToken = "<|SPEECH_GENERATION_END|>";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The named output, or missingOutput(`reported`) when the prediction has no array of that name.
std::shared_ptr<MLMultiArray> outputArray(const MLDictionaryFeatureProvider& outputs, const std::string& name,
                                          const std::string& reported) {
  const auto value = outputs.featureValue(name);
  if (!value || !value->multiArrayValue()) throw NeuTtsSynthesisError::missingOutput(reported);
  return value->multiArrayValue();
}

}  // namespace

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(std::string_view text, std::string_view speaker,
                                                        std::string_view emotion, float temperature, int topK,
                                                        std::uint64_t seed) const {
  const auto& speakers = NeuTtsConstants::speakers;
  // The name becomes part of a file path below, so it must match the fixed list before that path
  // is built.
  if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end()) {
    throw NeuTtsPromptError::unknownSpeaker(std::string(speaker));
  }
  const auto referencePath = NeuTtsModels::speakerReferencePath(models_.repoDir, speaker);
  const auto reference =
      NeuTtsPrompt::SpeakerReference::decode(models::readWholeFile(referencePath), referencePath.string());
  const auto& tokenizer = *models_.tokenizer;
  const std::vector<int> ids = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
  const int promptLength = static_cast<int>(ids.size());
  // Looked up before any model runs, so a tokenizer without this token fails before the cost of
  // the prefill.
  const int endId = NeuTtsPrompt::special(tokenizer, endToken);

  Result result;
  // Prefill over the whole window.
  auto start = Clock::now();
  auto inputIds = MLMultiArray::make({1, NeuTtsConstants::prefillLength}, MLMultiArrayDataType::int32);
  // buildIds throws above 768 ids, the size of the window, so this copy cannot run past the array.
  // input_len tells the model how many of the positions are prompt.
  std::copy(ids.begin(), ids.end(), inputIds->data<std::int32_t>());
  auto inputLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  inputLength->data<std::int32_t>()[0] = promptLength;
  const auto prefilled = models_.prefill->prediction(
      MLDictionaryFeatureProvider({{"input_ids", inputIds}, {"input_len", inputLength}}));
  // All three lookups report this joint name, so a missingOutput error does not tell which of the
  // arrays was absent.
  const std::string prefillOutputs = "logits_last/kv_k/kv_v";
  const auto logitsLast = outputArray(prefilled, "logits_last", prefillOutputs);
  const auto kvK = outputArray(prefilled, "kv_k", prefillOutputs);
  const auto kvV = outputArray(prefilled, "kv_v", prefillOutputs);
  result.prefillSeconds = secondsSince(start);

  auto state = models_.decode->makeState();
  // Seeding runs between the two timers, so neither prefillSeconds nor decodeSeconds includes it.
  seedState(*state, *kvK, *kvV);

  // Token loop: the token drawn from the logits of position p is fed at p + 1.
  start = Clock::now();
  // sampleTopK advances this copy in place, so successive draws continue one random sequence that
  // starts at the seed.
  std::uint64_t generator = seed;
  std::vector<float> logits;
  readFloats(*logitsLast, logits);
  auto stepToken = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  auto stepPosition = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  // Built once for the whole loop: each step overwrites the token and position in the two arrays
  // given here, so the provider has to refer to those arrays.
  const MLDictionaryFeatureProvider stepInputs({{"input_ids", stepToken}, {"cur_len", stepPosition}});
  std::vector<int> generated;
  // The prefill's logits belong to the last prompt position. With 300 prompt ids this starts at
  // 299, and the first drawn token is fed at 300.
  int position = promptLength - 1;
  while (true) {
    // Counts the tokens drawn so far. With a minimum of 50, the end token is excluded from draws 1
    // to 50 and can first appear as draw 51.
    const bool endAllowed = generated.size() >= static_cast<std::size_t>(NeuTtsConstants::minNewTokens);
    const int token = sampleTopK(logits, topK, temperature, endAllowed ? std::nullopt : std::optional<int>(endId),
                                 generator);
    generated.push_back(token);
    // The end token is recorded, and so counted, but never fed to the decoder.
    if (token == endId) break;
    ++position;
    stepToken->data<std::int32_t>()[0] = token;
    stepPosition->data<std::int32_t>()[0] = position;
    const auto stepped = models_.decode->prediction(stepInputs, *state);
    readFloats(*outputArray(stepped, "logits", "logits"), logits);
    // Equality is enough because position rises by one per step and starts below the limit, the
    // prompt being at most 768 ids. With 300 prompt ids, positions 300 to 2046 allow at most 1747
    // tokens; the logits of the last step are read but not sampled.
    if (position == NeuTtsConstants::lastFedPosition) break;
  }
  result.decodeSeconds = secondsSince(start);
  result.generatedTokenCount = static_cast<int>(generated.size());

  const std::vector<int> codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
  // The end token and other non-speech ids were dropped above, so the list can be empty even
  // though tokens were drawn. Stopping here keeps decodeCodes from building an input of length
  // zero.
  if (codes.empty()) throw SynthesisError::noSpeechGenerated();
  result.codeCount = static_cast<int>(codes.size());

  start = Clock::now();
  result.samples = decodeCodes(codes);
  result.codecSeconds = secondsSince(start);
  return result;
}

// Sizes the codec input to the actual number of codes, without padding, and cuts off those beyond
// maxCodecCodes: 2300 codes give an input of 2000, while the caller's codeCount still says 2300.
std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<int>& codes) const {
  const auto count = std::min<std::size_t>(codes.size(), NeuTtsConstants::maxCodecCodes);
  auto input = MLMultiArray::make({1, static_cast<std::int64_t>(count)}, MLMultiArrayDataType::int32);
  std::copy(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(count), input->data<std::int32_t>());
  const auto decoded = models_.codec->prediction(MLDictionaryFeatureProvider({{"codes", input}}));
  return floatBuffer(*outputArray(decoded, "audio", "audio"));
}

}  // namespace vocastrand::neutts
