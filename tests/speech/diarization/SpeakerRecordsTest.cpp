// Speaker records: construction, the raw-embedding history and its mean and blend, merging, the
// sendable copy and its integer id, and the JSON form.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "speech/diarization/SpeakerRecords.hpp"

namespace {

using namespace vocastrand::diarization;
using namespace std::chrono_literals;

// Checks Speaker values through their public members, using one-hot vectors so expected means and
// blends can be worked out by hand. An embedding passes a magnitude gate, enters the raw history,
// and the main embedding is rebuilt from the mean of that history; updating then mixes the new
// observation in, while merging works on two histories. The conversion cases follow a record out
// to an integer-id copy and to JSON text and back. The helper here builds a vector with `scale` at
// `index` and zeros elsewhere, so `index` must be below `length`.
std::vector<float> axis(std::size_t length, std::size_t index, float scale = 1.0F) {
  std::vector<float> v(length, 0.0F);
  v[index] = scale;
  return v;
}

TEST(SpeakerRecordsTest, ConstructionFillsIdNameTimesAndUnitEmbedding) {
  const Speaker anonymous;
  EXPECT_EQ(anonymous.id().size(), 36u);
  EXPECT_EQ(anonymous.name, anonymous.id());
  EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);
  EXPECT_EQ(anonymous.updateCount, 1);
  EXPECT_TRUE(anonymous.rawEmbeddings.empty());
  EXPECT_NE(Speaker().id(), anonymous.id());

  // Without a name the id stands in for it. The embedding is scaled on construction: (3, 4) has
  // length 5, so it is held as (0.6, 0.8).
  const Speaker scaled("7", std::nullopt, std::vector<float>{3, 4});
  EXPECT_EQ(scaled.name, "7");
  EXPECT_FLOAT_EQ(scaled.currentEmbedding[0], 0.6F);
  EXPECT_FLOAT_EQ(scaled.currentEmbedding[1], 0.8F);
  // A zero vector has no direction to scale to; it must stay zero rather than turn into NaN
  // through a division by its length.
  const Speaker zero("z", "Zed", std::vector<float>{0, 0});
  EXPECT_EQ(zero.currentEmbedding, (std::vector<float>{0, 0}));
  // Identity is the id alone.
  EXPECT_EQ(Speaker("1", "a"), Speaker("1", "b"));
  // Equal keys must hash alike for unordered containers, so the hash has to ignore the name just
  // as equality does.
  EXPECT_EQ(std::hash<Speaker>{}(Speaker("1", "a")), std::hash<Speaker>{}(Speaker("1", "b")));
}

TEST(SpeakerRecordsTest, HistoryKeepsFiftyAndItsMeanLeavesOtherLengthsOut) {
  Speaker speaker("1", std::nullopt, axis(3, 0));
  const auto before = speaker.updatedAt;
  // Squares summing to exactly 0.01 fail the gate: nothing changes.
  speaker.addRawEmbedding(RawEmbedding{});
  RawEmbedding weak;
  weak.embedding = {0.06F, 0.08F, 0.0F};  // 0.0036 + 0.0064 is 0.01 in 32-bit floats
  speaker.addRawEmbedding(weak);
  EXPECT_TRUE(speaker.rawEmbeddings.empty());
  EXPECT_EQ(speaker.updatedAt, before);

  speaker.addRawEmbedding(RawEmbedding("a", axis(3, 1), SpeakerClock::now()));
  speaker.addRawEmbedding(RawEmbedding("b", std::vector<float>{5, 5}, SpeakerClock::now()));  // other length
  // The factor 4 shows that entries weigh equally whatever their scale. Taken raw, (0, 1, 0) and
  // (0, 0, 4) would give about (0, 0.24, 0.97) instead of two equal parts. The original (1, 0, 0)
  // is not part of the mean, so component 0 falls to zero.
  speaker.addRawEmbedding(RawEmbedding("c", axis(3, 2, 4.0F), SpeakerClock::now()));
  const float half = 1.0F / std::sqrt(2.0F);
  EXPECT_NEAR(speaker.currentEmbedding[0], 0.0F, 1e-6);
  EXPECT_NEAR(speaker.currentEmbedding[1], half, 1e-6);
  EXPECT_NEAR(speaker.currentEmbedding[2], half, 1e-6);

  Speaker full("2");
  // The 51 additions carry ids "0" to "50"; the last one pushes out the oldest, so the history
  // runs from "1" to "50".
  for (int i = 0; i < 51; ++i) full.addRawEmbedding(RawEmbedding(std::to_string(i), axis(2, i % 2), SpeakerClock::now()));
  ASSERT_EQ(full.rawEmbeddings.size(), 50u);
  EXPECT_EQ(full.rawEmbeddings.front().segmentId, "1");
  EXPECT_EQ(full.rawEmbeddings.back().segmentId, "50");

  // Removing the only entry returns it and keeps the main embedding; an unknown id gives nothing.
  Speaker single("3", std::nullopt, axis(2, 0));
  single.addRawEmbedding(RawEmbedding("s", axis(2, 1), SpeakerClock::now()));
  // A copy taken after the addition, so the check below compares against the embedding just before
  // the removal, not the one from construction.
  const auto main = single.currentEmbedding;
  const auto removed = single.removeRawEmbedding("s");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->segmentId, "s");
  EXPECT_EQ(single.currentEmbedding, main);
  EXPECT_FALSE(single.removeRawEmbedding("nope"));
}

