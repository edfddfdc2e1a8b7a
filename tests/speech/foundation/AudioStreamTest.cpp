#include "speech/foundation/AudioStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace vocastrand;
using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;
using Kind = AudioStreamErrorKind;

// Samples whose value is their index in the stream, so every chunk shows where it came from.
std::vector<float> ramp(std::int64_t from, std::int64_t count) {
  std::vector<float> v(static_cast<std::size_t>(count));
  std::iota(v.begin(), v.end(), static_cast<float>(from));
  return v;
}

std::vector<AudioStream::Chunk> drain(AudioStream& stream) {
  std::vector<AudioStream::Chunk> chunks;
  while (auto chunk = stream.readChunkIfAvailable()) chunks.push_back(std::move(*chunk));
  return chunks;
}

TEST(AudioStreamTest, ConstructionChecks) {
  struct Case {
    double duration;
    std::optional<double> skip;
    std::optional<double> capacity;
    std::optional<Kind> error;
  };
  const std::vector<Case> cases = {
      {0.00001, std::nullopt, std::nullopt, Kind::invalidChunkDuration},
      {1.0, 1.5, std::nullopt, Kind::invalidChunkSkip},
      {1.0, 0.00001, std::nullopt, Kind::invalidChunkSkip},
      {1.0, 0.5, 0.9, Kind::bufferTooSmall},
      {1.0, 0.5, 1.0, std::nullopt},
      {std::nan(""), std::nullopt, std::nullopt, Kind::invalidChunkDuration},
      {0.00001, 5.0, 0.0, Kind::invalidChunkDuration},  // tested in that order
  };
  for (const auto& c : cases) {
    try {
      AudioStream stream(c.duration, c.skip, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, c.capacity);
      EXPECT_FALSE(c.error) << c.duration;
    } catch (const AudioStreamError& error) {
      ASSERT_TRUE(c.error) << c.duration;
      EXPECT_EQ(error.kind(), *c.error);
    }
  }
  AudioStream backToBack(1.0);
  EXPECT_EQ(backToBack.chunkSize(), 16000);
  EXPECT_EQ(backToBack.skipSize(), 16000);
  EXPECT_EQ(backToBack.overlapSize(), 0);
  EXPECT_EQ(backToBack.bufferCapacity(), 32000);
  AudioStream overlapping(1.0, 0.25);
  EXPECT_EQ(overlapping.overlapSize(), 12000);
  EXPECT_DOUBLE_EQ(overlapping.chunkOverlap(), 0.75);
  EXPECT_EQ(AudioStreamError(Kind::bufferTooSmall).textForm(), "bufferTooSmall");
}

struct Expected {
  std::int64_t firstSample;  // stream index of the chunk's first sample (negative: leading silence)
  std::int64_t length;
  double time;
};

void expectChunks(const std::vector<AudioStream::Chunk>& chunks, const std::vector<Expected>& expected) {
  ASSERT_EQ(chunks.size(), expected.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    ASSERT_EQ(static_cast<std::int64_t>(chunks[i].chunk.size()), expected[i].length);
    EXPECT_DOUBLE_EQ(chunks[i].chunkStartTime, expected[i].time);
    for (std::int64_t k = 0; k < expected[i].length; ++k) {
      const std::int64_t index = expected[i].firstSample + k;
      ASSERT_EQ(chunks[i].chunk[k], index < 0 ? 0.0f : float(index)) << k;
    }
  }
}

// 1-second chunks every 0.5 s at 16 kHz, written continuously in uneven batches.
TEST(AudioStreamTest, StartupStrategiesCutTheWorkedExample) {
  struct Case {
    Startup startup;
    std::vector<Expected> chunks;
  };
  const std::vector<Case> cases = {
      {Startup::waitForFullChunk, {{0, 16000, 0.0}, {8000, 16000, 0.5}, {16000, 16000, 1.0}, {24000, 16000, 1.5}}},
      {Startup::startSilent,
       {{-8000, 16000, -0.5}, {0, 16000, 0.0}, {8000, 16000, 0.5}, {16000, 16000, 1.0}, {24000, 16000, 1.5}}},
      {Startup::rampUpChunkSize,
       {{0, 8000, 0.0}, {0, 16000, 0.0}, {8000, 16000, 0.5}, {16000, 16000, 1.0}, {24000, 16000, 1.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.startup));
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useFixedSkip, c.startup);
    std::vector<AudioStream::Chunk> chunks;
    std::int64_t written = 0;
    // 40,000 samples; no batch is larger than the room the drained buffer has, so nothing drops.
    for (std::int64_t batch : {3000, 7000, 1, 12999, 8000, 9000}) {
      stream.write(ramp(written, batch));
      written += batch;
      for (auto& chunk : drain(stream)) chunks.push_back(std::move(chunk));
    }
    expectChunks(chunks, c.chunks);
    EXPECT_FALSE(stream.hasNewChunk());
  }
}

