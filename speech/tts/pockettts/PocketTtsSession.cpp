/*
 * Speaks queued texts on one background thread and hands out audio frames through a channel. A
 * session is made by one of two factories, for models with an explicit key/value cache or for a
 * state-holding engine; start launches generateLoop, which splits each text into chunks and sends
 * them to the matching generateChunk variant. Every chunk starts again from the voice's state,
 * while the Mimi state and the random generator run on across chunks. Stopping works by request:
 * requestStop signals the token and closes the text queue, and the loop then ends the frame
 * channel.
 */
#include "speech/tts/pockettts/PocketTtsSession.hpp"

#include <cmath>
#include <exception>
#include <utility>

#include "platform/core/DomainError.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/pockettts/PocketTtsChunkFrames.hpp"
#include "speech/tts/pockettts/PocketTtsFlowDecoding.hpp"
#include "speech/tts/pockettts/PocketTtsTextPreparation.hpp"

namespace vocastrand::tts::pockettts {

namespace synth = PocketTtsSynthesizer;

namespace {

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The conditioning rows of a chunk's embeddings in one block, reserved at its final size.
std::vector<float> flatten(const std::vector<std::vector<float>>& embeddings) {
  // One allocation is enough when every row holds embeddingDim values; the prefill calls are given
  // the row count separately.
  std::vector<float> flat;
  flat.reserve(embeddings.size() * PocketTtsConstants::embeddingDim);
  for (const auto& row : embeddings) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

// Checks the range before the cast, because converting NaN or an out-of-range float to int is
// undefined. kvCacheMaxLen itself is accepted, and a fraction is dropped: 130.9 gives 130.
int truncatedPosition(float position) {
  if (!std::isfinite(position) || position < 0.0f || position > float(PocketTtsConstants::kvCacheMaxLen)) {
    throw PocketTTSError::processingFailed("PocketTTS state engine position out of range");
  }
  return static_cast<int>(position);
}

}  // namespace

// The voice already fills part of the cache, so the token budget of a chunk is worked out from its
// position. Both values must be computed before parts is moved into the constructor.
std::shared_ptr<PocketTtsSession> PocketTtsSession::make(Common common, KVCacheParts parts) {
  const int position = synth::kvCachePosition(parts.voiceKVSnapshot);
  const int budget = synth::effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, position);
  return std::make_shared<PocketTtsSession>(Private{}, std::move(common), std::move(parts), std::nullopt, position,
                                            budget);
}

// As above, but the position comes from the voice data and the caller chooses the starting limit.
std::shared_ptr<PocketTtsSession> PocketTtsSession::make(Common common, StateParts parts, int maxTokensPerChunk) {
  const int position = synth::voiceCachePosition(parts.voiceData);
  const int budget = synth::effectiveMaxTokensPerChunk(maxTokensPerChunk, position);
  return std::make_shared<PocketTtsSession>(Private{}, std::move(common), std::nullopt, std::move(parts), position,
                                            budget);
}

// mimiState_ and rng_ read common_, so common_ has to stay declared before them in the class. Both
// are set up once per session, which keeps the audio continuous between chunks and makes the
// random sequence depend on the seed and on all earlier frames.
PocketTtsSession::PocketTtsSession(Private, Common common, std::optional<KVCacheParts> kvParts,
                                   std::optional<StateParts> stateParts, int voiceCachePosition, int maxTokensPerChunk)
    : frameChannel_(std::make_shared<Channel<synth::AudioFrame>>()),
      frames_(frameChannel_),
      texts_(std::make_shared<Channel<std::string>>()),
      common_(std::move(common)),
      kvParts_(std::move(kvParts)),
      stateParts_(std::move(stateParts)),
      voiceCachePosition_(voiceCachePosition),
      maxTokensPerChunk_(maxTokensPerChunk),
      mimiState_(common_.mimiState),
      rng_(common_.seed) {}

PocketTtsSession::~PocketTtsSession() {
  requestStop();
  // Releases a consumer still waiting for frames. The termination handler does nothing at this
  // point, since its weak pointer to this object has already expired.
  frameChannel_->finish();
  if (!generation_.joinable()) return;
  // The last reference may be dropped by the generation thread itself as it leaves.
  if (generation_.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself, and destroying a joinable std::thread ends the program, so the
    // handle is let go.
    generation_.detach();
  } else {
    generation_.join();
  }
}

void PocketTtsSession::enqueue(std::string text) { texts_->yield(std::move(text)); }

// Closes the queue without a stop request, so the loop ends when next has nothing more to give
// instead of breaking off the current chunk.
void PocketTtsSession::finish() { texts_->finish(); }

// Takes no lock, because cancel calls it while holding mutex_ and the termination handler may call
// it on the generation thread. It may be called repeatedly.
void PocketTtsSession::requestStop() {
  stop_.request_stop();
  texts_->finish();
}

// Waits until the loop has ended, but leaves the join to the destructor. It returns without
// waiting when the session was not started, or when called on the generation thread, which would
// otherwise wait for itself.
void PocketTtsSession::cancel() {
  std::lock_guard lock(mutex_);
  requestStop();
  if (!generation_.joinable() || generation_.get_id() == std::this_thread::get_id()) return;
  std::unique_lock ended(endedMutex_);
  // The predicate covers a loop that ended before the wait began.
  ended_.wait(ended, [this] { return loopEnded_; });
}

// Starts the thread at most once: nothing but the destructor gives up the handle, so it stays
// joinable after the loop has ended. A start after cancel launches a thread that sees the stop
// request and just closes the channel.
void PocketTtsSession::start() {
  std::lock_guard lock(mutex_);
  if (generation_.joinable()) return;
  // The session owns the channel, so a strong pointer in the channel's handler would keep both
  // alive for good.
  const std::weak_ptr<PocketTtsSession> weak = weak_from_this();
  // Whenever `frames` ends (finished here, failed, or abandoned by its consumer) the session stops:
  // only requests, so it may run on the generation thread itself.
  frameChannel_->onTermination([weak] {
    if (const auto session = weak.lock()) session->requestStop();
  });
  // The loop holds the session until it returns: a caller may keep only `frames`.
  generation_ = std::thread([session = shared_from_this(), stop = stop_.get_token()]() mutable {
    session->generateLoop(stop);
    {
      // Set under the mutex that cancel waits with, so the change cannot slip between its test and
      // its sleep.
      std::lock_guard ended(session->endedMutex_);
      session->loopEnded_ = true;
    }
    session->ended_.notify_all();
    session.reset();  // may be the last reference: the destructor then runs here
  });
}

// Runs until the queue closes, a stop is requested or something throws, and closes the frame
// channel in each case. Blank texts do not use up an utterance index.
void PocketTtsSession::generateLoop(std::stop_token stop) {
  int utteranceIndex = 0;
  try {
    while (true) {
      std::optional<std::string> text;
      // A cancellation while waiting for text is a normal end of the stream. The same exception
      // thrown during generation reaches the outer handler instead and ends the frames with an
      // error.
      try {
        text = texts_->next(stop);
      } catch (const platform::CancellationError&) {
        break;
      }
      // A text may be returned just as the stop arrives, so the token is checked again before work
      // begins.
      if (!text || stop.stop_requested()) break;
      const std::string trimmed = text::trimWhitespaceAndNewlines(*text);
      if (trimmed.empty()) continue;
      // The preferred size is capped by the session's budget: with a budget of 20 and a preference
      // of 40, both limits are 20.
      const auto chunks = synth::chunkTextWithMetadata(
          trimmed, common_.constants->tokenizer, maxTokensPerChunk_,
          std::min(maxTokensPerChunk_, PocketTtsConstants::preferredTokensPerChunk), voiceCachePosition_,
          common_.language);
      const std::string count = std::to_string(chunks.size()) + " chunk(s)";
      // The info line carries sizes only; the spoken text appears at debug level, and the chunk
      // logs below keep to the same split.
      logger_.info("Session enqueued a text of " + std::to_string(trimmed.size()) + " bytes, " + count);
      logger_.debug("Session enqueued " + quoted(trimmed) + ", " + count);
      const int chunkCount = static_cast<int>(chunks.size());
      for (int index = 0; index < chunkCount; ++index) {
        // Leaves the chunk loop only; the outer loop then notices the stop at its next wait.
        if (stop.stop_requested()) break;
        generateChunk(chunks[index].text, chunks[index].isMidSentence, index, chunkCount, utteranceIndex, stop);
      }
      ++utteranceIndex;
    }
  } catch (...) {
    // The thread must not let an exception escape, which would end the program, so the error
    // travels to whoever reads the frames.
    frameChannel_->finish(std::current_exception());
    return;
  }
  frameChannel_->finish();
}

// Sends the chunk to the pipeline this session was made for. The cache path dereferences its three
// models unchecked, so they are tested here first.
void PocketTtsSession::generateChunk(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount,
                                     int utteranceIndex, std::stop_token stop) {
  if (stateParts_) {
    generateChunkStateful(text, isMidSentence, chunkIndex, chunkCount, utteranceIndex, stop);
    return;
  }
  const auto& parts = kvParts_;
  if (!parts || !parts->condModel || !parts->stepModel || !parts->flowModel) {
    throw PocketTTSError::processingFailed("PocketTTS session misconfigured: IO models missing");
  }
  generateChunkKVCache(text, isMidSentence, chunkIndex, chunkCount, utteranceIndex, stop);
}

void PocketTtsSession::deliver(std::vector<float> samples, int frameIndex, int chunkIndex, int chunkCount,
                               int utteranceIndex) {
  frameChannel_->yield({std::move(samples), frameIndex, chunkIndex, chunkCount, utteranceIndex});
}

// Conditions a copy of the voice cache on the chunk's text, then alternates between one step of
// the language model and one decoded frame, feeding each latent back as the next input.
void PocketTtsSession::generateChunkKVCache(const std::string& text, bool isMidSentence, int chunkIndex,
                                            int chunkCount, int utteranceIndex, std::stop_token stop) {
  const KVCacheParts& parts = *kvParts_;
  const auto& constants = *common_.constants;
  const auto normalized = synth::normalizeText(text, isMidSentence, common_.language);
  logger_.info("Session chunk " + std::to_string(chunkIndex) + ": " + std::to_string(normalized.text.size()) + " bytes");
  logger_.debug("Session chunk " + std::to_string(chunkIndex) + ": " + quoted(normalized.text));
  const auto embeddings = synth::embedTokens(constants.tokenizer.encode(normalized.text), constants);

  // Works on a clone so that the snapshot stays as the voice left it; without it the next chunk
  // would also be conditioned on this one's text.
  KVCacheState cache = synth::cloneKVCacheState(parts.voiceKVSnapshot);
  // The batch path needs both the flag and its layer keys; otherwise the rows go through the
  // conditioning model one at a time. Without a separate prefill model, condModel runs the batch.
  if (parts.useCondPrefill && parts.condPrefillLayerKeys) {
    if (!embeddings.empty()) {
      const auto& model = parts.condPrefillModel ? *parts.condPrefillModel : *parts.condModel;
      synth::runCondPrefill(flatten(embeddings), static_cast<int>(embeddings.size()), cache, model,
                            *parts.condPrefillLayerKeys);
    }
  } else {
    for (const auto& row : embeddings) synth::runConditioningStep(row, 0, cache, *parts.condModel, parts.condLayerKeys);
  }

  // Computed after conditioning, because the frames have to fit into the cache space left by voice
  // and text together.
  const auto budget = synth::chunkFrameBudget(synth::kvCachePosition(cache), text, normalized.framesAfterEos);
  // The first input depends on the loaded step model: one with vCacheKeys starts from the
  // bosEmbedding latent, one without from the NaN sequence.
  auto sequence = parts.flowlmLayerKeys.vCacheKeys ? synth::createSequenceFromLatent(constants.bosEmbedding)
                                                   : synth::createNaNSequence();
  synth::FlowLMStepResult current;
  std::array<float, PocketTtsConstants::latentDim> latent{};
  // The callbacks share current, latent and sequence by reference. A step must be advanced before
  // it is delivered, because deliver dereferences the transformer output that advance stored.
  synth::runChunkFrames(
      budget, stop,
      {.advance =
           [&](int) {
             current = synth::runFlowLMStep(sequence, common_.bosEmb, cache, *parts.stepModel, parts.flowlmLayerKeys);
             return current.eosLogit;
           },
       .deliver =
           [&](int step) {
             // Fills latent as well as returning samples, and draws from rng_, so the number of
             // frames decoded here affects the random values of later chunks.
             auto samples = synth::decodeFrame(*current.transformerOut, common_.temperature, *parts.flowModel,
                                               *common_.mimiModel, common_.mimiKeys, rng_, mimiState_, latent);
             deliver(std::move(samples), step, chunkIndex, chunkCount, utteranceIndex);
             sequence = synth::createSequenceFromLatent(latent);
           },
       .endDetected =
           [&](int step) {
             logger_.info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(step));
           }});
}

