#pragma once
// Splits a streaming recognizer's revised text into committed text, which only grows until
// reset(), and ghost text, the still-volatile tail. Text is committed up to its last punctuation
// mark, after debounceTimeout seconds without new input (when commitOnTimeout), at an end of
// utterance, or on request.
//
// The layer commits whatever span it is given: each processPartialText call commits its text up
// to the last mark, so callers pass only the uncommitted tail (a span passed twice is committed
// twice).
//
// An actor: every operation takes the layer's lock. The update callback is called under that
// lock, synchronously inside the operation that made the update (the debounce timer's commit runs
// on the layer's timer thread), so updates reach it in order; the lock is recursive, so the
// callback may call the layer from its own thread, but must not wait for another thread that
// calls the layer. The debounce timer waits on platform::currentClock(); one timer thread per
// layer, started on first use, is stopped and joined by the destructor (a pending timer then
// commits nothing).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

namespace vocastrand::asr::sliding {

struct CommitReason {
  enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
  Kind kind = Kind::manualCommit;
  std::string character;  // the mark (one user-perceived character) for punctuation; empty otherwise

  static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
  static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
  static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
  static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }

  bool operator==(const CommitReason&) const = default;
};

struct CommitLayerUpdate {
  std::string committedText;
  std::string ghostText;
  // The committed text followed directly by the ghost text.
  std::string totalText;
  // Absent for partial text without a mark and for reset.
  std::optional<CommitReason> lastCommitReason;
  std::chrono::system_clock::time_point timestamp;

  bool operator==(const CommitLayerUpdate&) const = default;
};

class PunctuationCommitLayer {
 public:
  using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

  // Marks are user-perceived characters (grapheme clusters), such as ".", "?", "!" or "。". Throws
  // std::invalid_argument for a timeout that is negative, not finite or beyond 2^64 nanoseconds.
  PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks, bool commitOnTimeout);
  ~PunctuationCommitLayer();
  PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
  PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

  // Commits `text` up to and including its last mark and the white space after it (one space when
  // none follows); the rest becomes the ghost text. Without a mark the whole text replaces the
  // ghost text and the debounce timer starts.
  CommitLayerUpdate processPartialText(const std::string& text);
  CommitLayerUpdate processEOU();
  CommitLayerUpdate manualCommit();
  void reset();
  void setUpdateCallback(UpdateCallback callback);

  std::string committedText();
  std::string ghostText();
  // Raised by one whenever a pending debounce timer is invalidated.
  std::uint64_t debounceGeneration();

 private:
  void invalidateTimerLocked();
  void startTimerLocked();
  // Appends the ghost text to the committed text (with a space between them when the committed
  // text does not end in white space). Returns whether anything was committed.
  bool commitGhostLocked();
  CommitLayerUpdate updateLocked(std::optional<CommitReason> reason) const;
  void deliverLocked(const CommitLayerUpdate& update);
  CommitLayerUpdate commitForLocked(CommitReason reason);
  void runTimer(std::stop_token shutdown);

  const std::chrono::nanoseconds debounceTimeout_;
  const std::set<std::string> punctuationMarks_;
  const bool commitOnTimeout_;

  std::recursive_mutex mutex_;
  std::condition_variable_any timerArmed_;
  std::string committedText_;
  std::string ghostText_;
  std::uint64_t debounceGeneration_ = 0;
  bool timerPending_ = false;  // a start the timer thread has not taken yet
  std::stop_source timerStop_;  // stops the current sleep
  UpdateCallback updateCallback_;
  std::jthread timerThread_;  // last member: joined before the others go
};

}  // namespace vocastrand::asr::sliding
