/*
 * Replaces recognised tags in a text by what should be spoken and reports phoneme tags as
 * overrides tied to word positions. Both entry points check the encoding, return early when there
 * is no "<", and pass the parsed tags to processTags; the strict one first rejects stray markup.
 * processTags makes all replacements before it counts words, because an override's index refers to
 * the finished text. No state is kept between calls.
 */
#include "speech/frontend/TTS/SSML/SSMLProcessor.hpp"

#include <algorithm>

#include "speech/frontend/TTS/SSML/SSMLTagParser.hpp"
#include "speech/frontend/TTS/SSML/SayAsInterpreter.hpp"
#include "speech/frontend/TTS/Shared/TTSError.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/IcuRegex.hpp"
#include "speech/text/Utf8.hpp"

using namespace vocastrand::text;

namespace vocastrand::frontend {
namespace {

bool isPhoneticApostrophe(char32_t c) {
  return c == 0x0027 || c == 0x02BC || c == 0x201B || c == 0x2035 || c == 0x2032;
}

// The tag parser would read ill-formed bytes as U+FFFD, so they are rejected here, before any
// parsing.
void requireUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedScalar s = decodeScalar(text, i);
    if (!s.wellFormed) {
      throw TTSError::processingFailed("SSML text is not valid UTF-8 (ill-formed byte at offset " + std::to_string(i) +
                                       ")");
    }
    i += s.length;
  }
}

struct Edit {
  std::size_t begin;
  std::size_t oldLength;
  std::size_t newLength;
};

// An override whose wordIndex is still a placeholder 0; it can be computed only after the last
// replacement.
struct PendingOverride {
  std::size_t begin;  // where the tag started in the input
  TtsPhoneticOverride value;
};

// Expects the tags in the order SSMLTagParser::parse returns them, from last to first; tag offsets
// refer to the original text.
SSMLProcessingResult processTags(std::string_view text, const std::vector<SSMLParsedTag>& tags) {
  std::string working(text);
  std::vector<Edit> edits;
  std::vector<PendingOverride> pending;
  // Last tag first, so the ranges of the tags not yet handled stay valid.
  for (const SSMLParsedTag& tag : tags) {
    std::string replacement;
    if (const auto* sayAs = std::get_if<SSMLParsedTag::SayAs>(&tag.type)) {
      const std::optional<std::string_view> format =
          sayAs->format ? std::optional<std::string_view>(*sayAs->format) : std::nullopt;
      replacement = SayAsInterpreter::interpret(sayAs->content, sayAs->interpretAs, format);
    } else if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
      replacement = sub->alias;
    } else {
      const auto& phoneme = std::get<SSMLParsedTag::Phoneme>(tag.type);
      replacement = phoneme.content;
      pending.push_back({tag.begin,
                         {0, SSMLProcessor::tokenizePhonemes(phoneme.ph), scalarStrings(phoneme.ph), phoneme.ph,
                          trimSpacesAndTabs(phoneme.content)}});
    }
    working.replace(tag.begin, tag.end - tag.begin, replacement);
    edits.push_back({tag.begin, tag.end - tag.begin, replacement.size()});
  }
  // Each word index names the word in the finished text: the tag's start moves by what every
  // earlier tag's replacement added or removed.
  SSMLProcessingResult result;
  for (PendingOverride& entry : pending) {
    std::ptrdiff_t shift = 0;
    for (const Edit& edit : edits) {
      // Only edits to the left move this tag. If a 30-byte tag at offset 0 became 5 bytes, the
      // shift is -25, and a phoneme tag that began at 40 now has its content at 15.
      if (edit.begin < entry.begin) {
        shift += static_cast<std::ptrdiff_t>(edit.newLength) - static_cast<std::ptrdiff_t>(edit.oldLength);
      }
    }
    // Counting in the finished text matters because a replacement can change the number of words:
    // after a say-as of 100, read as "one hundred", and a space, the next word has index 2, not 1.
    entry.value.wordIndex = SSMLProcessor::countWordsBeforeIndex(
        working, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(entry.begin) + shift));
    result.phoneticOverrides.push_back(std::move(entry.value));
  }
  std::stable_sort(result.phoneticOverrides.begin(), result.phoneticOverrides.end(),
                   [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
  result.text = std::move(working);
  return result;
}

}  // namespace

