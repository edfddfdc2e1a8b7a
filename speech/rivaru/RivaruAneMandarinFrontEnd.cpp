// The Mandarin front end: the model store builds one MandarinG2P from the loaded folder's pinyin
// dictionaries (required), jieba HMM tables and g2pW polyphone model (both optional: the front end
// then cuts by dictionary only or keeps the dictionary's readings) and the user's custom lexicon;
// the manager reads numbers with the G2P's number reader, normalises with the "zh" grammar and
// hands text without Han characters to the chain as ready phonemes.

#include "platform/core/DomainError.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "speech/frontend/TTS/Shared/NemoTextNormalizer.hpp"
#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"
#include "speech/rivaru/RivaruAneModelStore.hpp"
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"

namespace vocastrand::rivaru {
namespace fs = std::filesystem;
using frontend::MandarinG2P;
namespace constants = RivaruAneConstants;

frontend::MandarinG2P RivaruAneModelStore::mandarinG2PPipeline() {
  fs::path repository;
  {
    std::lock_guard lock(mutex_);
    if (mandarinG2P_) return *mandarinG2P_;
    if (variant_ != RivaruAneVariant::mandarin) {
      throw RivaruAneError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    }
    if (!repoDirectory_) throw RivaruAneError::modelNotLoaded("Mandarin G2P (repo not initialized)");
    repository = *repoDirectory_;
  }
  const fs::path folder = RivaruAneResourceDownloader::ensureMandarinG2P(repository);
  frontend::MandarinPinyinDict dictionary = frontend::MandarinPinyinDict::load(
      folder / constants::g2pPinyinSingleFile, folder / constants::g2pPinyinPhrasesFile);

  std::optional<frontend::MandarinJiebaHmm> segmenter;
  if (const std::optional<fs::path> hmmFolder = RivaruAneResourceDownloader::ensureMandarinJiebaHmm(repository)) {
    try {
      frontend::MandarinJiebaHmmTables tables = frontend::MandarinJiebaHmmTables::load(*hmmFolder);
      logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables.emit.size()) + ")");
      segmenter.emplace(std::move(tables));
    } catch (const std::exception&) {
      logger_.warning("Jieba HMM tables failed to parse (" + platform::describe(std::current_exception()) +
                      "); HMM segmentation disabled.");
    }
  }
  std::shared_ptr<frontend::MandarinG2pwModel> g2pw = loadG2pwIfAvailable(repository);

  const std::size_t phrases = dictionary.phrases.size();
  const std::size_t singles = dictionary.singles.size();
  const bool withSegmenter = segmenter.has_value();
  MandarinG2P g2p(std::move(dictionary), std::move(segmenter), g2pw);
  {
    std::lock_guard lock(mutex_);
    g2p.customLexicon = mandarinCustomLexicon_;
    mandarinG2P_ = g2p;
  }
  logger_.info("Loaded Mandarin G2P (phrases=" + std::to_string(phrases) + ", singles=" + std::to_string(singles) +
               ", jieba=" + (withSegmenter ? "true" : "false") + ", g2pw=" + (g2pw ? "on" : "off") + ")");
  return g2p;
}

std::shared_ptr<frontend::MandarinG2pwModel> RivaruAneModelStore::loadG2pwIfAvailable(const fs::path& repository) {
  const std::optional<fs::path> folder = RivaruAneResourceDownloader::ensureMandarinG2pw(repository);
  if (!folder) return nullptr;
  try {
    frontend::MandarinBertTokenizer tokenizer = frontend::MandarinBertTokenizer::load(*folder / constants::g2pwVocabFile);
    frontend::MandarinPolyphoneCatalog catalog =
        frontend::MandarinPolyphoneCatalog::load(*folder / constants::g2pwPolyphonicCharsFile);
    platform::ml::MLModelConfiguration configuration;
    configuration.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
    auto model = platform::ml::MLModel::load(*folder / constants::g2pwModelBundle, configuration);
    return std::make_shared<frontend::MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                         frontend::MandarinBertTokenizer::defaultMaxLength);
  } catch (const std::exception&) {
    logger_.warning("g2pW load failed (" + platform::describe(std::current_exception()) +
                    ") \u2014 Mandarin G2P will run dict-only");
    return nullptr;
  }
}

void RivaruAneModelStore::setMandarinCustomLexicon(frontend::MandarinCustomLexicon lexicon) {
  std::lock_guard lock(mutex_);
  if (mandarinG2P_) mandarinG2P_->customLexicon = lexicon;
  mandarinCustomLexicon_ = std::move(lexicon);
}

RivaruAneManager::Frontend RivaruAneManager::resolveMandarinFrontend(const std::string& text) {
  store_->loadIfNeeded();
  // The G2P's own number reader goes first, so that its readings (十点三十分零秒, 三点五元, long
  // numbers digit by digit) are the ones spoken: the grammar then finds no digits to read.
  std::string normalized = frontend::NemoTextNormalizer::normalize(frontend::MandarinNumberNormalizer::normalize(text),
                                                                   frontend::NemoTextNormalizer::Language::mandarin);
  // Text without Han characters is taken as phonemes already.
  if (!MandarinG2P::looksLikeHanzi(normalized)) return {std::nullopt, std::move(normalized)};
  std::string phonemes = store_->mandarinG2PPipeline().phonemize(normalized);
  return {std::move(normalized), std::move(phonemes)};
}

void RivaruAneManager::setMandarinCustomLexicon(frontend::MandarinCustomLexicon lexicon) {
  store_->setMandarinCustomLexicon(std::move(lexicon));
}

}  // namespace vocastrand::rivaru
