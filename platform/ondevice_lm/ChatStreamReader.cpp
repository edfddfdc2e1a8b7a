/*
 * Turns the bytes of a chat answer into growing snapshots of its text. feed() gathers bytes in
 * pending_, cuts whole lines from them and passes these to handleLine(), which appends an event's
 * delta to text_ or, before the first event, sets other lines aside in unconsumed_. finish() must
 * follow the last feed(): it checks that an event stream reached its end, or parses the lines set
 * aside as one JSON answer.
 */
#include "platform/ondevice_lm/ChatStreamReader.hpp"

#include <algorithm>
#include <utility>
#include <nlohmann/json.hpp>

#include "platform/ondevice_lm/SystemLanguageModel.hpp"

namespace platform::ondevice_lm {

namespace {

using Json = nlohmann::json;

// The longest prefix of `text` of at most `bytes` bytes that ends on a character boundary.
std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
  // Past this line text[bytes] exists, and stepping back while it is a continuation byte finds a
  // character's start. For "aé" (3 bytes) and a limit of 2, text[2] is a continuation byte and
  // text[1] is not, so "a" is left.
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

[[noreturn]] void throwAnswerCut() {
  throw LanguageModelError("the answer is longer than " + std::to_string(ChatStreamReader::maximumAnswer) +
                           " bytes; it ends there");
}

// choices[0].<field>.content, when present.
const Json* contentAt(const Json& value, const char* field) {
  if (!value.is_object() || !value.contains("choices") || !value["choices"].is_array() || value["choices"].empty()) {
    return nullptr;
  }
  const Json& choice = value["choices"][0];
  if (!choice.is_object() || !choice.contains(field) || !choice[field].is_object()) return nullptr;
  const Json& part = choice[field];
  // Points into `value`, which must outlive the result; the content may be null or of another
  // type, so callers test is_string().
  return part.contains("content") ? &part["content"] : nullptr;
}

// Whether choices[0].finish_reason names why the answer ended (the last event of a whole answer).
bool finishReasonAt(const Json& value) {
  if (!value.is_object() || !value.contains("choices") || !value["choices"].is_array() || value["choices"].empty()) {
    return false;
  }
  const Json& choice = value["choices"][0];
  // Events before the last may carry the field as null, which does not count as an end.
  return choice.is_object() && choice.contains("finish_reason") && choice["finish_reason"].is_string();
}

void throwIfError(const Json& value) {
  if (value.is_object() && value.contains("error") && !value["error"].is_null()) {
    const Json& error = value["error"];
    std::string message = "the model reported an error";
    if (error.is_object() && error.contains("message") && error["message"].is_string()) {
      message += ": " + error["message"].get<std::string>();
    } else if (error.is_string()) {
      message += ": " + error.get<std::string>();
    }
    throw LanguageModelError(message);
  }
}

}  // namespace

void ChatStreamReader::feed(std::string_view bytes) {
  received_ += bytes.size();
  if (received_ > maximumBody) {
    throw LanguageModelError("the endpoint's answer is longer than " + std::to_string(maximumBody) + " bytes");
  }
  std::size_t searchFrom = pending_.size();  // the bytes before hold no line end
  pending_.append(bytes);
  std::size_t lineStart = 0;
  // With "data: a" pending and "b", two line ends and "data" arriving, the search starts at 7,
  // finds the line end at 8 and yields "data: ab", then an empty line; the new "data" waits for
  // more.
  for (std::size_t end; (end = pending_.find('\n', searchFrom)) != std::string::npos; searchFrom = lineStart) {
    std::string_view line(pending_.data() + lineStart, end - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lineStart = end + 1;
    handleLine(line);
  }
  // One erase after the loop keeps the cost linear, and the views handed to handleLine() stay
  // valid until then.
  pending_.erase(0, lineStart);
  if (pending_.size() > maximumLine) {
    throw LanguageModelError("the endpoint sent a line longer than " + std::to_string(maximumLine) + " bytes");
  }
}

void ChatStreamReader::finish() {
  if (sawEvents_) {
    // A stream cut inside an event, or one that ends without saying it is done, is no whole answer.
    std::string_view last = pending_;
    if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
    // A last line without a line end can still be whole, such as "data: [DONE]"; half an event
    // fails to parse and is reported as a cut.
    if (last.find_first_not_of(" \t") != std::string_view::npos) {
      try {
        handleLine(last);
      } catch (const LanguageModelError&) {
        throw LanguageModelError("the stream broke off in the middle of an event");
      }
    }
    if (!sawEnd_) throw LanguageModelError("the stream broke off before its end");
    return;
  }
  const std::string body = std::exchange(pending_, {});
  // unconsumed_ holds the earlier lines with their line ends put back, so JSON spread over several
  // lines comes together again. A blank body ends without snapshot or error.
  const std::string whole = unconsumed_ + body;
  if (whole.find_first_not_of(" \t\r\n") == std::string::npos) return;
  const Json answer = Json::parse(whole, nullptr, false);
  if (answer.is_discarded()) throw LanguageModelError("the endpoint's answer is not JSON");
  throwIfError(answer);
  const Json* content = contentAt(answer, "message");
  if (content && content->is_string() && !content->get<std::string>().empty()) {
    const std::string& text = content->get_ref<const std::string&>();
    text_ = utf8Prefix(text, maximumAnswer);
    // The shortened text is handed on before the throw, so the receiver has what fitted.
    onSnapshot_(text_);
    if (text_.size() < text.size()) throwAnswerCut();
  }
}

void ChatStreamReader::handleLine(std::string_view line) {
  if (line.rfind("data:", 0) != 0) {
    // Before any event the body may be an answer sent whole; after, other lines (comments,
    // event names, ids) carry nothing this reader needs.
    if (!sawEvents_) {
      if (unconsumed_.size() + line.size() + 1 > maximumUnconsumed) {
        throw LanguageModelError("the endpoint sent more than " + std::to_string(maximumUnconsumed) +
                                 " bytes without an event");
      }
      unconsumed_.append(line).push_back('\n');
    }
    return;
  }
  sawEvents_ = true;
  std::string_view payload = line.substr(5);
  if (!payload.empty() && payload.front() == ' ') payload.remove_prefix(1);
  if (payload == "[DONE]") {
    sawEnd_ = true;
    return;
  }
  const Json event = Json::parse(payload, nullptr, false);
  if (event.is_discarded()) throw LanguageModelError("the endpoint sent an unreadable event");
  throwIfError(event);
  // Noted before the delta is read, and without returning, so text in the closing event still
  // counts.
  if (finishReasonAt(event)) sawEnd_ = true;
  const Json* delta = contentAt(event, "delta");
  if (delta && delta->is_string() && !delta->get_ref<const std::string&>().empty()) {
    const std::string& piece = delta->get_ref<const std::string&>();
    // min() keeps the subtraction from wrapping. With 65534 bytes held, 2 are left: a piece of one
    // 3-byte character is cut to nothing, no snapshot follows and the answer is reported as too
    // long.
    const std::string_view kept = utf8Prefix(piece, maximumAnswer - std::min(maximumAnswer, text_.size()));
    if (!kept.empty()) {
      text_.append(kept);
      onSnapshot_(text_);
    }
    if (kept.size() < piece.size()) throwAnswerCut();
  }
}

}  // namespace platform::ondevice_lm