SSMLProcessingResult SSMLProcessor::process(std::string_view text) {
  requireUtf8(text);
  if (text.find('<') == std::string_view::npos) return {std::string(text), {}};
  return processTags(text, SSMLTagParser::parse(text));
}

SSMLProcessingResult SSMLProcessor::processStrict(std::string_view text) {
  requireUtf8(text);
  if (text.find('<') == std::string_view::npos) return {std::string(text), {}};
  const std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(text);
  // The lookahead demands the end of the element name, so "<subway>" is not taken for "<sub".
  // Closing tags are matched too, which catches a "</sub>" without its opening tag.
  static const IcuRegex elementMarkup("</?(phoneme|sub|say-as)(?=[\\s/>]|$)", IcuRegex::caseInsensitive);
  for (const RegexMatch& match : elementMarkup.findAll(text)) {
    // Markup that starts inside a recognised tag's half-open byte range belongs to that tag; this
    // covers its own opening and closing parts.
    const bool inTag = std::any_of(tags.begin(), tags.end(), [&](const SSMLParsedTag& tag) {
      return match.begin() >= tag.begin && match.begin() < tag.end;
    });
    if (inTag) continue;
    const std::string element = lowercased(match.group(text, 1));
    const char* needs = element == "phoneme" ? "a ph attribute"
                        : element == "sub"   ? "an alias attribute"
                                             : "an interpret-as attribute";
    // The match offset is in bytes, so it is turned into a one-based count of user-perceived
    // characters. The first stray piece of markup ends the call.
    throw TTSError::processingFailed("malformed SSML <" + element + "> tag at character " +
                                     std::to_string(graphemeCount(text.substr(0, match.begin())) + 1) + ": it needs " +
                                     needs + " and plain text content closed by </" + element + ">");
  }
  return processTags(text, tags);
}

bool SSMLProcessor::isEmoji(std::string_view character) {
  for (char32_t c : scalars(character)) {
    if (hasEmojiProperty(c)) return true;
  }
  return false;
}

bool SSMLProcessor::isWordCharacter(std::string_view character) {
  if (character.empty()) return false;
  const char32_t first = firstScalar(character);
  if (isAlphabetic(first) || isNumeric(first)) return true;
  // The size comparison accepts an apostrophe only when it is the whole character, not when
  // further scalars are joined to it.
  if (character.size() == utf8(first).size() && isPhoneticApostrophe(first)) return true;
  return isEmoji(character);
}

// A word is counted when the character after it is seen, so a run still open at the index is left
// out. In "say hello", index 4 gives 1, while index 3 gives 0 because "say" has not ended. An
// index past the end is clamped.
int SSMLProcessor::countWordsBeforeIndex(std::string_view text, std::size_t index) {
  int count = 0;
  bool inWord = false;
  for (std::string_view character : graphemes(text.substr(0, std::min(index, text.size())))) {
    if (isWordCharacter(character)) {
      inWord = true;
    } else if (inWord) {
      ++count;
      inWord = false;
    }
  }
  return count;
}

std::vector<std::string> SSMLProcessor::tokenizePhonemes(std::string_view ph) {
  const std::string trimmed = trimSpacesAndTabs(ph);
  // Without a space the whole value is one token, even when it is empty, so the result has at
  // least one entry here. Tabs inside the value do not separate tokens.
  if (trimmed.find(' ') == std::string::npos) return {trimmed};
  return splitDroppingEmpty(trimmed, ' ');
}

}  // namespace vocastrand::frontend
