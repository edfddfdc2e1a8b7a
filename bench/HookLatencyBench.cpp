// The agents' wait and the listener's wait on the hook script: how long `voice.sh stop-hook`
// takes to return to the agent (auto reading off, so only the hook itself is timed), and how long
// from the hook's start until the speech server receives the first speech request (auto reading
// on). The payloads are a Claude Code Stop hook naming a 2 MB JSONL transcript and a Codex Stop
// hook that brings its last_assistant_message; the return time is also taken for 0.2, 2 and 20 MB
// transcripts side by side (StopHookReturnBySize), where it should not grow with the length. The speech server is a loopback listener in this
// program that notes when the first speech request arrives and answers with a little silence; the
// player is /bin/true, there is no summariser, so the writer reads the text as it is.
//
// `hook_return_ms` of the second is the hook's return with the reading on, as the agent meets it;
// `written_to_request_ms` the time from the script's "written" mark (VOICE_TIMINGS: the writer is
// done) to the first speech request, the script's own work on the way to it. Each reading is
// followed, once it has ended, by the floor of any hook written in bash: a bash that only reads its
// input (`floor_ms`), so the two alternate in the same minute and the spread of each
// (<name>_min, _median, _max) says how much of the figure the machine's load makes.
// Each figure is given for the script as it is ("now") and for the script before the hook was made
// fast ("before", the parent of commit e981423, read with git; skipped outside a git checkout).
// HOOK_LATENCY_BEFORE=<revision> reads "before" from that revision instead (e.g. main, to compare
// a change with the script it replaces on the same machine at the same time).
// Manual time: one iteration is one hook run, timed from the moment it is started.
//
// SpokenTextOfALongReply: the spoken text of a 12,000-byte reply, the awk work between the writer
// and the speech requests (see there).
//
// StopHookBigInputs: the hook (auto reading off) on inputs far beyond any real reply, made once:
// a transcript whose last line is a 20 MB reply, 20 MB without a user or assistant line, 5 MB of
// random bytes, and a Codex hook whose last_assistant_message is 15 MB. Each run's wall time and
// peak resident memory (the largest process of the hook, its programs included) come from the
// measuring intermediary (ChildRun.hpp). Counters: <input>_ms (median) and <input>_mb (largest),
// for the script as it is ("now") and as it was before its reads were bounded ("before",
// kBoundedReadsBefore, one run: it takes seconds and hundreds of megabytes).

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/ChildRun.hpp"
#include "bench/Spread.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/ScriptPrograms.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/VoiceFolderLayout.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

