/*
 * Builds the parts of the speech engine and routes each kind of input through them. initialize()
 * fills four members: the model store, the phonemizer, the mel extractor and the synthesizer. Text
 * becomes phonemes, then chunks, then token ids; IPA and ready token ids join that path at later
 * points, and all of them end in the synthesizer together with a reference mel. Public calls that
 * touch these members lock mutex_, and the private helpers expect it to be held already, because
 * the mutex is not recursive. cleanup() empties the same four members.
 */
#include "speech/tts/styletts2/StyleTTS2Manager.hpp"

#include <unordered_set>

#include "platform/core/DomainError.hpp"
#include "platform/ml/ComputeUnitsName.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/frontend/TTS/G2P/G2PModel.hpp"
#include "speech/frontend/TTS/Shared/LexiconAssetCache.hpp"
#include "speech/frontend/TTS/Shared/PhonemeChunker.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/styletts2/StyleTTS2Error.hpp"
#include "speech/tts/styletts2/StyleTTS2ResourceDownloader.hpp"
#include "speech/tts/styletts2/StyleTTS2TextCleaner.hpp"

namespace vocastrand::tts::styletts2 {

namespace fs = std::filesystem;

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, ComputeUnits computeUnits)
    : logger_("StyleTTS2Manager"), directory_(std::move(directory)), computeUnits_(computeUnits) {}

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      ComputeUnits computeUnits, std::stop_token stop) {
  // Until initialize() returns, the manager belongs to this function alone, so an exception
  // destroys it and the caller never receives a half-built one.
  auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
  manager->initialize(stop);
  return manager;
}

bool StyleTTS2Manager::isAvailable() const {
  std::lock_guard lock(mutex_);
  // initialize() fills this member last, so a value here means that the store, the phonemizer and
  // the mel extractor are in place too.
  return synthesizer_.has_value();
}

std::shared_ptr<StyleTTS2ModelStore> StyleTTS2Manager::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

void StyleTTS2Manager::initialize(std::stop_token stop) {
  // Held through the downloads and model loads, so a second caller waits and then returns at the
  // test below, provided the first one succeeded.
  std::lock_guard lock(mutex_);
  if (synthesizer_) return;
  logger_.info("StyleTTS2 phonemizer mirrors Rivaru: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. "
               "Pass IPA directly via synthesizeIpa(...) when you have a higher-quality phonemizer.");
  // The store is loaded through a local pointer and published only afterwards; if loading throws,
  // store_ keeps its earlier value.
  auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
  store->loadIfNeeded(stop);
  store_ = store;

  // Both asset steps lie outside the try block below: a failure here ends the initialisation,
  // whereas a lexicon that cannot be read only costs the lookup tables.
  StyleTTS2ResourceDownloader::ensureG2PAssets(directory_, {}, stop);
  const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(directory_, stop);
  auto g2p = frontend::G2PModel::shared(directory_);
  g2p->ensureModelsAvailable();

  // Taken from the text cleaner, so the lexicon filter follows any change to the cleaner's symbol
  // list.
  std::unordered_set<std::string> allowedTokens;
  for (const auto& symbol : StyleTTS2TextCleaner::symbols()) allowedTokens.insert(symbol);
  frontend::LexiconAssetCache lexicon;
  frontend::PhonemeLexicon lower;
  frontend::PhonemeLexicon caseSensitive;
  try {
    lexicon.ensureLoaded(lexiconFolder, allowedTokens);
    auto tables = lexicon.lexicons();
    // Assigned only after loading has succeeded, so after a failure in ensureLoaded() both tables
    // are still empty and the phonemizer is built without lexicon entries.
    lower = std::move(tables.word);
    caseSensitive = std::move(tables.caseSensitive);
    logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lower.size()) + " lower entries, " +
                 std::to_string(caseSensitive.size()) + " case-sensitive entries");
  } catch (const std::exception& error) {
    logger_.warning(std::string("Lexicon cache load failed (") + error.what() + "); falling back to G2P-only path");
  }
  phonemizer_.emplace(std::move(lower), std::move(caseSensitive), std::move(g2p));
  melExtractor_ = StyleTTS2MelExtractor::makeDefault();
  // Must stay the last member to be set: its presence is what isAvailable() reports and what makes
  // a repeated initialize() return early. If an earlier step throws, the next call runs the whole
  // sequence again.
  synthesizer_.emplace(store);
  const auto name = platform::ml::knownComputeUnitsName(computeUnits_);
  logger_.info("StyleTTS2 ready (compute units: " + std::string(name ? *name : "unknown") + ")");
}

