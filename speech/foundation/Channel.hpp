#pragma once
// An unbounded single-stream queue between threads: producers yield values and finally finish it
// (optionally with an error); consumers read it with a blocking next() that honours a stop token.
// Values yielded before the end are always delivered before the end (or its error) is reported.
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "platform/core/DomainError.hpp"

namespace vocastrand {

// What became of a yielded value: queued, or dropped because the channel had already finished.
enum class ChannelYield { enqueued, terminated };

template <typename T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Queues `value` unless the channel has finished; never blocks on consumers.
  ChannelYield yield(T value) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return ChannelYield::terminated;
      values_.push_back(std::move(value));
    }
    changed_.notify_all();
    return ChannelYield::enqueued;
  }

  // Ends the channel; a non-null `error` is rethrown to readers after the queued values. Only the
  // first call counts.
  void finish(std::exception_ptr error = nullptr) {
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      error_ = std::move(error);
    }
    changed_.notify_all();
  }

  // The next value; nothing once the channel has finished cleanly. Rethrows the finishing error
  // after every value queued before it. Blocks until a value or the end arrives; throws
  // platform::CancellationError when `stop` is requested first.
  std::optional<T> next(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [this] { return !values_.empty() || finished_; });
    if (!values_.empty()) {
      T value = std::move(values_.front());
      values_.pop_front();
      return value;
    }
    if (!finished_) throw platform::CancellationError();
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
  }

  bool isFinished() {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<T> values_;
  bool finished_ = false;
  std::exception_ptr error_;
};

}  // namespace vocastrand
