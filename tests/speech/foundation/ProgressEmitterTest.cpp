/*
 * Tests progress sessions between a worker and the reader of a stream. ensureSession opens a
 * stream that starts with 0.0, report adds values clamped to 0..1, and the session closes either
 * with a final 1.0 or with an error. The stream outlives its session, so it can still be drained
 * afterwards.
 */
#include "speech/foundation/ProgressEmitter.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/core/DomainError.hpp"

using namespace vocastrand;

namespace {

// Blocks until the stream ends, so the session must already be closed or be closed by another
// thread. An error in the stream leaves as an exception and the collected values are lost.
std::vector<double> drain(ProgressStream& stream) {
  std::vector<double> values;
  while (auto value = stream.next()) values.push_back(*value);
  return values;
}

}  // namespace

TEST(ProgressEmitter, SessionYieldsZeroClampedReportsAndOne) {
  ProgressEmitter emitter;
  emitter.report(0.3);  // before a session: dropped
  auto stream = emitter.ensureSession();
  EXPECT_EQ(emitter.ensureSession(), stream);  // the same stream, 0.0 only once
  EXPECT_TRUE(emitter.isActive());
  emitter.report(0.25);
  emitter.report(1.7);
  emitter.report(-0.2);
  emitter.finishSession();
  EXPECT_FALSE(emitter.isActive());
  emitter.report(0.9);  // after the session: dropped
  // Reports are clamped but not sorted: 1.7 becomes 1.0 and -0.2 becomes 0.0, so progress may go
  // backwards.
  EXPECT_EQ(drain(*stream), (std::vector<double>{0.0, 0.25, 1.0, 0.0, 1.0}));
  EXPECT_EQ(stream->next(), std::nullopt);
  emitter.finishSession();  // idle: nothing happens

  auto next = emitter.ensureSession();
  EXPECT_NE(next, stream);
  emitter.report(0.5);
  emitter.finishSession();
  EXPECT_EQ(drain(*next), (std::vector<double>{0.0, 0.5, 1.0}));
}

TEST(ProgressEmitter, FailureReachesTheConsumerAfterEarlierValues) {
  ProgressEmitter emitter;
  emitter.failSession(std::make_exception_ptr(std::runtime_error("idle")));  // only resets
  auto stream = emitter.ensureSession();
  emitter.report(0.4);
  emitter.failSession(std::make_exception_ptr(std::runtime_error("decoder failed")));
  EXPECT_FALSE(emitter.isActive());
  EXPECT_EQ(stream->next(), 0.0);
  EXPECT_EQ(stream->next(), 0.4);
  // Caught by hand because the message matters too, and EXPECT_THROW checks only the type.
  try {
    stream->next();
    ADD_FAILURE() << "the error was not delivered";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "decoder failed");
  }
}

TEST(ProgressEmitter, ConsumerOnAnotherThreadSeesEveryValueInOrder) {
  ProgressEmitter emitter;
  auto stream = emitter.ensureSession();
  std::vector<double> seen;
  std::thread consumer([&] { seen = drain(*stream); });
  for (int i = 1; i < 100; ++i) emitter.report(i / 100.0);
  emitter.finishSession();
  consumer.join();
  // The opening 0.0, 99 reports and the closing 1.0.
  ASSERT_EQ(seen.size(), 101u);
  for (int i = 0; i < 100; ++i) EXPECT_DOUBLE_EQ(seen[i], i / 100.0);
  EXPECT_EQ(seen.back(), 1.0);

  auto waiting = emitter.ensureSession();
  // With this value gone the next read has nothing to return and can end only through the stop.
  waiting->next();  // the opening 0.0
  std::stop_source stop;
  std::thread canceller([&] { stop.request_stop(); });
  EXPECT_THROW(waiting->next(stop.get_token()), platform::CancellationError);
  canceller.join();
}
