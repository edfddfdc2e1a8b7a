/*
 * Keeps the settings, models, step buffers and vocabulary bias of a streaming recognizer and picks
 * tokens from logits. One mutex guards this state: public methods take it and hand over to the
 * variants ending in Locked, which expect it to be held. installModels swaps configuration, models
 * and tokenizer together, along with the options and buffers that depend on them. It leaves the
 * vocabulary bias alone, so rebuildVocabularyBias has to follow for the bias to use a new
 * tokenizer. During decoding, selectTokenLocked adds the bias to the logits, and
 * observeEmittedToken tells the bias what came out.
 */
#include "speech/asr/streaming/multilingual/StreamingNemotronMultilingualAsrManager.hpp"

#include <algorithm>
#include <thread>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/dsp/VectorMath.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualBuffers.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualEnvironment.hpp"
#include "speech/asr/streaming/multilingual/NemotronMultilingualModelFiles.hpp"

namespace vocastrand::asr::streaming {

namespace fs = std::filesystem;
using platform::ml::MLModel;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
namespace Buffers = NemotronMultilingualBuffers;
namespace Files = NemotronMultilingualModelFiles;

namespace {

// Asked before a 64-bit id is narrowed, since the cast would otherwise turn an id that is too
// large into a different one.
bool fitsInt32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// The shortest decimal that reads back as the same float, with ".0" on whole numbers ("1.0",
// "-2.5", "1e-05", "inf", "nan").
std::string floatText(float value) {
  char buffer[64];
  // Without a precision std::to_chars writes the shortest form that reads back exactly, and 64
  // characters are ample for a float.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// The thread count is at least 1 because hardware_concurrency may answer 0 when the number is
// unknown, and 1 / 2 is 0 as well. Eight processors give 4 threads.
platform::ml::MLModelConfiguration StreamingNemotronMultilingualAsrManager::defaultModelConfiguration() {
  platform::ml::MLModelConfiguration configuration;
  configuration.allowLowPrecisionAccumulationOnGPU = true;
  configuration.computeUnits = platform::ml::MLComputeUnits::cpuAndNeuralEngine;
  // The next chunk's encoder runs on a second thread while a chunk decodes: each thread gets half
  // the processors, so the two together stay within them.
  configuration.intraOpThreads = std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
  return configuration;
}

// The last token and the prompt id are read from config_, so config_ has to be declared before
// both in the class: members are initialized in declaration order, whatever the order written
// here.
StreamingNemotronMultilingualAsrManager::StreamingNemotronMultilingualAsrManager(
    std::optional<platform::ml::MLModelConfiguration> configuration)
    : mlConfiguration_(configuration ? std::move(*configuration) : defaultModelConfiguration()),
      lastToken_(static_cast<std::int32_t>(config_.blankIdx)),
      currentPromptId_(static_cast<std::int32_t>(config_.defaultPromptId)) {}

// Everything changes under one lock, so no other locked method sees new models beside an old
// configuration. The recurrent state and the mel cache are not touched here.
void StreamingNemotronMultilingualAsrManager::installModels(
    NemotronMultilingualStreamingConfig config, NemotronMultilingualModels models,
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer, std::optional<fs::path> modelDirectory,
    std::optional<platform::ml::MLModelConfiguration> mlConfiguration) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
  models_ = std::move(models);
  tokenizer_ = std::move(tokenizer);
  // A directory or configuration that is not given leaves the earlier one in force;
  // loadLogitsStepDecoderForVocabularyLocked later loads from these two.
  if (modelDirectory) modelDirectory_ = std::move(modelDirectory);
  if (mlConfiguration) mlConfiguration_ = std::move(*mlConfiguration);
  melExtractor_.emplace(config_.melFeatures);
  prefetchMelExtractor_.emplace(config_.melFeatures);
  // These options are made from the models just moved in, so this block has to come after the
  // assignment to models_. For a model that is not in the set the pointer passed is null.
  encoderPredictionOptions_ = Files::makePredictionOptions(models_.encoder.get());
  decoderPredictionOptions_ = Files::makePredictionOptions(models_.decoder.get());
  jointPredictionOptions_ = Files::makePredictionOptions(models_.joint.get());
  decoderJointPredictionOptions_ = Files::makePredictionOptions(models_.decoderJoint.get());
  decoderJointArgmaxPredictionOptions_ = Files::makePredictionOptions(models_.decoderJointArgmax.get());
  decoderJointNoEncProjPredictionOptions_ = Files::makePredictionOptions(models_.decoderJointNoEncProj.get());
  jointNoEncProjBatchedPredictionOptions_ = Files::makePredictionOptions(models_.jointNoEncProjBatched.get());
  // A step input that cannot be made is left absent: the chunk loop then makes one per step.
  const auto made = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type) -> std::shared_ptr<MLMultiArray> {
    try {
      return MLMultiArray::make(std::move(shape), type);
    } catch (const platform::ml::MLModelError&) {
      return nullptr;
    }
  };
  encoderStepBuf_ = made({1, config_.encoderDim, 1}, MLMultiArrayDataType::float32);
  encoderProjStepBuf_ = made({1, 1, projectedWidth}, MLMultiArrayDataType::float32);
  encProjBatchReusable_.reset();
  tokenInputBuf_ = made({1, 1}, MLMultiArrayDataType::int32);
  tokenLenBuf_ = made({1}, MLMultiArrayDataType::int32);
  // The token buffer holds one token per step, so the length is written once here and needs no
  // update per step.
  if (tokenLenBuf_) tokenLenBuf_->data<std::int32_t>()[0] = 1;
  setPromptIdLocked(config_.defaultPromptId);  // a default outside 32 bits keeps the prompt in force
  // Blank stands for "nothing emitted yet"; an index outside 32 bits falls back to 0.
  lastToken_ = fitsInt32(config_.blankIdx) ? static_cast<std::int32_t>(config_.blankIdx) : 0;
}

// --- Settings ---

bool StreamingNemotronMultilingualAsrManager::setPromptIdLocked(std::int64_t promptId) {
  // 2147483647 is accepted and 2147483648 refused. A refused id changes nothing, so the prompt in
  // use stays.
  if (!fitsInt32(promptId)) {
    logger_.warning("Prompt id " + std::to_string(promptId) + " does not fit 32 bits; ignoring");
    return false;
  }
  currentPromptId_ = static_cast<std::int32_t>(promptId);
  return true;
}

// Sets prompt and language together and, with the forced prefix on, seeds the decoder at once. An
// absent language is logged as "auto" and seeds nothing.
void StreamingNemotronMultilingualAsrManager::setLanguage(const std::optional<std::string>& language) {
  std::lock_guard lock(mutex_);
  const std::int64_t prompt = config_.promptId(language);
  setPromptIdLocked(prompt);
  currentLanguageCode_ = language;
  // Logs the prompt actually in force, which is still the earlier one if the new id was refused
  // above.
  logger_.info("Prompt id set to " + std::to_string(currentPromptId_) + " for language " + language.value_or("auto"));
  if (!useForcedPrefix_) return;
  try {
    // Runs after currentLanguageCode_ is assigned, because the seed's tag is looked up from it. A
    // failure is logged and not passed on: the new language and prompt stand without the seed.
    applyForcedPrefixIfNeededLocked();
  } catch (const std::exception& error) {
    logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
  }
}

void StreamingNemotronMultilingualAsrManager::setForcedPrefix(bool enabled) {
  std::lock_guard lock(mutex_);
  useForcedPrefix_ = enabled;
  logger_.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
  // Switching off stops later seeding but does not undo a seed already made: the recurrent state
  // and the last token stay.
  if (!enabled) return;
  try {
    applyForcedPrefixIfNeededLocked();
  } catch (const std::exception& error) {
    logger_.error(std::string("Forced prefix seeding failed: ") + error.what());
  }
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeededLocked() {
  // Seeds the prediction network with the language's tag; needs the network's recurrent state,
  // which exists only once a stream state has been built over loaded models.
  if (!useForcedPrefix_ || !currentLanguageCode_ || !tokenizer_ || !models_.decoder || !hState_ || !cState_) return;
  const auto id = tokenizer_->langTagTokenId(*currentLanguageCode_);
  if (!id) {
    logger_.info("Forced prefix: no lang-tag token for " + *currentLanguageCode_ + "; skipping seed");
    return;
  }
  // Uses arrays of its own, so seeding also works when the shared token buffers could not be made.
  // An exception from here or from the prediction goes to setLanguage or setForcedPrefix, which
  // log it.
  auto token = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
  token->data<std::int32_t>()[0] = static_cast<std::int32_t>(*id);
  auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
  length->data<std::int32_t>()[0] = 1;
  const auto output = models_.decoder->prediction(platform::ml::MLDictionaryFeatureProvider(
      {{"token", token}, {"token_length", length}, {"h_in", hState_}, {"c_in", cState_}}));
  auto h = output.multiArray("h_out");
  auto c = output.multiArray("c_out");
  // Both outputs are checked before either is stored, so the two states stay a pair from the same
  // decoder step.
  if (!h || !c) {
    logger_.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
    return;
  }
  hState_ = std::move(h);
  cState_ = std::move(c);
  // The recurrent state has now consumed the tag, so the last token has to name it too.
  lastToken_ = static_cast<std::int32_t>(*id);
  // Fills in the language if none was detected so far; detectedLanguage then reports the chosen
  // language. One found earlier is kept.
  if (!firstDetectedLanguage_) firstDetectedLanguage_ = currentLanguageCode_;
  logger_.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*id) + " for " +
               *currentLanguageCode_);
}

