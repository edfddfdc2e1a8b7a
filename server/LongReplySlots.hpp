#pragma once
// A speech reply is held whole in memory until it is sent: its head gives the body's length, so
// nothing goes out before the last chunk is made. A client that never reads keeps its reply until
// the reply stall limit drops it. So that such clients cannot make the server hold a long reply
// each, a reply that grows past a short length takes one of a few slots before it grows further,
// and keeps it until its memory is gone (sent, dropped or abandoned). What the server holds is
// then bounded by (slots x the longest reply) + (speech tasks x the short length + a chunk).

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>

namespace corvane::server {

class LongReplySlots {
 public:
  explicit LongReplySlots(std::size_t slots) : free_(slots) {}
  LongReplySlots(const LongReplySlots&) = delete;
  LongReplySlots& operator=(const LongReplySlots&) = delete;

  // The slot, once one is free; it is given back when the last copy of the handle goes. Empty
  // when `stop` is requested first. The slots must outlive every handle.
  std::shared_ptr<void> take(std::stop_token stop);

 private:
  void giveBack();

  std::mutex mutex_;
  std::condition_variable_any freed_;
  std::size_t free_;
};

}  // namespace corvane::server
