#pragma once
// Reads the body of a streamed chat completion: server-sent events whose "data:" lines carry
// deltas of the answer, or an answer sent whole as one JSON object. Each growth of the answer is
// handed on as a snapshot of the whole text so far. Time is linear in the bytes received and
// memory bounded: a peer that sends too much ends the reading with LanguageModelError.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace platform::ondevice_lm {

class ChatStreamReader {
 public:
  // What a chat endpoint may send before it is taken for a broken or hostile peer.
  static constexpr std::size_t maximumLine = std::size_t(1) << 20;        // one line of the stream
  static constexpr std::size_t maximumUnconsumed = std::size_t(1) << 20;  // lines before the first event
  static constexpr std::size_t maximumBody = std::size_t(32) << 20;       // the whole response body
  static constexpr std::size_t maximumAnswer = std::size_t(64) << 10;     // the answer's text

  // The callback must outlive the reader.
  explicit ChatStreamReader(const std::function<void(const std::string&)>& onSnapshot) : onSnapshot_(onSnapshot) {}

  // Bytes of the body as they arrive. Throws LanguageModelError when the peer broke a bound, sent
  // an unreadable event or reported an error; the reader must not be fed after that.
  void feed(std::string_view bytes);
  // The end of the body: an answer sent whole (without events) is one snapshot. A stream of events
  // must have ended with "[DONE]" or an event with a finish reason: one cut before (in the middle
  // of an event, or between two) throws LanguageModelError, for its text is only a beginning.
  void finish();

 private:
  void handleLine(std::string_view line);

  const std::function<void(const std::string&)>& onSnapshot_;
  std::string pending_;
  std::string unconsumed_;
  std::string text_;
  std::size_t received_ = 0;
  bool sawEvents_ = false;
  bool sawEnd_ = false;
};

}  // namespace platform::ondevice_lm