bool StreamingNemotronMultilingualAsrManager::forcedPrefixEnabled() const {
  std::lock_guard lock(mutex_);
  return useForcedPrefix_;
}

void StreamingNemotronMultilingualAsrManager::setPromptId(std::int64_t promptId) {
  std::lock_guard lock(mutex_);
  setPromptIdLocked(promptId);
}

std::int64_t StreamingNemotronMultilingualAsrManager::promptId() const {
  std::lock_guard lock(mutex_);
  return currentPromptId_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::currentLanguageCode() const {
  std::lock_guard lock(mutex_);
  return currentLanguageCode_;
}

std::optional<std::string> StreamingNemotronMultilingualAsrManager::detectedLanguage() const {
  std::lock_guard lock(mutex_);
  return firstDetectedLanguage_;
}

void StreamingNemotronMultilingualAsrManager::setPartialCallback(TranscriptCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

bool StreamingNemotronMultilingualAsrManager::hasPartialCallback() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(partialCallback_);
}

bool StreamingNemotronMultilingualAsrManager::appendTerminalPunctuation() const {
  std::lock_guard lock(mutex_);
  return appendTerminalPunctuation_;
}

void StreamingNemotronMultilingualAsrManager::setAppendTerminalPunctuation(bool append) {
  std::lock_guard lock(mutex_);
  appendTerminalPunctuation_ = append;
}

// --- Read-only state ---

NemotronMultilingualStreamingConfig StreamingNemotronMultilingualAsrManager::config() const {
  // Returns a copy made under the lock. A reference would be read after the lock is gone, while
  // installModels may be assigning the member.
  std::lock_guard lock(mutex_);
  return config_;
}

platform::ml::MLModelConfiguration StreamingNemotronMultilingualAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

std::optional<fs::path> StreamingNemotronMultilingualAsrManager::modelDirectory() const {
  std::lock_guard lock(mutex_);
  return modelDirectory_;
}

std::shared_ptr<const NemotronMultilingualTokenizer> StreamingNemotronMultilingualAsrManager::tokenizer() const {
  std::lock_guard lock(mutex_);
  return tokenizer_;
}

NemotronMultilingualModels StreamingNemotronMultilingualAsrManager::models() const {
  // Copies the pointers, not the models, so a caller can go on using a set that installModels has
  // since replaced.
  std::lock_guard lock(mutex_);
  return models_;
}

std::optional<platform::ml::MLPredictionOptions> StreamingNemotronMultilingualAsrManager::predictionOptions(
    const std::string& key) const {
  std::lock_guard lock(mutex_);
  // The keys follow the asset names, such as "decoder_joint_argmax"; an unknown key gives no
  // options.
  if (key == "encoder") return encoderPredictionOptions_;
  if (key == "decoder") return decoderPredictionOptions_;
  if (key == "joint") return jointPredictionOptions_;
  if (key == "decoder_joint") return decoderJointPredictionOptions_;
  if (key == "decoder_joint_argmax") return decoderJointArgmaxPredictionOptions_;
  if (key == "decoder_joint_noencproj") return decoderJointNoEncProjPredictionOptions_;
  if (key == "joint_noencproj_batched") return jointNoEncProjBatchedPredictionOptions_;
  return std::nullopt;
}

std::int32_t StreamingNemotronMultilingualAsrManager::lastToken() const {
  std::lock_guard lock(mutex_);
  return lastToken_;
}

std::int64_t StreamingNemotronMultilingualAsrManager::absoluteFrameBase() const {
  std::lock_guard lock(mutex_);
  return absoluteFrameBase_;
}

StreamingNemotronMultilingualAsrManager::Counters StreamingNemotronMultilingualAsrManager::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

// --- Custom vocabulary ---

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<ctc::CustomVocabularyTerm> terms) {
  std::lock_guard lock(mutex_);
  // The terms are stored first and stay stored even if no bias can be built, so a later rebuild
  // with other models or a tokenizer can use them.
  vocabularyTerms_ = std::move(terms);
  rebuildVocabularyBiasLocked();
}

