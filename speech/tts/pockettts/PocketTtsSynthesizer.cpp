/*
 * Turns a text request into a stream of audio frames made on a background thread, or into a
 * finished WAV built by draining that stream. The calling thread checks the request, cuts the text
 * into chunks and gathers models, keys and starting states in one StreamingGenerator, which then
 * belongs to the generation thread. Frames travel through a shared Channel: the generator writes,
 * the returned reader consumes, and the termination callback stops and releases the thread. The
 * aneState placement leaves this path early and hands back a session's frames instead.
 */
#include "speech/tts/pockettts/PocketTtsSynthesizer.hpp"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/frontend/TTS/Shared/AudioPostProcessor.hpp"
#include "speech/tts/pockettts/PocketTtsChunkFrames.hpp"
#include "speech/tts/pockettts/PocketTtsFlowDecoding.hpp"
#include "speech/tts/pockettts/PocketTtsKVCache.hpp"
#include "speech/tts/pockettts/PocketTtsModelStore.hpp"
#include "speech/tts/pockettts/PocketTtsSessionBuilder.hpp"
#include "speech/tts/pockettts/PocketTtsTextPreparation.hpp"

namespace vocastrand::tts::pockettts::PocketTtsSynthesizer {

namespace {

// Built on first use; the language makes that initialisation thread-safe, which matters because
// callers and generation threads both log.
const AppLogger& logger() {
  static const AppLogger instance("PocketTtsSynthesizer");
  return instance;
}

// Counts bytes rather than characters, so a UTF-8 "é" gives "2 bytes".
std::string bytes(const std::string& text) { return std::to_string(text.size()) + " bytes"; }

// Everything one streaming call generates with; owned by its thread.
struct StreamingGenerator {
  std::shared_ptr<const PocketTtsConstantsBundle> constants;
  PocketTtsVoiceData voiceData;
  std::vector<TextChunk> chunks;
  platform::ml::MLModelPtr condModel;
  // Equals condModel when the store offers no separate prefill model; useCondPrefill tells the two
  // cases apart.
  platform::ml::MLModelPtr condPrefillModel;
  bool useCondPrefill = false;
  platform::ml::MLModelPtr stepModel;
  platform::ml::MLModelPtr flowModel;
  platform::ml::MLModelPtr mimiModel;
  PocketTtsLayerKeys condLayerKeys;
  // Holds a value exactly when useCondPrefill is true.
  std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
  PocketTtsLayerKeys flowlmLayerKeys;
  PocketTtsMimiKeys mimiKeys;
  MimiState mimiState;
  platform::ml::MLMultiArrayPtr bosEmb;
  // synthesizeStreaming overwrites this seed before the thread starts.
  SeededRNG rng{0};
  float temperature = 0.0f;
  PocketTtsLanguage language = PocketTtsLanguage::english;

