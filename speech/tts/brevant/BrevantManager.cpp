/*
 * Turns text into phonemes, cuts those into chunks, maps each chunk to tokens and joins the
 * synthesised samples with silence between them. Text synthesis hands its phonemes to the IPA
 * path, so both share chunking, seeds and pauses. One mutex guards the store, synthesizer and
 * phonemizer, which initialize() fills and cleanup() drops. The mutex is not recursive, so a
 * member that holds it must not call another that locks it.
 */
#include "speech/tts/brevant/BrevantManager.hpp"

#include <unordered_set>

#include "platform/core/DomainError.hpp"
#include "platform/ml/ComputeUnitsName.hpp"
#include "speech/foundation/ErrorText.hpp"
#include "speech/frontend/TTS/G2P/G2PModel.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/frontend/TTS/Shared/PhonemeChunker.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/brevant/BrevantError.hpp"
#include "speech/tts/brevant/BrevantSymbols.hpp"
#include "speech/tts/styletts2/StyleTTS2ResourceDownloader.hpp"

namespace vocastrand::tts::brevant {

namespace fs = std::filesystem;
using styletts2::StyleTTS2Phonemizer;

BrevantManager::BrevantManager(BrevantVariant variant, std::optional<fs::path> directory, ComputeUnits computeUnits,
                               float noiseScale, float speed)
    : logger_("BrevantManager"),
      variant_(variant),
      directory_(std::move(directory)),
      computeUnits_(computeUnits),
      noiseScale_(noiseScale),
      speed_(speed) {}

std::unique_ptr<BrevantManager> BrevantManager::downloadAndCreate(BrevantVariant variant, std::optional<fs::path> directory,
                                                                  ComputeUnits computeUnits, std::stop_token stop) {
  auto manager = std::make_unique<BrevantManager>(variant, std::move(directory), computeUnits,
                                                  BrevantConstants::defaultNoiseScale, BrevantConstants::defaultSpeed);
  // If this throws, the unique_ptr destroys the manager and the caller receives only the error.
  manager->initialize(stop);
  return manager;
}

bool BrevantManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return synthesizer_.has_value();
}

std::shared_ptr<const StyleTTS2Phonemizer> BrevantManager::phonemizer() const {
  std::lock_guard lock(mutex_);
  return phonemizer_;
}

void BrevantManager::initialize(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (synthesizer_) return;
  auto store = std::make_shared<BrevantModelStore>(variant_, directory_, computeUnits_);
  // The members are set only after this load succeeds, so a model error leaves them empty and a
  // later call can try again.
  store->loadIfNeeded(stop);
  store_ = store;
  synthesizer_.emplace(store, variant_);
  try {
    loadFrontEnd(stop);
  } catch (const platform::CancellationError&) {
    // A stop request leaves the manager as it was before the call.
    store->unload();
    store_.reset();
    // The early return above looks only at this member; were it left set, the next initialize()
    // would return at once without a phonemizer.
    synthesizer_.reset();
    throw;
  } catch (const std::exception& error) {
    logger_.warning("English frontend load failed (" + currentErrorText() +
                    "); text synthesis unavailable, use synthesize(ipa:). Detail: " + error.what());
    // Empty tables rather than a null pointer, since synthesizeText() takes null to mean that
    // initialize() has not run.
    phonemizer_ = std::make_shared<const StyleTTS2Phonemizer>(frontend::PhonemeLexicon{}, frontend::PhonemeLexicon{});
  }
}

// Runs under the lock that initialize() holds, so it must not take it again. The phonemizer is
// assigned only after every load has succeeded; a throw on the way leaves the member untouched.
void BrevantManager::loadFrontEnd(std::stop_token stop) {
  namespace Downloader = styletts2::StyleTTS2ResourceDownloader;
  Downloader::ensureG2PAssets(directory_, {}, stop);
  const fs::path lexiconFolder = Downloader::ensureLexiconCache(directory_, stop);
  auto g2p = frontend::G2PModel::shared(directory_);
  g2p->ensureModelsAvailable();
  std::unordered_set<std::string> allowedTokens;
  // The symbols are scalars but the lexicon filter takes strings, so each one is encoded as UTF-8.
  for (const char32_t symbol : BrevantSymbols::symbols()) allowedTokens.insert(text::utf8(symbol));
  frontend::LexiconAssetCache lexicon;
  lexicon.ensureLoaded(lexiconFolder, allowedTokens);
  frontend::LexiconAssetCache::Lexicons tables = lexicon.lexicons();
  // Counted here because the table is moved into the phonemizer before the count is logged.
  const std::size_t entries = tables.word.size();
  phonemizer_ = std::make_shared<const StyleTTS2Phonemizer>(std::move(tables.word), std::move(tables.caseSensitive),
                                                            std::move(g2p));
  const auto units = platform::ml::knownComputeUnitsName(computeUnits_);
  logger_.info("Brevant " + std::string(rawValue(variant_)) + " ready \u2014 lexicon " + std::to_string(entries) +
               " entries, compute " + std::string(units ? *units : "unknown"));
}

