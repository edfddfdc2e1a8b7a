/*
 * Turns English text or ready-made phonemes into one run of audio samples. Text is split into
 * sentences, each is normalized and converted to phonemes, and the phonemes are cut into chunks
 * that are encoded, synthesized and joined in order. Phoneme input enters at the chunking step.
 * initialize() has to come before synthesis, and the mutex keeps loading, synthesis and cleanup
 * from overlapping; the private helpers rely on their caller holding it.
 */
#include "speech/tts/ovalind/OvalindManager.hpp"

#include "platform/core/DomainError.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/PhonemeText.hpp"
#include "speech/frontend/TTS/Shared/EnglishTextNormalizer.hpp"
#include "speech/frontend/TTS/Shared/PhonemeChunker.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/tts/ovalind/OvalindError.hpp"
#include "speech/tts/ovalind/OvalindSynthesizer.hpp"

namespace vocastrand::tts::ovalind {

namespace fs = std::filesystem;

namespace {

bool isLineBreak(char32_t scalar) {
  return scalar == 0x0A || scalar == 0x0B || scalar == 0x0C || scalar == 0x0D || scalar == 0x85 || scalar == 0x2028 ||
         scalar == 0x2029;
}

// Compares the whole grapheme, so a period followed by a closing quote does not count once the
// quote is the previous character.
bool isSentenceEnd(std::string_view character) {
  return character == "." || character == "!" || character == "?" || character == "\u2026";
}

bool isWhiteSpaceCharacter(std::string_view character) {
  const std::vector<char32_t> scalars = text::scalars(character);
  return !scalars.empty() && text::isWhiteSpace(scalars.front());
}

}  // namespace

// The callback holds its own shared pointer to the store and asks for the vocabulary when called,
// since nothing is loaded yet at construction.
OvalindManager::OvalindManager(OvalindVariant variant, std::optional<fs::path> directory, ComputeUnits computeUnits)
    : logger_("OvalindManager"),
      store_(std::make_shared<OvalindModelStore>(variant, directory, computeUnits)),
      frontEnd_(directory, logger_, [store = store_] { return store->vocabulary(); }) {}

void OvalindManager::initialize(std::stop_token stop) {
  std::lock_guard lock(mutex_);
  // The store loads first because the front end gets its vocabulary from it. If loading throws,
  // the front end is not prepared.
  store_->loadIfNeeded(stop);
  frontEnd_.prepare();
}

// Treats an exception from models() as "not loaded". It says nothing about whether the front end
// is ready.
bool OvalindManager::isAvailable() const {
  try {
    store_->models();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Applied to phonemes made from text; those passed to synthesizePhonemes keep their glottal stops.
std::string OvalindManager::withGlottalStopsAsT(std::string phonemes) {
  return frontend::replaceAll(std::move(phonemes), "\u0294", "t");
}

std::string OvalindManager::phonemizeOne(const std::string& text) {
  if (!frontEnd_.isReady()) throw OvalindError::notInitialized();
  return withGlottalStopsAsT(frontEnd_.phonemize(frontend::EnglishTextNormalizer::normalizeForFrontend(text)));
}

std::string OvalindManager::phonemes(std::string_view text) {
  std::lock_guard lock(mutex_);
  return phonemizeOne(std::string(text));
}

// Chunks are made per call, so short sentences are never merged to fill the 510-scalar limit.
void OvalindManager::appendChunks(std::vector<std::string>& chunks, const std::string& phonemes) {
  for (std::string& chunk : frontend::PhonemeChunker::chunk(phonemes, OvalindConstants::maxPhonemeLength,
                                                             frontend::PhonemeChunker::defaultBoundaryPunctuation(), true)) {
    chunks.push_back(std::move(chunk));
  }
}

std::vector<float> OvalindManager::synthesizeText(std::string_view text, float speed, std::uint64_t noiseSeed,
                                                  std::stop_token stop) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> chunks;
  // Every sentence is converted before the first model run, so a front-end error in the last one
  // wastes no synthesis.
  for (const std::string& sentence : sentences(text)) {
    platform::throwIfCancelled(stop.stop_requested());
    appendChunks(chunks, phonemizeOne(sentence));
  }
  return synthesizeChunks(chunks, speed, noiseSeed, stop);
}

std::vector<float> OvalindManager::synthesizePhonemes(std::string_view phonemes, float speed, std::uint64_t noiseSeed,
                                                      std::stop_token stop) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> chunks;
  appendChunks(chunks, std::string(phonemes));
  return synthesizeChunks(chunks, speed, noiseSeed, stop);
}

std::vector<float> OvalindManager::synthesizeChunks(const std::vector<std::string>& chunks, float speed,
                                                    std::uint64_t noiseSeed, std::stop_token stop) {
  const OvalindModelStore::Models models = store_->models();
  const std::shared_ptr<const rivaru::RivaruAneVocab> vocab = store_->vocabulary();
  std::vector<float> output;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    platform::throwIfCancelled(stop.stop_requested());
    const std::vector<std::int32_t> ids = vocab->encode(chunks[i]);
    // Below the minimum of 3 tokens the chunk is skipped but keeps its index, so later seeds do
    // not shift: with seed 10, the third chunk uses 12 even if the second was skipped.
    if (ids.size() < 3) continue;
    // Seeds wrap modulo 2^64 (unsigned arithmetic).
    const std::vector<float> samples =
        OvalindSynthesizer::synthesize(ids, speed, noiseSeed + i, *models.text, *models.acoustic);
    output.insert(output.end(), samples.begin(), samples.end());
  }
  // Reached with no samples when there were no chunks, as for blank text, or when all were too
  // short.
  if (output.empty()) throw OvalindError::inputProcessingFailed("no speakable phonemes in input");
  return output;
}

void OvalindManager::cleanup() {
  // Waits for a running synthesis to finish before the models are unloaded.
  std::lock_guard lock(mutex_);
  store_->unload();
  frontEnd_.dropPhonemizer();
}

// Ends a sentence at a line break, or at white space right after a sentence-end mark. "Hi.
// Yes\n\nNo" gives "Hi.", "Yes" and "No", while "3.14" stays whole because no space follows its
// period.
std::vector<std::string> OvalindManager::sentences(std::string_view text) {
  std::vector<std::string> raw;
  std::string current;
  std::string_view previous;
  bool skipping = false;
  const auto finish = [&] {
    raw.push_back(std::move(current));
    current.clear();
    previous = {};
    skipping = true;
  };
  for (const std::string_view character : text::graphemes(text)) {
    const std::vector<char32_t> scalars = text::scalars(character);
    const bool whiteSpace = isWhiteSpaceCharacter(character);
    if (skipping) {
      // Swallows the rest of a run of spaces and breaks, so a blank line does not end another
      // sentence.
      if (whiteSpace || (!scalars.empty() && isLineBreak(scalars.front()))) continue;
      skipping = false;
    }
    if (!scalars.empty() && isLineBreak(scalars.front())) {
      finish();
    } else if (whiteSpace && isSentenceEnd(previous)) {
      finish();
    } else {
      current.append(character);
      previous = character;
    }
  }
  raw.push_back(std::move(current));
  std::vector<std::string> out;
  for (const std::string& sentence : raw) {
    // Blank pieces are dropped here: a leading line break or a trailing space after the last
    // period leaves one behind.
    std::string trimmed = text::trimSpacesAndTabs(sentence);
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

}  // namespace vocastrand::tts::ovalind
