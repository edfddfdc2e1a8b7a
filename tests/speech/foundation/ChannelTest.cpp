#include "speech/foundation/Channel.hpp"

#include <gtest/gtest.h>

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
  std::jthread canceller([&] { stop.request_stop(); });
  EXPECT_THROW(idle.next(stop.get_token()), platform::CancellationError);
}
