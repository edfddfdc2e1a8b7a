/*
 * Checks the text and JSON forms of a run's performance figures, and the description of the host
 * machine. Metrics pass through summary() as readable text and through encode() and decode() as a
 * round trip. The host tests first feed hand-filled values to the formatter, where the expected
 * text is exact, then call the live readings, where only fixed parts or relations can be checked.
 * Those live checks hold on x86_64 Linux only. The logging test relies on state shared by the
 * whole process, so nothing run before it may have logged the host line.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "speech/foundation/ASRPerformanceMetrics.hpp"
#include "speech/foundation/SystemInfo.hpp"
#include "tests/support/RecordingLog.hpp"
#include "tests/support/ScopedLocale.hpp"

using namespace vocastrand;

// The texts are the same whatever the process locale says (printf under a German locale writes
// "42,0").
constexpr const char* kLocales[] = {"C", testsupport::kGermanLocale};

TEST(ASRPerformanceMetrics, SummaryFormatsEachFigure) {
  for (const char* locale : kLocales) {
    testsupport::ScopedLocale scope(locale);
    // A fatal check, because without the German locale the loop would merely repeat the C case and
    // prove nothing.
    ASSERT_TRUE(scope.applied()) << locale << ": " << testsupport::kGermanLocaleHint;
    // Times keep three decimals, so 0.0123 becomes 0.012s; the last three figures keep one.
    ASRPerformanceMetrics metrics{0.0123, 1.0, 0.25, 2.5, 42.0f, 512.3f, 37.5f};
    EXPECT_EQ(metrics.summary(),
              "Performance Metrics:\n"
              "- Preprocessor: 0.012s\n"
              "- Encoder: 1.000s\n"
              "- Decoder: 0.250s\n"
              "- Total: 2.500s\n"
              "- RTFx: 42.0x real-time\n"
              "- Peak Memory: 512.3 MB\n"
              "- GPU Utilization: 37.5%")
        << locale;
    // An absent reading keeps its line, still the last one, and shows N/A instead of a number.
    metrics.gpuUtilization.reset();
    EXPECT_TRUE(metrics.summary().ends_with("\n- GPU Utilization: N/A")) << locale;
  }
}

TEST(ASRPerformanceMetrics, KeyedFormRoundTripsAndOmitsAbsentGpu) {
  ASRPerformanceMetrics metrics{0.5, 1.25, 0.75, 3.0, 12.5f, 256.0f, std::nullopt};
  auto json = nlohmann::json::parse(metrics.encode());
  EXPECT_FALSE(json.contains("gpuUtilization"));
  // Four times, rtfx and peakMemoryMB make six keys; the absent GPU figure is left out, not
  // written as null.
  EXPECT_EQ(json.size(), 6u);
  EXPECT_EQ(ASRPerformanceMetrics::decode(metrics.encode()), metrics);
  metrics.gpuUtilization = 80.0f;
  EXPECT_EQ(ASRPerformanceMetrics::decode(metrics.encode()), metrics);
  // An unknown key is ignored, while a missing required key throws.
  auto extra = R"({"preprocessorTime":1,"encoderTime":2,"decoderTime":3,"totalProcessingTime":6,"rtfx":1.5,
                   "peakMemoryMB":10,"someOtherKey":true})";
  EXPECT_EQ(ASRPerformanceMetrics::decode(extra).totalProcessingTime, 6.0);
  EXPECT_THROW(ASRPerformanceMetrics::decode(R"({"preprocessorTime":1})"), nlohmann::json::exception);
  // Single-precision figures are written as their own short decimal, never widened.
  const ASRPerformanceMetrics figures{0.1, 0.2, 0.3, 0.6, 42.7f, 512.3f, 37.1f};
  // Widened to double, 42.7f would print as 42.70000076293945.
  const std::string text = figures.encode();
  // The trailing commas pin where a number ends, so a longer decimal starting with 42.7 fails;
  // they also need another key to follow.
  for (const char* expected : {"\"rtfx\":42.7,", "\"peakMemoryMB\":512.3", "\"gpuUtilization\":37.1,", "\"preprocessorTime\":0.1,"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
  }
  EXPECT_EQ(ASRPerformanceMetrics::decode(text), figures);
  EXPECT_THROW(ASRPerformanceMetrics::decode(R"({"preprocessorTime":"x","encoderTime":2,"decoderTime":3,
      "totalProcessingTime":6,"rtfx":1.5,"peakMemoryMB":10})"), nlohmann::json::exception);
}

TEST(SystemInfo, SummaryLayoutAndChipFallbacks) {
  SystemInfo::Host host;
  host.release = "6.1.0-18-amd64";
  host.architecture = "x86_64";
  host.cpuBrand = "Example CPU 9000";
  host.hardwareModel = "Board X";
  host.activeProcessorCount = 6;
  host.processorCount = 8;
  host.physicalMemory = 16ull << 30;
  EXPECT_EQ(SystemInfo::summary(host),
            "Linux 6.1.0-18-amd64, arch=x86_64, chip=Example CPU 9000, cores=6/8, mem=16 GB, rosetta=false");
  // The chip name falls back from the CPU brand to the hardware model, then to UnknownChip.
  host.cpuBrand.reset();
  EXPECT_NE(SystemInfo::summary(host).find(", chip=Board X, "), std::string::npos);
  host.hardwareModel.reset();
  EXPECT_NE(SystemInfo::summary(host).find(", chip=UnknownChip, "), std::string::npos);

  const auto live = SystemInfo::summary();
  EXPECT_TRUE(live.starts_with("Linux ")) << live;
  EXPECT_TRUE(live.ends_with(", rosetta=false")) << live;
  EXPECT_NE(live.find(", arch=x86_64, "), std::string::npos) << live;
}

TEST(SystemInfo, MemorySizesAsTheSystemShowsThem) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // At most two decimals, with trailing zeros dropped: 347 MB is 347/1024 = 0.339 of a GB, giving
  // 31.34, while 1536 KB gives 1.5 MB.
  const Case cases[] = {{16ull << 30, "16 GB"}, {(31ull << 30) + (347ull << 20), "31.34 GB"}, {512ull << 20, "512 MB"},
                        {1536ull << 10, "1.5 MB"}, {2048, "2 KB"}, {12, "12 bytes"}};
  for (const char* locale : kLocales) {
    testsupport::ScopedLocale scope(locale);
    ASSERT_TRUE(scope.applied()) << locale << ": " << testsupport::kGermanLocaleHint;
    for (const auto& c : cases) EXPECT_EQ(SystemInfo::formatMemory(c.bytes), c.text) << c.bytes << " " << locale;
  }
}

TEST(SystemInfo, MemoryReadingsComeFromTheKernel) {
  auto resident = SystemInfo::currentResidentMemoryBytes();
  // Read after the current value, so that growth between the two calls cannot leave the peak below
  // it.
  auto peak = SystemInfo::peakResidentMemoryBytes();
  ASSERT_TRUE(resident && peak);
  EXPECT_GT(*resident, 1u << 20);
  EXPECT_GE(*peak, *resident);
  // Touching 64 MB raises the footprint by about that much.
  auto before = SystemInfo::currentPhysicalFootprintBytes();
  ASSERT_TRUE(before);
  // Filling with 1 writes to each page, which makes the kernel back it with memory. The check
  // below asks for 48 of the 64 MB, leaving room for other changes.
  std::vector<char> block(64u << 20, 1);
  auto after = SystemInfo::currentPhysicalFootprintBytes();
  EXPECT_GT(*after, *before + (48u << 20));
  EXPECT_GE(*SystemInfo::peakPhysicalFootprintBytes(), *after);
  EXPECT_EQ(block[12345], 1);
}

TEST(SystemInfo, ConcurrentFirstCallsLogTheHostOnce) {
  testsupport::RecordingLog log;
  AppLogger first("DownloadUtils");
  AppLogger second("ParakeetManager");
  std::vector<std::thread> threads;
  // The threads alternate between two loggers, so the single line must hold across loggers and not
  // once for each. The index t is captured by value because the loop goes on changing it.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { SystemInfo::logOnce(t % 2 ? first : second); });
  for (auto& thread : threads) thread.join();
  // A late call, after the race is over, must add nothing either.
  SystemInfo::logOnce(first);
  int lines = 0;
  for (const auto& record : log.records()) {
    if (record.message.starts_with("Host environment: Linux ")) ++lines;
  }
  EXPECT_EQ(lines, 1);
  EXPECT_TRUE(SystemInfoReporter::shared().didLog());
}