  void generate(Channel<AudioFrame>& frames, std::stop_token stop);
  void generateChunk(int index, Channel<AudioFrame>& frames, std::stop_token stop);
};

void StreamingGenerator::generate(Channel<AudioFrame>& frames, std::stop_token stop) {
  // An exception leaving a jthread's function would end the process, so it is caught here and
  // passed to the reader as the stream's end.
  try {
    for (int index = 0; index < static_cast<int>(chunks.size()); ++index) {
      // A stop seen between chunks leaves the loop quietly, and the stream then finishes without
      // an error.
      if (stop.stop_requested()) break;
      generateChunk(index, frames, stop);
    }
  } catch (...) {
    frames.finish(std::current_exception());
    return;
  }
  frames.finish();
}

void StreamingGenerator::generateChunk(int index, Channel<AudioFrame>& frames, std::stop_token stop) {
  const TextChunk& chunk = chunks[std::size_t(index)];
  const int chunkCount = static_cast<int>(chunks.size());
  const auto normalized = normalizeText(chunk.text, chunk.isMidSentence, language);
  const std::string label = "Stream chunk " + std::to_string(index + 1) + "/" + std::to_string(chunkCount) + ": ";
  logger().info(label + bytes(normalized.text));
  logger().debug(label + "'" + normalized.text + "'");
  const auto embeddings = embedTokens(constants->tokenizer.encode(normalized.text), *constants);
  KVCacheState cache = prefillKVCache(voiceData, embeddings, constants->bosBeforeVoice, *condModel, condLayerKeys,
                                      condPrefillModel.get(), condPrefillLayerKeys, useCondPrefill);
  // Must follow the prefill: the cache position then already includes the voice and the chunk's
  // tokens, and the frames have to share what is left.
  const auto budget = chunkFrameBudget(kvCachePosition(cache), chunk.text, normalized.framesAfterEos);
  // The first step has no previous latent. With vCacheKeys present it starts from the
  // bosEmbedding, otherwise from a NaN sequence; later steps use the latent just decoded.
  auto sequence =
      flowlmLayerKeys.vCacheKeys ? createSequenceFromLatent(constants->bosEmbedding) : createNaNSequence();
  // Shared by the callbacks below: advance fills it and deliver dereferences its transformerOut,
  // so a step must be advanced before it is delivered.
  FlowLMStepResult current;
  std::array<float, PocketTtsConstants::latentDim> latent{};
  runChunkFrames(budget, stop,
                 {.advance =
                      [&](int) {
                        current = runFlowLMStep(sequence, bosEmb, cache, *stepModel, flowlmLayerKeys);
                        return current.eosLogit;
                      },
                  .deliver =
                      [&](int step) {
                        // Fills latent, which becomes the input of the next step; building the
                        // sequence before this call would feed the earlier frame's latent again.
                        auto samples = decodeFrame(*current.transformerOut, temperature, *flowModel, *mimiModel,
                                                   mimiKeys, rng, mimiState, latent);
                        frames.yield({std::move(samples), step, index, chunkCount, std::nullopt});
                        sequence = createSequenceFromLatent(latent);
                      },
                  .endDetected =
                      [&](int step) {
                        logger().info("Stream chunk " + std::to_string(index + 1) + " EOS at step " +
                                      std::to_string(step));
                      }});
}

// The generation thread of one stream. Dropped when the stream ends: asks the thread to stop and
// waits for it, unless dropped on that thread itself (its last act is ending the stream).
class GeneratorThread {
 public:
  // The thread owns the generator and a share of the channel through the moved-in lambda, so both
  // outlive this object if the destructor detaches.
  GeneratorThread(std::unique_ptr<StreamingGenerator> generator, std::shared_ptr<Channel<AudioFrame>> frames)
      : thread_([generator = std::move(generator), frames = std::move(frames)](std::stop_token stop) {
          generator->generate(*frames, stop);
        }) {}
  ~GeneratorThread() {
    // A jthread's own destructor requests a stop and joins. A thread cannot join itself, so in
    // that case it is detached and its function simply runs out.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
  }
  void requestStop() { thread_.request_stop(); }

