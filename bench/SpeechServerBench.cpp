// The speech server on the demo voice.
//  - BM_FreshServerFirstCaptions/<pause>: a fresh corvane-rivaru program per iteration, started on
//    the demo voice; the first caption goes <pause> ms after the server first answers (0: a caption
//    that comes while the server still warms up in the background); counters `ready_ms` (start
//    until it answers GET /v1/models), `first_ms`, `second_ms`,
//    `third_ms` (three different captions, each the wall time of its speech request) and
//    `again_ms` (the mean of the same three sent again); `first_cpu_ms` ... `again_cpu_ms` are
//    the server's CPU time (all its threads) for the same requests. What the first captions
//    take beyond `again_ms` is start-up work left to the first requests.
//  - BM_ModelListWithWrk: the corvane-rivaru program answering GET /v1/models under wrk
//    (2 threads, 32 connections, 5 s); counter `requests/s` (goal >= 10,000).
//  - BM_SpeechRequestAddedLatency: one speech request ("Hello there. This is the speech road.")
//    over loopback to the server with the real engine inside it; counters `wall_ms` (what the
//    client waits, from connecting to the close after the last byte), `engine_ms` (the engine's
//    own synthesis) and `added_ms` = wall - engine (goal < 2 ms). The process is set up as the
//    corvane-rivaru program does (freed memory kept for reuse, no shape specialisation).
//  - BM_SpeechReplyOverhead/<seconds>: the same request to a server whose engine hands back
//    <seconds> of ready-made audio at once, so the wall time is the server's own: reading and
//    routing the request, the hop to a speech thread and back, the PCM body and its delivery
//    until the close; counters `wall_ms` and `first_byte_ms` (until the reply's first byte).
//  - BM_ServerRssAfterRequests: a fresh corvane-rivaru program answering ordinary captions (a few
//    sentences each, every one of another length); counters `rss_10_mb` and `rss_4000_mb` (the
//    program's resident size after 10 and after 4,000 of them, once the last one's memory has gone
//    back) and `growth` (their ratio; goal <= 1.3).
//  - BM_ServerPeakRss/<characters>: a fresh program answering one request of that many characters
//    of ordinary prose; counters `peak_mb` (the program's peak resident size, start-up included)
//    and `audio_s` (the reply's length). Goal: the 20,000-character peak within 1.5 x the
//    1,000-character one.
//  - BM_ShortRequestDuringLongRequest: "Hello there." sent while a 20,000-character request runs
//    on the same server; counters `short_ms` (its wall time), `chunk_ms` (one full chunk's
//    synthesis on its own) and `ratio` = short / chunk (goal <= 2).
//  - BM_CaptionAfterMemoryReturn: a fresh corvane-rivaru program answering a 200-character
//    caption: warm, right after another caption (`warm_ms_*`); right after the server, idle for
//    its idle time, handed its freed memory back (`after_idle_return_ms_*`); and right after a
//    5,000-character request, once the memory that request freed has gone back
//    (`after_long_ms_*`), then the caption after that one (`second_after_long_ms_*`). Each as
//    min / median / max, with the server's minor page faults during the caption (`*_faults`,
//    medians): what a memory return costs the next request, the trade for the memory it gives back.
//    Every request waits until the server's size has settled after the one before, so that no
//    return still under way falls into the next caption.
//  - BM_ShortRequestBesideNonReadingClients: a fresh corvane-rivaru program; twenty clients send
//    2,600 characters each and never read; a second later "Hello there." is sent. Counters
//    `short_ms` (its wall time; goal <= 3,000 on a loaded machine), `peak_mb` (the program's peak
//    resident size while the twenty are held, until their replies stall out) and `idle_mb` (its
//    size before, with the voice loaded).
//  - BM_ServerRssAfterLargeBodies/<secret>: a fresh corvane-rivaru program; 150 clients each send
//    a speech request's head and an 8 MiB body that is no JSON, and read the answer -- without the
//    secret all at once (/0, answered 401), with it ten at a time (/1, each body read, answered 400);
//    no speech request is made. Counters `idle_mb` (the program's resident size before), `end_mb`
//    (right after the last client ended), `peak_mb` (its peak, start-up included), `after_mb` (33 s
//    after the last client ended: the 30-s idle time and a margin), `back_s` (how long after the
//    end the size first came within 50 MB of `idle_mb`; -1: never within the 33 s) and `answered`
//    (clients that got the answer expected). Goal: `after_mb` <= `idle_mb` + 50.
//  - BM_LongerRequestBesideOneWordFlood: a fresh corvane-rivaru program; 50 clients send "Done."
//    one after another without end; meanwhile "Owner check, one two three." is sent ten times.
//    Counters `p100_ms` (its longest wall time; goal <= 3,000), `alone_ms` (its wall time on the
//    idle server), `flood_p100_ms` and `flood_per_s` (the one-word requests' longest wall time and
//    how many were answered per second while it was measured).
//  - BM_UnfinishedHeadsFlood: a fresh corvane-rivaru program; 5,000 connections (fewer when this
//    process may not open that many) each send 65,000 bytes of a head without its end and the
//    secret, and stay; then "Owner check, one two three." is sent with the secret. Counters
//    `heads` (the connections opened), `idle_mb` (the program's resident size before),
//    `flood_mb` (its largest resident size above `idle_mb` while the heads came and were held),
//    `owner_ms` (the owner's request's wall time beside them; goal <= 3,000) and `alone_ms` (the
//    same request on the idle program). Goal: `flood_mb` <= 50.
//  - BM_DigitsAgainstProse: a fresh corvane-rivaru program speaks 10,000 random digits and
//    20,000 characters of prose; counters per second of audio, wall (`digits_ms_per_audio_s`,
//    `prose_ms_per_audio_s`) and the program's CPU time (`digits_cpu_ms_per_audio_s`, ...), and
//    `ratio` = digits / prose in wall time (goal <= 1.5).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "bench/Spread.hpp"
#include "platform/ml/MLModel.hpp"
#include "server/DescriptorLimit.hpp"
#include "server/ProcessMemory.hpp"
#include "server/RivaruSpeechEngine.hpp"
#include "server/SpeechServer.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProcessCpuTime.hpp"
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

