// The Spanish front end: the exception lexicon kept by the model store (with its retry pause when
// it cannot be had), and the manager's road from text to phonemes: the "es" grammar, then the
// spelling rules with that lexicon.

#include <chrono>

#include "platform/core/Clock.hpp"
#include "platform/core/DomainError.hpp"
#include "speech/frontend/TTS/RivaruAne/G2P/Spanish/SpanishG2P.hpp"
#include "speech/frontend/TTS/Shared/NemoTextNormalizer.hpp"
#include "speech/rivaru/RivaruAneConstants.hpp"
#include "speech/rivaru/RivaruAneManager.hpp"
#include "speech/rivaru/RivaruAneModelStore.hpp"
#include "speech/rivaru/RivaruAneResourceDownloader.hpp"

namespace vocastrand::rivaru {

namespace {

// A missing lexicon is asked for again only after this pause, so that it costs no download
// attempt per request.
constexpr std::chrono::seconds kSpanishLexiconRetryInterval{300};

const std::shared_ptr<const frontend::RivaruAneLexicon>& emptyLexicon() {
  static const auto empty = std::make_shared<const frontend::RivaruAneLexicon>();
  return empty;
}

}  // namespace

std::shared_ptr<const frontend::RivaruAneLexicon> RivaruAneModelStore::spanishLexicon() {
  {
    std::lock_guard lock(mutex_);
    if (spanishLexiconCache_) return spanishLexiconCache_;
    if (spanishLexiconRetryAfter_ && platform::currentClock().now() < *spanishLexiconRetryAfter_) {
      return emptyLexicon();
    }
  }
  try {
    const std::filesystem::path file = RivaruAneResourceDownloader::ensureLexiconCache(
        std::string(RivaruAneConstants::spanishLexiconCacheFile), directory_);
    auto lexicon = std::make_shared<const frontend::RivaruAneLexicon>(frontend::RivaruAneLexicon::load(file));
    {
      std::lock_guard lock(mutex_);
      spanishLexiconCache_ = lexicon;
    }
    logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower.size()) + " exceptions)");
    return lexicon;
  } catch (const std::exception&) {
    logger_.warning("Spanish lexicon unavailable (" + platform::describe(std::current_exception()) +
                    "); using spelling rules only");
    std::lock_guard lock(mutex_);
    spanishLexiconRetryAfter_ = platform::currentClock().now() + kSpanishLexiconRetryInterval;
    return emptyLexicon();
  }
}

void RivaruAneManager::prepareSpanishFrontend() { store_->spanishLexicon(); }

RivaruAneManager::Frontend RivaruAneManager::resolveSpanishFrontend(const std::string& text) {
  std::string normalized = frontend::NemoTextNormalizer::normalize(text, frontend::NemoTextNormalizer::Language::spanish);
  const std::shared_ptr<const frontend::RivaruAneLexicon> lexicon = store_->spanishLexicon();
  std::string phonemes = nonEmpty(frontend::SpanishG2P::phonemize(normalized, *lexicon), text);
  return {std::move(normalized), std::move(phonemes)};
}

}  // namespace vocastrand::rivaru
