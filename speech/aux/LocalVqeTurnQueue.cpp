/*
 * Passes one turn between callers under a mutex: acquire() takes a free turn or parks a waiter
 * from its own stack in the list, and release() marks the front waiter granted while held_ stays
 * true.
 */
#include "speech/aux/LocalVqeTurnQueue.hpp"

#include <algorithm>

#include "platform/core/DomainError.hpp"

namespace vocastrand::aux {

LocalVqeTurnQueue::Turn LocalVqeTurnQueue::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  platform::throwIfCancelled(stop.stop_requested());
  if (!held_) {
    held_ = true;
    return Turn(*this);
  }
  Waiter waiter;
  waiters_.push_back(&waiter);
  granted_.wait(lock, stop, [&] { return waiter.granted; });
  // The predicate decides, so a grant that coincides with a stop still wins; an ungranted waiter
  // must be unlinked before its stack object dies.
  if (!waiter.granted) {
    waiters_.remove(&waiter);
    throw platform::CancellationError();
  }
  return Turn(*this);
}

void LocalVqeTurnQueue::release() {
  std::lock_guard lock(mutex_);
  if (waiters_.empty()) {
    held_ = false;
    return;
  }
  waiters_.front()->granted = true;
  waiters_.pop_front();
  granted_.notify_all();
}

bool LocalVqeTurnQueue::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t LocalVqeTurnQueue::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace vocastrand::aux