// A loopback speech server that answers the model list and notes the first speech request's time.
class SpeechListener {
 public:
  SpeechListener() {
    listener_ = testsupport::listenOnLoopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~SpeechListener() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  void reset() {
    firstSpeech_ = Clock::time_point::min().time_since_epoch().count();
    firstSpeechEpoch_ = 0;
  }
  // The first speech request's arrival in seconds since 1970 (0 before it), to compare with the
  // script's timing marks.
  double firstSpeechEpoch() const { return firstSpeechEpoch_.load(); }
  std::optional<Clock::time_point> firstSpeech() const {
    const auto ticks = firstSpeech_.load();
    if (ticks == Clock::time_point::min().time_since_epoch().count()) return std::nullopt;
    return Clock::time_point(Clock::duration(ticks));
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int connection = ::accept(listener_, nullptr, nullptr);
      if (connection >= 0) answer(connection);
    }
  }
  void answer(int connection) {
    std::string request;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos, wanted = 0;
    while (true) {
      pollfd readable{connection, POLLIN, 0};
      if (::poll(&readable, 1, 2000) <= 0) break;
      const auto got = ::read(connection, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
      if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
        const auto at = request.find("Content-Length: ");
        wanted = headerEnd + 4 + (at != std::string::npos && at < headerEnd ? std::stoul(request.substr(at + 16)) : 0);
      }
      if (headerEnd != std::string::npos && request.size() >= wanted) break;
    }
    std::string body = "bad request";
    std::string kind = "text/plain";
    std::string status = "400 Bad Request";
    if (request.rfind("GET /v1/models ", 0) == 0) {
      status = "200 OK", kind = "application/json", body = R"({"data":[{"id":"rivaru"}]})";
    } else if (request.rfind("POST /v1/audio/speech ", 0) == 0) {
      auto expected = Clock::time_point::min().time_since_epoch().count();
      if (firstSpeech_.compare_exchange_strong(expected, Clock::now().time_since_epoch().count())) {
        firstSpeechEpoch_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      }
      status = "200 OK", kind = "application/octet-stream", body.assign(480, '\0');
    }
    const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + kind + "\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    for (std::size_t sent = 0; sent < reply.size();) {
      const auto wrote = ::write(connection, reply.data() + sent, reply.size() - sent);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    ::close(connection);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Clock::rep> firstSpeech_{Clock::time_point::min().time_since_epoch().count()};
  std::atomic<double> firstSpeechEpoch_{0};
  std::thread thread_;
};

std::string jsonLine(const json& value) { return value.dump() + "\n"; }

// About `bytes` of a Claude Code session (2 MB by default): prompts, answers with tool calls, long
// tool results, then the reply after the last tool result.
std::string claudeTranscript(std::size_t bytes = 2'000'000) {
  std::string out;
  const auto entry = [](const std::string& type, const json& content) {
    return json{{"parentUuid", "0b5e"}, {"isSidechain", false}, {"userType", "external"}, {"cwd", "/home/u/parser"},
                {"sessionId", "5d1c"}, {"version", "2.0.14"}, {"gitBranch", "main"}, {"type", type},
                {"message", {{"role", type}, {"content", content}}}, {"uuid", "9f2a"}, {"timestamp", "2026-12-14T09:00:00Z"}};
  };
  std::string result;
  for (int line = 0; line < 120; ++line) result += std::to_string(line) + "  the parser reads nested lists and quoted strings\n";
  for (int turn = 0; out.size() < bytes; ++turn) {
    if (turn % 12 == 0) out += jsonLine(entry("user", "Please look at the next part of the parser."));
    out += jsonLine(entry("assistant", json::array({{{"type", "text"}, {"text", "Reading part " + std::to_string(turn) + " of the parser."}},
                                                    {{"type", "tool_use"}, {"id", "toolu_" + std::to_string(turn)}, {"name", "Read"},
                                                     {"input", {{"file_path", "/home/u/parser/src/part.cpp"}}}}})));
    out += jsonLine(entry("user", json::array({{{"type", "tool_result"}, {"tool_use_id", "toolu_" + std::to_string(turn)}, {"content", result}}})));
  }
  out += jsonLine(entry("assistant", json::array({{{"type", "text"},
                                                   {"text", "I finished the refactor of the parser module. Nested lists and quoted "
                                                            "strings now work, every unit test passes and the build is green again. "
                                                            "Shall I go on with the error messages?"}}})));
  return out;
}

constexpr std::size_t kTranscriptSizes[] = {200'000, 2'000'000, 20'000'000};

// The hook script as it was at `revision`, written into `root` as before/voice.sh; none when git
// cannot show it (no checkout, or the revision is not in its history).
std::optional<fs::path> scriptAt(const testsupport::TempDir& root, const std::string& revision) {
  const auto old = testsupport::runProcess(
      {"git", "-C", testsupport::sourceDir().string(), "show", revision + ":app/resources/voice.sh"});
  if (old.exitStatus != 0 || old.standardOutput.empty()) return std::nullopt;
  return root.write("before/voice.sh", old.standardOutput);
}

struct Road {
  testsupport::TempDir root{"hook-latency"};
  SpeechListener server;
  fs::path now = testsupport::sourceDir() / "app/resources/voice.sh";
  std::optional<fs::path> before;
  std::string claudePayload, codexPayload;
  // Claude Code hooks naming transcripts of 0.2, 2 and 20 MB, for the return time by length.
  std::vector<std::string> sizedPayloads;

  Road() {
    const auto transcript = root.write("claude.jsonl", claudeTranscript());
    claudePayload = json{{"session_id", "5d1c"}, {"transcript_path", transcript.string()}, {"cwd", "/home/u/parser"},
                         {"permission_mode", "default"}, {"hook_event_name", "Stop"}, {"stop_hook_active", false}}
                        .dump();
    codexPayload = json{{"session_id", "c0de"}, {"transcript_path", (root / "rollout.jsonl").string()}, {"cwd", "/home/u/parser"},
                        {"hook_event_name", "Stop"}, {"model", "gpt-5"}, {"turn_id", "7"},
                        {"last_assistant_message", "The parser now reads nested lists. Every test passes; shall I go on?"}}
                       .dump();
    for (const std::size_t bytes : kTranscriptSizes) {
      const auto sized = root.write("claude-" + std::to_string(bytes) + ".jsonl", claudeTranscript(bytes));
      sizedPayloads.push_back(json{{"session_id", "5d1c"}, {"transcript_path", sized.string()}, {"cwd", "/home/u/parser"},
                                   {"permission_mode", "default"}, {"hook_event_name", "Stop"}, {"stop_hook_active", false}}
                                  .dump());
    }
    const char* revision = std::getenv("HOOK_LATENCY_BEFORE");
    before = scriptAt(root, revision != nullptr && *revision != '\0' ? revision : "e981423^");
    fs::create_directories(root / "home");
    // A voice folder as the demo voice lays it out: without one the script starts no reading.
    testsupport::layOutVoiceFolder(root / "models");
  }

  testsupport::ProcessOptions options() const {
    testsupport::ProcessOptions options;
    options.environment = {{"HOME", (root / "home").string()},
                           {"XDG_DATA_HOME", (root / "data").string()},
                           {"CORVANE_BIN", (root / "bin").string()},
                           {"CORVANE_PURLSOUND", "/bin/true"},
                           {"CORVANE_PORT", std::to_string(server.port())},
                           {"CORVANE_MODELS", (root / "models").string()},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"VOICE_WAIT", std::nullopt},
                           {"VOICE_TIMINGS", std::nullopt}};
    return options;
  }
  testsupport::ProcessResult run(const fs::path& script, const std::string& command, const std::string& input = "",
                                 const std::optional<fs::path>& timings = std::nullopt) const {
    auto o = options();
    o.standardInput = input;
    if (timings) o.environment["VOICE_TIMINGS"] = timings->string();
    return testsupport::runProcess({"bash", script.string(), command}, o);
  }
  // The least a hook written in bash costs: bash starts and reads the hook's input.
  testsupport::ProcessResult runFloor(const std::string& input) const {
    auto o = options();
    o.standardInput = input;
    return testsupport::runProcess({"bash", "-c", "IFS= read -r -d '' payload; exit 0"}, o);
  }
  bool readingOver() const { return !fs::exists(root / "data/Corvane/.speaker"); }
  // The epoch seconds of the last `event` mark in a VOICE_TIMINGS file, if there is one.
  static std::optional<double> mark(const fs::path& timings, const std::string& event) {
    std::ifstream in(timings);
    std::optional<double> found;
    for (std::string name, at; in >> name >> at;) {
      if (name == event) found = std::stod(at);
    }
    return found;
  }
};

Road& road() {
  static Road instance;
  return instance;
}

const fs::path* scriptOf(benchmark::State& state, bool before) {
  auto& r = road();
  if (!before) return &r.now;
  if (!r.before) state.SkipWithError("the script before the change is not in this checkout's history");
  return r.before ? &*r.before : nullptr;
}

void StopHookReturn(benchmark::State& state, bool before, bool claude) {
  const auto* script = scriptOf(state, before);
  if (script == nullptr) return;
  auto& r = road();
  r.run(*script, "off");
  const auto& payload = claude ? r.claudePayload : r.codexPayload;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto result = r.run(*script, "stop-hook", payload);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (result.exitStatus != 0) state.SkipWithError(("the hook failed: " + result.standardError).c_str());
  }
}

