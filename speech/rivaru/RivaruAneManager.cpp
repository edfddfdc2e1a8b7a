/*
 * Turns text into speech by running a per-variant front end to get a phoneme string, cutting that
 * string into chunks the model can take, and passing each chunk through the store's models. The
 * text, chunk and ready-phoneme entry points meet in runChain, which loads the store if needed,
 * encodes the phonemes, picks the style and selects the v3 or legacy chain. The WAV calls wrap the
 * detailed ones and convert their samples. Callers may skip initialize(), since runChain loads the
 * models itself. The default voice is the one field changed under this class's own mutex; models,
 * vocabulary and voice packs belong to the store.
 */
#include "speech/rivaru/RivaruAneManager.hpp"

#include <span>

#include "platform/core/DomainError.hpp"
#include "platform/core/SystemVersion.hpp"
#include "speech/foundation/AudioConverter.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/frontend/TTS/Shared/PhonemeChunker.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"
#include "speech/rivaru/RivaruAneSynthesizer.hpp"
#include "speech/rivaru/RivaruAneVocab.hpp"

namespace vocastrand::rivaru {
namespace fs = std::filesystem;
using frontend::RivaruAneEnglishPhonemizer;

namespace {

constexpr const char* kBnnsWarning =
    "This OS build has a known Apple BNNS bug that can intermittently crash Rivaru synthesis (EXC_BAD_ACCESS in "
    "libBNNS) regardless of compute-unit routing. macOS 26.6 fixes it; on iOS the 26.6 line still crashes. See "
    "https://developer.apple.com/forums/tags/bnns";

}  // namespace

// Members are built in declaration order, so store_ is ready when englishFrontEnd_ asks it for its
// directory. The callback captures this and reaches the store through it, so it must not outlive
// the manager. The qualified rivaru::defaultVoice is needed because the parameter hides the
// function's name.
RivaruAneManager::RivaruAneManager(RivaruAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<fs::path> directory, RivaruAneComputeUnits computeUnits,
                                   RivaruAneVersion version, std::shared_ptr<RivaruAneModelStore> store)
    : logger_("RivaruAneManager"),
      variant_(variant),
      store_(store ? std::move(store)
                   : std::make_shared<RivaruAneModelStore>(std::move(directory), computeUnits, variant, version)),
      englishFrontEnd_(store_->directory(), logger_,
                       [this] {
                         // Loading comes first so that the vocabulary is there to return, also
                         // after cleanup() has emptied the store.
                         store_->loadIfNeeded();
                         return store_->vocabulary();
                       }),
      defaultVoice_(defaultVoice ? std::move(*defaultVoice) : std::string(rivaru::defaultVoice(variant))) {}

void RivaruAneManager::refuseVariant() const {
  throw RivaruAneError::inputProcessingFailed("the " + std::string(rawValue(variant_)) +
                                              " front end is not part of this engine build");
}

// The models load before the front end is prepared, and the voice packs come last, in the set's
// sorted order. An exception from a step leaves the later ones undone; for example, a voice that
// fails to load stops the voices sorted after it from being read.
void RivaruAneManager::initialize(const std::set<std::string>& preloadVoices) {
  const platform::OperatingSystemVersion os = platform::operatingSystemVersion();
  if (os.majorVersion == 26 && (os.minorVersion == 4 || os.minorVersion == 5)) logger_.warning(kBnnsWarning);
  store_->loadIfNeeded();
  prepareFrontend();
  for (const std::string& voice : preloadVoices) store_->voicePack(voice);
}

// A variant without a case here makes initialize() throw, though by then the models have been
// loaded.
void RivaruAneManager::prepareFrontend() {
  switch (variant_) {
    case RivaruAneVariant::english: prepareEnglishFrontend(); return;
    case RivaruAneVariant::spanish: prepareSpanishFrontend(); return;
    case RivaruAneVariant::french: prepareFrenchFrontend(); return;
    case RivaruAneVariant::japanese:
    case RivaruAneVariant::mandarin: return;  // their G2P is built on first use
    default: refuseVariant();
  }
}

void RivaruAneManager::prepareEnglishFrontend() { englishFrontEnd_.prepare(); }

std::string RivaruAneManager::phonemize(const std::string& text) { return englishFrontEnd_.phonemize(text); }

// refuseVariant() is [[noreturn]], so the default branch needs no return value. A new variant
// needs a case both here and in prepareFrontend().
RivaruAneManager::Frontend RivaruAneManager::resolveFrontend(const std::string& text) {
  switch (variant_) {
    case RivaruAneVariant::english: return resolveEnglishFrontend(text);
    case RivaruAneVariant::spanish: return resolveSpanishFrontend(text);
    case RivaruAneVariant::french: return resolveFrenchFrontend(text);
    case RivaruAneVariant::japanese: return resolveJapaneseFrontend(text);
    case RivaruAneVariant::mandarin: return resolveMandarinFrontend(text);
    default: refuseVariant();
  }
}

RivaruAneManager::Frontend RivaruAneManager::resolveEnglishFrontend(const std::string& text) {
  std::string normalized = frontend::EnglishTextNormalizer::normalizeForFrontend(text);
  std::string phonemes = phonemize(normalized);
  return {std::move(normalized), std::move(phonemes)};
}

// A text of 1200 phoneme scalars needs at least three chunks, as two hold at most 1020. The chunks
// run one after another and their results are joined in that order, while the normalised text and
// the phoneme string are reported once for the whole text.
RivaruAneSynthesisResult RivaruAneManager::synthesizeDetailed(const std::string& text,
                                                              const std::optional<std::string>& voice, float speed,
                                                              std::stop_token stop) {
  Frontend front = resolveFrontend(text);
  const std::vector<std::string> chunks = chunksOf(front.phonemes);
  if (chunks.size() < 2) {
    // One chunk is the phoneme string without the white space at its ends: that is what runs, so
    // a string of 511 or 512 scalars with a space at an end still fits the model.
    RivaruAneSynthesisResult result =
        runChain(chunks.empty() ? front.phonemes : chunks.front(), front.normalizedText, voice, speed, stop);
    // runChain recorded the trimmed chunk as the phonemes; the front end's full string replaces
    // it, so the result matches what phonemes() returns for the text.
    result.phonemes = std::move(front.phonemes);
    return result;
  }
  std::vector<RivaruAneSynthesisResult> parts;
  parts.reserve(chunks.size());
  for (const std::string& chunk : chunks) {
    platform::throwIfCancelled(stop.stop_requested());
    // The normalised text covers the whole input and cannot be split by chunk, so the parts carry
    // none and the joined result gets it below.
    parts.push_back(runChain(chunk, std::nullopt, voice, speed, stop));
  }
  RivaruAneSynthesisResult joined = RivaruAneSynthesisResult::concatenating(parts);
  joined.normalizedText = std::move(front.normalizedText);
  joined.phonemes = std::move(front.phonemes);
  return joined;
}

// Shared by synthesizeDetailed and phonemeChunks, so a caller working a chunk at a time gets the
// same cuts as a full synthesis.
std::vector<std::string> RivaruAneManager::chunksOf(const std::string& phonemes) {
  return frontend::PhonemeChunker::chunk(phonemes, maxChunkLength, frontend::PhonemeChunker::defaultBoundaryPunctuation(),
                                         true);
}

std::vector<std::string> RivaruAneManager::phonemeChunks(const std::string& text) {
  std::string phonemes = resolveFrontend(text).phonemes;
  std::vector<std::string> chunks = chunksOf(phonemes);
  // Mirrors the no-chunk case of synthesizeDetailed. Moving the string is fine here because
  // chunksOf has already finished with it.
  if (chunks.empty()) chunks.push_back(std::move(phonemes));
  return chunks;
}

RivaruAneSynthesisResult RivaruAneManager::synthesizeChunk(const std::string& phonemes,
                                                           const std::optional<std::string>& voice, float speed,
                                                           std::stop_token stop) {
  return runChain(phonemes, std::nullopt, voice, speed, std::move(stop));
}

// The shared pointers to the vocabulary and the voice pack keep both alive for this run even if
// cleanup() empties the store meanwhile.
RivaruAneSynthesisResult RivaruAneManager::runChain(const std::string& phonemes,
                                                    std::optional<std::string> normalizedText,
                                                    const std::optional<std::string>& voice, float speed,
                                                    std::stop_token stop) {
  // Must come before the vocabulary and voice pack lookups, which read from the loaded store.
  store_->loadIfNeeded();
  const std::shared_ptr<const RivaruAneVocab> vocab = store_->vocabulary();
  // The default voice is looked up on each run, so a setDefaultVoice() call between two chunks
  // changes the voice of the later one unless the caller named a voice.
  const std::shared_ptr<const RivaruAneVoicePack> pack = store_->voicePack(voice ? *voice : defaultVoice());
  const std::vector<std::int32_t> ids = vocab->encode(phonemes);
  // The style is chosen by the length of this phoneme string, so a long and a short chunk of one
  // text may get different styles from the same pack.
  const RivaruAneVoicePack::Style style = pack->slice(RivaruAneVocab::phonemeLength(phonemes));
  // The legacy chain fetches its models stage by stage through the callback and is given no stop
  // token, so a stop request there takes effect between chunks and not inside one.
  RivaruAneSynthesisResult result =
      store_->version() == RivaruAneVersion::v3
          ? store_->synthesizeV3(ids, style.styleS, style.styleTimbre, speed, std::move(stop))
          : RivaruAneSynthesizer::synthesize(ids, style.styleS, style.styleTimbre, speed,
                                             [this](RivaruAneStage stage) { return store_->model(stage); });
  result.normalizedText = std::move(normalizedText);
  result.phonemes = phonemes;
  return result;
}

RivaruAneSynthesisResult RivaruAneManager::synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                                          const std::optional<std::string>& voice,
                                                                          float speed) {
  return runChain(phonemes, std::nullopt, voice, speed);
}

