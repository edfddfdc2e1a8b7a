// The island program on a private X display with a session bus: it stays unmapped until the
// player's position file exists, opens at the top centre, answers the desktop's media controls
// with hook-script commands and ends with status 0 on SIGTERM.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>

#include "corvane/Version.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

using namespace std::chrono_literals;
using testsupport::ProcessOptions;
using testsupport::runProcess;

namespace {

class Brimlight : public ::testing::Test {
 protected:
  Brimlight() {
    home_.write("data/Corvane/config", "SPEED=1.25\nGRIND=off\n");
    home_.write("captions.txt", "Hello there. How are you?\nFine.\n");
    script_ = home_.write("voice.sh", "printf '%s\\n' \"$*\" >> \"$RECORD\"\n");
    options_.environment = desktop_.clientEnvironment();
    const auto set = [&](const char* name, const std::filesystem::path& value) {
      options_.environment[name] = value.string();
    };
    set("HOME", home_.path());
    set("XDG_DATA_HOME", home_ / "data");
    set("XDG_CONFIG_HOME", home_ / "config");
    set("XDG_CACHE_HOME", home_ / "cache");
    set("VOICE_SH", script_);
    set("RECORD", home_ / "record.txt");
    options_.environment["CORVANE_ANIMATIONS"] = "off";
  }

  std::unique_ptr<testsupport::BackgroundProcess> startIsland(std::vector<std::string> args) {
    args.insert(args.begin(), (testsupport::programDir() / "brimlight").string());
    auto island = std::make_unique<testsupport::BackgroundProcess>(args, options_);
    // Up once its player is on the bus.
    const bool up = testsupport::waitFor(
        [&] { return command({"playerctl", "-l"}).find("brimlight") != std::string::npos; }, 60s, 50ms);
    if (!up) ADD_FAILURE() << "brimlight did not appear on the session bus";
    return island;
  }

  std::string command(const std::vector<std::string>& argv) {
    ProcessOptions options = options_;
    options.timeout = 60s;
    return runProcess(argv, options).standardOutput;
  }

  std::string visibleWindow() {
    const auto found = command({"xdotool", "search", "--onlyvisible", "--name", "^brimlight$"});
    return found.substr(0, found.find('\n'));
  }

  // Writes the player's position file and waits (up to a minute) for the island's window to show.
  std::string windowOncePlaying() {
    home_.write("data/Corvane/playpos", "0");
    std::string window;
    testsupport::waitFor(
        [&] {
          window = visibleWindow();
          return !window.empty();
        },
        60s, 50ms);
    return window;
  }