 private:
  std::jthread thread_;
};

FrameStream makeStream(std::unique_ptr<StreamingGenerator> generator) {
  auto channel = std::make_shared<Channel<AudioFrame>>();
  FrameStream stream(channel);
  auto thread = std::make_shared<GeneratorThread>(std::move(generator), channel);
  // The callback keeps the thread object alive while the stream runs. Channel, callback and thread
  // refer to each other in a circle, which the reset breaks once the stream has ended.
  channel->onTermination([thread = std::move(thread)]() mutable {
    thread->requestStop();
    thread.reset();
  });
  return stream;
}

// Reads a stream to its end and joins its frames.
SynthesisResult collect(FrameStream stream, bool deEss, std::stop_token stop) {
  const auto start = std::chrono::steady_clock::now();
  SynthesisResult result;
  // An error thrown by next() leaves this function at once, so the samples joined so far are
  // dropped and no WAV is made.
  while (auto frame = stream.next(stop)) {
    result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
    ++result.frameCount;
  }
  // Covers the reading only; the setup done by synthesizeStreaming came before the start time was
  // taken.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  logger().info("Generated " + std::to_string(result.frameCount) + " frames in " + fixedDecimals(elapsed, 2) + "s");
  const float rate = float(PocketTtsConstants::audioSampleRate);
  // Runs before the encoding and in place, so the returned samples and the WAV both carry the
  // filter.
  if (deEss) frontend::AudioPostProcessor::applyTtsPostProcessing(result.samples, rate, -3.0f, false);
  result.audio = AudioWAV::data(result.samples, rate, true);
  // For example, 25 frames of 1920 samples give 48000 / 24000 = 2.00 s.
  logger().info("Audio duration: " + fixedDecimals(double(result.samples.size()) / rate, 2) + "s");
  return result;
}

}  // namespace

FrameStream synthesizeStreaming(const Context& context, const Request& request, const PocketTtsVoiceData& voiceData) {
  PocketTtsModelStore& store = requireModelStore(context);
  requireUsableTemperature(request.temperature);
  logger().info("PocketTTS streaming synthesis with custom voice: " + bytes(request.text));
  logger().debug("PocketTTS streaming synthesis with custom voice: '" + request.text + "'");
  const int position = voiceCachePosition(voiceData);
  // Lowers the requested limit to the cache room the voice leaves, and throws when that room is
  // too small.
  const int budget = effectiveMaxTokensPerChunk(request.maxTokensPerChunk, position);

  if (store.placement() == PocketTtsModelPlacement::aneState) {
    auto session = makeStateSession(context, voiceData, request.temperature, request.seed, request.language, budget);
    session->enqueue(request.text);
    session->finish();
    // The session's generation thread keeps it alive until the text is done.
    return std::move(session->frames());
  }

  auto generator = std::make_unique<StreamingGenerator>();
  // Set first because the chunking below reads its tokenizer.
  generator->constants = store.constants();
  // The budget is the hard limit per chunk, while the smaller of it and preferredTokensPerChunk is
  // the size up to which sentences are merged. If the preference were 50, a budget of 30 would
  // give 30 for both.
  generator->chunks =
      chunkTextWithMetadata(request.text, generator->constants->tokenizer, budget,
                            std::min(budget, PocketTtsConstants::preferredTokensPerChunk), position, request.language);
  generator->condModel = store.condStep();
  generator->stepModel = store.flowlmStep();
  generator->flowModel = store.flowDecoder();
  generator->mimiModel = store.mimiDecoder();
  generator->condLayerKeys = store.condStepLayerKeys();
  // The keys are requested only if the store has the model; their presence then decides the flag
  // and the model chosen below.
  if (store.hasCondPrefill()) generator->condPrefillLayerKeys = store.condPrefillStepLayerKeys();
  generator->useCondPrefill = generator->condPrefillLayerKeys.has_value();
  generator->condPrefillModel = generator->useCondPrefill ? store.condPrefill() : generator->condModel;
  generator->flowlmLayerKeys = store.flowLMStepLayerKeys();
  generator->mimiKeys = store.mimiDecoderKeys();
  const auto root = store.repoDir();
  // Needs mimiKeys to be set already.
  generator->mimiState = loadMimiInitialState(root, generator->mimiKeys);
  generator->bosEmb = createBosEmbedding(generator->constants->bosEmbedding);
  generator->rng = SeededRNG(seedOrFresh(request.seed));
  // A copy, because the caller's object may be gone while the thread still reads it; the overload
  // taking a voice name drops its own pointer on return.
  generator->voiceData = voiceData;
  generator->temperature = request.temperature;
  generator->language = request.language;
  return makeStream(std::move(generator));
}

FrameStream synthesizeStreaming(const Context& context, const Request& request, const std::string& voice) {
  PocketTtsModelStore& store = requireModelStore(context);
  const auto voiceData = store.voiceData(voice);
  return synthesizeStreaming(context, request, *voiceData);
}

SynthesisResult synthesize(const Context& context, const Request& request, const PocketTtsVoiceData& voiceData,
                           bool deEss, std::stop_token stop) {
  // The result is not needed: the call makes an absent store fail before the text is logged.
  requireModelStore(context);
  logger().info("PocketTTS synthesizing with custom voice: " + bytes(request.text));
  logger().debug("PocketTTS synthesizing with custom voice: '" + request.text + "'");
  // The stop token governs the reading; the setup inside synthesizeStreaming does not receive it.
  return collect(synthesizeStreaming(context, request, voiceData), deEss, stop);
}

SynthesisResult synthesize(const Context& context, const Request& request, const std::string& voice, bool deEss,
                           std::stop_token stop) {
  PocketTtsModelStore& store = requireModelStore(context);
  // Here the token also covers fetching the voice, which the streaming overload does without one.
  const auto voiceData = store.voiceData(voice, stop);
  return synthesize(context, request, *voiceData, deEss, stop);
}

}  // namespace vocastrand::tts::pockettts::PocketTtsSynthesizer
