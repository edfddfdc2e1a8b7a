// The streaming catalogue, the vocabulary tokenizer, the encoder-cache helpers, the chunk loop
// helpers and the checked reading of model outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/core/DomainError.hpp"
#include "platform/ml/MLFeature.hpp"
#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/EncoderCacheManager.hpp"
#include "speech/asr/common/ModelOutputs.hpp"
#include "speech/asr/streaming/StreamingAsrUtils.hpp"
#include "speech/asr/streaming/StreamingModelVariant.hpp"
#include "speech/asr/streaming/Tokenizer.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using platform::ml::MLDictionaryFeatureProvider;
using platform::ml::MLFeatureValue;
using platform::ml::MLMultiArray;
using platform::ml::MLMultiArrayDataType;
using vocastrand::asr::ASRError;
using vocastrand::asr::OutputContract;
using vocastrand::asr::checkedOutput;
using vocastrand::catalog::Repo;

TEST(StreamingModelVariant, CatalogueListsElevenVariantsWithTheirNamesFamiliesAndRepositories) {
  // One row holds what the catalogue must answer for one variant. Adding a variant means adding a
  // row at the same position as in allCases().
  struct Row {
    StreamingModelVariant variant;
    const char* rawValue;
    const char* displayName;
    EngineFamily family;
    Repo::Value repo;
  };
  const std::vector<Row> rows = {
      {StreamingModelVariant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)",
       EngineFamily::parakeetEou, Repo::parakeetEou160},
      {StreamingModelVariant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)",
       EngineFamily::parakeetEou, Repo::parakeetEou320},
      {StreamingModelVariant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)",
       EngineFamily::parakeetEou, Repo::parakeetEou1280},
      {StreamingModelVariant::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", EngineFamily::nemotron,
       Repo::nemotronStreaming2240},
      {StreamingModelVariant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", EngineFamily::nemotron,
       Repo::nemotronStreaming1120},
      {StreamingModelVariant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", EngineFamily::nemotron,
       Repo::nemotronStreaming560},
      {StreamingModelVariant::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
       EngineFamily::parakeetUnified, Repo::parakeetUnified},
      {StreamingModelVariant::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
       EngineFamily::parakeetUnified, Repo::parakeetUnified},
      {StreamingModelVariant::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
       EngineFamily::parakeetUnified, Repo::parakeetUnified},
      {StreamingModelVariant::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
       EngineFamily::parakeetUnified, Repo::parakeetUnified},
      {StreamingModelVariant::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s",
       "Parakeet Unified 0.6B (offline 15s batch)", EngineFamily::parakeetUnified, Repo::parakeetUnified},
  };
  const auto& all = StreamingModelVariants::allCases();
  // Asserted rather than expected, since the loop below indexes both lists with the same k.
  ASSERT_EQ(all.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k].rawValue);
    EXPECT_EQ(all[k], rows[k].variant);
    EXPECT_EQ(StreamingModelVariants::rawValue(rows[k].variant), rows[k].rawValue);
    // Checks the way back as well: the raw value must lead to the same variant it came from.
    EXPECT_EQ(StreamingModelVariants::fromRawValue(rows[k].rawValue), rows[k].variant);
    EXPECT_EQ(StreamingModelVariants::displayName(rows[k].variant), rows[k].displayName);
    EXPECT_EQ(StreamingModelVariants::engineFamily(rows[k].variant), rows[k].family);
    // The five Unified variants share one repository, while each EOU and Nemotron variant has its
    // own.
    EXPECT_EQ(StreamingModelVariants::repo(rows[k].variant), Repo(rows[k].repo));
  }
  // Raw values match exactly: a missing ms suffix, other letter case, an empty string and a
  // leading space are all refused, with no trimming or case folding.
  for (const char* unknown : {"nemotron-560", "Nemotron-560ms", "PARAKEET-EOU-160MS", "", " nemotron-560ms"}) {
    EXPECT_FALSE(StreamingModelVariants::fromRawValue(unknown)) << unknown;
  }
  // Each family's raw value is also the beginning of the raw values of its variants, as in
  // nemotron and nemotron-560ms.
  EXPECT_EQ(engineFamilyRawValue(EngineFamily::parakeetEou), "parakeet-eou");
  EXPECT_EQ(engineFamilyRawValue(EngineFamily::nemotron), "nemotron");
  EXPECT_EQ(engineFamilyRawValue(EngineFamily::parakeetUnified), "parakeet-unified");
}