  std::vector<std::string> recorded() {
    std::ifstream file(home_ / "record.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  // Waits until the stand-in script has recorded `count` commands.
  std::vector<std::string> recordedAfter(std::size_t count) {
    testsupport::waitFor([&] { return recorded().size() >= count; }, 60s, 25ms);
    return recorded();
  }

  testsupport::DesktopSession desktop_;
  testsupport::TempDir home_;
  std::filesystem::path script_;
  ProcessOptions options_;
};

std::vector<int> childrenOf(int pid) {
  std::vector<int> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    if (parent == pid) children.push_back(std::stoi(entry.path().filename().string()));
  }
  return children;
}

}  // namespace

TEST_F(Brimlight, OpensAtTheTopCentreOncePlaybackStartsAndSendsMediaCommands) {
  // The reply came from Codex: the media controls name it (no terminal title: as the artist too).
  home_.write("data/Corvane/replies/pts-9.agent", "Codex\n");
  auto island = startIsland({"pts-9", "myproject", (home_ / "captions.txt").string()});
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(visibleWindow(), "") << "mapped before the player wrote its position";
  EXPECT_EQ(command({"playerctl", "-p", "brimlight", "status"}), "Stopped\n");

  const std::string window = windowOncePlaying();
  ASSERT_FALSE(window.empty()) << "never mapped";
  const std::string info = command({"xwininfo", "-id", window});
  const auto field = [&](const char* name) {
    std::smatch match;
    const std::regex pattern(std::string(name) + ":\\s+(-?\\d+)");
    return std::regex_search(info, match, pattern) ? std::stoi(match[1]) : -1;
  };
  // Screen 1512 wide with no top bar: notch band 24 high, island 500 x 182, panel 520 x 192.
  EXPECT_EQ(field("Absolute upper-left X"), (1512 - 520) / 2);
  EXPECT_EQ(field("Absolute upper-left Y"), 0);
  EXPECT_EQ(field("Width"), 520);
  EXPECT_EQ(field("Height"), 192);

  EXPECT_EQ(command({"playerctl", "-p", "brimlight", "status"}), "Playing\n");
  EXPECT_EQ(command({"playerctl", "-p", "brimlight", "metadata", "--format", "{{title}}|{{artist}}|{{album}}"}),
            "myproject|Codex|Codex\n");

  const std::pair<const char*, const char*> controls[] = {
      {"play-pause", "stop"}, {"next", "more"}, {"previous", "seek -5"}, {"play", "read"},
      {"pause", "stop"},      {"stop", "stop"},
  };
  std::vector<std::string> expected;
  for (const auto& [control, sent] : controls) {
    command({"playerctl", "-p", "brimlight", control});
    expected.push_back(sent);
    EXPECT_EQ(recordedAfter(expected.size()), expected) << control;
  }
  // The scripts ran as the system's children, not the island's: nothing is left to reap.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(childrenOf(island->pid()), std::vector<int>{});

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(island->stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The desktop's media widgets read the elapsed time from the position the player publishes, and
// hear of a seek made elsewhere (the Seeked signal) once the restarted player is heard. The island's
// remote has no seeking control: CanSeek is false, and Seek and SetPosition (negative or not) run no
// command at all. The stand-in script seeks as the hook script does: a new player's position file,
// N seconds (48000 bytes each) on, becomes `playpos` through a link.
TEST_F(Brimlight, ReportsThePlayersPositionAndSeeksMadeElsewhereButCannotBeSoughtItself) {
  const std::string seekScript =
      "printf '%s\\n' \"$*\" >> \"$RECORD\"\n"
      "[ \"$1\" = seek ] || exit 0\n"
      "cd \"$XDG_DATA_HOME/Corvane\" && mkdir -p .speech\n"
      "at=$(( $(cat playpos) + $2 * 48000 ))\n"
      "printf %s \"$at\" > \".speech/playpos.$at\"\n"
      "ln -sfn \".speech/playpos.$at\" .playpos.link && mv -fT .playpos.link playpos\n";
  home_.write("voice.sh", seekScript);
  auto island = startIsland({"pts-9", "myproject"});
  home_.write("data/Corvane/playpos", "240000");
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return command({"playerctl", "-p", "brimlight", "status"}) == "Playing\n"; }, 60s, 50ms));
  testsupport::BackgroundProcess monitor(
      {"gdbus", "monitor", "--session", "--dest", "org.mpris.MediaPlayer2.brimlight"}, options_);
  // It names the player's owner once it listens.
  for (auto line = monitor.readLine(60s); line && line->find("is owned by") == std::string::npos;)
    line = monitor.readLine(60s);