TEST(SpeakerRecordsTest, UpdatingBlendsTheMeanWithTheObservation) {
  Speaker speaker("1", std::nullopt, axis(2, 0));
  speaker.updateMainEmbedding(1.5F, std::vector<float>{0, 2}, "seg", 0.9F);
  EXPECT_NEAR(speaker.currentEmbedding[0], 0.0F, 1e-6);  // the mean of one entry is the observation
  EXPECT_NEAR(speaker.currentEmbedding[1], 1.0F, 1e-6);
  EXPECT_FLOAT_EQ(speaker.duration, 1.5F);
  EXPECT_EQ(speaker.updateCount, 2);

  // The new observation enters the history first and is then blended in again, so it counts both
  // in the mean and in the 0.1 share.
  speaker.updateMainEmbedding(1.0F, std::vector<float>{2, 0}, "seg2", 0.9F);
  // mean = normalise((0,1) + (1,0)) = (h, h); blend 0.9 (h, h) + 0.1 (1, 0), normalised.
  const float h = 1.0F / std::sqrt(2.0F);
  // In numbers: h is about 0.7071, so x is 0.7364, y is 0.6364 and n is 0.9733, which gives about
  // (0.7566, 0.6539).
  const float x = 0.9F * h + 0.1F;
  const float y = 0.9F * h;
  const float n = std::sqrt(x * x + y * y);
  EXPECT_NEAR(speaker.currentEmbedding[0], x / n, 1e-6);
  EXPECT_NEAR(speaker.currentEmbedding[1], y / n, 1e-6);

  const auto updated = speaker.updatedAt;
  // The squares sum to 0.005, under the gate, so the whole update is dropped: the duration stays
  // 1.5 + 1.0 and the count stays at the initial 1 plus two updates.
  speaker.updateMainEmbedding(5.0F, std::vector<float>{0.05F, 0.05F}, "weak", 0.9F);
  EXPECT_FLOAT_EQ(speaker.duration, 2.5F);
  EXPECT_EQ(speaker.updateCount, 3);
  EXPECT_EQ(speaker.updatedAt, updated);
}

TEST(SpeakerRecordsTest, MergingKeepsTheFiftyNewestOrBothHistoriesInOrder) {
  const auto base = SpeakerClock::now();
  // Fills the history directly instead of through addRawEmbedding, which leaves the timestamps,
  // duration and count under the test's control. Entry i is stamped `offset + i` seconds after
  // `base`.
  auto withHistory = [&](const std::string& id, int count, int offset) {
    Speaker speaker(id, std::nullopt, axis(2, 0));
    for (int i = 0; i < count; ++i) {
      speaker.rawEmbeddings.emplace_back(id + std::to_string(i), axis(2, 1), base + (offset + i) * 1s);
    }
    speaker.duration = 2.0F;
    speaker.updateCount = count;
    return speaker;
  };
  Speaker a = withHistory("a", 30, 0);
  // Sixty entries exceed the limit of fifty. The b entries lie at 100 to 129 seconds and the a
  // entries at 0 to 29, so the result is b29 down to b0, then a29 down to a10.
  a.mergeWith(withHistory("b", 30, 100), "Merged");
  ASSERT_EQ(a.rawEmbeddings.size(), 50u);
  EXPECT_EQ(a.rawEmbeddings.front().segmentId, "b29");  // newest first
  EXPECT_EQ(a.rawEmbeddings[30].segmentId, "a29");
  EXPECT_EQ(a.name, "Merged");
  EXPECT_FLOAT_EQ(a.duration, 4.0F);
  EXPECT_EQ(a.updateCount, 60);

  // Twenty entries fit, so the histories are joined without sorting: c0 comes first although c9 is
  // newer. Leaving out the name argument keeps the receiver's name.
  Speaker c = withHistory("c", 10, 100);
  c.mergeWith(withHistory("d", 10, 0));
  ASSERT_EQ(c.rawEmbeddings.size(), 20u);
  EXPECT_EQ(c.rawEmbeddings.front().segmentId, "c0");
  EXPECT_EQ(c.rawEmbeddings[10].segmentId, "d0");
  EXPECT_EQ(c.name, "c");

  // With no history on either side there is nothing to average, so the receiver's embedding
  // stands, while durations (0 + 3) and counts (1 + 1) still add up.
  Speaker bare("e", std::nullopt, axis(2, 0));
  bare.mergeWith(Speaker("f", std::nullopt, axis(2, 1), 3.0F));
  EXPECT_EQ(bare.currentEmbedding, axis(2, 0));
  EXPECT_FLOAT_EQ(bare.duration, 3.0F);
  EXPECT_EQ(bare.updateCount, 2);
}

