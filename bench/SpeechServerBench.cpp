// The speech server on the demo voice.
//  - BM_ModelListWithWrk: the corvane-rivaru program answering GET /v1/models under wrk
//    (2 threads, 32 connections, 5 s); counter `requests/s` (goal >= 10,000).
//  - BM_SpeechRequestAddedLatency: one speech request ("Hello there. This is the speech road.")
//    over loopback to the server with the real engine inside it; counters `wall_ms` (what the
//    client waits, from connecting to the close after the last byte), `engine_ms` (the engine's
//    own synthesis) and `added_ms` = wall - engine (goal < 2 ms).

#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "server/RivaruSpeechEngine.hpp"
#include "server/SpeechServer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"
#include "tools/demo_voice/DemoVoice.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::filesystem::path& demoVoice() {
  static testsupport::TempDir folder("speech-server-bench");
  static const bool written = [] {
    demovoice::writeDemoVoice(folder.path());
    return true;
  }();
  (void)written;
  return folder.path();
}

// The real engine, timing each synthesis it runs.
class TimedEngine final : public corvane::server::SpeechEngine {
 public:
  explicit TimedEngine(std::unique_ptr<SpeechEngine> inner) : inner_(std::move(inner)) {}
  void prepare() override { inner_->prepare(); }
  std::vector<float> synthesize(const std::string& text, const std::optional<std::string>& voice) override {
    const auto start = Clock::now();
    std::vector<float> samples = inner_->synthesize(text, voice);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::lock_guard lock(mutex_);
    lastMilliseconds_ = elapsed;
    return samples;
  }
  double lastMilliseconds() const {
    std::lock_guard lock(mutex_);
    return lastMilliseconds_;
  }

 private:
  std::unique_ptr<SpeechEngine> inner_;
  mutable std::mutex mutex_;
  double lastMilliseconds_ = 0;
};

void BM_SpeechRequestAddedLatency(benchmark::State& state) {
  TimedEngine engine(corvane::server::makeRivaruEngine(demoVoice()));
  engine.prepare();
  corvane::server::LastRequestTime last;
  corvane::server::SpeechServer server(engine, last, 0);
  server.start([] {});
  const std::string body = R"({"input":"Hello there. This is the speech road.","voice":"af_heart"})";
  const std::string request = "POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  testsupport::sendAndReceive(server.port(), request, 60s);  // warm-up
  double wall = 0, synthesis = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const testsupport::Received received = testsupport::sendAndReceive(server.port(), request, 60s);
    wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    synthesis += engine.lastMilliseconds();
    if (!received.bytes.starts_with("HTTP/1.1 200 OK")) state.SkipWithError("the speech request failed");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_ms"] = wall / n;
  state.counters["engine_ms"] = synthesis / n;
  state.counters["added_ms"] = (wall - synthesis) / n;
}
BENCHMARK(BM_SpeechRequestAddedLatency)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_ModelListWithWrk(benchmark::State& state) {
  if (!testsupport::programAvailable("wrk")) {
    state.SkipWithError("wrk is not installed (scripts/setup installs it)");
    return;
  }
  const int port = testsupport::freeLoopbackPort();
  testsupport::ProcessOptions options;
  options.environment["OMP_WAIT_POLICY"] = "passive";
  testsupport::BackgroundProcess server(
      {(testsupport::programDir() / "corvane-rivaru").string(), demoVoice().string(), std::to_string(port)}, options);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/v1/models";
  const auto deadline = Clock::now() + 120s;
  while (Clock::now() < deadline) {
    try {
      if (testsupport::sendAndReceive(port, "GET /v1/models HTTP/1.1\r\n\r\n", 2s).bytes.starts_with("HTTP/1.1 200")) break;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(50ms);
  }
  double requestsPerSecond = 0;
  for (auto _ : state) {
    const testsupport::ProcessResult result =
        testsupport::runProcess({"wrk", "-t2", "-c32", "-d5s", url}, {.timeout = std::chrono::milliseconds(60'000)});
    std::smatch match;
    if (!std::regex_search(result.standardOutput, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
      state.SkipWithError(("wrk gave no figure: " + result.standardOutput + result.standardError).c_str());
      return;
    }
    requestsPerSecond += std::stod(match[1].str());
  }
  state.counters["requests/s"] = requestsPerSecond / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ModelListWithWrk)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
