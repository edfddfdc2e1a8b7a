/*
 * Tests a pool of arrays keyed by shape and element type: getArray takes one from the key's list
 * or makes a new one, and returnArray puts it back. The keys share one capacity, so the number of
 * arrays a key may hold shrinks as keys are added. prewarm fills the lists ahead of use.
 */
#include "speech/foundation/MLArrayCache.hpp"

#include <gtest/gtest.h>

using namespace vocastrand;

namespace {
constexpr auto f32 = MLMultiArrayDataType::float32;
}

TEST(MLArrayCache, HandsOutTheLastReturnedArrayFirst) {
  MLArrayCache cache;
  auto fresh = cache.getArray({2, 5}, f32);
  // Each row of 5 floats is padded to 16 elements (64 bytes), so elements must be found through
  // the strides, not the shape.
  EXPECT_EQ(fresh->strides(), (std::vector<std::int64_t>{16, 1}));
  auto other = cache.getArray({2, 5}, f32);
  fresh->setValue(0, 3);
  cache.returnArray(fresh);
  cache.returnArray(other);
  EXPECT_EQ(cache.getArray({2, 5}, f32), other);
  auto reused = cache.getArray({2, 5}, f32);
  EXPECT_EQ(reused, fresh);
  EXPECT_EQ((*reused)[0], 3.0);  // not cleared
  auto made = cache.getArray({2, 5}, f32);  // empty list: a new zeroed array
  EXPECT_NE(made, fresh);
  EXPECT_EQ((*made)[0], 0.0);
  EXPECT_NE(cache.getArray({2, 5}, MLMultiArrayDataType::float16), nullptr);
}

TEST(MLArrayCache, EachKeyAcceptsItsShareOfTheCapacity) {
  MLArrayCache single;
  for (int i = 0; i < 120; ++i) single.returnArray(MLMultiArray::make({3}, f32));
  // A lone key may use the whole capacity of 100; the last 20 arrays are not kept.
  EXPECT_EQ(single.cachedCount({3}, f32), 100u);

  MLArrayCache four;
  for (std::int64_t key = 1; key <= 4; ++key) four.returnArray(MLMultiArray::make({key}, f32));
  EXPECT_EQ(four.keyCount(), 4u);
  for (int i = 0; i < 40; ++i) four.returnArray(MLMultiArray::make({1}, f32));
  // Four keys share the capacity: 100 / 4 = 25, including the array returned in the first loop.
  EXPECT_EQ(four.cachedCount({1}, f32), 25u);
}

TEST(MLArrayCache, PrewarmSplitsTheCapacityOverThePairs) {
  auto pairs = [](int count) {
    std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>> shapes;
    for (int i = 1; i <= count; ++i) shapes.push_back({{i}, f32});
    return shapes;
  };
  MLArrayCache few;
  few.prewarm(pairs(2));
  // Half the capacity would be 50, but prewarming stops at 5 for each pair.
  EXPECT_EQ(few.cachedCount({1}, f32), 5u);
  MLArrayCache thirty;
  thirty.prewarm(pairs(30));
  // 100 / 30 is cut to 3, and 100 / 101 further down to 0.
  EXPECT_EQ(thirty.cachedCount({1}, f32), 3u);
  EXPECT_EQ(thirty.cachedCount({30}, f32), 3u);
  MLArrayCache tooMany;
  tooMany.returnArray(MLMultiArray::make({1}, f32));
  tooMany.prewarm(pairs(101));
  EXPECT_EQ(tooMany.keyCount(), 101u);
  EXPECT_EQ(tooMany.cachedCount({1}, f32), 0u);  // the list was replaced by an empty one
  tooMany.clear();
  EXPECT_EQ(tooMany.keyCount(), 0u);
  EXPECT_EQ(&sharedMLArrayCache(), &sharedMLArrayCache());
}