// Created on the first chunk, on the generation thread, and then reused; each chunk rewinds it
// rather than building a new one.
PocketTtsStateEngine& PocketTtsSession::stateEngine() {
  if (!stateEngine_) {
    if (!stateParts_) throw PocketTTSError::processingFailed("PocketTTS state session missing multifunction models");
    stateEngine_ = std::make_unique<PocketTtsStateEngine>(stateParts_->stateModels, transformerLayers(common_.language));
  }
  return *stateEngine_;
}

// Builds the engine state that holds just the voice, once per session. A ready cache snapshot is
// converted; a voice without a prompt gives the zero state; otherwise the prompt is run through
// the engine. The last two cases overwrite the engine's state, so this has to come before a
// chunk's own reset and prefill.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceFp16Snapshot(PocketTtsStateEngine& engine) {
  if (stateVoiceSnapshot_) return *stateVoiceSnapshot_;
  if (!stateParts_) throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
  const PocketTtsVoiceData& voice = stateParts_->voiceData;
  PocketTtsStateEngine::Fp16Snapshot snapshot;
  if (voice.cacheSnapshot) {
    snapshot = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(common_.language));
  } else if (voice.promptLength < 1) {
    engine.resetToZero();
    snapshot = engine.captureSnapshot();
  } else {
    const auto& bos = common_.constants->bosBeforeVoice;
    if (!bos) {
      throw PocketTTSError::processingFailed(
          "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
          "(Vocastrand #592 fix).");
    }
    // Widened before multiplying, so the product is not computed in int.
    const std::size_t promptValues = std::size_t(voice.promptLength) * PocketTtsConstants::embeddingDim;
    // The copy below takes exactly promptValues values and would read past the end of a shorter
    // prompt. Values beyond that count are ignored.
    if (voice.audioPrompt.size() < promptValues) {
      throw PocketTTSError::processingFailed("PocketTTS voice prompt holds fewer values than its length says");
    }
    std::vector<float> flat;
    flat.reserve(promptValues + bos->size());
    flat.insert(flat.end(), bos->begin(), bos->end());
    flat.insert(flat.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + std::ptrdiff_t(promptValues));
    engine.resetToZero();
    // The bos_before_voice row goes in front of the prompt, hence one more row than promptLength:
    // a prompt of 125 rows prefills 126.
    engine.prefill(flat, voice.promptLength + 1);
    snapshot = engine.captureSnapshot();
  }
  stateVoiceSnapshot_ = std::move(snapshot);
  logger_.info("Session state voice snapshot ready at position " +
               std::to_string(truncatedPosition(stateVoiceSnapshot_->position)));
  return *stateVoiceSnapshot_;
}

