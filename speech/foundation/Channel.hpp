#pragma once
// An unbounded single-stream queue between threads: producers yield values and finally finish it
// (optionally with an error); consumers read it with a blocking next() that honours a stop token.
// Values yielded before the end are always delivered before the end (or its error) is reported.
//
// A consumer that stops listening abandons the channel: what is queued is dropped and later values
// are refused, so the producer learns from yield() that nobody reads any more. Whichever comes
// first, the producer's finish or the consumer's abandonment, runs the termination handler once.
// ChannelReader is the consumer's handle of a shared channel: it abandons the channel when its
// reading is stopped or when it is dropped before the end.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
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
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      error_ = std::move(error);
      handler = std::exchange(onTermination_, nullptr);
    }
    changed_.notify_all();
    if (handler) handler();
  }

  // The consumer stops listening: queued values are dropped, the channel ends cleanly unless it
  // had already ended, and the termination handler runs if it has not yet.
  void abandon() {
    std::function<void()> handler;
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(values_);
      finished_ = true;
      handler = std::exchange(onTermination_, nullptr);
    }
    changed_.notify_all();
    if (handler) handler();
  }

  // Runs `handler` once when the channel ends (finished or abandoned), on the thread that ends it
  // and outside the channel's lock; at once when it has already ended. A later call replaces a
  // handler that has not run yet. The handler must not wait for the thread that ends the channel.
  void onTermination(std::function<void()> handler) {
    {
      std::lock_guard lock(mutex_);
      if (!finished_) {
        onTermination_ = std::move(handler);
        return;
      }
    }
    if (handler) handler();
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
  std::function<void()> onTermination_;
};

// The consumer's handle of a channel shared with its producer. Move-only. Reading stopped through
// the stop token, or the handle dropped, abandons the channel (see Channel::abandon).
template <typename T>
class ChannelReader {
 public:
  ChannelReader() = default;
  explicit ChannelReader(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
  ChannelReader(ChannelReader&&) noexcept = default;
  ChannelReader& operator=(ChannelReader&& other) noexcept {
    if (this != &other) {
      release();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ~ChannelReader() { release(); }

  // As Channel::next; a stop request abandons the channel before the CancellationError leaves.
  // A reader without a channel has nothing to read.
  std::optional<T> next(std::stop_token stop = {}) {
    if (!channel_) return std::nullopt;
    try {
      return channel_->next(stop);
    } catch (const platform::CancellationError&) {
      channel_->abandon();
      throw;
    }
  }

  // Stops listening now (what dropping the reader does).
  void abandon() {
    if (channel_) channel_->abandon();
  }

  bool isValid() const noexcept { return channel_ != nullptr; }

 private:
  void release() {
    if (channel_) std::exchange(channel_, nullptr)->abandon();
  }

  std::shared_ptr<Channel<T>> channel_;
};

}  // namespace vocastrand