// The secret the in-process servers are given (a started program makes its own).
const corvane::server::SpeechSecret kSecret{std::string(64, 'a'), "/nowhere/.server.secret"};

// A speech request for `text` in the default voice, carrying `secret`.
std::string speechRequestFor(const std::string& text, const std::string& secret) {
  const std::string body = R"({"input":")" + text + R"(","voice":"af_heart"})";
  return "POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + secret +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string speechRequest() { return speechRequestFor("Hello there. This is the speech road.", kSecret.value); }

// The real engine, timing each synthesis it runs.
class TimedEngine final : public corvane::server::SpeechEngine {
 public:
  explicit TimedEngine(std::unique_ptr<SpeechEngine> inner) : inner_(std::move(inner)) {}
  void prepare() override { inner_->prepare(); }
  void synthesizeChunks(const std::string& text, const std::optional<std::string>& voice,
                        const corvane::server::SampleSink& sink, std::stop_token stop) override {
    const auto start = Clock::now();
    inner_->synthesizeChunks(text, voice, sink, std::move(stop));
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::lock_guard lock(mutex_);
    lastMilliseconds_ = elapsed;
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
  // Set up as the program's start-up does.
  corvane::server::keepFreedMemoryForReuse();
  platform::ml::MLModel::setShapeSpecialization(false);
  TimedEngine engine(corvane::server::makeRivaruEngine(demoVoice()));
  engine.prepare();
  corvane::server::LastRequestTime last;
  corvane::server::SpeechServer server(engine, last, 0);
  server.start(kSecret, [] {});
  const std::string request = speechRequest();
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

// Hands back the same ready-made samples for every text.
class ReadyEngine final : public corvane::server::SpeechEngine {
 public:
  explicit ReadyEngine(std::size_t sampleCount) : samples_(sampleCount) {
    for (std::size_t i = 0; i < samples_.size(); ++i) samples_[i] = static_cast<float>(i % 200) / 200.0f - 0.5f;
  }
  void prepare() override {}
  void synthesizeChunks(const std::string&, const std::optional<std::string>&, const corvane::server::SampleSink& sink,
                        std::stop_token) override {
    sink(samples_);
  }

 private:
  std::vector<float> samples_;
};

void BM_SpeechReplyOverhead(benchmark::State& state) {
  ReadyEngine engine(static_cast<std::size_t>(state.range(0)) * 24000);
  corvane::server::LastRequestTime last;
  corvane::server::SpeechServer server(engine, last, 0);
  server.start(kSecret, [] {});
  const std::string request = speechRequest();
  testsupport::sendAndReceive(server.port(), request, 60s);  // warm-up
  double wall = 0, firstByte = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    testsupport::LoopbackConnection connection(server.port());
    connection.send(request);
    if (connection.quietFor(10s)) {
      state.SkipWithError("no reply");
      return;
    }
    firstByte += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const testsupport::Received received = connection.receiveUntilClosed(60s);
    wall += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!received.bytes.starts_with("HTTP/1.1 200 OK")) state.SkipWithError("the speech request failed");
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_ms"] = wall / n;
  state.counters["first_byte_ms"] = firstByte / n;
}
BENCHMARK(BM_SpeechReplyOverhead)->Arg(3)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

void BM_FreshServerFirstCaptions(benchmark::State& state) {
  const std::vector<std::string> captions = {
      "I finished the refactor of the parser module. Nested lists and quoted strings now work, every unit test "
      "passes and the build is green again.",
      "The root cause was a retry that waited one and a half seconds while the server asked for three.",
      "Shall I go on with the error messages now, or would you rather review the parser first?"};
  double ready = 0;
  std::vector<double> wall(4, 0.0), cpu(4, 0.0);
  for (auto _ : state) {
    const testsupport::ReservedLoopbackPort reserved;
    const int port = reserved.number();
    testsupport::TempDir data("fresh-server-data");
    testsupport::ProcessOptions options;
    options.environment["OMP_WAIT_POLICY"] = "passive";
    options.environment["XDG_DATA_HOME"] = data.path().string();
    const auto start = Clock::now();
    testsupport::BackgroundProcess server(
        {(testsupport::programDir() / "corvane-rivaru").string(), demoVoice().string(), std::to_string(port)}, options);
    bool listening = false;
    while (!listening && Clock::now() < start + 120s) {
      try {
        listening = testsupport::sendAndReceive(port, "GET /v1/models HTTP/1.1\r\n\r\n", 2s).bytes.starts_with("HTTP/1.1 200");
      } catch (const std::exception&) {
      }
      if (!listening) std::this_thread::sleep_for(5ms);
    }
    if (!listening) {
      state.SkipWithError("the server did not start listening");
      return;
    }
    ready += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const std::string secret = testsupport::readFile(data / ("Corvane/.server." + std::to_string(port) + ".secret"));
    std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
    const auto timed = [&](const std::string& caption, std::size_t slot, double share) {
      const double cpuBefore = 1000.0 * testsupport::processCpuSeconds(server.pid());
      const auto requestStart = Clock::now();
      const testsupport::Received received = testsupport::sendAndReceive(port, speechRequestFor(caption, secret), 60s);
      wall[slot] += share * std::chrono::duration<double, std::milli>(Clock::now() - requestStart).count();
      cpu[slot] += share * (1000.0 * testsupport::processCpuSeconds(server.pid()) - cpuBefore);
      return received.bytes.starts_with("HTTP/1.1 200 OK");
    };
    bool answered = true;
    for (std::size_t i = 0; i < captions.size(); ++i) answered = timed(captions[i], i, 1.0) && answered;
    for (const auto& caption : captions) answered = timed(caption, 3, 1.0 / 3.0) && answered;
    if (!answered) {
      state.SkipWithError("a speech request failed");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ready_ms"] = ready / n;
  const char* names[] = {"first", "second", "third", "again"};
  for (std::size_t i = 0; i < 4; ++i) {
    state.counters[std::string(names[i]) + "_ms"] = wall[i] / n;
    state.counters[std::string(names[i]) + "_cpu_ms"] = cpu[i] / n;
  }
}
BENCHMARK(BM_FreshServerFirstCaptions)->Arg(0)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ModelListWithWrk(benchmark::State& state) {
  if (!testsupport::programAvailable("wrk")) {
    state.SkipWithError("wrk is not installed (scripts/setup installs it)");
    return;
  }
  const testsupport::ReservedLoopbackPort reserved;
  const int port = reserved.number();
  testsupport::TempDir data("wrk-server-data");
  testsupport::ProcessOptions options;
  options.environment["OMP_WAIT_POLICY"] = "passive";
  options.environment["XDG_DATA_HOME"] = data.path().string();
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
    testsupport::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60'000);
    const testsupport::ProcessResult result = testsupport::runProcess({"wrk", "-t2", "-c32", "-d5s", url}, options);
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

// Ordinary prose of `characters` characters, cut at a word.
std::string prose(std::size_t characters) {
  static const std::string sentences[] = {
      "I finished the refactor of the parser module, and every unit test passes again. ",
      "The root cause was a retry that waited one second while the server asked for three. ",
      "Shall I go on with the error messages now, or would you rather review the parser first? ",
      "Nested lists and quoted strings now work, and the build is green on every platform. "};
  std::string text;
  for (std::size_t i = 0; text.size() < characters; ++i) text += sentences[i % 4];
  text.resize(characters);
  return text;
}

// A field of /proc/<pid>/status in MB ("VmRSS", "VmHWM"); 0 when the process is gone.
double statusMegabytes(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// The program's resident size once the request just answered is over: the server hands freed
// memory back after a request, just after the reply's last byte, so the size is read when it has
// stayed the same for 150 ms (at most 3 s).
double settledResidentMegabytes(int pid) {
  double last = statusMegabytes(pid, "VmRSS");
  int unchanged = 0;
  for (const auto end = Clock::now() + 3s; unchanged < 3 && Clock::now() < end;) {
    std::this_thread::sleep_for(50ms);
    const double now = statusMegabytes(pid, "VmRSS");
    unchanged = now == last ? unchanged + 1 : 0;
    last = now;
  }
  return last;
}

// A corvane-rivaru program on the demo voice, once it answers.
struct Program {
  Program() {
    options.environment["OMP_WAIT_POLICY"] = "passive";
    options.environment["XDG_DATA_HOME"] = data.path().string();
    process = std::make_unique<testsupport::BackgroundProcess>(
        std::vector<std::string>{(testsupport::programDir() / "corvane-rivaru").string(), demoVoice().string(),
                                 std::to_string(port)},
        options);
    const auto end = Clock::now() + 120s;
    while (Clock::now() < end) {
      try {
        if (testsupport::sendAndReceive(port, "GET /v1/models HTTP/1.1\r\n\r\n", 2s).bytes.starts_with("HTTP/1.1 200")) {
          secret = testsupport::readFile(data / ("Corvane/.server." + std::to_string(port) + ".secret"));
          return;
        }
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  bool speak(const std::string& text, std::size_t* bytes = nullptr) const {
    const testsupport::Received received = testsupport::sendAndReceive(port, speechRequestFor(text, secret), 600s);
    if (bytes) *bytes = received.bytes.size();
    return received.bytes.starts_with("HTTP/1.1 200 OK");
  }
  int pid() const { return process->pid(); }

  testsupport::ReservedLoopbackPort reserved;
  int port = reserved.number();
  testsupport::TempDir data{"bounds-bench-data"};
  testsupport::ProcessOptions options;
  std::unique_ptr<testsupport::BackgroundProcess> process;
  std::string secret;
};

void BM_ServerRssAfterRequests(benchmark::State& state) {
  double after10 = 0, after4000 = 0;
  for (auto _ : state) {
    Program program;
    if (program.secret.empty()) return state.SkipWithError("the server did not start");
    for (int i = 0; i < 4000; ++i) {
      // Captions of one to four sentences, each of another length.
      if (!program.speak(prose(80 + static_cast<std::size_t>((i * 37) % 260)))) {
        return state.SkipWithError("a speech request failed");
      }
      if (i + 1 == 10) after10 = settledResidentMegabytes(program.pid());
    }
    after4000 = settledResidentMegabytes(program.pid());
  }
  state.counters["rss_10_mb"] = after10;
  state.counters["rss_4000_mb"] = after4000;
  state.counters["growth"] = after10 > 0 ? after4000 / after10 : 0;
}
BENCHMARK(BM_ServerRssAfterRequests)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ServerPeakRss(benchmark::State& state) {
  const std::string text = prose(static_cast<std::size_t>(state.range(0)));
  double peak = 0, audio = 0;
  for (auto _ : state) {
    Program program;
    if (program.secret.empty()) return state.SkipWithError("the server did not start");
    std::size_t bytes = 0;
    if (!program.speak(text, &bytes)) return state.SkipWithError("the speech request failed");
    peak = statusMegabytes(program.pid(), "VmHWM");
    audio = static_cast<double>(bytes) / 48000.0;
  }
  state.counters["peak_mb"] = peak;
  state.counters["audio_s"] = audio;
}
BENCHMARK(BM_ServerPeakRss)->Arg(1000)->Arg(20000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The real engine in this process, set up as the program sets it up.
struct InProcessServer {
  InProcessServer() : engine(corvane::server::makeRivaruEngine(demoVoice())) {
    corvane::server::keepFreedMemoryForReuse();
    platform::ml::MLModel::setShapeSpecialization(false);
    engine->prepare();
    server = std::make_unique<corvane::server::SpeechServer>(*engine, last, 0);
    server->start(kSecret, [] {});
    speak("Hi.");
  }
  double speak(const std::string& text) const {
    const auto start = Clock::now();
    const testsupport::Received received =
        testsupport::sendAndReceive(server->port(), speechRequestFor(text, kSecret.value), 600s);
    if (!received.bytes.starts_with("HTTP/1.1 200 OK")) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  std::unique_ptr<corvane::server::SpeechEngine> engine;
  corvane::server::LastRequestTime last;
  std::unique_ptr<corvane::server::SpeechServer> server;
};

void BM_ShortRequestDuringLongRequest(benchmark::State& state) {
  InProcessServer server;
  // One full chunk: about 400 characters make close to 510 phonemes.
  const std::string oneChunk = prose(400);
  double chunk = 0;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    server.engine->synthesize(oneChunk, std::nullopt);
    chunk += std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 5.0;
  }
  double shortMs = 0;
  for (auto _ : state) {
    auto longRequest = std::async(std::launch::async, [&] { return server.speak(prose(20000)); });
    std::this_thread::sleep_for(2s);
    shortMs = server.speak("Hello there.");
    if (longRequest.get() < 0 || shortMs < 0) return state.SkipWithError("a speech request failed");
  }
  state.counters["short_ms"] = shortMs;
  state.counters["chunk_ms"] = chunk;
  state.counters["ratio"] = chunk > 0 ? shortMs / chunk : 0;
}
BENCHMARK(BM_ShortRequestDuringLongRequest)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_CaptionAfterMemoryReturn(benchmark::State& state) {
  const std::string caption = prose(200);
  const std::string longRequest = prose(5000);
  struct Figure {
    std::vector<double> ms, faults;
  };
  Figure warm, afterIdle, afterLong, secondAfterLong;
  for (auto _ : state) {
    Program program;
    if (program.secret.empty()) return state.SkipWithError("the server did not start");
    const int pid = program.pid();
    // The caption once the server's size has settled after the request before (a memory return
    // that request set off is over), its wall time and the faults it took.
    const auto timed = [&](const std::string& text, Figure* figure) {
      settledResidentMegabytes(pid);
      const double faultsBefore = testsupport::processMinorFaults(pid);
      const auto start = Clock::now();
      const bool answered = program.speak(text);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (figure) {
        figure->ms.push_back(ms);
        figure->faults.push_back(testsupport::processMinorFaults(pid) - faultsBefore);
      }
      return answered;
    };
    bool answered = timed(caption, nullptr) && timed(caption, nullptr);  // the server's first requests
    for (int i = 0; i < 5; ++i) answered = timed(caption, &warm) && answered;
    // Idle for longer than the idle time: the server hands its freed memory back.
    for (int round = 0; round < 2; ++round) {
      std::this_thread::sleep_for(corvane::server::ServerTimings{}.idleBeforeMemoryReturn + 3s);
      answered = timed(caption, &afterIdle) && answered;
    }
    for (int round = 0; round < 3; ++round) {
      answered = timed(longRequest, nullptr) && answered;
      answered = timed(caption, &afterLong) && answered;
      answered = timed(caption, &secondAfterLong) && answered;
    }
    if (!answered) return state.SkipWithError("a speech request failed");
  }
  for (const auto& [name, figure] : {std::pair{"warm", &warm}, std::pair{"after_idle_return", &afterIdle},
                                     std::pair{"after_long", &afterLong}, std::pair{"second_after_long", &secondAfterLong}}) {
    benchsupport::reportSpread(state, std::string(name) + "_ms", figure->ms);
    state.counters[std::string(name) + "_faults"] = benchsupport::median(figure->faults);
  }
}
BENCHMARK(BM_CaptionAfterMemoryReturn)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ShortRequestBesideNonReadingClients(benchmark::State& state) {
  const std::string long2600 = prose(2600);
  double shortMs = 0, peak = 0, idle = 0;
  for (auto _ : state) {
    Program program;
    if (program.secret.empty()) return state.SkipWithError("the server did not start");
    if (!program.speak("Hi.")) return state.SkipWithError("a speech request failed");
    idle = statusMegabytes(program.pid(), "VmRSS");
    std::vector<std::unique_ptr<testsupport::LoopbackConnection>> silent;
    for (int i = 0; i < 20; ++i) {
      silent.push_back(std::make_unique<testsupport::LoopbackConnection>(program.port, 64 * 1024));
      silent.back()->send(speechRequestFor(long2600, program.secret));
    }
    std::this_thread::sleep_for(1s);
    const auto start = Clock::now();
    const bool answered = program.speak("Hello there.");
    shortMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    // Until every silent client's reply has been made and has stalled out (10 s without progress);
    // the fresh program's peak is then the peak while they were held.
    std::this_thread::sleep_for(30s);
    peak = statusMegabytes(program.pid(), "VmHWM");
    if (!answered) return state.SkipWithError("the short request failed");
  }
  state.counters["short_ms"] = shortMs;
  state.counters["peak_mb"] = peak;
  state.counters["idle_mb"] = idle;
}
BENCHMARK(BM_ShortRequestBesideNonReadingClients)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ServerRssAfterLargeBodies(benchmark::State& state) {
  const bool withSecret = state.range(0) == 1;
  constexpr int kClients = 150;
  const int atOnce = withSecret ? 10 : kClients;
  const std::string body(std::size_t{8} << 20, 'x');
  double idle = 0, end = 0, peak = 0, after = 0, back = -1;
  int answered = 0;
  for (auto _ : state) {
    Program program;
    if (program.secret.empty()) return state.SkipWithError("the server did not start");
    std::this_thread::sleep_for(3s);  // the background warm-up
    idle = settledResidentMegabytes(program.pid());
    const std::string head = "POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                             (withSecret ? "Authorization: Bearer " + program.secret + "\r\n" : std::string()) +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string expected = withSecret ? "HTTP/1.1 400 Bad Request" : "HTTP/1.1 401 Unauthorized";
    std::atomic<int> ok = 0;
    for (int first = 0; first < kClients; first += atOnce) {
      std::vector<std::thread> clients;
      for (int i = first; i < std::min(kClients, first + atOnce); ++i) {
        clients.emplace_back([&] {
          try {
            testsupport::LoopbackConnection connection(program.port);
            connection.send(head);
            connection.send(body);
            if (connection.receiveUntilClosed(60s).bytes.starts_with(expected)) ++ok;
          } catch (const std::exception&) {
          }
        });
      }
      for (std::thread& client : clients) client.join();
    }
    const auto ended = Clock::now();
    end = statusMegabytes(program.pid(), "VmRSS");
    peak = statusMegabytes(program.pid(), "VmHWM");
    back = -1;
    while (Clock::now() < ended + 33s) {
      after = statusMegabytes(program.pid(), "VmRSS");
      if (back < 0 && after <= idle + 50) back = std::chrono::duration<double>(Clock::now() - ended).count();
      std::this_thread::sleep_for(250ms);
    }
    after = statusMegabytes(program.pid(), "VmRSS");
    answered = ok;
  }
  state.counters["idle_mb"] = idle;
  state.counters["end_mb"] = end;
  state.counters["peak_mb"] = peak;
  state.counters["after_mb"] = after;
  state.counters["back_s"] = back;
  state.counters["answered"] = answered;
}
BENCHMARK(BM_ServerRssAfterLargeBodies)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_LongerRequestBesideOneWordFlood(benchmark::State& state) {
  const std::string longer = "Owner check, one two three.";
  constexpr int kFloodClients = 50;
  constexpr int kMeasured = 10;
  double p100 = 0, alone = 0, floodP100 = 0, floodPerSecond = 0;
  for (auto _ : state) {
    Program program;
    if (program.secret.empty()) return state.SkipWithError("the server did not start");
    if (!program.speak("Hi.")) return state.SkipWithError("a speech request failed");
    alone = 0;
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      if (!program.speak(longer)) return state.SkipWithError("a speech request failed");
      alone += std::chrono::duration<double, std::milli>(Clock::now() - start).count() / 3.0;
    }
    std::atomic<bool> stop = false, measuring = false;
    std::atomic<int> failed = 0;
    std::mutex mutex;
    std::vector<double> floodTimes;
    std::vector<std::thread> flood;
    for (int i = 0; i < kFloodClients; ++i) {
      flood.emplace_back([&] {
        while (!stop) {
          const bool measured = measuring;
          const auto start = Clock::now();
          if (!program.speak("Done.")) ++failed;
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          if (measured && measuring) {
            std::lock_guard lock(mutex);
            floodTimes.push_back(ms);
          }
        }
      });
    }
    std::this_thread::sleep_for(3s);
    measuring = true;
    const auto measureStart = Clock::now();
    p100 = 0;
    bool answered = true;
    for (int i = 0; i < kMeasured; ++i) {
      const auto start = Clock::now();
      answered = program.speak(longer) && answered;
      p100 = std::max(p100, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double window = std::chrono::duration<double>(Clock::now() - measureStart).count();
    measuring = false;
    stop = true;
    for (std::thread& client : flood) client.join();
    if (!answered || failed > 0) return state.SkipWithError("a speech request failed");
    floodP100 = floodTimes.empty() ? 0 : *std::max_element(floodTimes.begin(), floodTimes.end());
    floodPerSecond = static_cast<double>(floodTimes.size()) / window;
  }
  state.counters["p100_ms"] = p100;
  state.counters["alone_ms"] = alone;
  state.counters["flood_p100_ms"] = floodP100;
  state.counters["flood_per_s"] = floodPerSecond;
}
BENCHMARK(BM_LongerRequestBesideOneWordFlood)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Lets this process open as many descriptors as its hard limit allows; gives the soft limit.
rlim_t descriptorsAllowed() {
  corvane::server::raiseDescriptorLimit();
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
}

void BM_UnfinishedHeadsFlood(benchmark::State& state) {
  const std::string owner = "Owner check, one two three.";
  std::string head = "POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: ";
  head.resize(65'000, 'f');
  // Room for this process's other descriptors and the owner's connection.
  const rlim_t limit = descriptorsAllowed();
  const std::size_t wanted = std::min<std::size_t>(5000, limit > 200 ? limit - 100 : 0);
  double idle = 0, flood = 0, ownerMs = 0, alone = 0;
  std::size_t opened = 0;
  for (auto _ : state) {
    Program program;
    if (program.secret.empty()) return state.SkipWithError("the server did not start");
    if (!program.speak("Hi.")) return state.SkipWithError("a speech request failed");
    std::this_thread::sleep_for(3s);  // the background warm-up
    const auto start = Clock::now();
    if (!program.speak(owner)) return state.SkipWithError("a speech request failed");
    alone = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    idle = settledResidentMegabytes(program.pid());
    std::atomic<bool> flooding = true;
    std::atomic<double> largest = idle;
    std::thread watch([&] {
      while (flooding) {
        largest = std::max(largest.load(), statusMegabytes(program.pid(), "VmRSS"));
        std::this_thread::sleep_for(20ms);
      }
    });
    std::vector<std::unique_ptr<testsupport::LoopbackConnection>> heads;
    heads.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        heads.push_back(std::make_unique<testsupport::LoopbackConnection>(program.port));
        heads.back()->send(head);  // false once the server has closed it: it still counts as sent
      } catch (const std::exception&) {
        break;
      }
    }
    opened = heads.size();
    const auto ownerStart = Clock::now();
    const bool answered = program.speak(owner);
    ownerMs = std::chrono::duration<double, std::milli>(Clock::now() - ownerStart).count();
    std::this_thread::sleep_for(500ms);
    flooding = false;
    watch.join();
    flood = largest - idle;
    heads.clear();
    if (!answered) return state.SkipWithError("the owner's request failed beside the flood");
  }
  state.counters["heads"] = static_cast<double>(opened);
  state.counters["idle_mb"] = idle;
  state.counters["flood_mb"] = flood;
  state.counters["owner_ms"] = ownerMs;
  state.counters["alone_ms"] = alone;
}
BENCHMARK(BM_UnfinishedHeadsFlood)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_DigitsAgainstProse(benchmark::State& state) {
  std::string digits;
  std::uint32_t seed = 12345;
  for (int i = 0; i < 10000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    digits += static_cast<char>('0' + (seed >> 16) % 10);
  }
  const std::string text = prose(20000);
  struct Figure {
    double wallMsPerAudioSecond = 0, cpuMsPerAudioSecond = 0;
  } figures[2];
  for (auto _ : state) {
    Program program;
    if (program.secret.empty()) return state.SkipWithError("the server did not start");
    if (!program.speak("Hi.")) return state.SkipWithError("a speech request failed");
    const std::string* inputs[2] = {&digits, &text};
    for (int i = 0; i < 2; ++i) {
      std::size_t bytes = 0;
      const double cpuBefore = testsupport::processCpuSeconds(program.pid());
      const auto start = Clock::now();
      if (!program.speak(*inputs[i], &bytes)) return state.SkipWithError("a speech request failed");
      const double wall = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      const double cpu = (testsupport::processCpuSeconds(program.pid()) - cpuBefore) * 1000.0;
      const double audio = static_cast<double>(bytes) / 48000.0;
      figures[i] = {wall / audio, cpu / audio};
    }
  }
  state.counters["digits_ms_per_audio_s"] = figures[0].wallMsPerAudioSecond;
  state.counters["prose_ms_per_audio_s"] = figures[1].wallMsPerAudioSecond;
  state.counters["digits_cpu_ms_per_audio_s"] = figures[0].cpuMsPerAudioSecond;
  state.counters["prose_cpu_ms_per_audio_s"] = figures[1].cpuMsPerAudioSecond;
  state.counters["ratio"] = figures[1].wallMsPerAudioSecond > 0 ? figures[0].wallMsPerAudioSecond / figures[1].wallMsPerAudioSecond : 0;
}
BENCHMARK(BM_DigitsAgainstProse)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