  // One call on the bus: its standard output, or its error's name.
  const auto call = [&](const std::string& method, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2.brimlight",
                                     "--object-path", "/org/mpris/MediaPlayer2", "--method", method, "--"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options = options_;
    options.timeout = 60s;
    const auto result = runProcess(argv, options);
    if (result.exitStatus == 0) return result.standardOutput;
    std::smatch match;
    static const std::regex name(R"(GDBus\.Error:([A-Za-z.]+))");
    return std::regex_search(result.standardError, match, name) ? "error " + match[1].str() : result.standardError;
  };
  const std::string properties = "org.freedesktop.DBus.Properties", player = "org.mpris.MediaPlayer2.Player";
  struct Row {
    const char* what;
    std::string method;
    std::vector<std::string> arguments;
    std::string answer;
  };
  const Row rows[] = {
      {"CanSeek", properties + ".Get", {player, "CanSeek"}, "(<false>,)\n"},
      {"the position", properties + ".Get", {player, "Position"}, "(<int64 5000000>,)\n"},
      {"Seek ahead", player + ".Seek", {"10000000"}, "()\n"},
      {"Seek back", player + ".Seek", {"-3000000"}, "()\n"},
      {"SetPosition", player + ".SetPosition", {"/org/corvane/brimlight/reply", "2000000"}, "()\n"},
      {"SetPosition before the start", player + ".SetPosition", {"/org/corvane/brimlight/reply", "-1000000"}, "()\n"},
      {"CanSeek cannot be set", properties + ".Set", {player, "CanSeek", "<true>"},
       "error org.freedesktop.DBus.Error.PropertyReadOnly"},
      {"the position cannot be set", properties + ".Set", {player, "Position", "<int64 2000000>"},
       "error org.freedesktop.DBus.Error.PropertyReadOnly"},
      {"still no seeking", properties + ".Get", {player, "CanSeek"}, "(<false>,)\n"},
      {"the position as it was", properties + ".Get", {player, "Position"}, "(<int64 5000000>,)\n"},
      // Rate and Volume are writable, as MPRIS has them (playerctl volume sets Volume), but no
      // control of this player: they stay at 1.0.
      {"a volume", properties + ".Set", {player, "Volume", "<0.5>"}, "()\n"},
      {"the volume as it was", properties + ".Get", {player, "Volume"}, "(<1.0>,)\n"},
      {"a rate", properties + ".Set", {player, "Rate", "<1.5>"}, "()\n"},
      {"the rate as it was", properties + ".Get", {player, "Rate"}, "(<1.0>,)\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(call(row.method, row.arguments), row.answer) << row.what;
  // No command ran for any of them: the next the script records is the one that follows.
  command({"playerctl", "-p", "brimlight", "next"});
  EXPECT_EQ(recordedAfter(1), std::vector<std::string>{"more"});
  // A rate of 0 is a pause, as MPRIS asks; playerctl's volume command succeeds.
  EXPECT_EQ(call(properties + ".Set", {player, "Rate", "<0.0>"}), "()\n");
  EXPECT_EQ(recordedAfter(2), (std::vector<std::string>{"more", "stop"}));
  ProcessOptions volumeOptions = options_;
  volumeOptions.timeout = 60s;
  EXPECT_EQ(runProcess({"playerctl", "-p", "brimlight", "volume", "0.3"}, volumeOptions).exitStatus, 0);

  // A seek made elsewhere (the island's own keys, the app): announced once it lands, and reported.
  ProcessOptions seekOptions = options_;
  seekOptions.timeout = 60s;
  ASSERT_EQ(runProcess({"/bin/sh", script_.string(), "seek", "10"}, seekOptions).exitStatus, 0);
  std::string seeked = "no Seeked signal";
  for (auto line = monitor.readLine(60s); line; line = monitor.readLine(60s)) {
    if (line->find(".Seeked ") == std::string::npos) continue;
    seeked = *line;
    break;
  }
  EXPECT_EQ(seeked, "/org/mpris/MediaPlayer2: org.mpris.MediaPlayer2.Player.Seeked (int64 15000000,)");
  EXPECT_EQ(call(properties + ".Get", {player, "Position"}), "(<int64 15000000>,)\n");
  EXPECT_EQ(recorded(), (std::vector<std::string>{"more", "stop", "seek 10"}));
  EXPECT_EQ(island->stop(), 0);
}

// Under a window manager that honours the EWMH hints and without a compositor (which would show the
// window's transparent pixels as such): the island is no task, is on every workspace, never takes
// the keyboard, and around its card the desktop shows, not black.
TEST_F(Brimlight, UnderAWindowManagerWithoutCompositorItIsNoTaskOnEveryWorkspaceAndCutToItsCard) {
  if (!testsupport::DesktopSession::windowManagerAvailable() || !testsupport::programAvailable("xsetroot")) {
    GTEST_SKIP() << "openbox or xsetroot is missing";
  }
  desktop_.startWindowManager();
  desktop_.paintDesktop("#3a7ca5");
  const QColor desktopColour(0x3a, 0x7c, 0xa5);
  auto island = startIsland({"pts-9", "myproject", (home_ / "captions.txt").string()});
  const std::string window = windowOncePlaying();
  ASSERT_FALSE(window.empty()) << "never mapped";

  EXPECT_EQ(testsupport::missingOverlayHints(desktop_, window), std::vector<std::string>{});
  EXPECT_NE(command({"xprop", "-id", window, "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_NOTIFICATION"),
            std::string::npos);

  // The screen as shown: the panel is 520 x 192 at the top centre, the card 500 x 182 in it with
  // rounded lower corners.
  const auto screen = [&] {
    const auto file = home_ / "screen.png";
    std::filesystem::remove(file);
    command({(testsupport::binaryDir() / "tests/window-grab").string(), "0", file.string()});
    return QImage(QString::fromStdString(file.string()));
  };
  const int left = (1512 - 520) / 2;
  const auto at = [&](const QImage& picture, int x, int y) { return picture.pixelColor(left + x, y); };
  QImage picture;
  ASSERT_TRUE(testsupport::waitFor([&] {
    picture = screen();
    return !picture.isNull() && at(picture, 260, 100).lightness() < 20;
  }, 60s)) << "the card was not drawn";
  const std::pair<int, int> outside[] = {{0, 0}, {519, 0}, {0, 191}, {519, 191}, {11, 181}, {508, 181}, {260, 187}};
  for (const auto& [x, y] : outside) {
    EXPECT_EQ(at(picture, x, y).name().toStdString(), desktopColour.name().toStdString()) << x << "," << y;
  }
  const std::pair<int, int> inside[] = {{11, 1}, {508, 1}, {260, 178}, {14, 100}, {505, 100}};
  for (const auto& [x, y] : inside) EXPECT_LT(at(picture, x, y).lightness(), 40) << x << "," << y;
  picture.save(QString::fromStdString((home_ / "island-without-compositor.png").string()));

  // Another workspace shows it too.
  command({"xdotool", "set_desktop", "2"});
  EXPECT_EQ(command({"xprop", "-root", "_NET_CURRENT_DESKTOP"}), "_NET_CURRENT_DESKTOP(CARDINAL) = 2\n");
  EXPECT_EQ(visibleWindow(), window);
  EXPECT_EQ(island->stop(), 0);
}

TEST_F(Brimlight, TerminationWhileWaitingEndsWithoutEverShowing) {
  auto island = startIsland({"pts-9"});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(island->stop(), 0);
  EXPECT_EQ(visibleWindow(), "");
  EXPECT_EQ(recorded(), std::vector<std::string>{});
}

// Anyone who can write the state folder may put a FIFO where the island reads: it must neither wait
// for a writer there nor miss its SIGTERM.
TEST_F(Brimlight, StateFilesThatAreNoRegularFilesNeitherHangItNorKeepItFromEnding) {
  std::filesystem::remove(home_ / "data/Corvane/config");
  ASSERT_EQ(::mkfifo((home_ / "data/Corvane/config").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((home_ / "data/Corvane/marks").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((home_ / "captions.fifo").c_str(), 0600), 0);
  auto island = startIsland({"pts-9", "myproject", (home_ / "captions.fifo").string()});
  EXPECT_FALSE(windowOncePlaying().empty()) << "never opened";
  // The caption ticks read the FIFOs again and again; the event loop still answers.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(command({"playerctl", "-p", "brimlight", "status"}), "Playing\n");
  EXPECT_EQ(island->stop(), 0);
}

// -h and --help print the usage and --version the version, and end at once with status 0 (not an
// island for "--help" as its session), an unknown option the usage on standard error with status 2;
// none needs a display.
TEST(BrimlightProgram, HelpPrintsTheUsageAndAnUnknownOptionIsRefused) {
  struct Case {
    const char* argument;
    int status;
    bool usageOnStandardOutput;
  };
  const Case cases[] = {{"--help", 0, true}, {"-h", 0, true}, {"--verbose", 2, false}};
  const std::string usage = "usage: brimlight [--] [<session id> [<project> [<caption file>]]]\n";
  testsupport::TempDir home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    ProcessOptions options;
    options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                           {"HOME", home.path().string()}, {"XDG_DATA_HOME", (home / "data").string()},
                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()}};
    options.timeout = 60s;
    const auto started = std::chrono::steady_clock::now();
    const testsupport::ProcessResult result =
        runProcess({(testsupport::programDir() / "brimlight").string(), c.argument, "pts-1"}, options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "it ran as an island";
    EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
    if (c.usageOnStandardOutput) {
      EXPECT_EQ(result.standardOutput.rfind(usage, 0), 0u) << result.standardOutput;
      EXPECT_EQ(result.standardError, "");
    } else {
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_EQ(result.standardError.rfind(std::string("brimlight: unknown option ") + c.argument + "\n" + usage, 0), 0u)
          << result.standardError;
    }
  }
  // --version prints the version on standard output, with no display either.
  ProcessOptions options;
  options.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  options.timeout = 60s;
  const testsupport::ProcessResult version =
      runProcess({(testsupport::programDir() / "brimlight").string(), "--version", "pts-1"}, options);
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.standardOutput, "brimlight " + std::string(corvane::kVersion) + "\n");
  EXPECT_EQ(version.standardError, "");
  // The usage or the version that cannot be written (a full disk): status 1, saying so.
  for (const char* asked : {"--help", "--version"}) {
    const testsupport::ProcessResult lost = runProcess(
        testsupport::withOutputOnFullDisk({(testsupport::programDir() / "brimlight").string(), asked, "pts-1"}), options);
    EXPECT_EQ(lost.exitStatus, 1) << asked;
    EXPECT_EQ(lost.standardError, "brimlight: standard output could not be written (No space left on device)\n") << asked;
  }
}
