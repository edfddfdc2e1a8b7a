// The Parakeet Unified parts that need no model: the configuration and its refusals, the encoder
// file names, the streaming windower's plans, the offline window layout, the mel extractor's
// per-feature normalisation, token timings, and the variant factory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <typeinfo>
#include <vector>

#include "speech/asr/ASRError.hpp"
#include "speech/asr/streaming/StreamingModelFactory.hpp"
#include "speech/asr/streaming/eou/StreamingEouAsrManager.hpp"
#include "speech/asr/streaming/nemotron/StreamingNemotronAsrManager.hpp"
#include "speech/asr/streaming/unified/StreamingUnifiedAsrManager.hpp"
#include "speech/asr/streaming/unified/UnifiedAsrManager.hpp"
#include "speech/asr/streaming/unified/UnifiedMelExtractor.hpp"
#include "speech/asr/streaming/unified/UnifiedStreamingWindower.hpp"
#include "speech/catalog/RecognitionModelNames.hpp"

namespace {

using namespace vocastrand::asr::streaming;
using vocastrand::asr::ASRError;
using vocastrand::asr::TokenStream;
using vocastrand::asr::TokenTiming;
using vocastrand::asr::UnifiedEncoderPrecision;
using Plan = UnifiedStreamingWindower::WindowPlan;
namespace names = vocastrand::catalog::ModelNames::ParakeetUnified;

// Window length and latency are derived from the frame counts, not stored separately. For 13 and
// 13 the window is (70 + 13 + 13) × 1,280 = 122,880 samples and the latency (13 + 13) × 80 = 2,080
// ms; the 70 frames of left context add no delay.
TEST(UnifiedConfig, TheCatalogueVariantsHaveTheirWindowsLatenciesAndEncoderFiles) {
  struct Row {
    StreamingModelVariant variant;
    std::int64_t chunk, right, latencyMs, windowSamples;
    const char* suffix;
  };
  for (const Row& row : std::vector<Row>{{StreamingModelVariant::parakeetUnified2080ms, 13, 13, 2080, 122880, "70_13_13"},
                                         {StreamingModelVariant::parakeetUnified1120ms, 7, 7, 1120, 107520, "70_7_7"},
                                         {StreamingModelVariant::parakeetUnified320ms, 2, 2, 320, 94720, "70_2_2"},
                                         {StreamingModelVariant::parakeetUnified640ms, 7, 1, 640, 99840, "70_7_1"}}) {
    SCOPED_TRACE(row.suffix);
    const auto config = StreamingModelVariants::unifiedConfig(row.variant);
    ASSERT_TRUE(config);
    // Compares the complete configuration, so the catalogue's model sizes and symbol limit are
    // pinned along with the context lengths.
    EXPECT_EQ(*config, UnifiedConfig(70, row.chunk, row.right, 16000, 1280, 128, 2, 640, 1024, 10, true));
    EXPECT_EQ(config->latencyMs(), row.latencyMs);
    EXPECT_EQ(config->windowSamples(), row.windowSamples);
    // The suffix is left, chunk and right joined by underscores. It becomes part of the encoder's
    // file name, so a changed format would make the loader ask for a model that does not exist.
    EXPECT_EQ(config->contextSuffix(), row.suffix);
    EXPECT_EQ(config->chunkSamples(), row.chunk * 1280);
    EXPECT_EQ(config->rightSamples(), row.right * 1280);
  }
  const auto fast = *StreamingModelVariants::unifiedConfig(StreamingModelVariant::parakeetUnified640ms);
  // The int8 file carries a precision ending and the fp16 file carries none.
  EXPECT_EQ(names::streamingEncoderFile(UnifiedEncoderPrecision::int8, fast.contextSuffix()),
            "parakeet_unified_encoder_streaming_70_7_1_int8.mlmodelc");
  EXPECT_EQ(names::streamingEncoderFile(UnifiedEncoderPrecision::fp16, fast.contextSuffix()),
            "parakeet_unified_encoder_streaming_70_7_1.mlmodelc");
  // 3 frames of 1000 samples at 16 kHz: 187.5 ms, truncated.
  EXPECT_EQ(UnifiedConfig(0, 2, 1, 16000, 1000, 128, 2, 640, 1024, 10, true).latencyMs(), 187);
}

// Sizes are multiplied and added in 64-bit integers, where signed overflow is undefined, so bad
// values have to be refused in the constructor before any derived number is used.
TEST(UnifiedConfig, ImpossibleSettingsAreRefusedWhenMade) {
  // Half the maximum is chosen so that a single value still fits and the overflow comes from
  // combining them: two of these add up without overflow, the third goes past the end.
  constexpr auto huge = std::numeric_limits<std::int64_t>::max() / 2;
  struct Row {
    const char* what;
    std::vector<std::int64_t> v;  // left, chunk, right, rate, frame, mels, layers, hidden, blank, symbols
  };
  // Each row spoils one rule and leaves the other settings plausible. In the latency row the
  // sample count still fits, since huge / 1,280 frames of 1,280 samples stay within huge, but
  // turning it into milliseconds multiplies by 1,000. The blank id 2^31 is one more than a signed
  // 32-bit integer can hold.
  for (const Row& row : std::vector<Row>{
           {"zero sample rate", {70, 13, 13, 0, 1280, 128, 2, 640, 1024, 10}},
           {"window overflow", {huge, huge, huge, 16000, 1280, 128, 2, 640, 1024, 10}},
           {"samples overflow", {70, 13, 13, 16000, huge, 128, 2, 640, 1024, 10}},
           {"latency overflow", {0, huge / 1280, 0, 16000, 1280, 128, 2, 640, 1024, 10}},
           {"15 s overflow", {70, 13, 13, huge, 1280, 128, 2, 640, 1024, 10}},
           {"zero frame", {70, 13, 13, 16000, 0, 128, 2, 640, 1024, 10}},
           {"zero chunk", {70, 0, 13, 16000, 1280, 128, 2, 640, 1024, 10}},
           {"negative left", {-1, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10}},
           {"blank beyond 32 bits", {70, 13, 13, 16000, 1280, 128, 2, 640, std::int64_t(1) << 31, 10}},
           {"state overflow", {70, 13, 13, 16000, 1280, 128, huge, huge, 1024, 10}},
       }) {
    SCOPED_TRACE(row.what);
    const auto& v = row.v;
    // A try block is used in place of EXPECT_THROW because the message is checked as well as the
    // type.
    try {
      UnifiedConfig(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], true);
      ADD_FAILURE() << "accepted";
    } catch (const ASRError& error) {
      EXPECT_NE(std::string(error.what()).find("Invalid Parakeet Unified configuration: "), std::string::npos)
          << error.what();
    }
  }
}

