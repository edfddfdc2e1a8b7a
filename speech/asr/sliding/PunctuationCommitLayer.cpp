/*
 * Splits streaming text into committed text, which only grows until a reset, and ghost text, which
 * each partial replaces. A punctuation mark, the end of an utterance, a manual call or a timeout
 * moves ghost text into the committed text. One thread, started when first needed, serves all
 * timeouts, and each call that changes the text first invalidates the pending one. The shared
 * state is guarded by mutex_, and the update callback runs with it held, on the caller's thread or
 * the timer's.
 */
#include "speech/asr/sliding/PunctuationCommitLayer.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "platform/core/Clock.hpp"
#include "speech/foundation/NumberText.hpp"
#include "speech/text/Graphemes.hpp"
#include "speech/text/Utf8.hpp"

namespace vocastrand::asr::sliding {

namespace {

std::chrono::nanoseconds timeoutNanoseconds(double seconds) {
  // The upper bound is 2^63, since converting a double beyond the range of int64 is undefined. 0.5
  // s becomes 500000000 ns, and 1e10 s is rejected.
  const double nanoseconds = seconds * 1e9;
  // The timer sleeps a whole number of nanoseconds below 2^64; this clock counts them in 63 bits.
  if (!std::isfinite(nanoseconds) || nanoseconds < 0 || nanoseconds >= 9223372036854775808.0) {
    throw std::invalid_argument("debounceTimeout must be a finite number of seconds from 0 up to 9.2e9, got " +
                                numberText(seconds));
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

bool isWhiteSpaceCharacter(std::string_view character) {
  return !character.empty() && text::isWhiteSpace(text::firstScalar(character));
}

}  // namespace

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<std::string> punctuationMarks,
                                               bool commitOnTimeout)
    : debounceTimeout_(timeoutNanoseconds(debounceTimeout)),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
  {
    // The inner scope releases the lock before the join: the timer thread needs mutex_ to leave
    // its wait or sleep, so joining while holding it would deadlock.
    std::lock_guard lock(mutex_);
    invalidateTimerLocked();
  }
  // The thread's own stop ends its wait for a start; the invalidation above ended any sleep.
  if (timerThread_.joinable()) {
    timerThread_.request_stop();
    timerThread_.join();
  }
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& text) {
  std::lock_guard lock(mutex_);
  invalidateTimerLocked();
  const std::vector<std::string_view> characters = text::graphemes(text);
  std::optional<std::size_t> mark;
  // Searching from the end makes the last mark win, so one commit can cover several sentences.
  for (std::size_t i = characters.size(); i-- > 0;) {
    if (punctuationMarks_.count(std::string(characters[i])) > 0) {
      mark = i;
      break;
    }
  }
  CommitLayerUpdate update;
  if (mark) {
    // White space after the mark is committed along with it. With "." as a mark, "Hi.  Bob" has
    // its mark at 2 and runEnd at 5: "Hi." and both spaces are committed and "Bob" stays ghost.
    // For "Hi.Bob" a single space is added instead.
    std::size_t runEnd = *mark + 1;
    while (runEnd < characters.size() && isWhiteSpaceCharacter(characters[runEnd])) ++runEnd;
    // Byte offsets: the views point into `text`.
    const auto offsetOf = [&](std::size_t index) {
      // An index past the last character maps to the text's size, so a mark at the very end leaves
      // an empty ghost.
      return index < characters.size() ? static_cast<std::size_t>(characters[index].data() - text.data()) : text.size();
    };
    const std::size_t afterMark = offsetOf(*mark + 1);
    const std::size_t ghostStart = offsetOf(runEnd);
    committedText_ += text.substr(0, afterMark);
    committedText_ += runEnd > *mark + 1 ? text.substr(afterMark, ghostStart - afterMark) : std::string(" ");
    ghostText_ = text.substr(ghostStart);
    update = updateLocked(CommitReason::punctuation(std::string(characters[*mark])));
  } else {
    ghostText_ = text;
    // Each partial without a mark starts the wait afresh, so the timeout counts from the latest
    // one.
    startTimerLocked();
    update = updateLocked(std::nullopt);
  }
  deliverLocked(update);
  return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return commitForLocked(CommitReason::endOfUtterance()); }

CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return commitForLocked(CommitReason::manualCommit()); }