const StyleTTS2Synthesizer& StyleTTS2Manager::readySynthesizer() const {
  // The returned reference points into the optional, which cleanup() resets, so it may be used
  // only while the caller still holds mutex_.
  if (!synthesizer_) throw StyleTTS2Error::notInitialized();
  return *synthesizer_;
}

const StyleTTS2MelExtractor& StyleTTS2Manager::readyMelExtractor() const {
  if (!melExtractor_) throw StyleTTS2Error::notInitialized();
  return *melExtractor_;
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::melOf(const fs::path& url, std::stop_token stop) const {
  // Fetched before the file is touched, so an uninitialised manager reports notInitialized even
  // when the path is bad.
  const StyleTTS2MelExtractor& extractor = readyMelExtractor();
  std::vector<float> samples;
  try {
    samples = AudioConverter(static_cast<double>(StyleTTS2Constants::sampleRate)).resampleAudioFile(url, stop);
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception& error) {
    throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
  }
  return extractor.compute(samples);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::checkedMelOf(const fs::path& url, std::stop_token stop) const {
  auto result = melOf(url, stop);
  // Only the synthesis paths refuse zero frames. referenceMel() calls melOf() directly and hands
  // such a result back.
  if (result.frames <= 0) {
    throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                    " yielded 0 mel frames");
  }
  return result;
}

std::vector<float> StyleTTS2Manager::synthesize(std::string_view text, const fs::path& referenceAudioURL, float alpha,
                                                float beta, std::uint64_t noiseSeed, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  if (!phonemizer_) throw StyleTTS2Error::notInitialized();
  const std::string phonemes = phonemizer_->phonemize(text);
  const auto chunks = frontend::PhonemeChunker::chunk(phonemes, StyleTTS2Constants::maxPhonemeChunkChars,
                                                      frontend::PhonemeChunker::defaultBoundaryPunctuation(), false);
  // A blank phoneme string is no speech at all (not a pad-only blip).
  if (chunks.empty()) return {};
  // Worked out once, after the blank test, and shared by the chunks: blank text never opens the
  // reference file, and a long text decodes it a single time.
  const auto mel = checkedMelOf(referenceAudioURL, stop);
  std::vector<float> samples;
  for (const std::string& chunk : chunks) {
    const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
    const auto part = readySynthesizer().synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed, stop);
    // Joined with no gap or overlap: parts of 24000 and 12000 samples give 36000, or 1.5 s at 24
    // kHz. An exception in a later chunk discards the earlier parts.
    samples.insert(samples.end(), part.begin(), part.end());
  }
  return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const fs::path& referenceAudioURL, float alpha,
                                                   float beta, std::uint64_t noiseSeed, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  const auto& synthesizer = readySynthesizer();
  // Called only for its exception. With both checks ahead of the blank test, a manager that is not
  // initialised throws even for a blank string.
  readyMelExtractor();
  if (text::trimWhitespaceAndNewlines(ipa).empty()) return {};
  const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
  const auto mel = checkedMelOf(referenceAudioURL, stop);
  return synthesizer.synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed, stop);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const fs::path& referenceAudioURL, float alpha, float beta,
                                                std::uint64_t noiseSeed, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  const auto& synthesizer = readySynthesizer();
  const auto mel = checkedMelOf(referenceAudioURL, stop);
  return synthesizer.synthesize(tokenIds, mel.mel, mel.frames, alpha, beta, noiseSeed, stop);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const std::vector<float>& referenceMel, std::int64_t referenceMelFrames,
                                                float alpha, float beta, std::uint64_t noiseSeed, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  // Needs no mel extractor, because the caller brings the mel; reusing one saves decoding the same
  // recording again.
  return readySynthesizer().synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed, stop);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMel(const fs::path& url, std::stop_token stop) {
  std::lock_guard lock(mutex_);
  return melOf(url, stop);
}

void StyleTTS2Manager::cleanup() {
  std::lock_guard lock(mutex_);
  // Unloading goes through the store itself because callers may still hold it from store();
  // dropping store_ alone would leave its models loaded for them.
  if (store_) store_->unload();
  store_.reset();
  phonemizer_.reset();
  melExtractor_.reset();
  // With this empty, initialize() no longer returns early and builds everything anew.
  synthesizer_.reset();
}

}  // namespace vocastrand::tts::styletts2