// The hook's return against the transcript's length (auto reading off): each iteration runs the
// hook on the 0.2, 2 and 20 MB transcripts and the floor of a bash that only reads its input, in
// turn, so that the machine's load weighs on each alike. Counters: <size>_ms_{min,median,max}
// (small, middle, large), floor_ms_..., and large_to_small, the ratio of the medians. The
// iteration's time is the 20 MB run's.
void StopHookReturnBySize(benchmark::State& state, bool before) {
  const auto* script = scriptOf(state, before);
  if (script == nullptr) return;
  auto& r = road();
  r.run(*script, "off");
  const char* names[] = {"small_ms", "middle_ms", "large_ms"};
  std::vector<double> times[3], floor;
  const auto timed = [](const auto& run) {
    const auto start = Clock::now();
    const auto result = run();
    return std::make_pair(std::chrono::duration<double, std::milli>(Clock::now() - start).count(), result.exitStatus);
  };
  for (auto _ : state) {
    for (int size = 0; size < 3; ++size) {
      const auto [ms, status] = timed([&] { return r.run(*script, "stop-hook", r.sizedPayloads[size]); });
      if (status != 0) state.SkipWithError("the hook failed");
      times[size].push_back(ms);
      if (size == 2) state.SetIterationTime(ms / 1000);
    }
    floor.push_back(timed([&] { return r.runFloor(r.sizedPayloads[0]); }).first);
  }
  for (int size = 0; size < 3; ++size) benchsupport::reportSpread(state, names[size], times[size]);
  benchsupport::reportSpread(state, "floor_ms", floor);
  const double small = benchsupport::median(times[0]);
  if (small > 0) state.counters["large_to_small"] = benchsupport::median(times[2]) / small;
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}

