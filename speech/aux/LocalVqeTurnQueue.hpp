#pragma once
// First-come-first-served turns for the enhancer stream's operations (enhance, flush, reset), which
// must not interleave even while one of them waits on the model. A caller takes the turn, or
// queues for it; giving the turn back hands it straight to the first queued caller (it never
// becomes free in between, so nobody can overtake the queue). A queued caller whose stop token
// fires leaves the queue and fails with platform::CancellationError without having held the turn;
// one that was already handed the turn keeps it. Safe to use from any number of threads.
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <stop_token>
#include <utility>

namespace vocastrand::aux {

class LocalVqeTurnQueue {
 public:
  // Holds the turn until it goes out of scope (or release() is called).
  class Turn {
   public:
    Turn(Turn&& other) noexcept : queue_(std::exchange(other.queue_, nullptr)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() { release(); }
    void release() {
      if (queue_) std::exchange(queue_, nullptr)->release();
    }

   private:
    friend class LocalVqeTurnQueue;
    explicit Turn(LocalVqeTurnQueue& queue) : queue_(&queue) {}
    LocalVqeTurnQueue* queue_;
  };

  // Blocks until the caller holds the turn. Throws platform::CancellationError when `stop` has
  // fired before, or fires while queued.
  Turn acquire(std::stop_token stop = {});

  // For tests and diagnostics.
  bool held() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    bool granted = false;
  };
  void release();

  mutable std::mutex mutex_;
  std::condition_variable_any granted_;
  bool held_ = false;
  std::list<Waiter*> waiters_;  // arrival order
};

}  // namespace vocastrand::aux
