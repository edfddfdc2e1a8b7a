/*
 * Checks related constants against each other at compile time, turns vocabulary pieces into text
 * and converts sample counts. The word-start mark ties the text functions together: it becomes a
 * space in joined text and is stripped before a token is compared with the punctuation set.
 */
#include "speech/foundation/ASRConstants.hpp"

#include <cmath>

#include "speech/text/Utf8.hpp"

namespace vocastrand::ASRConstants {

// 15.0 * 16000 = 240000 and 160 * 8 = 1280; changing one factor alone stops the build here.
static_assert(maxModelSamples == static_cast<int>(maxDurationSeconds * sampleRate));
static_assert(samplesPerEncoderFrame == melHopSize * encoderSubsampling);

const std::vector<int>& punctuationTokens() {
  // Built on the first call, which the language makes thread-safe, and then shared by reference.
  static const std::vector<int> tokens = {7883, 7956, 8020};
  return tokens;
}

const std::set<std::string>& sentenceFinalPunctuation() {
  static const std::set<std::string> marks = {".", "?", "!", "\xE3\x80\x82", "\xEF\xBC\x9F", "\xEF\xBC\x81"};
  return marks;
}

std::string replacingWordBoundaries(std::string_view text) {
  std::string replaced;
  replaced.reserve(text.size());
  std::size_t at = 0;
  for (auto found = text.find(sentencePieceWordBoundary); found != std::string_view::npos;
       found = text.find(sentencePieceWordBoundary, at)) {
    replaced.append(text.substr(at, found - at));
    replaced += ' ';
    at = found + sentencePieceWordBoundary.size();
  }
  replaced.append(text.substr(at));
  return replaced;
}

std::string textFromPieces(std::string_view joinedPieces) {
  return text::trimSpacesAndTabs(replacingWordBoundaries(joinedPieces));
}

int calculateEncoderFrames(std::int64_t samples) {
  // Dividing as doubles keeps the fraction for ceil: 1280 samples give 1 frame, 1281 give 2, and 0
  // give 0.
  return static_cast<int>(std::ceil(static_cast<double>(samples) / static_cast<double>(samplesPerEncoderFrame)));
}

std::int64_t minimumRequiredSamples(std::int64_t forSampleRate) {
  return static_cast<std::int64_t>(static_cast<double>(forSampleRate) * minimumAudioDurationSeconds);
}

std::set<int> punctuationTokenIds(const TokenVocabulary& vocabulary) {
  std::set<int> ids;
  for (const auto& [id, text] : vocabulary) {
    std::string_view rest = text;
    if (rest.starts_with(sentencePieceWordBoundary)) {
      rest.remove_prefix(sentencePieceWordBoundary.size());
    } else if (rest.starts_with(' ')) {
      rest.remove_prefix(1);
    }
    // The whole remainder must match, so a token such as "?!" is not selected.
    if (sentenceFinalPunctuation().contains(std::string(rest))) ids.insert(id);
  }
  return ids;
}

}  // namespace vocastrand::ASRConstants
