// The French front end: the French G2P that the model store builds once (the French lexicon, with
// the multilingual G2P model for the words it lacks), and the manager's road from text to
// phonemes: the "fr" grammar, then that G2P.

#include "speech/frontend/TTS/G2P/MultilingualG2PModel.hpp"
#include "speech/frontend/TTS/Shared/NemoTextNormalizer.hpp"
#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"
#include "speech/rivaru/RivaruAneModelStore.hpp"
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"

namespace vocastrand::rivaru {

std::shared_ptr<frontend::FrenchG2P> RivaruAneModelStore::frenchG2PPipeline() {
  {
    std::lock_guard lock(mutex_);
    if (frenchG2P_) return frenchG2P_;
  }
  if (variant_ != RivaruAneVariant::french) {
    throw RivaruAneError::inputProcessingFailed("French G2P requested on a non-french store");
  }
  const std::filesystem::path file = RivaruAneResourceDownloader::ensureLexiconCache(
      std::string(RivaruAneConstants::frenchLexiconCacheFile), directory_);
  frontend::RivaruAneLexicon lexicon = frontend::RivaruAneLexicon::load(file);
  const std::size_t entries = lexicon.lower.size();

  // Asked once per unknown word (the G2P caches the answers); the model files are made sure of on
  // every call, which costs a few existence tests once they are there.
  const std::shared_ptr<frontend::MultilingualG2PModel> model = frontend::MultilingualG2PModel::shared(directory_);
  frontend::FrenchG2P::Fallback fallback = [directory = directory_, model](const std::string& word) {
    RivaruAneResourceDownloader::ensureMultilingualG2PAssets(directory);
    const std::optional<std::vector<std::string>> tokens = model->phonemize(word, frontend::MultilingualG2PLanguage::french);
    if (!tokens) return std::optional<std::string>();
    std::string joined;
    for (const std::string& token : *tokens) joined += token;
    return std::optional<std::string>(std::move(joined));
  };
  auto g2p = std::make_shared<frontend::FrenchG2P>(std::move(lexicon), std::move(fallback));
  {
    std::lock_guard lock(mutex_);
    frenchG2P_ = g2p;
  }
  logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
  return g2p;
}

void RivaruAneManager::prepareFrenchFrontend() {
  store_->frenchG2PPipeline();
  RivaruAneResourceDownloader::ensureMultilingualG2PAssets(store_->directory());
}

RivaruAneManager::Frontend RivaruAneManager::resolveFrenchFrontend(const std::string& text) {
  std::string normalized = frontend::NemoTextNormalizer::normalize(text, frontend::NemoTextNormalizer::Language::french);
  const std::shared_ptr<frontend::FrenchG2P> g2p = store_->frenchG2PPipeline();
  std::string phonemes = nonEmpty(g2p->phonemize(normalized), text);
  return {std::move(normalized), std::move(phonemes)};
}

}  // namespace vocastrand::rivaru