TEST(AudioStreamTest, CallbacksReceiveEveryCompletedChunkInOrder) {
  AudioStream stream(0.5, 0.25, 2.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 5.0);
  std::vector<AudioStream::Chunk> seen;
  stream.write(ramp(0, 10000));  // one chunk ready, not yet bound: it waits
  stream.bind([&](std::vector<float> chunk, double time) { seen.push_back({std::move(chunk), time}); });
  stream.write(std::vector<float>{});  // an empty write delivers nothing, even with a chunk pending
  EXPECT_TRUE(seen.empty());
  stream.write(ramp(10000, 14000));  // 24,000 samples: chunks at 0, 4000, ..., 16000
  expectChunks(seen, {{0, 8000, 2.0}, {4000, 8000, 2.25}, {8000, 8000, 2.5}, {12000, 8000, 2.75}, {16000, 8000, 3.0}});

  // Another container type, and a callback that writes into the stream itself.
  std::vector<std::deque<float>> deques;
  bool wroteBack = false;
  stream.bind(std::function<void(std::deque<float>, double)>([&](std::deque<float> chunk, double) {
    deques.push_back(std::move(chunk));
    if (!wroteBack) {
      wroteBack = true;
      stream.write(ramp(28000, 4000));
    }
  }));
  stream.write(ramp(24000, 4000));
  ASSERT_EQ(deques.size(), 2u);
  EXPECT_EQ(deques[0].front(), 20000.0f);
  EXPECT_EQ(deques[1].front(), 24000.0f);

  stream.unbind();
  const auto more = ramp(32000, 8000);
  stream.write(std::deque<float>(more.begin(), more.end()));  // any collection of floats
  EXPECT_EQ(deques.size(), 2u);
  const auto polled = drain(stream);
  ASSERT_EQ(polled.size(), 2u);
  EXPECT_EQ(polled.back().chunk.back(), 39999.0f);
}

TEST(AudioStreamTest, AFailingCallbackFailsTheWriteAndLeavesLaterChunks) {
  AudioStream stream(0.1, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000, 1.0);
  int calls = 0;
  stream.bind([&](std::vector<float>, double) {
    if (++calls == 1) throw std::runtime_error("consumer broke");
  });
  EXPECT_THROW(stream.write(ramp(0, 350)), std::runtime_error);  // three chunks complete
  EXPECT_EQ(calls, 1);
  stream.unbind();
  const auto rest = drain(stream);
  expectChunks(rest, {{100, 100, 0.1}, {200, 100, 0.2}});

  const auto value = stream.withChunkIfAvailable<std::vector<float>>([](std::vector<float>, double) { return 1; });
  EXPECT_FALSE(value);
  stream.write(ramp(350, 50));
  EXPECT_THROW(stream.withChunkIfAvailable<std::list<float>>(
                   [](std::list<float> chunk, double) -> int { throw std::runtime_error(std::to_string(chunk.front())); }),
               std::runtime_error);
  EXPECT_FALSE(stream.hasNewChunk());  // consumed all the same
}

TEST(AudioStreamTest, TimeStampsFillGapsAndOverwrite) {
  AudioStream stream(1.0);  // back to back, 32,000-sample buffer
  stream.write(ramp(0, 16000));
  stream.write(ramp(17600, 1600), 1.2);  // should end at 19,200: 1,600 zeros go before it
  stream.write(ramp(19200, 12800));
  const auto chunks = drain(stream);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_DOUBLE_EQ(chunks[1].chunkStartTime, 1.0);
  for (int k = 0; k < 16000; ++k) {
    const float expected = (k < 1600) ? 0.0f : float(16000 + k);
    ASSERT_EQ(chunks[1].chunk[k], expected) << k;
  }

  // A batch that ends earlier than the current end overwrites the newest samples.
  AudioStream rewind(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000);
  rewind.write(ramp(0, 800));
  rewind.write(std::vector<float>(100, -1.0f), 0.75);  // samples 650 ... 749 replaced; 750 ... gone
  rewind.write(ramp(750, 250));
  auto chunk = rewind.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->chunk[649], 649.0f);
  EXPECT_EQ(chunk->chunk[650], -1.0f);
  EXPECT_EQ(chunk->chunk[749], -1.0f);
  EXPECT_EQ(chunk->chunk[750], 750.0f);

  // Rewinding past the start of the buffer moves the buffer's start time back.
  AudioStream early(1.0, std::nullopt, 10.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000);
  early.write(ramp(0, 100));
  early.write(ramp(0, 1000), 10.0);  // ends where the first batch started
  chunk = early.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  EXPECT_DOUBLE_EQ(chunk->chunkStartTime, 9.0);
  EXPECT_EQ(chunk->chunk[999], 999.0f);
}

