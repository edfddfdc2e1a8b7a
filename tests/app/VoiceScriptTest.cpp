// The hook script voice.sh against stand-in programs (tests/app/stand-ins): a speech server that
// answers with PCM whose length follows the text, a player that "plays" faster than real time and
// publishes its position, an island and a summariser that log what they were given. Each test
// has its own home and state folder; the script is run in a session of its own, without a
// terminal, as an agent's hook runs it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "corvane/Version.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/LandedReplies.hpp"
#include "tests/support/Network.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/VoiceFolderLayout.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ProcessResult;
using testsupport::readFile;

std::string script() { return (testsupport::sourceDir() / "app/resources/voice.sh").string(); }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Generous limits: the machine running the tests may be busy; the conditions end the wait early.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
  return testsupport::waitFor(condition, limit);
}

bool processAlive(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }

std::string readOr(const fs::path& path, const std::string& fallback = "") {
  std::error_code error;
  if (!fs::exists(path, error)) return fallback;
  try {
    return readFile(path);
  } catch (const std::exception&) {
    return fallback;
  }
}

// Hostile things that may stand where a state file should: each maker returns false where this
// account cannot make it (a device node needs root).
bool makeFifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }
bool makeDevice(const fs::path& path) { return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0; }
bool makeSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  const bool made = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return made;
}
// Lets a process go that waits to open the FIFO, for reading or for writing.
void releaseFifo(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

// A Claude Code transcript: a prompt, a first answer with a tool call, the tool's result, then
// the final reply in two text blocks.
std::string claudeTranscript(const std::string& finalText, const std::string& closing) {
  const json lines[] = {
      {{"type", "user"}, {"message", {{"role", "user"}, {"content", "Fix the parser"}}}},
      {{"type", "assistant"},
       {"message",
        {{"role", "assistant"},
         {"content", json::array({{{"type", "text"}, {"text", "Let me look."}},
                                  {{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"}, {"input", json::object()}}})}}}},
      {{"type", "user"},
       {"message",
        {{"role", "user"}, {"content", json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"}, {"content", "..."}}})}}}},
      {{"type", "assistant"},
       {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", finalText}}})}}}},
      {{"type", "assistant"},
       {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", closing}}})}}}},
  };
  std::string out;
  for (const auto& line : lines) out += line.dump() + "\n";
  return out;
}

class VoiceScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home());
    fs::create_directories(bin());
    for (const auto& entry : fs::directory_iterator(testsupport::sourceDir() / "tests/app/stand-ins")) {
      fs::copy_file(entry.path(), bin() / entry.path().filename());
    }
    port_ = reservedPort_.number();
    environment_ = {
        {"HOME", home().string()},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"CORVANE_BIN", bin().string()},
        {"CORVANE_PORT", std::to_string(port_)},
        {"CORVANE_MODELS", (root_ / "models").string()},
        {"FAKE_PLAYER_LOG", (root_ / "player.log").string()},
        {"FAKE_CAPTURE", (root_ / "capture.raw").string()},
        {"FAKE_ISLAND_LOG", (root_ / "island.log").string()},
        {"FAKE_SUMWREN_PROMPT", (root_ / "prompt.txt").string()},
        {"FAKE_BYTES_PER_CHAR", "960"},
        {"FAKE_PLAY_RATE", std::to_string(48000 * 8)},
        {"DISPLAY", ":99"},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"VOICE_WAIT", std::nullopt},
        {"TERM_PROGRAM", std::nullopt},
        // No sound server: the script lowers nobody's music unless a test starts its own server.
        {"PULSE_SERVER", "unix:" + (root_ / "no-sound-server").string()},
        {"VOCASTRAND_RIVARU_V3_PINS", std::nullopt},
        // A model server for the summariser: the stand-in answers --check with FAKE_SUMWREN_STATE.
        {"SUMWREN_URL", "http://127.0.0.1:9/v1"},
        {"SUMWREN_MODEL", "stand-in"},
        {"FAKE_SUMWREN_STATE", std::nullopt},
        {"FAKE_SUMWREN_STARTS", std::nullopt},
    };
    giveVoice();
  }

  // The model folder holds a voice as an export lays it out, with every English voice (an exported
  // folder speaks only the voices it holds).
  void giveVoice() {
    testsupport::layOutVoiceFolder(root_ / "models");
    for (const char* voice : {"af_alloy", "af_aoede", "af_bella", "af_jessica", "af_kore", "af_nicole", "af_nova",
                              "af_river", "af_sarah", "af_sky", "am_adam", "am_echo", "am_eric", "am_fenrir", "am_liam",
                              "am_michael", "am_onyx", "am_puck", "am_santa", "bf_alice", "bf_emma", "bf_isabella",
                              "bf_lily", "bm_daniel", "bm_fable", "bm_george", "bm_lewis"}) {
      std::ofstream(root_ / "models/voices" / (std::string(voice) + ".bin")) << voice;
    }
  }

  void TearDown() override {
    if (HasFailure()) std::cerr << "voice.log:\n" << readOr(state() / "voice.log") << std::endl;
    run({"stop"});
    // The server the script started, if it still runs (its pid may have gone to another process).
    const std::string server = readOr(state() / ".server");
    if (!server.empty() && readOr("/proc/" + server + "/cmdline").find("corvane-rivaru") != std::string::npos) {
      ::kill(std::stoi(server), SIGTERM);
    }
  }

  fs::path home() const { return root_ / "home"; }
  fs::path bin() const { return root_ / "bin"; }
  fs::path state() const { return root_ / "data/Corvane"; }
  fs::path replies() const { return state() / "replies"; }

  void setEnv(const std::string& name, std::optional<std::string> value) { environment_[name] = std::move(value); }

  ProcessResult run(const std::vector<std::string>& arguments, const std::string& input = "",
                    std::chrono::milliseconds timeout = 60s) {
    testsupport::ProcessOptions options;
    options.environment = environment_;
    options.standardInput = input;
    options.timeout = timeout;
    options.workingDirectory = root_.path().string();
    std::vector<std::string> argv = {"setsid", "-w", "bash", script()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = testsupport::runProcess(argv, options);
    // The stop hook's reply is in place a moment after it returns: what a test reads next is there.
    if (!arguments.empty() && arguments[0] == "stop-hook") {
      EXPECT_TRUE(testsupport::waitForLandedReplies(replies()));
    }
    return result;
  }

  std::string hookInput(const std::string& transcript, const std::string& session = "session-1",
                        const std::string& cwd = "/home/someone/parser") {
    const auto path = root_.write("transcript.jsonl", transcript);
    return json{{"session_id", session}, {"transcript_path", path.string()}, {"cwd", cwd}, {"hook_event_name", "Stop"}}
        .dump();
  }

  std::vector<json> jsonLines(const fs::path& path) const {
    std::vector<json> out;
    for (const auto& line : linesOf(readOr(path))) out.push_back(json::parse(line));
    return out;
  }

  std::vector<json> serverRequests() const { return jsonLines(root_ / "models/requests.jsonl"); }
  std::vector<json> players() const { return jsonLines(root_ / "player.log"); }
  std::vector<std::string> island() const { return linesOf(readOr(root_ / "island.log")); }
  std::size_t historyLines() const { return linesOf(readOr(state() / "history.jsonl")).size(); }
  // The islands told to end so far. The stand-in logs its end when its trap runs, which a busy
  // machine may delay past the script's own return, so this waits (a while) for the count.
  long waitForIslandTerms(long expected) const {
    const auto terms = [this] {
      const auto lines = island();
      return static_cast<long>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("term ", 0) == 0; }));
    };
    waitFor([&] { return terms() >= expected; });
    return terms();
  }

  // Reads the text as a selection and gives what was spoken: the captions, one request a line.
  std::string readAloud(const std::string& text) {
    EXPECT_EQ(run({"read-text"}, text).exitStatus, 0) << text;
    std::string spoken;
    for (const auto& line : linesOf(readOr(state() / "captions"))) spoken += (spoken.empty() ? "" : " ") + line;
    return spoken;
  }

  // The user's service manager: a systemctl stand-in that appends its arguments to systemctl.log
  // and fails, saying so, where they match the shell pattern FAILS (none where it is empty); the
  // script finds the manager's socket. XDG_CONFIG_HOME is unset: the server's unit goes under home.
  bool giveServiceManager(const std::string& fails = "") {
    root_.write("system/systemctl", "#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"$SYSTEMCTL_LOG\"\n" +
                                        (fails.empty() ? "" : "case \"$*\" in " + fails + ") echo 'Failed to enable unit: Access denied' >&2; exit 1 ;; esac\n"));
    fs::permissions(root_ / "system/systemctl", fs::perms::owner_all);
    fs::create_directories(root_ / "run/systemd");
    if (!fs::exists(root_ / "run/systemd/private") && !makeSocket(root_ / "run/systemd/private")) return false;
    setEnv("PATH", (root_ / "system").string() + ":" + std::string(std::getenv("PATH")));
    setEnv("XDG_RUNTIME_DIR", (root_ / "run").string());
    setEnv("SYSTEMCTL_LOG", (root_ / "systemctl.log").string());
    setEnv("VOICE_SYSTEMD", std::nullopt);
    setEnv("XDG_CONFIG_HOME", std::nullopt);
    return true;
  }

  // From the moment the reading's player is gone, stop after stop to its speaker, as fast as they
  // can come, until the speaker has ended.
  void stopFromThePlayersEnd() const {
    const int speaker = std::stoi(readOr(state() / ".speaker"));
    const int player = players().back()["pid"].get<int>();
    while (processAlive(player)) std::this_thread::sleep_for(50us);
    while (processAlive(speaker)) {
      ::kill(speaker, SIGTERM);
      std::this_thread::sleep_for(50us);
    }
  }

  // Whether a speaker of this state folder (the script run as __speak) is running.
  bool speakersRunning() const {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string arguments = readOr(entry.path() / "cmdline");
      if (arguments.find("__speak") != std::string::npos && arguments.find(root_.path().string()) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  bool idle() const {
    return !fs::exists(state() / "speaking") && !fs::exists(state() / "playpos") && !fs::exists(state() / "thinking") &&
           !fs::exists(state() / ".speaker");
  }

  // Runs the bash script `body` in a mount namespace of its own (as root, or as the root of a
  // user namespace of its own), where it may mount small file systems over parts of the state
  // folder that nobody else sees (a full disk). In it, `voice ARG...` runs the hook script as
  // run() does, and STATE names the state folder. Nullopt where no such namespace can be made.
  std::optional<ProcessResult> runWithOwnMounts(const std::string& body, std::chrono::milliseconds timeout = 90s) {
    std::vector<std::string> argv = {"unshare", "-m"};
    if (::geteuid() != 0) argv.push_back("-Ur");
    testsupport::ProcessOptions probe;
    probe.timeout = 60s;
    std::vector<std::string> check = argv;
    check.insert(check.end(), {"mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", root_.path().string()});
    if (!testsupport::programAvailable("unshare") || testsupport::runProcess(check, probe).exitStatus != 0) {
      return std::nullopt;
    }
    testsupport::ProcessOptions options;
    options.environment = environment_;
    options.environment["STATE"] = state().string();
    options.timeout = timeout;
    options.workingDirectory = root_.path().string();
    argv.insert(argv.end(), {"bash", "-c", "voice() { setsid -w bash \"$0\" \"$@\"; }\nmkdir -p \"$STATE/replies\"\n" + body,
                             script()});
    return testsupport::runProcess(argv, options);
  }

  testsupport::TempDir root_{"voice-script"};
  // The speech port: the stand-in server the script starts listens there.
  testsupport::ReservedLoopbackPort reservedPort_;
  int port_ = 0;
  std::map<std::string, std::optional<std::string>> environment_;
};

// Without a voice a reading says why where the user looks -- on the command's standard error, in
// voice.log and in voice.problem (the panel's set-up line) -- and starts no server that would only
// fail; the hook keeps the reply. A server that cannot start is reported the same way, with its
// own last word; the next reading that gets a server clears the problem.
TEST_F(VoiceScriptTest, AReadingThatCannotGetAVoiceSaysWhy) {
  fs::remove_all(root_ / "models");
  const auto test = run({"test"});
  EXPECT_EQ(test.exitStatus, 1);
  const std::string why = "no voice to speak with in " + (root_ / "models").string();
  EXPECT_NE(test.standardError.find("voice.sh: " + why), std::string::npos) << test.standardError;
  EXPECT_NE(readOr(state() / "voice.problem").find(why), std::string::npos);
  EXPECT_NE(readOr(state() / "voice.log").find(why), std::string::npos);
  const auto hook = run({"stop-hook"}, hookInput(claudeTranscript("The parser is fixed.", "Done.")));
  EXPECT_EQ(hook.exitStatus, 1);
  EXPECT_NE(hook.standardError.find(why), std::string::npos) << hook.standardError;
  EXPECT_EQ(readOr(replies() / "session-1.txt"), "The parser is fixed.\n\nDone.");
  EXPECT_FALSE(fs::exists(state() / ".server"));
  // What to do is said in the app's terms, for an installed copy too (no build command, no README).
  EXPECT_NE(test.standardError.find(why + ": set up the voice in Corvane's settings (Voice)"), std::string::npos);
  EXPECT_EQ(test.standardError.find("make run"), std::string::npos) << test.standardError;
  EXPECT_EQ(test.standardError.find("README"), std::string::npos) << test.standardError;

  // A voice folder that lacks a file its manifest lists: the reading says which, and starts no
  // server (which would refuse the voice with its own words).
  giveVoice();
  fs::remove(root_ / "models/voices/af_heart.bin");
  const auto incomplete = run({"test"});
  EXPECT_EQ(incomplete.exitStatus, 1);
  EXPECT_NE(incomplete.standardError.find("voice.sh: the voice in " + (root_ / "models").string() +
                                          " is incomplete: voices/af_heart.bin is missing. Set the voice up again in "
                                          "Corvane's settings (Voice)"),
            std::string::npos)
      << incomplete.standardError;
  EXPECT_FALSE(fs::exists(state() / ".server"));

  // A server that ends at once: its last line is the reason, in the foreground reading's stderr.
  giveVoice();
  const fs::path failing = root_.write("failing-server", "#!/bin/sh\necho 'rivaru: downloadFailed(\"offline\")' >&2\nexit 1\n");
  fs::permissions(failing, fs::perms::owner_all, fs::perm_options::add);
  setEnv("CORVANE_RIVARU", failing.string());
  setEnv("VOICE_WAIT", "1");
  const auto failed = run({"read-text"}, "Hello there.");
  EXPECT_NE(failed.standardError.find("the speech server did not start: rivaru: downloadFailed(\"offline\")"),
            std::string::npos)
      << failed.standardError;
  EXPECT_NE(readOr(state() / "voice.problem").find("downloadFailed"), std::string::npos);
  // A voice file that fails the server's check is said in words, with what to do.
  root_.write("failing-server", "#!/bin/sh\necho 'rivaru: Checksum mismatch: voices/af_heart.bin' >&2\nexit 1\n");
  const auto damaged = run({"read-text"}, "Hello there.");
  EXPECT_NE(damaged.standardError.find("the voice file voices/af_heart.bin in " + (root_ / "models").string() +
                                       " is damaged (it does not match the voice's manifest.json). Set the voice up "
                                       "again in Corvane's settings (Voice), or choose the cloud voice there"),
            std::string::npos)
      << damaged.standardError;

  setEnv("CORVANE_RIVARU", std::nullopt);
  const auto spoken = run({"read-text"}, "Hello there.");
  EXPECT_EQ(spoken.exitStatus, 0) << spoken.standardError;
  EXPECT_EQ(spoken.standardError, "");
  EXPECT_FALSE(fs::exists(state() / "voice.problem"));
}

// The agent waits for its Stop hook: the hook returns once the reply is written (its files are
// renamed into place a moment later, before anything reads them), and the reading (or an alert)
// starts after it. Here every detached start (`setsid -f`) is held until the test
// opens a gate, so a hook that waited for the reading's start would not have returned.
TEST_F(VoiceScriptTest, TheStopHookReturnsBeforeTheReadingStarts) {
  const fs::path gate = root_ / "gate-open";
  const fs::path held = root_ / "held";
  fs::create_directories(root_ / "gated");
  root_.write("gated/setsid",
              "#!/bin/sh\n"
              "if [ \"$1\" = -f ]; then\n"
              "  touch \"" + held.string() + "\"\n"
              "  i=0\n"
              "  while [ ! -e \"" + gate.string() + "\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done\n"
              "  [ -e \"" + gate.string() + "\" ] || exit 1\n"
              "fi\n"
              "exec /usr/bin/setsid \"$@\"\n");
  fs::permissions(root_ / "gated/setsid", fs::perms::owner_all);
  setEnv("PATH", (root_ / "gated").string() + ":" + std::string(std::getenv("PATH")));

  struct Case {
    std::string name;
    std::string setting;  // "on": read aloud; "off": only an alert for a question
  };
  for (const auto& c : {Case{"reading", "on"}, Case{"alert", "off"}}) {
    SCOPED_TRACE(c.name);
    fs::remove(gate);
    fs::remove(held);
    ASSERT_EQ(run({c.setting}).exitStatus, 0);
    const auto hook = run({"stop-hook"}, hookInput(claudeTranscript("The parser is fixed.", "Shall I go on?"), c.name));
    ASSERT_EQ(hook.exitStatus, 0) << hook.standardError;
    EXPECT_EQ(hook.standardError, "");
    EXPECT_EQ(readOr(replies() / (c.name + ".txt")), "The parser is fixed.\n\nShall I go on?");
    ASSERT_TRUE(waitFor([&] { return fs::exists(held); })) << "the start is never made";
    EXPECT_FALSE(fs::exists(state() / ".speaker")) << "the reading started before the gate opened";
    root_.write("gate-open", "");
    ASSERT_TRUE(waitFor([&] { return !players().empty() && idle(); }, 60s)) << "the " << c.name << " is never heard";
    fs::remove(root_ / "player.log");
  }
  EXPECT_EQ(historyLines(), 1u) << "the reading is kept in the history, the alert is not";
}

// install-voice says on its standard output why there is no larger voice here, as install.log does,
// and fails: no voice was installed. Where install.log cannot be written (a folder stands at its
// name) the output says it alone, without bash's words.
// The usage asked for (help, --help, -h) goes to standard output with status 0, --version says the
// version the programs say; no command is a usage error (standard error, 2), an unknown command
// says so on standard error with status 1.
TEST_F(VoiceScriptTest, HelpAndVersionAreAnsweredOnStandardOutput) {
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string output;  // how standard output begins
    std::string error;   // how standard error begins
  } cases[] = {
      {{"help"}, 0, "usage: voice.sh <command> [arguments]\n", ""},
      {{"--help"}, 0, "usage: voice.sh <command> [arguments]\n", ""},
      {{"-h"}, 0, "usage: voice.sh <command> [arguments]\n", ""},
      {{"--version"}, 0, "voice.sh " + std::string(corvane::kVersion) + "\n", ""},
      {{}, 2, "", "usage: voice.sh <command> [arguments]\n"},
      {{"--verbose"}, 1, "", "voice.sh: unknown command: --verbose (voice.sh help lists them)\n"},
  };
  for (const auto& c : cases) {
    const std::string what = c.arguments.empty() ? "no command" : c.arguments.front();
    const auto result = run(c.arguments);
    EXPECT_EQ(result.exitStatus, c.status) << what << ": " << result.standardError;
    EXPECT_EQ(result.standardOutput.substr(0, c.output.size()), c.output) << what;
    EXPECT_EQ(result.standardOutput.empty(), c.output.empty()) << what << ": " << result.standardOutput;
    EXPECT_EQ(result.standardError.substr(0, c.error.size()), c.error) << what;
    EXPECT_EQ(result.standardError.empty(), c.error.empty()) << what << ": " << result.standardError;
  }
}

TEST_F(VoiceScriptTest, InstallVoiceSaysWhyOnItsOutput) {
  const std::string why = "The larger local voice is not available on this computer; Rivaru is the local voice here.\n";
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder at install.log" : "install.log");
    if (folder) root_.write("data/Corvane/install.log/kept", "the user's");
    const auto result = run({"install-voice"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, why);
    EXPECT_EQ(result.standardError, "");
    EXPECT_EQ(readOr(state() / (folder ? "install.log/kept" : "install.log")), folder ? "the user's" : why + "failed\n");
    fs::remove_all(state() / "install.log");
  }
}

TEST_F(VoiceScriptTest, StopHookStoresTheReplyAndSpeaksItThroughTheWholeRoad) {
  const std::string finalText =
      "## Done\n\nI fixed **the parser** in `src/parse/list.cpp`. See https://github.com/x/y/pull/3 for details.\n\n"
      "```python\nprint('hi')\n```\n\n- Nested lists now work.\n- Tests pass";
  const auto started = run({"stop-hook"}, hookInput(claudeTranscript(finalText, "Anything else?")));
  ASSERT_EQ(started.exitStatus, 0) << started.standardError;
  EXPECT_EQ(started.standardOutput, "");

  // The reply's files: the text of the last answer after the tool's result, the project's name.
  EXPECT_EQ(readOr(replies() / "session-1.txt"), finalText + "\n\nAnything else?");
  EXPECT_EQ(readOr(replies() / "session-1.name"), "parser");

  // Watch the state folder while the road runs.
  bool sawThinking = false, sawSpeaking = false;
  std::vector<long long> positions;
  ASSERT_TRUE(waitFor(
      [&] {
        sawThinking = sawThinking || fs::exists(state() / "thinking");
        const std::string speaking = readOr(state() / "speaking");
        if (!speaking.empty()) {
          EXPECT_EQ(speaking, "session-1");
          sawSpeaking = true;
        }
        const std::string pos = readOr(state() / "playpos");
        if (!pos.empty() && (positions.empty() || std::stoll(pos) != positions.back())) positions.push_back(std::stoll(pos));
        return historyLines() == 1 && idle();
      },
      60s));
  EXPECT_TRUE(sawThinking);
  EXPECT_TRUE(sawSpeaking);
  ASSERT_GE(positions.size(), 3u) << "playpos should grow while the reply plays";
  for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_GT(positions[i], positions[i - 1]);

  // Captions: the reply made speakable, one chunk a line; each line was one speech request, in the
  // words its voice is given (the dots of a file's and a host's name said).
  const auto captions = linesOf(readOr(state() / "captions"));
  ASSERT_FALSE(captions.empty());
  std::string spoken;
  for (const auto& line : captions) spoken += (spoken.empty() ? "" : " ") + line;
  EXPECT_EQ(spoken,
            "Done. I fixed the parser in list.cpp. See a link to github.com for details. Here is a code block in python. "
            "Nested lists now work. Tests pass. Anything else?");
  EXPECT_EQ(captions.front(), "Done.") << "the first sentence goes alone, so the first sound comes soon";
  const auto requests = serverRequests();
  ASSERT_EQ(requests.size(), captions.size());
  std::string given;
  for (std::size_t i = 0; i < captions.size(); ++i) {
    given += (given.empty() ? "" : " ") + requests[i]["input"].get<std::string>();
    EXPECT_EQ(requests[i]["voice"], "af_heart");
  }
  EXPECT_EQ(given,
            "Done. I fixed the parser in list dot cpp. See a link to github dot com for details. Here is a code block in python. "
            "Nested lists now work. Tests pass. Anything else?");

  // Marks: where each caption line's audio begins in the stream (the stand-in server answers 960
  // bytes for each byte of a request's text); the player heard all of it.
  const auto marks = linesOf(readOr(state() / "marks"));
  ASSERT_EQ(marks.size(), captions.size());
  long long offset = 0;
  for (std::size_t i = 0; i < captions.size(); ++i) {
    EXPECT_EQ(marks[i], std::to_string(offset));
    offset += 960LL * static_cast<long long>(requests[i]["input"].get<std::string>().size());
  }
  EXPECT_EQ(fs::file_size(root_ / "capture.raw"), static_cast<std::uintmax_t>(offset));
  EXPECT_EQ(positions.back(), offset);
  const auto player = players();
  ASSERT_EQ(player.size(), 1u);
  EXPECT_EQ(player[0]["args"], json({"--pos", (state() / "playpos").string(), "--at", "0", "--speed", "1", "--volume", "1"}));

  // The island: started with the key, the project and the caption file, and the script's path;
  // ended when the reply had been heard.
  waitForIslandTerms(1);
  const auto islandLog = island();
  ASSERT_EQ(islandLog.size(), 6u) << readOr(root_ / "island.log");
  EXPECT_EQ(islandLog[1], "key=session-1");
  EXPECT_EQ(islandLog[2], "project=parser");
  EXPECT_EQ(islandLog[3], "captions=" + (state() / "captions").string());
  EXPECT_EQ(islandLog[4], "voice_sh=" + script());
  EXPECT_EQ(islandLog[5].substr(0, 5), "term ");

  // One history line with what was spoken; the reply counts as heard.
  const json history = json::parse(linesOf(readOr(state() / "history.jsonl")).at(0));
  EXPECT_EQ(history["project"], "parser");
  EXPECT_EQ(history["text"], spoken);
  EXPECT_TRUE(history["at"].is_number());
  EXPECT_NEAR(history["at"].get<double>(), double(std::time(nullptr)), 60);
  EXPECT_TRUE(fs::exists(replies() / "session-1.heard"));
  // No writer here: the reply was read as written, the "full" level.
  EXPECT_EQ(readOr(state() / "lastsrc"), (replies() / "session-1.txt").string() + "\nfull\n");

  // The server was started on demand and is still there for the next reply.
  const std::string server = readOr(state() / ".server");
  ASSERT_FALSE(server.empty());
  EXPECT_TRUE(processAlive(std::stoi(server)));
  ASSERT_EQ(run({"read"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return historyLines() == 2 && idle(); }));
  EXPECT_EQ(readOr(state() / ".server"), server) << "a running server is reused";
}

// The functions and the global variables that bash has once it has read `text` (run without
// arguments, so that it takes no dispatch): each function's body as `declare -f` prints it.
struct ScriptDefinitions {
  std::map<std::string, std::string> functions;
  std::set<std::string> variables;
};

// The stop hook and the speaker are dispatched before bash reads the rest of the script: every
// function they can run, and every global variable those functions use, must be defined before
// their dispatch, or a rarely taken branch would fail with "command not found" or an empty
// setting. Checked on the script's text: whatever a function defined before a dispatch names
// (in its body, its traps and its messages alike) may not be a function or a global of the part
// after it.
TEST_F(VoiceScriptTest, TheStopHookAndTheSpeakerUseOnlyWhatIsDefinedBeforeTheirDispatch) {
  const std::string text = readFile(script());
  const auto definitionsIn = [&](const std::string& part, const std::string& name) {
    const auto file = root_.write(name, part + "\ncompgen -v | sed 's/^/variable /'\ndeclare -f\n");
    testsupport::ProcessOptions options;
    options.environment = environment_;
    const auto result = testsupport::runProcess({"bash", file.string()}, options);
    EXPECT_EQ(result.exitStatus, 0) << name << ": " << result.standardError;
    ScriptDefinitions out;
    std::string current;
    const std::regex header("^([A-Za-z_][A-Za-z0-9_]*) \\(\\) $");
    for (const auto& line : linesOf(result.standardOutput)) {
      std::smatch match;
      if (current.empty() && line.rfind("variable ", 0) == 0) {
        out.variables.insert(line.substr(9));
      } else if (std::regex_match(line, match, header)) {
        current = match[1];
        out.functions[current];
      } else if (!current.empty()) {
        out.functions[current] += line + "\n";
      }
    }
    return out;
  };
  const std::string mainCall = "\nmain \"$@\"\n";
  ASSERT_TRUE(text.ends_with(mainCall));
  const auto whole = definitionsIn(text.substr(0, text.size() - mainCall.size() + 1), "whole.sh");
  ASSERT_TRUE(whole.functions.contains("main") && whole.functions.contains("cmd_connect"));

  const std::regex word("[A-Za-z_][A-Za-z0-9_]*");
  for (const auto& [command, entry] : std::map<std::string, std::string>{{"stop-hook", "cmd_stop_hook"}, {"__speak", "speaker_main"}}) {
    SCOPED_TRACE(command);
    const auto at = text.find("\nif [[ ${1:-} == " + command + " ]]; then\n");
    ASSERT_NE(at, std::string::npos) << "no dispatch of " << command;
    const auto head = definitionsIn(text.substr(0, at + 1), command + ".sh");
    ASSERT_TRUE(head.functions.contains(entry));
    EXPECT_LT(head.functions.size(), whole.functions.size()) << "the rest of the script is read as well";
    for (const auto& [name, body] : head.functions) {
      for (auto it = std::sregex_iterator(body.begin(), body.end(), word); it != std::sregex_iterator(); ++it) {
        const std::string used = it->str();
        EXPECT_FALSE(whole.functions.contains(used) && !head.functions.contains(used))
            << name << " runs " << used << ", which is defined after the dispatch of " << command;
        EXPECT_FALSE(whole.variables.contains(used) && !head.variables.contains(used))
            << name << " uses " << used << ", which is set after the dispatch of " << command;
      }
    }
  }
}

TEST_F(VoiceScriptTest, TheReplyComesFromEitherAgentsTranscriptAndLateLinesAreAwaited) {
  ASSERT_EQ(run({"off"}).exitStatus, 0);  // store only
  struct Case {
    std::string name;
    std::string transcript;
    std::string expected;
  };
  const json codexUser = {{"type", "response_item"},
                          {"payload", {{"type", "message"}, {"role", "user"}, {"content", json::array({{{"type", "input_text"}, {"text", "go"}}})}}}};
  const json codexAnswer = {
      {"type", "response_item"},
      {"payload", {{"type", "message"}, {"role", "assistant"}, {"content", json::array({{{"type", "output_text"}, {"text", "Codex is done."}}})}}}};
  const json codexCall = {{"type", "response_item"}, {"payload", {{"type", "function_call"}, {"name", "shell"}}}};
  const json claudeString = {{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", "Plain string reply."}}}};
  const json sidechain = {{"type", "assistant"},
                          {"isSidechain", true},
                          {"message", {{"role", "assistant"}, {"content", "A subagent's words."}}}};
  const json user = {{"type", "user"}, {"message", {{"role", "user"}, {"content", "hi"}}}};
  const Case cases[] = {
      {"codex", codexUser.dump() + "\n" + codexCall.dump() + "\n" + codexAnswer.dump() + "\n", "Codex is done."},
      {"string content", user.dump() + "\n" + claudeString.dump() + "\n", "Plain string reply."},
      {"sidechain skipped", user.dump() + "\n" + claudeString.dump() + "\n" + sidechain.dump() + "\n", "Plain string reply."},
      {"garbage line skipped", user.dump() + "\n" + claudeString.dump() + "\n{\"type\":\"assis\n", "Plain string reply."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run({"stop-hook"}, hookInput(c.transcript, "k1"));
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(readOr(replies() / "k1.txt"), c.expected);
  }

  // The hook's own copy of the last message wins over the transcript.
  const auto given = json{{"session_id", "k2"}, {"last_assistant_message", "From the hook."}, {"cwd", "/x/proj"}};
  ASSERT_EQ(run({"stop-hook"}, given.dump()).exitStatus, 0);
  EXPECT_EQ(readOr(replies() / "k2.txt"), "From the hook.");
  EXPECT_EQ(readOr(replies() / "k2.name"), "proj");

  // The hook ran before the reply reached the transcript: the script waits for it (here as long as
  // a loaded machine may take to write it; three seconds by default).
  const auto path = root_.write("late.jsonl", user.dump() + "\n");
  std::thread writer([&] {
    std::this_thread::sleep_for(600ms);
    std::ofstream(path, std::ios::app) << claudeString.dump() << "\n";
  });
  setEnv("VOICE_TRANSCRIPT_WAIT", "120");
  const auto late = run({"stop-hook"}, json{{"session_id", "k3"}, {"transcript_path", path.string()}, {"cwd", "/p"}}.dump());
  setEnv("VOICE_TRANSCRIPT_WAIT", std::nullopt);
  writer.join();
  EXPECT_EQ(late.exitStatus, 0);
  EXPECT_EQ(readOr(replies() / "k3.txt"), "Plain string reply.");

  // Bad input: a clear error, nothing stored, never the agent-blocking status 2.
  struct Bad {
    std::string input;
    std::string message;
  };
  const Bad bad[] = {
      {"not json", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {R"({"session_id":"k4"})", "names no transcript"},
      {R"({"session_id":"k4","transcript_path":"/nonexistent/t.jsonl"})", "cannot read the transcript"},
  };
  for (const auto& b : bad) {
    const auto result = run({"stop-hook"}, b.input);
    EXPECT_EQ(result.exitStatus, 1) << b.input;
    EXPECT_NE(result.standardError.find(b.message), std::string::npos) << result.standardError;
  }
  EXPECT_FALSE(fs::exists(replies() / "k4.txt"));
  EXPECT_TRUE(serverRequests().empty()) << "nothing is spoken while auto-reading is off";
}

// The agent waits for the hook: it reads the transcript's end, not all of it, so that its time does
// not grow with the transcript. A last turn longer than the first piece read is still found whole.
// What the hook read, its programs included, is its process's "rchar" (reaped children count).
TEST_F(VoiceScriptTest, TheStopHookReadsOnlyTheTranscriptsEnd) {
  ASSERT_EQ(run({"off"}).exitStatus, 0);  // store only
  const json user = {{"type", "user"}, {"message", {{"role", "user"}, {"content", "Write the file."}}}};
  const json earlier = {{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", std::string(4000, 'x')}}}};
  const json call = {{"type", "assistant"},
                     {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "tool_use"}, {"name", "Write"},
                                                                                     {"input", {{"content", std::string(400'000, 'y')}}}}})}}}};
  const json answer = {{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", "Written."}}}};
  std::string transcript;
  while (transcript.size() < 16'000'000) transcript += user.dump() + "\n" + earlier.dump() + "\n";
  transcript += user.dump() + "\n" + call.dump() + "\n" + answer.dump() + "\n";
  testsupport::ProcessOptions options;
  options.environment = environment_;
  options.standardInput = hookInput(transcript, "far");
  options.workingDirectory = root_.path().string();
  const auto hook = testsupport::runProcess(
      {"setsid", "-w", "bash", "-c", "bash \"$0\" stop-hook; status=$?; grep '^rchar:' /proc/$$/io; exit $status", script()},
      options);
  EXPECT_EQ(hook.exitStatus, 0) << hook.standardError;
  EXPECT_TRUE(testsupport::waitForLandedReplies(replies()));
  EXPECT_EQ(readOr(replies() / "far.txt"), "Written.");
  std::smatch read;
  ASSERT_TRUE(std::regex_search(hook.standardOutput, read, std::regex("rchar: ([0-9]+)"))) << hook.standardOutput;
  EXPECT_LT(std::stoull(read[1]), 4'000'000u) << "the hook read the 16 MB transcript, not its end";
}

// The agent waits for its Stop hook however large the transcript or the message: the hook reads no
// more than the transcript's last 4 MB, and keeps no more than 2 MiB of a reply (far more than is
// ever read or summarised): a longer one is cut (at a white space, never inside a character) and
// ends with the sentence a cut text ends with, whether awk or jq (a \u escape) read it. A last turn
// that began further back is read from the answers in that end; a last line longer than that end
// (its start unseen), an end with no prompt and no answer, or bytes that are no JSON are refused at
// once, with the reason, instead of being waited for. The fixtures are made here; the deadline
// only guards.
TEST_F(VoiceScriptTest, AHugeTranscriptOrMessageIsReadWithinBoundsWithoutHoldingTheAgent) {
  ASSERT_EQ(run({"off"}).exitStatus, 0);  // store only
  constexpr std::size_t kKept = 2 * 1024 * 1024;
  const std::string cut = "\n\nThe rest is too long to read aloud.";
  const auto user = [](const std::string& text) {
    return json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}}.dump() + "\n";
  };
  const auto answer = [](const std::string& text) {
    return json{{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}}}}
               .dump() +
           "\n";
  };
  // What a reply of many words is kept as: its first kKept bytes up to their last blank.
  const auto keptOf = [&](const std::string& text) {
    const std::string head = text.substr(0, kKept);
    return head.substr(0, head.rfind(' ')) + cut;
  };
  std::string words;
  while (words.size() < 20'000'000) words += "The parser reads nested lists and quoted strings again. ";
  std::string noReply;
  const std::string progress = json{{"type", "progress"}, {"data", {{"note", std::string(300, 'p')}}}}.dump() + "\n";
  while (noReply.size() < 20'000'000) noReply += progress;
  std::string random(5'000'000, '\0');
  std::mt19937 bytes(110);
  for (char& c : random) c = static_cast<char>(bytes() & 0xff);
  std::string farTurn = user("Go on.") + answer("Early words.");
  const std::string call = json{{"type", "assistant"},
                                {"message", {{"role", "assistant"}, {"content", json::array({{{"type", "tool_use"}, {"name", "Read"},
                                                                                             {"input", {{"c", std::string(1000, 'y')}}}}})}}}}
                               .dump() +
                           "\n";
  while (farTurn.size() < 5'000'000) farTurn += call;
  farTurn += answer("Late words.") + answer("Done.");
  // One character of two bytes after an odd one: the cut falls inside a character.
  std::string accents = "x";
  for (int i = 0; i < 1'500'000; ++i) accents += "\xc3\xa9";
  // A character of two bytes that ends exactly at the cut, no white space before it: kept whole.
  const std::string edge = std::string(kKept - 2, 'x') + "\xc3\xa9" + std::string(10, 'y');
  // The hook's input for a transcript of its own (the inputs are all made first).
  const auto hookFor = [&](const std::string& key, const std::string& transcript) {
    const auto path = root_.write(key + ".jsonl", transcript);
    return json{{"session_id", key}, {"transcript_path", path.string()}, {"cwd", "/p/parser"}, {"hook_event_name", "Stop"}}.dump();
  };
  const std::string refused = "hold no prompt and no answer (a line longer than that is not read): nothing is read";

  struct Case {
    std::string key;          // the hook's session, which names the reply
    std::string input;        // the hook's input
    int status;
    std::string stored;       // the reply kept; empty: none
    std::string said;         // on standard error
  };
  const Case cases[] = {
      {"one-20-MB-line", hookFor("one-20-MB-line", user("Write it all.") + answer(words)), 1, "", refused},
      {"no-reply-in-20-MB", hookFor("no-reply-in-20-MB", noReply), 1, "", refused},
      {"random-5-MB", hookFor("random-5-MB", random), 1, "", refused},
      {"message-15-MB",
       json{{"session_id", "message-15-MB"}, {"cwd", "/p/parser"}, {"last_assistant_message", words.substr(0, 15'000'000)}}.dump(), 0,
       keptOf(words), ""},
      {"long-reply", hookFor("long-reply", user("Go.") + answer(words.substr(0, 3'000'000))), 0, keptOf(words), ""},
      {"long-reply-read-by-jq", hookFor("long-reply-read-by-jq", user("Go.") + answer("\x1b" + words.substr(0, 3'000'000))), 0,
       keptOf("\x1b" + words), ""},
      {"long-word", hookFor("long-word", user("Go.") + answer(accents)), 0, accents.substr(0, kKept - 1) + cut, ""},
      {"character-ending-at-the-cut", hookFor("character-ending-at-the-cut", user("Go.") + answer(edge)), 0,
       edge.substr(0, kKept) + cut, ""},
      {"last-turn-of-5-MB", hookFor("last-turn-of-5-MB", farTurn), 0, "Late words.\n\nDone.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string& key = c.key;
    const auto result = run({"stop-hook"}, c.input, 120s);
    ASSERT_FALSE(result.timedOut) << "the hook held the agent";
    EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
    if (c.said.empty()) {
      EXPECT_EQ(result.standardError, "");
    } else {
      EXPECT_NE(result.standardError.find(c.said), std::string::npos) << result.standardError;
    }
    if (c.stored.empty()) {
      EXPECT_FALSE(fs::exists(replies() / (key + ".txt")));
    } else {
      const std::string stored = readOr(replies() / (key + ".txt"));
      EXPECT_EQ(stored.size(), c.stored.size());
      EXPECT_TRUE(stored == c.stored) << stored.substr(0, 80) << " ... " << stored.substr(stored.size() - std::min<std::size_t>(stored.size(), 80));
    }
  }
}

// An input over 1 MiB is kept in a file of the state folder while it is read: a new one, made
// exclusively and this account's alone, and removed at once. A link planted where such a file was
// once kept (.hook-input.<pid>) is not followed, and nothing is left behind, not even by a hook
// killed while its input still comes.
TEST_F(VoiceScriptTest, ALongHookInputFollowsNoPlantedLinkAndLeavesNothingBehind) {
  ASSERT_EQ(run({"off"}).exitStatus, 0);  // store only
  std::string words;
  while (words.size() < 1'500'000) words += "The parser reads nested lists. ";
  const auto input =
      root_.write("long-input.json", json{{"session_id", "long"}, {"cwd", "/p/parser"}, {"last_assistant_message", words}}.dump());
  const auto outside = root_.write("outside.txt", "untouched");
  testsupport::ProcessOptions options;
  options.environment = environment_;
  options.environment["STATE"] = state().string();
  options.environment["SCRIPT"] = script();
  options.environment["INPUT"] = input.string();
  options.environment["OUTSIDE"] = outside.string();
  options.timeout = 120s;
  const auto leftOver = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(state())) {
      if (entry.path().filename().string().starts_with(".hook-input") && !fs::is_symlink(entry.symlink_status())) {
        found.push_back(entry.path().filename().string());
      }
    }
    return found;
  };

  // The hook's own process id names the planted link (exec keeps it).
  const auto planted = testsupport::runProcess(
      {"setsid", "-w", "bash", "-c", R"(ln -s "$OUTSIDE" "$STATE/.hook-input.$$" && exec bash "$SCRIPT" stop-hook <"$INPUT")"},
      options);
  EXPECT_EQ(planted.exitStatus, 0) << planted.standardError;
  EXPECT_TRUE(testsupport::waitForLandedReplies(replies()));
  EXPECT_TRUE(readOr(replies() / "long.txt").starts_with("The parser reads nested lists.")) << "the reply is stored";
  EXPECT_EQ(readOr(outside), "untouched");
  EXPECT_TRUE(leftOver().empty());

  // Killed, with the hook's helpers, while the rest of its input is still awaited.
  const auto killed = testsupport::runProcess({"setsid", "-w", "bash", "-c", R"(
mkfifo "$STATE/../in"
bash "$SCRIPT" stop-hook <"$STATE/../in" &
hook=$!
exec 3>"$STATE/../in"
cat -- "$INPUT" >&3
sleep 1
pkill -KILL -P "$hook"
kill -KILL "$hook"
wait "$hook"
exit 0)"},
                                              options);
  EXPECT_EQ(killed.exitStatus, 0) << killed.standardError;
  EXPECT_TRUE(leftOver().empty());
}

// The stop hook writes its reply's files beside their places and its forked part renames them in
// the order they were written: a hook that lands late never puts its older text over the one a
// later hook has put there, a staged removal removes, and a failed store leaves nothing behind.
// Run on the script's own functions (its part up to the hook's dispatch).
TEST_F(VoiceScriptTest, AStagedReplyLandsInOrderAndNeverOverAYoungerOne) {
  const std::string text = readFile(script());
  const auto at = text.find("\nif [[ ${1:-} == stop-hook ]]; then\n");
  ASSERT_NE(at, std::string::npos);
  const auto head = root_.write("head.sh", text.substr(0, at + 1));
  const auto test = root_.write("staging.sh", R"sh(. "$1"
dir=$STATE/replies
mkdir -p -- "$dir"
printf 'gone soon' >"$dir/k.app"
stage_text "$dir/k.name" "parser" && stage_text "$dir/k.txt" "The older reply." || exit 3
late=("${STAGED[@]}")
STAGED=()
sleep 0.05
stage_removal "$dir/k.app" && stage_text "$dir/k.txt" "The newer reply." || exit 4
land_staged || exit 5
STAGED=("${late[@]}")
land_staged || exit 6
stage_text "$dir/other.txt" "Never stored." || exit 7
discard_staged
printf '%s|' "$(cat -- "$dir/k.txt")" "$(cat -- "$dir/k.name")"
ls -A -- "$dir" | paste -sd ' '
)sh");
  testsupport::ProcessOptions options;
  options.environment = environment_;
  const auto result = testsupport::runProcess({"bash", test.string(), head.string()}, options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(result.standardOutput, "The newer reply.|parser|k.name k.txt\n");
}

// Hook inputs as both agents send them, and the reply each one yields. The hook reads the end of
// the transcript first and all of it only when the last prompt lies further back; the transcript
// path is taken from the parsed input even when the JSON spells it with escapes.
TEST_F(VoiceScriptTest, EveryHookInputYieldsTheLastReplyOfItsAgent) {
  ASSERT_EQ(run({"off"}).exitStatus, 0);  // store only
  const auto line = [](const json& value) { return value.dump() + "\n"; };
  const auto user = [&](const json& content) {
    return line({{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}});
  };
  const auto assistant = [&](const json& content) {
    return line({{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", content}}}});
  };
  const auto textBlock = [](const std::string& text) { return json::array({{{"type", "text"}, {"text", text}}}); };
  // About 2 MB of earlier turns: prompts, answers with tool calls and long tool results.
  std::string earlier;
  for (int turn = 0; earlier.size() < 2'000'000; ++turn) {
    earlier += user("Look at part " + std::to_string(turn));
    earlier += assistant(json::array({{{"type", "text"}, {"text", "Reading part " + std::to_string(turn) + "."}},
                                      {{"type", "tool_use"}, {"id", "t"}, {"name", "Read"}, {"input", json::object()}}}));
    earlier += user(json::array({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", std::string(20'000, 'x')}}}));
  }
  const std::string bigEdit(400'000, 'y');  // one tool call larger than the end the hook reads first

  struct Case {
    std::string name;
    std::string transcript;
    json input;  // "transcript_path" is added unless the input names its own
    std::string rawInput;  // used instead of `input` when set
    std::string key;
    std::string project;
    std::string reply;  // empty: nothing is stored
  };
  const std::string path = (root_.path() / "t.jsonl").string();
  std::string escapedPath;
  for (const char c : path) escapedPath += c == '/' ? std::string("\\/") : std::string(1, c);
  const Case cases[] = {
      {"Claude Code, 2 MB transcript: the answers after the last tool result",
       earlier + user("Now tidy up.") + assistant(textBlock("Let me look.")) + user(json::array({{{"type", "tool_result"}, {"content", "ok"}}})) +
           assistant(textBlock("Tidied up.")) + assistant(textBlock("Anything else?")),
       {{"session_id", "big"}, {"cwd", "/home/u/parser"}, {"hook_event_name", "Stop"}, {"stop_hook_active", false}}, "", "big",
       "parser", "Tidied up.\n\nAnything else?"},
      {"the last prompt lies before a long tool call: the whole transcript is read",
       earlier + user("Write the file.") +
           assistant(json::array({{{"type", "text"}, {"text", "Writing it."}},
                                  {{"type", "tool_use"}, {"id", "e"}, {"name", "Write"}, {"input", {{"content", bigEdit}}}}})) +
           assistant(textBlock("Written.")),
       {{"session_id", "long-call"}, {"cwd", "/p/app"}}, "", "long-call", "app", "Writing it.\n\nWritten."},
      {"no prompt at all: every answer", assistant(textBlock("One.")) + assistant("Two."),
       {{"session_id", "no-prompt"}, {"cwd", "/p"}}, "", "no-prompt", "p", "One.\n\nTwo."},
      {"blank answers are left out", user("go") + assistant(textBlock("Kept.")) + assistant(textBlock(" \n ")) + assistant(json::array()),
       {{"session_id", "blank"}, {"cwd", "/p"}}, "", "blank", "p", "Kept."},
      {"Codex: the hook's last_assistant_message wins over the transcript", user("go") + assistant("From the transcript."),
       {{"session_id", "cx"}, {"cwd", "/w/codex-proj"}, {"hook_event_name", "Stop"}, {"turn_id", "3"},
        {"last_assistant_message", "From the hook.\n\n"}},
       "", "cx", "codex-proj", "From the hook.\n\n"},
      {"an empty last_assistant_message reads the transcript", user("go") + assistant("From the transcript."),
       {{"session_id", "cx2"}, {"cwd", "/w"}, {"last_assistant_message", ""}}, "", "cx2", "w", "From the transcript."},
      {"a last_assistant_message that is not text reads the transcript", user("go") + assistant("From the transcript."),
       {{"session_id", "cx3"}, {"cwd", "/w"}, {"last_assistant_message", 42}}, "", "cx3", "w", "From the transcript."},
      {"NULs are taken out of the message", "", {{"session_id", "nul"}, {"cwd", "/w"}, {"last_assistant_message", std::string("A\0B", 3)}},
       "", "nul", "w", "AB"},
      {"a message of white space stores nothing", "", {{"session_id", "space"}, {"cwd", "/w"}, {"last_assistant_message", " \n\t "}},
       "", "space", "", ""},
      {"a transcript path spelled with escapes", user("go") + assistant("Escaped path."), json(),
       R"({"session_id":"esc","cwd":"\/w\/esc","transcript_path":")" + escapedPath + R"("})", "esc", "esc", "Escaped path."},
      {"UTF-8 in the session, the folder and the reply", user("go") + assistant("Grüße, café — 你好."),
       {{"session_id", "sitzung-ü"}, {"cwd", "/home/u/Grüße/"}}, "", "sitzung---", "Grüße", "Grüße, café — 你好."},
      {"no session id and no folder", user("go") + assistant("Anonymous."), {{"session_id", 7}, {"cwd", json::array({"x"})}}, "",
       "reply", "Claude", "Anonymous."},
      {"escaped quotes, backslashes, slashes, tabs and line ends",
       user("go") + R"({"type":"assistant","message":{"content":[{"type":"text","text":"Say \"hi\"\tto C:\\dir\\ and a\/b\n\\n."}]}})" "\n",
       {{"session_id", "escapes"}, {"cwd", "/p"}}, "", "escapes", "p", "Say \"hi\"\tto C:\\dir\\ and a/b\n\\n."},
      {"\\u escapes, a surrogate pair among them", user("go") + R"({"type":"assistant","message":{"content":"Gr\u00fc\u00dfe \ud83d\ude00 \u0022ok\u0022"}})" "\n",
       {{"session_id", "unicode"}, {"cwd", "/p"}}, "", "unicode", "p", "Grüße 😀 \"ok\""},
      {"a member named twice: the last one counts",
       user("go") + R"({"type":"assistant","message":{"content":"First."},"message":{"content":"Second."}})" "\n",
       {{"session_id", "twice"}, {"cwd", "/p"}}, "", "twice", "p", "Second."},
      {"a hook input spread over lines, its message with escapes", "", json(),
       "{\n  \"session_id\": \"lines\",\n  \"cwd\": \"/w/lines\",\n  \"last_assistant_message\": \"Café \\\"open\\\".\\n\\tOK\"\n}\n",
       "lines", "lines", "Café \"open\".\n\tOK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root_.write("t.jsonl", c.transcript);
    json input = c.input;
    if (!c.input.is_null() && !c.input.contains("transcript_path")) input["transcript_path"] = path;
    const auto result = run({"stop-hook"}, c.rawInput.empty() ? input.dump() : c.rawInput);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(readOr(replies() / (c.key + ".txt"), "<none>"), c.reply.empty() ? "<none>" : c.reply);
    if (!c.reply.empty()) {
      EXPECT_EQ(readOr(replies() / (c.key + ".name")), c.project);
    }
  }

  // A reply of the same agent replaces the text; its name follows a new folder.
  root_.write("t.jsonl", user("go") + assistant("Second."));
  ASSERT_EQ(run({"stop-hook"}, json{{"session_id", "blank"}, {"cwd", "/p/other"}, {"transcript_path", path}}.dump()).exitStatus, 0);
  EXPECT_EQ(readOr(replies() / "blank.txt"), "Second.");
  EXPECT_EQ(readOr(replies() / "blank.name"), "other");

  // Input over the 16 MiB limit: a clear error, nothing stored.
  const auto huge = run({"stop-hook"}, R"({"session_id":"huge","last_assistant_message":")" + std::string(16 * 1024 * 1024, 'z') + "\"}");
  EXPECT_EQ(huge.exitStatus, 1);
  EXPECT_NE(huge.standardError.find("larger than 16777216 bytes"), std::string::npos) << huge.standardError;
  EXPECT_FALSE(fs::exists(replies() / "huge.txt"));
}

// The stop hook notes which agent a reply came from, for the island's media controls, as the
// place of its transcript tells: Codex keeps its sessions in its home ($CODEX_HOME, else ~/.codex),
// Claude Code in ~/.claude/projects. A hook that names no transcript is Claude Code's, as before.
TEST_F(VoiceScriptTest, TheStopHookNotesTheAgentOfEachReply) {
  ASSERT_EQ(run({"off"}).exitStatus, 0);  // store only
  const std::string transcript = claudeTranscript("Done.", "Anything else?");
  struct Case {
    const char* name;
    std::string transcriptPath;  // relative to the test's home; empty: the input names none
    const char* codexHome;       // CODEX_HOME; "" for none
    const char* agent;
  };
  const std::string otherHome = (root_.path() / "codex-home").string();
  const Case cases[] = {
      {"a Codex session", ".codex/sessions/2026/12/17/rollout-1.jsonl", "", "Codex"},
      {"a Claude Code project", ".claude/projects/-p-parser/s1.jsonl", "", "Claude Code"},
      {"Codex with its home moved", "../codex-home/sessions/rollout-2.jsonl", otherHome.c_str(), "Codex"},
      {"Codex's home moved, a transcript in the old one", ".codex/sessions/rollout-3.jsonl", otherHome.c_str(), "Claude Code"},
      {"a folder whose name only begins like Codex's home", ".codex-old/sessions/rollout-4.jsonl", "", "Claude Code"},
      {"no transcript: the hook's own message", "", "", "Claude Code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setEnv("CODEX_HOME", c.codexHome);
    json input = {{"session_id", "tab-1"}, {"cwd", "/p/parser"}, {"hook_event_name", "Stop"}};
    if (c.transcriptPath.empty()) {
      input["last_assistant_message"] = "Done.";
    } else {
      const fs::path path = home() / c.transcriptPath;
      fs::create_directories(path.parent_path());
      std::ofstream(path) << transcript;
      input["transcript_path"] = path.lexically_normal().string();
    }
    const auto result = run({"stop-hook"}, input.dump());
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // The same tab's replies come in turn from each agent: the note follows the latest.
    EXPECT_EQ(readOr(replies() / "tab-1.agent", "<none>"), c.agent);
  }
}

// An agent's new prompt stops its own reply if that one is being read, and no other.
TEST_F(VoiceScriptTest, APromptStopsOnlyTheReplyOfItsOwnAgent) {
  setEnv("FAKE_PLAY_RATE", "48000");  // real time: the reply lasts many seconds
  std::string reply;
  for (int i = 0; i < 20; ++i) reply += "The reply says sentence " + std::to_string(i) + " aloud. ";
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript(reply, "End."), "agent-a")).exitStatus, 0);
  // The player starts first and `speaking` is written just after it: wait for both.
  ASSERT_TRUE(waitFor([&] {
    return fs::exists(state() / "playpos") && !players().empty() && readOr(state() / "speaking") == "agent-a";
  })) << readOr(state() / "speaking");
  const int player = players().at(0)["pid"].get<int>();

  struct Prompt {
    std::string input;
    bool stops;
    std::string answer;  // what the hook prints
  };
  const Prompt prompts[] = {
      {R"({"session_id":"agent-b","hook_event_name":"UserPromptSubmit","prompt":"hi"})", false, ""},
      {"not json", false, ""},
      {R"({"prompt":"no session"})", false, ""},
      // A typed command is no new prompt for the agent: its reading goes on.
      {R"({"session_id":"agent-a","hook_event_name":"UserPromptSubmit","prompt":"voice full"})", false,
       R"({"decision":"block","reason":"voice full: Replies are read in full."})" "\n"},
      {R"({"session_id":"agent-a","hook_event_name":"UserPromptSubmit","prompt":"next"})", true, ""},
  };
  for (const auto& p : prompts) {
    SCOPED_TRACE(p.input);
    const auto result = run({"prompt-hook"}, p.input);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, p.answer);
    EXPECT_EQ(result.standardError, "");
    if (p.stops) {
      EXPECT_TRUE(waitFor([&] { return !processAlive(player); }, 10s));
      EXPECT_TRUE(idle());
    } else {
      EXPECT_TRUE(processAlive(player));
      EXPECT_EQ(readOr(state() / "speaking"), "agent-a");
    }
  }
}

// A prompt that is only "voice" and a command word, typed in Claude Code or Codex, runs that
// command and is held back from the agent with the hook's block decision (its reason tells the
// user what was done); a prompt that only contains such words reaches the agent untouched.
TEST_F(VoiceScriptTest, ATypedVoiceCommandRunsInsteadOfReachingTheAgentWhileOtherPromptsPass) {
  setEnv("VOICE_WAIT", "1");  // a command that reads returns once it was heard
  setEnv("FAKE_SUMWREN_STATE", "ready");  // a writer, so that readings are heard at their levels
  const std::string tabReply = (replies() / "tab-1.txt").string();
  const auto block = [](const std::string& reason) {
    return json{{"decision", "block"}, {"reason", reason}}.dump() + "\n";
  };
  struct Case {
    std::string prompt;
    std::string answer;   // the hook's standard output: empty lets the prompt through
    std::string setting;  // a config line the command leaves
    std::string lastsrc;  // what `more` would read next, when the command read something
    std::string sound = "";  // the app's sound it plays, as the app's own switch does
  };
  const Case cases[] = {
      {"voice more", block("voice more: nothing was read yet"), "", ""},
      {"voice grind", block("voice grind: Grind mode on: just the outcome and your calls."), "GRIND=on", "",
       "grind-quack.wav"},
      {"  Voice   GRIND \n", block("voice grind: Grind mode off."), "GRIND=off", "", "quack.wav"},
      {"voice grind on", block("voice grind on: Grind mode on: just the outcome and your calls."), "GRIND=on", "",
       "grind-quack.wav"},
      {"voice grind off", block("voice grind off: Grind mode off."), "GRIND=off", "", "quack.wav"},
      {"voice\tshort", block("voice short: Replies are read short."), "MODE=brief", ""},
      {"VOICE Deutsch", block("voice deutsch: Language: German."), "LANGUAGE=de", ""},
      // The tab's own reply, not the newest one.
      {"voice read", block("voice read: Quib reads the reply aloud."), "", tabReply + "\nbrief\n"},
      {"voice more\n", block("voice more: Quib reads the last reply in more detail."), "", tabReply + "\nsummary\n"},
      {"voice catch up", block("voice catch up: Quib reads what came while you were away."), "",
       (state() / "catchup.txt").string() + "\nbrief\n"},
      {"voice off", block("voice off: Replies are no longer read aloud."), "AUTO=off", ""},
      {"Please voice more concerns about the design", "", "", ""},
      {"voice more\nand then fix the parser", "", "", ""},
      {"\"voice more\"", "", "", ""},
      {"voice louder", "", "", ""},
      {"voice", "", "", ""},
      {"", "", "", ""},
  };
  struct Agent {
    std::string name;
    std::function<json(const std::string&)> input;
  };
  const Agent agents[] = {
      {"Claude Code",
       [&](const std::string& prompt) {
         return json{{"session_id", "tab-1"}, {"transcript_path", (root_ / "t.jsonl").string()}, {"cwd", "/src/parser"},
                     {"permission_mode", "default"}, {"hook_event_name", "UserPromptSubmit"}, {"prompt", prompt}};
       }},
      {"Codex",
       [&](const std::string& prompt) {
         return json{{"session_id", "tab-1"}, {"turn_id", "7"}, {"transcript_path", nullptr}, {"cwd", "/src/parser"},
                     {"hook_event_name", "UserPromptSubmit"}, {"model", "gpt-5"}, {"prompt", prompt}};
       }},
  };
  for (const auto& agent : agents) {
    SCOPED_TRACE(agent.name);
    // What the other agent's round left (the speech server stays).
    for (const char* name : {"config", "lastsrc", ".speech", "replies", "catchup.txt", "catchup.keys"}) fs::remove_all(state() / name);
    root_.write("data/Corvane/replies/tab-1.txt", "The tab's own reply.");
    root_.write("data/Corvane/replies/tab-2.txt", "Another tab's reply.");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(replies() / "tab-1.txt", now - 60s);
    fs::last_write_time(replies() / "tab-2.txt", now - 30s);
    // The sounds played: the player's runs on a file of the app's resources.
    const auto sounds = [&] {
      std::vector<std::string> played;
      for (const json& player : players()) {
        const auto& args = player["args"];
        if (args.size() == 1) played.push_back(fs::path(args[0].get<std::string>()).filename().string());
      }
      return played;
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.prompt);
      const std::string configBefore = readOr(state() / "config");
      const std::size_t historyBefore = historyLines();
      const std::size_t soundsBefore = sounds().size();
      const auto result = run({"prompt-hook"}, agent.input(c.prompt).dump());
      EXPECT_EQ(result.exitStatus, 0) << result.standardError;
      EXPECT_EQ(result.standardOutput, c.answer);
      EXPECT_EQ(result.standardError, "");
      if (c.answer.empty()) {
        EXPECT_EQ(readOr(state() / "config"), configBefore) << "a prompt for the agent changes no setting";
        EXPECT_EQ(historyLines(), historyBefore) << "a prompt for the agent reads nothing";
      }
      if (!c.setting.empty()) {
        EXPECT_NE(("\n" + readOr(state() / "config")).find("\n" + c.setting + "\n"), std::string::npos);
      }
      if (!c.lastsrc.empty()) {
        EXPECT_EQ(readOr(state() / "lastsrc"), c.lastsrc);
        EXPECT_EQ(historyLines(), historyBefore + 1) << "the command read aloud";
      }
      // The player starts on its own: wait for the sound expected, then look at what was played.
      if (!c.sound.empty()) waitFor([&] { return sounds().size() > soundsBefore; }, 10s);
      const auto played = sounds();
      const std::vector<std::string> after(played.begin() + static_cast<std::ptrdiff_t>(soundsBefore), played.end());
      EXPECT_EQ(after, c.sound.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sound});
    }
    EXPECT_NE(readOr(state() / "catchup.txt").find("Another tab's reply."), std::string::npos);
  }
}

// Each caption line goes to the server as one JSON body: built in the shell for plain text (ASCII
// and UTF-8), by jq for text with control characters; the server reads back the same line.
// The speech server the script starts keeps none of the script's descriptors: holding the
// descriptor of .server.lock, it would hold the start lock for as long as it runs.
TEST_F(VoiceScriptTest, TheSpeechServerItStartsHoldsNoneOfTheScriptsLocks) {
  setEnv("VOICE_WAIT", "1");
  ASSERT_EQ(run({"read-text"}, "Hello there.").exitStatus, 0);
  const std::string pid = readOr(state() / ".server");
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(fs::exists("/proc/" + pid));
  std::vector<std::string> held;
  for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd")) {
    std::error_code error;
    const auto target = fs::read_symlink(entry.path(), error).string();
    if (target.find(state().string()) == 0 && target.ends_with(".lock")) held.push_back(target);
  }
  EXPECT_TRUE(held.empty()) << held.front();
  const auto locked = testsupport::runProcess({"flock", "-n", (state() / ".server.lock").string(), "true"});
  EXPECT_EQ(locked.exitStatus, 0) << "the start lock is held while the server runs";
}

// Each caption line is one speech request, whose text is the line in the words its voice is given
// (a sign standing on its own named, Greek words a stand-in), with quotes, other UTF-8 and control
// characters as they are.
TEST_F(VoiceScriptTest, EveryCaptionLineReachesTheServerAsItsOwnText) {
  struct Case {
    std::string name;
    std::string reply;
    std::vector<std::string> given;  // the speech requests' texts
  };
  const Case cases[] = {
      {"ASCII with quotes and backslashes", R"(She said "C:\temp\new" is fine. Then {"a": 1} was printed.)",
       {R"(She said "C colon backslash temp backslash new" is fine.)", R"(Then {"a": 1} was printed.)"}},
      {"UTF-8", "Grüße aus Köln. Ça coûte 5 €. Γειά σου, κόσμε ≈ 5. Done 😀.",
       {"Grüße aus Köln.", "Ça coûte 5 €. something in Greek, something in Greek about 5. Done."}},
      {"a control character", "Bell \x07 rang. Escape \x1b[0m ended.", {"Bell \x07 rang.", "Escape \x1b[0m ended."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(root_ / "models/requests.jsonl");
    const auto before = historyLines();
    ASSERT_EQ(run({"stop-hook"}, json{{"session_id", "bodies"}, {"cwd", "/p"}, {"last_assistant_message", c.reply}}.dump()).exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return historyLines() == before + 1 && idle(); }));
    const auto captions = linesOf(readOr(state() / "captions"));
    const auto requests = serverRequests();
    ASSERT_EQ(requests.size(), captions.size());
    ASSERT_EQ(requests.size(), c.given.size()) << readOr(state() / "captions");
    for (std::size_t i = 0; i < captions.size(); ++i) EXPECT_EQ(requests[i]["input"].get<std::string>(), c.given[i]);
  }
}

TEST_F(VoiceScriptTest, TheSummaryLevelsUseTheSummariserWhenItIsReady) {
  root_.write("reply.txt", "# Work\n\nI rewrote the **parser** so that nested lists work. See `src/a/b.cpp`.\n");
  fs::create_directories(replies());
  fs::copy_file(root_ / "reply.txt", replies() / "r1.txt");
  setEnv("VOICE_WAIT", "1");

  struct Case {
    std::string summariser;
    std::string level;
    std::string captions;
    std::string promptHas;  // empty: the summariser is not asked
    std::string heard;      // the level heard, which `lastsrc` names
  };
  const Case cases[] = {
      {"ready", "summary", "The parser now reads nested lists. All tests pass.", "two to four short sentences", "summary"},
      {"ready", "brief", "The parser now reads nested lists. All tests pass.", "In one sentence", "brief"},
      {"ready", "full", "Work. I rewrote the parser so that nested lists work. See b.cpp.", "", "full"},
      {"off", "summary", "Work. I rewrote the parser so that nested lists work. See b.cpp.", "", "full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summariser + " " + c.level);
    setEnv("FAKE_SUMWREN_STATE", c.summariser);
    fs::remove(root_ / "prompt.txt");
    ASSERT_EQ(run({c.level}).exitStatus, 0);
    const auto result = run({"read", "r1"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    std::string captions;
    for (const auto& line : linesOf(readOr(state() / "captions"))) captions += (captions.empty() ? "" : " ") + line;
    EXPECT_EQ(captions, c.captions);
    if (c.promptHas.empty()) {
      EXPECT_FALSE(fs::exists(root_ / "prompt.txt"));
    } else {
      const std::string prompt = readOr(root_ / "prompt.txt");
      EXPECT_NE(prompt.find(c.promptHas), std::string::npos) << prompt;
      EXPECT_NE(prompt.find("I rewrote the **parser**"), std::string::npos) << "the reply goes to the summariser as written";
    }
    EXPECT_EQ(readOr(state() / "lastsrc"), (replies() / "r1.txt").string() + "\n" + c.heard + "\n");
    EXPECT_TRUE(idle());
  }
}

// Each failure also leaves the panel's line (voice.problem) saying why: for a server that did not
// start, a program that is missing, a folder where its process id is noted (no server is started
// then: it could not be stopped), or the last words of the server it started (never those of an
// earlier server in the log). Without a sound server (the
// fixture's PULSE_SERVER names none) the real player cannot start: the line says there is no sound
// output and what the readings need. The same reading run in the foreground (VOICE_WAIT=1) ends
// with status 1.
TEST_F(VoiceScriptTest, AServerOrPlayerThatFailsIsLoggedAndLeavesTheReplyWaiting) {
  const auto failing = root_.write("failing-server", "#!/bin/sh\necho 'rivaru: the model folder holds no voice' >&2\nexit 1\n");
  fs::permissions(failing, fs::perms::owner_all);
  const auto silent = root_.write("silent-server", "#!/bin/sh\nexit 1\n");
  fs::permissions(silent, fs::perms::owner_all);
  struct Case {
    std::string name;
    std::map<std::string, std::optional<std::string>> environment;
    std::string logged;
    std::string problem;  // how voice.problem begins (all of it, where this ends with a line end)
    bool serverFolder = false;  // a folder stands where the server's process id is noted (.server)
  };
  const std::string noSound = "there is no sound output (cannot start the sound output: cannot connect to the PulseAudio "
                              "server): nothing was heard; Corvane needs a running sound server (PulseAudio or PipeWire)";
  const Case cases[] = {
      {"server missing", {{"CORVANE_RIVARU", (root_ / "nowhere/corvane-rivaru").string()}}, "speech server not found",
       "the speech server did not start: " + (root_ / "nowhere/corvane-rivaru").string() + " is missing or cannot be run\n"},
      {"a folder at .server", {}, (state() / ".server").string() + " is not a regular file: the speech server is not started",
       "the speech server did not start: " + (state() / ".server").string() + " is not a regular file\n", true},
      {"server fails", {{"CORVANE_RIVARU", failing.string()}},
       "speech server did not start: rivaru: the model folder holds no voice",
       "the speech server did not start: rivaru: the model folder holds no voice"},
      {"server fails without a word", {{"CORVANE_RIVARU", silent.string()}}, "speech server did not start: no reason given",
       "the speech server did not start: no reason given (its log: " + (state() / "server.log").string() + ")\n"},
      {"player fails", {{"FAKE_PLAYER_FAIL", "1"}}, "the player ended with status 1",
       "there is no sound output (no sound server answers): nothing was heard"},
      {"no sound server", {{"CORVANE_PURLSOUND", (testsupport::programDir() / "purlsound").string()}},
       "the player ended with status 1", noSound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, value] : c.environment) setEnv(name, value);
    if (c.serverFolder) root_.write("data/Corvane/.server/kept", "the user's");
    // An earlier server's last words, which are not this one's.
    root_.write("data/Corvane/server.log", "rivaru: an earlier server's last words\n");
    const std::string key = c.name == "player fails" || c.name == "no sound server" ? "p" : "s";
    const auto result = run({"stop-hook"}, hookInput(claudeTranscript("A reply.", "Done."), key));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(waitFor([&] { return readOr(state() / "voice.log").find(c.logged) != std::string::npos && idle(); }))
        << readOr(state() / "voice.log");
    EXPECT_EQ(historyLines(), 0u) << "nothing was heard";
    EXPECT_FALSE(fs::exists(replies() / (key + ".heard")));
    EXPECT_EQ(readOr(state() / "lastsrc").find("replies/" + key + ".txt"), std::string::npos)
        << "the app's played card does not show it";
    EXPECT_EQ(readOr(state() / "voice.problem").rfind(c.problem, 0), 0u) << readOr(state() / "voice.problem");
    // A reading in the foreground that nothing of was heard says so by its status too.
    setEnv("VOICE_WAIT", "1");
    const auto waited = run({"read-text"}, "Hello there.");
    EXPECT_EQ(waited.exitStatus, 1) << waited.standardError;
    EXPECT_NE(waited.standardError.find("voice.sh: " + c.problem), std::string::npos) << waited.standardError;
    EXPECT_EQ(historyLines(), 0u);
    setEnv("VOICE_WAIT", std::nullopt);
    for (const auto& [name, value] : c.environment) setEnv(name, std::nullopt);
    fs::remove(state() / "voice.log");
    if (c.serverFolder) {
      EXPECT_EQ(readOr(state() / ".server/kept"), "the user's");
      fs::remove_all(state() / ".server");
    }
  }
  EXPECT_TRUE(fs::exists(replies() / "s.txt")) << "the reply stays, waiting to be read";
  EXPECT_TRUE(fs::exists(replies() / "p.txt"));
}

// A reading that a failure cuts short -- the speech server gone after the first of forty sentences,
// the player killed, or the player failing exactly where the second line's audio begins (that line
// was not heard) -- says so where the user looks, keeps in the history only what was heard, and
// leaves the reply waiting: it is not marked heard.
TEST_F(VoiceScriptTest, AReadingCutShortByAFailureSaysSoAndLeavesTheReplyWaiting) {
  ASSERT_EQ(run({"full"}).exitStatus, 0);  // the text as it is
  std::string reply;
  for (int i = 1; i <= 40; ++i) reply += "Sentence number " + std::to_string(i) + " of the long reply is here.\n\n";
  struct Case {
    std::string name;
    std::optional<std::string> speechLimit;  // FAKE_SPEECH_LIMIT: the server goes after that many answers
    bool killPlayer;
    std::string problem;  // in voice.problem
    std::optional<std::string> playerStop = std::nullopt;  // FAKE_PLAYER_STOP_AT_LINE
  };
  const Case cases[] = {
      {"server gone", "1", false, "the speech server stopped answering: the rest of the reading was not heard"},
      {"player killed", std::nullopt, true, "the rest of the reading was not heard"},
      {"player failed where the second line begins", std::nullopt, false, "the rest of the reading was not heard", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state() / "history.jsonl");
    fs::remove(state() / "voice.problem");
    fs::remove(root_ / "player.log");
    setEnv("FAKE_SPEECH_LIMIT", c.speechLimit);
    setEnv("FAKE_PLAYER_STOP_AT_LINE", c.playerStop);
    const std::string key = c.killPlayer ? "player" : c.playerStop ? "stopped" : "server";
    ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript(reply, "The end."), key)).exitStatus, 0);
    if (c.killPlayer) {
      ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos") && !players().empty(); })) << "nothing is heard";
      ::kill(players().back()["pid"].get<int>(), SIGKILL);
    }
    ASSERT_TRUE(waitFor([&] { return historyLines() == 1 && idle(); })) << "the reading never ends";
    EXPECT_NE(readOr(state() / "voice.problem").find(c.problem), std::string::npos) << readOr(state() / "voice.problem");
    EXPECT_FALSE(fs::exists(replies() / (key + ".heard"))) << "the reply still waits";
    EXPECT_TRUE(fs::exists(replies() / (key + ".txt")));
    const auto captions = linesOf(readOr(state() / "captions"));
    ASSERT_FALSE(captions.empty());
    const std::string heard = jsonLines(state() / "history.jsonl").back()["text"];
    if (c.playerStop) {
      ASSERT_GE(captions.size(), 2u) << "the second line was published";
      EXPECT_EQ(heard, captions[0]) << "the history holds what was heard, the first line alone";
    } else if (!c.killPlayer) {
      EXPECT_EQ(captions.size(), 1u) << "one answer came";
      EXPECT_EQ(heard, captions[0]) << "the history holds what was heard";
    } else {
      EXPECT_EQ(heard.rfind("Sentence number 1 ", 0), 0u) << heard;
      EXPECT_EQ(heard.find("The end."), std::string::npos) << "the history holds what was heard: " << heard;
    }
  }
  setEnv("FAKE_SPEECH_LIMIT", std::nullopt);
  setEnv("FAKE_PLAYER_STOP_AT_LINE", std::nullopt);
}

// Once the user's server is gone any local account may listen on the speech port. The text of a
// reply goes only to a server of the script's own account that knows the secret of its start:
// a listener of another account (on IPv4's loopback or on IPv6's any address, which takes IPv4
// connections too) gets nothing at all, not even the model-list question, and is left running;
// the reading fails as without a server, with a line in the log. A server of our own that does
// not know the secret in the file answers 401, which ends the reading at its first piece.
TEST_F(VoiceScriptTest, TextGoesOnlyToASpeechServerOfThisAccountThatKnowsItsSecret) {
  if (::geteuid() != 0 || !testsupport::programAvailable("setpriv")) GTEST_SKIP() << "needs root and setpriv";
  // Another account (nobody) must be able to reach its own log file.
  fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path foreign = root_ / "foreign";
  fs::create_directories(foreign);
  fs::permissions(foreign, fs::perms::all);
  const std::string listener =
      "import socket, sys\n"
      "six = sys.argv[1] == '::'\n"
      "s = socket.socket(socket.AF_INET6 if six else socket.AF_INET)\n"
      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "if six: s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
      "s.bind((sys.argv[1], int(sys.argv[2])))\n"
      "s.listen(16)\n"
      "print('listening', flush=True)\n"
      "while True:\n"
      "    c, _ = s.accept()\n"
      "    data = c.recv(65536)\n"
      "    with open(sys.argv[3], 'ab') as log: log.write(data)\n"
      "    c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Type: application/json\\r\\nContent-Length: 26\\r\\n'\n"
      "              b'Connection: close\\r\\n\\r\\n{\"data\":[{\"id\":\"rivaru\"}]}')\n"
      "    c.close()\n";
  const std::string secretText = "The database password is hunter2, keep it safe.";
  setEnv("VOICE_WAIT", "1");
  setEnv("VOICE_SERVER_WAIT", "5");
  for (const std::string address : {"127.0.0.1", "::"}) {
    SCOPED_TRACE(address);
    fs::remove(state() / "voice.log");
    const fs::path received = foreign / ("received-" + std::string(address == "::" ? "v6" : "v4"));
    testsupport::BackgroundProcess other({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          "/usr/bin/python3", "-c", listener, address, std::to_string(port_),
                                          received.string()});
    ASSERT_EQ(other.readLine(60s), "listening");
    const auto result = run({"read-text"}, secretText, 90s);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(readOr(received), "") << "the other account's listener got something";
    EXPECT_TRUE(other.running()) << "another account's process is left alone";
    const std::string log = readOr(state() / "voice.log");
    EXPECT_NE(log.find("the speech port " + std::to_string(port_) +
                       " is held by uid 65534, not by this account (uid 0): no text is sent to it"),
              std::string::npos)
        << log;
    EXPECT_EQ(historyLines(), 0u);
    EXPECT_TRUE(serverRequests().empty());
  }

  // The port is free again: our own server hears the text, with the secret of its start.
  fs::remove(state() / "voice.log");
  EXPECT_EQ(run({"read-text"}, secretText, 90s).exitStatus, 0);
  ASSERT_EQ(serverRequests().size(), 1u) << readOr(state() / "voice.log");
  EXPECT_EQ(serverRequests()[0]["input"], secretText);
  const fs::path secretFile = state() / (".server." + std::to_string(port_) + ".secret");
  EXPECT_TRUE(std::regex_match(readOr(secretFile), std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(fs::status(secretFile).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A secret file that is not the running server's: refused at the first piece, and said so.
  root_.write(secretFile.lexically_relative(root_.path()), std::string(64, 'f'));
  EXPECT_EQ(run({"read-text"}, "One line.\n\nAnother line.\n\nA third line.", 90s).exitStatus, 1);
  const std::string log = readOr(state() / "voice.log");
  EXPECT_NE(log.find("speech request failed (401): Speech needs the secret of the account that runs this server"),
            std::string::npos)
      << log;
  EXPECT_EQ(serverRequests().size(), 1u) << "nothing more was spoken";
  EXPECT_EQ(historyLines(), 1u);
}

// Two state folders of one account share the speech port, and a server started for one refuses
// the other's secret (as it does when a folder's secret file was removed while its own server
// ran). The other folder's readings do not go silent: its panel line (voice.problem), the
// command's standard error and the log name the port, the server's process and what to do. Once
// refused, later readings there send that server nothing (no request of theirs puts off its idle
// exit) and say so at once; when it has gone, the folder's own server starts and speaks.
TEST_F(VoiceScriptTest, AServerThatRefusesThisStateFolderIsNamedWithWhatToDoAndOursStartsOnceItIsGone) {
  setEnv("VOICE_WAIT", "1");
  const fs::path otherData = root_ / "other-data";
  setEnv("XDG_DATA_HOME", otherData.string());
  ASSERT_EQ(run({"read-text"}, "Read in the other folder.").exitStatus, 0);
  const std::string other = readOr(otherData / "Corvane/.server");
  ASSERT_FALSE(other.empty());
  struct EndAtExit {
    int pid;
    ~EndAtExit() { ::kill(pid, SIGTERM); }
  } endOther{std::stoi(other)};
  setEnv("XDG_DATA_HOME", (root_ / "data").string());

  const auto expectRefused = [&](const std::string& server, std::size_t refusedRequests) {
    const std::string what = "the speech server on port " + std::to_string(port_) + " (process " + server +
                             ") refuses this state folder's readings";
    const auto result = run({"read-text"}, "Read in this folder.");
    EXPECT_EQ(result.exitStatus, 1);
    for (const std::string& said : {result.standardError, readOr(state() / "voice.problem"), readOr(state() / "voice.log")}) {
      EXPECT_NE(said.find(what), std::string::npos) << said;
      EXPECT_NE(said.find("end it (kill " + server + ")"), std::string::npos) << said;
      EXPECT_NE(said.find("CORVANE_PORT"), std::string::npos) << said;
    }
    EXPECT_EQ(linesOf(readOr(root_ / "models/refused.log")).size(), refusedRequests);
  };
  // The first reading learns it from the refusal; the next one knows it before any request.
  expectRefused(other, 1);
  expectRefused(other, 1);
  EXPECT_EQ(historyLines(), 0u);

  ::kill(std::stoi(other), SIGTERM);
  ASSERT_TRUE(waitFor([&] { return !processAlive(std::stoi(other)); }));
  EXPECT_EQ(run({"read-text"}, "Read in this folder.").exitStatus, 0);
  EXPECT_EQ(historyLines(), 1u);
  EXPECT_FALSE(fs::exists(state() / "voice.problem"));
  const std::string ours = readOr(state() / ".server");
  EXPECT_NE(ours, other);

  // This folder's own server, whose secret file went while it ran.
  fs::remove(state() / (".server." + std::to_string(port_) + ".secret"));
  expectRefused(ours, 2);
  ::kill(std::stoi(ours), SIGTERM);
  ASSERT_TRUE(waitFor([&] { return !processAlive(std::stoi(ours)); }));
  EXPECT_EQ(run({"read-text"}, "Read in this folder.").exitStatus, 0);
  EXPECT_EQ(historyLines(), 2u);
  EXPECT_FALSE(fs::exists(state() / "voice.problem"));
}

// A server that sends a speech answer's headers and then stalls, or closes the connection before
// the announced length, ends the reading: half an answer is not played, and no mark points past
// the audio. A stall ends after the time the body may take, instead of keeping the speaker (and
// its lock on the next reading) for ever.
TEST_F(VoiceScriptTest, ASpeechAnswerThatStallsOrIsCutShortEndsTheReading) {
  struct Case {
    std::string name;
    std::string mode;
    std::string bodyWait;  // the stall's case waits 1 s; the cut's may take as long as a loaded machine needs
    std::string logged;
  };
  // 37 characters of 960 bytes each: 35520 bytes announced, half of them sent.
  const Case cases[] = {
      {"stall", "FAKE_BODY_STALL", "1", "the speech server's answer stalled: no whole body within 1 s"},
      {"cut", "FAKE_BODY_CUT", "120", "the speech server's answer was cut short: 17760 of 35520 bytes"},
  };
  setEnv("VOICE_WAIT", "1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state() / "voice.log");
    setEnv("VOICE_SPEECH_BODY_WAIT", c.bodyWait);
    setEnv(c.mode, "1");
    const auto result = run({"read-text"}, "A sentence the server never finishes.", 90s);
    setEnv(c.mode, std::nullopt);
    ASSERT_FALSE(result.timedOut) << "the speaker waits for the body for ever";
    EXPECT_EQ(result.exitStatus, 1) << "a reading that failed: " << result.standardError;
    EXPECT_TRUE(idle());
    const auto log = readOr(state() / "voice.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("the speech server gave no audio"), std::string::npos) << log;
    EXPECT_EQ(readOr(state() / "stream.pcm").size(), 0u) << "half an answer is not played";
    EXPECT_EQ(readOr(state() / "marks"), "") << "no mark points past the audio";
    EXPECT_EQ(historyLines(), 0u);
    // The server keeps the mode it started with: the next case starts its own.
    const std::string server = readOr(state() / ".server");
    ASSERT_FALSE(server.empty());
    ::kill(std::stoi(server), SIGTERM);
    ASSERT_TRUE(waitFor([&] { return !processAlive(std::stoi(server)); }));
  }
}

// A reply that cannot be saved (the disk is full) is said to have failed, and nothing is read: in
// particular not the tab's previous reply, which still stands in its file, and no history line.
TEST_F(VoiceScriptTest, AReplyThatCannotBeSavedIsSaidToFailAndNothingIsRead) {
  setEnv("VOICE_WAIT", "1");
  // A folder where the reply's text belongs takes nothing into it: the reply is not put in place,
  // the log says so, and nothing is read.
  root_.write("data/Corvane/replies/folder-tab.txt/kept", "the user's");
  const auto folder = run({"stop-hook"}, hookInput(claudeTranscript("A reply for a folder.", "Done."), "folder-tab"));
  EXPECT_EQ(folder.exitStatus, 1);
  EXPECT_EQ(folder.standardError, "");
  EXPECT_EQ(std::distance(fs::directory_iterator(replies() / "folder-tab.txt"), fs::directory_iterator()), 1);
  EXPECT_NE(readOr(state() / "voice.log").find("the reply could not be put in place in " + replies().string() + ": it is not read"),
            std::string::npos)
      << readOr(state() / "voice.log");
  EXPECT_TRUE(players().empty());
  fs::remove_all(replies() / "folder-tab.txt");
  fs::remove(state() / "voice.log");
  root_.write("hook.json", hookInput(claudeTranscript("The new reply.", "Done.")));
  const auto result = runWithOwnMounts(R"(
    mount -t tmpfs -o size=16k tmpfs "$STATE/replies" || exit 9
    printf 'The previous reply.' >"$STATE/replies/session-1.txt"
    printf parser >"$STATE/replies/session-1.name"
    head -c 1M /dev/zero >"$STATE/replies/filler" 2>/dev/null
    voice stop-hook <hook.json
    printf 'status %s\n' "$?"
    cat "$STATE/replies/session-1.txt"
  )");
  if (!result) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(result->standardOutput, "status 1\nThe previous reply.");
  EXPECT_NE(result->standardError.find("stop-hook: the reply could not be saved in " + replies().string()),
            std::string::npos)
      << result->standardError;
  const std::string log = readOr(state() / "voice.log");
  EXPECT_NE(log.find("reply session-1 from parser could not be saved in " + replies().string() + ": it is not read"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("stored"), std::string::npos) << log;
  EXPECT_TRUE(serverRequests().empty()) << "something was read";
  EXPECT_TRUE(players().empty());
  EXPECT_EQ(historyLines(), 0u);
}

// An append to the history that fails half way (the disk is full) is taken back, so the next
// reading's line stands on its own instead of being glued to half a line.
TEST_F(VoiceScriptTest, AHistoryLineThatCannotBeWrittenWholeCostsNoOtherLine) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_BYTES_PER_CHAR", "2");
  std::string longText;
  for (int i = 0; longText.size() < 7000; ++i) longText += "Sentence number " + std::to_string(i) + " of a long reply. ";
  root_.write("long.txt", longText);
  root_.write("short.txt", "After the disk was freed.");
  const std::string first = R"({"at":1700000000,"project":"p","text":"before"})";
  root_.write("first.jsonl", first + "\n");
  // history.jsonl lies on a file system of 16 KiB that a filler fills: the long reading's line
  // finds only the rest of the history file's last page.
  const auto result = runWithOwnMounts(R"(
    mkdir -p small && mount -t tmpfs -o size=16k tmpfs small || exit 9
    cp first.jsonl small/history.jsonl
    ln -sfn "$PWD/small/history.jsonl" "$STATE/history.jsonl"
    head -c 1M /dev/zero >small/filler 2>/dev/null
    voice read-text <long.txt
    rm small/filler
    voice read-text <short.txt
    cat small/history.jsonl
  )");
  if (!result) GTEST_SKIP() << "no mount namespace can be made here";
  const auto lines = linesOf(result->standardOutput);
  ASSERT_EQ(lines.size(), 2u) << result->standardOutput.substr(0, 300);
  EXPECT_EQ(lines[0], first);
  const json last = json::parse(lines[1], nullptr, false);
  ASSERT_TRUE(last.is_object()) << lines[1].substr(0, 300);
  EXPECT_EQ(last["text"], "After the disk was freed.");
  EXPECT_NE(readOr(state() / "voice.log").find("the history could not be written"), std::string::npos);

  // A line an older writer left without its end is ended before the next one.
  root_.write("data/Corvane/history.jsonl", first + "\n{\"at\":2,\"proj");
  EXPECT_EQ(run({"read-text"}, "One more.").exitStatus, 0);
  const auto kept = linesOf(readOr(state() / "history.jsonl"));
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1], "{\"at\":2,\"proj");
  EXPECT_EQ(json::parse(kept[2])["text"], "One more.");
}

// The history keeps its last few thousand lines: past them (and a tenth more) an append cuts the
// file back to the last 3,000, the newest line last.
TEST_F(VoiceScriptTest, TheHistoryIsCutToItsLastLines) {
  setEnv("VOICE_WAIT", "1");
  std::string old;
  for (int i = 1; i <= 3299; ++i) old += R"({"at":)" + std::to_string(i) + R"(,"project":"p","text":"old"})" + "\n";
  root_.write("data/Corvane/history.jsonl", old);
  EXPECT_EQ(run({"read-text"}, "The line that fills it.").exitStatus, 0);
  EXPECT_EQ(historyLines(), 3300u) << "cut within the tenth";
  EXPECT_EQ(run({"read-text"}, "The line past it.").exitStatus, 0);
  const auto lines = linesOf(readOr(state() / "history.jsonl"));
  ASSERT_EQ(lines.size(), 3000u);
  EXPECT_EQ(json::parse(lines.front())["at"], 302);
  EXPECT_EQ(json::parse(lines.back())["text"], "The line past it.");
  for (const auto& entry : fs::directory_iterator(state())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

// Each terminal keeps one reply, but an agent without a terminal gets a key of its session, a new
// one each time: past 200 replies (and a tenth more) a stop hook takes away the oldest, each with
// its .name, .app, .agent and .heard, down to the newest 200. The reply the app shows as played
// (lastsrc) stays, however old.
TEST_F(VoiceScriptTest, TheRepliesFolderKeepsItsNewestReplies) {
  ASSERT_EQ(run({"off"}).exitStatus, 0);  // the replies wait: lastsrc stays as planted
  const auto planted = [&](int i) {
    char key[8];
    std::snprintf(key, sizeof key, "r%03d", i);
    return replies() / key;
  };
  const auto longAgo = fs::file_time_type::clock::now() - 48h;
  for (int i = 0; i < 219; ++i) {
    const fs::path base = planted(i);
    for (const char* suffix : {".name", ".app", ".agent", ".heard", ".txt"}) {
      root_.write(fs::path(base.string() + suffix).lexically_relative(root_.path()), "old");
      fs::last_write_time(base.string() + suffix, longAgo + std::chrono::seconds(i));
    }
  }
  root_.write("data/Corvane/lastsrc", planted(0).string() + ".txt\nfull\n");
  const auto count = [&] {
    std::size_t texts = 0;
    for (const auto& entry : fs::directory_iterator(replies())) texts += entry.path().extension() == ".txt";
    return texts;
  };
  const std::string transcript = claudeTranscript("A reply.", "Done.");
  ASSERT_EQ(run({"stop-hook"}, hookInput(transcript, "session-a")).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_EQ(count(), 220u) << "within the tenth";
  ASSERT_EQ(run({"stop-hook"}, hookInput(transcript, "session-b")).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_EQ(count(), 201u);
  for (const char* suffix : {".name", ".app", ".agent", ".heard", ".txt"}) {
    EXPECT_TRUE(fs::exists(planted(0).string() + suffix)) << "the played reply stays: " << suffix;
    for (int i = 1; i <= 20; ++i) EXPECT_FALSE(fs::exists(planted(i).string() + suffix)) << i << suffix;
    EXPECT_TRUE(fs::exists(planted(21).string() + suffix)) << suffix;
  }
  EXPECT_EQ(readOr(state() / "lastsrc"), planted(0).string() + ".txt\nfull\n");
  EXPECT_TRUE(fs::exists(replies() / "session-a.txt"));
  EXPECT_TRUE(fs::exists(replies() / "session-b.txt"));
  EXPECT_EQ(readOr(replies() / "session-b.name"), "parser");
}

// A log past 1 MiB -- voice.log, the speech server's server.log, the voice set-up's install.log --
// is cut back, by a command or by the stop hook's part in the background, to the lines that begin
// in its last 512 KiB, the newest line kept. It stays the same file: a process that holds it open
// for appending (the server, a set-up in the background) goes on writing at its new end. A log
// that is a link is not cut (that would rewrite a file outside the state folder), nor is one
// within the limit.
TEST_F(VoiceScriptTest, ALogPastItsLimitKeepsItsLastLinesInTheSameFile) {
  struct Case {
    std::string log;
    std::vector<std::string> command;
    std::size_t size;     // bytes of the planted log
    bool cut;
    bool linked = false;  // the log is a link to a file outside the state folder
  };
  const std::size_t limit = 1 << 20, keep = 512 << 10;
  const Case cases[] = {
      {"voice.log", {"summary"}, limit + 300'000, true},
      {"server.log", {"stop-hook"}, limit + 1, true},
      {"install.log", {"install-voice"}, 3 * limit, true},
      {"voice.log", {"summary"}, limit, false},
      {"voice.log", {"summary"}, limit + 300'000, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log + (c.linked ? " (a link)" : "") + " of " + std::to_string(c.size) + " bytes");
    // Lines of every length from 1 to 200 bytes, the last one whole.
    std::string planted;
    for (int i = 0; planted.size() < c.size; ++i) planted += std::string(i % 200, 'a' + i % 26) + "\n";
    planted.resize(c.size - 17);
    planted += "\nthe newest line\n";
    const fs::path path = c.linked ? root_ / "outside.log" : state() / c.log;
    fs::create_directories(state());
    root_.write(path.lexically_relative(root_.path()), planted);
    if (c.linked) fs::create_symlink(path, state() / c.log);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int holder = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(holder, 0);

    const auto result = run(c.command, c.command[0] == "stop-hook" ? hookInput(claudeTranscript("A reply.", "Done.")) : "");
    EXPECT_EQ(result.standardError, "");
    const std::string added = "written by the holder after the command\n";
    EXPECT_EQ(::write(holder, added.data(), added.size()), static_cast<ssize_t>(added.size()));
    ::close(holder);
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    // What the log holds up to the newest planted line is the planted log's end, from a line's
    // start: all of it, or (lines written before the cut shift it a little) its last 512 KiB.
    const std::string now = readOr(path), newest = "\nthe newest line\n";
    const std::size_t end = now.find(newest);
    ASSERT_NE(end, std::string::npos) << "the newest line is kept";
    const std::string kept = now.substr(0, end + newest.size());
    ASSERT_TRUE(planted.ends_with(kept)) << "the log begins with a planted line, whole";
    if (c.cut) {
      ASSERT_LT(kept.size(), planted.size()) << "cut back";
      EXPECT_EQ(planted[planted.size() - kept.size() - 1], '\n') << "the log begins at a line's start";
      EXPECT_LE(kept.size(), keep);
      EXPECT_GE(kept.size(), keep - 4096);
    } else {
      EXPECT_EQ(kept.size(), planted.size()) << "not cut";
    }
    EXPECT_LT(now.size() - kept.size(), 64u << 10) << "only what was written since follows";
    EXPECT_NE(now.find(added, kept.size()), std::string::npos) << "the holder's line is in the log";
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the same file";
    for (const auto& entry : fs::directory_iterator(state())) {
      EXPECT_NE(entry.path().filename().string().rfind(".log.", 0), 0u) << entry.path();
    }
    run({"stop"});
    fs::remove(state() / c.log);
  }
}

// The speech server's answers on their way to the stream: an answer that cannot be written (the
// disk is full) is said so, not taken for one the server cut short; and a request that fails
// after an earlier answer never puts that answer's audio into the log as its error text.
TEST_F(VoiceScriptTest, FailedSpeechAnswersAreLoggedAsWhatTheyAre) {
  setEnv("VOICE_WAIT", "1");
  root_.write("text.txt", "A sentence whose audio does not fit on the disk.");
  const auto full = runWithOwnMounts(R"(
    mkdir -p "$STATE/.speech" && mount -t tmpfs -o size=16k tmpfs "$STATE/.speech" || exit 9
    voice read-text <text.txt
  )");
  if (!full) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(full->exitStatus, 1);
  std::string log = readOr(state() / "voice.log");
  EXPECT_NE(log.find("the speech server's answer could not be kept: head: error writing 'standard output': No space left on device"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("cut short"), std::string::npos) << log;
  const std::string server = readOr(state() / ".server");
  ASSERT_FALSE(server.empty());
  ::kill(std::stoi(server), SIGTERM);
  ASSERT_TRUE(waitFor([&] { return !processAlive(std::stoi(server)); }));

  // The server goes away after its first answer: the second piece fails without an answer.
  fs::remove(state() / "voice.log");
  setEnv("FAKE_SPEECH_LIMIT", "1");
  run({"read-text"}, "The first line is spoken.\n\nThe second line finds no server.");
  log = readOr(state() / "voice.log");
  const auto failed = log.find("speech request failed (000):");
  ASSERT_NE(failed, std::string::npos) << log;
  const std::string line = log.substr(failed, log.find('\n', failed) - failed);
  EXPECT_EQ(line, "speech request failed (000): ");
}

// A speech server whose process id cannot be noted in .server (the disk is full) could be stopped
// by nothing: it is ended at once, and the reading says why where the user looks, with status 1.
TEST_F(VoiceScriptTest, ASpeechServerThatCannotBeNotedIsEndedAndTheReadingSaysWhy) {
  setEnv("VOICE_WAIT", "1");
  root_.write("text.txt", "A sentence for a server nobody could stop.");
  // .server leads to a file on a file system of 16 KiB that a filler fills.
  const auto full = runWithOwnMounts(R"(
    mkdir -p small && mount -t tmpfs -o size=16k tmpfs small || exit 9
    : >small/server-note
    ln -s "$PWD/small/server-note" "$STATE/.server"
    head -c 1M /dev/zero >small/filler 2>/dev/null
    voice read-text <text.txt
    printf 'status %s\n' "$?"
  )");
  if (!full) GTEST_SKIP() << "no mount namespace can be made here";
  // Every process that runs the server on this test's port (it must be none).
  const auto servers = [this] {
    std::vector<int> found;
    const std::string program = (bin() / "corvane-rivaru").string(), port = std::to_string(port_);
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string command = readOr(entry.path() / "cmdline");
      if (command.find(program + '\0') != std::string::npos && command.find('\0' + port + '\0') != std::string::npos) {
        found.push_back(std::stoi(pid));
      }
    }
    return found;
  };
  const auto running = servers();
  for (const int pid : running) ::kill(pid, SIGTERM);
  EXPECT_TRUE(running.empty()) << "a server runs that no .server names";
  EXPECT_EQ(full->standardOutput, "status 1\n");
  const std::string note = (state() / ".server").string() + " could not be written (is the disk full?)";
  EXPECT_NE(full->standardError.find("voice.sh: the speech server did not start: " + note + "\n"), std::string::npos)
      << full->standardError;
  EXPECT_NE(readOr(state() / "voice.log").find(note + ": the speech server is ended, as nothing could stop it"),
            std::string::npos)
      << readOr(state() / "voice.log");
  EXPECT_EQ(historyLines(), 0u);
  EXPECT_TRUE(players().empty()) << "nothing was played";
}

// Outside text in the log (here a project folder's name) cannot break its lines or send the
// terminal that shows it escape sequences.
// Outside text reaches the log, the hook's standard error (which the agent may show in a terminal)
// and the project's name without control characters, which could break a line or start a terminal
// escape, and without bidirectional controls, which could show it in another order. A working
// folder whose last part holds a line feed is one project of a one-line name: `.name` and the
// reading's notes, which `again` follows, keep it whole.
TEST_F(VoiceScriptTest, ControlCharactersOfOutsideTextAreNotWrittenIntoTheLog) {
  setEnv("VOICE_WAIT", "1");
  const auto result = run({"stop-hook"}, hookInput(claudeTranscript("A reply.", "Done."), "session-1",
                                                  "/home/someone/evil\nforged line \x1b[2J\xc2\x9b" "31mname\u202Egnp.exe"));
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  const std::string name = "evil forged line  [2J 31mnamegnp.exe";
  const std::string log = readOr(state() / "voice.log");
  EXPECT_NE(log.find("reply session-1 from " + name + " stored\n"), std::string::npos) << log;
  EXPECT_EQ(readOr(replies() / "session-1.name"), name);
  const auto meta = linesOf(readOr(state() / ".speech/meta"));
  ASSERT_EQ(meta.size(), 4u);
  EXPECT_EQ(meta[2], "session-1");
  EXPECT_EQ(meta[3], name);
  // The islands' projects, as the stand-in logs them when it runs (a busy machine may delay that
  // past the script's own return).
  const auto projects = [&] {
    std::vector<std::string> found;
    for (const auto& line : island()) {
      if (line.starts_with("project=")) found.push_back(line.substr(8));
    }
    return found;
  };
  ASSERT_TRUE(waitFor([&] { return projects().size() == 1; }));
  ASSERT_EQ(run({"again"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return projects().size() == 2; }));
  EXPECT_EQ(projects(), (std::vector<std::string>{name, name})) << "`again` names the project";

  // A message about a transcript whose path holds a terminal escape and an override.
  const std::string path = "/nowhere/\x1b]0;title\x07\u202Etxt.jsonl";
  const auto refused =
      run({"stop-hook"}, json{{"session_id", "s"}, {"transcript_path", path}, {"cwd", "/p/x"}, {"hook_event_name", "Stop"}}.dump());
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.standardError, "voice.sh: stop-hook: cannot read the transcript /nowhere/?]0;title?txt.jsonl\n");

  const std::string all = readOr(state() / "voice.log") + refused.standardError;
  for (const std::string bad : {"\x1b", "\x07", "\xc2\x9b", "\u202E"}) EXPECT_EQ(all.find(bad), std::string::npos);
}

// Where the state folder cannot be made (the folder it belongs in is a file), a line for voice.log
// is lost quietly: the hook's standard error, which the agent shows, holds the script's own words
// and no shell error about the log, and the command's answer still comes.
TEST_F(VoiceScriptTest, ALogLineThatCannotBeWrittenIsLostQuietly) {
  setEnv("XDG_DATA_HOME", std::nullopt);
  root_.write("home/.local/share", "a file where the state folder's parent belongs");
  const std::string replies = (home() / ".local/share/Corvane/replies").string();
  const auto hook = run({"stop-hook"}, hookInput(claudeTranscript("A reply.", "Done.")));
  EXPECT_EQ(hook.exitStatus, 1);
  EXPECT_NE(hook.standardError.find("voice.sh: stop-hook: the reply could not be saved in " + replies), std::string::npos)
      << hook.standardError;
  EXPECT_EQ(hook.standardError.find("voice.log"), std::string::npos) << hook.standardError;
  // Without a voice or a key the cloud voice is chosen, and the line that says it needs a key is
  // the log's alone.
  fs::remove_all(root_ / "models");
  const auto reads = run({"__reads"});
  EXPECT_EQ(reads.exitStatus, 0);
  EXPECT_EQ(reads.standardOutput, "cloud\n");
  EXPECT_EQ(reads.standardError, "");
}

// Where the state folder cannot be made, each command says in one line of its own what it could
// not do and why, and ends with a failure when that was its job; bash's own words about the files
// it could not open never reach the hook's standard error, which the agent shows. `stop` and `hush`
// find nothing to stop: no reading can run without the state folder.
TEST_F(VoiceScriptTest, WithoutAStateFolderEachCommandSaysInItsOwnWordsWhatItCouldNotDo) {
  setEnv("XDG_DATA_HOME", std::nullopt);
  root_.write("home/.local/share", "a file where the state folder's parent belongs");
  const std::string state = (home() / ".local/share/Corvane").string();
  const std::string why = " (the state folder could not be made): ";
  struct Case {
    std::vector<std::string> command;
    std::string input;
    int status;
    std::string said;  // the whole standard error
  };
  const Case cases[] = {
      {{"stop"}, "", 0, ""},
      {{"hush"}, "", 0, ""},
      {{"speed", "1.2"}, "", 1, "voice.sh: " + state + "/config could not be written" + why + "it is left as it is\n"},
      {{"brief"}, "", 1, "voice.sh: " + state + "/config could not be written" + why + "it is left as it is\n"},
      {{"vx", "af_bella", "en"}, "", 1, "voice.sh: " + state + "/config could not be written" + why + "it is left as it is\n"},
      {{"vx", "gpt-4o-mini-tts.coral", "de"}, "", 1, "voice.sh: " + state + "/config could not be written" + why + "it is left as it is\n"},
      {{"cloud", "openrouter"}, "", 1, "voice.sh: " + state + "/config could not be written" + why + "it is left as it is\n"},
      {{"cloud", "openrouter", "openai/gpt-4o-mini-tts"}, "", 1, "voice.sh: " + state + "/config could not be written" + why + "it is left as it is\n"},
      {{"language"}, "", 1, "voice.sh: " + state + "/config could not be written" + why + "it is left as it is\n"},
      {{"connect", "claude"}, "", 1,
       "voice.sh: the backup of " + (home() / ".claude/settings.json").string() + " could not be kept in " + state + "/backups" + why +
           "it is left as it is\n"},
      {{"connect", "codex"}, "", 1, "voice.sh: connect: could not write " + state + "/backups/codex-config.new\n"},
      {{"read-text"}, "Hello there.", 1, "voice.sh: read-text: the text could not be kept in " + state + why + "it is not read\n"},
      {{"hello"}, "", 1, "voice.sh: the text to say could not be kept in " + state + why + "it is not read\n"},
      {{"feedback", "idea", "me@example.com", "off"}, "Read faster, please.", 1,
       "voice.sh: feedback: the message could not be kept in " + state + why + "it is not sent\n"},
      {{"stop-hook"}, hookInput(claudeTranscript("A reply.", "Done.")), 1,
       "voice.sh: stop-hook: the reply could not be saved in " + state + "/replies" + why + "it is not read\n"},
      {{"apikey", "openrouter"}, "sk-or-test", 1, "voice.sh: apikey: the key could not be kept in " + state + why + "it is not stored\n"},
      {{"install-rivaru"}, "", 1,
       "voice.sh: install-rivaru: the set-up's progress could not be written in " + state + why + "the voice is not set up\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    const auto result = run(c.command, c.input);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.standardError, c.said);
    EXPECT_EQ(result.standardOutput, "");
  }
  EXPECT_TRUE(fs::is_regular_file(home() / ".local/share"));
  EXPECT_FALSE(fs::exists(home() / ".claude/settings.json")) << "no agent's file is written without its backup";
  EXPECT_FALSE(fs::exists(home() / ".codex"));
}

// `usage` keeps the numbers of the key's spending in usage.json. A service that cannot be reached
// and an answer that is no JSON leave the figures as they were, and the command fails, saying why;
// figures that cannot be kept are said as such, with the reason, and the command fails -- never
// "not understood" for an answer that was fine.
TEST_F(VoiceScriptTest, TheKeysSpendingIsKeptAndWhatCouldNotBeKeptIsSaid) {
  root_.write("data/Corvane/openrouter.key", "sk-or-test\n");
  const std::string url = "file://" + (root_ / "key.json").string();
  setEnv("CORVANE_OPENROUTER_KEY_URL", url);
  const fs::path usage = state() / "usage.json";
  const std::string figures = R"({"data":{"usage_daily":0.25,"usage_monthly":3.5,"limit":null,"label":"x"}})";
  const std::string unread = "usage: the key's spending could not be read: ";
  const std::string unreached = unread + url + " could not be reached or refused the key (curl's words are in " +
                                (state() / "voice.log").string() + ")";
  const std::string ununderstood = unread + "the answer of " + url + " was not understood";
  struct Case {
    std::string name;
    std::string answer;  // none where it is empty: the service cannot be reached
    bool folder;  // a folder stands where usage.json belongs
    int status;
    std::string said;      // the whole standard error
    std::string kept;      // usage.json afterwards (the figures before: {"usage_monthly":1})
    std::string logged;    // a line the log holds, when not empty
  };
  const std::string before = "{\"usage_monthly\":1}\n";
  const Case cases[] = {
      {"figures", figures, false, 0, "", "{\n  \"usage_daily\": 0.25,\n  \"usage_monthly\": 3.5\n}\n", ""},
      {"no figures", R"({"error":{"code":401}})", false, 0, "", "{}\n", ""},
      {"no JSON", "<html>busy</html>", false, 1, "voice.sh: " + ununderstood + "\n", before, ununderstood},
      {"no service", "", false, 1, "voice.sh: " + unreached + "\n", before, unreached},
      {"folder", figures, true, 1, "voice.sh: " + usage.string() + " is not a regular file: it is left as it is\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(usage);
    fs::remove(state() / "voice.log");
    if (c.folder) {
      fs::create_directories(usage);
    } else {
      root_.write("data/Corvane/usage.json", before);
    }
    fs::remove(root_ / "key.json");
    if (!c.answer.empty()) root_.write("key.json", c.answer);
    const auto result = run({"usage"});
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_EQ(result.standardError, c.said);
    const std::string log = readOr(state() / "voice.log");
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(usage) && fs::is_empty(usage));
      EXPECT_NE(log.find(usage.string() + " is not a regular file: it is left as it is"), std::string::npos) << log;
    } else {
      EXPECT_EQ(readOr(usage), c.kept);
    }
    if (!c.logged.empty()) {
      EXPECT_NE(log.find("] " + c.logged + "\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find(unread), std::string::npos) << log;
    }
  }
}

// The speaker's own state files that cannot be written (here a folder stands at each name) cost
// what they are for and nothing else: the log says so in one line each, in the script's words
// (never bash's or rm's), and the reading goes on to its end, its history line and its heard mark
// where those can be written. A reading that cannot note itself in .speaker (nothing could stop
// it), or cannot make its stream, is not read, and says why.
TEST_F(VoiceScriptTest, TheSpeakersStateFilesThatCannotBeWrittenAreSaidAndTheReadingGoesOn) {
  // (.speech/taken, the moment the reading took its text, stays a file: without it no reply counts
  // as heard, and the heard mark would not be tried.)
  const std::vector<std::string> folders = {".island", ".speak.ticket", "thinking", "speaking", "marks", "captions",
                                            ".speech/stream-of", ".speech/chunks.as-written", ".speech/complete",
                                            "replies/session-1.heard"};
  for (const auto& folder : folders) root_.write(fs::path("data/Corvane") / folder / "kept", "the user's");
  const auto hook = run({"stop-hook"}, hookInput(claudeTranscript("The parser is fixed.", "Done.")));
  EXPECT_EQ(hook.exitStatus, 0);
  EXPECT_EQ(hook.standardError, "");
  ASSERT_TRUE(waitFor([&] { return historyLines() == 1 && !fs::exists(state() / ".speaker"); })) << "the reply was not read";
  EXPECT_EQ(players().size(), 1u);
  EXPECT_EQ(waitForIslandTerms(1), 1) << "the island was shown and told to end";
  const std::string log = readOr(state() / "voice.log");
  for (const auto& folder : folders) {
    const std::string cost = folder == "replies/session-1.heard" ? "the reply session-1 is not marked heard" : "the reading goes on without it";
    EXPECT_NE(log.find("] " + (state() / folder).string() + " is not a regular file: " + cost + "\n"), std::string::npos) << folder;
    EXPECT_EQ(readOr(state() / folder / "kept"), "the user's") << folder;
    EXPECT_EQ(std::distance(fs::directory_iterator(state() / folder), fs::directory_iterator()), 1) << folder << " holds nothing new";
  }
  for (const char* foreign : {"Is a directory", "rm: ", "voice.sh: line "}) EXPECT_EQ(log.find(foreign), std::string::npos) << foreign << " in\n" << log;

  // The name of what is read (here a selection's) that cannot be noted.
  setEnv("VOICE_WAIT", "1");
  root_.write("data/Corvane/replies/selection.name/kept", "the user's");
  const auto named = run({"read-text"}, "Some selected words.");
  EXPECT_EQ(named.exitStatus, 0);
  EXPECT_EQ(historyLines(), 2u);
  EXPECT_NE(readOr(state() / "voice.log").find("] " + (replies() / "selection.name").string() +
                                               " is not a regular file: the app names the reading as before\n"),
            std::string::npos);
  EXPECT_EQ(readOr(replies() / "selection.name/kept"), "the user's");
  fs::remove(state() / "history.jsonl");
  // The text of the history line that cannot be kept: the reply is heard and marked, without a line.
  fs::remove(state() / ".speech/spoken.txt");
  root_.write("data/Corvane/.speech/spoken.txt/kept", "the user's");
  const auto unlined = run({"stop-hook"}, hookInput(claudeTranscript("A reply without a line.", "Done."), "unlined"));
  EXPECT_EQ(unlined.exitStatus, 0);
  EXPECT_EQ(unlined.standardError, "");
  EXPECT_EQ(historyLines(), 0u);
  EXPECT_TRUE(fs::exists(replies() / "unlined.heard")) << "it was heard";
  EXPECT_NE(readOr(state() / "voice.log").find("] " + (state() / ".speech/spoken.txt").string() +
                                               " is not a regular file: the history gets no line for this reading\n"),
            std::string::npos);
  fs::remove_all(state() / ".speech/spoken.txt");
  struct Case {
    std::string file;
    bool folder;  // a folder at its name; else a file where its folder belongs
    std::string said;
    std::string link = "";  // else: a link at its name to this (/dev/full: every write fails)
  };
  const Case fatal[] = {
      {".speaker", true, (state() / ".speaker").string() + " is not a regular file: nothing is read, as nothing could stop the reading"},
      {"stream.pcm", true, (state() / "stream.pcm").string() + " is not a regular file: nothing is read"},
      {".speech", false, "the folder " + (state() / ".speech").string() +
                             " could not be made (something else stands at its name): nothing is read"},
      {".speech/chunks", true, (state() / ".speech/chunks").string() + " is not a regular file: nothing is read"},
      {".speech/chunks", false, (state() / ".speech/chunks").string() + " is not a regular file: nothing is read",
       "/dev/full"},
  };
  for (const Case& c : fatal) {
    SCOPED_TRACE(c.file);
    fs::remove_all(state() / ".speech");
    fs::remove_all(state() / c.file);
    if (!c.link.empty()) {
      fs::create_directories((state() / c.file).parent_path());
      fs::create_symlink(c.link, state() / c.file);
    } else if (c.folder) {
      root_.write(fs::path("data/Corvane") / c.file / "kept", "the user's");
    } else {
      root_.write(fs::path("data/Corvane") / c.file, "the user's");
    }
    const auto read = run({"read-text"}, "Some selected words.");
    EXPECT_EQ(read.exitStatus, 1);
    EXPECT_EQ(read.standardError, "voice.sh: " + c.said + "\n");
    EXPECT_EQ(players().size(), 3u) << "nothing more was played";
    EXPECT_EQ(historyLines(), 0u);
    if (c.link.empty()) {
      EXPECT_EQ(readOr(c.folder ? state() / c.file / "kept" : state() / c.file), "the user's");
    }
    fs::remove_all(state() / c.file);
  }
}

// `warm` keeps the speech server loaded through the user's service manager. Where systemctl fails
// (its own words go to the log), warm on and warm off say so and fail -- the unit file stays, or
// goes, as asked -- and uninstall, which lets the server go too, still disconnects the agents and
// fails. With a systemctl that works, both end quietly.
TEST_F(VoiceScriptTest, WarmSaysWhenTheServiceManagerDidNotDoItsPart) {
  ASSERT_TRUE(giveServiceManager("*able*"));
  const std::string name = "com.morvessa.corvane.tts.service";
  const fs::path unit = home() / ".config/systemd/user" / name;
  const std::string words = " failed (its words are in " + (state() / "voice.log").string() + "): ";
  const std::string notLoaded = "voice.sh: warm: systemctl --user enable --now " + name + words + "the speech server is not kept loaded\n";
  const std::string notLetGo = "voice.sh: warm: systemctl --user disable --now " + name + words + "the speech server may still be kept loaded\n";

  // A unit the manager did not enable goes again: the app would show its presence as kept loaded.
  const auto on = run({"warm", "on"});
  EXPECT_EQ(on.exitStatus, 1);
  EXPECT_EQ(on.standardError, notLoaded);
  EXPECT_FALSE(fs::exists(unit));
  EXPECT_NE(readOr(state() / "voice.log").find("Failed to enable unit: Access denied"), std::string::npos);
  // One there before stays as it was.
  const std::string before = "[Unit]\nDescription=kept loaded before\n";
  root_.write(unit.lexically_relative(root_.path()), before);
  const auto again = run({"warm", "on"});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.standardError, notLoaded);
  EXPECT_EQ(readOr(unit), before);
  fs::remove(unit);
  ASSERT_TRUE(giveServiceManager("*disable*"));
  ASSERT_EQ(run({"warm", "on"}).exitStatus, 0);
  ASSERT_TRUE(fs::is_regular_file(unit));
  const auto off = run({"warm", "off"});
  EXPECT_EQ(off.exitStatus, 1);
  EXPECT_EQ(off.standardError, notLetGo);
  EXPECT_FALSE(fs::exists(unit));
  const std::string reload = "--user daemon-reload", enable = "--user enable --now " + name;
  EXPECT_EQ(linesOf(readOr(root_ / "systemctl.log")),
            (std::vector<std::string>{reload, enable, reload, reload, enable, reload, reload, enable,
                                      "--user disable --now " + name, reload}));

  // uninstall lets the server go, which fails, and disconnects Claude Code all the same.
  ASSERT_EQ(run({"connect", "claude"}).exitStatus, 0);
  ASSERT_TRUE(fs::exists(home() / ".claude/settings.json"));
  ASSERT_EQ(run({"warm", "on"}).exitStatus, 0);
  const auto uninstalled = run({"uninstall"});
  EXPECT_EQ(uninstalled.exitStatus, 1);
  EXPECT_EQ(uninstalled.standardError, notLetGo);
  EXPECT_FALSE(fs::exists(home() / ".claude/settings.json")) << "the file connect made went again";
  EXPECT_FALSE(fs::exists(unit));

  ASSERT_TRUE(giveServiceManager());
  for (const char* word : {"on", "off"}) {
    const auto result = run({"warm", word});
    EXPECT_EQ(result.exitStatus, 0) << word;
    EXPECT_EQ(result.standardError, "") << word;
  }
  EXPECT_FALSE(fs::exists(unit));
  // What is no file at the unit's name cannot be taken away: warm off says so.
  root_.write(unit.lexically_relative(root_.path()) / "kept", "the user's");
  const auto folder = run({"warm", "off"});
  EXPECT_EQ(folder.exitStatus, 1);
  EXPECT_EQ(folder.standardError, "voice.sh: warm: " + unit.string() + " could not be removed: it is left as it is\n");
  EXPECT_EQ(readOr(unit / "kept"), "the user's");
}

// A folder where voice.log (or the speech server's server.log) belongs cannot be opened for
// appending: what would have gone there is lost, and nothing else. Every command whose output goes
// to a log still runs -- the reading's start from a hook and from a command, the summariser, the
// speech server, the player, the island, the app's sounds, systemctl, the key's spending, the
// voice's set-up -- and the start-up, which takes away anything but a file at the log's name, leaves
// a folder as it is, without a word.
TEST_F(VoiceScriptTest, ALogThatCannotBeOpenedCostsItsLinesAndNothingElse) {
  for (const char* log : {"voice.log", "server.log"}) root_.write(fs::path("data/Corvane") / log / "kept", "the user's");
  setEnv("FAKE_SUMWREN_STATE", "ready");
  const auto quiet = [](const ProcessResult& result, const std::string& what) {
    EXPECT_EQ(result.exitStatus, 0) << what << ": " << result.standardError;
    EXPECT_EQ(result.standardError, "") << what;
  };
  const auto spoken = [&] {
    std::string text;
    for (const auto& line : linesOf(readOr(state() / "captions"))) text += (text.empty() ? "" : " ") + line;
    return text;
  };
  quiet(run({"summary"}), "summary");
  quiet(run({"stop-hook"}, hookInput(claudeTranscript("A reply.", "Done."))), "stop-hook");
  ASSERT_TRUE(waitFor([&] { return historyLines() == 1 && idle(); })) << "the reply was not read";
  EXPECT_EQ(spoken(), "The parser now reads nested lists. All tests pass.") << "the summariser's text is read";
  EXPECT_EQ(players().size(), 1u);
  EXPECT_EQ(waitForIslandTerms(1), 1) << "the island was shown and told to end";
  quiet(run({"read-text"}, "Some selected words."), "read-text");
  ASSERT_TRUE(waitFor([&] { return historyLines() == 2 && idle(); })) << "the selection was not read";
  EXPECT_EQ(spoken(), "Some selected words.");

  // The sound of a typed command.
  const auto typed = run({"prompt-hook"}, json{{"session_id", "tab-1"}, {"cwd", "/src/parser"}, {"prompt", "voice grind"}}.dump());
  quiet(typed, "prompt-hook");
  EXPECT_NE(typed.standardOutput.find("Grind mode on"), std::string::npos) << typed.standardOutput;
  EXPECT_TRUE(waitFor([&] {
    const auto played = players();
    return std::any_of(played.begin(), played.end(), [](const json& p) { return p["args"].dump().find("grind-quack.wav") != std::string::npos; });
  })) << readOr(root_ / "player.log");

  // The user's service manager keeps the server loaded.
  ASSERT_TRUE(giveServiceManager());
  quiet(run({"warm", "on"}), "warm on");
  EXPECT_EQ(linesOf(readOr(root_ / "systemctl.log")),
            (std::vector<std::string>{"--user daemon-reload", "--user enable --now com.morvessa.corvane.tts.service"}));

  // The key's spending, and the voice's set-up (it is in place).
  root_.write("key.json", R"({"data":{"usage_daily":0.25,"usage_monthly":3.5,"limit":10,"limit_remaining":6.5}})");
  setEnv("CORVANE_OPENROUTER_KEY_URL", "file://" + (root_ / "key.json").string());
  root_.write("data/Corvane/openrouter.key", "sk-or-test\n");
  quiet(run({"usage"}), "usage");
  EXPECT_NE(readOr(state() / "usage.json").find("3.5"), std::string::npos);
  quiet(run({"install-rivaru"}), "install-rivaru");
  EXPECT_TRUE(waitFor([&] {
    const auto lines = linesOf(readOr(state() / "install.log"));
    return !lines.empty() && lines.back() == "done";
  })) << readOr(state() / "install.log");

  for (const char* log : {"voice.log", "server.log"}) EXPECT_EQ(readOr(state() / log / "kept"), "the user's") << log;
}

// Settings and keys that the rest of the road would refuse or misuse are refused or ignored where
// they enter: a key with control characters, a speed edited into config outside the range that
// `speed` accepts. The state folder is this account's alone.
TEST_F(VoiceScriptTest, BadKeysAndSpeedsAreRefusedAndTheStateFolderIsPrivate) {
  const auto refused = run({"apikey", "openrouter"}, std::string("sk-or-\x01key"));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_NE(refused.standardError.find("apikey: a key has no control characters"), std::string::npos);
  EXPECT_FALSE(fs::exists(state() / "openrouter.key"));
  EXPECT_EQ(fs::status(state()).permissions(), fs::perms::owner_all);

  // Something but a file at the key's name (a folder) takes no key and is not taken away: each is
  // said, and fails; the folder keeps what it held.
  const fs::path keyFile = state() / "openrouter.key";
  root_.write("data/Corvane/openrouter.key/kept", "the user's");
  const auto stored = run({"apikey", "openrouter"}, "sk-or-test");
  EXPECT_EQ(stored.exitStatus, 1);
  EXPECT_EQ(stored.standardError, "voice.sh: apikey: the key could not be kept in " + state().string() + " (" + keyFile.string() +
                                      " is not a regular file): it is not stored\n");
  EXPECT_EQ(stored.standardOutput, "");
  const auto removed = run({"apikey", "openrouter"}, "");
  EXPECT_EQ(removed.exitStatus, 1);
  EXPECT_EQ(removed.standardError, "voice.sh: apikey: " + keyFile.string() + " could not be removed: it is left as it is\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(keyFile), fs::directory_iterator()), 1);
  EXPECT_EQ(readOr(keyFile / "kept"), "the user's");
  fs::remove_all(keyFile);

  setEnv("VOICE_WAIT", "1");
  const std::pair<std::string, std::string> speeds[] = {{"0", "1"}, {"100", "1"}, {"0.4", "1"}, {"0.5", "0.5"}, {"2.5", "2.5"}};
  for (const auto& [stored, played] : speeds) {
    root_.write("data/Corvane/config", "SPEED=" + stored + "\n");
    ASSERT_EQ(run({"read-text"}, "Hello.").exitStatus, 0);
    const auto args = players().back()["args"];
    const auto at = std::find(args.begin(), args.end(), "--speed");
    ASSERT_NE(at, args.end());
    EXPECT_EQ(*(at + 1), played) << stored;
  }

  // A folder made before it was kept private becomes so at the app's next start.
  fs::permissions(state(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(run({"relink"}).exitStatus, 0);
  EXPECT_EQ(fs::status(state()).permissions(), fs::perms::owner_all);
}

// A state folder of this account left open to others (made first by another tool, with the usual
// 755) is this account's alone again once a command has run, the stop hook included (in its part
// the agent does not wait for); only the folder itself. Another account's folder is left as it is.
TEST_F(VoiceScriptTest, AStateFolderOpenToOthersIsNarrowedOnceTheScriptRuns) {
  ASSERT_EQ(run({"off"}).exitStatus, 0);  // store only
  const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  const auto groupOnly = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  struct Case {
    std::string name;
    std::vector<std::string> command;
    std::string input;
    fs::perms mode;  // the state folder's before
  };
  const Case cases[] = {
      {"a command", {"off"}, "", open},
      {"the stop hook", {"stop-hook"}, hookInput(claudeTranscript("The parser is fixed.", "Done.")), open},
      {"a command, the folder open to its group only", {"full"}, "", groupOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(state(), c.mode);
    fs::permissions(replies(), open);
    const auto result = run(c.command, c.input);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(fs::status(state()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(replies()).permissions(), open) << "only the folder itself";
  }
  if (::geteuid() == 0) {
    // (Only root can give the folder to another account.)
    fs::permissions(state(), open);
    ASSERT_EQ(::chown(state().c_str(), 65534, 65534), 0);
    const auto result = run({"off"});
    const auto permissions = fs::status(state()).permissions();
    ASSERT_EQ(::chown(state().c_str(), 0, 0), 0);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(permissions, open) << "another account's folder is not ours to change";
  }
}

// The former installation's state folder (~/.claude/voice) comes over at the script's first
// command as at the app's start: moved whole while the state folder is not there yet, merged into
// it when it is (made by an earlier command), nothing overwritten; what cannot come over is said at
// every command until it is dealt with. A link to the state folder takes the former's place. The
// stop hook leaves all of it to its part the agent does not wait for, which says it in the log.
TEST_F(VoiceScriptTest, TheFormerStateFolderComesOverWhicheverProgramRunsFirst) {
  const fs::path former = home() / ".claude/voice";
  root_.write("home/.claude/voice/config", "SPEED=1.5\n");
  root_.write("home/.claude/voice/replies/pts-4.txt", "a former reply");
  // The first steps after installing: an agent connected before the app ever started.
  const auto connected = run({"connect", "claude"});
  ASSERT_EQ(connected.exitStatus, 0) << connected.standardError;
  EXPECT_EQ(connected.standardError, "");
  EXPECT_EQ(fs::read_symlink(former), state());
  EXPECT_EQ(readOr(state() / "config"), "SPEED=1.5\n");
  EXPECT_EQ(readOr(replies() / "pts-4.txt"), "a former reply");
  EXPECT_TRUE(fs::is_regular_file(state() / "backups/claude.absent")) << "connect wrote into the moved folder";

  // Both folders hold state (an earlier version made the new one and left the former where it was).
  fs::remove(former);
  root_.write("home/.claude/voice/config", "SPEED=2\n");
  root_.write("home/.claude/voice/replies/pts-4.txt", "a former reply");
  root_.write("home/.claude/voice/replies/pts-7.txt", "another former reply");
  const auto merged = run({"off"});
  ASSERT_EQ(merged.exitStatus, 0);
  EXPECT_EQ(merged.standardError, "voice.sh: the former state folder " + former.string() + " was merged into " +
                                      state().string() +
                                      "; where both held an item of one name with other contents, the former's is kept beside it: " +
                                      (state() / "config.former").string() + ".\n");
  EXPECT_EQ(readOr(state() / "config.former"), "SPEED=2\n");
  EXPECT_NE(readOr(state() / "config").find("SPEED=1.5\n"), std::string::npos);
  EXPECT_EQ(readOr(replies() / "pts-4.txt"), "a former reply");
  EXPECT_EQ(readOr(replies() / "pts-7.txt"), "another former reply");
  EXPECT_EQ(fs::read_symlink(former), state());

  // What cannot be taken out of the former folder is said at every command, until it can.
  fs::remove(former);
  root_.write("home/.claude/voice/replies/pts-4.txt", "a former reply");
  testsupport::UnremovableFile stuck(former / "replies/pts-4.txt");
  for (int command = 0; command < 2; ++command) {
    const auto said = run({"off"});
    EXPECT_EQ(said.exitStatus, 0);
    EXPECT_EQ(said.standardError.rfind("voice.sh: the former state folder " + former.string() +
                                           " still holds what could not be moved into " + state().string() +
                                           " (rm: cannot remove '" + (former / "replies/pts-4.txt").string() + "': ",
                                       0),
              0u)
        << said.standardError;
    EXPECT_FALSE(fs::is_symlink(former));
  }
  const auto toldInLog = [&] {
    const std::string text = readOr(state() / "voice.log"), told = "still holds what could not be moved into " + state().string();
    std::size_t count = 0;
    for (auto at = text.find(told); at != std::string::npos; at = text.find(told, at + 1)) ++count;
    return count;
  };
  // A stop hook meanwhile: its background part brings over what it can and logs what it cannot.
  const std::size_t toldBefore = toldInLog();
  root_.write("home/.claude/voice/later.txt", "come over with a hook");
  const auto hook = run({"stop-hook"}, hookInput(claudeTranscript("The parser is fixed.", "Done.")));
  EXPECT_EQ(hook.exitStatus, 0);
  EXPECT_EQ(hook.standardError, "") << "the agent neither waits for the merge nor is told of it";
  EXPECT_EQ(readOr(state() / "later.txt"), "come over with a hook");
  EXPECT_EQ(toldInLog(), toldBefore + 1) << readOr(state() / "voice.log");
  stuck.release();
  const auto dealtWith = run({"off"});
  EXPECT_EQ(dealtWith.standardError, "");
  EXPECT_EQ(fs::read_symlink(former), state());
  EXPECT_EQ(readOr(replies() / "pts-4.txt"), "a former reply");

  // The state folder linked by hand to the former one: nothing is taken onto itself.
  fs::remove(former);
  fs::rename(state(), former);
  fs::create_directory_symlink(former, state());
  const auto linked = run({"off"});
  EXPECT_EQ(linked.standardError, "");
  EXPECT_FALSE(fs::is_symlink(former));
  EXPECT_EQ(readOr(former / "replies/pts-4.txt"), "a former reply");
  EXPECT_NE(readOr(former / "config").find("SPEED=1.5\n"), std::string::npos);
}

// The app details say the Rivaru voice is installed exactly when a reading has one to speak with:
// by the voice's files, never by the set-up's marker alone.
TEST_F(VoiceScriptTest, TheAppDetailsSayTheVoiceIsInstalledWhenAReadingHasOne) {
  struct Case {
    const char* name;
    bool voice;
    bool marker;
  };
  const Case cases[] = {
      {"voice and marker", true, true},
      {"voice without marker", true, false},
      {"marker without voice", false, true},
      {"neither", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "models");
    fs::create_directories(root_ / "models");
    if (c.voice) giveVoice();
    if (c.marker) root_.write("models/rivaru.ok", "");
    EXPECT_EQ(run({"__has-voice"}).exitStatus, c.voice ? 0 : 1);
    const auto details = run({"feedback", "details"});
    ASSERT_EQ(details.exitStatus, 0) << details.standardError;
    const std::string said = c.voice ? "Rivaru voice: installed\n" : "Rivaru voice: not installed\n";
    EXPECT_NE(details.standardOutput.find(said), std::string::npos) << details.standardOutput;
  }
}

// Feedback without an address to send it to is kept (status 0); with one that does not take it
// (nothing listens there) it is kept as well and the answer and the status say it was not sent.
// The message is in the kept file either way.
TEST_F(VoiceScriptTest, FeedbackThatWasNotSentIsKeptAndEndsWithAFailure) {
  const testsupport::ReservedLoopbackPort reserved;
  const int closedPort = reserved.number();
  struct Case {
    std::optional<std::string> url;
    std::string answer;
    int status;
  };
  const Case cases[] = {
      {std::nullopt, "kept in " + state().string() + "/feedback\n", 0},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/feedback", "not sent: kept in " + state().string() + "/feedback\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.value_or("no address"));
    fs::remove_all(state() / "feedback");
    setEnv("CORVANE_FEEDBACK_URL", c.url);
    const auto result = run({"feedback", "idea", "me@example.com", "off"}, "Read faster, please.");
    EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
    EXPECT_EQ(result.standardOutput, c.answer);
    std::vector<fs::path> kept;
    if (fs::exists(state() / "feedback")) {
      for (const auto& entry : fs::directory_iterator(state() / "feedback")) kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(json::parse(testsupport::readFile(kept[0])).at("message"), "Read faster, please.");
  }
}

// A config file saved with CRLF line ends reads as its values say: the CR is no part of them.
TEST_F(VoiceScriptTest, ConfigLinesWithCrlfEndsReadAsTheirValues) {
  root_.write("data/Corvane/config", "MODE=full\r\nENGINE=rivaru\r\nLANGUAGE=fr\r\nSPEED=1.5\r\nVOLUME=0.5\r\n");
  const auto details = run({"feedback", "details"});
  ASSERT_EQ(details.exitStatus, 0) << details.standardError;
  for (const std::string said : {"Engine: rivaru ", "Level: full ", "Language: fr\n"}) {
    EXPECT_NE(details.standardOutput.find(said), std::string::npos) << said << " in " << details.standardOutput;
  }
  setEnv("VOICE_WAIT", "1");
  ASSERT_EQ(run({"read-text"}, "Hello.").exitStatus, 0);
  ASSERT_FALSE(players().empty());
  const auto args = players().back()["args"];
  for (const auto& [option, value] : {std::pair{"--speed", "1.5"}, std::pair{"--volume", "0.5"}}) {
    const auto at = std::find(args.begin(), args.end(), option);
    ASSERT_NE(at, args.end()) << option;
    EXPECT_EQ(*(at + 1), value) << option;
  }
}

// A state file is replaced through a symbolic link only when the link ends at a regular file of
// this account: renaming a new file over anything else would replace a device node or a FIFO
// wherever it lies. Whatever else the link leads to (a FIFO, a device, a socket, a folder, nothing,
// another account's file), and whatever but a regular file stands at the path itself, is refused
// with a message that names it, and nothing changes, in the state folder or outside it.
TEST_F(VoiceScriptTest, AStateFileIsReplacedThroughALinkOnlyWhenItEndsAtARegularFileOfThisAccount) {
  ASSERT_EQ(run({"speed", "1.2"}).exitStatus, 0);
  const fs::path config = state() / "config";
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  // Another account's file (nobody's), which only root can make.
  const auto theirs = [](const fs::path& path) {
    std::ofstream(path) << "OLD=1\n";
    return ::chown(path.c_str(), 65534, 65534) == 0;
  };
  struct Case {
    std::string name;
    std::function<bool(const fs::path&)> make;
    bool linked;  // config is a link to the thing made outside; else the thing stands at config
    std::string why;
  };
  const Case cases[] = {
      {"fifo", makeFifo, true, "is not a regular file"},
      {"device", makeDevice, true, "is not a regular file"},
      {"socket", makeSocket, true, "is not a regular file"},
      {"folder", [](const fs::path& p) { return fs::create_directory(p); }, true, "is not a regular file"},
      {"nothing", [](const fs::path&) { return true; }, true, "is a link that leads to no file"},
      {"theirs", theirs, true, "is not a file of this account"},
      {"fifo here", makeFifo, false, "is not a regular file"},
      {"folder here", [](const fs::path& p) { return fs::create_directory(p); }, false, "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config);
    const fs::path target = c.linked ? outside / c.name : config;
    if (!c.make(target)) {
      std::cerr << "skipped " << c.name << ": this account cannot make it\n";
      continue;
    }
    if (c.linked) fs::create_symlink(target, config);
    const auto type = fs::symlink_status(target).type();
    const auto result = run({"speed", "1.3"}, "", 20s);
    if (result.timedOut && type == fs::file_type::fifo) releaseFifo(target);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.standardError.find("voice.sh: " + config.string()), std::string::npos) << result.standardError;
    EXPECT_NE(result.standardError.find(c.why + ": it is left as it is"), std::string::npos) << result.standardError;
    EXPECT_EQ(fs::symlink_status(target).type(), type) << "what the link leads to is as it was";
    if (c.linked) {
      EXPECT_TRUE(fs::is_symlink(config));
      EXPECT_EQ(fs::read_symlink(config), target);
    }
    if (type == fs::file_type::regular) {
      EXPECT_EQ(readOr(target), "OLD=1\n");
    } else if (type == fs::file_type::directory) {
      EXPECT_TRUE(fs::is_empty(target));
    }
    for (const auto& folder : {outside, state()}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().rfind(".tmp.", 0), std::string::npos) << entry.path();
      }
    }
    fs::remove_all(config);
    fs::remove_all(target);
  }

  // A link to a regular file of this account is written through, and stays a link.
  const fs::path mine = outside / "mine";
  std::ofstream(mine) << "OLD=1\n";
  fs::permissions(mine, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(mine, config);
  EXPECT_EQ(run({"speed", "1.3"}).exitStatus, 0);
  EXPECT_TRUE(fs::is_symlink(config));
  EXPECT_EQ(readOr(mine), "OLD=1\nSPEED=1.3\n");
  EXPECT_EQ(fs::status(mine).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A command that finds its lock kept by another for 10 seconds (a stuck command) does nothing and
// says so, on standard error and in the log, with a failure: a setting is not saved, a reading is
// not stopped. Once the lock is let go the command does its job.
TEST_F(VoiceScriptTest, ACommandWhoseLockStaysTakenSaysThatItDidNothing) {
  ASSERT_EQ(run({"speed", "1.2"}).exitStatus, 0);
  // (In the foreground: a reading that was not started says so by its status.)
  setEnv("VOICE_WAIT", "1");
  struct Case {
    std::string lock;
    std::vector<std::string> command;
    std::string said;
    std::string input = "";
  };
  const Case cases[] = {
      {".speak.lock", {"stop"},
       "the reading was not stopped: another command has held the speaking lock " + (state() / ".speak.lock").string() +
           " for 10 seconds"},
      {".speak.lock", {"read-text"},
       "the reading was not started: another command has held the speaking lock " + (state() / ".speak.lock").string() +
           " for 10 seconds",
       "Some selected words."},
      {".config.lock", {"speed", "1.3"},
       (state() / "config").string() + " could not be written (the settings are busy: another command has held their lock " +
           (state() / ".config.lock").string() + " for 10 seconds): it is left as it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lock);
    const int held = ::open((state() / c.lock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto busy = run(c.command, c.input);
    ::close(held);
    EXPECT_EQ(busy.exitStatus, 1);
    EXPECT_EQ(busy.standardError, "voice.sh: " + c.said + "\n");
    EXPECT_NE(readOr(state() / "voice.log").find("] " + c.said + "\n"), std::string::npos) << readOr(state() / "voice.log");
    EXPECT_EQ(readOr(state() / "config"), "SPEED=1.2\n");
    EXPECT_EQ(historyLines(), 0u) << "nothing was read";
    const auto free = run(c.command, c.input);
    EXPECT_EQ(free.exitStatus, 0);
    EXPECT_EQ(free.standardError, "");
    EXPECT_EQ(historyLines(), c.input.empty() ? 0u : 1u) << "the text is read once the lock is let go";
    fs::remove(state() / "history.jsonl");
  }
  EXPECT_EQ(readOr(state() / "config"), "SPEED=1.3\n");

  // The history's lock kept by another: a reading is heard, and the log says that its line was not
  // written, and why.
  const int held = ::open((state() / ".history.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const auto read = run({"read-text"}, "Some selected words.");
  ::close(held);
  EXPECT_EQ(read.exitStatus, 0);
  EXPECT_EQ(historyLines(), 0u);
  EXPECT_NE(readOr(state() / "voice.log").find("] the history could not be written: another command has held its lock " +
                                               (state() / ".history.lock").string() + " for 5 seconds\n"),
            std::string::npos)
      << readOr(state() / "voice.log");
}

// The state folder's readers take only regular files, and only so much of them, as the app's reader
// does: a FIFO where a state file should be (which would block a reader, and a background reader
// past any stop, for ever), a device that never ends or a file far too large never hangs a command
// or a reading. Each command ends as it would with that file missing or refused.
TEST_F(VoiceScriptTest, ReadersTakeOnlyRegularFilesOfABoundedSizeAndNeverHang) {
  setEnv("VOICE_WAIT", "1");
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript("A stored reply.", "Done."), "r1")).exitStatus, 0);
  const fs::path sparse = root_ / "sparse";
  std::ofstream(sparse).close();
  fs::resize_file(sparse, 64u << 20);
  const auto linkTo = [](const fs::path& target) {
    return [target](const fs::path& path) {
      fs::create_symlink(target, path);
      return true;
    };
  };
  struct Case {
    std::string file;
    std::function<bool(const fs::path&)> make;
    std::vector<std::string> command;
    std::string input;
    int status;
    std::string says;  // on standard error, when not empty
  };
  const Case cases[] = {
      {"speaking", makeFifo, {"jump"}, "", 1, "voice.sh: jump: "},
      {"history.jsonl", makeFifo, {"read-text"}, "Hello there.", 0, ""},
      {"config", makeFifo, {"read-text"}, "Hello there.", 0, ""},
      {"config", linkTo("/dev/zero"), {"read-text"}, "Hello there.", 0, ""},
      {"config", linkTo(sparse), {"read-text"}, "Hello there.", 0, ""},
      {"config", linkTo(sparse), {"speed", "1.3"}, "", 1, "is larger than 1048576 bytes or is no text: it is left as it is"},
      {"replies/r1.name", makeFifo, {"read", "r1"}, "", 0, ""},
      {"marks", makeFifo, {"read-text"}, "Hello there.", 0, ""},
      {".speaker", makeFifo, {"stop"}, "", 0, ""},
      {"voice.log", makeFifo, {"read-text"}, "Hello there.", 0, ""},
      // Lock files: a FIFO at a lock's name still locks, and nothing waits on it.
      {".config.lock", makeFifo, {"speed", "1.3"}, "", 0, ""},
      {".speak.lock", makeFifo, {"read-text"}, "Hello there.", 0, ""},
      {".speak.lock", makeFifo, {"stop"}, "", 0, ""},
      {".history.lock", makeFifo, {"read-text"}, "Hello there.", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " " + c.command[0]);
    const fs::path path = state() / c.file;
    fs::remove(path);
    ASSERT_TRUE(c.make(path));
    const auto result = run(c.command, c.input, 30s);
    if (result.timedOut) releaseFifo(path);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
    if (!c.says.empty()) {
      EXPECT_NE(result.standardError.find(c.says), std::string::npos) << result.standardError;
    }
    fs::remove(path);
    EXPECT_TRUE(waitFor([&] { return idle(); }, 30s));
  }
  EXPECT_EQ(fs::file_size(sparse), 64u << 20);

  // A reading in the background that cannot write the history ends by itself, and a stop ends
  // the next one.
  setEnv("VOICE_WAIT", std::nullopt);
  setEnv("FAKE_PLAY_RATE", "48000");
  fs::remove(state() / "history.jsonl");
  ASSERT_TRUE(makeFifo(state() / "history.jsonl"));
  ASSERT_EQ(run({"read-text"}, "Hello there.").exitStatus, 0);
  const std::string refusal = "the history could not be written: " + (state() / "history.jsonl").string() + " is not a regular file";
  const bool ended = waitFor([&] { return readOr(state() / "voice.log").find(refusal) != std::string::npos && idle(); }, 30s);
  if (!ended) releaseFifo(state() / "history.jsonl");
  EXPECT_TRUE(ended);
  std::string longer;
  for (int i = 0; i < 20; ++i) longer += "This selection goes on for a while, sentence " + std::to_string(i) + ". ";
  ASSERT_EQ(run({"read-text"}, longer).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos"); }));
  EXPECT_EQ(run({"stop"}, "", 20s).exitStatus, 0);
  EXPECT_TRUE(idle());
  EXPECT_EQ(fs::symlink_status(state() / "history.jsonl").type(), fs::file_type::fifo);
}

TEST_F(VoiceScriptTest, StopDuringPlaybackEndsPlayerAndIslandAtOnce) {
  setEnv("FAKE_PLAY_RATE", "48000");  // real time: this reply lasts many seconds
  std::string reply;
  for (int i = 0; i < 10; ++i) reply += "Sentence number " + std::to_string(i) + " is here and it is long enough. ";
  const auto hooked = run({"stop-hook"}, hookInput(claudeTranscript(reply, "End.")));
  ASSERT_EQ(hooked.exitStatus, 0);
  // The hook's caller gets its output closed at once: the speaker does not keep the hook's
  // standard output, so the agent is not held for the length of the reply.
  EXPECT_EQ(historyLines(), 0u);
  EXPECT_EQ(hooked.standardOutput + hooked.standardError, "");
  ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos"); }));
  ASSERT_EQ(players().size(), 1u);
  const int player = players()[0]["pid"].get<int>();
  ASSERT_TRUE(processAlive(player));
  // The speaker starts the island just after the player: on a busy machine the first sound can
  // come before that, and a stop then has no island to end.
  ASSERT_TRUE(waitFor([&] { return !island().empty(); })) << "the island was started";

  // The player is gone at once: long before the ten seconds the rest of the reply would last.
  testsupport::ProcessResult stopped;
  std::thread stopper([&] { stopped = run({"stop"}); });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor([&] { return !processAlive(player); }, 10s));
  const auto took = std::chrono::steady_clock::now() - before;
  stopper.join();
  EXPECT_EQ(stopped.exitStatus, 0);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(idle()) << "speaking, playpos and thinking are gone when stop returns";
  waitForIslandTerms(1);
  const auto islandLog = island();
  ASSERT_FALSE(islandLog.empty());
  EXPECT_EQ(islandLog.back().substr(0, 5), "term ") << "the island was told to close";
  EXPECT_LT(fs::file_size(root_ / "capture.raw"), 960u * reply.size()) << "only part of the reply was played";
  EXPECT_EQ(historyLines(), 1u) << "what was begun counts as spoken";

  // Stop with nothing playing clears stale state and succeeds.
  root_.write("data/Corvane/speaking", "old");
  EXPECT_EQ(run({"stop"}).exitStatus, 0);
  EXPECT_TRUE(idle());
}

// A stop that comes while the speaker is finishing a reading heard to its end (a stop or a new
// reading just as the reply ends) ends nothing twice: one history line, not two.
TEST_F(VoiceScriptTest, AStopAsTheReadingEndsCountsItOnce) {
  setEnv("FAKE_PLAY_RATE", std::to_string(48000 * 2));  // a second and a half: the speaker waits for its player
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto before = historyLines();
    ASSERT_EQ(run({"read-text"}, "A reply to hear, long enough for the speaker to wait for its player to end.").exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos"); }));
    stopFromThePlayersEnd();
    EXPECT_EQ(historyLines(), before + 1);
  }
}

// A stop that comes just as the player fails (its sound output lost where the second line begins)
// finds a reading cut short, not one heard: the history holds what was heard and the reply waits.
TEST_F(VoiceScriptTest, AStopJustAfterThePlayerFailedLeavesTheReplyWaiting) {
  setEnv("FAKE_PLAYER_STOP_AT_LINE", "1");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string key = "failed" + std::to_string(round);
    fs::remove(state() / "history.jsonl");
    ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript("The first line is heard. The second is not.", "The end."), key)).exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos") && !players().empty(); }));
    stopFromThePlayersEnd();
    EXPECT_FALSE(fs::exists(replies() / (key + ".heard"))) << "the reply still waits";
    const auto captions = linesOf(readOr(state() / "captions"));
    ASSERT_GE(captions.size(), 2u);
    const auto history = jsonLines(state() / "history.jsonl");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["text"], captions[0]) << "the history holds what was heard, the first line alone";
  }
}

// A reading stopped before a sound of it was heard puts back the reading played before in lastsrc;
// where that cannot be done (a folder came at its name) the log says so.
TEST_F(VoiceScriptTest, AReadingNotHeardThatCannotPutBackTheOnePlayedBeforeSaysSo) {
  setEnv("FAKE_LEAD_IN", "30");  // nothing is heard for half a minute
  root_.write("data/Corvane/lastsrc", "earlier\nfull\n");
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript("Not heard.", "Done."), "unheard")).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "speaking") && readOr(state() / "lastsrc").find("replies/unheard.txt") != std::string::npos; }));
  fs::remove(state() / "lastsrc");
  fs::create_directories(state() / "lastsrc");
  ASSERT_EQ(run({"stop"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_NE(readOr(state() / "voice.log").find("] " + (state() / "lastsrc").string() +
                                                   " is not a regular file: the reading played before is not put back, and the app shows none as played\n"),
            std::string::npos)
      << readOr(state() / "voice.log");
  EXPECT_FALSE(fs::exists(replies() / "unheard.heard"));
}

// A reading marks heard only the reply it read. With reading switched off while a tab's reply is
// read, a second reply of that tab comes and waits unread; when the first reading ends (heard to
// its end, or stopped while heard) the second still waits, and reading it marks it heard.
TEST_F(VoiceScriptTest, AReadingMarksHeardOnlyTheReplyItRead) {
  const std::string first =
      "The first reply is read aloud for a few seconds, long enough for another one to come meanwhile. "
      "It goes on with a second sentence, so that a busy machine still finds it playing.";
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped while heard" : "heard to its end");
    const std::string session = stopped ? "tab-stopped" : "tab-heard";
    setEnv("FAKE_PLAY_RATE", "48000");  // real time: about two seconds
    setEnv("VOICE_WAIT", std::nullopt);
    ASSERT_EQ(run({"on"}).exitStatus, 0);
    const auto before = historyLines();
    ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript(first, "End."), session)).exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos"); }));
    ASSERT_EQ(run({"off"}).exitStatus, 0);
    ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript("The second reply waits.", "Done."), session)).exitStatus, 0);
    fs::path text;
    for (const auto& entry : fs::directory_iterator(replies())) {
      if (entry.path().extension() == ".txt" && readOr(entry.path()).starts_with("The second reply waits.")) text = entry.path();
    }
    ASSERT_FALSE(text.empty()) << "the second reply is stored";
    const fs::path heard = fs::path(text).replace_extension(".heard");
    if (stopped) {
      ASSERT_EQ(run({"stop"}).exitStatus, 0);
    }
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(historyLines(), before + 1);
    EXPECT_TRUE(jsonLines(state() / "history.jsonl").back()["text"].get<std::string>().starts_with("The first reply"));
    EXPECT_TRUE(!fs::exists(heard) || fs::last_write_time(heard) < fs::last_write_time(text)) << "the second reply waits";

    setEnv("FAKE_PLAY_RATE", std::to_string(48000 * 8));
    setEnv("VOICE_WAIT", "1");
    ASSERT_EQ(run({"read", text.stem().string()}).exitStatus, 0);
    ASSERT_TRUE(fs::exists(heard));
    EXPECT_GE(fs::last_write_time(heard), fs::last_write_time(text)) << "read, it counts as heard";
  }
}

TEST_F(VoiceScriptTest, ANewReplyStopsTheOnePlaying) {
  setEnv("FAKE_PLAY_RATE", "48000");
  std::string reply;
  for (int i = 0; i < 20; ++i) reply += "The first reply says sentence " + std::to_string(i) + " aloud. ";
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript(reply, "End."), "first")).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos"); }));
  const int firstPlayer = players().at(0)["pid"].get<int>();

  setEnv("FAKE_PLAY_RATE", std::to_string(48000 * 8));
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript("Second reply.", "Short."), "second")).exitStatus, 0);
  EXPECT_TRUE(waitFor([&] { return !processAlive(firstPlayer); }, 10s)) << "well before its 15 seconds were over";
  ASSERT_TRUE(waitFor([&] { return historyLines() == 2 && idle(); }));
  const auto history = jsonLines(state() / "history.jsonl");
  EXPECT_EQ(history[1]["text"], "Second reply. Short.");
  EXPECT_EQ(waitForIslandTerms(2), 2);
  EXPECT_EQ(readOr(state() / "captions"), "Second reply.\nShort.\n");
  // Cut off by the new one, the first is not all heard: its history line holds what was heard of
  // it, and its reply still waits. (The user's stop counts a reading as heard: see above.)
  const std::string firstHeard = history[0]["text"].get<std::string>();
  EXPECT_TRUE(firstHeard.starts_with("The first reply says sentence 0 aloud.")) << firstHeard;
  EXPECT_LT(firstHeard.size(), (reply + " End.").size() - 1) << firstHeard;
  EXPECT_FALSE(fs::exists(replies() / "first.heard"));
  EXPECT_TRUE(fs::exists(replies() / "second.heard"));
}

// Replies that finish at once, their hooks all running together: the newest (the reply stored
// last, as the app orders replies by their text's time) is the one heard last, round after round.
// Readings that meet do not queue on one another (none gives up, "the reading was not started:
// another command has held the speaking lock"); one asked for before a later one has taken over
// is not read, and its reply waits to be heard; one taken over while it plays waits too. No reply
// is lost: each is stored, and one marked heard is in the history whole.
TEST_F(VoiceScriptTest, OfRepliesThatFinishAtOnceTheNewestIsHeardLastAndNoneIsLost) {
  constexpr int kReplies = 10;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> inputs;
    for (int i = 0; i < kReplies; ++i) {
      const std::string name = "round" + std::to_string(round) + "-reply" + std::to_string(i);
      const auto transcript = root_.write(name + ".jsonl", claudeTranscript("This is " + name + ".", "Done."));
      inputs.push_back(json{{"session_id", name}, {"transcript_path", transcript.string()}, {"cwd", "/home/someone/" + name},
                            {"hook_event_name", "Stop"}}
                           .dump());
    }
    // The hooks return before their forked readings start, so "no speaker running" alone can hold
    // before any reading of this round has begun: wait for one of them to reach the history too.
    const std::size_t heardBefore = historyLines();
    std::vector<std::thread> hooks;
    for (const auto& input : inputs) hooks.emplace_back([&, input] { EXPECT_EQ(run({"stop-hook"}, input).exitStatus, 0); });
    for (auto& hook : hooks) hook.join();
    ASSERT_TRUE(waitFor([&] { return historyLines() > heardBefore && !speakersRunning() && idle(); }))
        << "no reading of this round was heard";
    std::string newest;
    fs::file_time_type newestTime;
    for (int i = 0; i < kReplies; ++i) {
      const std::string name = "round" + std::to_string(round) + "-reply" + std::to_string(i);
      const auto time = fs::last_write_time(replies() / (name + ".txt"));
      if (newest.empty() || time > newestTime) newest = name, newestTime = time;
    }
    const auto history = jsonLines(state() / "history.jsonl");
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back()["text"], "This is " + newest + ". Done.");
    // The reading heard last counts from the very moment its text bears, to the microsecond, so
    // replies written within one tick of the file system's clock are still told apart.
    const auto newestMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::file_clock::to_sys(newestTime).time_since_epoch());
    EXPECT_EQ(readOr(state() / ".speak.ticket"), std::to_string(newestMicros.count()));
    std::set<std::string> heard;
    for (const auto& entry : history) heard.insert(entry["text"].get<std::string>());
    for (int i = 0; i < kReplies; ++i) {
      const std::string name = "round" + std::to_string(round) + "-reply" + std::to_string(i);
      ASSERT_TRUE(fs::exists(replies() / (name + ".txt"))) << name;
      // Marked heard only when heard whole: a mark without its history line is a reply lost.
      if (fs::exists(replies() / (name + ".heard"))) {
        EXPECT_TRUE(heard.contains("This is " + name + ". Done.")) << name;
      }
    }
    EXPECT_TRUE(fs::exists(replies() / (newest + ".heard"))) << "the newest was heard";
  }
  EXPECT_EQ(readOr(state() / "voice.log").find("the reading was not started"), std::string::npos);
}

// A takeover holds the speaking lock only to register: while the reading it ends is still ending
// (its player takes two seconds over that here) the lock is free for the next one; the new reading
// waits for that end before it touches anything of the old one, and both are heard.
TEST_F(VoiceScriptTest, ATakeoverLetsTheSpeakingLockGoBeforeTheReadingItEndsHasEnded) {
  setEnv("FAKE_PLAY_RATE", "48000");
  setEnv("FAKE_PLAYER_TERM_DELAY", "2");
  std::string reply;
  for (int i = 0; i < 20; ++i) reply += "The first reply says sentence " + std::to_string(i) + " aloud. ";
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript(reply, "End."), "first")).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos"); }));
  const std::string first = readOr(state() / ".speaker");
  ASSERT_FALSE(first.empty());

  setEnv("FAKE_PLAY_RATE", std::to_string(48000 * 8));
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript("Second reply.", "Short."), "second")).exitStatus, 0);
  const auto lockIsFree = [this] {
    const int fd = ::open((state() / ".speak.lock").c_str(), O_RDWR | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  };
  ASSERT_TRUE(waitFor([&] {
    const std::string now = readOr(state() / ".speaker");
    return !now.empty() && now != first && lockIsFree();
  }));
  EXPECT_TRUE(processAlive(std::stoi(first))) << "the lock was held until the first reading had ended";
  ASSERT_TRUE(waitFor([&] { return historyLines() == 2 && idle(); }));
  const auto history = jsonLines(state() / "history.jsonl");
  EXPECT_EQ(history[1]["text"], "Second reply. Short.");
  EXPECT_EQ(readOr(state() / "captions"), "Second reply.\nShort.\n");
}

// A speaking ticket from the future (written before the clock was set back) is no reading asked
// for later: a Stop hook's reply is still read, not given way to until the clock passes it.
TEST_F(VoiceScriptTest, ASpeakingTicketFromTheFutureSilencesNoReading) {
  const auto hourAhead = std::chrono::system_clock::now() + 1h;
  root_.write("data/Corvane/.speak.ticket",
              std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(hourAhead.time_since_epoch()).count()));
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript("The parser is fixed.", "Done."), "now")).exitStatus, 0);
  const auto gaveWay = [&] { return readOr(state() / "voice.log").find("a reading asked for later has begun") != std::string::npos; };
  ASSERT_TRUE(waitFor([&] { return gaveWay() || (historyLines() == 1 && idle()); })) << "the reading never ends";
  EXPECT_FALSE(gaveWay()) << readOr(state() / "voice.log");
  EXPECT_FALSE(players().empty()) << "nothing was played";
  EXPECT_EQ(historyLines(), 1u);
  EXPECT_TRUE(fs::exists(replies() / "now.heard"));
}

// A reading that gives way to one asked for after it is not heard: in the foreground it ends 1 and
// says so on standard error (and in the log), with nothing played and no history.
TEST_F(VoiceScriptTest, AReadingThatGivesWayToALaterOneEndsWithAFailure) {
  setEnv("VOICE_WAIT", "1");
  fs::create_directories(state());
  const int held = ::open((state() / ".speak.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  testsupport::ProcessResult result;
  std::thread reader([&] { result = run({"read-text"}, "Some selected words."); });
  // Its reading was asked for once its speaker runs; a later one registers while it waits for the lock.
  const bool started = waitFor([&] { return speakersRunning(); });
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
  root_.write("data/Corvane/.speak.ticket", std::to_string(now.count()));
  ::close(held);
  reader.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(result.exitStatus, 1);
  const std::string prefix = "voice.sh: a reading asked for later has begun: ";
  EXPECT_TRUE(result.standardError.starts_with(prefix) && result.standardError.ends_with(" is not read now\n")) << result.standardError;
  EXPECT_NE(readOr(state() / "voice.log").find("] a reading asked for later has begun: "), std::string::npos);
  EXPECT_TRUE(players().empty());
  EXPECT_EQ(historyLines(), 0u);
}

// A restart that cannot be noted in .seek (a folder stands there) is said, on standard error and in
// the log, and the command fails: the reading goes on as it was, with no new player. A speed or a
// volume is saved all the same, for the readings to come.
TEST_F(VoiceScriptTest, ARestartThatCannotBeNotedIsSaidAndTheReadingGoesOnAsItWas) {
  setEnv("FAKE_PLAY_RATE", "48000");  // real time: this reply lasts about half a minute
  std::string reply;
  for (int i = 0; i < 30; ++i) reply += "This reply keeps talking for a while, sentence " + std::to_string(i) + ". ";
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript(reply, "End."))).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos"); }));
  root_.write("data/Corvane/.seek/kept", "the user's");
  const std::string said = (state() / ".seek").string() + " is not a regular file: the reading goes on as it was";
  for (const std::vector<std::string>& command : {std::vector<std::string>{"seek", "2"}, {"speed", "1.3"}, {"volume", "0.5"}}) {
    SCOPED_TRACE(command[0]);
    const auto result = run(command);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, "voice.sh: " + said + "\n");
  }
  EXPECT_NE(readOr(state() / "voice.log").find("] " + said + "\n"), std::string::npos);
  EXPECT_EQ(readOr(state() / "config"), "SPEED=1.3\nVOLUME=0.5\n");
  EXPECT_EQ(players().size(), 1u);
  EXPECT_FALSE(idle()) << "the reading goes on";
  EXPECT_EQ(run({"stop"}).exitStatus, 0);
  EXPECT_EQ(readOr(state() / ".seek/kept"), "the user's");
}

TEST_F(VoiceScriptTest, SeekSpeedAndVolumeRestartThePlayerWhereTheListenerIs) {
  setEnv("FAKE_PLAY_RATE", "48000");
  std::string reply;
  for (int i = 0; i < 12; ++i) reply += "This reply keeps talking for a while, sentence " + std::to_string(i) + ". ";
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript(reply, "End."))).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return std::atoll(readOr(state() / "playpos", "0").c_str()) > 48000; }));

  const auto at = [&](std::size_t i) { return std::stoll(players().at(i)["args"][3].get<std::string>()); };
  const auto flag = [&](std::size_t i, const std::string& name) {
    const auto args = players().at(i)["args"];
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
      if (args[k] == name) return args[k + 1].get<std::string>();
    }
    return std::string();
  };

  // The new start is the listener's position when the command ran: between the position read
  // here and the one the script reads, playback moves on in real time.
  const auto clock = [] { return std::chrono::steady_clock::now(); };
  const auto bytesSince = [](std::chrono::steady_clock::time_point since) {
    return static_cast<long long>(std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() * 48000) +
           4800;
  };
  long long pos = std::atoll(readOr(state() / "playpos").c_str());
  auto before = clock();
  ASSERT_EQ(run({"seek", "2"}).exitStatus, 0);
  long long drift = bytesSince(before);
  ASSERT_TRUE(waitFor([&] { return players().size() == 2; }));
  EXPECT_GE(at(1), pos + 2 * 48000);
  EXPECT_LE(at(1), pos + 2 * 48000 + drift) << "the listener's position, moved on by two seconds";
  EXPECT_EQ(at(1) % 2, 0);

  ASSERT_TRUE(waitFor([&] { return std::atoll(readOr(state() / "playpos", "0").c_str()) > at(1); }));
  pos = std::atoll(readOr(state() / "playpos").c_str());
  before = clock();
  ASSERT_EQ(run({"speed", "1.5"}).exitStatus, 0);
  drift = bytesSince(before);
  ASSERT_TRUE(waitFor([&] { return players().size() == 3; }));
  EXPECT_EQ(flag(2, "--speed"), "1.5");
  EXPECT_GE(at(2), pos);
  EXPECT_LE(at(2), pos + drift);
  EXPECT_NE(readOr(state() / "config").find("SPEED=1.5\n"), std::string::npos);

  ASSERT_EQ(run({"volume", "0.8"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return players().size() == 4; }));
  EXPECT_EQ(flag(3, "--volume"), "0.8");
  EXPECT_EQ(flag(3, "--speed"), "1.5");

  ASSERT_EQ(run({"seek", "-100"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return players().size() == 5; }));
  EXPECT_EQ(at(4), 0) << "seeking back past the start starts at the beginning";
  EXPECT_EQ(fs::exists(state() / "speaking"), true) << "a restart is not an end";
  EXPECT_EQ(run({"stop"}).exitStatus, 0);
  EXPECT_EQ(historyLines(), 1u);
}

// A restart's player needs a while before it is heard (start-up and lead-in, FAKE_LEAD_IN here):
// the listener hears the old one meanwhile, and the position goes on from it without a pause.
TEST_F(VoiceScriptTest, ARestartedPlayerTakesOverOnlyOnceItIsHeard) {
  setEnv("FAKE_PLAY_RATE", "48000");
  setEnv("FAKE_LEAD_IN", "0.8");
  std::string reply;
  for (int i = 0; i < 12; ++i) reply += "This reply keeps talking for a while, sentence " + std::to_string(i) + ". ";
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript(reply, "End."))).exitStatus, 0);
  const auto position = [&] { return std::atoll(readOr(state() / "playpos", "-1").c_str()); };
  ASSERT_TRUE(waitFor([&] { return position() > 48000; }));
  const int oldPlayer = players().at(0)["pid"].get<int>();

  ASSERT_EQ(run({"speed", "1.5"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return players().size() == 2; }));
  const int newPlayer = players()[1]["pid"].get<int>();
  const long long newStart = std::stoll(players()[1]["args"][3].get<std::string>());
  EXPECT_EQ(players()[1]["args"][5], "1.5");

  // Until the new player is heard the old one plays on and publishes: the position never goes
  // missing and moves on past where the new start begins.
  long long last = position();
  bool alwaysThere = true;
  bool oldHeardOn = false;
  ASSERT_TRUE(waitFor([&] {
    const long long now = position();
    if (now < 0) alwaysThere = false;
    if (now > newStart && processAlive(oldPlayer)) oldHeardOn = true;
    if (now >= 0 && now < last) return true;  // the new start, behind the old player's position
    last = now;
    return false;
  }));
  EXPECT_TRUE(alwaysThere);
  EXPECT_TRUE(oldHeardOn) << "the old player was heard during the new one's lead-in";
  EXPECT_GE(position(), newStart + 2);
  EXPECT_TRUE(waitFor([&] { return !processAlive(oldPlayer); })) << "the old player ends once the new one is heard";
  EXPECT_TRUE(processAlive(newPlayer));
  EXPECT_EQ(fs::read_symlink(state() / "playpos"), ".speech/playpos.2");

  // The next restart takes over from the second player in the same way; stop leaves nothing.
  ASSERT_EQ(run({"seek", "-1"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(state() / ".speech/playpos.3"); }));
  EXPECT_TRUE(waitFor([&] { return !processAlive(newPlayer) && !fs::exists(state() / ".speech/playpos.2"); }));
  EXPECT_EQ(run({"stop"}).exitStatus, 0);
  EXPECT_TRUE(idle());
  EXPECT_FALSE(fs::exists(state() / ".speech/playpos.3"));
  EXPECT_EQ(historyLines(), 1u);
}

// Early in a long reply the server has made only its first lines: a seek beyond them waits there
// for the audio instead of landing at the end of what exists so far.
TEST_F(VoiceScriptTest, ASeekBeyondTheAudioMadeSoFarLandsWhereItWasAskedOnceTheAudioComes) {
  setEnv("FAKE_PLAY_RATE", "48000");
  setEnv("FAKE_SPEECH_DELAY", "8");  // room for a slow machine between the first sound and the seek
  // The first sentence is spoken alone (0.1 s of audio); the rest is one request of 7.6 s.
  std::string reply = "Start. ";
  for (int i = 0; i < 10; ++i) reply += "Line " + std::to_string(i) + " is spoken a little bit later on. ";
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript(reply, "End."))).exitStatus, 0);
  const auto position = [&] { return std::atoll(readOr(state() / "playpos", "-1").c_str()); };
  ASSERT_TRUE(waitFor([&] { return position() > 0; }));
  const int oldPlayer = players().at(0)["pid"].get<int>();
  const long long pos = position();

  ASSERT_EQ(run({"seek", "4"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return players().size() == 2; }));
  const auto at = [&](std::size_t i) { return std::stoll(players().at(i)["args"][3].get<std::string>()); };
  const auto made = static_cast<long long>(fs::file_size(state() / "stream.pcm"));
  ASSERT_EQ(linesOf(readOr(state() / "marks")).size(), 1u) << "the test needs the seek before the second line";
  EXPECT_GE(at(1), pos + 4 * 48000);
  EXPECT_LE(at(1), pos + 5 * 48000);
  EXPECT_GT(at(1), made) << "the start lies beyond the audio made so far: it is not cut back to it";
  // The listener asked to skip what plays: the old player ends at once, and its last position
  // stays published until the new start is heard.
  EXPECT_TRUE(waitFor([&] { return !processAlive(oldPlayer); }));
  EXPECT_GE(position(), 0);
  EXPECT_LT(position(), at(1));

  // A second seek while the first still waits counts from where the first one goes.
  ASSERT_EQ(run({"seek", "2"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return players().size() == 3; }));
  EXPECT_EQ(at(2), at(1) + 2 * 48000);

  // It lands there once the audio comes, and plays the stream on from exactly that byte to its end:
  // what was heard is a part of the first line, then the stream from there.
  ASSERT_TRUE(waitFor([&] { return position() >= at(2); }));
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  const std::string stream = readFile(state() / "stream.pcm");
  const std::string heard = readFile(root_ / "capture.raw");
  const auto rest = stream.size() - static_cast<std::size_t>(at(2));
  ASSERT_GE(heard.size(), rest);
  EXPECT_LE(heard.size() - rest, std::stoull(linesOf(readOr(state() / "marks")).at(1)));
  EXPECT_TRUE(heard.compare(heard.size() - rest, rest, stream, static_cast<std::size_t>(at(2))) == 0);
  EXPECT_EQ(historyLines(), 1u);
}

TEST_F(VoiceScriptTest, AgainReplaysTheStreamAndMoreReadsOneLevelMore) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_SUMWREN_STATE", "ready");
  root_.write("reply.txt", "First point. Second point.");
  fs::create_directories(replies());
  fs::copy_file(root_ / "reply.txt", replies() / "r2.txt");
  ASSERT_EQ(run({"brief"}).exitStatus, 0);
  ASSERT_EQ(run({"read", "r2"}).exitStatus, 0);
  const auto requests = serverRequests().size();
  ASSERT_EQ(run({"again"}).exitStatus, 0);
  EXPECT_EQ(serverRequests().size(), requests) << "again plays the stream it has, without asking the server";
  EXPECT_EQ(players().size(), 2u);
  EXPECT_EQ(fs::file_size(root_ / "capture.raw"), 2 * fs::file_size(state() / "stream.pcm"));
  ASSERT_EQ(run({"more"}).exitStatus, 0);
  EXPECT_EQ(readOr(state() / "lastsrc"), (replies() / "r2.txt").string() + "\nsummary\n");
  EXPECT_EQ(historyLines(), 3u);

  ASSERT_EQ(run({"hello"}).exitStatus, 0);
  EXPECT_EQ(linesOf(readOr(state() / "captions")).front(), "Hello!");
  EXPECT_EQ(historyLines(), 3u) << "a greeting is no reply heard";
}

TEST_F(VoiceScriptTest, VolumeTakesTheWholeRangeOfThePanelsSlider) {
  for (const std::string volume : {"0.5", "1.0", "2.6", "3.0"}) {
    const auto set = run({"volume", volume});
    EXPECT_EQ(set.exitStatus, 0) << volume << ": " << set.standardError;
    EXPECT_NE(readOr(state() / "config").find("VOLUME=" + volume + "\n"), std::string::npos) << volume;
  }
  const auto refused = run({"volume", "3.1"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.standardError, "voice.sh: volume must lie between 0 and 3\n");
  EXPECT_NE(readOr(state() / "config").find("VOLUME=3.0\n"), std::string::npos) << "a refused value changes nothing";
}

// Setting up the Rivaru voice: a voice in place is taken, the demo voice is made where the programs
// were built, a pinned set is downloaded; with none of these, or when making it fails, install.log
// says why before "failed". The app shows the last line ending in "…" (U+2026, bytes E2 80 A6)
// while it runs.
TEST_F(VoiceScriptTest, SettingUpTheVoiceTakesMakesOrDownloadsItAndSaysWhyItFailed) {
  const std::string models = (root_ / "models").string();
  const std::string noVoice = "no voice is published for download here: put an exported Rivaru voice folder in " +
                              models + ", or choose the cloud voice";
  struct Case {
    const char* name;
    bool voice;
    const char* maker;  // the body of bin/make-demo-voice, none when null
    bool pins;
    std::vector<std::string> lines;
    bool unmarked = false;  // a folder stands where the mark rivaru.ok belongs
  };
  const std::vector<Case> cases = {
      {"a voice in place", true, nullptr, false, {"done"}},
      {"a voice in place that cannot be marked", true, nullptr, false,
       {"the set-up failed: " + models + "/rivaru.ok is not a regular file", "failed"}, true},
      {"nothing to make it with", false, nullptr, false, {noVoice, "failed"}},
      {"the demo voice", false,
       "mkdir -p \"$1\"/base \"$1\"/fast \"$1\"/decoder && printf demo >\"$1\"/fast/f && "
       "echo '{\"files\": [{\"path\": \"fast/f\", \"bytes\": 4}]}' >\"$1\"/manifest.json",
       false,
       {"Making the demo voice\xe2\x80\xa6", "done"}},
      {"the demo voice fails", false, "echo 'make-demo-voice: cannot write' >&2; exit 3", false,
       {"Making the demo voice\xe2\x80\xa6", "the set-up failed: make-demo-voice: cannot write", "failed"}},
      {"a pinned set", true, nullptr, true, {"Downloading the Rivaru voice\xe2\x80\xa6"}},
  };
  const auto log = [&] { return linesOf(readOr(state() / "install.log")); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "models");
    fs::remove(state() / "install.log");
    fs::remove(bin() / "make-demo-voice");
    if (c.voice) giveVoice();
    if (c.unmarked) fs::create_directories(root_ / "models/rivaru.ok");
    if (c.maker) {
      root_.write("bin/make-demo-voice", std::string("#!/bin/bash\n") + c.maker + "\n");
      fs::permissions(bin() / "make-demo-voice", fs::perms::owner_all);
    }
    setEnv("VOCASTRAND_RIVARU_V3_PINS", c.pins ? std::optional<std::string>("pins") : std::nullopt);
    ASSERT_EQ(run({"install-rivaru"}).exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return !log().empty() && (log().back() == "done" || log().back() == "failed"); }))
        << readOr(state() / "install.log");
    std::vector<std::string> lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Starting\xe2\x80\xa6");
    lines.erase(lines.begin());
    // A pinned set's end depends on the stand-in server: only its progress line is compared.
    if (c.pins) lines.resize(std::min<std::size_t>(lines.size(), 1));
    EXPECT_EQ(lines, c.lines) << readOr(state() / "install.log");
    EXPECT_EQ(fs::is_regular_file(root_ / "models/rivaru.ok"), log().back() == "done");
    EXPECT_EQ(readOr(state() / "voice.log").find("rivaru.ok: Is a directory"), std::string::npos);
    // The next case starts once this one's background run has let its lock go.
    ASSERT_TRUE(waitFor([&] {
      const int fd = ::open((state() / ".install.lock").c_str(), O_RDONLY | O_CLOEXEC);
      const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
      if (fd >= 0) ::close(fd);
      return free;
    }));
  }

  // The set-up itself (the background part of install-rivaru) ends 1 when the maker fails.
  setEnv("VOCASTRAND_RIVARU_V3_PINS", std::nullopt);
  fs::remove_all(root_ / "models");
  root_.write("bin/make-demo-voice", "#!/bin/bash\nexit 3\n");
  fs::permissions(bin() / "make-demo-voice", fs::perms::owner_all);
  EXPECT_EQ(run({"__install-rivaru"}).exitStatus, 1);
  EXPECT_EQ(log().back(), "failed");

  // A set-up whose lock cannot be opened (a folder at its name) is no download already running: it
  // says why and ends 1, without bash's words.
  fs::remove(state() / ".install.lock");
  fs::create_directories(state() / ".install.lock");
  const auto locked = run({"__install-rivaru"});
  EXPECT_EQ(locked.exitStatus, 1);
  EXPECT_EQ(locked.standardError, "");
  ASSERT_GE(log().size(), 2u);
  EXPECT_EQ(log().back(), "failed");
  EXPECT_EQ(log().at(log().size() - 2),
            "The set-up's lock " + (state() / ".install.lock").string() + " could not be opened: it is not a regular file");
  fs::remove(state() / ".install.lock");

  // install.log on a full disk, its one block full (4,096 bytes): the set-up's end takes the place
  // of what it held (else the app would show its progress for ever), and a set-up that failed ends 1.
  for (const bool voice : {true, false}) {
    SCOPED_TRACE(voice ? "done" : "failed");
    fs::remove_all(root_ / "models");
    fs::remove(bin() / "make-demo-voice");
    if (voice) giveVoice();
    const auto full = runWithOwnMounts(R"(
      mkdir -p small && mount -t tmpfs -o size=16k tmpfs small || exit 9
      { head -c 4083 /dev/zero | tr '\0' x; printf '\nStarting\342\200\246\n'; } >small/install.log
      ln -sfn "$PWD/small/install.log" "$STATE/install.log"
      head -c 1M /dev/zero >small/filler 2>/dev/null
      voice __install-rivaru
      printf 'status %s\n' "$?"
      head -c 300 small/install.log
    )");
    if (!full) GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(full->standardOutput, voice ? "status 0\ndone\n" : "status 1\n" + noVoice + "\nfailed\n");
    EXPECT_EQ(full->standardError, "");
    fs::remove(state() / "install.log");
  }
}

// What is not an agent's reply: a notice ("Nothing new came in"), a voice sample, the user's
// selected text. Each is spoken, and leaves the last reply (the played card, `more`, `again`),
// the selection and the history's reply lines as they were.
TEST_F(VoiceScriptTest, NoticesSamplesAndSelectionsAreSpokenWithoutBecomingTheLastReply) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_SUMWREN_STATE", "ready");
  fs::create_directories(replies());
  root_.write("data/Corvane/replies/r1.txt", "The parser works.");
  root_.write("data/Corvane/replies/r1.name", "parser");
  ASSERT_EQ(run({"brief"}).exitStatus, 0);
  ASSERT_EQ(run({"read", "r1"}).exitStatus, 0);
  const std::string lastsrc = (replies() / "r1.txt").string() + "\nbrief\n";
  ASSERT_EQ(readOr(state() / "lastsrc"), lastsrc);
  const auto lastRead = fs::last_write_time(state() / "lastsrc");
  const auto captions = [&] { return linesOf(readOr(state() / "captions")); };
  const auto replyCaptions = captions();

  ASSERT_EQ(run({"read-text"}, "Some selected words.").exitStatus, 0);
  EXPECT_EQ(captions(), std::vector<std::string>{"Some selected words."});
  ASSERT_EQ(run({"catchup"}).exitStatus, 0);
  EXPECT_EQ(captions(), std::vector<std::string>{"Nothing new came in while you were away."});
  ASSERT_EQ(run({"hello"}).exitStatus, 0);
  EXPECT_EQ(captions().front(), "Hello!");
  ASSERT_EQ(run({"engine", "rivaru"}).exitStatus, 0);
  ASSERT_EQ(run({"vx", "bm_lewis", "en"}).exitStatus, 0);
  EXPECT_EQ(captions().front(), "Hi, I am Lewis.");

  EXPECT_EQ(readOr(state() / "lastsrc"), lastsrc);
  EXPECT_EQ(fs::last_write_time(state() / "lastsrc"), lastRead) << "no reading but a reply's rewrites lastsrc";
  EXPECT_EQ(readOr(state() / "selection.txt"), "Some selected words.");
  // The history: the reply, and the selection marked as no agent's reply; no notice, no sample.
  const auto history = jsonLines(state() / "history.jsonl");
  ASSERT_EQ(history.size(), 2u) << readOr(state() / "history.jsonl");
  EXPECT_EQ(history[0]["project"], "parser");
  EXPECT_EQ(history[0]["text"], "The parser now reads nested lists. All tests pass.");
  EXPECT_FALSE(history[0].contains("kind"));
  EXPECT_EQ(history[1]["text"], "Some selected words.");
  EXPECT_EQ(history[1]["kind"], "selection");

  // `again` and `more` go on with the reply.
  const auto requests = serverRequests().size();
  ASSERT_EQ(run({"again"}).exitStatus, 0);
  EXPECT_EQ(captions(), replyCaptions);
  EXPECT_EQ(serverRequests().size(), requests + replyCaptions.size()) << "the stream holds the sample: the reply is spoken anew";
  EXPECT_EQ(serverRequests().back()["input"], replyCaptions.back());
  ASSERT_EQ(run({"more"}).exitStatus, 0);
  EXPECT_EQ(readOr(state() / "lastsrc"), (replies() / "r1.txt").string() + "\nsummary\n");
  EXPECT_EQ(historyLines(), 4u);
}

// The app names what is spoken from the key in `speaking` and its ".name" file; the island and
// the history are given the name itself. All three say the same for every kind of reading.
TEST_F(VoiceScriptTest, WhatIsSpokenHasOneNameInTheAppTheIslandAndTheHistory) {
  setEnv("VOICE_WAIT", "1");
  fs::create_directories(replies());
  root_.write("data/Corvane/replies/r1.txt", "The parser works.");
  root_.write("data/Corvane/replies/r1.name", "parser");
  root_.write("data/Corvane/replies/r2.txt", "The docs build.");
  ASSERT_EQ(run({"full"}).exitStatus, 0);
  // The key and the project the island was given last.
  const auto lastIsland = [&] {
    std::pair<std::string, std::string> last;
    for (const auto& line : island()) {
      if (line.rfind("key=", 0) == 0) last.first = line.substr(4);
      if (line.rfind("project=", 0) == 0) last.second = line.substr(8);
    }
    return last;
  };
  // Islands started so far: the stand-in logs its start when it runs, which a busy machine may
  // delay past the script's own return.
  const auto islandStarts = [&] {
    const auto lines = island();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("start ", 0) == 0; });
  };
  const std::vector<std::vector<std::string>> readings = {{"read", "r1"}, {"read-text"}, {"read", "r2"}, {"hello"}, {"catchup"}};
  for (const auto& command : readings) {
    SCOPED_TRACE(command[0]);
    if (command[0] == "catchup") {
      ASSERT_TRUE(fs::remove(replies() / "r1.heard"));
    }
    const auto startsBefore = islandStarts();
    ASSERT_EQ(run(command, "Selected.").exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return islandStarts() > startsBefore; })) << "no island was started";
    const auto [key, project] = lastIsland();
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(readOr(replies() / (key + ".name")), project) << key;
  }
  std::vector<std::string> projects;
  for (const auto& entry : jsonLines(state() / "history.jsonl")) projects.push_back(entry["project"]);
  EXPECT_EQ(projects, (std::vector<std::string>{"parser", "Corvane", "Claude", "Catch up"}));
  EXPECT_EQ(readOr(replies() / "selection.name"), "Corvane");
  EXPECT_EQ(readOr(replies() / "notice.name"), "Corvane");
  EXPECT_EQ(readOr(replies() / "r2.name"), "Claude");
}

// Japanese and Chinese sentences are words, however few spaces they hold; their own full stops,
// question and exclamation marks end sentences.
TEST_F(VoiceScriptTest, CjkSentencesAreReadAsWrittenAndEndAtTheirOwnMarks) {
  setEnv("FAKE_BYTES_PER_CHAR", "2");
  setEnv("VOICE_WAIT", "1");
  const std::string japanese = "ビルドが終わり、すべてのテストが通りました。次に何をしますか？";
  const std::string chinese = "构建已经完成，所有二十七个单元测试和集成测试都已经顺利通过了。";
  EXPECT_EQ(readAloud(japanese + "\n" + chinese),
            "ビルドが終わり、すべてのテストが通りました。 次に何をしますか？ " + chinese);
  // The first sentence goes alone; no voice reads its Japanese words, so it is given their stand-in.
  EXPECT_EQ(serverRequests().at(0)["input"], "something in Japanese.");
  EXPECT_EQ(jsonLines(state() / "history.jsonl").back()["text"],
            "ビルドが終わり、すべてのテストが通りました。 次に何をしますか？ " + chinese);
  // A line without a mark at its end still ends a sentence; an unbroken string of 80 characters or
  // more is still not spelt out, counted in characters.
  EXPECT_EQ(readAloud("テストは通りました"), "テストは通りました.");
  const std::string hash(79, 'a');
  EXPECT_EQ(readAloud("Commit " + hash + " and " + hash + "b."), "Commit " + hash + " and a long string.");
  // A long sentence without spaces is cut between characters, never inside one.
  std::string longSentence = "A";
  for (int i = 0; i < 130; ++i) longSentence += "あ";
  // Whether a text is whole UTF-8 characters (lead bytes followed by their continuation bytes).
  const auto wholeCharacters = [](const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
      const auto lead = static_cast<unsigned char>(text[i]);
      const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
      if (length == 0 || i + length > text.size()) return false;
      for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
      i += length;
    }
    return true;
  };
  const auto before = serverRequests().size();
  readAloud(longSentence + "。");
  const auto lines = linesOf(readOr(state() / "captions"));
  ASSERT_GT(lines.size(), 1u);
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    joined += lines[i];
    EXPECT_TRUE(wholeCharacters(lines[i])) << lines[i];
    EXPECT_EQ(serverRequests().at(before + i)["input"],
              std::string(i == 0 ? "A " : "") + "something in Japanese" + (i + 1 == lines.size() ? "." : ""));
  }
  EXPECT_EQ(joined, longSentence + "。");
}

TEST_F(VoiceScriptTest, HostileReplyTextRunsNothing) {
  const fs::path pwned = root_ / "pwned";
  const std::string p = pwned.string();
  std::string hostile = "Look: $(touch " + p + "1) and `touch " + p + "2` and '; touch " + p + "3; ' and \"$(touch " + p +
                        "4)\" and ${HOME} and $'\\x41' and \\ backslash.\n";
  std::string body = hostile;
  while (body.size() < (1u << 20)) body += "More words that go on and on; " + hostile;

  setEnv("FAKE_BYTES_PER_CHAR", "2");
  setEnv("FAKE_PLAY_RATE", "100000000");
  const std::string session = "$(touch " + p + "5)/../../x";
  const std::string cwd = "/work/`touch pwned6` $(touch pwned7)";
  const auto result = run({"stop-hook"}, hookInput(claudeTranscript(body, "$(touch " + p + "8)"), session, cwd));
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  ASSERT_TRUE(waitFor([&] { return historyLines() == 1 && idle(); }, 150s));

  // The reply is stored byte for byte under a key made only of safe characters.
  std::string key;
  for (const auto& entry : fs::directory_iterator(replies())) {
    if (entry.path().extension() == ".txt") key = entry.path().stem().string();
  }
  EXPECT_TRUE(std::regex_match(key, std::regex("[A-Za-z0-9._-]+"))) << key;
  EXPECT_EQ(readOr(replies() / (key + ".txt")), body + "\n\n$(touch " + p + "8)");
  EXPECT_EQ(readOr(replies() / (key + ".name")), "`touch pwned6` $(touch pwned7)");
  // Spoken up to the limit, the rest announced; the text reached the server as data.
  const auto captions = linesOf(readOr(state() / "captions"));
  std::size_t total = 0;
  for (const auto& line : captions) total += line.size() + 1;
  EXPECT_LE(total, 12000u + 100u);
  EXPECT_EQ(captions.back(), "The rest is too long to read aloud.");
  EXPECT_EQ(serverRequests().at(0)["input"].get<std::string>().rfind("Look: dollar (touch pwned1) and touch pwned2 and '; touch", 0), 0u);

  // The same text read as a selection, and hostile arguments.
  setEnv("VOICE_WAIT", "1");
  EXPECT_EQ(run({"read-text"}, hostile).exitStatus, 0);
  EXPECT_EQ(readOr(state() / "selection.txt"), hostile);
  EXPECT_EQ(run({"read", "../../etc/passwd"}).exitStatus, 1);
  EXPECT_EQ(run({"read", "$(touch " + p + "8)"}).exitStatus, 1);
  EXPECT_EQ(run({"speed", "$(touch " + p + "9)"}).exitStatus, 1);
  EXPECT_EQ(run({"seek", "`touch " + p + "10`"}).exitStatus, 1);
  EXPECT_EQ(run({"lang", "en;touch " + p + "11"}).exitStatus, 1);
  EXPECT_EQ(run({"connect", "$(touch " + p + "12)"}).exitStatus, 1);
  EXPECT_EQ(run({"$(touch " + p + "13)"}).exitStatus, 1);

  for (const auto& entry : fs::directory_iterator(root_.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("pwned", 0), std::string::npos) << entry.path();
  }
  EXPECT_EQ(readOr(state() / "config").find("touch"), std::string::npos);
}

// A selection with nothing to say is not read; one longer than a reading is cut to it before
// anything else reads it (what is kept is what is heard), and the reading says the rest is left.
TEST_F(VoiceScriptTest, ReadTextSkipsNothingToSayAndCutsALongTextFirst) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_BYTES_PER_CHAR", "2");
  setEnv("FAKE_PLAY_RATE", "100000000");
  for (const std::string& nothing : std::vector<std::string>{" \n\t", "\x01\x02\x1b\x7f", std::string("\x03\0\x04", 3)}) {
    EXPECT_EQ(run({"read-text"}, nothing).exitStatus, 0);
    EXPECT_FALSE(fs::exists(state() / "selection.txt"));
    EXPECT_EQ(historyLines(), 0u);
  }
  std::string sentence = "Gr\xc3\xbc\xc3\x9f dich, this sentence goes on. ";
  std::string text;
  while (text.size() < (1u << 20)) text += sentence;
  ASSERT_EQ(run({"read-text"}, text).exitStatus, 0);
  const std::string kept = readOr(state() / "selection.txt");
  const std::string note = "\n\nThe rest is too long to read aloud.\n";
  ASSERT_GT(kept.size(), note.size());
  EXPECT_EQ(kept.substr(kept.size() - note.size()), note);
  const std::string start = kept.substr(0, kept.size() - note.size());
  EXPECT_EQ(text.rfind(start, 0), 0u) << "the start is kept as it is";
  EXPECT_EQ(text.at(start.size()), ' ') << "cut at a white space";
  std::size_t characters = 0;
  for (const unsigned char c : start) characters += (c & 0xc0) != 0x80;
  EXPECT_LE(characters, 12000u - 100u);
  EXPECT_GT(characters, 12000u - 200u);
  const std::string spoken = readOr(state() / "captions");
  const std::string said = "The rest is too long to read aloud.\n";
  ASSERT_GT(spoken.size(), said.size());
  EXPECT_EQ(spoken.substr(spoken.size() - said.size()), said);
  EXPECT_EQ(spoken.find("The rest is"), spoken.size() - said.size()) << "said once";
}

TEST_F(VoiceScriptTest, MarkdownMarksAreNotReadWhileInlineCodeStaysAsWritten) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_BYTES_PER_CHAR", "2");
  struct Case {
    std::string markdown;
    std::string spoken;
  };
  const Case cases[] = {
      {"*Lexer*: handles _both_ line endings.", "Lexer: handles both line endings."},
      {"***Very*** important, ~~old plan~~ dropped.", "Very important, old plan dropped."},
      // A task box is shown as a check box (the spoken text says its state in the reading language).
      {"- [ ] Add tests\n- [x] Update the notes\n* [X] Ship it", "\u2610 Add tests. \u2611 Update the notes. \u2611 Ship it."},
      {"First part.\n\n---\n\n***\n\nTitle\n=====\nSecond part.", "First part. Title. Second part."},
      {"Use <kbd>Ctrl</kbd>+<kbd>C</kbd> to stop.<br>", "Use Ctrl+C to stop."},
      // Every HTML tag goes the same way, with its attributes and whatever address is in them; the
      // text between tags stays. Generics are no tags; inside a code span a tag stays as written.
      {"See <a href=\"http://127.0.0.1:8080/x\">the page</a> now.", "See the page now."},
      {"<script>alert(1)</script> done, <b>bold</b> and <img src=\"https://x.org/a.png\" alt=\"a\"/> too.",
       "alert(1) done, bold and too."},
      {"Use Vec<T> and Map<K, V> here.", "Use Vec<T> and Map<K, V> here."},
      // A tag that is no part of a line's run of text parts the words beside it; comments, emoji
      // by their short names and footnote marks go, a footnote says what it is.
      {"<details><summary>Click</summary>Hidden body</details> and one<br>two.", "Click Hidden body and one two."},
      {"Done :tada: and :+1: from me.<!-- a note --> Ratio a:b:c and key:value: stay.", "Done and from me. Ratio a:b:c and key:value: stay."},
      {"A claim[^1] here.\n\n[^1]: The source.", "A claim here. Footnote 1: The source."},
      {"The tag `<a href=\"http://x.org\">` opens it.", "The tag <a href=\"http://x.org\"> opens it."},
      {"• A bullet of its own", "A bullet of its own."},
      // Identifiers keep their underscores and stars, inside code and out.
      {"Edit `__init__.py` and `a*b*c`, then snake_case_name and 2 * 3 * 4.",
       "Edit __init__.py and a*b*c, then snake_case_name and 2 * 3 * 4."},
      {"The `**/*.md` glob and **bold `code_here`** text.", "The **/*.md glob and bold code_here text."},
  };
  for (const auto& c : cases) EXPECT_EQ(readAloud(c.markdown), c.spoken) << c.markdown;
}

struct ReadCase {
  std::string markdown;
  std::string spoken;
};

TEST_F(VoiceScriptTest, IndentedCodeIsOneSentenceWhileAListItemsOwnTextIsRead) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_BYTES_PER_CHAR", "2");
  const ReadCase cases[] = {
      // Indented code: four spaces or a tab, where a paragraph cannot go on.
      {"Run this:\n\n    npm install && npm run build\n\nThen open the app.", "Run this: Here is a code block. Then open the app."},
      {"Code:\n\n\tmake\n\n\tmake test\nDone.", "Code: Here is a code block. Done."},
      {"    ls -la\n\nThat lists files.", "Here is a code block. That lists files."},
      {"## Usage\n    corvane --help", "Usage. Here is a code block."},
      {"The command\n    make install\nputs it in place.", "The command. make install. puts it in place."},
      // A list item's own paragraphs are read; code inside an item is not.
      {"1. Install it:\n\n    npm install\n\n2. Build it.", "Install it: npm install. Build it."},
      {"- Run:\n\n      make\n\n- Test.", "Run: Here is a code block. Test."},
      {"- A list.\n\nText after it.\n\n    make", "A list. Text after it. Here is a code block."},
      {"* OS: the name\n\n    * linux\n    * mac\n\n    Other values may come.", "OS: the name. linux. mac. Other values may come."},
  };
  for (const auto& c : cases) EXPECT_EQ(readAloud(c.markdown), c.spoken) << c.markdown;
}

// Paths are read as their file name, but a word or number before a number is no folder: versions
// and fractions keep what is before the slash.
TEST_F(VoiceScriptTest, AVersionOrFractionAfterASlashIsNoPath) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_BYTES_PER_CHAR", "2");
  const ReadCase cases[] = {
      {"It speaks HTTP/1.1 only.", "It speaks HTTP/1.1 only."},
      {"Needs Python/3.12 or newer.", "Needs Python/3.12 or newer."},
      {"Scale it by 3/4.5 now.", "Scale it by 3/4.5 now."},
      {"(HTTP/2.0) works", "(HTTP/2.0) works."},
      // Files still become their names.
      {"See docs/notes.md and src/v2.py today.", "See notes.md and v2.py today."},
      {"Open build/1.log.", "Open 1.log."},
  };
  for (const auto& c : cases) EXPECT_EQ(readAloud(c.markdown), c.spoken) << c.markdown;
}

TEST_F(VoiceScriptTest, TablesWithoutOuterPipesAreReadAsCellsAndEmojiAreNotRead) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_BYTES_PER_CHAR", "2");
  const ReadCase cases[] = {
      // Tables with and without the outer pipes; check marks and crosses as cells, shown as written
      // (the spoken text says them in the reading language).
      {"Name | Size\n--- | ---:\nparser | 12 KB\nlexer | 3 KB\n\nBoth are small.",
       "Name, Size. parser, 12 KB. lexer, 3 KB. Both are small."},
      {"| Test | Linux | Mac |\n|:--|:-:|:-:|\n| build | \u2705 | \u274c |\nunit | \u2714\ufe0f | \u2717",
       "Test, Linux, Mac. build, \u2705, \u274c. unit, \u2714, \u2717."},
      {"| a | | c |\n|---|---|---|\n| | x | |", "a, c. x."},
      {"Operator | Meaning\n---|---\n`a \\| b` | either", "Operator, Meaning. a | b, either."},
      // A "|" in prose heads no table.
      {"Pipe it: ls | wc -l\nand count.", "Pipe it: ls | wc -l. and count."},
      {"Use a | b", "Use a | b."},
      {"a | b\n---", "a | b."},
      // Emoji with their selectors, skin tones, joiners, flags and keycaps are not read; check marks,
      // crosses and warning signs stay, outside tables too, without their selectors.
      {"\u2705 All tests pass.\n\u26a0\ufe0f One warning left \U0001f680", "\u2705 All tests pass. \u26a0 One warning left."},
      {"Build \u2705, deploy \u274c.", "Build \u2705, deploy \u274c."},
      {"Thanks \U0001f44d\U0001f3fd! The \U0001f469\u200d\U0001f4bb team ships from \U0001f1e9\U0001f1ea today, step 1\ufe0f\u20e3 is done.",
       "Thanks! The team ships from today, step 1 is done."},
      {"Build\u2705done (\U0001f680 launch) \u2b50", "Build\u2705done (launch)."},
      {"Done.\n\U0001f389\U0001f389\U0001f389\nBye.", "Done. Bye."},
      // Dingbats that are no emoji stay: circled digits and arrows, which the voices read; so do the
      // signs of U+2600-27BF and U+2B00-2BFF that are no emoji (stars, check boxes, crosses, arrows,
      // music), while emoji written without their selector and ornaments go.
      {"\u2776 Build \u279C test \u27A1\ufe0f ship \u2795 more.", "\u2776 Build \u279C test \u27A1 ship more."},
      {"Rated \u2605\u2605\u2605\u2606\u2606, \u2610 docs \u2612 \u2713 \u2717 \u2718 \u2B06 \u2B07 \u2B05 \u2B62 \u266A here.",
       "Rated \u2605\u2605\u2605\u2606\u2606, \u2610 docs \u2612 \u2713 \u2717 \u2718 \u2B06 \u2B07 \u2B05 \u2B62 \u266A here."},
      {"Made with \u2764 in \u2600 and \u2699 \u2708 \u2702.\n\u2726 Fast \u2756 small \u261E see.", "Made with in and. Fast small see."},
      // No punctuation doubles, and none begins a line, where an emoji was taken out.
      {"\u26a1, fast.\n\nOne, \U0001f680, two, \U0001f389.", "fast. One, two."},
  };
  for (const auto& c : cases) EXPECT_EQ(readAloud(c.markdown), c.spoken) << c.markdown;
}

// Every speech answer lands in the stream byte for byte, whatever the audio's bytes look like (line
// ends, NULs, text that reads like an HTTP header), each line's mark where its audio begins; a
// server that goes away mid-reading ends the reading after what it had answered.
TEST_F(VoiceScriptTest, EverySpeechAnswerLandsInTheStreamByteForByte) {
  setEnv("VOICE_WAIT", "1");
  const std::string pattern("\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\0\0\xff\xfe\n\n", 46);
  setEnv("FAKE_PCM", root_.write("pattern.pcm", pattern).string());
  setEnv("FAKE_BYTES_PER_CHAR", "98");
  const auto audioOf = [&](const std::string& line) {
    std::string audio;
    while (audio.size() < 98 * line.size()) audio += pattern;
    return audio.substr(0, 98 * line.size());
  };
  const std::string text = "First line here. Second line there. Third.";

  ASSERT_EQ(run({"read-text"}, text).exitStatus, 0);
  const auto captions = linesOf(readOr(state() / "captions"));
  ASSERT_GE(captions.size(), 2u) << readOr(state() / "captions");
  std::string expected;
  std::vector<std::string> marks;
  for (const auto& line : captions) {
    marks.push_back(std::to_string(expected.size()));
    expected += audioOf(line);
  }
  EXPECT_TRUE(readOr(state() / "stream.pcm") == expected) << "the stream differs from the server's answers";
  EXPECT_EQ(linesOf(readOr(state() / "marks")), marks);
  EXPECT_TRUE(readOr(root_ / "capture.raw") == expected) << "the player heard something else";

  // The server answers the first line, then is gone.
  ASSERT_EQ(run({"stop"}).exitStatus, 0);
  const std::string server = readOr(state() / ".server");
  ASSERT_FALSE(server.empty());
  ::kill(std::stoi(server), SIGTERM);
  ASSERT_TRUE(waitFor([&] { return !processAlive(std::stoi(server)); }));
  fs::remove(root_ / "capture.raw");
  setEnv("FAKE_SPEECH_LIMIT", "1");
  ASSERT_EQ(run({"read-text"}, text).exitStatus, 0);
  EXPECT_TRUE(idle());
  EXPECT_EQ(linesOf(readOr(state() / "captions")), std::vector<std::string>{captions[0]});
  EXPECT_TRUE(readOr(state() / "stream.pcm") == audioOf(captions[0]));
  EXPECT_TRUE(readOr(root_ / "capture.raw") == audioOf(captions[0]));
  EXPECT_NE(readOr(state() / "voice.log").find("speech request failed (000)"), std::string::npos) << readOr(state() / "voice.log");
  EXPECT_EQ(historyLines(), 2u) << "what was said counts as heard";
}

TEST_F(VoiceScriptTest, AVoiceTheServerCannotUseGivesWayToTheDefaultVoice) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_VOICES", "af_heart,bf_emma");
  root_.write("data/Corvane/config", "ENGINE=rivaru\nKK_EN=am_puck\n");
  ASSERT_EQ(run({"read-text"}, "First sentence here. Second sentence there.").exitStatus, 0);
  EXPECT_EQ(linesOf(readOr(state() / "captions")),
            (std::vector<std::string>{"First sentence here.", "Second sentence there."}));
  EXPECT_GT(fs::file_size(state() / "stream.pcm"), 0u);
  std::vector<std::string> voices;
  for (const auto& request : serverRequests()) voices.push_back(request["voice"].get<std::string>());
  EXPECT_EQ(voices, (std::vector<std::string>{"am_puck", "af_heart", "af_heart"}));
  EXPECT_NE(readOr(state() / "voice.log").find("the voice am_puck could not be used"), std::string::npos);
  EXPECT_EQ(historyLines(), 1u);

  // A voice the server has is used as chosen.
  ASSERT_EQ(run({"vx", "bf_emma", "en"}).exitStatus, 0);
  ASSERT_EQ(run({"read-text"}, "Third.").exitStatus, 0);
  EXPECT_EQ(serverRequests().back()["voice"], "bf_emma");
}

TEST_F(VoiceScriptTest, BackAtTheDeskTheWaitingRepliesAreReadAtTheBriefingLevel) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_SUMWREN_STATE", "ready");
  // Nothing waiting: nothing is said.
  ASSERT_EQ(run({"welcome", "900"}).exitStatus, 0);
  EXPECT_TRUE(serverRequests().empty());

  fs::create_directories(replies());
  root_.write("data/Corvane/replies/k1.txt", "The build is green.");
  root_.write("data/Corvane/replies/k1.name", "parser");
  ASSERT_EQ(run({"welcome", "brief"}).exitStatus, 0);
  // Not yet: a short absence, the briefing off, the user talking.
  ASSERT_EQ(run({"welcome", "120"}).exitStatus, 0);
  ASSERT_EQ(run({"welcome", "off"}).exitStatus, 0);
  ASSERT_EQ(run({"welcome", "900"}).exitStatus, 0);
  ASSERT_EQ(run({"welcome", "on"}).exitStatus, 0);
  root_.write("data/Corvane/mic", "");
  ASSERT_EQ(run({"welcome", "900"}).exitStatus, 0);
  EXPECT_TRUE(serverRequests().empty());
  fs::remove(state() / "mic");

  ASSERT_EQ(run({"welcome", "900"}).exitStatus, 0);
  const std::string prompt = readOr(root_ / "prompt.txt");
  EXPECT_NE(prompt.find("In one sentence"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("From parser.\n\nThe build is green."), std::string::npos) << prompt;
  EXPECT_EQ(linesOf(readOr(state() / "captions")),
            (std::vector<std::string>{"The parser now reads nested lists.", "All tests pass."}));
  EXPECT_EQ(readOr(state() / "lastsrc"), (state() / "catchup.txt").string() + "\nbrief\n");
  EXPECT_TRUE(fs::exists(replies() / "k1.heard"));
  EXPECT_EQ(run({"welcome", "x"}).exitStatus, 1);
}

TEST_F(VoiceScriptTest, WithAVoiceForEachProjectEveryProjectKeepsItsOwnVoice) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_BYTES_PER_CHAR", "2");
  fs::create_directories(replies());
  const std::vector<std::string> projects = {"parser", "billing-api", "game_engine", "docs"};
  for (std::size_t i = 0; i < projects.size(); ++i) {
    root_.write("data/Corvane/replies/k" + std::to_string(i) + ".txt", "Done.");
    root_.write("data/Corvane/replies/k" + std::to_string(i) + ".name", projects[i]);
  }
  const auto voiceOf = [&](const std::vector<std::string>& command, const std::string& input = "") {
    EXPECT_EQ(run(command, input).exitStatus, 0);
    return serverRequests().back()["voice"].get<std::string>();
  };
  ASSERT_EQ(run({"full"}).exitStatus, 0);
  EXPECT_EQ(voiceOf({"read", "k0"}), "af_heart") << "off: the language's voice";

  ASSERT_EQ(run({"project-voices", "on"}).exitStatus, 0);
  std::set<std::string> englishVoices;
  for (const auto& line : linesOf(run({"voices"}).standardOutput)) {
    if (line.rfind("en|", 0) == 0) englishVoices.insert(line.substr(10, line.find('|', 10) - 10));
  }
  std::set<std::string> used;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const std::string key = "k" + std::to_string(i);
    const std::string voice = voiceOf({"read", key});
    EXPECT_TRUE(englishVoices.count(voice)) << voice;
    used.insert(voice);
  }
  EXPECT_GT(used.size(), 1u);
  EXPECT_EQ(voiceOf({"read", "k0"}), voiceOf({"read", "k0"})) << "a project keeps its voice";
  EXPECT_EQ(voiceOf({"read-text"}, "A selection."), "af_heart") << "a selection is no project's";

  // An exported or demo voice folder downloads nothing: only the voices in it are picked.
  for (const auto& entry : fs::directory_iterator(root_ / "models/voices")) {
    if (entry.path().filename() != "af_heart.bin") fs::remove(entry.path());
  }
  root_.write("models/voices/bm_lewis.bin", "");
  for (const std::string key : {"k0", "k1", "k2", "k3"}) {
    const std::string voice = voiceOf({"read", key});
    EXPECT_TRUE(voice == "af_heart" || voice == "bm_lewis") << key << ": " << voice << " is not in the folder";
  }
}

TEST_F(VoiceScriptTest, APickedVoiceIntroducesItself) {
  setEnv("VOICE_WAIT", "1");
  ASSERT_EQ(run({"engine", "rivaru"}).exitStatus, 0);
  ASSERT_EQ(run({"vx", "bm_lewis", "en"}).exitStatus, 0);
  EXPECT_NE(readOr(state() / "config").find("KK_EN=bm_lewis"), std::string::npos);
  const auto requests = serverRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], json({{"input", "Hi, I am Lewis."}, {"voice", "bm_lewis"}}));
  EXPECT_EQ(requests[1], json({{"input", "This is how I sound."}, {"voice", "bm_lewis"}}));

  // A pick for another language than the spoken one, or of a voice the engine chosen does not
  // speak with, is only stored: under the key of the voice's own engine.
  ASSERT_EQ(run({"vx", "kokoro-82m.ff_siwis", "fr"}).exitStatus, 0);
  ASSERT_EQ(run({"engine", "cloud"}).exitStatus, 0);
  ASSERT_EQ(run({"vx", "am_adam", "en"}).exitStatus, 0);
  EXPECT_EQ(serverRequests().size(), 2u);
  EXPECT_NE(readOr(state() / "config").find("CX_FR=kokoro-82m.ff_siwis"), std::string::npos);
  EXPECT_NE(readOr(state() / "config").find("KK_EN=am_adam"), std::string::npos);
}

TEST_F(VoiceScriptTest, ACatchUpStoppedBeforeASoundLeavesTheRepliesWaiting) {
  fs::create_directories(replies());
  root_.write("data/Corvane/replies/k1.txt", "The build is green.");
  root_.write("data/Corvane/replies/k2.txt", "The tests pass.");
  setEnv("FAKE_SPEECH_DELAY", "3");
  ASSERT_EQ(run({"catchup"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return !serverRequests().empty(); }));
  ASSERT_EQ(run({"stop"}).exitStatus, 0);
  EXPECT_FALSE(fs::exists(replies() / "k1.heard"));
  EXPECT_FALSE(fs::exists(replies() / "k2.heard"));

  setEnv("FAKE_SPEECH_DELAY", std::nullopt);
  setEnv("VOICE_WAIT", "1");
  ASSERT_EQ(run({"catchup"}).exitStatus, 0);
  EXPECT_TRUE(fs::exists(replies() / "k1.heard"));
  EXPECT_TRUE(fs::exists(replies() / "k2.heard"));
  EXPECT_EQ(linesOf(readOr(state() / "captions")).front(), "From Claude.");
}

// A catch-up whose text, keys or moment of taking cannot be kept (here a folder stands at each
// name) is not read, says why, and leaves its replies waiting: a catch-up.txt left from before would
// otherwise be read, or the replies heard and never marked.
TEST_F(VoiceScriptTest, ACatchUpThatCannotBeKeptIsNotReadAndItsRepliesWait) {
  fs::create_directories(replies());
  root_.write("data/Corvane/replies/k1.txt", "The build is green.");
  for (const char* name : {"catchup.taken", "catchup.keys", "catchup.txt"}) {
    SCOPED_TRACE(name);
    for (const char* made : {"catchup.taken", "catchup.keys", "catchup.txt"}) fs::remove_all(state() / made);
    root_.write(fs::path("data/Corvane") / name / "kept", "the user's");
    const auto result = run({"catchup"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError,
              "voice.sh: catchup: " + (state() / name).string() + " is not a regular file: the replies waiting are not read\n");
    EXPECT_TRUE(serverRequests().empty());
    EXPECT_FALSE(fs::exists(replies() / "k1.heard"));
    EXPECT_EQ(readOr(state() / name / "kept"), "the user's");
    EXPECT_EQ(std::distance(fs::directory_iterator(state() / name), fs::directory_iterator()), 1);
    for (const auto& entry : fs::directory_iterator(state())) {
      EXPECT_EQ(entry.path().filename().string().rfind(".catchup.", 0), std::string::npos) << entry.path();
    }
    fs::remove_all(state() / name);
  }
  setEnv("VOICE_WAIT", "1");
  ASSERT_EQ(run({"catchup"}).exitStatus, 0);
  EXPECT_TRUE(fs::exists(replies() / "k1.heard"));
}

// A catch-up holds only the waiting replies that one reading reads to their end (the first one
// always): one past the point where the reading would be cut stays waiting, unheard, for the next
// catch-up, which reads it. A reply whose text cannot be taken into the catch-up whole (its copy
// fails half way, as on a full disk) leaves the catch-up unread and every reply waiting.
TEST_F(VoiceScriptTest, ACatchUpCountsHeardOnlyTheRepliesItReadToTheirEnd) {
  setEnv("VOICE_WAIT", "1");
  setEnv("FAKE_BYTES_PER_CHAR", "2");
  ASSERT_EQ(run({"full"}).exitStatus, 0);
  fs::create_directories(replies());
  // Three replies of about 5,000 characters: two fit in one reading of 12,000, the third does not.
  for (const std::string key : {"k1", "k2", "k3"}) {
    std::string text;
    for (int i = 0; text.size() < 5000; ++i) text += "Reply " + key + " sentence " + std::to_string(i) + " is here. ";
    root_.write("data/Corvane/replies/" + key + ".txt", text + "The end of " + key + ".");
    // (Their texts' times order them: k1 first.)
    fs::last_write_time(replies() / (key + ".txt"), fs::file_time_type::clock::now() - std::chrono::minutes(10 - (key[1] - '0')));
  }
  ASSERT_EQ(run({"catchup"}).exitStatus, 0);
  const std::string read = readOr(state() / "captions");
  EXPECT_NE(read.find("The end of k2."), std::string::npos) << read.substr(0, 200);
  EXPECT_EQ(read.find("k3"), std::string::npos) << "k3 is not in it";
  EXPECT_EQ(read.find("The rest is too long to read aloud."), std::string::npos) << "nothing was cut";
  EXPECT_TRUE(fs::exists(replies() / "k1.heard"));
  EXPECT_TRUE(fs::exists(replies() / "k2.heard"));
  EXPECT_FALSE(fs::exists(replies() / "k3.heard")) << "k3 was not read";
  ASSERT_EQ(run({"catchup"}).exitStatus, 0);
  const std::string rest = readOr(state() / "captions");
  EXPECT_EQ(rest.rfind("From Claude.\nReply k3 sentence 0 is here.", 0), 0u) << rest.substr(0, 200);
  EXPECT_NE(rest.find("The end of k3."), std::string::npos);
  EXPECT_TRUE(fs::exists(replies() / "k3.heard"));

  // One reply longer than a reading is read as far as a reading goes, as `read` reads it.
  std::string longest;
  for (int i = 0; longest.size() < 15000; ++i) longest += "Long sentence " + std::to_string(i) + " goes on. ";
  root_.write("data/Corvane/replies/k4.txt", longest);
  ASSERT_EQ(run({"catchup"}).exitStatus, 0);
  EXPECT_EQ(linesOf(readOr(state() / "captions")).back(), "The rest is too long to read aloud.");
  EXPECT_TRUE(fs::exists(replies() / "k4.heard"));

  // The copy of a reply into the catch-up fails half way.
  fs::remove(replies() / "k1.heard");
  fs::remove(replies() / "k2.heard");
  root_.write("system/cat", "#!/bin/sh\ncase \"$*\" in *k2.txt) head -c 100 \"$2\"; echo 'cat: write error: No space left on device' >&2; exit 1 ;; esac\nexec /bin/cat \"$@\"\n");
  fs::permissions(root_ / "system/cat", fs::perms::owner_all);
  setEnv("PATH", (root_ / "system").string() + ":" + std::string(std::getenv("PATH")));
  const auto cut = run({"catchup"});
  EXPECT_EQ(cut.exitStatus, 1);
  EXPECT_EQ(cut.standardError, "voice.sh: catchup: " + (state() / "catchup.txt").string() +
                                   " could not be written (is the disk full?): the replies waiting are not read\n");
  EXPECT_FALSE(fs::exists(replies() / "k1.heard"));
  EXPECT_FALSE(fs::exists(replies() / "k2.heard"));
  for (const auto& entry : fs::directory_iterator(state())) {
    EXPECT_EQ(entry.path().filename().string().rfind(".catchup.", 0), std::string::npos) << entry.path();
  }
}

TEST_F(VoiceScriptTest, AReplyWrittenAfterItsHeardMarkWaitsEvenWithinTheSameSecond) {
  setEnv("VOICE_WAIT", "1");
  ASSERT_EQ(run({"full"}).exitStatus, 0);
  fs::create_directories(replies());
  const auto second = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - 60s;
  const auto place = [&](const std::string& name, const std::string& text, fs::file_time_type at) {
    root_.write("data/Corvane/replies/" + name, text);
    fs::last_write_time(replies() / name, at);
  };
  // k1 was heard, then a new reply came 0.4 s later in the same second: it waits.
  // k2, newer, was heard 0.4 s after it came: it does not.
  place("k1.heard", "", second + 100ms);
  place("k1.txt", "The build is green.", second + 500ms);
  place("k2.txt", "The tests pass.", second + 1100ms);
  place("k2.heard", "", second + 1500ms);

  ASSERT_EQ(run({"catchup"}).exitStatus, 0);
  EXPECT_EQ(linesOf(readOr(state() / "captions")), (std::vector<std::string>{"From Claude.", "The build is green."}));

  // The catch-up marked k1 heard; back to the mark before the reply.
  fs::last_write_time(replies() / "k1.heard", second + 100ms);
  ASSERT_EQ(run({"read"}).exitStatus, 0);
  EXPECT_EQ(linesOf(readOr(state() / "lastsrc")).at(0), (replies() / "k1.txt").string())
      << "read without a key takes the waiting reply before the newer heard one";
}

TEST_F(VoiceScriptTest, JumpWithNothingSpokenSaysOnlyThatThereIsNoReply) {
  for (const std::optional<std::string>& display : {std::optional<std::string>(":99"), std::optional<std::string>()}) {
    setEnv("DISPLAY", display);
    const ProcessResult result = run({"jump"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardError, "voice.sh: jump: no reply to jump to\n");
  }
}

TEST_F(VoiceScriptTest, SettingsAreOneLinePerKeyWrittenUnderALock) {
  struct Case {
    std::vector<std::string> command;
    std::string line;
  };
  const Case cases[] = {
      {{"off"}, "AUTO=off"},         {{"detailed"}, "MODE=detailed"}, {{"speed", "1.25"}, "SPEED=1.25"},
      {{"volume", "0.8"}, "VOLUME=0.8"}, {{"lang", "de"}, "LANGUAGE=de"}, {{"pill", "off"}, "PILL=off"},
      {{"captions", "off"}, "CAPTIONS=off"}, {{"grind", "on"}, "GRIND=on"}, {{"alerts", "off"}, "ALERTS=off"},
      {{"duck", "off"}, "DUCK=off"}, {{"project-voices", "on"}, "PROJECT_VOICES=on"},
  };
  // All at once: no setting may be lost.
  std::vector<std::thread> threads;
  for (const auto& c : cases) {
    threads.emplace_back([&, command = c.command] { EXPECT_EQ(run(command).exitStatus, 0); });
  }
  for (auto& thread : threads) thread.join();
  auto lines = linesOf(readOr(state() / "config"));
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.line);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);

  // The hotkeys' toggles and the settings window's choices.
  struct Step {
    std::vector<std::string> command;
    std::string line;
  };
  const Step steps[] = {
      {{"auto"}, "AUTO=on"},          {{"auto"}, "AUTO=off"},          {{"cycle"}, "MODE=full"},
      {{"cycle"}, "MODE=brief"},      {{"lang", "en"}, "LANGUAGE=en"}, {{"language"}, "LANGUAGE=de"},
      {{"language"}, "LANGUAGE=en"},
      {{"welcome", "off"}, "WELCOME=off"}, {{"welcome", "brief"}, "WELCOME_LEVEL=brief"},
      {{"model", "gemma4:e2b"}, "MODEL=gemma4:e2b"}, {{"cloud", "anthropic", "claude-haiku-4-5"}, "CLOUD_MODEL=claude-haiku-4-5"},
      {{"engine", "rivaru"}, "ENGINE=rivaru"}, {{"vx", "af_bella", "en"}, "KK_EN=af_bella"},
  };
  for (const auto& step : steps) {
    ASSERT_EQ(run(step.command).exitStatus, 0) << step.command[0];
    const auto now = linesOf(readOr(state() / "config"));
    EXPECT_NE(std::find(now.begin(), now.end(), step.line), now.end()) << step.command[0] << ": " << step.line;
  }
  EXPECT_NE(readOr(state() / "config").find("CLOUD=anthropic\n"), std::string::npos);
  EXPECT_NE(readOr(state() / "config").find("ALT_LANGUAGE=de\n"), std::string::npos);

  // A later value replaces the line; bad values are refused and change nothing.
  ASSERT_EQ(run({"speed", "2"}).exitStatus, 0);
  ASSERT_EQ(run({"on"}).exitStatus, 0);
  const std::string config = readOr(state() / "config");
  EXPECT_NE(config.find("SPEED=2\n"), std::string::npos);
  EXPECT_EQ(config.find("SPEED=1.25"), std::string::npos);
  EXPECT_NE(config.find("AUTO=on\n"), std::string::npos);
  const std::vector<std::vector<std::string>> refused = {
      {"speed", "fast"}, {"speed", "9"}, {"speed"}, {"volume", "-1"}, {"pill", "maybe"}, {"lang", "english please"}, {"lang", "xx"},
      {"seek", "1.5"},   {"read", "nope"}, {"frobnicate"}, {"connect", "vim"}, {"engine", "espeak"},
      {"vx", "a b", "en"}, {"model", "$(id)"}, {"cloud", "x", "bad model"}, {"welcome", "later"}};
  for (const auto& command : refused) {
    const auto result = run(command);
    EXPECT_NE(result.exitStatus, 0) << command[0];
    EXPECT_FALSE(result.standardError.empty()) << command[0];
  }
  // A switch's refusal names the command as it was typed.
  EXPECT_EQ(run({"project-voices", "maybe"}).standardError, "voice.sh: project-voices takes on or off\n");
  EXPECT_EQ(readOr(state() / "config"), config);
}

// The server speaks English only: with another language chosen the first reading says so, once
// until the language changes, and the history keeps only what was read.
TEST_F(VoiceScriptTest, AnotherLanguageChosenIsToldOnceThatTheReadingIsInEnglish) {
  setEnv("VOICE_WAIT", "1");
  const std::string notice = "German is not spoken yet, so Quib reads in English.";
  const auto inputs = [this] {
    std::vector<std::string> out;
    for (const json& request : serverRequests()) out.push_back(request["input"]);
    return out;
  };
  ASSERT_EQ(run({"lang", "de"}).exitStatus, 0);
  ASSERT_EQ(run({"read-text"}, "The build is green.").exitStatus, 0);
  EXPECT_EQ(inputs(), (std::vector<std::string>{notice, "The build is green."}));
  EXPECT_EQ(linesOf(readOr(state() / "captions")), (std::vector<std::string>{notice, "The build is green."}));
  EXPECT_EQ(jsonLines(state() / "history.jsonl").back()["text"], "The build is green.");

  ASSERT_EQ(run({"read-text"}, "Tests pass.").exitStatus, 0);
  EXPECT_EQ(inputs().back(), "Tests pass.");
  EXPECT_EQ(inputs().size(), 3u) << "told once";

  // English again, then German again: told again; English itself needs no word.
  ASSERT_EQ(run({"lang", "en"}).exitStatus, 0);
  ASSERT_EQ(run({"read-text"}, "One.").exitStatus, 0);
  ASSERT_EQ(run({"lang", "de"}).exitStatus, 0);
  ASSERT_EQ(run({"read-text"}, "Two.").exitStatus, 0);
  EXPECT_EQ(inputs(), (std::vector<std::string>{notice, "The build is green.", "Tests pass.", "One.", notice, "Two."}));
  const std::string log = readOr(state() / "voice.log");
  EXPECT_NE(log.find("the language de is not spoken yet: reading in English with af_heart"), std::string::npos) << log;

  // Something at a name beside the caption file (a folder) costs neither the notice nor a word
  // of bash's.
  ASSERT_EQ(run({"lang", "fr"}).exitStatus, 0);
  fs::create_directories(state() / ".speech/chunks.notice");
  const auto told = run({"read-text"}, "Three.");
  EXPECT_EQ(told.exitStatus, 0);
  EXPECT_EQ(told.standardError, "");
  EXPECT_EQ(linesOf(readOr(state() / "captions")),
            (std::vector<std::string>{"French is not spoken yet, so Quib reads in English.", "Three."}));
}

class AgentHooksTest : public VoiceScriptTest {
 protected:
  std::string stopCommand() const { return "/bin/bash '" + script() + "' stop-hook"; }
  std::string alertCommand() const { return "/bin/bash '" + script() + "' alert-hook"; }
  std::string promptCommand() const { return "/bin/bash '" + script() + "' prompt-hook"; }
};

TEST_F(AgentHooksTest, ConnectClaudeKeepsOtherSettingsAndDisconnectRestoresTheFileByteForByte) {
  const std::string original = R"json({
    "model": "opus",
    "permissions": {"allow": ["Bash(ls)"]},
    "hooks": {
        "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "echo pre"}]}],
        "Stop": [{"hooks": [{"type": "command", "command": "notify-send done"}]}]
    }
}
)json";
  const auto settings = root_.write("home/.claude/settings.json", original);
  const auto first = run({"connect", "claude"});
  ASSERT_EQ(first.exitStatus, 0);
  // A terminal user gets one line saying so.
  EXPECT_EQ(first.standardOutput,
            "Connected Claude Code: its replies are read aloud (Stop, UserPromptSubmit and alert hooks in " +
                settings.string() + ").\n");
  EXPECT_EQ(first.standardError, "");
  const std::string connected = readFile(settings);
  EXPECT_NE(connected.find("voice.sh' stop-hook"), std::string::npos);
  json edited = json::parse(connected);
  json expected = json::parse(original);
  expected["hooks"]["Stop"].push_back({{"hooks", {{{"type", "command"}, {"command", stopCommand()}}}}});
  expected["hooks"]["UserPromptSubmit"] = json::array({{{"hooks", {{{"type", "command"}, {"command", promptCommand()}}}}}});
  expected["hooks"]["Notification"] = json::array({{{"hooks", {{{"type", "command"}, {"command", alertCommand()}}}}}});
  expected["hooks"]["PreToolUse"].push_back(
      {{"matcher", "ExitPlanMode|AskUserQuestion"}, {"hooks", {{{"type", "command"}, {"command", alertCommand()}}}}});
  EXPECT_EQ(edited, expected);
  EXPECT_EQ(readOr(state() / "backups/claude"), original) << "the file is backed up before the write";

  const auto again = run({"connect", "claude"});
  ASSERT_EQ(again.exitStatus, 0);
  EXPECT_EQ(readFile(settings), connected) << "connecting twice changes nothing";
  EXPECT_EQ(again.standardOutput, first.standardOutput);

  // Disconnecting says what it did, in the same form; a second time, that nothing was connected.
  const auto disconnected = run({"disconnect", "claude"});
  ASSERT_EQ(disconnected.exitStatus, 0);
  EXPECT_EQ(readFile(settings), original);
  EXPECT_EQ(disconnected.standardOutput,
            "Disconnected Claude Code: its replies are no longer read aloud (hooks taken out of " + settings.string() + ").\n");
  const auto notConnected = run({"disconnect", "claude"});
  ASSERT_EQ(notConnected.exitStatus, 0);
  EXPECT_EQ(notConnected.standardOutput, "Claude Code was not connected: no hook of Corvane in " + settings.string() + ".\n");
  EXPECT_EQ(readFile(settings), original);

  // Edited after connecting: only the voice hook goes, the edit stays.
  ASSERT_EQ(run({"connect", "claude"}).exitStatus, 0);
  json changed = json::parse(readFile(settings));
  changed["theme"] = "dark";
  root_.write("home/.claude/settings.json", changed.dump(2));
  EXPECT_EQ(run({"disconnect", "claude"}).standardOutput, disconnected.standardOutput);
  json afterwards = json::parse(original);
  afterwards["theme"] = "dark";
  EXPECT_EQ(json::parse(readFile(settings)), afterwards);
  EXPECT_EQ(readFile(settings).find("voice.sh"), std::string::npos);

  // No settings file: connect creates one, disconnect removes it again.
  fs::remove(settings);
  ASSERT_EQ(run({"connect", "claude"}).exitStatus, 0);
  const json created = json::parse(readFile(settings));
  EXPECT_EQ(created["hooks"]["Stop"], json({{{"hooks", {{{"type", "command"}, {"command", stopCommand()}}}}}}));
  EXPECT_EQ(created["hooks"].size(), 4u) << created.dump();
  EXPECT_EQ(run({"disconnect", "claude"}).standardOutput, disconnected.standardOutput);
  EXPECT_FALSE(fs::exists(settings));
  const auto noFile = run({"disconnect", "claude"});
  ASSERT_EQ(noFile.exitStatus, 0);
  EXPECT_EQ(noFile.standardOutput, notConnected.standardOutput);

  // Connected from a copy of the script elsewhere: relink points the hook at this copy, and
  // disconnect still restores the file as it was before the first connect.
  root_.write("home/.claude/settings.json", original);
  const auto moved = root_.write("old/voice.sh", readFile(script()));
  testsupport::ProcessOptions fromCopy;
  fromCopy.environment = environment_;
  ASSERT_EQ(testsupport::runProcess({"setsid", "-w", "bash", moved.string(), "connect", "claude"}, fromCopy).exitStatus, 0);
  EXPECT_NE(readFile(settings).find(moved.string() + "' stop-hook"), std::string::npos);
  const auto relinked = run({"relink"});
  ASSERT_EQ(relinked.exitStatus, 0);
  EXPECT_EQ(relinked.standardOutput, "") << "relink connects again without a word";
  EXPECT_EQ(readFile(settings).find(moved.string()), std::string::npos);
  EXPECT_EQ(json::parse(readFile(settings)), expected);
  const auto uninstalled = run({"uninstall"});
  ASSERT_EQ(uninstalled.exitStatus, 0);
  EXPECT_EQ(uninstalled.standardOutput, "") << "uninstall disconnects without a word, as relink connects";
  EXPECT_EQ(readFile(settings), original);
  ASSERT_EQ(run({"relink"}).exitStatus, 0);
  EXPECT_EQ(readFile(settings), original) << "relink never connects an agent that is not connected";

  // A file the script cannot edit safely is left alone, with a clear message.
  for (const std::string bad : {"{ not json", R"({"hooks": {"Stop": "oops"}})", "[]"}) {
    root_.write("home/.claude/settings.json", bad);
    const auto result = run({"connect", "claude"});
    EXPECT_EQ(result.exitStatus, 1) << bad;
    EXPECT_NE(result.standardError.find("nothing was changed"), std::string::npos) << result.standardError;
    EXPECT_EQ(result.standardOutput, "") << "no confirmation for a failed connect";
    const auto notDisconnected = run({"disconnect", "claude"});
    EXPECT_EQ(notDisconnected.exitStatus, 1) << bad;
    EXPECT_EQ(notDisconnected.standardOutput, "") << "no confirmation for a failed disconnect";
    EXPECT_EQ(readFile(settings), bad);
  }
  // uninstall goes on past an agent it cannot disconnect: Codex is disconnected all the same, and
  // the command ends 1 saying what stays connected.
  ASSERT_EQ(run({"connect", "codex"}).exitStatus, 0);
  ASSERT_TRUE(fs::exists(root_ / "home/.codex/hooks.json"));
  const auto halfUninstalled = run({"uninstall"});
  EXPECT_EQ(halfUninstalled.exitStatus, 1);
  EXPECT_TRUE(halfUninstalled.standardError.ends_with("voice.sh: uninstall: Claude Code is still connected\n"))
      << halfUninstalled.standardError;
  EXPECT_FALSE(fs::exists(root_ / "home/.codex/hooks.json")) << "Codex stays connected";
  EXPECT_EQ(readFile(settings), "[]");
}

TEST_F(AgentHooksTest, ConnectCodexAddsBothHooksAndTheirTrustAndDisconnectRestoresBoth) {
  const std::string hooksText = R"({"hooks":{"UserPromptSubmit":[{"hooks":[{"type":"command","command":"log-prompt"}]}]}}
)";
  const std::string configText = "model = \"gpt-5\"\n\n[projects.\"/src\"]\ntrust_level = \"trusted\"\n";
  const auto hooks = root_.write("home/.codex/hooks.json", hooksText);
  const auto config = root_.write("home/.codex/config.toml", configText);
  const auto connected = run({"connect", "codex"});
  ASSERT_EQ(connected.exitStatus, 0);
  EXPECT_EQ(connected.standardOutput, "Connected Codex: its replies are read aloud (Stop and UserPromptSubmit hooks in " +
                                          hooks.string() + ", trusted in " + config.string() + ").\n");

  const json edited = json::parse(readFile(hooks));
  EXPECT_EQ(edited["hooks"]["UserPromptSubmit"][0]["hooks"][0]["command"], "log-prompt");
  EXPECT_EQ(edited["hooks"]["UserPromptSubmit"][1]["hooks"][0]["command"], "/bin/bash '" + script() + "' prompt-hook");
  EXPECT_EQ(edited["hooks"]["Stop"][0]["hooks"][0]["command"], stopCommand());
  const std::string trusted = readFile(config);
  EXPECT_EQ(trusted.substr(0, configText.size()), configText) << "the user's settings stay first and unchanged";
  EXPECT_NE(trusted.find("[hooks.state.\"" + hooks.string() + ":user_prompt_submit:1:0\"]"), std::string::npos) << trusted;
  EXPECT_NE(trusted.find("[hooks.state.\"" + hooks.string() + ":stop:0:0\"]"), std::string::npos) << trusted;

  const auto disconnected = run({"disconnect", "codex"});
  ASSERT_EQ(disconnected.exitStatus, 0);
  EXPECT_EQ(disconnected.standardOutput, "Disconnected Codex: its replies are no longer read aloud (hooks taken out of " +
                                             hooks.string() + ", trust entries out of " + config.string() + ").\n");
  EXPECT_EQ(readFile(hooks), hooksText);
  EXPECT_EQ(readFile(config), configText);
  EXPECT_EQ(run({"disconnect", "codex"}).standardOutput, "Codex was not connected: no hook of Corvane in " + hooks.string() + ".\n");
  EXPECT_EQ(readFile(hooks), hooksText);
  EXPECT_EQ(readFile(config), configText);

  // Both files changed by Codex after connecting: the voice's entries go, the rest stays.
  ASSERT_EQ(run({"connect", "codex"}).exitStatus, 0);
  root_.write("home/.codex/config.toml", readFile(config) + "\n[tui]\nnotifications = true\n");
  json codexEdited = json::parse(readFile(hooks));
  codexEdited["extra"] = 1;
  root_.write("home/.codex/hooks.json", codexEdited.dump());
  EXPECT_EQ(run({"disconnect", "codex"}).standardOutput, disconnected.standardOutput);
  json expectedHooks = json::parse(hooksText);
  expectedHooks["extra"] = 1;
  EXPECT_EQ(json::parse(readFile(hooks)), expectedHooks);
  EXPECT_EQ(readFile(config), configText + "\n[tui]\nnotifications = true\n");
}

// A file laid out with 4 spaces (or tabs), or without a final line end, keeps its layout: connect
// adds the hook lines and nothing else changes; once the agent (or the user) has edited the file,
// disconnect takes out what connect added, byte for byte, and the edit stays as it was made.
TEST_F(AgentHooksTest, ConnectAndDisconnectKeepTheFilesOwnLayout) {
  const auto hook = [this](int depth, const std::string& indent, const std::string& command) {
    std::string pad;
    for (int i = 0; i < depth; ++i) pad += indent;
    return pad + "{\n" + pad + indent + "\"hooks\": [\n" + pad + indent + indent + "{\n" + pad + indent + indent + indent +
           "\"type\": \"command\",\n" + pad + indent + indent + indent + "\"command\": \"/bin/bash '" + script() + "' " +
           command + "\"\n" + pad + indent + indent + "}\n" + pad + indent + "]\n" + pad + "}";
  };
  const std::string four = "    ", tab = "\t";
  const std::string claudeText =
      "{\n    \"model\": \"opus\",\n    \"permissions\": {\n        \"allow\": [\n            \"Bash(ls)\"\n        ]\n    }\n}\n";
  const std::string claudeConnected =
      claudeText.substr(0, claudeText.size() - 3) + ",\n    \"hooks\": {\n        \"Stop\": [\n" + hook(3, four, "stop-hook") +
      "\n        ],\n        \"UserPromptSubmit\": [\n" + hook(3, four, "prompt-hook") +
      "\n        ],\n        \"Notification\": [\n" + hook(3, four, "alert-hook") +
      "\n        ],\n        \"PreToolUse\": [\n            {\n                \"matcher\": \"ExitPlanMode|AskUserQuestion\",\n" +
      hook(3, four, "alert-hook").substr(14) + "\n        ]\n    }\n}\n";
  const std::string codexText = "{\n\t\"hooks\": {\n\t\t\"SessionStart\": []\n\t}\n}";  // tabs, no final line end
  const std::string codexConnected = "{\n\t\"hooks\": {\n\t\t\"SessionStart\": [],\n\t\t\"Stop\": [\n" + hook(3, tab, "stop-hook") +
                                     "\n\t\t],\n\t\t\"UserPromptSubmit\": [\n" + hook(3, tab, "prompt-hook") + "\n\t\t]\n\t}\n}";
  const std::string configText = "model = \"gpt-5\"";  // no final line end
  const auto hooksFile = home() / ".codex/hooks.json";
  const std::string trust = "\n\n[hooks.state.\"" + hooksFile.string() + ":user_prompt_submit:0:0\"]\ntrusted = true\n\n[hooks.state.\"" +
                            hooksFile.string() + ":stop:0:0\"]\ntrusted = true";
  struct File {
    std::string agent;
    fs::path path;
    std::string text, connected;
    // The agent's own edit: a text replaced, or (empty `from`) a text appended.
    std::string from, to;
  };
  const File files[] = {
      {"claude", home() / ".claude/settings.json", claudeText, claudeConnected, "\"opus\"", "\"sonnet\""},
      {"codex", hooksFile, codexText, codexConnected, "\n\t\"hooks\"", "\n\t\"extra\": 1,\n\t\"hooks\""},
      {"codex", home() / ".codex/config.toml", configText, configText + trust, "", "\n[tui]\nnotifications = true\n"},
  };
  const auto edit = [](std::string text, const File& f) {
    if (f.from.empty()) return text + f.to;
    return text.replace(text.find(f.from), f.from.size(), f.to);
  };
  for (const auto& f : files) root_.write(f.path.lexically_relative(root_.path()), f.text);
  for (const std::string agent : {"claude", "codex"}) ASSERT_EQ(run({"connect", agent}).exitStatus, 0) << agent;
  for (const auto& f : files) EXPECT_EQ(readFile(f.path), f.connected) << f.path;
  for (const std::string agent : {"claude", "codex"}) ASSERT_EQ(run({"disconnect", agent}).exitStatus, 0) << agent;
  for (const auto& f : files) EXPECT_EQ(readFile(f.path), f.text) << f.path << " after a disconnect of the file as connected";

  for (const std::string agent : {"claude", "codex"}) ASSERT_EQ(run({"connect", agent}).exitStatus, 0) << agent;
  for (const auto& f : files) root_.write(f.path.lexically_relative(root_.path()), edit(readFile(f.path), f));
  for (const std::string agent : {"claude", "codex"}) ASSERT_EQ(run({"disconnect", agent}).exitStatus, 0) << agent;
  for (const auto& f : files) EXPECT_EQ(readFile(f.path), edit(f.text, f)) << f.path << " after a disconnect of the edited file";
}

// A home folder whose path holds a quote and a backslash: the keys of the trust entries are TOML
// basic strings, escaped, so Codex is connected with entries that read back as the hooks file's
// path, and disconnect restores both files byte for byte.
TEST_F(AgentHooksTest, ConnectCodexEscapesAHomeWithQuotesAndBackslashesInItsTrustEntries) {
  const fs::path home = root_ / "the \"home\" of a\\b";
  setEnv("HOME", home.string());
  const std::string hooksText = "{\"hooks\": {}}\n";
  const std::string configText = "model = \"gpt-5\"\n";
  const auto hooks = root_.write("the \"home\" of a\\b/.codex/hooks.json", hooksText);
  const auto config = root_.write("the \"home\" of a\\b/.codex/config.toml", configText);
  const auto connected = run({"connect", "codex"});
  ASSERT_EQ(connected.exitStatus, 0) << connected.standardError;
  EXPECT_EQ(connected.standardOutput.rfind("Connected Codex: ", 0), 0u) << connected.standardOutput;
  testsupport::ProcessOptions quiet;
  const auto trusted = testsupport::runProcess(
      {testsupport::systemPython(), "-c",
       "import sys, tomllib\n"
       "state = tomllib.load(open(sys.argv[1], 'rb'))['hooks']['state']\n"
       "for key in sorted(state): print(key, state[key]['trusted'])",
       config.string()},
      quiet);
  EXPECT_EQ(trusted.standardOutput,
            hooks.string() + ":stop:0:0 True\n" + hooks.string() + ":user_prompt_submit:0:0 True\n")
      << trusted.standardError << readFile(config);
  ASSERT_EQ(run({"disconnect", "codex"}).exitStatus, 0);
  EXPECT_EQ(readFile(hooks), hooksText);
  EXPECT_EQ(readFile(config), configText);
}

// Settings kept in a dotfiles folder and linked into place: the hooks go into the file behind the
// link, which stays a link through connect and disconnect, with the file's own permissions.
TEST_F(AgentHooksTest, ALinkedHookFileIsEditedThroughItsLink) {
  const std::string claudeText = "{\"model\": \"opus\"}\n";
  const std::string codexText = "{\"hooks\": {}}\n";
  const std::string configText = "model = \"gpt-5\"\n";
  struct Linked {
    std::string agent;
    fs::path link;
    fs::path target;
    std::string text;
  };
  const std::vector<Linked> files = {
      {"claude", home() / ".claude/settings.json", root_.write("dotfiles/claude/settings.json", claudeText), claudeText},
      {"codex", home() / ".codex/hooks.json", root_.write("dotfiles/codex/hooks.json", codexText), codexText},
      {"codex", home() / ".codex/config.toml", root_.write("dotfiles/codex/config.toml", configText), configText},
  };
  for (const auto& f : files) {
    fs::create_directories(f.link.parent_path());
    fs::create_symlink(f.target, f.link);
    fs::permissions(f.target, fs::perms::owner_read | fs::perms::owner_write);
  }
  const auto checkLinks = [&](const std::string& when) {
    for (const auto& f : files) {
      EXPECT_TRUE(fs::is_symlink(f.link)) << f.link << " " << when;
      EXPECT_EQ(fs::read_symlink(f.link), f.target) << when;
      EXPECT_EQ(fs::status(f.target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
          << f.target << " " << when;
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(root_ / "dotfiles/codex")) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"config.toml", "hooks.json"})) << "nothing left beside the targets " << when;
  };
  for (const std::string agent : {"claude", "codex"}) ASSERT_EQ(run({"connect", agent}).exitStatus, 0) << agent;
  checkLinks("after connect");
  EXPECT_NE(readFile(files[0].target).find("voice.sh' stop-hook"), std::string::npos);
  EXPECT_NE(readFile(files[1].target).find("voice.sh' stop-hook"), std::string::npos);
  EXPECT_NE(readFile(files[2].target).find("[hooks.state.\"" + files[1].link.string() + ":stop:0:0\"]"), std::string::npos)
      << readFile(files[2].target);
  for (const std::string agent : {"claude", "codex"}) ASSERT_EQ(run({"disconnect", agent}).exitStatus, 0) << agent;
  checkLinks("after disconnect");
  for (const auto& f : files) EXPECT_EQ(readFile(f.target), f.text) << f.target;
  // Edited after connecting: disconnect takes the hooks out through the link as well.
  ASSERT_EQ(run({"connect", "claude"}).exitStatus, 0);
  json edited = json::parse(readFile(files[0].target));
  edited["theme"] = "dark";
  root_.write("dotfiles/claude/settings.json", edited.dump());
  ASSERT_EQ(run({"disconnect", "claude"}).exitStatus, 0);
  checkLinks("after an edited file's disconnect");
  EXPECT_EQ(json::parse(readFile(files[0].target)), json({{"model", "opus"}, {"theme", "dark"}}));
}

// A file that connect made through a link to nothing (a dotfiles folder not yet filled) goes again at
// disconnect, and the link stays as it was; a file connect made that the user has since moved
// behind a link of their own keeps both, with the hooks taken out.
TEST_F(AgentHooksTest, DisconnectTakesOutWhatConnectMadeAndNeverALink) {
  struct Linked {
    std::string agent;
    fs::path link;
    fs::path target;
  };
  const std::vector<Linked> files = {
      {"claude", home() / ".claude/settings.json", root_ / "dotfiles/claude/settings.json"},
      {"codex", home() / ".codex/hooks.json", root_ / "dotfiles/codex/hooks.json"},
      {"codex", home() / ".codex/config.toml", root_ / "dotfiles/codex/config.toml"},
  };
  for (const auto& f : files) {
    fs::create_directories(f.link.parent_path());
    fs::create_directories(f.target.parent_path());
    fs::create_symlink(f.target, f.link);
  }
  for (const std::string agent : {"claude", "codex"}) ASSERT_EQ(run({"connect", agent}).exitStatus, 0) << agent;
  for (const auto& f : files) {
    ASSERT_TRUE(fs::is_regular_file(f.target)) << f.target;
    EXPECT_NE(readFile(f.target).find(f.agent == "codex" && f.target.extension() == ".toml" ? "[hooks.state." : "voice.sh' stop-hook"),
              std::string::npos);
  }
  for (const std::string agent : {"claude", "codex"}) ASSERT_EQ(run({"disconnect", agent}).exitStatus, 0) << agent;
  for (const auto& f : files) {
    EXPECT_TRUE(fs::is_symlink(f.link)) << f.link << " was deleted";
    EXPECT_EQ(fs::read_symlink(f.link), f.target);
    EXPECT_FALSE(fs::exists(f.target)) << f.target << " still holds " << readOr(f.target);
  }

  // Made by connect, then moved by the user into a dotfiles folder and linked back: both stay.
  for (const auto& f : files) fs::remove(f.link);
  ASSERT_EQ(run({"connect", "claude"}).exitStatus, 0);
  const auto settings = home() / ".claude/settings.json";
  const auto moved = root_ / "dotfiles/claude/settings.json";
  fs::rename(settings, moved);
  fs::create_symlink(moved, settings);
  const auto disconnected = run({"disconnect", "claude"});
  ASSERT_EQ(disconnected.exitStatus, 0) << disconnected.standardError;
  ASSERT_TRUE(fs::is_symlink(settings));
  ASSERT_TRUE(fs::is_regular_file(moved));
  EXPECT_EQ(json::parse(readFile(moved)), json::object());
}

// The trust entries are checked with a TOML parser before config.toml is replaced: a text that
// would not parse is refused with the parser's reason, and neither file changes. An entry that
// says trusted = false is the user's (or Codex's) answer: it is kept, and connect says that
// Codex will not run the hook; disconnect takes out only the entries connect added.
TEST_F(AgentHooksTest, CodexTrustIsWrittenOnlyAsValidTomlAndSaidAsItStands) {
  const std::string hooksText = "{\"hooks\": {}}\n";
  const auto hooks = root_.write("home/.codex/hooks.json", hooksText);
  const auto config = home() / ".codex/config.toml";
  const auto parses = [&] {
    testsupport::ProcessOptions quiet;
    return testsupport::runProcess(
               {testsupport::systemPython(), "-c", "import sys, tomllib; tomllib.load(open(sys.argv[1], 'rb'))", config.string()}, quiet)
               .exitStatus == 0;
  };
  struct Refused {
    std::string name;
    std::string text;
  };
  const Refused refused[] = {
      {"hooks as an inline table", "model = \"gpt-5\"\nhooks = { enabled = true }\n"},
      {"a file that did not parse before", "model = \n"},
      {"a key of our table's name already a value", "[hooks]\nstate = 1\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    root_.write("home/.codex/config.toml", c.text);
    const auto result = run({"connect", "codex"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_NE(result.standardError.find(config.string() + " would not be valid TOML with the trust entries of Corvane ("),
              std::string::npos)
        << result.standardError;
    EXPECT_NE(result.standardError.find("; nothing was changed"), std::string::npos) << result.standardError;
    EXPECT_EQ(readFile(config), c.text);
    EXPECT_EQ(readFile(hooks), hooksText);
  }

  // A [hooks] table of the user's own: the entries are added, and the whole still parses.
  const std::string ownTable = "[hooks]\nenabled = true\n";
  root_.write("home/.codex/config.toml", ownTable);
  ASSERT_EQ(run({"connect", "codex"}).exitStatus, 0);
  EXPECT_TRUE(parses()) << readFile(config);
  ASSERT_EQ(run({"disconnect", "codex"}).exitStatus, 0);
  EXPECT_EQ(readFile(config), ownTable);

  const std::string declined = "model = \"gpt-5\"\n\n[hooks.state.\"" + hooks.string() + ":stop:0:0\"]\ntrusted = false\n";
  root_.write("home/.codex/config.toml", declined);
  const auto connected = run({"connect", "codex"});
  ASSERT_EQ(connected.exitStatus, 0) << connected.standardError;
  EXPECT_EQ(connected.standardOutput, "Connected Codex, not yet trusted: " + config.string() +
                                          " says trusted = false for its Stop or UserPromptSubmit hook in " + hooks.string() +
                                          ", so Codex will not run them until you approve them in Codex with /hooks.\n");
  const std::string written = readFile(config);
  EXPECT_EQ(written.substr(0, declined.size()), declined) << "the user's answer stays";
  EXPECT_NE(written.find("[hooks.state.\"" + hooks.string() + ":user_prompt_submit:0:0\"]\ntrusted = true\n"), std::string::npos)
      << written;
  EXPECT_TRUE(parses()) << written;
  // Edited since: only the entry connect added goes; a comment the user put after it stays.
  root_.write("home/.codex/config.toml", written + "# approved later\n");
  ASSERT_EQ(run({"disconnect", "codex"}).exitStatus, 0);
  EXPECT_EQ(readFile(config), declined + "# approved later\n");
  EXPECT_EQ(readFile(hooks), hooksText);
}

// jq holds every number as a double: a number it would write back otherwise (an integer beyond
// 2^53, an overflow, a fraction longer than a double keeps) makes connect and disconnect refuse,
// naming it, and leave the file as it is. Numbers jq keeps are kept.
// connect and disconnect keep a backup of the agent's file before they write it. Where the backup
// cannot be kept -- a file stands where the backups folder belongs, a folder where the copy goes --
// the agent's file is left as it is, which is said, and the command fails.
TEST_F(AgentHooksTest, AHookFileWhoseBackupCannotBeKeptIsLeftAsItIs) {
  const std::string text = "{\"model\": \"opus\"}\n";
  const auto settings = root_.write("home/.claude/settings.json", text);
  const std::string backups = (state() / "backups").string();
  const auto refused = [&](const std::vector<std::string>& command, const std::string& why) {
    const auto result = run(command);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "voice.sh: the backup of " + settings.string() + " could not be kept in " + backups + " (" +
                                        why + "): it is left as it is\n");
  };
  root_.write("data/Corvane/backups", "a file where the backups folder belongs");
  refused({"connect", "claude"}, backups + " is not a folder");
  EXPECT_EQ(readFile(settings), text);

  // Connected, then edited: disconnect takes the hooks out of the file, after a copy that a folder
  // at its name does not take.
  fs::remove(state() / "backups");
  ASSERT_EQ(run({"connect", "claude"}).exitStatus, 0);
  json edited = json::parse(readFile(settings));
  edited["theme"] = "dark";
  root_.write("home/.claude/settings.json", edited.dump(2) + "\n");
  fs::remove(state() / "backups/claude");
  root_.write("data/Corvane/backups/claude/kept", "the user's");
  refused({"disconnect", "claude"}, backups + "/claude is not a regular file");
  EXPECT_EQ(readFile(settings), edited.dump(2) + "\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(state() / "backups/claude"), fs::directory_iterator()), 1);
}

// What connect notes beside its backups (here a folder stands at each note's name) is kept whole,
// or the command fails, saying so: the note of Codex's trust entries before either Codex file is
// written (both stay as they were); the note of what was written into a hook file (for the
// byte-for-byte restore) after, together with the original it belongs to, so that disconnect then
// takes out what Corvane added.
TEST_F(AgentHooksTest, ANoteConnectCannotKeepIsSaidAndLeavesNoHalfConnection) {
  const std::string backups = (state() / "backups").string();
  const std::string hooksText = "{\"hooks\": {}}\n", configText = "model = \"gpt-5\"\n";
  const auto hooks = root_.write("home/.codex/hooks.json", hooksText);
  const auto config = root_.write("home/.codex/config.toml", configText);
  root_.write("data/Corvane/backups/codex-config.added/kept", "the user's");
  const auto untrusted = run({"connect", "codex"});
  EXPECT_EQ(untrusted.exitStatus, 1);
  EXPECT_EQ(untrusted.standardError, "voice.sh: connect: the trust entries to be added could not be noted in " + backups +
                                         " (" + backups + "/codex-config.added is not a regular file): " + config.string() +
                                         " is left as it is\n");
  EXPECT_EQ(readFile(hooks), hooksText);
  EXPECT_EQ(readFile(config), configText);
  EXPECT_EQ(readFile(state() / "backups/codex-config.added/kept"), "the user's");
  fs::remove_all(state() / "backups");

  const std::string text = "{\"model\": \"opus\"}\n";
  const auto settings = root_.write("home/.claude/settings.json", text);
  root_.write("data/Corvane/backups/claude.sha256/kept", "the user's");
  const auto unnoted = run({"connect", "claude"});
  EXPECT_EQ(unnoted.exitStatus, 1);
  EXPECT_EQ(unnoted.standardError, "voice.sh: connect: " + settings.string() +
                                       " is written, but what was written could not be noted in " + backups + " (" + backups +
                                       "/claude.sha256 is not a regular file): disconnect will take out what Corvane added "
                                       "instead of putting the file back as it was\n");
  EXPECT_NE(readFile(settings).find(stopCommand()), std::string::npos) << "connected";
  EXPECT_FALSE(fs::exists(state() / "backups/claude.orig")) << "no original without its note";
  EXPECT_EQ(readFile(state() / "backups/claude.sha256/kept"), "the user's");
  const auto disconnected = run({"disconnect", "claude"});
  EXPECT_EQ(disconnected.exitStatus, 0) << disconnected.standardError;
  EXPECT_EQ(json::parse(readFile(settings)), json::parse(text));
}

TEST_F(AgentHooksTest, AHookFileWhoseNumbersJqWouldChangeIsLeftAsItIs) {
  const auto settings = home() / ".claude/settings.json";
  for (const std::string number : {"12345678901234567890", "9007199254740993", "1e400", "-2e-400", "0.1000000000000000000001"}) {
    SCOPED_TRACE(number);
    const std::string text = "{\"limits\": {\"tokens\": " + number + "}, \"model\": \"opus\"}\n";
    root_.write("home/.claude/settings.json", text);
    const auto result = run({"connect", "claude"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "voice.sh: " + settings.string() + " holds the number " + number +
                                        ", which cannot be written back exactly (jq, which edits the file, keeps numbers as "
                                        "64-bit floating point); nothing was changed\n");
    EXPECT_EQ(readFile(settings), text);
  }

  const std::string kept = R"({"numbers": [1.0, 1e2, -0, 0.5, 9007199254740992, 0.30000000000000004], "model": "opus"})";
  root_.write("home/.claude/settings.json", kept);
  ASSERT_EQ(run({"connect", "claude"}).exitStatus, 0);
  EXPECT_EQ(json::parse(readFile(settings))["numbers"], json::parse(kept)["numbers"]);
  // Connected, then edited by the user: connecting again rewrites nothing and says nothing against
  // it; disconnect refuses, and the hooks stay. For Codex, its trust entries stay too.
  ASSERT_EQ(run({"connect", "codex"}).exitStatus, 0);
  const auto hooks = home() / ".codex/hooks.json";
  const auto config = home() / ".codex/config.toml";
  const auto withId = [](const std::string& text) {
    const std::string dumped = json::parse(text).dump();
    return dumped.substr(0, dumped.size() - 1) + ", \"id\": 18446744073709551615}";
  };
  root_.write("home/.claude/settings.json", withId(readFile(settings)));
  root_.write("home/.codex/hooks.json", withId(readFile(hooks)));
  const std::string before = readFile(settings), hooksBefore = readFile(hooks), configBefore = readFile(config);
  const auto again = run({"connect", "claude"});
  EXPECT_EQ(again.exitStatus, 0) << again.standardError;
  EXPECT_EQ(readFile(settings), before);
  for (const std::string agent : {"claude", "codex"}) {
    const auto disconnected = run({"disconnect", agent});
    EXPECT_EQ(disconnected.exitStatus, 1) << agent;
    EXPECT_NE(disconnected.standardError.find("holds the number 18446744073709551615"), std::string::npos)
        << disconnected.standardError;
  }
  EXPECT_EQ(readFile(settings), before);
  EXPECT_EQ(readFile(hooks), hooksBefore);
  EXPECT_EQ(readFile(config), configBefore);
}

// "Tell me when a tab needs me": the agents' hooks that wait for the user say so in one line.
class AlertsTest : public VoiceScriptTest {
 protected:
  ProcessResult alertHook(const json& input) { return run({"alert-hook"}, input.dump()); }

  json notification(const std::string& session, const std::string& type, const std::string& message) const {
    json input = {{"session_id", session}, {"cwd", "/home/someone/parser"}, {"hook_event_name", "Notification"},
                  {"message", message}, {"transcript_path", "/nowhere.jsonl"}};
    if (!type.empty()) input["notification_type"] = type;
    return input;
  }

  json toolUse(const std::string& session, const std::string& tool) const {
    return {{"session_id", session}, {"cwd", "/home/someone/parser/"}, {"hook_event_name", "PreToolUse"},
            {"tool_name", tool}, {"tool_input", json::object()}};
  }

  std::vector<std::string> spoken() const {
    std::vector<std::string> out;
    for (const json& request : serverRequests()) out.push_back(request["input"]);
    return out;
  }
};

TEST_F(AlertsTest, APermissionPromptAPlanOrAQuestionIsSaidEvenWithAutoReadOff) {
  ASSERT_EQ(run({"off"}).exitStatus, 0);
  root_.write("data/Corvane/lastsrc", "/somewhere/replies/k.txt\nsummary\n");
  setEnv("VOICE_WAIT", "1");
  struct Case {
    std::string name;
    json input;
    std::string said;  // "" when nothing is said
  };
  const Case cases[] = {
      {"permission prompt", notification("s1", "permission_prompt", "Claude needs your permission to use Bash"),
       "parser waits for your OK."},
      {"permission prompt of a version without types", notification("s2", "", "Claude needs your permission to use Bash"),
       "parser waits for your OK."},
      {"idle reminder", notification("s3", "idle_prompt", "Claude is waiting for your input"), ""},
      {"plan", toolUse("s4", "ExitPlanMode"), "parser has a plan."},
      {"question", toolUse("s5", "AskUserQuestion"), "parser asks a question."},
      {"another tool", toolUse("s6", "Bash"), ""},
      {"not JSON", "{ nope", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = spoken().size();
    const auto result = c.input.is_string() ? run({"alert-hook"}, c.input.get<std::string>()) : alertHook(c.input);
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "") << "a PreToolUse hook's output would steer the agent";
    const auto now = spoken();
    if (c.said.empty()) {
      EXPECT_EQ(now.size(), before);
    } else {
      ASSERT_EQ(now.size(), before + 1);
      EXPECT_EQ(now.back(), c.said);
    }
  }
  // Alerts are no replies: nothing heard, no history, `more` still goes on from the last reading.
  EXPECT_EQ(historyLines(), 0u);
  EXPECT_EQ(readOr(state() / "lastsrc"), "/somewhere/replies/k.txt\nsummary\n");

  // The same tab again at once (a plan also asks for permission): said once.
  EXPECT_EQ(alertHook(toolUse("s9", "ExitPlanMode")).exitStatus, 0);
  EXPECT_EQ(alertHook(notification("s9", "permission_prompt", "Claude needs your permission to use ExitPlanMode")).exitStatus, 0);
  const std::size_t before = spoken().size();
  EXPECT_EQ(spoken().back(), "parser has a plan.");

  // Turned off, or while the user talks: nothing.
  ASSERT_EQ(run({"alerts", "off"}).exitStatus, 0);
  EXPECT_EQ(alertHook(toolUse("s7", "ExitPlanMode")).exitStatus, 0);
  ASSERT_EQ(run({"alerts", "on"}).exitStatus, 0);
  root_.write("data/Corvane/mic", "");
  EXPECT_EQ(alertHook(toolUse("s8", "ExitPlanMode")).exitStatus, 0);
  EXPECT_EQ(spoken().size(), before);
  fs::remove(state() / "mic");

  // An alert whose text cannot be kept (here a folder stands at its name) is not said, and says so.
  root_.write("data/Corvane/.alerts/s10.txt/kept", "the user's");
  const auto unkept = alertHook(toolUse("s10", "ExitPlanMode"));
  EXPECT_EQ(unkept.exitStatus, 1);
  EXPECT_EQ(unkept.standardError, "voice.sh: alert: " + (state() / ".alerts/s10.txt").string() +
                                      " is not a regular file: \"parser has a plan.\" is not said\n");
  EXPECT_EQ(spoken().size(), before);
  EXPECT_EQ(readOr(state() / ".alerts/s10.txt/kept"), "the user's");
}

TEST_F(AlertsTest, AReplyNotReadAloudThatAsksSomethingIsSaidToWait) {
  ASSERT_EQ(run({"off"}).exitStatus, 0);
  setEnv("VOICE_WAIT", "1");
  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript("All done.", "Shall I also update the **docs?**\n"))).exitStatus, 0);
  EXPECT_EQ(spoken(), std::vector<std::string>{"parser asks a question."});
  EXPECT_TRUE(fs::exists(replies() / "session-1.txt"));
  EXPECT_FALSE(fs::exists(replies() / "session-1.heard")) << "the reply itself still waits";

  ASSERT_EQ(run({"stop-hook"}, hookInput(claudeTranscript("All done.", "Nothing else to do."), "session-2")).exitStatus, 0);
  EXPECT_EQ(spoken().size(), 1u) << "a reply that asks nothing is not announced";
}

TEST_F(AlertsTest, AnAlertWaitsForTheReadingInProgressInsteadOfCuttingItShort) {
  std::string text;
  for (int i = 0; i < 6; ++i) text += "Line " + std::to_string(i) + " of a reply that takes a while to hear.\n";
  ASSERT_EQ(run({"read-text"}, text).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos"); }));
  ASSERT_EQ(alertHook(toolUse("s1", "ExitPlanMode")).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] {
    const auto said = spoken();
    return !said.empty() && said.back() == "parser has a plan.";
  }));
  EXPECT_EQ(historyLines(), 1u) << "the alert was said before the reading had been heard to its end";
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_EQ(players().size(), 2u);
  EXPECT_EQ(historyLines(), 1u);
  // Both were played whole: the player got every byte the server gave (960 a character).
  std::size_t synthesised = 0;
  for (const auto& line : spoken()) synthesised += line.size() * 960;
  EXPECT_EQ(readOr(root_ / "capture.raw").size(), synthesised) << "the reading was cut short";
}

// Claude Code gets the prompt and alert hooks beside its Stop hook; a connection made before they
// existed gets them from `connect` or `relink`; disconnect takes all of them out.
TEST_F(AgentHooksTest, ClaudeCodeGetsThePromptAndAlertHooksAndAnOlderConnectionIsBroughtUpToDate) {
  const std::string alertCommand = "/bin/bash '" + script() + "' alert-hook";
  const json older = {{"hooks", {{"Stop", {{{"hooks", {{{"type", "command"}, {"command", stopCommand()}}}}}}}}}};
  const auto settings = root_.write("home/.claude/settings.json", older.dump());
  ASSERT_EQ(run({"relink"}).exitStatus, 0);
  const json connected = json::parse(readFile(settings));
  EXPECT_EQ(connected["hooks"]["Stop"], older["hooks"]["Stop"]);
  EXPECT_EQ(connected["hooks"]["UserPromptSubmit"],
            json::parse(R"([{"hooks": [{"type": "command", "command": )" + json(promptCommand()).dump() + "}]}]"));
  EXPECT_EQ(connected["hooks"]["Notification"],
            json::parse(R"([{"hooks": [{"type": "command", "command": )" + json(alertCommand).dump() + "}]}]"));
  EXPECT_EQ(connected["hooks"]["PreToolUse"],
            json::parse(R"([{"matcher": "ExitPlanMode|AskUserQuestion", "hooks": [{"type": "command", "command": )" +
                        json(alertCommand).dump() + "}]}]"));
  ASSERT_EQ(run({"connect", "claude"}).exitStatus, 0);
  EXPECT_EQ(json::parse(readFile(settings)), connected) << "connecting again changes nothing";
  ASSERT_EQ(run({"disconnect", "claude"}).exitStatus, 0);
  EXPECT_EQ(readFile(settings).find("voice.sh"), std::string::npos) << readFile(settings);
}

// The writers' services (OpenRouter, Anthropic, Ollama) stand in as tests/app/fake-writer-api on
// loopback; the power supply that "auto" reads is a folder of the test's own.
class WritersTest : public VoiceScriptTest {
 protected:
  void SetUp() override {
    VoiceScriptTest::SetUp();
    root_.write("answers.json", "{}");
    api_ = std::make_unique<testsupport::BackgroundProcess>(std::vector<std::string>{
        "/usr/bin/python3", (testsupport::sourceDir() / "tests/app/fake-writer-api").string(),
        (root_ / "api.jsonl").string(), (root_ / "answers.json").string()});
    const auto ready = api_->readLine(30s);
    ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0) << "the fake writer service did not start";
    base_ = "http://127.0.0.1:" + ready->substr(6);
    setEnv("CORVANE_OPENROUTER_CHAT_URL", base_ + kOpenRouter);
    setEnv("CORVANE_ANTHROPIC_MESSAGES_URL", base_ + kAnthropic);
    setEnv("CORVANE_OLLAMA_URL", base_ + "/ollama");
    setEnv("CORVANE_POWER_SUPPLY", (root_ / "power").string());
    setEnv("FAKE_SUMWREN_STATE", "off");
    setEnv("VOICE_WAIT", "1");
    // What is spoken is what counts here: little audio, played fast.
    setEnv("FAKE_BYTES_PER_CHAR", "96");
    setEnv("FAKE_PLAY_RATE", std::to_string(48000 * 64));
    fs::create_directories(replies());
    root_.write("data/Corvane/replies/r1.txt", kReply);
    answer(kOpenRouter, {{"choices", json::array({{{"message", {{"role", "assistant"}, {"content", "From **OpenRouter**: the parser works."}}}}})}});
    answer(kAnthropic, {{"content", json::array({{{"type", "text"}, {"text", "From Anthropic: "}}, {{"type", "text"}, {"text", "the parser works."}}})}});
    answer(kOllama, {{"message", {{"role", "assistant"}, {"content", "From Ollama: the parser works."}}}, {"done", true}});
  }

  void TearDown() override {
    VoiceScriptTest::TearDown();
    if (api_) api_->stop();
  }

  // The answer of one path: {"json": body} with a status, or the fields of fake-writer-api.
  void answer(const std::string& path, json body, int status = 200) { answerWith(path, {{"status", status}, {"json", std::move(body)}}); }
  void answerWith(const std::string& path, const json& fields) {
    answers_[path] = fields;
    writeAnswers();
  }
  void writeAnswers() {
    root_.write("answers.json.tmp", answers_.dump());
    fs::rename(root_ / "answers.json.tmp", root_ / "answers.json");
  }

  // A fresh start for each case: no settings, no keys, no requests, no log.
  void reset() {
    for (const auto* name : {"config", "openrouter.key", "voicetime.key", "anthropic.key", "mistral.key", "voice.log"}) {
      fs::remove(state() / name);
    }
    fs::remove(root_ / "api.jsonl");
    fs::remove_all(root_ / "power");
  }

  void power(const std::string& supply, const std::map<std::string, std::string>& files) {
    for (const auto& [name, value] : files) root_.write("power/" + supply + "/" + name, value + "\n");
  }

  // Reads r1 at the level after running the setting commands; returns the captions as one line.
  std::string readAfter(const std::vector<std::vector<std::string>>& settings, const std::string& level) {
    for (const auto& command : settings) EXPECT_EQ(run(command).exitStatus, 0) << command[0];
    EXPECT_EQ(run({level}).exitStatus, 0);
    const auto result = run({"read", "r1"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_TRUE(idle());
    std::string captions;
    for (const auto& line : linesOf(readOr(state() / "captions"))) captions += (captions.empty() ? "" : " ") + line;
    return captions;
  }

  std::vector<json> apiRequests() const { return jsonLines(root_ / "api.jsonl"); }
  std::string log() const { return readOr(state() / "voice.log"); }

  static constexpr const char* kOpenRouter = "/api/v1/chat/completions";
  static constexpr const char* kAnthropic = "/v1/messages";
  static constexpr const char* kOllama = "/ollama/api/chat";
  static constexpr const char* kReply = "# Work\n\nI rewrote the **parser** so that nested lists work. See `src/a/b.cpp`.\n";
  static constexpr const char* kAsWritten = "Work. I rewrote the parser so that nested lists work. See b.cpp.";

  std::unique_ptr<testsupport::BackgroundProcess> api_;
  std::string base_;  // the fake service's address
  json answers_ = json::object();
};

// One writer choice: the settings and keys it is read with, and what the service must be asked.
struct WriterCase {
  std::string name;
  std::vector<std::vector<std::string>> settings;
  std::map<std::string, std::string> keys;  // provider word -> stored key
  std::map<std::string, std::map<std::string, std::string>> supplies;  // power supplies: name -> files
  std::string level;
  std::string path;  // the service's path; "" when no service may be asked
  std::string model;
  std::string keyHeader;  // "authorization" or "x-api-key"; "" for none
  std::string keySent;
  std::string captions;
};

class WriterChoiceTest : public WritersTest {
 protected:
  void check(const WriterCase& c) {
    SCOPED_TRACE(c.name);
    reset();
    for (const auto& [provider, key] : c.keys) ASSERT_EQ(run({"apikey", provider}, key).exitStatus, 0);
    for (const auto& [supply, files] : c.supplies) power(supply, files);
    EXPECT_EQ(readAfter(c.settings, c.level), c.captions);
    EXPECT_EQ(readOr(state() / "lastsrc"), (replies() / "r1.txt").string() + "\n" + c.level + "\n") << "the level heard";
    const auto requests = apiRequests();
    if (c.path.empty()) {
      EXPECT_TRUE(requests.empty());
      return;
    }
    ASSERT_EQ(requests.size(), 1u);
    const json& request = requests[0];
    EXPECT_EQ(request["path"], c.path);
    EXPECT_EQ(request["body"]["model"], c.model);
    ASSERT_EQ(request["body"]["messages"].size(), 1u);
    const std::string prompt = request["body"]["messages"][0]["content"];
    // The writer is asked for what the level picker promises beside each level: "Just the outcome,
    // in one sentence.", "The key points, in 2–4 short sentences.", "The outcome, context and next
    // steps." (it was asked for one or two sentences, and three to five).
    const std::map<std::string, std::string> prompts = {
        {"brief", "In one sentence, say aloud the outcome"},
        {"summary", "the key points of this coding agent's reply for listening, in two to four short sentences"},
        {"detailed", "the outcome, its context and the next steps"}};
    EXPECT_NE(prompt.find(prompts.at(c.level)), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("I rewrote the **parser**"), std::string::npos) << "the reply goes to the writer as written";
    if (c.path == kOllama) {
      EXPECT_EQ(request["body"]["stream"], false);
      EXPECT_GT(request["body"]["options"]["num_predict"].get<int>(), 0);
    } else {
      EXPECT_GT(request["body"]["max_tokens"].get<int>(), 0);
    }
    if (c.path == kAnthropic) {
      EXPECT_EQ(request["headers"]["anthropic-version"], "2023-06-01");
    }
    EXPECT_EQ(request["headers"]["content-type"], "application/json");
    if (c.keyHeader.empty()) {
      EXPECT_FALSE(request["headers"].contains("authorization"));
      EXPECT_FALSE(request["headers"].contains("x-api-key"));
    } else {
      EXPECT_EQ(request["headers"][c.keyHeader], c.keySent);
      EXPECT_EQ(request["secret_on_command_line"], false) << "the key is on no command line and in no environment";
    }
    for (const auto& [provider, key] : c.keys) EXPECT_EQ(log().find(key), std::string::npos) << "the key is not logged";
  }

  const std::string fromOpenRouter = "From OpenRouter: the parser works.";
  const std::string fromOllama = "From Ollama: the parser works.";
};

TEST_F(WriterChoiceTest, TheCloudWriterAsksItsProviderWithTheLevelsPromptAndTheKeyInAHeader) {
  const WriterCase cases[] = {
      {"the default provider and model", {{"model", "cloud"}}, {{"openrouter", "sk-or-own"}}, {}, "summary",
       kOpenRouter, "google/gemini-2.5-flash-lite", "authorization", "Bearer sk-or-own", fromOpenRouter},
      {"a picked model paid by the credits", {{"model", "cloud"}, {"cloud", "openrouter", "anthropic/claude-haiku-4.5"}},
       {{"voicetime", "sk-credits"}}, {}, "brief", kOpenRouter, "anthropic/claude-haiku-4.5", "authorization",
       "Bearer sk-credits", fromOpenRouter},
      {"the user's own key goes before the credits, for Sonnet too",
       {{"model", "cloud"}, {"cloud", "openrouter", "anthropic/claude-sonnet-5.5"}},
       {{"openrouter", "sk-or-own"}, {"voicetime", "sk-credits"}}, {}, "detailed", kOpenRouter,
       "anthropic/claude-sonnet-5.5", "authorization", "Bearer sk-or-own", fromOpenRouter},
      {"Anthropic with its default model", {{"model", "cloud"}, {"cloud", "anthropic"}}, {{"anthropic", "sk-ant-1"}}, {},
       "summary", kAnthropic, "claude-haiku-4-5", "x-api-key", "sk-ant-1", "From Anthropic: the parser works."},
      {"a former claude- writer id", {{"model", "claude-haiku-4-5"}}, {{"openrouter", "sk-or-own"}}, {}, "summary",
       kOpenRouter, "google/gemini-2.5-flash-lite", "authorization", "Bearer sk-or-own", fromOpenRouter},
      {"the full level is the text itself", {{"model", "cloud"}}, {{"openrouter", "sk-or-own"}}, {}, "full", "", "", "", "",
       kAsWritten},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(WriterChoiceTest, OllamaAutoAndTheOnDeviceWriterEachAskTheirOwn) {
  const std::map<std::string, std::string> mains = {{"type", "Mains"}, {"online", "1"}};
  const std::map<std::string, std::string> unplugged = {{"type", "Mains"}, {"online", "0"}};
  const std::map<std::string, std::string> charging = {{"type", "Battery"}, {"scope", "System"}, {"status", "Charging"}};
  const std::map<std::string, std::string> discharging = {{"type", "Battery"}, {"status", "Discharging"}};
  const std::map<std::string, std::string> mouse = {{"type", "Battery"}, {"scope", "Device"}, {"status", "Discharging"}};
  const WriterCase cases[] = {
      {"an Ollama model", {{"model", "gemma4:12b"}}, {{"openrouter", "sk-or-own"}}, {}, "summary", kOllama,
       "gemma4:12b", "", "", fromOllama},
      {"a stored Apple-silicon tag: the Linux one", {{"model", "gemma4:12b-mlx"}}, {}, {}, "summary", kOllama,
       "gemma4:12b", "", "", fromOllama},
      {"auto on mains power", {{"model", "auto"}}, {{"openrouter", "sk-or-own"}}, {{"AC", mains}, {"BAT0", charging}},
       "summary", kOllama, "gemma4:e2b", "", "", fromOllama},
      {"auto on a machine without a battery", {{"model", "auto"}}, {}, {{"hidpp_battery_0", mouse}}, "brief", kOllama,
       "gemma4:e2b", "", "", fromOllama},
      {"auto on battery", {{"model", "auto"}}, {{"openrouter", "sk-or-own"}}, {{"AC", unplugged}, {"BAT0", discharging}},
       "summary", kOpenRouter, "google/gemini-2.5-flash-lite", "authorization", "Bearer sk-or-own", fromOpenRouter},
      {"Apple Intelligence not ready: the cloud model", {{"model", "apple"}}, {{"openrouter", "sk-or-own"}}, {}, "summary",
       kOpenRouter, "google/gemini-2.5-flash-lite", "authorization", "Bearer sk-or-own", fromOpenRouter},
      {"no writer chosen, the on-device one not ready", {}, {{"openrouter", "sk-or-own"}}, {}, "summary", kOpenRouter,
       "google/gemini-2.5-flash-lite", "authorization", "Bearer sk-or-own", fromOpenRouter},
  };
  for (const auto& c : cases) check(c);

  // The on-device summariser, when ready, writes for "apple": no service is asked.
  setEnv("FAKE_SUMWREN_STATE", "ready");
  check({"Apple Intelligence ready", {{"model", "apple"}}, {{"openrouter", "sk-or-own"}}, {}, "summary", "", "", "", "",
         "The parser now reads nested lists. All tests pass."});
}

// A writer that fails: the settings and keys, the service's answer, what the log must say.
struct FailureCase {
  std::string name;
  std::vector<std::vector<std::string>> settings;
  std::map<std::string, std::string> keys;
  std::string path;  // the service's path whose answer is replaced; "" for none
  json answer;       // fake-writer-api's answer fields
  std::string logged;
  bool asked = true;  // whether the service saw the request
  std::string timeout = "";  // VOICE_WRITER_TIMEOUT; "" for the default
  bool ollamaDown = false;   // Ollama's address is a port where nothing listens
};

class WriterFailureTest : public WritersTest {
 protected:
  void check(const FailureCase& c) {
    SCOPED_TRACE(c.name);
    const testsupport::ReservedLoopbackPort nothingListens;
    reset();
    answers_ = saved_;
    if (!c.path.empty()) answers_[c.path] = c.answer;
    writeAnswers();
    setEnv("VOICE_WRITER_TIMEOUT", c.timeout.empty() ? std::nullopt : std::optional<std::string>(c.timeout));
    setEnv("CORVANE_OLLAMA_URL",
           c.ollamaDown ? "http://127.0.0.1:" + std::to_string(nothingListens.number()) : base_ + "/ollama");
    for (const auto& [provider, key] : c.keys) ASSERT_EQ(run({"apikey", provider}, key).exitStatus, 0);
    EXPECT_EQ(readAfter(c.settings, "summary"), kAsWritten);
    EXPECT_EQ(readOr(state() / "lastsrc"), (replies() / "r1.txt").string() + "\nfull\n")
        << "read as written: the played card and `more` go by the level really heard";
    EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    EXPECT_EQ(apiRequests().size(), c.asked ? 1u : 0u);
    for (const auto& [provider, key] : c.keys) EXPECT_EQ(log().find(key), std::string::npos) << "the key is not logged";
  }

  void SetUp() override {
    WritersTest::SetUp();
    saved_ = answers_;
  }

  json saved_;  // the services' good answers
};

TEST_F(WriterFailureTest, NoKeyARefusalOrAnUnknownProviderReadsTheReplyAsItIsWithTheReasonLogged) {
  const FailureCase cases[] = {
      {"no OpenRouter key", {{"model", "cloud"}}, {}, "", {},
       "writer openrouter (google/gemini-2.5-flash-lite) gave no answer: no OpenRouter key; reading the text as it is", false},
      {"Sonnet on the credits", {{"model", "cloud"}, {"cloud", "openrouter", "anthropic/claude-sonnet-5.5"}},
       {{"voicetime", "sk-credits"}}, "", {},
       "gave no answer: anthropic/claude-sonnet-5.5 needs the user's own OpenRouter key; reading the text as it is", false},
      {"no Anthropic key", {{"model", "cloud"}, {"cloud", "anthropic"}}, {{"openrouter", "sk-or-own"}}, "", {},
       "writer anthropic (claude-haiku-4-5) gave no answer: no Anthropic key; reading the text as it is", false},
      {"a provider without a writer", {{"model", "cloud"}, {"cloud", "mistral"}}, {{"mistral", "sk-mistral"}}, "", {},
       "gave no answer: no writer for the cloud provider mistral; reading the text as it is", false},
      {"a refused key", {{"model", "cloud"}}, {{"openrouter", "sk-or-bad"}}, kOpenRouter,
       {{"status", 401}, {"json", {{"error", {{"message", "User not found."}, {"code", 401}}}}}},
       "gave no answer: HTTP 401 User not found.; reading the text as it is"},
      {"an error that quotes the key", {{"model", "cloud"}, {"cloud", "anthropic"}}, {{"anthropic", "sk-ant-quoted"}}, kAnthropic,
       {{"status", 400}, {"json", {{"type", "error"}, {"error", {{"message", "bad key sk-ant-quoted\nsee docs"}}}}}},
       "gave no answer: HTTP 400 bad key [key] see docs; reading the text as it is"},
      {"a server error", {{"model", "cloud"}}, {{"openrouter", "sk-or-own"}}, kOpenRouter, {{"status", 502}, {"text", "Bad gateway"}},
       "gave no answer: HTTP 502; reading the text as it is"},
  };
  for (const auto& c : cases) check(c);
}

TEST_F(WriterFailureTest, ASlowEmptyUnreadableOrOversizedAnswerReadsTheReplyAsItIsWithTheReasonLogged) {
  const json emptyAnswer = {{"json", {{"choices", json::array({{{"message", {{"content", " \n"}}}}})}}}};
  const FailureCase cases[] = {
      {"too slow", {{"model", "cloud"}}, {{"openrouter", "sk-or-own"}}, kOpenRouter,
       {{"delay", 8}, {"json", {{"choices", json::array()}}}}, "gave no answer: no answer within 2 s; reading the text as it is",
       true, "2"},
      {"an empty answer", {{"model", "cloud"}}, {{"openrouter", "sk-or-own"}}, kOpenRouter, emptyAnswer,
       "gave no answer: an empty answer; reading the text as it is"},
      {"not JSON", {{"model", "gemma4:e2b"}}, {}, kOllama, {{"text", "hello"}},
       "writer ollama (gemma4:e2b) gave no answer: an answer that is not the expected JSON"},
      {"an answer too large", {{"model", "gemma4:e2b"}}, {}, kOllama,
       {{"pad", 300 * 1024}, {"json", {{"message", {{"content", "Fine."}}}}}},
       "gave no answer: the answer was larger than 262144 bytes; reading the text as it is"},
      {"Ollama not running", {{"model", "gemma4:e2b"}}, {}, "", {}, "gave no answer: curl: (7) Failed to connect", false,
       "", true},
  };
  for (const auto& c : cases) check(c);
}

// No key of any provider and no model server for the on-device writer (a fresh state folder): the
// writer step starts nothing, neither the summariser's check nor a request, and the text is read
// as it is at once. With a model server named, the summariser is asked as before.
TEST_F(WritersTest, WithNoKeyAndNoLocalModelTheWriterStepStartsNothing) {
  const auto starts = root_ / "sumwren-starts";
  setEnv("FAKE_SUMWREN_STARTS", starts.string());
  setEnv("FAKE_SUMWREN_STATE", "ready");
  struct Case {
    std::string name;
    std::optional<std::string> url, model;
  };
  const Case cases[] = {
      {"neither variable", std::nullopt, std::nullopt},
      {"no model", "http://127.0.0.1:9/v1", std::nullopt},
      {"no address", std::nullopt, "llama3.2"},
      {"an empty address", "", "llama3.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    fs::remove(starts);
    setEnv("SUMWREN_URL", c.url);
    setEnv("SUMWREN_MODEL", c.model);
    EXPECT_EQ(readAfter({}, "summary"), kAsWritten);
    EXPECT_FALSE(fs::exists(starts)) << readOr(starts);
    EXPECT_TRUE(apiRequests().empty());
    EXPECT_NE(log().find("no OpenRouter key; reading the text as it is"), std::string::npos) << log();
  }
  reset();
  setEnv("SUMWREN_URL", "http://127.0.0.1:9/v1");
  setEnv("SUMWREN_MODEL", "llama3.2");
  EXPECT_EQ(readAfter({}, "summary"), "The parser now reads nested lists. All tests pass.");
  EXPECT_EQ(readOr(starts), "--check\n\n");
}

TEST_F(WritersTest, TheFeedbackDetailsNameTheWriterAReadingWouldUse) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> settings;
    std::string summariser;  // what `sumwren --check` says
    bool onBattery;
    std::string writer;
  };
  const Case cases[] = {
      {"none chosen, the on-device writer not ready", {}, "off", false, "cloud (openrouter, google/gemini-2.5-flash-lite)"},
      {"none chosen, the on-device writer ready", {}, "ready", false, "on-device (sumwren)"},
      {"Apple Intelligence not ready", {{"model", "apple"}}, "unsupported", false,
       "cloud (openrouter, google/gemini-2.5-flash-lite)"},
      {"Anthropic", {{"model", "cloud"}, {"cloud", "anthropic"}}, "ready", false, "cloud (anthropic, claude-haiku-4-5)"},
      {"an Ollama model", {{"model", "gemma4:12b"}}, "ready", false, "Ollama (gemma4:12b)"},
      {"a stored Apple-silicon tag", {{"model", "gemma4:e2b-mlx"}}, "ready", false, "Ollama (gemma4:e2b)"},
      {"auto on mains power", {{"model", "auto"}}, "off", false, "Ollama (gemma4:e2b)"},
      {"auto on battery", {{"model", "auto"}, {"cloud", "openrouter", "openai/gpt-5.4-mini"}}, "off", true,
       "cloud (openrouter, openai/gpt-5.4-mini)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    setEnv("FAKE_SUMWREN_STATE", c.summariser);
    if (c.onBattery) power("BAT0", {{"type", "Battery"}, {"status", "Discharging"}});
    for (const auto& command : c.settings) ASSERT_EQ(run(command).exitStatus, 0);
    const auto details = run({"feedback", "details"});
    ASSERT_EQ(details.exitStatus, 0);
    EXPECT_NE(details.standardOutput.find(" · Writer: " + c.writer + " · "), std::string::npos) << details.standardOutput;
  }
}

TEST_F(WritersTest, StopWhileTheWriterWorksEndsTheWriterAndNothingIsSpoken) {
  // Both writers would answer only after 30 s: an idle state long before that means they ended.
  answerWith(kOpenRouter, {{"delay", 30}, {"json", {{"choices", json::array({{{"message", {{"content", "Too late."}}}}})}}}});
  ASSERT_EQ(run({"apikey", "openrouter"}, "sk-or-own").exitStatus, 0);
  setEnv("FAKE_SUMWREN_DELAY", "30");
  setEnv("VOICE_WAIT", std::nullopt);
  const auto summariserRuns = [&] {
    const std::string program = (bin() / "sumwren").string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      if (readOr(entry.path() / "cmdline").find(program) != std::string::npos) return true;
    }
    return false;
  };
  struct Case {
    std::string writer;
    std::string summariser;
    std::function<bool()> working;
  };
  const Case cases[] = {
      {"cloud", "off", [&] { return apiRequests().size() == 1; }},
      {"apple", "ready", [&] { return fs::exists(root_ / "prompt.txt") && summariserRuns(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    fs::remove(root_ / "api.jsonl");
    fs::remove(root_ / "prompt.txt");
    setEnv("FAKE_SUMWREN_STATE", c.summariser);
    ASSERT_EQ(run({"model", c.writer}).exitStatus, 0);
    ASSERT_EQ(run({"read", "r1"}).exitStatus, 0);
    ASSERT_TRUE(waitFor(c.working)) << "the writer is at work";
    EXPECT_TRUE(fs::exists(state() / "thinking")) << "the app shows that a writer is at work";
    ASSERT_EQ(run({"stop"}).exitStatus, 0);
    EXPECT_TRUE(waitFor([&] { return idle() && !summariserRuns(); }));
    EXPECT_TRUE(serverRequests().empty()) << "nothing was spoken";
    EXPECT_EQ(historyLines(), 0u);
  }
}

// Grind mode: readings say just the outcome and the user's calls; "more" goes on in detail; the
// level picked stays for when grind mode ends.
TEST_F(WritersTest, GrindModeAsksForJustTheOutcomeAndMoreGoesOnInDetail) {
  ASSERT_EQ(run({"apikey", "openrouter"}, "sk-or-own").exitStatus, 0);
  ASSERT_EQ(readAfter({{"model", "cloud"}, {"grind", "on"}}, "brief"), "From OpenRouter: the parser works.");
  ASSERT_EQ(apiRequests().size(), 1u);
  const std::string prompt = apiRequests()[0]["body"]["messages"][0]["content"];
  EXPECT_NE(prompt.find("say only the outcome of this coding agent's reply and any decision or question it leaves"),
            std::string::npos)
      << prompt;
  EXPECT_EQ(readOr(state() / "lastsrc"), (replies() / "r1.txt").string() + "\ngrind\n");

  ASSERT_EQ(run({"more"}).exitStatus, 0);
  ASSERT_EQ(apiRequests().size(), 2u);
  const std::string more = apiRequests()[1]["body"]["messages"][0]["content"];
  EXPECT_NE(more.find("in up to ten sentences"), std::string::npos) << more;

  ASSERT_EQ(run({"grind", "off"}).exitStatus, 0);
  ASSERT_EQ(run({"read", "r1"}).exitStatus, 0);
  ASSERT_EQ(apiRequests().size(), 3u);
  const std::string after = apiRequests()[2]["body"]["messages"][0]["content"];
  EXPECT_NE(after.find("In one sentence, say aloud"), std::string::npos) << after;
}

TEST_F(WritersTest, ALongAnswerIsCutToWhatIsReadAloud) {
  std::string longAnswer;
  for (int i = 0; longAnswer.size() < 20000; ++i) longAnswer += "Sentence number " + std::to_string(i) + " of the answer. ";
  answer(kOpenRouter, {{"choices", json::array({{{"message", {{"content", longAnswer}}}}})}});
  ASSERT_EQ(run({"apikey", "openrouter"}, "sk-or-own").exitStatus, 0);
  const std::string captions = readAfter({{"model", "cloud"}}, "detailed");
  EXPECT_EQ(captions.rfind("Sentence number 0 of the answer.", 0), 0u);
  EXPECT_LE(captions.size(), 12000u + 100u);
  const std::string closing = "The rest is too long to read aloud.";
  ASSERT_GT(captions.size(), closing.size());
  EXPECT_EQ(captions.substr(captions.size() - closing.size()), closing);
  // Every sentence up to the cut, in order (none after a gap), as many as fit.
  const std::string read = captions.substr(0, captions.size() - closing.size() - 1);
  EXPECT_EQ(longAnswer.rfind(read, 0), 0u) << read.substr(read.size() - std::min<std::size_t>(read.size(), 200));
  EXPECT_GT(read.size(), 12000u - 40u);
}

// "Lower music while Quib talks" against a private PulseAudio server: another program's stream
// (a player of "music" with two channels at their own volumes) and the real player's stream.
// The cloud voice: OpenRouter's speech endpoint stands in as tests/app/fake-speech-api on loopback.
// It checks every request (method, path, key, JSON), streams its audio in small chunked pieces and
// keeps a copy of every byte it sent (api.jsonl.pcm), so the stream and what the player got can be
// compared byte for byte. The local voice is the stand-in speech server.
class CloudVoiceTest : public VoiceScriptTest {
 protected:
  void SetUp() override {
    VoiceScriptTest::SetUp();
    plan({json::object()});
    root_.write("api.key", kKey);
    api_ = std::make_unique<testsupport::BackgroundProcess>(std::vector<std::string>{
        "/usr/bin/python3", (testsupport::sourceDir() / "tests/app/fake-speech-api").string(), (root_ / "api.jsonl").string(),
        (root_ / "plan.json").string(), (root_ / "api.key").string()});
    const auto ready = api_->readLine(30s);
    ASSERT_TRUE(ready && ready->rfind("READY ", 0) == 0) << "the fake speech service did not start";
    setEnv("CORVANE_OPENROUTER_SPEECH_URL", "http://127.0.0.1:" + ready->substr(6) + "/api/v1/audio/speech");
    setEnv("VOICE_WAIT", "1");
    setEnv("VOICE_CLOUD_RETRY_WAIT", "0.2");
    // The first audio byte may take far longer than it does here, so that a loaded machine never
    // hands a reading to the local voice; the tests of that deadline set their own.
    setEnv("VOICE_CLOUD_FIRST_WAIT", "120");
    setEnv("VOICE_TIMINGS", (root_ / "timings").string());
    ASSERT_EQ(run({"apikey", "openrouter"}, kKey).exitStatus, 0);
  }

  void TearDown() override {
    VoiceScriptTest::TearDown();
    if (api_) api_->stop();
  }

  // The answers of the coming requests, in order; the last one repeats.
  void plan(const std::vector<json>& answers) {
    root_.write("plan.json.tmp", json{{"answers", answers}}.dump());
    fs::rename(root_ / "plan.json.tmp", root_ / "plan.json");
  }

  // A fresh start: no requests, no audio, no log, the same settings and key.
  void reset() {
    for (const auto* name : {"api.jsonl", "api.jsonl.pcm", "capture.raw", "timings", "models/requests.jsonl"}) fs::remove(root_ / name);
    fs::remove(state() / "voice.log");
  }

  std::vector<json> apiRequests() const { return jsonLines(root_ / "api.jsonl"); }
  std::string sent() const { return readOr(root_ / "api.jsonl.pcm"); }
  std::string log() const { return readOr(state() / "voice.log"); }

  // Every request the service saw was a well-formed one, with the key in its header only.
  void expectWellFormed() const {
    for (const auto& request : apiRequests()) {
      // (A client that stops reading an answer it cannot use is no fault of the request.)
      json problems = json::array();
      for (const auto& problem : request["problems"]) {
        if (problem != "the client went away") problems.push_back(problem);
      }
      EXPECT_EQ(problems, json::array()) << request.dump();
      EXPECT_EQ(request["secret_on_command_line"], false) << "the key is on no command line and in no environment";
    }
    for (const auto* file : {"voice.log", "server.log"}) EXPECT_EQ(readOr(state() / file).find(kKey), std::string::npos) << file;
    EXPECT_EQ(readOr(root_ / "player.log").find(kKey), std::string::npos);
  }

  static constexpr const char* kKey = "sk-or-v1-cloud-voice-key";
  // Two caption lines: "The parser works again." and the rest.
  static constexpr const char* kText = "The parser works again.\n\nEvery test passes now.\n\nShall I go on?";
  std::unique_ptr<testsupport::BackgroundProcess> api_;
};

TEST_F(CloudVoiceTest, EachCaptionLineIsStreamedFromTheServiceAndThePlayerGetsItsBytesExactly) {
  plan({{{"latency", 0.05}, {"piece", 480}, {"gap", 0.01}}});
  const auto result = run({"read-text"}, kText);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError << log();
  expectWellFormed();
  const auto captions = linesOf(readOr(state() / "captions"));
  const auto requests = apiRequests();
  ASSERT_EQ(captions.size(), 2u);
  ASSERT_EQ(requests.size(), captions.size());
  std::vector<std::string> marks;
  std::size_t offset = 0;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["method"], "POST");
    EXPECT_EQ(requests[i]["path"], "/api/v1/audio/speech");
    EXPECT_EQ(requests[i]["headers"]["authorization"], std::string("Bearer ") + kKey);
    EXPECT_EQ(requests[i]["body"], json({{"model", "hexgrad/kokoro-82m:free"}, {"input", captions[i]}, {"voice", "af_heart"},
                                         {"response_format", "pcm"}}))
        << "no pick: the language's first cloud voice, as the app shows it picked";
    marks.push_back(std::to_string(offset));
    offset += requests[i]["sent"].get<std::size_t>();
  }
  EXPECT_EQ(linesOf(readOr(state() / "marks")), marks);
  EXPECT_TRUE(readOr(state() / "stream.pcm") == sent()) << "the stream differs from the service's audio";
  EXPECT_TRUE(readOr(root_ / "capture.raw") == sent()) << "the player heard something else";
  EXPECT_TRUE(serverRequests().empty()) << "the local voice was not asked";
  EXPECT_FALSE(fs::exists(state() / ".server")) << "no local server is started for the cloud voice";
  EXPECT_EQ(historyLines(), 1u);
  EXPECT_TRUE(idle());
  // The first sound came while the service was still sending the first line.
  double firstAudio = 0;
  for (const auto& line : linesOf(readOr(root_ / "timings"))) {
    if (line.rfind("first-audio ", 0) == 0) firstAudio = std::stod(line.substr(12));
  }
  EXPECT_GT(firstAudio, requests[0]["first_byte_at"].get<double>());
  EXPECT_LT(firstAudio, requests[0]["ended_at"].get<double>()) << "the audio waited for the whole answer";
}

// The cloud voice's player is started while the first request is on its way, so that the first
// sound waits for no player to start after the service's first byte.
TEST_F(CloudVoiceTest, ThePlayerWaitsForTheCloudVoicesFirstByteAlreadyStarted) {
  plan({{{"latency", 1.5}}});
  const auto result = run({"read-text"}, "The parser works again.");
  ASSERT_EQ(result.exitStatus, 0) << result.standardError << log();
  const auto requests = apiRequests();
  const auto player = players();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(player.size(), 1u);
  EXPECT_LT(player[0]["started_at"].get<double>(), requests[0]["first_byte_at"].get<double>());
  EXPECT_TRUE(readOr(root_ / "capture.raw") == sent()) << "the player heard something else";
  EXPECT_EQ(linesOf(readOr(state() / "marks")), std::vector<std::string>{"0"});
  EXPECT_EQ(historyLines(), 1u);
  EXPECT_TRUE(idle());
}

// A fresh machine with a key but no local voice: the cloud voice speaks, and nothing says a voice
// is missing.
TEST_F(CloudVoiceTest, ACloudReadingNeedsNoLocalVoice) {
  fs::remove_all(root_ / "models");
  plan({{{"latency", 0.01}, {"piece", 4800}}});
  const auto result = run({"read-text"}, kText);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError << log();
  EXPECT_EQ(apiRequests().size(), linesOf(readOr(state() / "captions")).size());
  EXPECT_FALSE(apiRequests().empty());
  EXPECT_FALSE(fs::exists(state() / "voice.problem")) << readOr(state() / "voice.problem");
}

TEST_F(CloudVoiceTest, ThePickedVoiceTheKeyAndTheLanguageDecideWhoSpeaks) {
  struct Case {
    std::string name;
    std::vector<std::vector<std::string>> commands;
    std::map<std::string, std::string> keys;  // provider -> key ("" removes it)
    std::string model, voice, bearer;          // model "" : the local voice speaks
    std::string keyFile = "";                  // what openrouter.key then holds, as an editor saved it
  };
  const Case cases[] = {
      {"a picked voice", {{"vx", "gpt-4o-mini-tts.nova", "en"}}, {}, "openai/gpt-4o-mini-tts", "nova", kKey},
      {"a key saved with a CRLF line end", {{"vx", "gpt-4o-mini-tts.nova", "en"}}, {}, "openai/gpt-4o-mini-tts", "nova", kKey,
       std::string(kKey) + "\r\n"},
      {"the credits key when there is no own key", {{"vx", "tts-1.onyx", "en"}}, {{"openrouter", ""}, {"voicetime", "sk-credits-1"}},
       "openai/tts-1", "onyx", "sk-credits-1"},
      {"the local engine in English", {{"engine", "rivaru"}}, {}, "", "", ""},
      {"the local engine in German with a cloud voice picked for German",
       {{"engine", "rivaru"}, {"lang", "de"}, {"vx", "gpt-4o-mini-tts.coral", "de"}}, {}, "openai/gpt-4o-mini-tts", "coral", kKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state() / "config");
    ASSERT_EQ(run({"apikey", "openrouter"}, kKey).exitStatus, 0);
    fs::remove(state() / "voicetime.key");
    for (const auto& [provider, key] : c.keys) ASSERT_EQ(run({"apikey", provider}, key).exitStatus, 0);
    if (!c.keyFile.empty()) root_.write("data/Corvane/openrouter.key", c.keyFile);
    root_.write("api.key", c.bearer.empty() ? kKey : c.bearer);
    for (const auto& command : c.commands) ASSERT_EQ(run(command).exitStatus, 0) << command[0];
    reset();
    ASSERT_EQ(run({"read-text"}, "One line only.").exitStatus, 0) << log();
    expectWellFormed();
    const auto requests = apiRequests();
    if (c.model.empty()) {
      EXPECT_TRUE(requests.empty());
      ASSERT_EQ(serverRequests().size(), 1u);
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["body"]["model"], c.model);
    EXPECT_EQ(requests[0]["body"]["voice"], c.voice);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer " + c.bearer);
    EXPECT_TRUE(serverRequests().empty());
    EXPECT_EQ(log().find("is not spoken yet"), std::string::npos) << "the cloud voice speaks the language";
  }
  // A picked cloud voice of the spoken language introduces itself, in that language.
  root_.write("api.key", kKey);
  reset();
  ASSERT_EQ(run({"vx", "gpt-4o-mini-tts.sage", "de"}).exitStatus, 0);
  ASSERT_EQ(apiRequests().size(), 2u);
  EXPECT_EQ(apiRequests()[0]["body"]["input"], "Hallo, ich bin Sage.");
  EXPECT_EQ(apiRequests()[1]["body"]["voice"], "sage");
  // Without any key the local voice reads, and the log says why.
  ASSERT_EQ(run({"apikey", "openrouter"}, "").exitStatus, 0);
  reset();
  ASSERT_EQ(run({"read-text"}, "One line only.").exitStatus, 0);
  EXPECT_TRUE(apiRequests().empty());
  EXPECT_FALSE(serverRequests().empty());
  EXPECT_NE(log().find("the cloud voice needs an OpenRouter key: reading with the local voice"), std::string::npos) << log();
}

// The cloud voice is given what the local one is (it has no normaliser of ours before it): code
// operators (a "-" inside a code span is "minus") and versions in words for English, hashes
// spelled, signs of mathematics ("\u2260") and any sign left on its own ("<=") in words, a rate's
// unit ("/s") and CJK words as a stand-in in the reading's language; the captions keep the text
// as written.
TEST_F(CloudVoiceTest, TheCloudVoiceIsGivenCodeHashesAndForeignWordsAsTheLocalVoiceIs) {
  const std::string text = "The loop used `i <= n - 1` until i \u2260 n; commit 8031f95 on Python/3.12 says \u4F60\u597D at 2 MB/s.";
  const std::string caption = "The loop used i <= n - 1 until i \u2260 n; commit 8031f95 on Python/3.12 says \u4F60\u597D at 2 MB/s.";
  struct Case {
    std::vector<std::vector<std::string>> commands;
    std::string input;
  };
  const Case cases[] = {
      {{}, "The loop used I less than or equal to N minus 1 until i not equal to n; commit 8 0 3 1 F 9 5 on Python 3 point 12 says something in Chinese or Japanese at 2 MB per second."},
      {{{"lang", "de"}, {"vx", "gpt-4o-mini-tts.coral", "de"}},
       "The loop used i kleiner oder gleich n minus 1 until i ungleich n; commit 8 0 3 1 F 9 5 on Python/3.12 says etwas auf Chinesisch oder Japanisch at 2 MB pro Sekunde."},
  };
  for (const auto& c : cases) {
    for (const auto& command : c.commands) ASSERT_EQ(run(command).exitStatus, 0) << command[0];
    reset();
    ASSERT_EQ(run({"read-text"}, text).exitStatus, 0) << log();
    const auto requests = apiRequests();
    ASSERT_EQ(requests.size(), 1u) << log();
    EXPECT_EQ(requests[0]["body"]["input"], c.input);
    EXPECT_EQ(linesOf(readOr(state() / "captions")), std::vector<std::string>{caption});
    EXPECT_TRUE(serverRequests().empty());
  }
  // When the local voice takes over, it is given the English words too.
  plan({{{"status", 404}}});
  reset();
  ASSERT_EQ(run({"lang", "en"}).exitStatus, 0);
  ASSERT_EQ(run({"read-text"}, text).exitStatus, 0) << log();
  const auto local = serverRequests();
  ASSERT_EQ(local.size(), 1u) << log();
  EXPECT_EQ(local[0]["input"], "The loop used I less than or equal to N minus 1 until i not equal to n; commit 8 0 3 1 F 9 5 on Python 3 point 12 says something in Chinese or Japanese at 2 MB per second.");

  // Signs that no reading of prose or code takes, in each language a cloud voice speaks (no
  // speech server names them there): a variant of a sign as that sign ("\u27F6" as "\u2192"),
  // digits written otherwise as digits (an Aegean number too), a key, a currency and ohms with
  // their prefix by their words, any other sign by its kind, in any plane (a Greek acrophonic
  // numeral, an ideographic description sign). A "-" alone in prose is read as English reads it:
  // a minus between a letter and a number, a range between numbers, the sign after a word that
  // names it (in English, and in the reading language: "Nutze - hier" in German), else a pause;
  // "^", "*", "~" (and "\u301C") and "/" between operands are a power, times, a range and a
  // division as in English; the bounds of an integral are "from" and "to" and dollars after an
  // amount are dollars; a rate's unit is only a whole word ("/d\u00EDa" is no "/d"), of English or
  // of the reading language ("/d\u00EDa" in Spanish, "/Tag" in German); numbers joined by "-" in
  // prose are a range, but not a telephone number; Japanese signs are Japanese; tally marks are
  // counted; a "-" before a name of one letter is a minus after or before an operator.
  // Check marks, crosses, the warning sign, check boxes, stars and arrows too, each in the
  // language (a sign that begins a sentence says what the words after it are); a cross between
  // numbers is a multiplication.
  const std::string signs = "Build \u27F6 test \u27F6 ship: \u2460 x\u2074 \u226A y \u2234 done, \u20BD500 and a \u229B b, press \u2318K. "
                            "\u26A0\uFE0F Lint \u274C, tests \u2705 and \u2611 notes, rated \u2605\u2605\u2605\u2606\u2606 \u2B06 2. \u2610 Docs. "
                            "Then \U0001F850 back, \U0001F130 and \U0001F0A1. "
                            "Size 3 \u2715 4. "
                            "Then a, - b. "
                            "Step \u3251, 5\u338F. "
                            "Let \U0001D465 \u2208 \u2135. "
                            "Then 1 k\u03A9, x - 1, 10 - 20 and \U00010107 \U00010140 \u2FF0. Use - here. Nutze - hier. "
                            "Then 2^10, a * b, 5~6 and 10\u301C20 and `x / 2`. Then \u222B\u2080\u00B9 x and 12 $. Then 5 MB/d\u00EDa and 3 %/Tag. "
                            "Then 3 \u03BCm, v\u20D7, A\u1D40 and \U0001D158\U0001D165\U0001D16E here. Then 10-20, 555-1234, \u337B and \U0001D378\U0001D378\U0001D377. Then y = -x and -x + 1. "
                            "Then v\u20D6, w\u20E1, A\u20DD and B\u20DE at the cafe\u0301, N\u00BA 5, 1\u00BA, 2\u00AA, 3.\u00BA, 1.\u00AA and 23\u00AA.";
  const std::pair<std::string, std::string> readings[] = {
      {"en", "Build then test then ship: 1 x to the power of 4 much less than y therefore done, 500 rubles and a math sign b, press Command K. "
             "Warning: Lint no, tests yes and checked notes, rated 3 of 5 stars up 2. Not done: Docs. Then from back, A and symbol. Size 3 times 4. Then a, b. Step 21, 5 kg. Let x in aleph. Then 1 kilohms, x minus 1, 10 to 20 and 1 numeral symbol. Use minus here. Nutze, hier. Then 2 to the power of 10, a times b, 5 to 6 and 10 to 20 and X divided by 2. Then integral from 0 to 1 x and 12 dollars. Then 5 MB slash d\u00EDa and 3 % slash Tag. Then 3 micrometers, vector v, A transpose and symbol here. Then 10 to 20, 555-1234, something in Japanese and 11. Then y equals minus x and minus x plus 1. Then vector v, vector w, A and B at the cafe\u0301, number 5, 1st, 2nd, 3rd, 1st and 23rd."},
      {"de", "Build dann test dann ship: 1 x hoch 4 viel kleiner als y also done, 500 Rubel and a mathematisches Zeichen b, press Befehlstaste K. "
             "Warnung: Lint nein, tests ja and angekreuzt notes, rated 3 von 5 Sternen nach oben 2. Offen: Docs. Then von back, A and Symbol. Size 3 mal 4. Then a, b. Step 21, 5 kg. Let x in Aleph. Then 1 Kiloohm, x minus 1, 10 bis 20 and 1 Zahlzeichen Symbol. Use minus here. Nutze minus hier. Then 2 hoch 10, a mal b, 5 bis 6 and 10 bis 20 and x geteilt durch 2. Then Integral von 0 bis 1 x and 12 Dollar. Then 5 MB Schr\u00E4gstrich d\u00EDa and 3 Prozent pro Tag. Then 3 Mikrometer, Vektor v, A transponiert and Symbol here. Then 10 bis 20, 555-1234, etwas auf Japanisch and 11. Then y gleich minus x and minus x plus 1. Then Vektor v, Vektor w, A and B at the cafe\u0301, Nummer 5, 1., 2., 3., 1. and 23."},
      {"es", "Build luego test luego ship: 1 x elevado a 4 mucho menor que y por lo tanto done, 500 rublos and a signo matem\u00E1tico b, press Comando K. "
             "Advertencia: Lint no, tests s\u00ED and marcado notes, rated 3 de 5 estrellas arriba 2. Pendiente: Docs. Then desde back, A and s\u00EDmbolo. Size 3 por 4. Then a, b. Step 21, 5 kg. Let x en alef. Then 1 kiloohmios, x menos 1, 10 a 20 and 1 numeral s\u00EDmbolo. Use menos here. Nutze, hier. Then 2 elevado a 10, a por b, 5 a 6 and 10 a 20 and x dividido entre 2. Then integral desde 0 a 1 x and 12 d\u00F3lares. Then 5 MB por d\u00EDa and 3 % barra Tag. Then 3 micr\u00F3metros, vector v, A traspuesta and s\u00EDmbolo here. Then 10 a 20, 555-1234, algo en japon\u00E9s and 11. Then y igual a menos x and menos x m\u00E1s 1. Then vector v, vector w, A and B at the cafe\u0301, n\u00FAmero 5, primero, segunda, tercero, primera and vig\u00E9sima tercera."},
      {"fr", "Build puis test puis ship: 1 x puissance 4 tr\u00E8s inf\u00E9rieur \u00E0 y donc done, 500 roubles and a signe math\u00E9matique b, press Commande K. "
             "Attention: Lint non, tests oui and coch\u00E9 notes, rated 3 \u00E9toiles sur 5 vers le haut 2. Pas fait: Docs. Then depuis back, A and symbole. Size 3 fois 4. Then a, b. Step 21, 5 kg. Let x dans aleph. Then 1 kilohms, x moins 1, 10 \u00E0 20 and 1 chiffre symbole. Use moins here. Nutze, hier. Then 2 puissance 10, a fois b, 5 \u00E0 6 and 10 \u00E0 20 and x divis\u00E9 par 2. Then int\u00E9grale depuis 0 \u00E0 1 x and 12 dollars. Then 5 MB barre oblique d\u00EDa and 3 % barre oblique Tag. Then 3 microm\u00E8tres, vecteur v, A transpos\u00E9e and symbole here. Then 10 \u00E0 20, 555-1234, quelque chose en japonais and 11. Then y \u00E9gal moins x and moins x plus 1. Then vecteur v, vecteur w, A and B at the cafe\u0301, num\u00E9ro 5, 1er, 2e, 3e, 1re and 23e."},
      {"it", "Build poi test poi ship: 1 x elevato alla 4 molto minore di y quindi done, 500 rubli and a segno matematico b, press Comando K. "
             "Attenzione: Lint no, tests s\u00EC and selezionato notes, rated 3 stelle su 5 su 2. Da fare: Docs. Then da back, A and simbolo. Size 3 per 4. Then a, b. Step 21, 5 kg. Let x in aleph. Then 1 kiloohm, x meno 1, 10 a 20 and 1 numerale simbolo. Use meno here. Nutze, hier. Then 2 elevato alla 10, a per b, 5 a 6 and 10 a 20 and x diviso 2. Then integrale da 0 a 1 x and 12 dollari. Then 5 MB barra d\u00EDa and 3 % barra Tag. Then 3 micrometri, vettore v, A trasposta and simbolo here. Then 10 a 20, 555-1234, qualcosa in giapponese and 11. Then y uguale a meno x and meno x pi\u00F9 1. Then vettore v, vettore w, A and B at the cafe\u0301, numero 5, primo, seconda, terzo, prima and 23esima."},
      {"nl", "Build dan test dan ship: 1 x tot de macht 4 veel kleiner dan y dus done, 500 roebel and a wiskundig teken b, press Command K. "
             "Waarschuwing: Lint nee, tests ja and aangevinkt notes, rated 3 van 5 sterren omhoog 2. Nog te doen: Docs. Then van back, A and symbool. Size 3 keer 4. Then a, b. Step 21, 5 kg. Let x in alef. Then 1 kiloohm, x min 1, 10 tot 20 and 1 cijfer symbool. Use min here. Nutze, hier. Then 2 tot de macht 10, a keer b, 5 tot 6 and 10 tot 20 and x gedeeld door 2. Then integraal van 0 tot 1 x and 12 dollar. Then 5 MB schuine streep d\u00EDa and 3 % schuine streep Tag. Then 3 micrometer, vector v, A getransponeerd and symbool here. Then 10 tot 20, 555-1234, iets in het Japans and 11. Then y is gelijk aan min x and min x plus 1. Then vector v, vector w, A and B at the cafe\u0301, nummer 5, 1e, 2e, 3e, 1e and 23e."},
      {"pt", "Build depois test depois ship: 1 x elevado a 4 muito menor que y portanto done, 500 rublos and a sinal matem\u00E1tico b, press Command K. "
             "Aviso: Lint n\u00E3o, tests sim and marcado notes, rated 3 de 5 estrelas para cima 2. Pendente: Docs. Then de back, A and s\u00EDmbolo. Size 3 vezes 4. Then a, b. Step 21, 5 kg. Let x em alef. Then 1 quilo-ohms, x menos 1, 10 a 20 and 1 numeral s\u00EDmbolo. Use menos here. Nutze, hier. Then 2 elevado a 10, a vezes b, 5 a 6 and 10 a 20 and x dividido por 2. Then integral de 0 a 1 x and 12 d\u00F3lares. Then 5 MB barra d\u00EDa and 3 % barra Tag. Then 3 micr\u00F4metros, vetor v, A transposta and s\u00EDmbolo here. Then 10 a 20, 555-1234, algo em japon\u00EAs and 11. Then y igual a menos x and menos x mais 1. Then vetor v, vetor w, A and B at the cafe\u0301, n\u00FAmero 5, primeiro, segunda, terceiro, primeira and vig\u00E9sima terceira."},
  };
  plan({json::object()});
  ASSERT_EQ(run({"engine", "cloud"}).exitStatus, 0);
  // What the cloud voice is given of a text read in a language, its requests joined by spaces.
  const auto givenIn = [&](const std::string& language, const std::string& text) {
    EXPECT_EQ(run({"lang", language}).exitStatus, 0);
    reset();
    EXPECT_EQ(run({"read-text"}, text).exitStatus, 0) << log();
    std::string given;
    for (const auto& request : apiRequests()) given += (given.empty() ? "" : " ") + request["body"]["input"].get<std::string>();
    return given;
  };
  for (const auto& [language, input] : readings) EXPECT_EQ(givenIn(language, signs), input) << language << ": " << log();

  // What the captions put in place of what is not read (a link, a long string, code blocks, a
  // footnote's mark, the end of a text cut short), in each language; the captions show it as
  // written, in English, whatever the voice.
  const std::string stand = "See https://example.com/a/b and " + std::string(90, '7') + " here.\n\n```python\nx = 1\n```\n\n    make\n\n"
                            "A claim[^1].\n\n[^1]: A note.\n\nThe rest is too long to read aloud.";
  const std::string shown = "See a link to example.com and a long string here. Here is a code block in python. Here is a code block. A claim. "
                            "Footnote 1: A note. The rest is too long to read aloud.";
  const std::pair<std::string, std::string> standIns[] = {
      {"en", "See a link to example dot com and a long string here. Here is a code block in python. Here is a code block. A claim. "
             "Footnote 1: A note. The rest is too long to read aloud."},
      {"de", "See ein Link zu example Punkt com and eine lange Zeichenkette here. Hier ist ein Codeblock in python. Hier ist ein Codeblock. "
             "A claim. Fu\u00DFnote 1: A note. Der Rest ist zu lang zum Vorlesen."},
      {"es", "See un enlace a example punto com and una cadena larga here. Aqu\u00ED hay un bloque de c\u00F3digo en python. "
             "Aqu\u00ED hay un bloque de c\u00F3digo. A claim. Nota al pie 1: A note. El resto es demasiado largo para leerlo en voz alta."},
      {"fr", "See un lien vers example point com and une longue cha\u00EEne here. Voici un bloc de code en python. Voici un bloc de code. "
             "A claim. Note de bas de page 1: A note. Le reste est trop long pour \u00EAtre lu \u00E0 voix haute."},
      {"it", "See un link a example punto com and una stringa lunga here. Ecco un blocco di codice in python. Ecco un blocco di codice. "
             "A claim. Nota a pi\u00E8 di pagina 1: A note. Il resto \u00E8 troppo lungo per essere letto ad alta voce."},
      {"nl", "See een link naar example punt com and een lange tekenreeks here. Hier is een codeblok in python. Hier is een codeblok. "
             "A claim. Voetnoot 1: A note. De rest is te lang om voor te lezen."},
      {"pt", "See um link para example ponto com and uma cadeia longa here. Aqui est\u00E1 um bloco de c\u00F3digo em python. "
             "Aqui est\u00E1 um bloco de c\u00F3digo. A claim. Nota de rodap\u00E9 1: A note. O resto \u00E9 longo demais para ler em voz alta."},
  };
  for (const auto& [language, input] : standIns) {
    EXPECT_EQ(givenIn(language, stand), input) << language << ": " << log();
    std::string captions;
    for (const auto& line : linesOf(readOr(state() / "captions"))) captions += (captions.empty() ? "" : " ") + line;
    EXPECT_EQ(captions, shown) << language;
  }
}

// How each failure of the service ends: the answers it gives, what must be said (in the log, on
// standard error and in the panel's voice.problem), how many requests it sees, whether the local
// voice takes over, what the app is told (voice.refused).
struct CloudFailure {
  std::string name;
  std::vector<json> answers;
  std::string said;  // "" : nothing may be said about the cloud voice
  std::size_t requests;
  bool local;            // the local voice read the lines
  std::string refused;   // the content of voice.refused; "" : none
  bool unreachable = false;
  bool late = false;     // no audio in time: the request is given up
};

TEST_F(CloudVoiceTest, EveryFailureOfTheServiceEndsTheReadingAsItShould) {
  const CloudFailure cases[] = {
      {"a refused key", {{{"status", 401}, {"error", "No auth credentials found"}}},
       "OpenRouter refused the key of the cloud voice (HTTP 401: No auth credentials found): reading with the local voice", 1, true, "key"},
      {"a forbidden key", {{{"status", 403}, {"error", "Key disabled"}}}, "OpenRouter refused the key of the cloud voice (HTTP 403", 1,
       true, "key"},
      {"no credits left", {{{"status", 402}, {"error", "Insufficient credits"}}},
       "the OpenRouter key has no credits left for the cloud voice (HTTP 402: Insufficient credits): reading with the local voice", 1,
       true, "credits"},
      {"busy once", {{{"status", 429}, {"error", "Rate limited"}}, json::object()}, "", 3, false, ""},
      {"failing twice", {{{"status", 500}, {"error", "Internal error"}}},
       "the cloud voice failed again (HTTP 500: Internal error): this reading falls back to the local voice", 2, true, ""},
      {"a bad gateway, then busy", {{{"status", 502}}, {{"status", 429}}},
       "the cloud voice failed again (HTTP 429: error): this reading falls back to the local voice", 2, true, ""},
      {"audio the player cannot take", {{{"type", "audio/mpeg"}}},
       "the cloud voice sent an answer of type audio/mpeg, not raw audio: reading with the local voice", 1, true, ""},
      {"no network", {}, "the cloud voice could not be reached (curl: (7) Failed to connect", 0, true, "", true},
      {"an answer without audio", {{{"bytes_per_char", 0}}},
       "the cloud voice sent an answer without audio: reading with the local voice", 1, true, ""},
      {"no such endpoint", {{{"status", 404}, {"error", "Not Found"}}},
       "the cloud voice answered HTTP 404 (Not Found): reading with the local voice", 1, true, ""},
      {"an endpoint that never answers", {{{"latency", 5}}},
       "the cloud voice gave no audio within 2 s: reading with the local voice", 1, true, "", false, true},
      {"headers, then no audio", {{{"stall", 5}}},
       "the cloud voice gave no audio within 2 s: reading with the local voice", 1, true, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const testsupport::ReservedLoopbackPort nothingListens;
    reset();
    // The cases of a late service give the first audio byte two seconds (five by default) and
    // answer after five; the others keep the fixture's time, which a loaded machine cannot reach.
    if (c.late) setEnv("VOICE_CLOUD_FIRST_WAIT", "2");
    root_.write("data/Corvane/voice.refused", "key");  // from before: a spoken reading or a new key clears it
    ASSERT_EQ(run({"apikey", "openrouter"}, kKey).exitStatus, 0);
    EXPECT_FALSE(fs::exists(state() / "voice.refused")) << "a new key is tried afresh";
    plan(c.answers.empty() ? std::vector<json>{json::object()} : c.answers);
    const std::string url = environment_["CORVANE_OPENROUTER_SPEECH_URL"].value();
    if (c.unreachable) setEnv("CORVANE_OPENROUTER_SPEECH_URL", "http://127.0.0.1:" + std::to_string(nothingListens.number()) + "/api/v1/audio/speech");
    const auto started = std::chrono::steady_clock::now();
    const auto result = run({"read-text"}, kText);
    const auto took = std::chrono::steady_clock::now() - started;
    setEnv("CORVANE_OPENROUTER_SPEECH_URL", url);
    setEnv("VOICE_CLOUD_FIRST_WAIT", "120");
    EXPECT_EQ(result.exitStatus, 0) << log();
    if (c.late) {
      // The service logs a request once it has answered, which it tries after the reading: to a
      // client that has gone.
      EXPECT_TRUE(waitFor([&] { return apiRequests().size() == c.requests; })) << "the service never answered";
      for (const auto& request : apiRequests()) {
        EXPECT_EQ(request["problems"], json::array({"the client went away"})) << "the request was given up";
      }
    }
    expectWellFormed();
    EXPECT_EQ(apiRequests().size(), c.requests);
    EXPECT_EQ(serverRequests().size(), c.local ? 2u : 0u) << "the rest of the reading is the local voice's";
    EXPECT_EQ(linesOf(readOr(state() / "captions")).size(), 2u);
    EXPECT_EQ(linesOf(readOr(state() / "marks")).size(), 2u) << "one mark a caption line, whoever spoke it";
    EXPECT_EQ(readOr(state() / "voice.refused"), c.refused);
    if (c.said.empty()) {
      EXPECT_EQ(log().find("cloud voice"), std::string::npos) << log();
      EXPECT_TRUE(readOr(state() / "stream.pcm") == sent());
      EXPECT_FALSE(fs::exists(state() / "voice.problem")) << readOr(state() / "voice.problem");
      EXPECT_EQ(result.standardError, "");
    } else {
      EXPECT_NE(log().find(c.said), std::string::npos) << log();
      EXPECT_NE(result.standardError.find("voice.sh: " + c.said), std::string::npos) << result.standardError;
      EXPECT_EQ(readOr(state() / "voice.problem").rfind(c.said, 0), 0u) << "the panel's line stays while the local voice reads: "
                                                                       << readOr(state() / "voice.problem");
    }
    if (c.unreachable || c.late) {
      EXPECT_LT(took, 20s) << "the local voice at once, not after curl's own time limits";
    }
    EXPECT_EQ(historyLines(), 1u);
    fs::remove(state() / "history.jsonl");
    EXPECT_TRUE(idle());
  }
}

TEST_F(CloudVoiceTest, AnAnswerThatBreaksOffEndsTheReadingWithWhatWasHeard) {
  plan({{{"cut", 0.5}, {"piece", 962}}});
  const auto result = run({"read-text"}, kText);
  ASSERT_FALSE(result.timedOut) << "no stuck player";
  EXPECT_EQ(result.exitStatus, 0) << log();
  ASSERT_EQ(apiRequests().size(), 1u) << "the reading ends at the broken answer";
  EXPECT_NE(log().find("the cloud voice's answer broke off"), std::string::npos) << log();
  EXPECT_NE(log().find("the reading ends with what was heard"), std::string::npos) << log();
  EXPECT_EQ(readOr(state() / "voice.problem").rfind("the cloud voice's answer broke off", 0), 0u) << "the panel says so too";
  EXPECT_FALSE(sent().empty());
  EXPECT_TRUE(readOr(state() / "stream.pcm") == sent()) << "what came is played, whole samples only";
  EXPECT_TRUE(readOr(root_ / "capture.raw") == sent());
  EXPECT_EQ(linesOf(readOr(state() / "captions")), std::vector<std::string>{"The parser works again."});
  EXPECT_EQ(linesOf(readOr(state() / "marks")), std::vector<std::string>{"0"});
  EXPECT_TRUE(serverRequests().empty());
  EXPECT_EQ(historyLines(), 1u) << "what was heard counts";
  EXPECT_TRUE(idle());
}

// A reading asked for in a terminal goes on in the background once the command has returned; why
// its cloud voice failed is still said in that terminal. A new key clears the panel's line.
TEST_F(CloudVoiceTest, AFailureIsSaidInTheTerminalThatAskedForTheReading) {
  ASSERT_TRUE(testsupport::programAvailable("script"));
  setEnv("VOICE_WAIT", std::nullopt);
  plan({{{"status", 404}, {"error", "Not Found"}}});
  const std::string said = "voice.sh: the cloud voice answered HTTP 404 (Not Found): reading with the local voice";
  // In the terminal `script` gives it: the command, then a wait (in that terminal's session) until
  // the reading it started has ended.
  const std::string state = this->state().string();
  const std::string command = "printf 'One line only.' | bash '" + script() + "' read-text; echo returned;"
                              " for i in $(seq 600); do [ -e '" + state + "/voice.problem' ] && [ ! -e '" + state +
                              "/.speaker' ] && break; sleep 0.1; done";
  testsupport::ProcessOptions options;
  options.environment = environment_;
  options.timeout = 90s;
  options.workingDirectory = root_.path().string();
  const auto result = testsupport::runProcess({"setsid", "-w", "script", "-qec", command, "/dev/null"}, options);
  ASSERT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  const auto returned = result.standardOutput.find("returned");
  const auto told = result.standardOutput.find(said);
  ASSERT_NE(returned, std::string::npos) << result.standardOutput;
  EXPECT_NE(told, std::string::npos) << result.standardOutput;
  EXPECT_GT(told, returned) << "said by the reading in the background, after the command returned";
  EXPECT_EQ(readOr(this->state() / "voice.problem").rfind(said.substr(10), 0), 0u);
  EXPECT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_FALSE(serverRequests().empty()) << "the local voice read";

  const auto stored = run({"apikey", "openrouter"}, "sk-or-v1-another-key");
  EXPECT_EQ(stored.exitStatus, 0);
  EXPECT_FALSE(fs::exists(this->state() / "voice.problem")) << "another key is tried afresh";
  // Storing a key says where it is kept, and that the writer sends replies to OpenRouter with it.
  EXPECT_NE(stored.standardOutput.find("The OpenRouter key is kept in " + (this->state() / "openrouter.key").string()),
            std::string::npos)
      << stored.standardOutput;
  EXPECT_NE(stored.standardOutput.find("sends every reply to OpenRouter's chat endpoint"), std::string::npos)
      << stored.standardOutput;
}

TEST_F(CloudVoiceTest, AudioAtAnotherRateIsConvertedToTheStreamsRate) {
  plan({{{"rate", 16000}, {"bytes_per_char", 320}}});
  ASSERT_EQ(run({"read-text"}, "One line only.").exitStatus, 0) << log();
  ASSERT_EQ(apiRequests().size(), 1u);
  const double sentBytes = static_cast<double>(sent().size());
  const double streamBytes = static_cast<double>(readOr(state() / "stream.pcm").size());
  EXPECT_NEAR(streamBytes, sentBytes * 1.5, sentBytes * 0.02) << "16 kHz made 24 kHz";
  EXPECT_EQ(static_cast<long>(streamBytes) % 2, 0);
  EXPECT_TRUE(serverRequests().empty());
  EXPECT_EQ(log().find("cloud voice"), std::string::npos) << log();
}

TEST_F(VoiceScriptTest, VoicesListsOnlyLocalVoicesThatCanSpeakAndVxRefusesAnyOtherPick) {
  const auto rivaruVoices = [&] {
    std::vector<std::string> voices;
    for (const auto& line : linesOf(run({"voices"}).standardOutput)) {
      std::vector<std::string> fields;
      std::istringstream in(line);
      for (std::string field; std::getline(in, field, '|');) fields.push_back(field);
      EXPECT_EQ(fields.size(), 7u) << line;
      if (fields.size() == 7 && fields[1] == "rivaru") {
        EXPECT_EQ(fields[0], "en") << "the local server speaks English only: " << line;
        voices.push_back(fields[2]);
      }
    }
    return voices;
  };
  // An exported folder with every English voice offers them all, the voice that reads without a
  // pick first (the app ticks the first voice of the list then).
  const auto all = rivaruVoices();
  EXPECT_EQ(all.size(), 28u);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front(), "af_heart");
  for (const auto& voice : all) EXPECT_TRUE(std::regex_match(voice, std::regex("[ab][fm]_[a-z]+"))) << voice;
  // An exported or demo voice folder downloads nothing: only its own voices, marker or not.
  fs::remove_all(root_ / "models/voices");
  for (const std::string voice : {"af_heart", "am_adam", "bf_emma"}) root_.write("models/voices/" + voice + ".bin", "");
  EXPECT_EQ(rivaruVoices(), (std::vector<std::string>{"af_heart", "am_adam", "bf_emma"}));
  // A download's folder fetches any English voice the server is asked for.
  fs::remove_all(root_ / "models");
  root_.write("models/rivaru-82m-coreml/ANE-v3/v1/en/manifest.json", "{}");
  EXPECT_EQ(rivaruVoices().size(), 28u);
  giveVoice();
  fs::remove_all(root_ / "models/voices");
  for (const std::string voice : {"af_heart", "am_adam", "bf_emma"}) root_.write("models/voices/" + voice + ".bin", "");

  struct Pick {
    std::string voice, language;
    std::string stored;  // the config line it makes; "" : refused
  };
  const Pick picks[] = {
      {"am_puck", "en", ""},                 // not in the demo folder
      {"ef_dora", "es", ""},                 // the local server speaks English only
      {"nobody", "en", ""},
      {"kokoro-82m.ef_dora", "en", ""},      // a cloud voice of Spanish only
      {"gpt-4o-mini-tts.alloy", "xx", ""},
      {"bf_emma", "en", "KK_EN=bf_emma"},
      {"kokoro-82m.ef_dora", "es", "CX_ES=kokoro-82m.ef_dora"},
      {"gpt-4o-mini-tts.alloy", "nl", "CX_NL=gpt-4o-mini-tts.alloy"},
  };
  for (const auto& p : picks) {
    SCOPED_TRACE(p.voice + " " + p.language);
    const std::string before = readOr(state() / "config");
    const auto result = run({"vx", p.voice, p.language});
    if (p.stored.empty()) {
      EXPECT_EQ(result.exitStatus, 1);
      EXPECT_NE(result.standardError.find("vx: " + p.voice + " is not a voice that speaks " + p.language + " here"), std::string::npos)
          << result.standardError;
      EXPECT_EQ(readOr(state() / "config"), before) << "a pick that cannot speak is not stored";
    } else {
      EXPECT_EQ(result.exitStatus, 0) << result.standardError;
      EXPECT_NE(readOr(state() / "config").find(p.stored + "\n"), std::string::npos) << readOr(state() / "config");
    }
  }
}

class DuckingTest : public VoiceScriptTest {
 protected:
  using Volumes = std::vector<long>;

  void SetUp() override {
    VoiceScriptTest::SetUp();
    ASSERT_TRUE(fs::exists(testsupport::programDir() / "purlsound"));
    pulse_ = std::make_unique<testsupport::PulseServer>(24000, 1, pulseModules_);
    for (const auto& [name, value] : pulse_->clientEnvironment()) {
      if (name != "HOME") setEnv(name, value);
    }
    setEnv("CORVANE_PURLSOUND", (testsupport::programDir() / "purlsound").string());
    setEnv("FAKE_BYTES_PER_CHAR", "960");  // the real player plays in real time: 20 ms a character
    testsupport::ProcessOptions options;
    options.environment = environment_;
    music_ = std::make_unique<testsupport::BackgroundProcess>(
        std::vector<std::string>{"sh", "-c", "exec pacat --client-name=Music --stream-name=song </dev/zero"}, options);
    ASSERT_TRUE(waitFor([&] { return streams().count("pacat") == 1; }));
    setMusic(kOwn);
  }

  void TearDown() override {
    VoiceScriptTest::TearDown();
    music_.reset();
    pulse_.reset();
  }

  // The playback streams' volumes by one of their properties (by default the program that plays
  // them).
  std::map<std::string, Volumes> streams(const std::string& by = "application.process.binary") {
    testsupport::ProcessOptions options;
    options.environment = environment_;
    const auto listed = testsupport::runProcess({"pactl", "-f", "json", "list", "sink-inputs"}, options);
    std::map<std::string, Volumes> out;
    if (listed.exitStatus != 0) return out;
    for (const json& stream : json::parse(listed.standardOutput)) {
      Volumes volumes;
      for (const auto& channel : stream["volume"]) volumes.push_back(channel["value"].get<long>());
      out[stream["properties"].value(by, "")] = volumes;
    }
    return out;
  }

  Volumes music() { return streams("media.name")["song"]; }

  void setMusic(const Volumes& volumes) { setStream("song", volumes); }

  // Sets the volumes of the stream named `name` as a user would.
  void setStream(const std::string& name, const Volumes& volumes) {
    testsupport::ProcessOptions options;
    options.environment = environment_;
    std::vector<std::string> argv = {"pactl", "set-sink-input-volume", streamIndex(name)};
    for (long v : volumes) argv.push_back(std::to_string(v));
    ASSERT_EQ(testsupport::runProcess(argv, options).exitStatus, 0);
    ASSERT_EQ(streams("media.name")[name], volumes);
  }

  std::string streamIndex(const std::string& name) {
    testsupport::ProcessOptions options;
    options.environment = environment_;
    const auto listed = testsupport::runProcess({"pactl", "-f", "json", "list", "sink-inputs"}, options);
    for (const json& stream : json::parse(listed.standardOutput)) {
      if (stream["properties"].value("media.name", "") == name) return std::to_string(stream["index"].get<long>());
    }
    return "";
  }

  // Starts a reading of about four seconds (by default) and waits until it is heard.
  void startReading(int sentences = 4) {
    std::string text;
    for (int i = 0; i < sentences; ++i) text += "The parser now reads nested lists and the tests pass again. ";
    ASSERT_EQ(run({"read-text"}, text).exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return fs::exists(state() / "playpos"); }, 60s)) << "the reading is not heard";
  }

  bool musicIs(const Volumes& volumes, std::chrono::milliseconds limit = 20s) {
    return waitFor([&] { return music() == volumes; }, limit);
  }

  const Volumes kOwn = {40000, 30000};
  const Volumes kLowered = {20000, 15000};
  std::vector<std::string> pulseModules_;  // loaded besides the null sink
  std::unique_ptr<testsupport::PulseServer> pulse_;
  std::unique_ptr<testsupport::BackgroundProcess> music_;
};

TEST_F(DuckingTest, OtherSoundGoesDownWhileAReadingIsHeardAndBackToItsOwnVolumeHoweverTheReadingEnds) {
  // Played to the end. Our player's own stream keeps its volume.
  startReading();
  EXPECT_TRUE(musicIs(kLowered)) << "the music is not lowered while Quib talks";
  const auto during = streams();
  if (during.count("purlsound")) {
    EXPECT_EQ(during.at("purlsound"), Volumes(during.at("purlsound").size(), 65536)) << "our own player was lowered";
  }
  ASSERT_TRUE(waitFor([&] { return idle(); }, 60s));
  EXPECT_TRUE(musicIs(kOwn)) << "the music stays lowered after the reading";

  // Stopped halfway.
  startReading();
  ASSERT_TRUE(musicIs(kLowered));
  ASSERT_EQ(run({"stop"}).exitStatus, 0);
  EXPECT_TRUE(musicIs(kOwn)) << "the music stays lowered after stop";

  // The reading's speaker dies without a word.
  startReading();
  ASSERT_TRUE(musicIs(kLowered));
  const std::string speaker = readOr(state() / ".speaker");
  ASSERT_FALSE(speaker.empty());
  ASSERT_EQ(::kill(std::stoi(speaker), SIGKILL), 0);
  EXPECT_TRUE(musicIs(kOwn)) << "the music stays lowered after the speaker died";
  EXPECT_TRUE(waitFor([&] { return !fs::exists(state() / ".ducked"); }));
}

TEST_F(DuckingTest, AVolumeTheUserSetsMeanwhileIsKeptAndWithTheSettingOffNothingIsLowered) {
  // Long enough that the user's change cannot meet the end of the reading (whose putting back
  // reads the volume, then sets it) on a busy machine.
  startReading(12);
  ASSERT_TRUE(musicIs(kLowered));
  const Volumes mine = {50000, 50000};
  setMusic(mine);
  ASSERT_TRUE(waitFor([&] { return idle(); }, 60s));
  // The lowering process gives the sound back, then leaves.
  ASSERT_TRUE(waitFor([&] { return !fs::exists(state() / ".ducker"); }));
  EXPECT_EQ(music(), mine) << "the volume the user chose during the reading was overwritten";

  setMusic(kOwn);
  ASSERT_EQ(run({"duck", "off"}).exitStatus, 0);
  startReading();
  EXPECT_FALSE(musicIs(kLowered, 3s)) << "lowered although the setting is off";
  EXPECT_EQ(music(), kOwn);
}

// What was lowered that cannot be kept in .ducked (a folder at its name) is said in the log; the
// sound is lowered and given back all the same.
TEST_F(DuckingTest, WhatIsLoweredThatCannotBeKeptIsSaid) {
  fs::create_directories(state() / ".ducked");
  startReading();
  ASSERT_TRUE(musicIs(kLowered));
  ASSERT_EQ(run({"stop"}).exitStatus, 0);
  EXPECT_TRUE(musicIs(kOwn));
  EXPECT_TRUE(waitFor([&] {
    return readOr(state() / "voice.log")
               .find("] " + (state() / ".ducked").string() +
                     " is not a regular file: a lowerer that is killed leaves the next one nothing to put back\n") != std::string::npos;
  })) << readOr(state() / "voice.log");
}

// A stream that starts while a reading is heard is lowered as soon as it appears and given back
// with the others; one that ends meanwhile is forgotten.
TEST_F(DuckingTest, AStreamThatStartsDuringAReadingIsLoweredAndGivenBack) {
  startReading(12);
  ASSERT_TRUE(musicIs(kLowered));
  const auto radio = [&] { return streams("media.name")["radio"]; };
  auto startRadio = [&] {
    testsupport::ProcessOptions options;
    options.environment = environment_;
    return std::make_unique<testsupport::BackgroundProcess>(
        std::vector<std::string>{"sh", "-c", "exec pacat --stream-name=radio --volume=50000 </dev/zero"}, options);
  };
  auto first = startRadio();
  EXPECT_TRUE(waitFor([&] { return radio() == Volumes{25000, 25000}; }))
      << "a stream that started during the reading is not lowered";
  const auto keptLines = [&] {  // the streams kept to be given back (not a program's "gone" line)
    std::istringstream kept(readOr(state() / ".ducked"));
    int count = 0;
    for (std::string line; std::getline(kept, line);) count += line.rfind("gone ", 0) != 0;
    return count;
  };
  EXPECT_TRUE(waitFor([&] { return keptLines() == 2; }));
  first.reset();
  EXPECT_TRUE(waitFor([&] { return keptLines() == 1; })) << "an ended stream is still kept to be given back";
  auto second = startRadio();
  EXPECT_TRUE(waitFor([&] { return radio() == Volumes{25000, 25000}; }))
      << "a stream that started after another one ended is not lowered";

  ASSERT_EQ(run({"stop"}).exitStatus, 0);
  EXPECT_TRUE(waitFor([&] { return radio() == Volumes{50000, 50000}; })) << "the new stream stays lowered";
  EXPECT_TRUE(musicIs(kOwn));
  ASSERT_TRUE(waitFor([&] { return !fs::exists(state() / ".ducker"); }));
  EXPECT_FALSE(fs::exists(state() / ".ducked"));
}

// A lowering process that is killed leaves no client of the sound server behind (its event
// stream ends with it), and the next one gives back what it had lowered.
TEST_F(DuckingTest, AKilledLowererLeavesNoListenerBehindAndTheNextOneGivesTheSoundBack) {
  startReading(12);
  ASSERT_TRUE(musicIs(kLowered));
  const std::string ducker = readOr(state() / ".ducker");
  ASSERT_FALSE(ducker.empty());
  std::vector<int> listeners;  // the ducker's `pactl subscribe`
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = readOr(entry.path() / "stat");
    const auto close = stat.rfind(") ");
    if (close == std::string::npos || stat.find("(pactl)") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    if (parent == ducker) listeners.push_back(std::stoi(entry.path().filename().string()));
  }
  ASSERT_EQ(listeners.size(), 1u) << "the lowering process does not follow the sound server's events";
  ASSERT_EQ(::kill(std::stoi(ducker), SIGKILL), 0);
  EXPECT_TRUE(waitFor([&] { return !processAlive(listeners[0]); })) << "the killed ducker's pactl goes on";
  ASSERT_EQ(run({"stop"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_EQ(music(), kLowered);

  startReading();
  ASSERT_TRUE(waitFor([&] { return idle(); }, 60s));
  EXPECT_TRUE(musicIs(kOwn)) << "what the killed ducker lowered stays lowered";
}

// A lowering process killed while it lowers a stream (the volume set, but not yet noted) leaves
// the next one what to put back: what it lowers is noted before the volume is set.
TEST_F(DuckingTest, ALowererKilledWhileItLowersLeavesTheNextOneWhatToPutBack) {
  // A pactl whose next volume change waits two seconds once the test asks for it; the ducker is
  // killed during that wait, and the change lands after it died.
  const fs::path real = testsupport::programPath("pactl");
  ASSERT_FALSE(real.empty());
  const fs::path slow = root_ / "slow-pactl";
  fs::create_directories(slow);
  const fs::path marker = root_ / "slow-set";
  root_.write("slow-pactl/pactl",
              "#!/bin/sh\n"
              "if [ \"$1\" = set-sink-input-volume ] && rm \"" + marker.string() + "\" 2>/dev/null; then\n"
              "  touch \"" + marker.string() + ".taken\"; sleep 2\n"
              "fi\n"
              "exec \"" + real.string() + "\" \"$@\"\n");
  fs::permissions(slow / "pactl", fs::perms::owner_all);
  setEnv("PATH", slow.string() + ":" + std::string(std::getenv("PATH")));
  root_.write("slow-set", "");

  std::string text;
  for (int i = 0; i < 12; ++i) text += "The parser now reads nested lists and the tests pass again. ";
  ASSERT_EQ(run({"read-text"}, text).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return fs::exists(marker.string() + ".taken"); }, 60s)) << "the music is never lowered";
  const std::string ducker = readOr(state() / ".ducker");
  ASSERT_FALSE(ducker.empty());
  ASSERT_EQ(::kill(std::stoi(ducker), SIGKILL), 0);
  ASSERT_TRUE(musicIs(kLowered));
  ASSERT_EQ(run({"stop"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  EXPECT_EQ(music(), kLowered);

  startReading();
  ASSERT_TRUE(waitFor([&] { return idle(); }, 60s));
  EXPECT_TRUE(musicIs(kOwn)) << "what the killed ducker lowered stays lowered";
}

// A lowering process ended with SIGTERM (a logout, a service stop) gives the sound back before it
// goes and ends cleanly; so does the reading stopped after it, which the stop meets in one of its
// timed waits: neither shell aborts half way through its work.
TEST_F(DuckingTest, ATerminatedLowererGivesTheSoundBackAndEndsCleanly) {
  for (int round = 0; round < 3; ++round) {
    startReading(12);
    ASSERT_TRUE(musicIs(kLowered)) << "round " << round;
    const std::string ducker = readOr(state() / ".ducker");
    ASSERT_FALSE(ducker.empty());
    ASSERT_EQ(::kill(std::stoi(ducker), SIGTERM), 0);
    EXPECT_TRUE(musicIs(kOwn)) << "round " << round << ": the terminated ducker left the sound lowered";
    EXPECT_TRUE(waitFor([&] { return !processAlive(std::stoi(ducker)); }));
    EXPECT_FALSE(fs::exists(state() / ".ducked")) << "round " << round;
    ASSERT_EQ(run({"stop"}).exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
  }
  EXPECT_EQ(readOr(state() / "voice.log").find("longjmp"), std::string::npos) << readOr(state() / "voice.log");
}

// The setting turned off while a reading is heard gives the other sound back while the reading
// goes on, whether voice.sh replaces the config file or an editor writes it in place.
TEST_F(DuckingTest, TurningTheSettingOffDuringAReadingGivesTheSoundBackAtOnce) {
  struct Case {
    std::string name;
    std::function<void()> turnOff;
  };
  const Case cases[] = {
      {"voice.sh duck off", [&] { ASSERT_EQ(run({"duck", "off"}).exitStatus, 0); }},
      {"edited in place",
       [&] {
         const std::string config = readOr(state() / "config");
         std::ofstream out(state() / "config", std::ios::trunc);  // the same file, not a new one
         out << std::regex_replace(config, std::regex("(^|\n)DUCK=on\n"), "$1") << "DUCK=off\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run({"duck", "on"}).exitStatus, 0);
    startReading(12);  // about fourteen seconds
    ASSERT_TRUE(musicIs(kLowered));
    c.turnOff();
    EXPECT_TRUE(musicIs(kOwn, 10s)) << "the music stays lowered with the setting off";
    EXPECT_FALSE(idle()) << "the reading ended before the music came back";
    ASSERT_EQ(run({"stop"}).exitStatus, 0);
    ASSERT_TRUE(waitFor([&] { return idle() && !fs::exists(state() / ".ducker"); }));
  }
}

// A sound server that remembers the volume a program's stream was last set to and starts the
// program's next stream at it (module-stream-restore, as a desktop's PulseAudio loads it): a
// player's track that ends while lowered must leave neither its next track nor the player low.
class DuckingRememberedVolumeTest : public DuckingTest {
 protected:
  DuckingRememberedVolumeTest() { pulseModules_ = {"module-stream-restore restore_device=false"}; }

  // A track of the program "Player" (what the server remembers the volume by), playing until it
  // is reset.
  std::unique_ptr<testsupport::BackgroundProcess> playTrack(const std::string& name) {
    testsupport::ProcessOptions options;
    options.environment = environment_;
    auto track = std::make_unique<testsupport::BackgroundProcess>(
        std::vector<std::string>{"sh", "-c",
                                 "exec pacat --property=application.name=Player --stream-name=" + name + " </dev/zero"},
        options);
    EXPECT_TRUE(waitFor([&] { return streams("media.name").count(name) == 1; })) << name << " does not play";
    return track;
  }

  Volumes track(const std::string& name) { return streams("media.name")[name]; }
};

TEST_F(DuckingRememberedVolumeTest, ATrackThatEndsWhileLoweredLeavesNeitherTheNextTrackNorThePlayerLow) {
  auto first = playTrack("first");
  setStream("first", kOwn);  // the server remembers it for the player

  // The next track starts during the reading, at the lowered volume the server remembered.
  startReading(12);
  ASSERT_TRUE(waitFor([&] { return track("first") == kLowered; }));
  first.reset();
  auto second = playTrack("second");
  const Volumes lowerStill = {10000, 7500};
  EXPECT_FALSE(waitFor([&] { return track("second") == lowerStill; }, 2s)) << "the next track is lowered twice";
  EXPECT_EQ(track("second"), kLowered);
  ASSERT_EQ(run({"stop"}).exitStatus, 0);
  EXPECT_TRUE(waitFor([&] { return track("second") == kOwn; }, 20s)) << "the next track stays low";
  ASSERT_TRUE(waitFor([&] { return idle() && !fs::exists(state() / ".ducker"); }, 20s));

  // The last track ends during the reading: the player's next one, after it, starts at its own
  // volume.
  startReading(12);
  ASSERT_TRUE(waitFor([&] { return track("second") == kLowered; }, 20s));
  second.reset();
  ASSERT_TRUE(waitFor([&] { return track("second").empty(); }));
  ASSERT_EQ(run({"stop"}).exitStatus, 0);
  ASSERT_TRUE(waitFor([&] { return idle() && !fs::exists(state() / ".ducker"); }, 20s));
  auto third = playTrack("third");
  EXPECT_EQ(track("third"), kOwn) << "the player starts low after the reading";
  EXPECT_TRUE(musicIs(kOwn));
}

}  // namespace
}  // namespace corvane::app