// A plan holds the first sample, the end sample, the absolute frame of the first sample and the
// number of look-ahead frames to hold back. The windower keeps its position between calls, so the
// order of the calls below matters.
TEST(UnifiedStreamingWindower, TheTwoSecondVariantPlansItsWindowsAsWorkedOut) {
  UnifiedStreamingWindower windower(UnifiedConfig::catalogue(13, 13));
  // Not enough for the first window: nothing planned, nothing changed.
  EXPECT_EQ(windower.nextWindow(33279, false), std::nullopt);
  // A call that comes too early must leave no trace, so callers may ask after each piece of audio.
  EXPECT_EQ(windower.consumedSamples, 0);
  EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
  // Windows 2 to 6 end every 16,640 samples, the last at 116,480. That is still below the full
  // 122,880, so they grow at the end and keep starting at 0.
  for (std::int64_t k = 2; k <= 6; ++k) {
    const std::int64_t end = 33280 + (k - 1) * 16640;
    EXPECT_EQ(windower.nextWindow(end - 1, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(end, false), (Plan{0, end, 0, 13})) << k;
  }
  // The seventh end passes the window length, so the start moves: 133,120 − 122,880 = 10,240,
  // which is frame 8. A start must lie on a whole frame, so for the end at 140,000 the difference
  // of 17,120 is rounded up to 14 × 1,280 = 17,920.
  EXPECT_EQ(windower.nextWindow(133120, false), (Plan{10240, 133120, 8, 13}));
  // The stream ends at 140,000 samples: the final window decodes its right context.
  EXPECT_EQ(windower.nextWindow(140000, true), (Plan{17920, 140000, 14, 0}));
  EXPECT_TRUE(windower.finalFlushEmitted);
  // After the flush nothing more is planned, even if the caller reports more samples. Only reset
  // opens the windower again.
  EXPECT_EQ(windower.nextWindow(200000, true), std::nullopt);
  windower.reset();
  EXPECT_EQ(windower.nextWindow(33280, false), (Plan{0, 33280, 0, 13}));
}

TEST(UnifiedStreamingWindower, TheFinalFlushFollowsTheEndOfTheStream) {
  const auto config = UnifiedConfig::catalogue(13, 13);
  {
    // An empty stream plans nothing, even at its end.
    UnifiedStreamingWindower windower(config);
    // With no samples there is nothing to flush, and the flag stays false because no final window
    // was handed out.
    EXPECT_EQ(windower.nextWindow(0, true), std::nullopt);
    EXPECT_FALSE(windower.finalFlushEmitted);
  }
  {
    // Ending exactly where the last window ended repeats its span with no right context.
    UnifiedStreamingWindower windower(config);
    ASSERT_TRUE(windower.nextWindow(33280, false));
    // No new audio has arrived, yet a window is still needed: the first one held back its 13
    // look-ahead frames, and without this repeat their tokens would be lost.
    EXPECT_EQ(windower.nextWindow(33280, true), (Plan{0, 33280, 0, 0}));
  }
  {
    // More audio than one step at the end: an ordinary window first, the flush on the next call.
    UnifiedStreamingWindower windower(config);
    // The end flag alone does not shorten the plan. Windows ending at 33,280 and 49,920 fit into
    // 60,000 samples, the next would need 66,560, so the third call is the flush. Callers must
    // therefore keep asking until they get nullopt.
    EXPECT_EQ(windower.nextWindow(60000, true), (Plan{0, 33280, 0, 13}));
    EXPECT_FALSE(windower.finalFlushEmitted);
    EXPECT_EQ(windower.nextWindow(60000, true), (Plan{0, 49920, 0, 13}));
    EXPECT_EQ(windower.nextWindow(60000, true), (Plan{0, 60000, 0, 0}));
    EXPECT_TRUE(windower.finalFlushEmitted);
  }
  {
    // A short stream: one final window over what there is.
    UnifiedStreamingWindower windower(config);
    // 5,000 samples are fewer than one chunk, and the end of the stream waives the usual minimum
    // of 33,280.
    EXPECT_EQ(windower.nextWindow(5000, true), (Plan{0, 5000, 0, 0}));
  }
}

// Fifteen seconds are 240,000 samples, or 187.5 frames, cut down to 187 whole ones: 239,360. The
// overlap of 32,000 samples is 25 frames, which leaves a stride of 162 frames, or 207,360 samples.
TEST(UnifiedBatchLayout, WindowsOfFifteenSecondsOverlapByTwo) {
  const UnifiedBatchLayout layout(UnifiedConfig::catalogue(13, 13));
  EXPECT_EQ(layout.windowSamples(), 239360);
  EXPECT_EQ(layout.overlapSamples(), 32000);
  EXPECT_EQ(layout.strideSamples(), 207360);
  struct Row {
    std::int64_t total;
    std::vector<std::int64_t> starts;
  };
  // A further window is added only if the one before does not reach the end of the audio. At
  // 239,360 samples one window covers all; a single sample more needs a second, starting at
  // 207,360. The last window may reach past the audio, as at 960,000, where it starts at 829,440.
  for (const Row& row : std::vector<Row>{{0, {}},
                                         {1, {0}},
                                         {239360, {0}},
                                         {239361, {0, 207360}},
                                         {207360 + 32000, {0}},
                                         {207360 + 32001, {0, 207360}},
                                         {960000, {0, 207360, 414720, 622080, 829440}}}) {
    EXPECT_EQ(layout.chunkStarts(row.total), row.starts) << row.total;
  }
}

// frames × bins, frame-major, with bin m of frame f = f² + m.
std::vector<float> ramp(std::int64_t frames, std::int64_t bins) {
  std::vector<float> values;
  // Squares make the steps between frames uneven, so the mean is not simply the middle frame. The
  // added bin number is a constant shift that normalisation has to remove.
  for (std::int64_t f = 0; f < frames; ++f) {
    for (std::int64_t m = 0; m < bins; ++m) values.push_back(static_cast<float>(f * f + m));
  }
  return values;
}

TEST(UnifiedMelExtractor, EachBinIsNormalisedOverTheValidFramesAndPaddingIsZero) {
  // Frames 3 and 4 hold 9 and 16 in bin 0. They are padding here, and if they entered the mean or
  // the deviation, the three valid values would come out differently.
  auto values = ramp(5, 2);
  UnifiedMelExtractor::normalizePerFeature(values, 2, 5, 3);
  // Bin 0 over frames 0..2 holds 0, 1, 4: mean 5/3, deviation sqrt(13/3) (n − 1) + 1e-5.
  const float mean = 5.0F / 3.0F;
  const float deviation = std::sqrt(((0 - mean) * (0 - mean) + (1 - mean) * (1 - mean) + (4 - mean) * (4 - mean)) / 2.0F) +
                          0.00001F;
  // Both bins must give the same results, since they differ by a constant. With a deviation of
  // about 2.082 the values 0, 1 and 4 become roughly −0.80, −0.32 and 1.12.
  for (std::int64_t m = 0; m < 2; ++m) {
    EXPECT_FLOAT_EQ(values[0 * 2 + m], (0 - mean) / deviation);
    EXPECT_FLOAT_EQ(values[1 * 2 + m], (1 - mean) / deviation);
    EXPECT_FLOAT_EQ(values[2 * 2 + m], (4 - mean) / deviation);
    // Padding is set to exactly zero and not normalised, so stale values after the valid part
    // cannot reach the encoder.
    EXPECT_EQ(values[3 * 2 + m], 0.0F);
    EXPECT_EQ(values[4 * 2 + m], 0.0F);
  }
  // One valid frame divides by 1: it is its own mean, so everything is 0; none: all 0.
  for (const std::int64_t valid : {1, 0}) {
    auto single = ramp(4, 3);
    // These two counts are the ones where n − 1 is zero or negative, so dividing by it unguarded
    // would give NaN or infinity in place of zeros.
    UnifiedMelExtractor::normalizePerFeature(single, 3, 4, valid);
    EXPECT_EQ(single, std::vector<float>(12, 0.0F)) << valid;
  }
}

TEST(UnifiedMelExtractor, FeaturesAreBinMajorWithTheValidFrameCount) {
  UnifiedMelExtractor extractor(128, 122880);
  // One frame is made per 160 samples plus one more: 122,880 / 160 + 1 = 769.
  EXPECT_EQ(extractor.totalFrames(), 769);
  std::vector<float> window(122880, 0.0F);
  // The amplitude changes with a period of 97 samples, which does not line up with the frame step,
  // so the bins vary from frame to frame. The energy check further down needs bins that are not
  // constant.
  for (std::size_t n = 0; n < 33280; ++n) window[n] = 0.3F * static_cast<float>(std::sin(0.05 * static_cast<double>(n)) * (1.0 + static_cast<double>(n % 97) / 97.0));
  struct Row {
    std::int64_t validCount, validFrames;
  };
  // Valid frames are the valid samples divided by 160, rounded down: 33,280 gives 208, while 200
  // and 319 both give 1. A full window gives 768, one less than the tensor holds, and a count
  // beyond the window is capped at 769.
  for (const Row& row : std::vector<Row>{{33280, 208}, {0, 0}, {200, 1}, {319, 1}, {122880, 768}, {999999, 769}}) {
    SCOPED_TRACE(row.validCount);
    const auto [mel, length] = extractor.features(window, row.validCount);
    ASSERT_EQ(mel->shape(), (std::vector<std::int64_t>{1, 128, 769}));
    EXPECT_EQ(length->value(0), row.validFrames);
    double validEnergy = 0;
    for (std::int64_t m = 0; m < 128; ++m) {
      for (std::int64_t f = 0; f < 769; ++f) {
        // The index order is batch, bin, frame, the transpose of the frame-major layout that
        // normalizePerFeature works on. Mixing the two up would put padding zeros in the wrong
        // places.
        const double v = mel->value(std::vector<std::int64_t>{0, m, f});
        if (f >= row.validFrames) {
          ASSERT_EQ(v, 0.0) << m << " " << f;
        } else {
          validEnergy += v * v;
        }
      }
    }
    // Normalised bins: n − 1 in every bin that varies (a single frame is all zeros).
    if (row.validFrames > 1) {
      // Dividing by the n − 1 deviation makes the squares of each bin add up to n − 1. For 208
      // frames that is 128 × 207 = 26,496, with about one percent allowed, partly because the
      // small constant added to the deviation lowers the sum slightly.
      EXPECT_NEAR(validEnergy, 128.0 * static_cast<double>(row.validFrames - 1), 128.0 * row.validFrames * 0.01);
    } else {
      EXPECT_EQ(validEnergy, 0.0);
    }
  }
  // The window must have the length given to the constructor. A shorter one is refused even though
  // the valid count would fit into it.
  EXPECT_THROW(extractor.features(std::vector<float>(1000, 0.0F), 10), std::invalid_argument);
}

TEST(UnifiedMelExtractor, AStreamOfWindowsReusesItsFramesWithTheSameResults) {
  // A noisy stream of 150,000 samples through the 1120-ms variant's windows, final flush included.
  const auto config = UnifiedConfig::catalogue(7, 7);
  std::vector<float> stream(150000);
  // A fixed seed gives the same noise on each run. Unsigned arithmetic wraps by definition, and
  // the upper 24 bits are scaled to values from −0.2 up to just under 0.2.
  std::uint32_t seed = 7;
  for (auto& sample : stream) {
    seed = seed * 1664525U + 1013904223U;
    sample = static_cast<float>(static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.4F;
  }
  // Both extractors see the same windows, but only this one is told where each window starts in
  // the stream, which lets it carry over frames from the window before. The other computes each
  // window from the samples alone and serves as the reference.
  UnifiedMelExtractor kept(128, config.windowSamples());
  UnifiedMelExtractor fresh(128, config.windowSamples());
  UnifiedStreamingWindower windower(config);
  int windows = 0;
  // The whole stream is available from the start, so the first pass takes the ordinary windows
  // until none is left and the second takes the final flush.
  for (const bool isFinal : {false, true}) {
    while (const auto plan = windower.nextWindow(static_cast<std::int64_t>(stream.size()), isFinal)) {
      // The buffer always has the full window length and is zero after the valid samples, since
      // the early windows and the last one are shorter than 107,520 samples.
      std::vector<float> window(static_cast<std::size_t>(config.windowSamples()), 0.0F);
      std::copy(stream.begin() + plan->startSample, stream.begin() + plan->endSample, window.begin());
      const auto valid = plan->endSample - plan->startSample;
      const auto reused = kept.features(window, valid, plan->startSample);
      const auto computed = fresh.features(window, valid);
      ASSERT_EQ(reused.second->value(0), computed.second->value(0));
      const auto* a = reused.first->data<float>();
      const auto* b = computed.first->data<float>();
      // The comparison is exact, without tolerance: carrying frames over is meant to save work and
      // must not change a single bit of the features.
      for (std::int64_t k = 0; k < computed.first->count(); ++k) ASSERT_EQ(a[k], b[k]) << windows << " " << k;
      ++windows;
    }
  }
  // The first window ends at 17,920 and each later one 8,960 further on, which gives 15 ordinary
  // windows up to 143,360 and one flush. The count also catches a loop that compared nothing.
  EXPECT_EQ(windows, 16);
}

TEST(UnifiedAsrManager, TokenTimingsLastOneFrameAndEndNoLaterThanTheAudio) {
  const Tokenizer vocabulary(std::map<std::int64_t, std::string>{{1, "\u2581he"}, {2, "llo"}, {3, "\u2581you"}});
  // Tokens 1 and 2 share frame 4; id 9 has no piece; 3 is last, on frame 10.
  const TokenStream tokens{{1, 4, 0.5F, 0}, {2, 4, 0.25F, 0}, {9, 6, 1.0F, 0}, {3, 10, 0.75F, 0}};
  // The arguments after the tokens are the length of a frame in seconds, the vocabulary and the
  // end of the audio, here 0.85 s.
  const auto timings = UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, 0.85);
  // The id without a piece is left out, so the result can be shorter than the token list and must
  // not be matched to it by index.
  ASSERT_EQ(timings.size(), 3U);
  // Token 1 would end at 0.40 s, but token 2 starts on the same frame, so its end is cut back to
  // 0.32 s and the timings do not overlap.
  EXPECT_EQ(timings[0], (TokenTiming{" he", 1, 0.32, 0.32, 0.5F}));
  EXPECT_EQ(timings[1].token, "llo");
  EXPECT_DOUBLE_EQ(timings[1].startTime, 0.32);
  EXPECT_DOUBLE_EQ(timings[1].endTime, 0.32 + 0.08);
  EXPECT_EQ(timings[2].token, " you");
  EXPECT_DOUBLE_EQ(timings[2].startTime, 0.8);
  // Frame 10 covers 0.80 to 0.88 s, and the end is clipped to the 0.85 s of audio.
  EXPECT_DOUBLE_EQ(timings[2].endTime, 0.85);
  // A clip before the last start leaves it at its start; no clip keeps the frame.
  EXPECT_DOUBLE_EQ(UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, 0.5).back().endTime, 0.8);
  EXPECT_DOUBLE_EQ(UnifiedAsrManager::tokenTimings(tokens, 0.08, vocabulary, std::nullopt).back().endTime, 0.88);
}