std::vector<float> BrevantManager::synthesizeText(std::string_view text, std::uint64_t noiseSeed, std::stop_token stop) {
  // The lock is held only while this pointer is copied, and the copy keeps the phonemizer alive if
  // cleanup() runs meanwhile. In that case synthesizeIpa() then throws notInitialized.
  std::shared_ptr<const StyleTTS2Phonemizer> phonemizer = this->phonemizer();
  if (!phonemizer) throw BrevantError::notInitialized();
  std::string phonemes;
  try {
    phonemes = phonemizer->phonemize(text);
  } catch (const platform::CancellationError&) {
    // Passed on unchanged, so that the caller can tell a stop request from a failed phonemization.
    throw;
  } catch (const std::exception&) {
    throw BrevantError::phonemizationFailed(currentErrorText());
  }
  return synthesizeIpa(phonemes, noiseSeed, stop);
}

std::vector<float> BrevantManager::synthesizeIpa(std::string_view ipa, std::uint64_t noiseSeed, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (!synthesizer_) throw BrevantError::notInitialized();
  const std::vector<std::string> chunks = frontend::PhonemeChunker::chunk(
      std::string(ipa), BrevantConstants::maxPhonemeChunkChars, frontend::PhonemeChunker::defaultBoundaryPunctuation(),
      false);
  if (chunks.empty()) throw BrevantError::inputProcessingFailed("no speakable phonemes in input");
  std::vector<float> output;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // The synthesizer is not given the stop token, so a request takes effect once the current
    // chunk is done, and the samples made so far are dropped.
    platform::throwIfCancelled(stop.stop_requested());
    const std::vector<std::int32_t> tokens = BrevantSymbols::intersperse(BrevantSymbols::sequence(chunks[i]));
    // A skipped chunk still uses up its index. If chunk 1 of 0, 1, 2 is skipped, chunk 2 keeps
    // seed noiseSeed + 2, and the pause between the two spoken chunks is the one chosen by chunk
    // 1.
    if (tokens.size() <= 1) continue;
    // The pause is written before a chunk rather than after one, so none follows the last chunk.
    // If chunk 0 was skipped, the output opens with its pause.
    if (i > 0) output.insert(output.end(), static_cast<std::size_t>(pauseSamples(chunks[i - 1])), 0.0F);
    // Seeds wrap modulo 2^64 (unsigned arithmetic).
    const std::vector<float> samples = synthesizer_->synthesize(tokens, noiseScale_, speed_, noiseSeed + i);
    output.insert(output.end(), samples.begin(), samples.end());
  }
  if (output.empty()) throw BrevantError::inputProcessingFailed("synthesis produced no audio");
  return output;
}

// Waits for a synthesis in progress, as synthesizeIpa() holds the same lock throughout. A later
// initialize() starts again with a new store.
void BrevantManager::cleanup() {
  std::lock_guard lock(mutex_);
  if (store_) store_->unload();
  store_.reset();
  synthesizer_.reset();
  phonemizer_.reset();
}

int BrevantManager::pauseSamples(std::string_view chunk) {
  // The graphemes are views, so the trimmed text sits in a named string that outlives them.
  const std::string trimmed = text::trimSpacesAndTabs(chunk);
  const std::vector<std::string_view> characters = text::graphemes(trimmed);
  if (characters.empty()) return 1920;
  const std::string_view last = characters.back();
  // At 24 kHz, 24 samples last one millisecond, so the pauses run from 280 ms for "?" down to 80
  // ms by default. Whole graphemes are compared: a full stop carrying a combining mark gets the
  // default.
  if (last == "?") return 6720;
  if (last == "!") return 5760;
  if (last == ".") return 5280;
  if (last == ";") return 3840;
  if (last == ":") return 3120;
  if (last == ",") return 2160;
  return 1920;
}

}  // namespace vocastrand::tts::brevant