void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
  std::lock_guard lock(mutex_);
  rebuildVocabularyBiasLocked();
}

void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBiasLocked() {
  // An empty list is how the bias is switched off. Without a tokenizer there are no pieces to
  // match, so the bias is dropped while the terms wait.
  if (vocabularyTerms_.empty() || !tokenizer_) {
    vocabularyBias_.reset();
    return;
  }
  const bool bareDecoderAndJoint = models_.decoder && models_.joint;
  // True when the fused-argmax decoder is the one way to step: no decoder_joint_noencproj, no
  // decoder_joint and no separate decoder and joint pair. That model yields a chosen token instead
  // of logits, so there would be nothing to add a bonus to.
  if (!models_.decoderJointNoEncProj && models_.decoderJointArgmax && !models_.decoderJoint && !bareDecoderAndJoint) {
    loadLogitsStepDecoderForVocabularyLocked();
    // The loader reports failure by leaving the model empty, so the pointer is tested again.
    if (!models_.decoderJoint) {
      vocabularyBias_.reset();
      logger_.error(
          "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
          "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
          "decoder_joint_noencproj or decoder_joint asset to enable it.");
      return;
    }
  }
  std::size_t heavy = 0;
  for (const auto& term : vocabularyTerms_) {
    // Same limit as in effectiveBoost, which does the actual replacing; this count just feeds the
    // warning. A weight of exactly 6.0 is not heavy.
    if (term.weight && *term.weight > NemotronVocabularyBias::maxTermBoost) ++heavy;
  }
  if (heavy > 0) {
    logger_.warning("Custom vocabulary: " + std::to_string(heavy) +
                    " term(s) with weight > 6.0 use the 4.5 default instead (a weight that large is a CTC "
                    "rescoring value, not a per-token logit bonus)");
  }
  std::map<std::int64_t, std::string> pieces;
  for (std::int64_t id = 0; id < config_.vocabSize; ++id) {
    // Ids for which the tokenizer has no piece are left out, so they can neither get a bonus nor
    // extend a match.
    if (auto piece = tokenizer_->rawToken(id)) pieces.emplace(id, std::move(*piece));
  }
  // Replaces the earlier bias together with its record of emitted pieces, so an entry half spelled
  // at this moment is no longer continued.
  vocabularyBias_ = NemotronVocabularyBias::make(vocabularyTerms_, pieces, NemotronVocabularyBias::defaultBoost);
  if (!vocabularyBias_) {
    logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
  } else if (!models_.decoderJointNoEncProj && models_.decoderJointArgmax) {
    // A logits path is certain here: decoder_joint, or the separate decoder and joint, since the
    // branch above returned otherwise.
    logger_.info(
        "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
        "(decoder_joint_argmax) asset so emissions can be biased");
  }
}

