/*
 * Turns normalised English text into phonemes with a phonemizer that is built on demand from the
 * vocabulary, the lexicon and the custom words. A build copies the custom words under the lock,
 * does the slow loading without it, and takes the lock again to store the result. The generation
 * counter links the two locked steps, so a change made in between keeps an outdated phonemizer
 * from being stored. Failure to get the vocabulary or lexicon leads to a temporary phonemizer that
 * leans on the G2P model.
 */
#include "speech/rivaru/RivaruAneEnglishFrontEnd.hpp"

#include <unordered_set>
#include <vector>

#include "speech/frontend/TTS/RivaruAne/G2P/PhonemeText.hpp"
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::rivaru {

namespace fs = std::filesystem;
using frontend::RivaruAneEnglishPhonemizer;

namespace {

// Symbols of the vocabulary the phonemizer keeps as punctuation: neither letters, nor numbers,
// nor white space.
std::unordered_set<std::string> punctuationOf(const RivaruAneVocab& vocab) {
  std::unordered_set<std::string> punctuation;
  for (const auto& [symbol, id] : vocab.map()) {
    const std::vector<char32_t> scalars = text::scalars(symbol);
    // An empty symbol has no first scalar to look at. Longer symbols are judged by their first
    // scalar alone.
    if (scalars.empty()) continue;
    const char32_t first = scalars.front();
    if (text::isAlphabetic(first) || text::isNumeric(first) || text::isWhiteSpace(first)) continue;
    punctuation.insert(symbol);
  }
  return punctuation;
}

std::unordered_set<std::string> symbolsOf(const RivaruAneVocab& vocab) {
  std::unordered_set<std::string> symbols;
  for (const auto& [symbol, id] : vocab.map()) symbols.insert(symbol);
  return symbols;
}

}  // namespace

// g2p_ is initialised from the member directory_, since the parameter has been moved from by then;
// this relies on directory_ being declared before g2p_. The logger is kept by reference and must
// outlive this object.
RivaruAneEnglishFrontEnd::RivaruAneEnglishFrontEnd(std::optional<fs::path> directory, const AppLogger& logger,
                                                   VocabularySource vocabulary)
    : directory_(std::move(directory)),
      logger_(logger),
      vocabulary_(std::move(vocabulary)),
      g2p_(frontend::G2PModel::shared(directory_)) {}

// The lock is not held during the work, so two threads calling at once may both run these steps.
// ready_ is set last, so an exception leaves it false and a later call starts over.
void RivaruAneEnglishFrontEnd::prepare() {
  if (isReady()) return;
  RivaruAneResourceDownloader::ensureG2PAssets(directory_);
  g2p_->ensureModelsAvailable();
  RivaruAneResourceDownloader::ensureEnglishLexicon(directory_);
  std::lock_guard lock(mutex_);
  ready_ = true;
}

bool RivaruAneEnglishFrontEnd::isReady() const {
  std::lock_guard lock(mutex_);
  return ready_;
}

std::shared_ptr<const RivaruAneEnglishPhonemizer> RivaruAneEnglishFrontEnd::ensurePhonemizer() {
  std::unordered_map<std::string, std::string> customLexicon;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (phonemizer_) return phonemizer_;
    // Copied together with the generation under one lock, so that the number really describes this
    // lexicon.
    customLexicon = customLexicon_;
    generation = generation_;
  }
  // A phonemizer without word tables, not kept: the next phonemisation tries the lexicon again.
  const auto withoutLexicon = [&](std::unordered_set<std::string> punctuation) {
    // The custom words are copied here, not moved, and still apply when the word tables are empty.
    return std::make_shared<const RivaruAneEnglishPhonemizer>(frontend::PhonemeLexicon{}, frontend::PhonemeLexicon{},
                                                              customLexicon, std::move(punctuation));
  };
  const auto unavailable = [&](const std::exception& error) {
    logger_.warning("English lexicon unavailable (" + std::string(error.what()) + "); using BART G2P only");
  };
  std::shared_ptr<const RivaruAneVocab> vocab;
  try {
    vocab = vocabulary_();
  } catch (const std::exception& error) {
    unavailable(error);
    return withoutLexicon({});
  }
  std::unordered_set<std::string> punctuation = punctuationOf(*vocab);
  const std::optional<fs::path> folder = RivaruAneResourceDownloader::ensureEnglishLexicon(directory_);
  if (!folder) return withoutLexicon(std::move(punctuation));
  frontend::LexiconAssetCache::Lexicons tables;
  try {
    // Passing the vocabulary's symbols restricts the lexicon to phonemes that have an id.
    lexiconCache_.ensureLoaded(*folder, symbolsOf(*vocab));
    tables = lexiconCache_.lexicons();
  } catch (const std::exception& error) {
    unavailable(error);
    return withoutLexicon(std::move(punctuation));
  }
  auto phonemizer = std::make_shared<const RivaruAneEnglishPhonemizer>(
      std::move(tables.word), std::move(tables.caseSensitive), std::move(customLexicon), std::move(punctuation));
  std::lock_guard lock(mutex_);
  // Kept only when the custom lexicon did not change while it was being built.
  if (generation_ == generation) phonemizer_ = phonemizer;
  return phonemizer;
}

std::string RivaruAneEnglishFrontEnd::phonemize(const std::string& normalizedText) {
  // The local shared pointer keeps the phonemizer alive even if another thread drops the stored
  // one during the call.
  const auto phonemizer = ensurePhonemizer();
  return withFlapsAsT(
      phonemizer->phonemize(normalizedText, [this](const std::string& key) { return g2p_->phonemize(key); }));
}

void RivaruAneEnglishFrontEnd::setCustomLexicon(std::unordered_map<std::string, std::string> lexicon) {
  std::lock_guard lock(mutex_);
  customLexicon_ = std::move(lexicon);
  phonemizer_.reset();
  // Resetting the pointer is not enough: a build already under way would otherwise store a
  // phonemizer with the old words.
  ++generation_;
}

// The custom words are kept and go into the next phonemizer built.
void RivaruAneEnglishFrontEnd::dropPhonemizer() {
  std::lock_guard lock(mutex_);
  phonemizer_.reset();
  ++generation_;
}

std::string RivaruAneEnglishFrontEnd::withFlapsAsT(std::string phonemes) {
  return frontend::replaceAll(std::move(phonemes), "\u027E", "T");
}

}  // namespace vocastrand::rivaru