class TokenizerTest : public ::testing::Test {
 protected:
  // Goes through a real file because the tokenizer takes a path. The name vocab.json matters: the
  // refusal test looks for it in the error message.
  Tokenizer load(const std::string& json) { return Tokenizer(dir_.write("vocab.json", json)); }
  testsupport::TempDir dir_;
};

TEST_F(TokenizerTest, DecodesPiecesWithWordMarksAsSpacesTrimmedAtTheEnds) {
  // The pieces put the word mark at the start, in the middle, at the end and alone, so that the
  // cases can tell inner spaces, which are kept, from outer ones, which are trimmed.
  const Tokenizer tokenizer = load(R"({"1": "▁hello", "2": "▁world", "3": "!", "4": "a▁b", "5": "▁", "6": "▁x",
                                       "7": "y", "8": "\ttab▁"})");
  struct Case {
    std::vector<std::int64_t> ids;
    std::string text;
  };
  // Pieces are joined first and trimmed afterwards. {7, 5, 6} joins y, a space and a space with x,
  // and keeps both inner spaces; {5, 6} has the same two spaces in front and loses them. The
  // unknown id 99 is skipped, and piece 8 shows that a leading tab is trimmed too.
  const std::vector<Case> cases = {
      {{}, ""},
      {{1, 2, 3}, "hello world!"},
      {{1, 99, 2}, "hello world"},
      {{4}, "a b"},
      {{5, 6}, "x"},
      {{7, 5, 6}, "y  x"},
      {{8}, "tab"},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenizer.decode(c.ids), c.text);
  // Only decode() turns marks into spaces; piece() and rawToken() return the text as stored in the
  // vocabulary.
  EXPECT_EQ(tokenizer.piece(1), "▁hello");
  EXPECT_EQ(tokenizer.rawToken(2), "▁world");
  EXPECT_FALSE(tokenizer.piece(99));
}

TEST_F(TokenizerTest, KeysAreDecimalIntegersWithOptionalSignAndLeadingZeros) {
  // Three of the eight keys are decimal integers, and two of those name the same id. The others
  // fail on letters, a decimal point, a leading space, emptiness and a hexadecimal prefix.
  const Tokenizer tokenizer =
      load(R"({"+7": "plus", "-4": "minus", "007": "zeros", "abc": "a", "1.5": "b", " 3": "c", "": "e", "0x10": "h"})");
  const std::map<std::int64_t, std::string> expected = {{7, "plus"}, {-4, "minus"}};
  // "007" and "+7" both name 7: one of them wins.
  EXPECT_EQ(tokenizer.vocabulary().size(), 2U);
  EXPECT_EQ(tokenizer.piece(-4), "minus");
  ASSERT_TRUE(tokenizer.piece(7));
  // Which of two keys for one id wins is left open on purpose, so code must not depend on either.
  EXPECT_TRUE(*tokenizer.piece(7) == "plus" || *tokenizer.piece(7) == "zeros");
  // The key with a leading space must not be read as 3, nor the hexadecimal one below as 16.
  EXPECT_FALSE(tokenizer.piece(3));
  EXPECT_FALSE(tokenizer.piece(16));
  // vocab() keeps every key as a string, numeric or not, so it has eight entries where
  // vocabulary() has two.
  EXPECT_EQ(tokenizer.vocab().size(), 8U);
  EXPECT_EQ(tokenizer.vocab().at("abc"), "a");
}

TEST_F(TokenizerTest, RefusesFilesThatAreMissingOrNotAnObjectOfStrings) {
  // A missing file surfaces as a filesystem error, not as the ASRError used for bad contents, so a
  // caller has to handle two kinds.
  EXPECT_THROW(Tokenizer(dir_ / "absent.json"), std::filesystem::filesystem_error);
  // Covers text that is not JSON, JSON that is not an object, and objects whose value is not a
  // string.
  for (const char* bad : {"not json", "[1, 2]", "42", R"({"1": 5})", R"({"1": ["a"]})"}) {
    SCOPED_TRACE(bad);
    try {
      load(bad);
      ADD_FAILURE() << "accepted";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), vocastrand::asr::ASRErrorKind::processingFailed);
      EXPECT_NE(std::string(error.what()).find("vocab.json"), std::string::npos) << error.what();
    }
  }
}