void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabularyLocked() {
  // Nothing to do when the model is already there, and nowhere to look when the models were
  // installed without a directory.
  if (models_.decoderJoint || !modelDirectory_) return;
  const auto& file = Files::modelFile("decoder_joint");
  if (!Files::modelPresent(*modelDirectory_, file)) return;
  try {
    const fs::path bundle = Files::locateModelBundle(*modelDirectory_, file.compiledName, file.packageName, logger_);
    // Loaded with the configuration kept from installModels, so this decoder runs under the same
    // settings as the rest of the set.
    models_.decoderJoint = MLModel::load(bundle, mlConfiguration_);
  } catch (const std::exception& error) {
    // A load failure ends in a warning, not an exception; rebuildVocabularyBiasLocked then notices
    // the empty model and turns the bias off.
    logger_.warning("Custom vocabulary: failed to load decoder_joint from " + modelDirectory_->string() + ": " +
                    error.what());
    return;
  }
  // installModels made these options while the model was absent, so they have to be made anew for
  // the one just loaded.
  decoderJointPredictionOptions_ = Files::makePredictionOptions(models_.decoderJoint.get());
  logger_.info(
      "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so biased "
      "decoding uses B1");
}

bool StreamingNemotronMultilingualAsrManager::vocabularyBiasPrefersLogits() const {
  std::lock_guard lock(mutex_);
  // Asks for a bias and for a model set that can take it: decoder_joint, or decoder and joint
  // together. The decoder_joint_noencproj model is not considered, so a set with that one alone
  // answers false.
  return vocabularyBias_ && (models_.decoderJoint || (models_.decoder && models_.joint));
}