// Takes mutex_ itself, so it must be called without the lock. An update with the given reason is
// delivered even when there was no ghost text to commit.
CommitLayerUpdate PunctuationCommitLayer::commitForLocked(CommitReason reason) {
  std::lock_guard lock(mutex_);
  invalidateTimerLocked();
  commitGhostLocked();
  const CommitLayerUpdate update = updateLocked(std::move(reason));
  deliverLocked(update);
  return update;
}

void PunctuationCommitLayer::reset() {
  std::lock_guard lock(mutex_);
  invalidateTimerLocked();
  committedText_.clear();
  ghostText_.clear();
  // Listeners get an update with empty texts and no commit reason.
  deliverLocked(updateLocked(std::nullopt));
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
  std::lock_guard lock(mutex_);
  updateCallback_ = std::move(callback);
}

std::string PunctuationCommitLayer::committedText() {
  std::lock_guard lock(mutex_);
  return committedText_;
}

std::string PunctuationCommitLayer::ghostText() {
  std::lock_guard lock(mutex_);
  return ghostText_;
}

std::uint64_t PunctuationCommitLayer::debounceGeneration() {
  std::lock_guard lock(mutex_);
  return debounceGeneration_;
}

void PunctuationCommitLayer::invalidateTimerLocked() {
  // Each step covers another stage of a timer: the stop ends a running sleep, the cleared flag
  // cancels one not yet picked up, and the new generation disowns one that has already woken.
  timerStop_.request_stop();
  timerPending_ = false;
  ++debounceGeneration_;
}

void PunctuationCommitLayer::startTimerLocked() {
  invalidateTimerLocked();
  // A stop source stays stopped once used, so each timer needs a new one; otherwise its sleep
  // would be cancelled from the start.
  timerStop_ = std::stop_source();
  timerPending_ = true;
  if (!timerThread_.joinable()) {
    timerThread_ = std::jthread([this](std::stop_token shutdown) { runTimer(shutdown); });
  }
  timerArmed_.notify_all();
}

void PunctuationCommitLayer::runTimer(std::stop_token shutdown) {
  std::unique_lock lock(mutex_);
  while (true) {
    // The wait also ends on shutdown with nothing pending, hence the check that follows.
    timerArmed_.wait(lock, shutdown, [this] { return timerPending_; });
    if (shutdown.stop_requested()) return;
    // Clearing the flag makes one arming give one sleep. The generation and token are read under
    // the same lock, so they belong to that arming.
    timerPending_ = false;
    const std::uint64_t generation = debounceGeneration_;
    const std::stop_token sleepStop = timerStop_.get_token();
    // Released for the sleep so that other calls can go on and cancel it.
    lock.unlock();
    const bool slept = platform::currentClock().sleepFor(debounceTimeout_, sleepStop);
    lock.lock();
    // After a cancelled sleep the loop returns to the wait, where a timer armed meanwhile has
    // already set timerPending_, so its notification cannot be missed.
    if (!slept || sleepStop.stop_requested() || shutdown.stop_requested() || !commitOnTimeout_) continue;
    // A timer that woke after a newer call invalidated it commits nothing, even if its stop came
    // too late to end the sleep.
    if (debounceGeneration_ != generation) continue;
    if (commitGhostLocked()) deliverLocked(updateLocked(CommitReason::debounceTimeout()));
  }
}

// Returns whether text was moved, which lets the timer stay silent when there is none. A space
// goes in only if the committed text does not end in white space: "a" and "b" give "a b", "a. "
// and "b" give "a. b".
bool PunctuationCommitLayer::commitGhostLocked() {
  if (ghostText_.empty()) return false;
  if (!committedText_.empty()) {
    const std::vector<std::string_view> characters = text::graphemes(committedText_);
    if (!characters.empty() && !isWhiteSpaceCharacter(characters.back())) committedText_ += ' ';
  }
  committedText_ += ghostText_;
  ghostText_.clear();
  return true;
}

CommitLayerUpdate PunctuationCommitLayer::updateLocked(std::optional<CommitReason> reason) const {
  CommitLayerUpdate update;
  update.committedText = committedText_;
  update.ghostText = ghostText_;
  if (ghostText_.empty()) {
    update.totalText = committedText_;
  } else if (committedText_.empty()) {
    update.totalText = ghostText_;
  } else {
    update.totalText = committedText_ + ghostText_;
  }
  update.lastCommitReason = std::move(reason);
  update.timestamp = platform::currentClock().wallNow();
  return update;
}

void PunctuationCommitLayer::deliverLocked(const CommitLayerUpdate& update) {
  if (updateCallback_) updateCallback_(update);
}

}  // namespace vocastrand::asr::sliding