TEST(EncoderCacheManager, InitialCachesAreZeroFilledWithTheirShapesAndTypes) {
  // The shapes are given in the order channel, time, length, and each comes back unchanged in its
  // own array. The first two are float32, the length is int32.
  const auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
  EXPECT_EQ(caches.channel->shape(), (std::vector<std::int64_t>{17, 1, 70, 512}));
  EXPECT_EQ(caches.channel->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(caches.time->shape(), (std::vector<std::int64_t>{17, 1, 512, 8}));
  EXPECT_EQ(caches.time->dataType(), MLMultiArrayDataType::float32);
  EXPECT_EQ(caches.len->shape(), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(caches.len->dataType(), MLMultiArrayDataType::int32);
  EXPECT_EQ(caches.len->value(0), 0.0);
  // Checks every element, not a sample, since any stray value in the first caches would enter the
  // encoder as if it were past audio.
  for (const auto& array : {caches.channel, caches.time}) {
    const float* data = array->data<float>();
    EXPECT_TRUE(std::all_of(data, data + array->count(), [](float v) { return v == 0.0F; }));
  }
}

TEST(EncoderCacheManager, ExtractsTheOutputsThatArePresentAsArrays) {
  auto channel = MLMultiArray::make({2}, MLMultiArrayDataType::float32);
  // The output under c is an array, the one under t is a plain integer, and l does not exist. The
  // last two both come back as null, so a caller has to check each cache before using it.
  MLDictionaryFeatureProvider output({{"c", MLFeatureValue(channel)}, {"t", MLFeatureValue::int64(3)}});
  const auto caches = EncoderCacheManager::extractCachesFromOutput(output, "c", "t", "l");
  // Compares pointers: the same array object is handed on, without a copy.
  EXPECT_EQ(caches.channel, channel);
  EXPECT_EQ(caches.time, nullptr);
  EXPECT_EQ(caches.len, nullptr);
}

// Records the chunks a loop hands over; fails on the chunk numbered `failAt`.
struct ChunkRecorder {
  std::vector<std::vector<float>> chunks;
  // The value -1 means never, because the number of recorded chunks cannot be negative.
  int failAt = -1;
  // The returned operation holds a pointer to this recorder, which therefore has to outlive it and
  // stay in place.
  StreamingAsrUtils::ChunkOperation operation() {
    return [this](std::span<const float> chunk) {
      // The number of chunks recorded so far is the index of the current one. A failing chunk is
      // not recorded, so without clearing failAt the retry would fail at the same place again.
      if (static_cast<int>(chunks.size()) == failAt) {
        failAt = -1;  // fail once
        throw std::runtime_error("chunk failed");
      }
      // Copies the samples, since the span views memory of the loop, which drops or pads samples
      // later.
      chunks.emplace_back(chunk.begin(), chunk.end());
    };
  }
};

std::vector<float> ramp(std::size_t count) {
  std::vector<float> samples(count);
  // Sample k holds k + 1, so a chunk's first value tells where in the audio it starts, and no real
  // sample is 0, which keeps audio and zero padding apart.
  for (std::size_t k = 0; k < count; ++k) samples[k] = static_cast<float>(k + 1);
  return samples;
}

TEST(StreamingAsrUtils, CompleteChunksAdvanceByTheShiftAndLeaveTheRest) {
  struct Case {
    std::size_t buffered;
    std::int64_t chunk;
    std::int64_t shift;
    std::vector<float> firstSamples;  // of each chunk
    std::size_t left;
  };
  // With 5120 samples, chunks of 2560 and a shift of 1280, the loop runs at 5120, 3840 and 2560
  // buffered samples and stops at 1280. One sample short of a chunk, as with 2559, runs nothing
  // and leaves the buffer whole.
  const std::vector<Case> cases = {
      {2560, 2560, 1280, {1}, 1280},
      {2559, 2560, 1280, {}, 2559},
      {5120, 2560, 1280, {1, 1281, 2561}, 1280},
      {4500, 3000, 3000, {1}, 1500},
  };
  for (const auto& c : cases) {
    ChunkRecorder recorder;
    auto buffer = ramp(c.buffered);
    // The loop shortens the caller's buffer in place and returns the number of chunks it ran.
    const auto count = StreamingAsrUtils::processCompleteChunks(buffer, c.chunk, c.shift, recorder.operation());
    ASSERT_EQ(static_cast<std::size_t>(count), c.firstSamples.size());
    for (std::size_t k = 0; k < c.firstSamples.size(); ++k) {
      EXPECT_EQ(recorder.chunks[k].size(), static_cast<std::size_t>(c.chunk));
      EXPECT_EQ(recorder.chunks[k].front(), c.firstSamples[k]);
    }
    EXPECT_EQ(buffer.size(), c.left);
  }
}

TEST(StreamingAsrUtils, TheRemainderRunsEveryCompleteChunkThenOnePaddedChunk) {
  struct Case {
    std::size_t buffered;
    std::int64_t chunk;
    std::int64_t shift;
    std::vector<float> firstSamples;
    std::size_t lastRealSamples;  // samples of the last chunk that are audio, the rest zeros
  };
  // A shift is dropped after each padded chunk as well, until nothing is left. In the last case
  // 16640 samples shrink to 11520 and 6400 after two complete chunks; 6400 is padded to 10080,
  // dropping 5120 leaves 1280, and these form one more padded chunk starting at sample 15361.
  const std::vector<Case> cases = {
      {1000, 2560, 2560, {1}, 1000},
      {3000, 2560, 2560, {1, 2561}, 440},
      // Two and a half chunks: all of them are decoded, not the first alone.
      {6400, 2560, 2560, {1, 2561, 5121}, 1280},
      {2560, 2560, 1280, {1, 1281}, 1280},
      // Overlapping chunks: the remainder holds more than one shift of audio not yet at a chunk's front.
      {16640, 10080, 5120, {1, 5121, 10241, 15361}, 1280},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.buffered);
    ChunkRecorder recorder;
    auto buffer = ramp(c.buffered);
    EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, c.chunk, c.shift, recorder.operation()));
    ASSERT_EQ(recorder.chunks.size(), c.firstSamples.size());
    for (std::size_t k = 0; k < c.firstSamples.size(); ++k) EXPECT_EQ(recorder.chunks[k].front(), c.firstSamples[k]);
    const auto& last = recorder.chunks.back();
    ASSERT_EQ(last.size(), static_cast<std::size_t>(c.chunk));
    // The last real sample is nonzero and everything after it is zero, which fixes the exact place
    // where padding begins.
    EXPECT_NE(last[c.lastRealSamples - 1], 0.0F);
    EXPECT_TRUE(std::all_of(last.begin() + static_cast<std::ptrdiff_t>(c.lastRealSamples), last.end(),
                            [](float v) { return v == 0.0F; }));
    // The flush consumes everything, whereas processCompleteChunks leaves what does not fill a
    // chunk for the next audio.
    EXPECT_TRUE(buffer.empty());
  }
  ChunkRecorder none;
  std::vector<float> empty;
  // An empty buffer returns false and runs no chunk, so silence is never made up from padding
  // alone.
  EXPECT_FALSE(StreamingAsrUtils::processRemainingAudio(empty, 2560, 2560, none.operation()));
  EXPECT_TRUE(none.chunks.empty());
}