void HookToFirstSpeechRequest(benchmark::State& state, bool before, bool claude) {
  const auto* script = scriptOf(state, before);
  if (script == nullptr) return;
  auto& r = road();
  r.run(*script, "on");
  r.run(*script, "full");  // the text itself: no summariser on the way
  const auto& payload = claude ? r.claudePayload : r.codexPayload;
  const auto timings = r.root.path() / "timings";
  std::vector<double> returned, written, floor;
  for (auto _ : state) {
    r.server.reset();
    fs::remove(timings);
    const auto start = Clock::now();
    r.run(*script, "stop-hook", payload, timings);
    returned.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    while (!r.server.firstSpeech() && Clock::now() - start < 60s) std::this_thread::sleep_for(1ms);
    const auto first = r.server.firstSpeech();
    if (!first) {
      state.SkipWithError("no speech request came");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(*first - start).count());
    if (const auto at = Road::mark(timings, "written")) written.push_back((r.server.firstSpeechEpoch() - *at) * 1000);
    const auto deadline = Clock::now() + 60s;
    while (!r.readingOver() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    const auto floorStart = Clock::now();
    r.runFloor(payload);
    floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - floorStart).count());
  }
  const auto mean = [](const std::vector<double>& values) {
    double sum = 0;
    for (const double v : values) sum += v;
    return values.empty() ? 0.0 : sum / double(values.size());
  };
  state.counters["hook_return_ms"] = mean(returned);
  benchsupport::reportSpread(state, "hook_return_ms", returned);
  benchsupport::reportSpread(state, "floor_ms", floor);
  if (!written.empty()) {
    state.counters["written_to_request_ms"] = mean(written);
    benchsupport::reportSpread(state, "written_to_request_ms", written);
  }
  double load[1] = {0};
  if (::getloadavg(load, 1) == 1) state.counters["load_1min"] = load[0];
}

// The script before the hook's reads of transcripts and messages were bounded.
constexpr const char* kBoundedReadsBefore = "c6b66eb";

struct BigInputs {
  testsupport::TempDir root{"hook-big-inputs"};
  std::vector<std::pair<std::string, fs::path>> hooks;  // counter name, the hook's input
  std::optional<fs::path> before;