TEST(SpeakerRecordsTest, SendableIdsReadDecimalIdsAndHashTheRest) {
  const std::vector<std::pair<std::string, std::int64_t>> numeric = {
      {"7", 7}, {"+7", 7}, {"-3", -3}, {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()}};
  for (const auto& [id, value] : numeric) EXPECT_EQ(Speaker(id).toSendable().id, value) << id;
  // These must not be read as numbers: lone or doubled signs, an inner space, a digit outside
  // ASCII, and a value one above the 64-bit maximum. Their replacement id has to be non-negative
  // and the same on every call.
  for (const std::string id : {"alice", "", "+", "-", "+-3", "9223372036854775808", "1 2", "٣"}) {
    const auto first = Speaker(id).toSendable().id;
    EXPECT_GE(first, 0) << id;
    EXPECT_EQ(Speaker(id).toSendable().id, first) << id;
    EXPECT_FALSE(numericSpeakerId(id)) << id;
  }
  const SendableSpeaker unnamed(12, "", 1.0F, {}, {}, {});
  EXPECT_EQ(unnamed.label(), "Speaker #12");
  EXPECT_EQ(SendableSpeaker(12, "Ann", 0, {}, {}, {}).label(), "Ann");
  EXPECT_NE(SendableSpeaker(12, "Ann", 0, {}, {}, {}), unnamed);
  // Duration and embedding differ here, yet the two are equal; the line before shows that the name
  // does count.
  EXPECT_EQ(SendableSpeaker(12, "", 5, {1}, {}, {}), unnamed);
}

TEST(SpeakerRecordsTest, JsonRoundTripsAndNeedsEveryKey) {
  // The fraction .5 is exact in binary, so the time can go through a double and back without
  // rounding.
  const auto when = fromReferenceDateSeconds(700000000.5);
  Speaker speaker("4", "Dee", std::vector<float>{0.6F, 0.8F}, 2.5F, when, when + 1s, true);
  // The segment id has to be a UUID for the record to decode again, unlike the short ids used in
  // the other tests.
  speaker.rawEmbeddings.emplace_back("0D9F6C36-5F1B-4C8E-9E61-3C2F4B8A1D22", std::vector<float>{1, 0}, when);
  speaker.updateCount = 9;
  const std::string text = encodeSpeaker(speaker);
  // The ordered variant keeps keys as they appear in the text; plain nlohmann::json would sort
  // them and hide the written order.
  const auto json = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                                            "updateCount", "rawEmbeddings", "isPermanent"}));
  EXPECT_DOUBLE_EQ(json["createdAt"].get<double>(), 700000000.5);
  EXPECT_EQ(json["duration"].dump(), "2.5");

  const Speaker back = decodeSpeaker(text);
  EXPECT_EQ(back.id(), "4");
  EXPECT_EQ(back.name, "Dee");
  EXPECT_EQ(back.currentEmbedding, speaker.currentEmbedding);
  EXPECT_EQ(back.createdAt, speaker.createdAt);
  EXPECT_EQ(back.updatedAt, speaker.updatedAt);
  EXPECT_EQ(back.updateCount, 9);
  EXPECT_EQ(back.rawEmbeddings, speaker.rawEmbeddings);
  EXPECT_TRUE(back.isPermanent);

  // Values are taken as they stand (no normalisation); a missing key or a wrong type fails.
  auto raw = json;
  raw["currentEmbedding"] = {3, 4};
  EXPECT_EQ(decodeSpeaker(raw.dump()).currentEmbedding, (std::vector<float>{3, 4}));
  auto missing = json;
  missing.erase("isPermanent");
  EXPECT_THROW(decodeSpeaker(missing.dump()), nlohmann::json::exception);
  auto notUUID = json;
  notUUID["rawEmbeddings"][0]["segmentId"] = "segment-1";
  EXPECT_THROW(decodeSpeaker(notUUID.dump()), nlohmann::json::exception);
  auto lower = json;
  // Lower-case UUIDs are accepted but come back in upper case, so ids from decoded records compare
  // equal whatever case the text used.
  lower["rawEmbeddings"][0]["segmentId"] = "0d9f6c36-5f1b-4c8e-9e61-3c2f4b8a1d22";
  EXPECT_EQ(decodeSpeaker(lower.dump()).rawEmbeddings[0].segmentId, "0D9F6C36-5F1B-4C8E-9E61-3C2F4B8A1D22");
  auto wrong = json;
  // A number inside a string is not converted.
  wrong["updateCount"] = "9";
  EXPECT_THROW(decodeSpeaker(wrong.dump()), nlohmann::json::exception);
}

}  // namespace
