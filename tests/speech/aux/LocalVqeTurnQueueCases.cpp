// The enhancer stream's turn queue, built with ThreadSanitizer: turns in arrival order, handed
// straight to the next caller, cancelled waiters leave without running, and no turn is leaked.
// A data race aborts the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/core/DomainError.hpp"
#include "speech/aux/LocalVqeTurnQueue.hpp"

namespace {

using namespace std::chrono_literals;
using vocastrand::aux::LocalVqeTurnQueue;

// Polls without a deadline, so a condition that never comes true hangs the test instead of failing
// it.
void waitUntil(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::sleep_for(100us);
}

// Records which callers held the turn, in order, and that no two held it at once.
struct Ledger {
  // Guards the list, which several threads append to; the tests read it after joining those
  // threads.
  std::mutex mutex;
  std::vector<int> order;
  // Threads inside hold() at this moment.
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};

  // fetch_add returns the earlier value, so anything but 0 means another thread was already
  // inside.
  void hold(int who) {
    if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
    {
      std::lock_guard lock(mutex);
      order.push_back(who);
    }
    // Keeps the turn for a while, so that a second holder let in by mistake would overlap with
    // this one.
    std::this_thread::sleep_for(200us);
    holders.fetch_sub(1);
  }
};

TEST(LocalVqeTurnQueue, ServesCallersInArrivalOrderOneAtATime) {
  LocalVqeTurnQueue queue;
  Ledger ledger;
  LocalVqeTurnQueue::Turn first = queue.acquire();
  EXPECT_TRUE(queue.held());
  std::vector<std::jthread> callers;
  for (int who = 0; who < 8; ++who) {
    callers.emplace_back([&, who] {
      auto turn = queue.acquire();
      ledger.hold(who);
    });
    // The next thread starts once this one is queued. Without the wait the scheduler would decide
    // the arrival order, and the expected list would mean nothing.
    waitUntil([&] { return queue.waiting() == static_cast<std::size_t>(who + 1); });
  }
  // Must come before the threads are joined: they all wait behind this turn, so joining first
  // would never return.
  first.release();
  // Destroying a jthread joins it, which makes the ledger complete before it is read.
  callers.clear();
  EXPECT_EQ(ledger.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(ledger.overlaps.load(), 0);
  EXPECT_FALSE(queue.held());
}

TEST(LocalVqeTurnQueue, TheTurnPassesStraightToTheQueueSoLateCallersCannotOvertake) {
  LocalVqeTurnQueue queue;
  Ledger ledger;
  LocalVqeTurnQueue::Turn holder = queue.acquire();
  std::jthread queued([&] {
    auto turn = queue.acquire();
    ledger.hold(1);
  });
  waitUntil([&] { return queue.waiting() == 1; });
  holder.release();
  EXPECT_TRUE(queue.held());  // handed on, never free in between
  {
    // The block ends the late caller's turn before held() is checked below.
    auto late = queue.acquire();  // arrives after the hand-over: waits for the queued caller
    ledger.hold(2);
  }
  queued.join();
  EXPECT_EQ(ledger.order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(queue.held());
}

TEST(LocalVqeTurnQueue, ACancelledWaiterLeavesWithoutRunningAndTheNextProceeds) {
  LocalVqeTurnQueue queue;
  Ledger ledger;
  LocalVqeTurnQueue::Turn holder = queue.acquire();
  std::stop_source cancelA;
  std::atomic<bool> aCancelled{false};
  std::jthread a([&] {
    try {
      auto turn = queue.acquire(cancelA.get_token());
      ledger.hold(1);
    } catch (const platform::CancellationError&) {
      aCancelled = true;
    }
  });
  waitUntil([&] { return queue.waiting() == 1; });
  std::jthread b([&] {
    auto turn = queue.acquire();
    ledger.hold(2);
  });
  // Both callers must be queued, the first ahead of the second, before the cancellation; otherwise
  // it would not hit a waiter with somebody behind it.
  waitUntil([&] { return queue.waiting() == 2; });
  cancelA.request_stop();
  a.join();
  EXPECT_TRUE(aCancelled);
  // Leaving the queue removes one entry and keeps the caller behind it, even though the turn is
  // still held.
  EXPECT_EQ(queue.waiting(), 1u);
  holder.release();
  b.join();
  EXPECT_EQ(ledger.order, (std::vector<int>{2}));
  EXPECT_FALSE(queue.held());

  // A caller whose token already fired fails at once, even when the turn is free.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(queue.acquire(stopped.get_token()), platform::CancellationError);
  EXPECT_FALSE(queue.held());
}

TEST(LocalVqeTurnQueue, NoTurnLeaksUnderRandomCancellation) {
  LocalVqeTurnQueue queue;
  Ledger ledger;
  std::atomic<int> served{0};
  std::atomic<int> cancelled{0};
  std::vector<std::jthread> workers;
  for (int w = 0; w < 6; ++w) {
    workers.emplace_back([&, w] {
      // Each worker has its own generator, seeded by its number, so no random state is shared
      // between threads.
      std::mt19937 random(static_cast<unsigned>(w));
      for (int round = 0; round < 150; ++round) {
        std::stop_source source;
        // Declared after the source it refers to, so it is destroyed and joined first. In rounds
        // without cancellation it stays empty and its destructor does nothing.
        std::jthread canceller;
        if (random() % 3 == 0) {
          // A delay of 0 to 299 microseconds lets the stop arrive before, during or after the
          // wait. A stop after the turn was granted changes nothing, and the round counts as
          // served.
          canceller = std::jthread([&source, delay = random() % 300] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            source.request_stop();
          });
        }
        try {
          auto turn = queue.acquire(source.get_token());
          ledger.hold(w);
          served.fetch_add(1);
        } catch (const platform::CancellationError&) {
          cancelled.fetch_add(1);
        }
      }
    });
  }
  workers.clear();
  // Each of the 900 rounds ends in exactly one of the two counters.
  EXPECT_EQ(served.load() + cancelled.load(), 6 * 150);
  EXPECT_GT(served.load(), 0);
  EXPECT_EQ(ledger.overlaps.load(), 0);
  EXPECT_FALSE(queue.held());
  EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
