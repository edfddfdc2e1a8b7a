/*
 * Turns keyword detections into edits of a transcript's word list. `load` gathers the models and
 * tokenizer for the constructor; `boost` then gets token ids for its terms from `tokenized`, runs
 * the spotter and cuts the detections down to one per term. The transcript is split once, edited
 * term by term and joined at the end, so a later term is matched against the words as earlier
 * terms left them. The sort order of the terms is therefore part of the result.
 */
#include "speech/asr/canary/CanaryKeywordBooster.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "speech/asr/vocabulary/rescorer/RescorerText.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::canary {

namespace {

// The winning detection of one term. The word count is stored so that the sort need not split the
// text at each comparison.
struct KeptDetection {
  ctc::CustomVocabularyTerm term;
  float score = 0;
  double startTime = 0;
  std::size_t wordCount = 0;
};

std::string joined(std::span<const std::string> words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

}  // namespace

CanaryKeywordBooster::CanaryKeywordBooster(std::shared_ptr<const ctc::CtcKeywordSpotter> spotter,
                                           vocabulary::CtcTokenizer tokenizer, float minScore, float minSimilarity,
                                           float maxSimilarity, bool insertOnMiss, float insertScoreFloor)
    : spotter_(std::move(spotter)),
      tokenizer_(std::move(tokenizer)),
      minScore_(minScore),
      minSimilarity_(minSimilarity),
      maxSimilarity_(maxSimilarity),
      insertOnMiss_(insertOnMiss),
      insertScoreFloor_(insertScoreFloor) {}

CanaryKeywordBooster CanaryKeywordBooster::load(float minScore, float minSimilarity, bool insertOnMiss,
                                                float insertScoreFloor, std::stop_token stop) {
  const auto folder = ctc::CtcModels::download(std::nullopt, ctc::CtcModelVariant::ctc110m, false, stop);
  auto models = ctc::CtcModels::load(folder, ctc::CtcModelVariant::ctc110m, stop);
  auto tokenizer = vocabulary::CtcTokenizer::load(vocabulary::CtcTokenizer::ctcModelDirectory());
  // The blank index belongs to the 110M variant's output, so it has to change together with the
  // variant named in the two calls above.
  auto spotter = std::make_shared<const ctc::CtcKeywordSpotter>(std::move(models), blankId);
  return CanaryKeywordBooster(std::move(spotter), std::move(tokenizer), minScore, minSimilarity, defaultMaxSimilarity,
                              insertOnMiss, insertScoreFloor);
}

ctc::CustomVocabularyContext CanaryKeywordBooster::tokenized(const ctc::CustomVocabularyContext& vocabulary) const {
  ctc::CustomVocabularyContext result = vocabulary;
  for (ctc::CustomVocabularyTerm& term : result.terms) {
    // An empty id list counts as missing and is encoded like an absent one.
    if (term.ctcTokenIds && !term.ctcTokenIds->empty()) continue;
    term = ctc::CustomVocabularyTerm(term.text, term.weight, term.aliases, term.tokenIds, tokenizer_.encode(term.text));
  }
  return result;
}

std::string CanaryKeywordBooster::normalize(std::string_view input) {
  const std::string lower = text::lowercased(input);
  std::string out;
  out.reserve(lower.size());
  for (std::size_t offset = 0; offset < lower.size();) {
    // Steps by whole scalars, so a multi-byte character is kept or dropped as a unit and never
    // split.
    const text::DecodedScalar scalar = text::decodeScalar(lower, offset);
    if (!text::isPunctuation(scalar.value)) out.append(lower, offset, scalar.length);
    offset += scalar.length;
  }
  return out;
}

CanaryKeywordBooster::Result CanaryKeywordBooster::boost(const std::string& transcript,
                                                         const std::vector<float>& audioSamples,
                                                         const ctc::CustomVocabularyContext& vocabulary,
                                                         std::stop_token stop) const {
  const ctc::CustomVocabularyContext withTokens = tokenized(vocabulary);
  const auto spotted = spotter_->spotKeywordsWithLogProbs(audioSamples, withTokens, minScore_, stop);

  // The best detection of each term, keyed by its lower-cased text; of equal scores the earlier.
  std::map<std::string, KeptDetection> best;
  for (const auto& detection : spotted.detections) {
    // Written as a negation so that a NaN score is dropped too; `score < minScore_` would let it
    // through.
    if (!(detection.score >= minScore_)) continue;
    const auto found = best.find(detection.term.textLowercased);
    if (found != best.end() && found->second.score >= detection.score) continue;
    best.insert_or_assign(detection.term.textLowercased,
                          KeptDetection{detection.term, detection.score, detection.startTime,
                                        text::splitDroppingEmpty(detection.term.text, ' ').size()});
  }

  Result result;
  if (best.empty()) {
    result.text = transcript;
    return result;
  }
  std::vector<KeptDetection> kept;
  // The map yields its keys in ascending order. The stable sort below keeps that order for terms
  // equal in word count and score, which makes the result repeatable.
  for (auto& [key, detection] : best) {
    result.detected.push_back(detection.term.text);
    kept.push_back(std::move(detection));
  }
  std::sort(result.detected.begin(), result.detected.end());
  std::stable_sort(kept.begin(), kept.end(), [](const KeptDetection& a, const KeptDetection& b) {
    if (a.wordCount != b.wordCount) return a.wordCount > b.wordCount;
    return a.score > b.score;
  });

  std::vector<std::string> words = text::splitDroppingEmpty(transcript, ' ');
  // The floor of one millisecond keeps the division by `duration` defined when there is no audio.
  const double duration = std::max(static_cast<double>(audioSamples.size()) / 16000.0, 0.001);
  for (const KeptDetection& detection : kept) {
    const ctc::CustomVocabularyTerm& term = detection.term;
    // Checked against the current words, so a term brought in by an earlier edit counts as
    // present. The test is on substrings: "art" is found in "party".
    if (text::lowercased(joined(words)).find(term.textLowercased) != std::string::npos) continue;
    const std::vector<std::string> termWords = text::splitDroppingEmpty(term.text, ' ');
    const std::size_t n = std::max<std::size_t>(termWords.size(), 1);

    std::optional<std::size_t> bestWindow;
    float bestSimilarity = 0;
    if (words.size() >= n) {
      for (std::size_t start = 0; start + n <= words.size(); ++start) {
        const std::string candidate = normalize(joined(std::span<const std::string>(words).subspan(start, n)));
        const float similarity = vocabulary::stringSimilarity(candidate, term.textLowercased);
        // The strict comparison keeps the leftmost of equally similar windows and leaves
        // `bestWindow` unset when no window scores above zero.
        if (similarity > bestSimilarity) {
          bestSimilarity = similarity;
          bestWindow = start;
        }
      }
    }
    if (bestWindow && bestSimilarity >= minSimilarity_) {
      // A window this alike already says the term: neither replaced nor joined by an insertion.
      if (bestSimilarity >= maxSimilarity_) continue;
      const auto at = words.begin() + static_cast<std::ptrdiff_t>(*bestWindow);
      words.erase(at, at + static_cast<std::ptrdiff_t>(n));
      // The position is computed afresh because `erase` has invalidated `at`.
      words.insert(words.begin() + static_cast<std::ptrdiff_t>(*bestWindow), termWords.begin(), termWords.end());
      result.applied.push_back(term.text);
      continue;
    }
    if (insertOnMiss_ && detection.score >= insertScoreFloor_ && !words.empty()) {
      const double start = std::isnan(detection.startTime) ? 0.0 : detection.startTime;
      // Treats the words as evenly spread over the audio. With 8 words in 10 s, a term heard at
      // 2.5 s gives 0.25 and position 2, just before the third word. Clamping keeps the position
      // between 0 and `words.size()`, both valid for `insert`.
      const double fraction = std::min(std::max(start / duration, 0.0), 1.0);
      const auto position = static_cast<std::ptrdiff_t>(std::round(fraction * static_cast<double>(words.size())));
      words.insert(words.begin() + position, termWords.begin(), termWords.end());
      result.applied.push_back(term.text);
    }
  }
  result.text = joined(words);
  return result;
}

}  // namespace vocastrand::asr::canary