// Times the stream cannot place are refused with its error; nothing is stored, and the stream
// goes on with correct times afterwards.
TEST(AudioStreamTest, TimesThatAreNotFiniteOrTooLargeAreRefused) {
  const double refused[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 1e13};  // 1e13 s: past 2^53 samples
  for (const double time : refused) {
    try {
      AudioStream stream(1.0, std::nullopt, time);
      ADD_FAILURE() << "start time " << time << " accepted";
    } catch (const AudioStreamError& error) {
      EXPECT_EQ(error.kind(), Kind::invalidStreamTime) << time;
      EXPECT_EQ(error.textForm(), "invalidStreamTime");
    }
    AudioStream stream(1.0, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000);
    stream.write(ramp(0, 500));
    try {
      stream.write(ramp(500, 500), time);
      ADD_FAILURE() << "batch time " << time << " accepted";
    } catch (const AudioStreamError& error) {
      EXPECT_EQ(error.kind(), Kind::invalidStreamTime) << time;
    }
    EXPECT_THROW(stream.write(std::vector<float>{}, time), AudioStreamError);
    EXPECT_FALSE(stream.hasNewChunk());
    stream.write(ramp(500, 500), 1.0);
    const auto chunks = drain(stream);
    expectChunks(chunks, {{0, 1000, 0.0}});
  }
  // The largest times the stream can place still stamp chunks exactly.
  AudioStream late(1.0, std::nullopt, 5e11, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000);
  late.write(ramp(0, 1000));
  expectChunks(drain(late), {{0, 1000, 5e11}});
  late.write(ramp(0, 1000), 5e11 + 3.0);  // one second of silence first
  const auto chunks = drain(late);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].chunkStartTime, 5e11 + 1.0);
  EXPECT_EQ(chunks[0].chunk, std::vector<float>(1000, 0.0f));
  EXPECT_EQ(chunks[1].chunkStartTime, 5e11 + 2.0);
  EXPECT_EQ(chunks[1].chunk, ramp(0, 1000));
}

TEST(AudioStreamTest, WritersThatOutrunReadersDropTheOldestAudio) {
  // Fixed skip: one batch longer than the buffer keeps only its last buffer-length samples.
  AudioStream fixed(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 1000);  // buffer 1500
  fixed.write(ramp(0, 4000));
  const auto first = fixed.readChunkIfAvailable();
  ASSERT_TRUE(first);
  EXPECT_DOUBLE_EQ(first->chunkStartTime, 2.5);
  EXPECT_EQ(first->chunk.front(), 2500.0f);
  const auto second = drain(fixed);  // 1,500 samples held: two chunks one hop apart
  ASSERT_EQ(second.size(), 1u);
  EXPECT_DOUBLE_EQ(second[0].chunkStartTime, 3.0);
  EXPECT_EQ(second[0].chunk.front(), 3000.0f);

  // Most recent: a rare poller gets the newest chunk, its time showing what was dropped.
  AudioStream recent(1.0, 0.5, 0.0, Chunking::useMostRecent, Startup::waitForFullChunk, 1000);
  for (int i = 0; i < 10; ++i) recent.write(ramp(i * 700, 700));
  auto newest = recent.readChunkIfAvailable();
  ASSERT_TRUE(newest);
  EXPECT_DOUBLE_EQ(newest->chunkStartTime, 6.0);
  EXPECT_EQ(newest->chunk.front(), 6000.0f);
  EXPECT_EQ(newest->chunk.back(), 6999.0f);
  EXPECT_FALSE(recent.readChunkIfAvailable());  // only the overlap stays
  recent.write(ramp(7000, 500));
  newest = recent.readChunkIfAvailable();
  ASSERT_TRUE(newest);
  EXPECT_DOUBLE_EQ(newest->chunkStartTime, 6.5);
}