TEST(StreamingAsrUtils, AFailingChunkKeepsItsSamplesAtTheFront) {
  ChunkRecorder recorder;
  // Chunks are numbered from 0, so the second one fails.
  recorder.failAt = 1;
  auto buffer = ramp(6000);
  EXPECT_THROW(StreamingAsrUtils::processRemainingAudio(buffer, 2560, 2560, recorder.operation()), std::runtime_error);
  // A shift is dropped only after its chunk succeeded: the first 2560 of 6000 samples are gone,
  // and the 3440 from sample 2561 on remain.
  ASSERT_EQ(buffer.size(), 6000U - 2560U);  // not padded
  EXPECT_EQ(buffer.front(), 2561.0F);
  // The retry goes on where the failure stopped: nothing is decoded twice.
  EXPECT_TRUE(StreamingAsrUtils::processRemainingAudio(buffer, 2560, 2560, recorder.operation()));
  // One chunk from before the failure and two from the retry. The last starts at 5121 and holds
  // 880 real samples.
  ASSERT_EQ(recorder.chunks.size(), 3U);
  EXPECT_EQ(recorder.chunks[1].front(), 2561.0F);
  EXPECT_EQ(recorder.chunks[2].front(), 5121.0F);
}

// A stop requested while a chunk runs ends the loop before the next chunk, for complete chunks and
// for the end-of-utterance flush alike: the next chunk's samples stay at the front (unpadded), and
// a later run goes on from there.
TEST(StreamingAsrUtils, AStopEndsTheLoopBeforeTheNextChunkAndKeepsItsSamples) {
  struct Case {
    const char* name;
    bool remainder;  // processRemainingAudio rather than processCompleteChunks
    std::size_t buffered;
    std::size_t stopAfter;  // chunks run before the stop is seen
    // First sample of the chunk that must not have run. With a shift of 1280 it is stopAfter ×
    // 1280 + 1, for example 2561 after two chunks.
    float nextFront;
  };
  // 6000 samples hold three complete chunks, starting at 1, 1281 and 2561, and leave 2160.
  // Stopping after the third therefore hits the flush exactly between its complete and its padded
  // chunks.
  const std::vector<Case> cases = {
      {"complete chunks", false, 6000, 1, 1281},
      {"flush, within the complete chunks", true, 6000, 2, 2561},
      {"flush, before the padded chunks", true, 6000, 3, 3841},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source source;
    std::vector<std::vector<float>> chunks;
    const StreamingAsrUtils::ChunkOperation operation = [&](std::span<const float> chunk) {
      chunks.emplace_back(chunk.begin(), chunk.end());
      // The stop comes from inside a running chunk. That chunk still finishes and its shift is
      // dropped; only the next one is held back.
      if (chunks.size() == c.stopAfter) source.request_stop();
    };
    auto buffer = ramp(c.buffered);
    const auto run = [&](std::stop_token stop) {
      if (c.remainder) {
        StreamingAsrUtils::processRemainingAudio(buffer, 2560, 1280, operation, stop);
      } else {
        StreamingAsrUtils::processCompleteChunks(buffer, 2560, 1280, operation, stop);
      }
    };
    EXPECT_THROW(run(source.get_token()), platform::CancellationError);
    EXPECT_EQ(chunks.size(), c.stopAfter);
    ASSERT_FALSE(buffer.empty());
    EXPECT_EQ(buffer.front(), c.nextFront);
    // Exactly the samples before the next chunk are gone: for a front of 2561, 6000 - 2560 = 3440
    // remain. A larger size would mean that padding was added before the stop was seen.
    EXPECT_EQ(buffer.size(), c.buffered - (static_cast<std::size_t>(c.nextFront) - 1));
    // An empty stop token can never be stopped, so this run goes to the end on the same buffer.
    run({});
    // The totals equal those of an uninterrupted run: three complete chunks, and for the flush two
    // padded ones more, starting at 3841 and 5121. Nothing was repeated or lost.
    EXPECT_EQ(chunks.size(), c.remainder ? 5U : 3U);
    EXPECT_EQ(chunks[c.stopAfter].front(), c.nextFront);
  }
}