TEST(StreamingModelFactory, EveryVariantGetsItsSettingsAndAnUnloadedManager) {
  using V = StreamingModelVariant;
  EXPECT_EQ(StreamingModelVariants::eouChunkSize(V::parakeetEou160ms), StreamingChunkSize::ms160);
  EXPECT_EQ(StreamingModelVariants::eouChunkSize(V::parakeetEou320ms), StreamingChunkSize::ms320);
  EXPECT_EQ(StreamingModelVariants::eouChunkSize(V::parakeetEou1280ms), StreamingChunkSize::ms1280);
  // A size lookup for a variant of another family gives nullopt and not a default, so a caller can
  // tell that the question does not apply.
  EXPECT_EQ(StreamingModelVariants::eouChunkSize(V::nemotron2240ms), std::nullopt);
  EXPECT_EQ(StreamingModelVariants::nemotronChunkSize(V::nemotron2240ms), NemotronChunkSize::ms2240);
  EXPECT_EQ(StreamingModelVariants::nemotronChunkSize(V::nemotron1120ms), NemotronChunkSize::ms1120);
  EXPECT_EQ(StreamingModelVariants::nemotronChunkSize(V::nemotron560ms), NemotronChunkSize::ms560);
  EXPECT_EQ(StreamingModelVariants::nemotronChunkSize(V::parakeetEou160ms), std::nullopt);
  // The offline variant belongs to the Unified family but has no streaming configuration, so code
  // that handles the family has to deal with it separately.
  EXPECT_EQ(StreamingModelVariants::unifiedConfig(V::parakeetUnifiedOffline15s), std::nullopt);
  EXPECT_EQ(StreamingModelVariants::unifiedConfig(V::nemotron560ms), std::nullopt);
  for (const auto variant : StreamingModelVariants::allCases()) {
    if (StreamingModelVariants::engineFamily(variant) == EngineFamily::parakeetUnified) {
      EXPECT_EQ(StreamingModelVariants::nemotronChunkSize(variant), std::nullopt);
      EXPECT_EQ(StreamingModelVariants::eouChunkSize(variant), std::nullopt);
    }
  }

  struct Row {
    V variant;
    const char* name;
  };
  // An empty name means that the display name is not checked for that row. The expected name of
  // the 320 ms EOU variant says 630ms, so a display name cannot be derived from the variant's own
  // name.
  for (const Row& row : std::vector<Row>{{V::parakeetEou160ms, "Parakeet EOU 120M (160ms)"},
                                         {V::parakeetEou320ms, "Parakeet EOU 120M (630ms)"},
                                         {V::parakeetEou1280ms, "Parakeet EOU 120M (1280ms)"},
                                         {V::nemotron2240ms, ""},
                                         {V::nemotron1120ms, ""},
                                         {V::nemotron560ms, ""},
                                         {V::parakeetUnified2080ms, "Parakeet Unified 0.6B (2080ms)"},
                                         {V::parakeetUnified1120ms, "Parakeet Unified 0.6B (1120ms)"},
                                         {V::parakeetUnified320ms, "Parakeet Unified 0.6B (320ms)"},
                                         {V::parakeetUnified640ms, "Parakeet Unified 0.6B (640ms)"},
                                         {V::parakeetUnifiedOffline15s, "Parakeet Unified 0.6B (offline 15s batch)"}}) {
    SCOPED_TRACE(std::string(StreamingModelVariants::rawValue(row.variant)));
    const auto first = StreamingModelVariants::createManager(row.variant);
    const auto second = StreamingModelVariants::createManager(row.variant);
    ASSERT_TRUE(first && second);
    // Each call must build a new manager: a shared one would mix the audio and text of two
    // streams.
    EXPECT_NE(first.get(), second.get());
    if (*row.name != '\0') {
      EXPECT_EQ(first->displayName(), row.name);
    }
    // The factory returns a base pointer, so the casts confirm the concrete class. The throws
    // confirm that creating a manager loads no models.
    switch (StreamingModelVariants::engineFamily(row.variant)) {
      case EngineFamily::parakeetEou: {
        auto* eou = dynamic_cast<StreamingEouAsrManager*>(first.get());
        ASSERT_NE(eou, nullptr);
        EXPECT_EQ(eou->chunkSize(), StreamingModelVariants::eouChunkSize(row.variant));
        EXPECT_EQ(eou->eouDebounceMs(), 1280);
        EXPECT_FALSE(eou->debugFeatures());
        break;
      }
      case EngineFamily::nemotron:
        EXPECT_NE(dynamic_cast<StreamingNemotronAsrManager*>(first.get()), nullptr);
        EXPECT_THROW(first->processBufferedAudio(), ASRError);
        break;
      case EngineFamily::parakeetUnified:
        // The offline manager is probed through finish, where it transcribes, and the streaming
        // ones through processBufferedAudio, where they would run a window.
        if (row.variant == V::parakeetUnifiedOffline15s) {
          auto* offline = dynamic_cast<UnifiedAsrManager*>(first.get());
          ASSERT_NE(offline, nullptr);
          EXPECT_EQ(offline->config(), UnifiedConfig::catalogue(13, 13));
          EXPECT_EQ(offline->encoderPrecision(), UnifiedEncoderPrecision::int8);
          EXPECT_THROW(first->finish(), ASRError);
        } else {
          auto* streaming = dynamic_cast<StreamingUnifiedAsrManager*>(first.get());
          ASSERT_NE(streaming, nullptr);
          EXPECT_EQ(streaming->config(), StreamingModelVariants::unifiedConfig(row.variant));
          EXPECT_EQ(streaming->encoderPrecision(), UnifiedEncoderPrecision::int8);
          EXPECT_THROW(first->processBufferedAudio(), ASRError);
        }
        break;
    }
  }
  // A configuration the caller passes reaches the manager.
  platform::ml::MLModelConfiguration cpu;
  cpu.computeUnits = platform::ml::MLComputeUnits::cpuOnly;
  const auto manager = StreamingModelVariants::createManager(V::parakeetUnified640ms, cpu);
  // The cast is to a reference, so a manager of the wrong class throws std::bad_cast and fails the
  // test without a null check.
  EXPECT_EQ(dynamic_cast<StreamingUnifiedAsrManager&>(*manager).configuration().computeUnits,
            platform::ml::MLComputeUnits::cpuOnly);
  // Passing compute settings must not displace the variant's own context of 7 and 1 frames.
  EXPECT_EQ(dynamic_cast<StreamingUnifiedAsrManager&>(*manager).config(), UnifiedConfig::catalogue(7, 1));
}

}  // namespace
