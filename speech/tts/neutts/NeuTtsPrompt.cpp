/*
 * Turns a speaker reference, an emotion and the text to speak into the prompt's token ids, and
 * turns generated ids back into codec codes. SpeakerReference::decode() checks the reference file,
 * buildIds() normalizes and encodes both texts and places the reference codes last, and
 * extractCodes() reverses the code-to-id shift. Both directions rest on the speech tokens having
 * consecutive ids that start at "<|speech_0|>". Control tokens are found by name through
 * special(), since encode() does not produce them.
 */
#include "speech/tts/neutts/NeuTtsPrompt.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <utility>

#include "speech/text/CanonicalText.hpp"
#include "speech/tts/neutts/NeuTtsConstants.hpp"

namespace vocastrand::neutts {
namespace {

// The separator is added only once the text is non-empty, which gives "emily, paul, sophie,
// steven" with no comma at either end.
template <class Names>
std::string joined(const Names& names) {
  std::string text;
  for (const auto& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Changes ASCII letters only and ignores the locale, so the token names built from it are the same
// everywhere: "sad" becomes "SAD".
std::string upper(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

NeuTtsPromptError::NeuTtsPromptError(Kind kind, std::string description, std::string name, std::string detail)
    : ErrorFamily(kind, std::move(description)), name_(std::move(name)), detail_(std::move(detail)) {}

NeuTtsPromptError NeuTtsPromptError::unknownSpeaker(std::string name) {
  return {Kind::unknownSpeaker, "Unknown speaker '" + name + "'. Available: " + joined(NeuTtsConstants::speakers), name};
}
NeuTtsPromptError NeuTtsPromptError::unknownEmotion(std::string name) {
  return {Kind::unknownEmotion, "Unknown emotion '" + name + "'. Available: " + joined(NeuTtsConstants::emotions), name};
}
NeuTtsPromptError NeuTtsPromptError::missingSpecialToken(std::string name) {
  return {Kind::missingSpecialToken, "Special token " + name + " missing from tokenizer vocabulary", name};
}
NeuTtsPromptError NeuTtsPromptError::promptTooLong(int count, int window) {
  // The constructor takes only texts, so the two numbers are set afterwards; textForm() reads them
  // for this kind alone.
  NeuTtsPromptError error(Kind::promptTooLong, "Prompt is " + std::to_string(count) + " tokens; prefill window is " +
                                                   std::to_string(window) + ". Use shorter text.");
  error.count_ = count;
  error.window_ = window;
  return error;
}
NeuTtsPromptError NeuTtsPromptError::invalidSpeakerReference(std::string file, std::string detail) {
  return {Kind::invalidSpeakerReference, "Speaker reference " + file + " is invalid: " + detail, file, detail};
}

std::string NeuTtsPromptError::textForm() const {
  switch (kind()) {
    case Kind::unknownSpeaker: return TextForm("unknownSpeaker").field("", name_).str();
    case Kind::unknownEmotion: return TextForm("unknownEmotion").field("", name_).str();
    case Kind::missingSpecialToken: return TextForm("missingSpecialToken").field("", name_).str();
    case Kind::promptTooLong: return TextForm("promptTooLong").number("", count_).number("", window_).str();
    case Kind::invalidSpeakerReference:
      return TextForm("invalidSpeakerReference").field("file", name_).field("detail", detail_).str();
  }
  return "unknownSpeaker";
}

namespace NeuTtsPrompt {

// Text that is not JSON at all throws the library's parse error; valid JSON of the wrong shape
// throws invalidSpeakerReference with the file's name. Both members are checked before any code is
// read.
SpeakerReference SpeakerReference::decode(std::string_view text, const std::string& file) {
  const auto root = nlohmann::json::parse(text);
  const auto fail = [&](const std::string& detail) { return PromptError::invalidSpeakerReference(file, detail); };
  if (!root.is_object()) throw fail("not a JSON object");
  const auto codes = root.find("codes");
  if (codes == root.end() || !codes->is_array()) throw fail("\"codes\" is not an array of integers");
  const auto transcript = root.find("text");
  if (transcript == root.end() || !transcript->is_string()) throw fail("\"text\" is not a string");
  SpeakerReference reference;
  reference.codes.reserve(codes->size());
  for (const auto& code : *codes) {
    // Fractions stop here, and so do integers too large for 64 bits, which the parser stores as
    // floating point.
    if (!code.is_number_integer()) throw fail("\"codes\" holds " + code.dump() + ", not an integer");
    // Codes outside the codebook would reach past the speech tokens into other ids.
    const bool inRange = code.is_number_unsigned() ? code.get<std::uint64_t>() < NeuTtsConstants::codebookSize
                                                   : code.get<std::int64_t>() >= 0 &&
                                                         code.get<std::int64_t>() < NeuTtsConstants::codebookSize;
    if (!inRange) throw fail("code " + code.dump() + " is outside 0...65535");
    reference.codes.push_back(code.get<std::int64_t>());
  }
  reference.text = transcript->get<std::string>();
  return reference;
}

// The ordered JSON type keeps insertion order, so "codes" is written before "text", on one line
// without spaces. Codes are not range-checked here, only when decode() reads them back.
std::string SpeakerReference::encode() const {
  nlohmann::ordered_json root;
  root["codes"] = codes;
  root["text"] = text;
  return root.dump();
}

std::string normalizeText(std::string_view text) {
  std::string result(text);
  // Curly quotes have no compatibility decomposition, so NFKC alone would leave them in place;
  // they are turned into ASCII quotes first.
  replaceAll(result, "\u2018", "'");
  replaceAll(result, "\u2019", "'");
  replaceAll(result, "\u201C", "\"");
  replaceAll(result, "\u201D", "\"");
  return text::nfkc(result);
}

// Throws instead of returning a marker value, so callers can use the id without checking it.
int special(const NeuTtsBpeTokenizer& tokenizer, const std::string& name) {
  if (const auto found = tokenizer.addedTokens().find(name); found != tokenizer.addedTokens().end()) return found->second;
  if (const auto found = tokenizer.vocab().find(name); found != tokenizer.vocab().end()) return found->second;
  throw PromptError::missingSpecialToken(name);
}

// The prompt is laid out as text start, text ids, text end, generation start, then the reference
// codes as speech tokens. The model's continuation therefore follows directly on the reference
// speaker's codes. Reference codes are expected to be in range already, as decode() guarantees.
std::vector<int> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text, const SpeakerReference& reference,
                          std::string_view emotion) {
  const auto& emotions = NeuTtsConstants::emotions;
  if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end()) {
    throw PromptError::unknownEmotion(std::string(emotion));
  }
  const std::string transcript = normalizeText(reference.text);
  const std::string spoken = normalizeText(text);

  std::vector<int> textPart;
  // For "neutral" both texts are encoded as one string, so the space joins the pieces at the seam.
  // Any other emotion puts its token between them, for example "<|SAD|>", and that id has to be
  // inserted between two separate encodings because encode() would split the literal into ordinary
  // characters.
  if (emotion == "neutral") {
    textPart = tokenizer.encode(transcript + " " + spoken);
  } else {
    const int emotionId = special(tokenizer, "<|" + upper(emotion) + "|>");
    textPart = tokenizer.encode(transcript);
    textPart.push_back(emotionId);
    const auto spokenIds = tokenizer.encode(spoken);
    textPart.insert(textPart.end(), spokenIds.begin(), spokenIds.end());
  }
  const int speechZero = special(tokenizer, "<|speech_0|>");
  const int textStart = special(tokenizer, "<|TEXT_PROMPT_START|>");
  const int textEnd = special(tokenizer, "<|TEXT_PROMPT_END|>");
  const int generationStart = special(tokenizer, "<|SPEECH_GENERATION_START|>");

  // The 3 stands for the two text markers and the generation start; an emotion token is already
  // counted in textPart. With 100 text ids and 500 codes the prompt has 603 tokens. Exactly 768
  // still fits, and a longer prompt is refused instead of being cut.
  const std::size_t count = textPart.size() + 3 + reference.codes.size();
  if (count > static_cast<std::size_t>(NeuTtsConstants::prefillLength)) {
    // The count is capped at the largest int before the cast, so an enormous prompt cannot be
    // reported as a negative number.
    throw PromptError::promptTooLong(static_cast<int>(std::min<std::size_t>(count, std::numeric_limits<int>::max())),
                                     NeuTtsConstants::prefillLength);
  }
  std::vector<int> ids;
  ids.reserve(count);
  ids.push_back(textStart);
  ids.insert(ids.end(), textPart.begin(), textPart.end());
  ids.push_back(textEnd);
  ids.push_back(generationStart);
  for (const auto code : reference.codes) ids.push_back(speechZero + static_cast<int>(code));
  return ids;
}

// Keeps the order of the ids and silently drops those outside the 65536 speech tokens, such as
// control tokens. If "<|speech_0|>" had id 1000, id 1005 would give code 5 and id 999 would be
// skipped.
std::vector<int> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<int>& ids) {
  const std::int64_t speechZero = special(tokenizer, "<|speech_0|>");
  std::vector<int> codes;
  for (const int id : ids) {
    // The 64-bit speechZero widens the subtraction, so no pair of int ids can overflow it.
    const std::int64_t code = id - speechZero;
    if (code >= 0 && code < NeuTtsConstants::codebookSize) codes.push_back(static_cast<int>(code));
  }
  return codes;
}

}  // namespace NeuTtsPrompt
}  // namespace vocastrand::neutts
