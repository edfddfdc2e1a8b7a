#pragma once
// The NeuTTS prompt: the text-prompt markers around the reference transcript and the text to
// speak (with an emotion token between them for any emotion but "neutral"), the
// speech-generation marker, then the reference recording's speech tokens. Speech token k is the id
// of "<|speech_0|>" plus k, for k in 0...65535. Special tokens are looked up by text in the
// tokenizer's added tokens first, then in its vocabulary; they are never encoded.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/TypedError.hpp"
#include "speech/tts/neutts/NeuTtsBpeTokenizer.hpp"

namespace vocastrand::neutts {

enum class NeuTtsPromptErrorKind {
  unknownSpeaker,
  unknownEmotion,
  missingSpecialToken,
  promptTooLong,
  invalidSpeakerReference,
};

class NeuTtsPromptError : public ErrorFamily<NeuTtsPromptErrorKind> {
 public:
  // "Unknown speaker '<name>'. Available: emily, paul, sophie, steven"
  static NeuTtsPromptError unknownSpeaker(std::string name);
  // "Unknown emotion '<name>'. Available: angry, disgusted, ..., surprised"
  static NeuTtsPromptError unknownEmotion(std::string name);
  // "Special token <name> missing from tokenizer vocabulary"
  static NeuTtsPromptError missingSpecialToken(std::string name);
  // "Prompt is <count> tokens; prefill window is <window>. Use shorter text."
  static NeuTtsPromptError promptTooLong(int count, int window);
  // "Speaker reference <file> is invalid: <detail>" (a missing or mistyped key, a code outside
  // 0...65535).
  static NeuTtsPromptError invalidSpeakerReference(std::string file, std::string detail);

  const std::string& name() const noexcept { return name_; }
  const std::string& detail() const noexcept { return detail_; }
  int count() const noexcept { return count_; }
  int window() const noexcept { return window_; }
  std::string textForm() const override;

 private:
  NeuTtsPromptError(Kind kind, std::string description, std::string name = {}, std::string detail = {});
  std::string name_;
  std::string detail_;
  int count_ = 0;
  int window_ = 0;
};

namespace NeuTtsPrompt {

using PromptError = NeuTtsPromptError;

// A speaker reference as stored in the model folder's "samples/<speaker>.json": the recording's
// codec codes and its transcript.
struct SpeakerReference {
  std::vector<std::int64_t> codes;
  std::string text;

  // Reads {"codes": [integers], "text": string} (other keys ignored). Throws the JSON parse error,
  // or PromptError::invalidSpeakerReference naming `file` for a missing or mistyped key and for a
  // code outside 0...65535.
  static SpeakerReference decode(std::string_view json, const std::string& file);
  // The same two keys, "codes" first.
  std::string encode() const;
};

// Curly single quotes become "'", curly double quotes '"', then NFKC.
std::string normalizeText(std::string_view text);

// The id of a special token: added tokens first, then the vocabulary; missingSpecialToken else.
int special(const NeuTtsBpeTokenizer& tokenizer, const std::string& name);

// The prompt ids for `text` in the voice of `reference` with `emotion` (one of
// NeuTtsConstants::emotions, case-sensitive). Throws PromptError: unknownEmotion, then a missing
// emotion token, "<|speech_0|>", "<|TEXT_PROMPT_START|>", "<|TEXT_PROMPT_END|>",
// "<|SPEECH_GENERATION_START|>", then promptTooLong above 768 ids.
std::vector<int> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text, const SpeakerReference& reference,
                          std::string_view emotion);

// The codec codes among generated ids: id - id("<|speech_0|>") where that lies in 0...65535, in
// order; every other id is dropped. Throws missingSpecialToken("<|speech_0|>").
std::vector<int> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<int>& ids);

}  // namespace NeuTtsPrompt
}  // namespace vocastrand::neutts