// A standard exception from the conversion is rethrown as audioConversionFailed, so callers of the
// WAV functions meet the engine's own error type.
std::vector<std::uint8_t> RivaruAneManager::wav(const RivaruAneSynthesisResult& result) const {
  try {
    return AudioWAV::data(std::span<const float>(result.samples), static_cast<double>(result.sampleRate), false);
  } catch (const std::exception& error) {
    throw RivaruAneError::audioConversionFailed(error.what());
  }
}

std::vector<std::uint8_t> RivaruAneManager::synthesize(const std::string& text, const std::optional<std::string>& voice,
                                                       float speed) {
  return wav(synthesizeDetailed(text, voice, speed));
}

std::vector<std::uint8_t> RivaruAneManager::synthesizeFromPhonemes(const std::string& phonemes,
                                                                   const std::optional<std::string>& voice,
                                                                   float speed) {
  return wav(synthesizeFromPhonemesDetailed(phonemes, voice, speed));
}

std::string RivaruAneManager::nonEmpty(std::string phonemes, const std::string& text) {
  // A string of only spaces and punctuation, such as " , .", has no letter and is refused. The
  // text before :: is the namespace, although a parameter has the same name, because lookup there
  // ignores variables.
  for (char32_t scalar : text::scalars(phonemes)) {
    if (text::isLetter(scalar)) return phonemes;
  }
  throw RivaruAneError::inputProcessingFailed("G2P produced no phonemes for '" + text + "'.");
}

std::string RivaruAneManager::phonemes(const std::string& text) { return resolveFrontend(text).phonemes; }

// initialize() prepares just the variant's own front end, so the English one is prepared here
// before use.
std::string RivaruAneManager::englishPhonemes(const std::string& text) {
  prepareEnglishFrontend();
  return phonemize(frontend::EnglishTextNormalizer::normalizeForFrontend(text));
}

// Returns a copy made under the lock, so a later setDefaultVoice() cannot change the string a
// caller holds.
std::string RivaruAneManager::defaultVoice() const {
  std::lock_guard lock(mutex_);
  return defaultVoice_;
}

void RivaruAneManager::setDefaultVoice(std::string voice) {
  std::lock_guard lock(mutex_);
  defaultVoice_ = std::move(voice);
}

void RivaruAneManager::setEnglishCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
  englishFrontEnd_.setCustomLexicon(std::move(lexicon));
}

// A store passed in from outside is emptied for its other holders too. The default voice is kept.
void RivaruAneManager::cleanup() {
  store_->cleanup();
  englishFrontEnd_.dropPhonemizer();
}

}  // namespace vocastrand::rivaru
