/*
 * Builds the rescorer and supplies what its passes start from: tuning values, words grouped out of
 * token timings, and the normalised forms of terms. Construction takes over the vocabulary,
 * prepares its forms once and pools their texts in a set, which the word-centric pass consults to
 * recognise a phrase that already spells some term. The BK-tree is derived from the same
 * vocabulary and exists only while its switch is on. Later calls read this state without changing
 * it, so flip the switch before sharing the object between threads.
 */
#include "speech/asr/vocabulary/rescorer/VocabularyRescorer.hpp"

#include <cmath>

#include "speech/asr/ctc/ContextBiasingConstants.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::vocabulary {

namespace Constants = ctc::ContextBiasingConstants;

// Only the tapering and rescue fields come from the environment readers; useAdaptiveThresholds and
// referenceTokenCount keep their in-class defaults.
VocabularyRescorer::Config VocabularyRescorer::Config::defaultConfig() {
  // The environment readers keep what they read for the life of the process.
  Config config;
  config.shortTermCbwTaperPivot = Constants::defaultShortTermCbwTaperPivot();
  config.shortTermCbwTaperExponent = Constants::defaultShortTermCbwTaperExponent();
  config.spotterRescueMinSimilarity = Constants::defaultSpotterRescueMinSimilarity();
  config.spotterRescueMultiWordMinSimilarity = Constants::defaultSpotterRescueMultiWordMinSimilarity();
  config.spotterRescueEnabled = Constants::defaultSpotterRescueEnabled();
  return config;
}

// Affects later defaultConfig() calls only, since a Config already made holds its own copies of
// the values.
void VocabularyRescorer::Config::resetDefault() { Constants::resetEnvironmentOverrides(); }

float VocabularyRescorer::Config::adaptiveCbw(float baseCbw, std::int64_t tokenCount) const {
  if (!useAdaptiveThresholds) return baseCbw;
  // The taper is tested before the growth below, so a count under the pivot shrinks the weight
  // even if it exceeds the reference. With pivot 4 and exponent 2, a 2-token term gets (2/4)^2 =
  // 0.25 of the base weight. The clamp to 1 keeps a zero count from producing a zero ratio.
  if (shortTermCbwTaperPivot > 1 && tokenCount < shortTermCbwTaperPivot) {
    const float ratio = static_cast<float>(std::max<std::int64_t>(tokenCount, 1)) / static_cast<float>(shortTermCbwTaperPivot);
    return baseCbw * std::pow(ratio, shortTermCbwTaperExponent);
  }
  if (tokenCount > referenceTokenCount) {
    // Growth is logarithmic: twice the reference count gives 1.3 times the base weight, four times
    // gives 1.6.
    return baseCbw * (1.0F + 0.3F * std::log2(static_cast<float>(tokenCount) / static_cast<float>(referenceTokenCount)));
  }
  return baseCbw;
}

VocabularyRescorer VocabularyRescorer::create(std::shared_ptr<const ctc::CtcKeywordSpotter> spotter,
                                              ctc::CustomVocabularyContext vocabulary, Config config,
                                              const std::optional<std::filesystem::path>& ctcModelDirectory) {
  CtcTokenizer tokenizer = ctcModelDirectory ? CtcTokenizer::load(*ctcModelDirectory) : CtcTokenizer::load();
  return VocabularyRescorer(std::move(spotter), std::move(vocabulary), config, std::move(tokenizer));
}

// Members initialise in declaration order, so vocabulary_ must stay declared before
// normalizedTermForms_: the forms are prepared from the member, the parameter having been moved
// away.
VocabularyRescorer::VocabularyRescorer(std::shared_ptr<const ctc::CtcKeywordSpotter> spotter,
                                       ctc::CustomVocabularyContext vocabulary, Config config,
                                       std::optional<CtcTokenizer> ctcTokenizer)
    : logger_("VocabularyRescorer"),
      spotter_(std::move(spotter)),
      vocabulary_(std::move(vocabulary)),
      ctcTokenizer_(std::move(ctcTokenizer)),
      normalizedTermForms_(prepareNormalizedForms(vocabulary_)),
      useBKTree_(Constants::useBkTree),
      bkTreeMaxDistance_(Constants::bkTreeMaxDistance),
      config_(config) {
  for (const auto& [key, forms] : normalizedTermForms_) {
    for (const NormalizedForm& form : forms) vocabularyNormalizedSet_.insert(form.normalized);
  }
  if (useBKTree_) bkTree_ = std::make_shared<const ctc::BKTree>(vocabulary_.terms);
}

void VocabularyRescorer::setUseBKTree(bool on) {
  useBKTree_ = on;
  // An existing tree is reused, as the vocabulary does not change after construction.
  if (on && !bkTree_) bkTree_ = std::make_shared<const ctc::BKTree>(vocabulary_.terms);
  if (!on) bkTree_.reset();
}

std::vector<VocabularyRescorer::WordTiming> VocabularyRescorer::buildWordTimings(const std::vector<TokenTiming>& tokens) {
  std::vector<WordTiming> words;
  struct InProgress {
    std::string text;
    double startTime = 0, endTime = 0;
    std::size_t firstToken = 0, lastToken = 0;
    bool contiguous = true;
  };
  std::optional<InProgress> word;
  std::optional<std::size_t> lastKept;
  auto finish = [&] {
    if (!word) return;
    std::string text = text::trimSpacesAndTabs(word->text);
    if (!text.empty()) {
      std::optional<IndexRange> range;
      if (word->contiguous) {
        range = IndexRange{static_cast<std::int64_t>(word->firstToken), static_cast<std::int64_t>(word->lastToken + 1)};
      }
      words.push_back({std::move(text), word->startTime, word->endTime, range});
    }
    word.reset();
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TokenTiming& token = tokens[i];
    if (token.token.empty() || token.token == "<blank>" || token.token == "<pad>") continue;
    const bool startsWord = isWordBoundary(token.token);
    // A piece also opens a new word when the current text is still empty, as after a bare boundary
    // marker. finish() then drops the empty word, and timing and token range start at the first
    // piece with text.
    if (!startsWord && word && !word->text.empty()) {
      word->text += token.token;
      word->endTime = token.endTime;
      // A skipped piece inside the word breaks the range: "▁he", "<blank>", "llo" at 0, 1, 2 gives
      // "hello" without one, because 0 + 1 is not 2.
      if (lastKept && *lastKept + 1 != i) word->contiguous = false;
      word->lastToken = i;
    } else {
      finish();
      word = InProgress{startsWord ? stripWordBoundaryPrefix(token.token) : token.token, token.startTime, token.endTime, i, i,
                        true};
    }
    lastKept = i;
  }
  finish();
  return words;
}

std::vector<NormalizedForm> VocabularyRescorer::buildNormalizedForms(const ctc::CustomVocabularyTerm& term) const {
  if (!normalizedTermForms_.empty()) {
    if (const auto found = normalizedTermForms_.find(termFormKey(term)); found != normalizedTermForms_.end()) {
      return found->second;
    }
  }
  // Reached when no prepared entry matches the key. The term's own aliases are added after the
  // pooled ones, so the forms cover both sources.
  std::vector<std::string> aliases = pooledAliases(vocabulary_, text::lowercased(term.text));
  if (term.aliases) aliases.insert(aliases.end(), term.aliases->begin(), term.aliases->end());
  return normalizedForms(term.text, aliases);
}

}  // namespace vocastrand::asr::vocabulary