TEST(ModelOutputs, CheckedOutputNamesTheOutputThatBreaksItsContract) {
  // This array meets the contract below. Each of the next four breaks it in one way: element type,
  // number of axes, a fixed extent of 5 instead of 4, and no elements at all.
  auto good = MLMultiArray::make({1, 4, 3}, MLMultiArrayDataType::float32);
  auto half = MLMultiArray::make({1, 4, 3}, MLMultiArrayDataType::float16);
  auto flat = MLMultiArray::make({12}, MLMultiArrayDataType::float32);
  auto narrow = MLMultiArray::make({1, 5, 3}, MLMultiArrayDataType::float32);
  auto empty = MLMultiArray::make({1, 4, 0}, MLMultiArrayDataType::float32);
  MLDictionaryFeatureProvider output({{"good", MLFeatureValue(good)},
                                      {"half", MLFeatureValue(half)},
                                      {"flat", MLFeatureValue(flat)},
                                      {"narrow", MLFeatureValue(narrow)},
                                      {"empty", MLFeatureValue(empty)},
                                      {"number", MLFeatureValue::int64(1)}});
  // The first two extents are fixed and the third is free, so 3 passes there. Free does not
  // include 0, as the empty array is refused.
  const OutputContract contract{MLMultiArrayDataType::float32, {1, 4, OutputContract::anyExtent}, 1};
  EXPECT_EQ(checkedOutput(output, "good", contract), good);
  // An absent output and one that is not an array give null instead of an error, so the caller
  // decides whether that output is required.
  EXPECT_EQ(checkedOutput(output, "absent", contract), nullptr);
  EXPECT_EQ(checkedOutput(output, "number", contract), nullptr);
  for (const char* name : {"half", "flat", "narrow", "empty"}) {
    SCOPED_TRACE(name);
    try {
      checkedOutput(output, name, contract);
      ADD_FAILURE() << "accepted";
    } catch (const ASRError& error) {
      EXPECT_EQ(error.kind(), vocastrand::asr::ASRErrorKind::processingFailed);
      EXPECT_NE(error.message().find(std::string("\"") + name + "\""), std::string::npos) << error.what();
      // The message spells out the expected type and shape, with a star for the free extent, next
      // to the output's name.
      EXPECT_NE(error.message().find("float32 [1, 4, *]"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
