// Download throughput: FileDownloader against `curl -o` for the same 200 MB file from the same fake
// hub on loopback, in one run. Both report bytes per second; the ratio is printed at the end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "speech/models/FileDownloader.hpp"
#include "speech/models/HFClient.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/FakeHub.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using namespace vocastrand::models;

constexpr int64_t fileBytes = 200LL * 1024 * 1024;

struct Fixture {
  testsupport::FakeHub hub;
  testsupport::TempDir dir{"corvane-bench"};
  std::string url;

  Fixture() {
    const auto file = hub.root() / "bench/models/weights.bin";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + (i * 7919) % 26);
    for (int64_t written = 0; written < fileBytes; written += static_cast<int64_t>(block.size())) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    url = hub.resolveURL("bench/models", "weights.bin");
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

double fileDownloaderRate = 0;
double curlRate = 0;

void BM_FileDownloader(benchmark::State& state) {
  auto& f = fixture();
  const auto partial = f.dir / "downloader.partial";
  for (auto _ : state) {
    const auto result = FileDownloader::download(HFClient::authorizedRequest(f.url, 60), "weights.bin", fileBytes,
                                                 partial, {}, 1, 1.0);
    state.PauseTiming();
    if (FileDownloader::fileSize(result) != fileBytes) state.SkipWithError("incomplete download");
    std::filesystem::remove(result);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * fileBytes);
}

void BM_CurlCommand(benchmark::State& state) {
  auto& f = fixture();
  const auto output = f.dir / "curl.bin";
  for (auto _ : state) {
    const auto result = testsupport::runProcess({"curl", "-s", "-f", "-o", output.string(), f.url});
    state.PauseTiming();
    if (result.exitStatus != 0 || FileDownloader::fileSize(output) != fileBytes) state.SkipWithError("curl failed");
    std::filesystem::remove(output);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * fileBytes);
}

BENCHMARK(BM_FileDownloader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Keeps each run's bytes per second for the ratio.
class RateCollector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      if (run.benchmark_name().find("FileDownloader") != std::string::npos) fileDownloaderRate = rate->second;
      if (run.benchmark_name().find("CurlCommand") != std::string::npos) curlRate = rate->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RateCollector reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (fileDownloaderRate > 0 && curlRate > 0) {
    std::printf("FileDownloader %.1f MB/s, curl -o %.1f MB/s, ratio %.3f\n", fileDownloaderRate / 1e6, curlRate / 1e6,
                fileDownloaderRate / curlRate);
  }
  benchmark::Shutdown();
  return 0;
}
