/*
 * Ties the dictionary, the word list and the kana reader into one call from text to phonemes.
 * Construction loads the dictionary and then the word list from the same folder, and an exception
 * from either leaves no object behind. A call takes the lock, trims the text, hands it to
 * JapaneseCutlet and turns an empty input or result into an exception.
 */
#include "speech/frontend/TTS/RivaruAne/G2P/Japanese/JapaneseG2P.hpp"

#include "platform/core/DomainError.hpp"
#include "speech/foundation/AudioSampleSource.hpp"
#include "speech/frontend/TTS/RivaruAne/RivaruAneError.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

// The file-reading code for text that is not in the expected encoding.
constexpr long inapplicableStringEncoding = 261;

// The bytes are copied out of the mapping, so the returned text does not depend on the mapped
// file.
std::string readUtf8(const std::filesystem::path& file) {
  const auto bytes = MappedBytes::mapFile(file);
  std::string text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!isValidUtf8(text)) {
    throw platform::DomainError(platform::domains::cocoa, inapplicableStringEncoding,
                                "The file \u201C" + file.filename().string() +
                                    "\u201D couldn\u2019t be opened using text encoding Unicode (UTF-8).");
  }
  return text;
}

bool isNewline(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

JapaneseCutlet::WordList JapaneseG2P::parseWordList(std::string_view text) {
  std::unordered_set<std::string> words;
  std::size_t lineStart = 0;
  const auto endLine = [&](std::size_t lineEnd) {
    // CR LF ends two lines, and the length test drops the empty one between the two characters.
    if (lineEnd > lineStart) words.insert(trimSpacesAndTabs(text.substr(lineStart, lineEnd - lineStart)));
  };
  for (std::size_t at = 0; at < text.size();) {
    const DecodedScalar decoded = decodeScalar(text, at);
    if (isNewline(decoded.value)) {
      endLine(at);
      at += decoded.length;
      lineStart = at;
    } else {
      at += decoded.length;
    }
  }
  // The last line may lack a newline. If it has one, lineStart already equals the text size and
  // nothing is added.
  endLine(text.size());
  return JapaneseCutlet::WordList(std::move(words));
}

JapaneseG2P::JapaneseG2P(const std::filesystem::path& directory)
    : tokenizer_(std::make_shared<const JapaneseMecabDictionary>(directory)),
      dictionaryWords_(parseWordList(readUtf8(directory / "ja_words.txt"))) {}

std::string JapaneseG2P::phonemize(std::string_view text) {
  // Held until the function returns or throws, so the tokenizer never runs for two calls at once.
  const std::lock_guard lock(mutex_);
  const std::string trimmed = trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) throw RivaruAneError::inputProcessingFailed("Japanese G2P received empty text.");
  std::string phonemes = JapaneseCutlet::phonemize(trimmed, tokenizer_, dictionaryWords_);
  if (phonemes.empty()) {
    throw RivaruAneError::inputProcessingFailed("Japanese G2P produced no phonemes for '" + std::string(text) + "'.");
  }
  return phonemes;
}

}  // namespace vocastrand::frontend