  BigInputs() {
    const auto user = jsonLine({{"type", "user"}, {"message", {{"role", "user"}, {"content", "Write it all."}}}});
    std::string words;
    while (words.size() < 20'000'000) words += "The parser reads nested lists and quoted strings again. ";
    const auto reply = jsonLine(
        {{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", words}}})}}}});
    std::string none;
    const auto progress = jsonLine({{"type", "progress"}, {"data", {{"note", std::string(300, 'p')}}}});
    while (none.size() < 20'000'000) none += progress;
    std::string random(5'000'000, '\0');
    std::mt19937 bytes(110);
    for (char& c : random) c = static_cast<char>(bytes() & 0xff);
    const std::pair<std::string, std::string> transcripts[] = {{"line", user + reply}, {"none", none}, {"random", random}};
    for (const auto& [name, text] : transcripts) {
      const auto path = root.write(name + ".jsonl", text);
      hooks.emplace_back(name, root.write(name + ".hook", json{{"session_id", name}, {"transcript_path", path.string()},
                                                               {"cwd", "/home/u/parser"}, {"hook_event_name", "Stop"}}
                                                              .dump()));
    }
    hooks.emplace_back("message", root.write("message.hook", json{{"session_id", "message"}, {"cwd", "/home/u/parser"},
                                                                  {"hook_event_name", "Stop"}, {"model", "gpt-5"},
                                                                  {"last_assistant_message", words.substr(0, 15'000'000)}}
                                                                 .dump()));
    before = scriptAt(root, kBoundedReadsBefore);
    fs::create_directories(root / "home");
  }

  // The hook run as the agents run it, in this folder's home and state folder.
  std::vector<std::string> command(const fs::path& script) const {
    // (What the hook says on its standard error is not the benchmark's output.)
    return {"sh", "-c", "exec \"$@\" 2>/dev/null", "sh", "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "VOICE_WAIT", "-u", "VOICE_TIMINGS",
            "HOME=" + (root / "home").string(), "XDG_DATA_HOME=" + (root / "data").string(),
            "CORVANE_BIN=" + (root / "bin").string(), "CORVANE_MODELS=" + (root / "models").string(),
            "bash", script.string(), "stop-hook"};
  }
};

BigInputs& bigInputs() {
  static BigInputs instance;
  return instance;
}

void StopHookBigInputs(benchmark::State& state, bool before) {
  auto& big = bigInputs();
  if (before && !big.before) {
    state.SkipWithError("the script before the bounded reads is not in this checkout's history");
    return;
  }
  const fs::path script = before ? *big.before : testsupport::sourceDir() / "app/resources/voice.sh";
  auto off = big.command(script);
  off.back() = "off";
  testsupport::runProcess(off);
  std::map<std::string, std::vector<double>> times;
  std::map<std::string, double> peaks;
  for (auto _ : state) {
    double total = 0;
    for (const auto& [name, hook] : big.hooks) {
      const auto cost = benchsupport::runMeasured(big.command(script), hook.string());
      if (!cost) {
        state.SkipWithError("the hook could not be measured");
        return;
      }
      times[name].push_back(cost->wallSeconds * 1000);
      peaks[name] = std::max(peaks[name], cost->peakMegabytes);
      total += cost->wallSeconds;
    }
    state.SetIterationTime(total);
  }
  double slowest = 0, largest = 0;
  for (const auto& [name, values] : times) {
    state.counters[name + "_ms"] = benchsupport::median(values);
    state.counters[name + "_mb"] = peaks[name];
    slowest = std::max(slowest, benchsupport::median(values));
    largest = std::max(largest, peaks[name]);
  }
  state.counters["slowest_ms"] = slowest;
  state.counters["largest_mb"] = largest;
}

// The spoken text of a 12,000-byte reply (prose with inline code, hashes, versions, paths, signs
// and Greek letters): the spoken text's awk program on the reply's caption lines (made once by the
// captions' program, as a reading makes them), for the script as it is ("now") and before its last
// step that names every lone sign (kSpokenTextBefore; HOOK_LATENCY_BEFORE overrides), the two
// alternately. The program reads its lines one for one, so each run is given the lines of 20
// replies: the figures are a run's time over 20, the work for one reply without the process
// start, which is the same for both (floor_ms: an awk that only reads the lines, once). Counters:
// now_ms, before_ms, now_cpu_ms and before_cpu_ms (min / median / max), added_ms (median now less
// median before) and floor_ms. Manual time: the script as it is, for one reply.
constexpr const char* kSpokenTextBefore = "087a2ca";

std::string longReply() {
  const char* parts[] = {
      "The loop used `i <= n` where it needed `i < n`, so the last item was skipped.",
      "Commit 8031f95 fixed it; see 3f786850e387550fdab836ed7e6dc881de23001b for the rest.",
      "It needs Python 3.11 or Node 20.11 and listens on ::1 only.",
      "Net change +30/\u221212 lines; throughput rose (~+40%) after `x += 2` and `a != b && c >= d`.",
      "- [x] tests pass\n- [ ] changelog written",
      "The angle is \u03C0/4 radians and \u03B1 \u2248 0.5, so x \u2265 5 \u2192 done.",
      "Edit ~/src/app/main.cpp and lib/util.h, then run `make test` (about 2 minutes).",
      "Use `SELECT * FROM orders WHERE note LIKE '%late%';` to find them, or `^[a-z]+\\d*$`.",
      "Release 1.4.2+build.7 is out; pinned numpy to ^1.26.0 and react@18.2.0.",
      "The backup ran at 2025-03-04T09:15:00Z and took 12 s.",
      "| Name | Size |\n|---|---|\n| parser | 12 KB |",
      "Set `PATH=$HOME/bin:$PATH` and call `if (a > b) swap(a, b);` twice.",
      "It returns `Option<&str>` and `HashMap<String, Vec<u8>>` with 50% fewer allocations.",
  };
  std::string reply;
  for (std::size_t i = 0; reply.size() < 12'000; ++i) reply += std::string(parts[i % std::size(parts)]) + "\n\n";
  return reply.substr(0, reply.rfind('\n', 12'000) + 1);
}

void SpokenTextOfALongReply(benchmark::State& state) {
  static testsupport::TempDir root{"spoken-text"};
  const char* revision = std::getenv("HOOK_LATENCY_BEFORE");
  const auto before = scriptAt(root, revision != nullptr && *revision != '\0' ? revision : kSpokenTextBefore);
  if (!before) {
    state.SkipWithError("the script before the change is not in this checkout's history");
    return;
  }
  constexpr int kReplies = 20;
  const auto programOf = [](const fs::path& script, const std::string& name) {
    return testsupport::awkProgramOf(testsupport::readFile(script), name);
  };
  const fs::path now = testsupport::sourceDir() / "app/resources/voice.sh";
  testsupport::ProcessOptions options;
  options.environment = {{"LC_ALL", "C"}};
  options.standardInput = longReply();
  const auto captions = testsupport::runProcess({"awk", "-v", "limit=12000", "-v", "cut_sentence=.", programOf(now, "CAPTIONS_AWK")}, options);
  std::string lines;
  for (int i = 0; i < kReplies; ++i) lines += captions.standardOutput;
  const fs::path input = root.write("lines.txt", lines);
  const auto spokenOf = [&](const fs::path& script) {
    return std::vector<std::string>{"env", "LC_ALL=C", "awk", "-v", "language=en", programOf(script, "SPOKEN_AWK")};
  };
  const auto nowRun = spokenOf(now), beforeRun = spokenOf(*before);
  const auto floor = benchsupport::runMeasured({"env", "LC_ALL=C", "awk", "{}"}, input.string());
  std::vector<double> nowMs, beforeMs, nowCpu, beforeCpu;
  for (auto _ : state) {
    const auto a = benchsupport::runMeasured(nowRun, input.string());
    const auto b = benchsupport::runMeasured(beforeRun, input.string());
    if (!a || !b || !floor) {
      state.SkipWithError("the programs could not be measured");
      return;
    }
    nowMs.push_back(a->wallSeconds * 1000 / kReplies);
    nowCpu.push_back(a->cpuSeconds * 1000 / kReplies);
    beforeMs.push_back(b->wallSeconds * 1000 / kReplies);
    beforeCpu.push_back(b->cpuSeconds * 1000 / kReplies);
    state.SetIterationTime(a->wallSeconds / kReplies);
  }
  benchsupport::reportSpread(state, "now_ms", nowMs);
  benchsupport::reportSpread(state, "before_ms", beforeMs);
  benchsupport::reportSpread(state, "now_cpu_ms", nowCpu);
  benchsupport::reportSpread(state, "before_cpu_ms", beforeCpu);
  state.counters["added_ms"] = benchsupport::median(nowMs) - benchsupport::median(beforeMs);
  state.counters["floor_ms"] = floor ? floor->wallSeconds * 1000 : 0;
  state.counters["reply_bytes"] = double(options.standardInput.size());
}

BENCHMARK(SpokenTextOfALongReply)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopHookReturn, now_claude, false, true)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopHookReturn, before_claude, true, true)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopHookReturn, now_codex, false, false)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopHookReturn, before_codex, true, false)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopHookReturnBySize, now, false)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopHookReturnBySize, before, true)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopHookBigInputs, now, false)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StopHookBigInputs, before, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HookToFirstSpeechRequest, now_claude, false, true)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HookToFirstSpeechRequest, before_claude, true, true)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HookToFirstSpeechRequest, now_codex, false, false)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(HookToFirstSpeechRequest, before_codex, true, false)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return benchsupport::measuredBenchmarkMain(argc, argv); }