TEST(AudioStreamTest, BuffersAreConvertedToTheStreamRate) {
  AudioStream stream(0.5, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
  const auto format = *platform::audio::AudioFormat::make(platform::audio::SampleFormat::float32, 48000, 2, false);
  auto buffer = platform::audio::AudioPCMBuffer::make(format, 24000);
  buffer->setFrameLength(24000);
  for (auto* channel : buffer->floatChannelData()) std::fill_n(channel, 24000, 0.25f);
  stream.write(*buffer);
  const auto chunk = stream.readChunkIfAvailable();
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->chunk.size(), 8000u);
  EXPECT_NEAR(chunk->chunk[4000], 0.25f, 1e-4);

  platform::audio::SampleBuffer formatless;
  formatless.sampleCount = 10;
  EXPECT_THROW(stream.write(formatless), AudioConverterError);
  EXPECT_FALSE(stream.hasNewChunk());
}

// Several writers append at once while a reader polls: every chunk the reader gets overlaps the
// next one exactly, the time stamps advance by one hop, and no sample is lost or doubled.
TEST(AudioStreamTest, ConcurrentAppendsCutConsistentOverlappingChunks) {
  constexpr int writers = 4;
  constexpr int batches = 200;
  constexpr int batchSize = 160;
  const std::int64_t total = std::int64_t{writers} * batches * batchSize;  // 128,000 samples
  // A buffer large enough for the whole stream, so no audio is dropped however the threads run.
  AudioStream stream(0.1, 0.05, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 10.0);
  std::atomic<int> running{writers};
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int b = 0; b < batches; ++b) stream.write(std::vector<float>(batchSize, float(w * batches + b)));
      --running;
    });
  }
  std::vector<AudioStream::Chunk> chunks;
  while (running > 0 || stream.hasNewChunk()) {
    if (auto chunk = stream.readChunkIfAvailable()) {
      chunks.push_back(std::move(*chunk));
    } else {
      std::this_thread::yield();
    }
  }
  for (auto& t : threads) t.join();
  for (auto& chunk : drain(stream)) chunks.push_back(std::move(chunk));

  const std::int64_t expectedChunks = (total - 1600) / 800 + 1;
  ASSERT_EQ(static_cast<std::int64_t>(chunks.size()), expectedChunks);
  std::vector<int> samplesPerBatch(writers * batches, 0);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    ASSERT_EQ(chunks[i].chunk.size(), 1600u);
    ASSERT_NEAR(chunks[i].chunkStartTime, 0.05 * double(i), 1e-9) << i;
    if (i + 1 < chunks.size()) {
      ASSERT_TRUE(std::equal(chunks[i].chunk.begin() + 800, chunks[i].chunk.end(), chunks[i + 1].chunk.begin())) << i;
    }
    for (std::size_t k = 0; k < 800; ++k) ++samplesPerBatch[static_cast<std::size_t>(chunks[i].chunk[k])];
  }
  for (std::size_t k = 800; k < 1600; ++k) ++samplesPerBatch[static_cast<std::size_t>(chunks.back().chunk[k])];
  // Batches stay whole: each batch's 160 samples appear exactly once.
  for (int count : samplesPerBatch) EXPECT_EQ(count, batchSize);
}

TEST(AudioStreamTest, AsynchronousConsumersGetEveryChunkOnTheirOwnThreads) {
  AudioStream stream(0.01, std::nullopt, 0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
  std::mutex mutex;
  std::condition_variable done;
  std::vector<double> times;
  std::set<std::thread::id> consumerThreads;
  stream.bindAsync(TaskPriority::utility, std::function<void(std::vector<float>, double)>(
                                              [&](std::vector<float> chunk, double time) {
                                                std::lock_guard lock(mutex);
                                                EXPECT_EQ(chunk.size(), 160u);
                                                times.push_back(time);
                                                consumerThreads.insert(std::this_thread::get_id());
                                                done.notify_all();
                                              }));
  for (int i = 0; i < 10; ++i) stream.write(ramp(i * 160, 160));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return times.size() == 10; }));
  std::sort(times.begin(), times.end());
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(times[i], 0.01 * i, 1e-12);
  EXPECT_FALSE(consumerThreads.contains(std::this_thread::get_id()));
}

}  // namespace
