// The Japanese front end: the model store builds one JapaneseG2P over the dictionary files it
// fetched and validated; the manager hands text already written in phonemes to the chain as it is,
// and folds, normalises ("ja" grammar) and reads everything else.

#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseCutlet.hpp"
#include "speech/frontend/TTS/Shared/NemoTextNormalizer.hpp"
#include "speech/text/Utf8.hpp"
#include "speech/rivaru/RivaruAneError.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"
#include "speech/rivaru/RivaruAneModelStore.hpp"
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"

namespace vocastrand::rivaru {
namespace fs = std::filesystem;

// The lock is taken twice, around the cache lookup and around the store, and is free while the
// dictionaries are fetched and read, so a slow first build does not hold up other users of mutex_.
// Two first callers that overlap may therefore each build a pipeline; the one stored last stays
// cached.
std::shared_ptr<frontend::JapaneseG2P> RivaruAneModelStore::japaneseG2PPipeline() {
  std::optional<fs::path> loadedFolder;
  {
    std::lock_guard lock(mutex_);
    if (japaneseG2P_) return japaneseG2P_;
    loadedFolder = repoDirectory_;
  }
  if (variant_ != RivaruAneVariant::japanese) {
    throw RivaruAneError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
  }
  // Before the models are loaded there is no repoDirectory_, so the folder is worked out from the
  // variant and directory_.
  const fs::path repository =
      loadedFolder ? *loadedFolder : RivaruAneResourceDownloader::repositoryDirectory(variant_, directory_);
  const fs::path folder = RivaruAneResourceDownloader::ensureJapaneseG2P(repository);
  auto g2p = std::make_shared<frontend::JapaneseG2P>(folder);
  {
    std::lock_guard lock(mutex_);
    japaneseG2P_ = g2p;
  }
  logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
  return g2p;
}

bool RivaruAneManager::looksLikePrecomputedJapaneseIPA(std::string_view text) {
  const auto within = [](char32_t c) {
    // The gap between 0x2F and 0x3A keeps ASCII digits out. The stress mark U+02C8 falls in
    // 0xC0-0x3FF and passes, while か (U+304B) lies outside all the ranges and ends the scan.
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x7E) || c == 0xAB || c == 0xBB ||
           (c >= 0xC0 && c <= 0x3FF) || (c >= 0x1D00 && c <= 0x1DBF) || (c >= 0x2010 && c <= 0x2027) ||
           (c >= 0x2039 && c <= 0x203A);
  };
  for (char32_t scalar : text::scalars(text)) {
    if (!within(scalar)) return false;
  }
  return true;
}

RivaruAneManager::Frontend RivaruAneManager::resolveJapaneseFrontend(const std::string& text) {
  // The check is true for an empty string, so the extra test sends that through the G2P path
  // instead. Plain Latin text such as "Hello" also counts as phonemes here.
  if (!text.empty() && looksLikePrecomputedJapaneseIPA(text)) return {std::nullopt, text};
  const std::string folded = frontend::JapaneseCutlet::foldingHalfWidthForms(text);
  std::string normalized =
      frontend::NemoTextNormalizer::normalize(folded, frontend::NemoTextNormalizer::Language::japanese);
  std::string phonemes = store_->japaneseG2PPipeline()->phonemize(normalized);
  return {std::move(normalized), std::move(phonemes)};
}

}  // namespace vocastrand::rivaru
