/*
 * Pins down the contract of a queue between a producer and a reader. Values come out in order, the
 * end or an error follows the queued values, later values are refused, and a blocked read can be
 * cancelled through a stop token. A termination handler runs when the channel first ends, whether
 * by finish, by abandon or through a ChannelReader that is cancelled or destroyed. finish leaves
 * queued values readable while abandon discards them.
 */
#include "speech/foundation/Channel.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/DomainError.hpp"

using namespace vocastrand;

TEST(Channel, DeliversValuesInOrderThenEndsAndRefusesLateValues) {
  Channel<std::unique_ptr<int>> channel;  // move-only values pass through
  EXPECT_EQ(channel.yield(std::make_unique<int>(1)), ChannelYield::enqueued);
  EXPECT_EQ(channel.yield(std::make_unique<int>(2)), ChannelYield::enqueued);
  channel.finish();
  EXPECT_TRUE(channel.isFinished());
  EXPECT_EQ(channel.yield(std::make_unique<int>(3)), ChannelYield::terminated);
  channel.finish(std::make_exception_ptr(std::runtime_error("late")));  // only the first finish counts
  EXPECT_EQ(*channel.next().value(), 1);
  EXPECT_EQ(*channel.next().value(), 2);
  // Had the second finish counted, this read would throw. The end is also lasting, so asking again
  // gives the same answer.
  EXPECT_EQ(channel.next(), std::nullopt);
  EXPECT_EQ(channel.next(), std::nullopt);
}

TEST(Channel, ErrorComesAfterEveryQueuedValueAndStays) {
  Channel<std::string> channel;
  channel.yield("a");
  channel.finish(std::make_exception_ptr(std::runtime_error("broken")));
  EXPECT_EQ(channel.next(), "a");
  EXPECT_THROW(channel.next(), std::runtime_error);
  EXPECT_THROW(channel.next(), std::runtime_error);
}

TEST(Channel, BlockedReaderWakesForValuesFromAnotherThreadAndForStop) {
  Channel<int> channel;
  std::vector<int> seen;
  // Only this thread touches seen until it is joined, so no lock is needed. The loop ends when
  // finish makes next return nullopt; without it the join below would hang.
  std::jthread reader([&] {
    while (auto value = channel.next()) seen.push_back(*value);
  });
  std::jthread writer([&] {
    for (int i = 0; i < 1000; ++i) channel.yield(i);
    channel.finish();
  });
  writer.join();
  reader.join();
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);

  Channel<int> idle;
  std::stop_source stop;
  // The stop may arrive before or after next starts to wait, and both orders must end in
  // CancellationError. Nothing else can wake this read, as idle gets neither a value nor a finish.
  std::jthread canceller([&] { stop.request_stop(); });
  EXPECT_THROW(idle.next(stop.get_token()), platform::CancellationError);
}

TEST(Channel, TerminationHandlerRunsOnceAtTheFirstEnd) {
  struct Case {
    const char* name;
    std::function<void(Channel<int>&)> end;
    bool readsValue;  // the queued value is still delivered
  };
  const Case cases[] = {
      {"finish", [](Channel<int>& c) { c.finish(); }, true},
      {"finish with error", [](Channel<int>& c) { c.finish(std::make_exception_ptr(std::runtime_error("x"))); }, true},
      {"abandon", [](Channel<int>& c) { c.abandon(); }, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    Channel<int> channel;
    int runs = 0;
    channel.onTermination([&] { ++runs; });
    channel.yield(7);
    EXPECT_EQ(runs, 0);
    test.end(channel);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(channel.yield(8), ChannelYield::terminated);
    // The 7 queued before the end survives finish, even one with an error, but not abandon.
    if (test.readsValue) EXPECT_EQ(channel.next(), 7);
    else EXPECT_EQ(channel.next(), std::nullopt);
    // Ending an ended channel again must not run the handler a second time.
    channel.finish();
    channel.abandon();
    EXPECT_EQ(runs, 1);
    int late = 0;
    channel.onTermination([&] { ++late; });  // registered after the end: runs at once
    EXPECT_EQ(late, 1);
  }
}

TEST(Channel, ReaderAbandonsWhenStoppedOrDroppedButNotAfterReadingToTheEnd) {
  auto channel = std::make_shared<Channel<int>>();
  int runs = 0;
  channel->onTermination([&] { ++runs; });
  {
    ChannelReader<int> reader(channel);
    channel->yield(1);
    EXPECT_EQ(reader.next(), 1);
    std::stop_source stop;
    stop.request_stop();
    // A cancelled read abandons the channel at once: the handler has run while the reader still
    // exists, and the producer's next value is refused.
    EXPECT_THROW(reader.next(stop.get_token()), platform::CancellationError);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(channel->yield(2), ChannelYield::terminated);
  }
  // Destroying a reader whose channel has already ended must not run the handler again.
  EXPECT_EQ(runs, 1);

  auto dropped = std::make_shared<Channel<int>>();
  bool terminated = false;
  // A reader destroyed without reading anything also ends the channel, which is how the producer
  // learns that nobody listens.
  dropped->onTermination([&] { terminated = true; });
  { ChannelReader<int> reader(dropped); }
  EXPECT_TRUE(terminated);
  EXPECT_EQ(dropped->yield(1), ChannelYield::terminated);

  // A default-made reader has no channel, and reading from it gives the end instead of blocking.
  ChannelReader<int> empty;
  EXPECT_FALSE(empty.isValid());
  EXPECT_EQ(empty.next(), std::nullopt);
}
