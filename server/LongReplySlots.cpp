#include "server/LongReplySlots.hpp"

namespace corvane::server {

std::shared_ptr<void> LongReplySlots::take(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait(lock, stop, [this] { return free_ > 0; })) return nullptr;
  --free_;
  // A handle that owns nothing but its deleter, which gives the slot back.
  return std::shared_ptr<void>(this, [](LongReplySlots* slots) { slots->giveBack(); });
}

void LongReplySlots::giveBack() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  freed_.notify_one();
}

}  // namespace corvane::server