bool StreamingNemotronMultilingualAsrManager::hasVocabularyBias() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(vocabularyBias_);
}

std::vector<NemotronVocabularyBias::Candidate> StreamingNemotronMultilingualAsrManager::vocabularyCandidates() {
  std::lock_guard lock(mutex_);
  if (!vocabularyBias_) return {};
  // Copied into the result while the lock is held, because the bias's own list changes with the
  // next observed token. Asking may fill the bias's cache, so the method is not const.
  return vocabularyBias_->candidates();
}

void StreamingNemotronMultilingualAsrManager::observeEmittedToken(std::int64_t tokenId) {
  std::lock_guard lock(mutex_);
  // Informs the bias alone; lastToken_ is not changed here.
  if (vocabularyBias_) vocabularyBias_->observe(tokenId);
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(std::span<const float> logits) {
  std::lock_guard lock(mutex_);
  return selectTokenLocked(logits);
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectTokenLocked(std::span<const float> logits) {
  // Guards the search and the indexing below; token 0 is the answer when there is nothing to
  // choose from.
  if (logits.empty()) return 0;
  const auto base = static_cast<std::int64_t>(platform::dsp::maximumIndex(logits.data(), logits.size()));
  if (!vocabularyBias_) return base;
  const auto& candidates = vocabularyBias_->candidates();
  if (candidates.empty()) return base;
  std::int64_t chosen = base;
  // Starts from the plain winner's logit without a bonus. If the winner is a candidate itself, the
  // loop raises this bar to its boosted score.
  float best = logits[static_cast<std::size_t>(base)];
  const auto count = static_cast<std::int64_t>(logits.size());
  for (const auto& candidate : candidates) {
    // Candidate ids come from the tokenizer's vocabulary, while the logits come from a model. An
    // id beyond their end would read outside the span.
    if (candidate.tokenId < 0 || candidate.tokenId >= count) continue;
    const float score = logits[static_cast<std::size_t>(candidate.tokenId)] + candidate.boost;
    // With logits 1.0, 3.0 and 2.0, token 2 wins with a bonus of 1.5, as 3.5 > 3.0. With a bonus
    // of 1.0 it merely ties, and the strict comparison keeps token 1. Blank can be outscored in
    // the same way.
    if (score > best) {
      best = score;
      chosen = candidate.tokenId;
    }
  }
  if (chosen != base && NemotronMultilingualEnvironment::biasLogEnabled()) {
    const auto pieceText = [&](std::int64_t id) -> std::string {
      if (!tokenizer_) return "?";
      return tokenizer_->rawToken(id).value_or("?");
    };
    // Blank is named directly, because the tokenizer may have no piece for its index.
    const std::string baseText = base == config_.blankIdx ? "<blank>" : pieceText(base);
    // Both numbers are the plain logits without the bonus, so the chosen token shows the lower or
    // an equal one, for example 3.0 before the arrow and 2.0 after it.
    const std::string line = "bias-flip: '" + baseText + "'(" + floatText(logits[static_cast<std::size_t>(base)]) +
                             ") -> '" + pieceText(chosen) + "'(" +
                             floatText(logits[static_cast<std::size_t>(chosen)]) + ")\n";
    std::fputs(line.c_str(), stderr);
  }
  return chosen;
}

// --- The chunk loop's arrays ---

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::prependMelCache(
    const MLMultiArray& chunkMel) const {
  // Locked because the kept mel cache and the configuration are read together; the cache pointer
  // is null while none is kept.
  std::lock_guard lock(mutex_);
  return Buffers::prependMelCache(melCache_.get(), chunkMel, config_.totalMelFrames, config_.melFeatures,
                                  config_.preEncodeCache);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractMelCache(
    const MLMultiArray& chunkMel) const {
  std::lock_guard lock(mutex_);
  return Buffers::extractMelCache(chunkMel, config_.melFeatures, config_.preEncodeCache);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::sliceDecoderOutput(
    const MLMultiArray& output) const {
  // Takes no lock, as it reads its argument and no member; the step helpers that follow work the
  // same way.
  return Buffers::sliceDecoderOutput(output);
}

void StreamingNemotronMultilingualAsrManager::fillEncoderStep(MLMultiArray& destination, const MLMultiArray& encoded,
                                                              std::int64_t timeIndex) const {
  Buffers::fillEncoderStep(destination, encoded, timeIndex);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractEncoderStep(
    const MLMultiArray& encoded, std::int64_t timeIndex) const {
  return Buffers::extractEncoderStep(encoded, timeIndex);
}

void StreamingNemotronMultilingualAsrManager::fillEncoderProjStep(MLMultiArray& destination,
                                                                  const MLMultiArray& projected,
                                                                  std::int64_t timeIndex) const {
  Buffers::fillEncoderProjStep(destination, projected, timeIndex);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::extractEncoderProjStep(
    const MLMultiArray& projected, std::int64_t timeIndex) const {
  return Buffers::extractEncoderProjStep(projected, timeIndex);
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::encoderStepBuffer() const {
  std::lock_guard lock(mutex_);
  // Hands out the manager's own array, not a copy, so its contents change when the next step is
  // written into it. It is null if installModels could not make it.
  return encoderStepBuf_;
}

std::shared_ptr<MLMultiArray> StreamingNemotronMultilingualAsrManager::encoderProjStepBuffer() const {
  std::lock_guard lock(mutex_);
  return encoderProjStepBuf_;
}

bool StreamingNemotronMultilingualAsrManager::countChunkAndGate(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  return countChunkAndGateLocked(samples);
}

// Returns true when the chunk is to be skipped as silence, which takes an unbroken run of quiet
// chunks.
bool StreamingNemotronMultilingualAsrManager::countChunkAndGateLocked(std::span<const float> samples) {
  ++counters_.chunkCount;
  // A threshold of 0 switches the gate off. The chunk has been counted by then, so chunkCount
  // includes skipped and ungated chunks alike.
  if (NemotronMultilingualEnvironment::vadRmsThreshold() == 0) return false;
  if (!NemotronMultilingualEnvironment::quietUnderGate(samples)) {
    // One chunk that is not quiet starts the count over, so a new full run of quiet ones is needed
    // before the next skip.
    vadConsecutiveLowChunks_ = 0;
    return false;
  }
  ++vadConsecutiveLowChunks_;
  // With a hangover of 3, the first two quiet chunks are still processed, and the third and those
  // after it are skipped until a louder one comes.
  if (vadConsecutiveLowChunks_ < NemotronMultilingualEnvironment::vadHangoverChunks()) return false;
  ++counters_.vadSkipCount;
  // A skipped chunk still moves the frame base on, so frames of later speech keep their place in
  // the stream. One frame stands for 1280 samples: 8960 samples add 7, and 10000 also add 7,
  // because the division drops the remainder.
  absoluteFrameBase_ += static_cast<std::int64_t>(samples.size()) / 1280;
  return true;
}

}  // namespace vocastrand::asr::streaming