// Does the same work as the cache variant, but the engine holds the cache itself, so the voice is
// restored by a reset instead of a clone.
void PocketTtsSession::generateChunkStateful(const std::string& text, bool isMidSentence, int chunkIndex,
                                             int chunkCount, int utteranceIndex, std::stop_token stop) {
  PocketTtsStateEngine& engine = stateEngine();
  const auto& snapshot = stateVoiceFp16Snapshot(engine);
  const auto& constants = *common_.constants;
  const auto normalized = synth::normalizeText(text, isMidSentence, common_.language);
  logger_.info("Session chunk " + std::to_string(chunkIndex) + " (state): " + std::to_string(normalized.text.size()) +
               " bytes");
  logger_.debug("Session chunk " + std::to_string(chunkIndex) + " (state): " + quoted(normalized.text));
  const auto embeddings = synth::embedTokens(constants.tokenizer.encode(normalized.text), constants);
  // Drops what the previous chunk left in the engine; prefilling without it would append this text
  // after the old one.
  engine.reset(snapshot);
  engine.prefill(flatten(embeddings), static_cast<int>(embeddings.size()));
  const int position = truncatedPosition(engine.position());
  logger_.info("State KV prefilled to position " + std::to_string(position));

  const auto budget = synth::chunkFrameBudget(position, text, normalized.framesAfterEos);
  // Takes the first latentDim values, so bosEmbedding must hold at least that many.
  std::vector<float> sequence(constants.bosEmbedding.begin(),
                              constants.bosEmbedding.begin() + PocketTtsConstants::latentDim);
  synth::StateStep current;
  synth::runChunkFrames(
      budget, stop,
      {.advance =
           [&](int) {
             // Random noise is used here, unlike in the cache path: the step returns the finished
             // latent together with the end logit, and deliver has only to decode it.
             current = synth::advanceStateEngine(engine, sequence, common_.temperature, rng_);
             return current.eosLogit;
           },
       .deliver =
           [&](int step) {
             auto samples = synth::decodeLatent(current.latent, *common_.mimiModel, common_.mimiKeys, mimiState_);
             deliver(std::move(samples), step, chunkIndex, chunkCount, utteranceIndex);
             // The decoded latent is the next step's input, so skipping this line would repeat the
             // same input on every step.
             sequence = current.latent;
           },
       .endDetected =
           [&](int step) {
             logger_.info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " +
                          std::to_string(step));
           }});
}

}  // namespace vocastrand::tts::pockettts
