/*
 * Turns text into one run of audio samples in two stages. initialize() builds a model store, loads
 * it, reads the character table and publishes store and synthesizer together; synthesize() then
 * takes its own reference to the synthesizer, cuts the text into chunks that fit the model, and
 * appends each chunk's audio in order. The mutex guards just the two shared pointers, so it is
 * released before inference starts. initialize() must have succeeded before synthesize() can run,
 * and cleanup() returns the manager to its uninitialised state.
 */
#include "speech/tts/supertonic3/Supertonic3Manager.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/core/DomainError.hpp"
#include "speech/foundation/AppLogger.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/models/FileSystem.hpp"
#include "speech/tts/supertonic3/Supertonic3Error.hpp"
#include "speech/tts/supertonic3/Supertonic3JsonFields.hpp"
#include "speech/tts/supertonic3/Supertonic3TextChunker.hpp"
#include "speech/tts/supertonic3/Supertonic3UnicodeProcessor.hpp"

namespace vocastrand::tts::supertonic3 {

namespace {

const AppLogger& logger() {
  static const AppLogger instance("Supertonic3Manager");
  return instance;
}

// The whole read sits inside the try, so a missing file, malformed JSON and the shape errors
// thrown below leave as the same unicodeIndexerLoadFailed. Elements must be JSON integers: 3
// passes, while 3.0 or null rejects the whole table.
std::vector<std::int64_t> readIndexer(const std::filesystem::path& file) {
  try {
    const auto parsed = json::parse(models::readWholeFile(file));
    if (!parsed.is_array()) throw std::invalid_argument("not a list of integers");
    std::vector<std::int64_t> indexer;
    indexer.reserve(parsed.size());
    for (const auto& value : parsed) {
      if (!value.is_number_integer()) throw std::invalid_argument("not a list of integers");
      indexer.push_back(value.get<std::int64_t>());
    }
    return indexer;
  } catch (const std::exception& error) {
    throw Supertonic3Error::unicodeIndexerLoadFailed(textFormOf(error));
  }
}

// Zero samples for a silence; a negative one counts as none, a non-finite or uncountable one is
// refused.
std::size_t silenceSamples(float seconds, std::int64_t sampleRate) {
  if (!std::isfinite(seconds)) {
    throw std::invalid_argument("Supertonic3 silence duration must be a finite number of seconds, got " +
                                numberText(seconds));
  }
  const float samples = seconds * static_cast<float>(sampleRate);
  if (!(samples > 0.0F)) return 0;
  // The int32 maximum becomes 2147483648 as a float, so any product from 2^31 upward is refused
  // before the cast below. A finite duration can still overflow to infinity when multiplied, hence
  // the second finiteness test.
  if (!std::isfinite(samples) || samples >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    throw std::invalid_argument("Supertonic3 silence duration " + numberText(seconds) + " s is too long");
  }
  // Truncates to whole samples: 0.5 s at 44100 Hz gives 22050.
  return static_cast<std::size_t>(samples);
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<std::filesystem::path> directory, ComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator, Supertonic3NoiseFactory noise)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(vectorEstimator),
      noise_(std::move(noise)) {}

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                                                          ComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator,
                                                                          std::stop_token stop) {
  auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
  manager->initialize(stop);
  return manager;
}

// Waits for the same lock that initialize() keeps through its download and load, so a call made
// meanwhile blocks until that ends.
bool Supertonic3Manager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return synthesizer_ != nullptr;
}

std::shared_ptr<Supertonic3ModelStore> Supertonic3Manager::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

void Supertonic3Manager::initialize(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (synthesizer_) return;
  auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
  store->loadIfNeeded(stop);
  std::vector<std::int64_t> indexer = readIndexer(store->unicodeIndexerURL());
  // The synthesizer shares ownership of the store, so a synthesis in progress keeps the store
  // object alive after cleanup() has dropped the manager's reference.
  auto synthesizer = std::make_shared<const Supertonic3Synthesizer>(
      store, Supertonic3UnicodeProcessor(std::move(indexer)), noise_);
  // The members are assigned after every step that loads or parses, so an exception from those
  // steps leaves both pointers as they were.
  store_ = std::move(store);
  synthesizer_ = std::move(synthesizer);
  logger().info("Supertonic-3 ready (compute units: " + computeUnitsName(computeUnits_) + ")");
}

Supertonic3Manager::Synthesis Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                             const Supertonic3VoiceStyle& style, int totalSteps,
                                                             float speed, float silenceDuration, std::stop_token stop) {
  std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
  {
    // Copying the pointer under the lock lets the long inference run unlocked while the
    // synthesizer stays alive.
    std::lock_guard lock(mutex_);
    synthesizer = synthesizer_;
  }
  if (!synthesizer) throw Supertonic3Error::notInitialized();
  if (totalSteps < 0) {
    throw std::invalid_argument("Supertonic3 needs a step count of at least 0, got " + std::to_string(totalSteps));
  }
  const std::size_t maxLen = Supertonic3Constants::isCJKLanguage(language) ? Supertonic3Constants::maxChunkLengthCJK
                                                                           : Supertonic3Constants::maxChunkLengthLatin;
  // Chunking runs before the language check, so text that yields no chunk reports emptyText even
  // when the language is unsupported too.
  const auto rough = Supertonic3TextChunker::chunk(text, maxLen);
  if (rough.empty()) throw Supertonic3Error::emptyText();
  Supertonic3UnicodeProcessor::requireLanguage(language);
  // The second split measures the prepared length, not the raw one, because the id row has to hold
  // the text as the processor prepares it for this language.
  const auto chunks = Supertonic3TextChunker::fitted(
      rough, Supertonic3Constants::textTFixed,
      [&language](std::string_view piece) { return Supertonic3UnicodeProcessor::preparedLength(piece, language); });

  // Read through the synthesizer's store rather than store_, which a concurrent cleanup() may
  // already have cleared; the configuration survives unload().
  const std::int64_t sampleRate = synthesizer->store()->config().ae.sampleRate;
  const std::size_t silence = silenceSamples(silenceDuration, sampleRate);
  // Clamped like the sample count, so a negative silence cannot shorten the reported duration.
  const float gap = std::max(silenceDuration, 0.0F);

  Synthesis result;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    platform::throwIfCancelled(stop.stop_requested());
    auto piece = synthesizer->infer(chunks[k], language, style, totalSteps, speed, stop);
    // The first chunk has no silence before it, so n chunks get n - 1 gaps. Chunks of 1.0 s and
    // 2.0 s with 0.5 s of silence report 1.0 + (2.0 + 0.5) = 3.5 s.
    if (k == 0) {
      result.samples = std::move(piece.samples);
      result.duration = piece.duration;
      continue;
    }
    result.samples.insert(result.samples.end(), silence, 0.0F);
    result.samples.insert(result.samples.end(), piece.samples.begin(), piece.samples.end());
    result.duration += piece.duration + gap;
  }
  return result;
}

void Supertonic3Manager::cleanup() {
  std::shared_ptr<Supertonic3ModelStore> store;
  {
    std::lock_guard lock(mutex_);
    store = std::move(store_);
    store_.reset();
    synthesizer_.reset();
  }
  // Unloading happens outside the manager's lock because unload() may wait for the store's own
  // lock, which a bucket load can hold for a long time.
  if (store) store->unload();
}

}  // namespace vocastrand::tts::supertonic3
