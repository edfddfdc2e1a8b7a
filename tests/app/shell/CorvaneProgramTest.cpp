// The `Corvane` program on a private desktop (Xvfb and a session bus) with a logging stand-in of
// the hook script: what it runs at start, the first run's "setupShown", one instance per session,
// the tray item in a stand-in XEmbed tray, the panel and quick-controls snapshots, the duck's
// window driven by xdotool and under a window manager, and the welcome
// tour driven by keys.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "corvane/Version.hpp"
#include "app/shell/MarkIcon.hpp"
#include "app/shell/TrayIcon.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/Polling.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Logs each run's arguments as a line to $STANDIN_LOG.
constexpr std::string_view loggingScript = R"SH(
cat >/dev/null
printf '%s\n' "$*" >>"$STANDIN_LOG"
)SH";

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 60s) {
  return testsupport::waitFor(condition, limit, 50ms);
}

// `--help` prints the usage and every switch and `--version` the version, and they leave, with no
// display and nothing started.
TEST(CorvaneHelpTest, HelpPrintsTheUsageAndStartsNothing) {
  testsupport::TempDir dir;
  testsupport::ProcessOptions o;
  o.environment = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
                   {"XDG_DATA_HOME", (dir / "data").string()}, {"HOME", dir.path().string()}};
  o.timeout = 60s;
  for (const char* help : {"--help", "-h"}) {
    const testsupport::ProcessResult result =
        testsupport::runProcess({(testsupport::binaryDir() / "bin/Corvane").string(), "--settings", help}, o);
    EXPECT_EQ(result.exitStatus, 0) << help << ": " << result.standardError;
    EXPECT_EQ(result.standardOutput.rfind("usage: Corvane [switches]\n", 0), 0u) << result.standardOutput;
    for (const char* name : {"--settings", "--page=NAME", "--tour[=STEP]", "--snapshot PATH", "--help"}) {
      EXPECT_NE(result.standardOutput.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(result.standardError, "") << help;
    EXPECT_FALSE(fs::exists(dir / "data/Corvane")) << "nothing was started";
  }
  // --version likewise prints the version.
  const testsupport::ProcessResult version =
      testsupport::runProcess({(testsupport::binaryDir() / "bin/Corvane").string(), "--version"}, o);
  EXPECT_EQ(version.exitStatus, 0) << version.standardError;
  EXPECT_EQ(version.standardOutput, "Corvane " + std::string(corvane::kVersion) + "\n");
  EXPECT_EQ(version.standardError, "");
  EXPECT_FALSE(fs::exists(dir / "data/Corvane")) << "nothing was started";
  // The usage or the version that cannot be written (a full disk): status 1, saying so.
  for (const char* asked : {"--help", "--version"}) {
    const testsupport::ProcessResult lost = testsupport::runProcess(
        testsupport::withOutputOnFullDisk({(testsupport::binaryDir() / "bin/Corvane").string(), asked}), o);
    EXPECT_EQ(lost.exitStatus, 1) << asked;
    EXPECT_EQ(lost.standardError, "Corvane: standard output could not be written (No space left on device)\n") << asked;
  }
}

// Without an X display to draw on (none named, or one that does not open) the app starts nothing
// and ends with status 1, saying why and what to do, instead of Qt's abort.
TEST(CorvaneHelpTest, WithoutADisplayItSaysSoAndStartsNothing) {
  testsupport::TempDir dir;
  // A display number no X server of this machine listens on.
  int unused = 4321;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused))) ++unused;
  const std::string absent = ":" + std::to_string(unused);
  struct Case {
    std::optional<std::string> display;
    std::string said;
  };
  const Case cases[] = {
      {std::nullopt, "Corvane: DISPLAY is not set: start Corvane inside a desktop session (DISPLAY names its X display)\n"},
      {absent, "Corvane: the X display '" + absent +
                   "' cannot be opened: start Corvane inside a desktop session (DISPLAY names its X display)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    testsupport::ProcessOptions o;
    o.environment = {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt},
                     {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
                     {"XDG_DATA_HOME", (dir / "data").string()}, {"HOME", dir.path().string()}};
    o.timeout = 60s;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--snapshot", (dir / "panel.png").string()}}) {
      std::vector<std::string> command = {(testsupport::binaryDir() / "bin/Corvane").string()};
      command.insert(command.end(), arguments.begin(), arguments.end());
      const testsupport::ProcessResult result = testsupport::runProcess(command, o);
      EXPECT_EQ(result.exitStatus, 1) << result.standardError;
      EXPECT_EQ(result.standardError, c.said);
      EXPECT_EQ(result.standardOutput, "");
      EXPECT_FALSE(fs::exists(dir / "data/Corvane")) << "nothing was started";
      EXPECT_FALSE(fs::exists(dir / "panel.png"));
    }
  }
}

class CorvaneProgramTest : public ::testing::Test {
 public:
  testsupport::ProcessOptions options() const {
    testsupport::ProcessOptions o;
    o.environment = environment;
    o.timeout = 60s;
    return o;
  }

 protected:
  void SetUp() override {
    if (!testsupport::DesktopSession::available()) GTEST_SKIP() << "Xvfb or dbus-daemon is missing";
    session = std::make_unique<testsupport::DesktopSession>();
    fs::create_directories(dir / "home");
    environment = session->clientEnvironment();
    environment["HOME"] = (dir / "home").string();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
      environment[name] = std::nullopt;
    }
    environment["CORVANE_VOICE_SH"] = dir.write("voice.sh", loggingScript).string();
    environment["STANDIN_LOG"] = (dir / "standin.log").string();
  }

  std::string logText() const {
    return fs::exists(dir / "standin.log") ? testsupport::readFile((dir / "standin.log").string()) : std::string();
  }

  std::string defaultsText() const {
    const fs::path file = dir / "home/.config/com.morvessa.corvane.ini";
    return fs::exists(file) ? testsupport::readFile(file.string()) : std::string();
  }

  std::vector<std::string> corvane(std::vector<std::string> arguments = {}) const {
    arguments.insert(arguments.begin(), (testsupport::binaryDir() / "bin/Corvane").string());
    return arguments;
  }

  // Runs xdotool on the private display; its output without the last line break.
  std::string x(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    testsupport::ProcessOptions o = options();
    o.timeout = 60s;
    std::string out = testsupport::runProcess(arguments, o).standardOutput;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // The id of the visible window of that exact name, "" when there is none.
  std::string visible(const std::string& name) const {
    return x({"search", "--onlyvisible", "--name", "^" + name + "$"});
  }
  // A window's "X", "Y", "WIDTH" or "HEIGHT", -1 when unknown.
  int geometry(const std::string& window, const std::string& key) const {
    const std::string text = x({"getwindowgeometry", "--shell", window});
    const auto at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + key.size() + 1));
  }
  // "x y" of a window's top-left corner.
  std::pair<int, int> position(const std::string& window) const { return {geometry(window, "X"), geometry(window, "Y")}; }
  // What the desktop shows, for a failure's message: the pointer and the window under it, and
  // each visible window's id, name and geometry.
  std::string desktopState() const {
    std::string state = "pointer: " + x({"getmouselocation", "--shell"}) + "\nvisible windows:";
    const std::string ids = x({"search", "--onlyvisible", "--name", "."});
    for (std::size_t at = 0; at < ids.size();) {
      const std::size_t end = std::min(ids.find('\n', at), ids.size());
      const std::string id = ids.substr(at, end - at);
      state += "\n  " + id + " \"" + x({"getwindowname", id}) + "\" " + x({"getwindowgeometry", id});
      at = end + 1;
    }
    return state + "\nstand-in log:\n" + logText();
  }
  // The whole screen as the X server shows it now; a null picture when it cannot be read.
  QImage screenShot() const {
    const fs::path file = dir / "screen.png";
    fs::remove(file);
    testsupport::ProcessOptions o = options();
    o.timeout = 60s;
    testsupport::runProcess({(testsupport::binaryDir() / "tests/window-grab").string(), "0", file.string()}, o);
    return QImage(QString::fromStdString(file.string()));
  }
  // How many lines of the stand-in's log are exactly `word`.
  int lines(const std::string& word) const {
    const std::string text = logText();
    int count = 0;
    for (std::size_t at = text.find(word + "\n"); at != std::string::npos; at = text.find(word + "\n", at + 1))
      if (at == 0 || text[at - 1] == '\n') ++count;
    return count;
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::DesktopSession> session;
  std::map<std::string, std::optional<std::string>> environment;
};

TEST_F(CorvaneProgramTest, AFirstStartRunsRelinkFirstAndRecordsThatSettingsWereShown) {
  {
    testsupport::BackgroundProcess app(corvane(), options());
    ASSERT_TRUE(waitFor([&] { return !logText().empty(); })) << "nothing run";
    EXPECT_EQ(logText().rfind("relink\n", 0), 0u) << logText();
    ASSERT_TRUE(waitFor([&] { return defaultsText().find("setupShown=true") != std::string::npos; }))
        << defaultsText();
    EXPECT_TRUE(app.running());
    // The settings window opens 0.3 s later and asks for the spending figures as it appears.
    ASSERT_TRUE(waitFor([&] { return logText() == "relink\nusage\n"; })) << logText();

    // A second start in the same session leaves at once and runs nothing.
    const std::string before = logText();
    const testsupport::ProcessResult second = testsupport::runProcess(corvane(), options());
    EXPECT_EQ(second.exitStatus, 0);
    EXPECT_NE(second.standardError.find("Corvane is already running."), std::string::npos) << second.standardError;
    EXPECT_EQ(logText(), before) << "the second instance ran something";
  }
  // The next start also runs relink first.
  fs::remove(dir / "standin.log");
  testsupport::BackgroundProcess again(corvane(), options());
  ASSERT_TRUE(waitFor([&] { return !logText().empty(); }));
  EXPECT_EQ(logText().rfind("relink\n", 0), 0u) << logText();
}

// Whether a window of exactly that name is shown on the private display.
bool windowShown(const CorvaneProgramTest& test, const std::string& name);

TEST_F(CorvaneProgramTest, WithATrayHostTheItemRegistersThereAndRelinkStillComesFirst) {
  const fs::path watcherLog = dir / "watcher.log";
  auto watcherText = [&] { return fs::exists(watcherLog) ? testsupport::readFile(watcherLog.string()) : std::string(); };
  testsupport::BackgroundProcess watcher({(testsupport::binaryDir() / "tests/status-notifier-watcher").string(),
                                          watcherLog.string()},
                                         options());
  ASSERT_TRUE(waitFor([&] { return watcherText().find("ready\n") != std::string::npos; })) << "no tray host";
  testsupport::BackgroundProcess app(corvane(), options());
  ASSERT_TRUE(waitFor([&] { return watcherText().find("item ") != std::string::npos; })) << watcherText();
  // A host reading the item back finds it active.
  ASSERT_TRUE(waitFor([&] { return watcherText().find("status ") != std::string::npos; })) << watcherText();
  EXPECT_NE(watcherText().find("id Corvane\nstatus Active\n"), std::string::npos) << watcherText();
  ASSERT_TRUE(waitFor([&] { return !logText().empty(); }));
  EXPECT_EQ(logText().rfind("relink\n", 0), 0u) << logText();
  // The item lives in the tray: no stand-in button window.
  EXPECT_FALSE(windowShown(*this, "Corvane")) << "a stand-in button beside a tray";
}

// In an XEmbed tray on a light and on a dark panel, the item's mark stands out from the panel by
// at least 3 : 1 in every pixel, as the screen shows it; when the panel then turns to the other
// colour (a theme switch), the mark follows within seconds.
TEST_F(CorvaneProgramTest, InAnXEmbedTrayTheItemReadsOnALightAndADarkPanelAndFollowsItsChange) {
  dir.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\n");
  const QImage mark = corvane::shell::markIcon(1, Qt::black);
  int cells = 0;
  for (int y = 0; y < mark.height(); ++y)
    for (int x = 0; x < mark.width(); ++x)
      if (mark.pixelColor(x, y).alpha() != 0) ++cells;
  // The icon's 22 x 22 slot, 4 pixels into the panel at the top left of the screen: the pixels
  // that are not the panel's are the mark's, each with its contrast against the panel.
  const auto markReads = [&](const QColor& panel, std::vector<double>& contrasts) {
    const QImage screen = screenShot();
    if (screen.isNull()) return false;
    contrasts.clear();
    for (int y = 4; y < 26; ++y)
      for (int x = 4; x < 26; ++x)
        if (screen.pixelColor(x, y) != panel) contrasts.push_back(corvane::shell::contrastRatio(screen.pixelColor(x, y), panel));
    return static_cast<int>(contrasts.size()) == cells && *std::min_element(contrasts.begin(), contrasts.end()) >= 3.0;
  };
  const std::vector<std::string> colours = {"#f6f5f4", "#2b2b2b"};
  for (std::size_t first = 0; first < colours.size(); ++first) {
    const std::string& then = colours[1 - first];
    testsupport::BackgroundProcess tray(
        {(testsupport::binaryDir() / "tests/xembed-tray").string(), colours[first], then}, options());
    ASSERT_EQ(tray.readLine(60s).value_or(""), "ready");
    testsupport::BackgroundProcess app(corvane(), options());
    ASSERT_EQ(tray.readLine(60s).value_or("").rfind("docked ", 0), 0u) << "the item did not dock";
    for (const std::string& colour : {colours[first], then}) {
      if (colour == then) {
        kill(tray.pid(), SIGUSR1);
        ASSERT_EQ(tray.readLine(60s).value_or(""), "colour " + then);
      }
      const QColor panel(QString::fromStdString(colour));
      std::vector<double> contrasts;
      const bool read = waitFor([&] { return markReads(panel, contrasts); });
      ASSERT_EQ(static_cast<int>(contrasts.size()), cells) << "on " << colour << " after " << colours[first];
      EXPECT_TRUE(read) << "on " << colour << " after " << colours[first] << " the weakest pixel stands out "
                        << *std::min_element(contrasts.begin(), contrasts.end()) << " : 1";
    }
  }
}

TEST_F(CorvaneProgramTest, WithoutATrayHostAStandInButtonShowsTheItem) {
  if (!testsupport::programAvailable("xdotool")) GTEST_SKIP() << "xdotool is missing";
  testsupport::BackgroundProcess app(corvane(), options());
  ASSERT_TRUE(waitFor([&] { return !logText().empty(); }));
  EXPECT_EQ(logText().rfind("relink\n", 0), 0u) << logText();
  EXPECT_TRUE(waitFor([&] { return windowShown(*this, "Corvane"); })) << "no stand-in button";
}

TEST_F(CorvaneProgramTest, TheQuickControlsSnapshotIsWrittenDayAndNightAndRunsNothing) {
  for (const bool night : {false, true}) {
    const fs::path out = dir / (night ? "quick-night.png" : "quick-day.png");
    std::vector<std::string> arguments = {"--snapshot-quib", out.string()};
    if (night) arguments.push_back("night");
    const testsupport::ProcessResult result = testsupport::runProcess(corvane(arguments), options());
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    const QImage image(QString::fromStdString(out.string()));
    ASSERT_FALSE(image.isNull()) << out;
    EXPECT_EQ(image.width(), 644);  // the 320-point card and its 1-point margins, at scale 2
    // The card's paper in the body's middle: light by day, dark at night.
    const QColor paper = image.pixelColor(image.width() / 2, image.height() - 150);
    EXPECT_EQ(paper.lightness() < 128, night) << paper.name().toStdString();
  }
  // Given "--snapshot-quib" and "--snapshot" with their paths, only the card is written.
  const testsupport::ProcessResult both = testsupport::runProcess(
      corvane({"--snapshot", (dir / "panel.png").string(), "--snapshot-quib", (dir / "card.png").string()}), options());
  EXPECT_EQ(both.exitStatus, 0);
  EXPECT_TRUE(fs::exists(dir / "card.png"));
  EXPECT_FALSE(fs::exists(dir / "panel.png"));
  // An unwritable path writes nothing and ends with 1, saying so.
  const testsupport::ProcessResult unwritable =
      testsupport::runProcess(corvane({"--snapshot-quib", (dir / "missing/x.png").string()}), options());
  EXPECT_EQ(unwritable.exitStatus, 1);
  EXPECT_NE(unwritable.standardError.find("could not be written to " + (dir / "missing/x.png").string()), std::string::npos)
      << unwritable.standardError;
  EXPECT_TRUE(logText().empty()) << "ran " << logText();
}

TEST_F(CorvaneProgramTest, TheSnapshotSwitchWritesThePanelDayOrNightAndRunsNothing) {
  double lightness[2] = {0, 0};
  for (const bool night : {false, true}) {
    const fs::path out = dir / (night ? "night.png" : "day.png");
    std::vector<std::string> arguments = {"--snapshot", out.string()};
    if (night) arguments.push_back("night");
    const testsupport::ProcessResult result = testsupport::runProcess(corvane(arguments), options());
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    const QImage image(QString::fromStdString(out.string()));
    ASSERT_FALSE(image.isNull()) << out;
    EXPECT_EQ(image.size(), QSize(760, 1720));  // 380 x 860 at scale 2
    double sum = 0;
    for (int y = 0; y < image.height(); y += 10) {
      for (int x = 0; x < image.width(); x += 10) sum += image.pixelColor(x, y).lightnessF();
    }
    lightness[night ? 1 : 0] = sum;
  }
  EXPECT_GT(lightness[0], lightness[1] * 1.5) << "the night picture is not darker";
  EXPECT_TRUE(logText().empty()) << "a snapshot ran " << logText();

  // A folder that cannot be written: nothing written, status 1 and a word on standard error.
  const testsupport::ProcessResult failed =
      testsupport::runProcess(corvane({"--snapshot", (dir / "missing/folder/out.png").string()}), options());
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_NE(failed.standardError.find("could not be written to " + (dir / "missing/folder/out.png").string()),
            std::string::npos)
      << failed.standardError;
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // Without its path (last, or before another switch): the usage on standard error, status 2,
  // and nothing started.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--snapshot"}, std::vector<std::string>{"--snapshot", "--preview"}}) {
    const testsupport::ProcessResult usage = testsupport::runProcess(corvane(arguments), options());
    EXPECT_EQ(usage.exitStatus, 2);
    EXPECT_EQ(usage.standardError.rfind("Corvane: --snapshot takes the path of the PNG file to write\nusage: Corvane", 0), 0u)
        << usage.standardError;
    EXPECT_EQ(usage.standardOutput, "");
  }
}

bool windowShown(const CorvaneProgramTest& test, const std::string& name) {
  testsupport::ProcessOptions o = test.options();
  o.timeout = 60s;
  return !testsupport::runProcess({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, o)
              .standardOutput.empty();
}

using DuckWindowTest = CorvaneProgramTest;

TEST_F(DuckWindowTest, PreviewQuibShowsOnlyTheMenuAtThePointer) {
  if (!testsupport::programAvailable("xdotool") || !testsupport::programAvailable("xsetroot")) {
    GTEST_SKIP() << "xdotool or xsetroot is missing";
  }
  session->paintDesktop("#3a7ca5");
  x({"mousemove", "--sync", "700", "600"});
  testsupport::BackgroundProcess app(corvane({"--preview-quib"}), options());
  std::string menu;
  ASSERT_TRUE(waitFor([&] { return !(menu = visible("Corvane quick controls")).empty(); })) << "no menu";
  // Beside the pointer (where the server put it): 24 left of it, its bottom 8 above it.
  const std::string pointer = x({"getmouselocation", "--shell"});
  const int pointerX = std::stoi(pointer.substr(pointer.find("X=") + 2));
  const int pointerY = std::stoi(pointer.substr(pointer.find("Y=") + 2));
  const auto [left, top] = position(menu);
  EXPECT_EQ(left, pointerX - 24);
  const std::string geometry = x({"getwindowgeometry", "--shell", menu});
  const auto height = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
  EXPECT_EQ(top + height, pointerY - 8);
  // Without a compositor the desktop shows around the card's rounded corners.
  const QColor desktop(0x3a, 0x7c, 0xa5);
  const auto width = std::stoi(geometry.substr(geometry.find("WIDTH=") + 6));
  QImage picture;
  EXPECT_TRUE(waitFor([&] {
    picture = screenShot();
    return !picture.isNull() && picture.pixelColor(left + 1, top + 1) == desktop &&
           picture.pixelColor(left + width - 2, top + height - 2) == desktop;
  })) << "the card's corners are " << picture.pixelColor(left + 1, top + 1).name().toStdString() << " and "
           << picture.pixelColor(left + width - 2, top + height - 2).name().toStdString();
  EXPECT_NE(picture.pixelColor(left + width / 2, top + height / 2), desktop);
  // No duck, no tray item, no start-up commands.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(visible("Quib").empty());
  EXPECT_TRUE(visible("Corvane").empty());
  EXPECT_TRUE(logText().empty()) << logText();
}

// Under a window manager that honours the EWMH hints and without a compositor: the duck is no
// task, is on every workspace, never takes the keyboard, and the desktop shows around it.
TEST_F(DuckWindowTest, UnderAWindowManagerItIsNoTaskStaysOnEveryWorkspaceAndShowsTheDesktopAround) {
  if (!testsupport::programAvailable("xdotool") || !testsupport::programAvailable("xsetroot")) {
    GTEST_SKIP() << "xdotool or xsetroot is missing";
  }
  if (!testsupport::DesktopSession::windowManagerAvailable()) GTEST_SKIP() << "openbox is missing";
  session->startWindowManager();
  session->paintDesktop("#3a7ca5");
  const QColor desktop(0x3a, 0x7c, 0xa5);
  dir.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\n");
  testsupport::BackgroundProcess app(corvane(), options());
  std::string duck;
  ASSERT_TRUE(waitFor([&] { return !(duck = visible("Quib")).empty(); })) << "no duck window";
  EXPECT_EQ(testsupport::missingOverlayHints(*session, duck), std::vector<std::string>{});

  // The screen as shown: the duck's 180 x 160 window at its place, the duck and its water in the
  // lower part, clear above and beside them.
  const auto [left, top] = position(duck);
  // How many of the window's pixels show something other than the desktop.
  const auto drawn = [&](const QImage& picture) {
    int count = 0;
    for (int y = 0; y < 160; ++y)
      for (int x = 0; x < 180; ++x)
        if (picture.pixelColor(left + x, top + y) != desktop) ++count;
    return count;
  };
  QImage picture;
  ASSERT_TRUE(waitFor([&] {
    picture = screenShot();
    return !picture.isNull() && picture.pixelColor(left, top) == desktop;
  })) << "the window's corner is " << (picture.isNull() ? "unread" : picture.pixelColor(left, top).name().toStdString());
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {179, 0}, {0, 159}, {179, 159}, {90, 20}}) {
    EXPECT_EQ(picture.pixelColor(left + x, top + y).name().toStdString(), desktop.name().toStdString()) << x << "," << y;
  }
  // The duck itself is drawn: a good part of the window, but far from all of it.
  EXPECT_GT(drawn(picture), 1000);
  EXPECT_LT(drawn(picture), 180 * 160 / 2);

  // The window manager switches after xdotool has asked it to: asked until it says so.
  std::string current;
  EXPECT_TRUE(waitFor([&] {
    x({"set_desktop", "3"});
    current = session->run({"xprop", "-root", "_NET_CURRENT_DESKTOP"});
    return current == "_NET_CURRENT_DESKTOP(CARDINAL) = 3\n";
  })) << current;
  EXPECT_EQ(visible("Quib"), duck) << "not on the other workspace";
}

// Under a window manager that honours the EWMH hints: the drop-down panel is no task, is left out
// of the pager and is on every workspace, so it opens on the one in view; it takes the keyboard.
TEST_F(DuckWindowTest, UnderAWindowManagerThePanelIsNoTaskAndOpensOnTheWorkspaceInView) {
  if (!testsupport::programAvailable("xdotool") || !testsupport::programAvailable("xprop")) {
    GTEST_SKIP() << "xdotool or xprop is missing";
  }
  if (!testsupport::DesktopSession::windowManagerAvailable()) GTEST_SKIP() << "openbox is missing";
  session->startWindowManager();
  dir.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\n");
  // On the third workspace, where the panel opens at start. Asked again until the window manager
  // has switched: one that has only just taken the screen may not have its workspaces yet.
  EXPECT_TRUE(waitFor([&] {
    x({"set_desktop", "2"});
    return session->run({"xprop", "-root", "_NET_CURRENT_DESKTOP"}) == "_NET_CURRENT_DESKTOP(CARDINAL) = 2\n";
  }));
  testsupport::BackgroundProcess app(corvane({"--preview"}), options());
  std::string panel;
  ASSERT_TRUE(waitFor([&] {
    std::istringstream ids(x({"search", "--onlyvisible", "--name", "^Corvane$"}));
    for (std::string id; std::getline(ids, id);)
      if (geometry(id, "WIDTH") == 380) panel = id;
    return !panel.empty();
  })) << "no panel\n" << desktopState();
  EXPECT_EQ(testsupport::missingOverlayHints(*session, panel, true), std::vector<std::string>{});
}

// At every desktop scale, whether set by the toolkit's scale factor or by the X resources' Xft.dpi,
// the app starts and keeps running with the duck shown at that scale, cut to the duck on a desktop
// without a compositor, and opens its panel at that scale, cut to its rounded card.
TEST_F(DuckWindowTest, AtEveryDesktopScaleItRunsWithTheDuckCutAndOpensThePanel) {
  if (!testsupport::programAvailable("xdotool") || !testsupport::programAvailable("xsetroot") ||
      !testsupport::programAvailable("xrdb")) {
    GTEST_SKIP() << "xdotool, xsetroot or xrdb is missing";
  }
  struct Scale {
    std::string name;
    std::optional<std::string> factor;  // QT_SCALE_FACTOR
    std::optional<std::string> dpi;     // Xft.dpi
    double scale;                       // device pixels a point
  };
  const std::vector<Scale> scales = {{"QT_SCALE_FACTOR 1.25", "1.25", {}, 1.25},
                                     {"QT_SCALE_FACTOR 1.5", "1.5", {}, 1.5},
                                     {"QT_SCALE_FACTOR 2", "2", {}, 2},
                                     {"Xft.dpi 192", {}, "192", 2}};
  const QColor desktop(0x3a, 0x7c, 0xa5);
  for (const Scale& at : scales) {
    SCOPED_TRACE(at.name);
    // A display of its own, as large as a laptop's HiDPI screen, its X resources saying the dpi.
    session = std::make_unique<testsupport::DesktopSession>("2880x1800");
    for (const auto& [variable, value] : session->clientEnvironment()) environment[variable] = value;
    environment["QT_SCALE_FACTOR"] = at.factor;
    if (at.dpi) {
      session->run({"xrdb", "-nocpp", "-merge", dir.write("resources", "Xft.dpi: " + *at.dpi + "\n").string()});
    }
    session->paintDesktop("#3a7ca5");
    // The duck left of where the panel opens; the panel shown at once.
    dir.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\npetOrigin=\"{40, 300}\"\n");
    testsupport::BackgroundProcess app(corvane({"--preview"}), options());
    const auto points = [&](int length) { return static_cast<int>(std::lround(length * at.scale)); };

    std::string duck;
    ASSERT_TRUE(waitFor([&] { return !(duck = visible("Quib")).empty(); })) << "no duck window\n" << desktopState();
    EXPECT_EQ(geometry(duck, "WIDTH"), points(180));
    EXPECT_EQ(geometry(duck, "HEIGHT"), points(160));
    // The panel: of the windows named "Corvane" (the tray's stand-in button is one), the one as wide
    // as the panel's 380 points.
    std::string panel;
    const bool opened = waitFor([&] {
      std::istringstream ids(x({"search", "--onlyvisible", "--name", "^Corvane$"}));
      for (std::string id; std::getline(ids, id);)
        if (geometry(id, "WIDTH") == points(380)) panel = id;
      return !panel.empty();
    });
    ASSERT_TRUE(opened) << "no panel\n" << desktopState();

    // The screen as shown once the duck has been cut: its window's corners and the air above the
    // duck show the desktop, the duck and its water a good part of the rest.
    const auto [left, top] = position(duck);
    QImage picture;
    ASSERT_TRUE(waitFor([&] {
      picture = screenShot();
      return !picture.isNull() && picture.pixelColor(left, top) == desktop;
    })) << "the duck window's corner is "
             << (picture.isNull() ? "unread" : picture.pixelColor(left, top).name().toStdString());
    const int width = points(180), height = points(160);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}, {width / 2, height / 8}}) {
      EXPECT_EQ(picture.pixelColor(left + x, top + y).name().toStdString(), desktop.name().toStdString()) << x << "," << y;
    }
    // The panel's card has rounded corners, around which the desktop shows too (the pixels two
    // points in from a corner, well outside the 22-point rounding); its middle shows the card. The
    // panel opens under the tray's stand-in button, never over it, so all four corners show it.
    const auto [panelLeft, panelTop] = position(panel);
    const int panelWidth = points(380), panelHeight = geometry(panel, "HEIGHT");
    EXPECT_TRUE(waitFor([&] {
      picture = screenShot();
      return !picture.isNull() && picture.pixelColor(panelLeft, panelTop) == desktop;
    })) << "the panel's corner is " << picture.pixelColor(panelLeft, panelTop).name().toStdString();
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{
             {points(2), points(2)}, {panelWidth - 1 - points(2), points(2)}, {points(2), panelHeight - 1 - points(2)},
             {panelWidth - 1 - points(2), panelHeight - 1 - points(2)}}) {
      EXPECT_EQ(picture.pixelColor(panelLeft + x, panelTop + y).name().toStdString(), desktop.name().toStdString())
          << "panel " << x << "," << y;
    }
    EXPECT_NE(picture.pixelColor(panelLeft + panelWidth / 2, panelTop + panelHeight / 2), desktop);
    int drawn = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (picture.pixelColor(left + x, top + y) != desktop) ++drawn;
    EXPECT_GT(drawn, 1000 * at.scale * at.scale);
    EXPECT_LT(drawn, width * height / 2);

    // Still running a while later: past the tray ink's first look, with the duck's frames going on.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(app.running()) << "the app ended";
    EXPECT_EQ(visible("Quib"), duck);
  }
}

// Under a window manager, on a laptop's screen at desktop scale 1.25 and on a large one at scale
// 1, over 20 starts: the drop-down panel opens right under the tray's stand-in button (where the
// X server shows the button), 6 points below it, centred under it as far as the screen's edge
// allows, every time, and no larger than the screen below it.
TEST_F(DuckWindowTest, OverTwentyStartsThePanelOpensUnderTheStandInButton) {
  if (!testsupport::programAvailable("xdotool")) GTEST_SKIP() << "xdotool is missing";
  if (!testsupport::DesktopSession::windowManagerAvailable()) GTEST_SKIP() << "openbox is missing";
  struct Screen {
    std::string size;
    std::string factor;
    double scale;
    int width, height;
  };
  for (const Screen& at : {Screen{"1920x1080", "1.25", 1.25, 1920, 1080}, Screen{"2880x1800", "1", 1, 2880, 1800}}) {
    session = std::make_unique<testsupport::DesktopSession>(at.size);
    session->startWindowManager();
    for (const auto& [variable, value] : session->clientEnvironment()) environment[variable] = value;
    environment["QT_SCALE_FACTOR"] = at.factor;
    const auto points = [&](double length) { return static_cast<int>(std::lround(length * at.scale)); };
    for (int start = 1; start <= 10; ++start) {
      SCOPED_TRACE(at.size + " at " + at.factor + ", start " + std::to_string(start));
      dir.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\nshowPet=false\n");
      testsupport::BackgroundProcess app(corvane({"--preview"}), options());
      // Of the windows named "Corvane", the panel is the one as wide as its 380 points.
      std::string button, panel;
      ASSERT_TRUE(waitFor([&] {
        button.clear();
        panel.clear();
        std::istringstream ids(x({"search", "--onlyvisible", "--name", "^Corvane$"}));
        for (std::string id; std::getline(ids, id);) (geometry(id, "WIDTH") == points(380) ? panel : button) = id;
        return !panel.empty() && !button.empty();
      })) << "no panel or no button\n" << desktopState();
      const auto [buttonLeft, buttonTop] = position(button);
      const int buttonWidth = geometry(button, "WIDTH"), buttonHeight = geometry(button, "HEIGHT");
      const auto [panelLeft, panelTop] = position(panel);
      const int panelHeight = geometry(panel, "HEIGHT");
      // Under the button, within the screen (Qt's points rounded to device pixels: 2 of slack).
      EXPECT_NEAR(panelTop, buttonTop + buttonHeight + points(6), 2) << desktopState();
      const int centred = buttonLeft + buttonWidth / 2 - points(190);
      EXPECT_NEAR(panelLeft, std::min(centred, at.width - points(8) - points(380)), 2) << desktopState();
      EXPECT_GT(panelLeft, at.width / 2) << "the panel opened away from the button";
      EXPECT_LE(panelTop + panelHeight, at.height - points(6) + 2);
      app.stop();
    }
  }
}

TEST_F(DuckWindowTest, TheDuckIsDraggedAndItsMenuOpensAndClosesWithEscAndOutsideClicks) {
  if (!testsupport::programAvailable("xdotool")) GTEST_SKIP() << "xdotool is missing";
  // Not a first run, so the settings stay shut.
  fs::create_directories(dir / "home/.config");
  dir.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\n");
  testsupport::BackgroundProcess app(corvane(), options());
  std::string duck;
  ASSERT_TRUE(waitFor([&] { return !(duck = visible("Quib")).empty(); })) << "no duck window\n" << desktopState();
  // At first 200 from the right and 20 above the bottom of the 1512 x 982 screen (no panels).
  const auto [left, top] = position(duck);
  EXPECT_EQ(left, 1512 - 200);
  EXPECT_EQ(top, 982 - 20 - 160);

  // Drag it 100 left and 50 up by a point on the duck.
  const int grabX = left + 90, grabY = top + 130;
  x({"mousemove", "--sync", std::to_string(grabX), std::to_string(grabY)});
  x({"mousedown", "1"});
  for (int step = 1; step <= 5; ++step) {
    x({"mousemove", "--sync", std::to_string(grabX - 20 * step), std::to_string(grabY - 10 * step)});
  }
  x({"mouseup", "1"});
  ASSERT_TRUE(waitFor([&] { return defaultsText().find("petOrigin") != std::string::npos; })) << defaultsText();
  EXPECT_NE(defaultsText().find("petOrigin=\"{" + std::to_string(left - 100) + ", " + std::to_string(top - 50) + "}\""),
            std::string::npos)
      << defaultsText();
  EXPECT_TRUE(waitFor([&] { return position(duck) == std::make_pair(left - 100, top - 50); }));
  EXPECT_EQ(logText().find("read"), std::string::npos) << "a drag read: " << logText();

  // A right click opens the menu beside the pointer; Esc closes it. A menu just closed may still
  // hold the pointer while the busy app unwinds it, and a click in that moment goes to the closing
  // menu: as a user would, the test clicks again (a menu that never opens still fails).
  const auto rightClickOpensTheMenu = [&] {
    for (int attempt = 0; attempt < 3; ++attempt) {
      x({"click", "3"});
      if (waitFor([&] { return !visible("Corvane quick controls").empty(); })) return true;
    }
    return false;
  };
  const int duckX = left - 100 + 90, duckY = top - 50 + 130;
  x({"mousemove", "--sync", std::to_string(duckX), std::to_string(duckY)});
  ASSERT_TRUE(rightClickOpensTheMenu()) << "no menu\n" << desktopState();
  x({"key", "Escape"});
  EXPECT_TRUE(waitFor([&] { return visible("Corvane quick controls").empty(); }))
      << "Esc left it open\n" << desktopState();

  // Opened again, a click outside it (on the bare desktop) closes it.
  ASSERT_TRUE(rightClickOpensTheMenu()) << "no menu again\n" << desktopState();
  x({"mousemove", "--sync", "40", "40"});
  x({"click", "1"});
  EXPECT_TRUE(waitFor([&] { return visible("Corvane quick controls").empty(); })) 
      << "an outside click left it open\n" << desktopState();
  // The menu's own commands were not run by any of this.
  EXPECT_EQ(logText().find("stop"), std::string::npos) << logText();

  // A click on the duck reads the current tab; a double click jumps to the talking tab.
  x({"mousemove", "--sync", std::to_string(duckX), std::to_string(duckY)});
  x({"click", "1"});
  EXPECT_TRUE(waitFor([&] { return lines("read") == 1; })) << desktopState();
  // Two clicks 30 ms apart; on a machine so busy that they arrive further apart than the
  // double-click interval they are two single clicks, so the double click is tried again.
  bool jumped = false;
  for (int attempt = 0; attempt < 3 && !jumped; ++attempt) {
    std::this_thread::sleep_for(800ms);  // past the double-click interval
    const int readsBefore = lines("read");
    x({"click", "--repeat", "2", "--delay", "30", "1"});
    jumped = waitFor([&] { return lines("jump") == 1; });
    std::this_thread::sleep_for(800ms);
    if (jumped) {
      EXPECT_EQ(lines("read"), readsBefore) << "a double click also read: " << logText();
    }
  }
  EXPECT_TRUE(jumped) << desktopState();
  const int readsSoFar = lines("read");

  // With the menu open, a click on the duck closes the menu and still reads.
  ASSERT_TRUE(rightClickOpensTheMenu()) << "no menu over the duck\n" << desktopState();
  x({"click", "1"});
  EXPECT_TRUE(waitFor([&] { return visible("Corvane quick controls").empty(); })) 
      << "the duck's click left it open\n" << desktopState();
  EXPECT_TRUE(waitFor([&] { return lines("read") == readsSoFar + 1; }))
      << "the click did not reach the duck\n" << desktopState();
}

}  // namespace

namespace {

TEST_F(CorvaneProgramTest, SettingsOpenOnAskingOnTheRequestedPage) {
  dir.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\n");
  {
    // Not the first run and nothing asked: no settings window.
    testsupport::BackgroundProcess app(corvane(), options());
    ASSERT_TRUE(waitFor([&] { return !logText().empty(); }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(logText(), "relink\n");
  }
  fs::remove(dir / "standin.log");
  testsupport::BackgroundProcess app(corvane({"--settings", "--page=feedback"}), options());
  // The window appears (usage) on the feedback page (its details are asked for).
  ASSERT_TRUE(waitFor([&] {
    const std::string log = logText();
    return log.find("usage\n") != std::string::npos && log.find("feedback details\n") != std::string::npos;
  })) << logText();
  testsupport::ProcessOptions search = options();
  search.timeout = 60s;
  const testsupport::ProcessResult found =
      testsupport::runProcess({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^Corvane Settings$",
                               "getwindowgeometry"},
                              search);
  EXPECT_EQ(found.exitStatus, 0) << found.standardError;
  EXPECT_NE(found.standardOutput.find("Geometry: 820x620"), std::string::npos) << found.standardOutput;
}

TEST_F(CorvaneProgramTest, ALaterStartAskingForSettingsOpensThemInTheRunningInstance) {
  if (!testsupport::programAvailable("xdotool")) GTEST_SKIP() << "xdotool is missing";
  dir.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\n");
  testsupport::BackgroundProcess app(corvane(), options());
  ASSERT_TRUE(waitFor([&] { return logText() == "relink\n"; })) << logText();

  const testsupport::ProcessResult later = testsupport::runProcess(corvane({"--settings", "--page=feedback"}), options());
  EXPECT_EQ(later.exitStatus, 0);
  EXPECT_EQ(later.standardError.find("already running"), std::string::npos) << later.standardError;
  // The running instance opens its window (usage) on the feedback page (its details are asked for).
  ASSERT_TRUE(waitFor([&] {
    const std::string log = logText();
    return log.find("usage\n") != std::string::npos && log.find("feedback details\n") != std::string::npos;
  })) << logText();
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(waitFor([&] { return windowShown(*this, "Corvane Settings"); }));
}

TEST_F(CorvaneProgramTest, ALaterStartAskingForTheVoicesOpensTheVoicesStep) {
  dir.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\n");
  testsupport::BackgroundProcess app(corvane(), options());
  ASSERT_TRUE(waitFor([&] { return logText() == "relink\n"; })) << logText();

  const testsupport::ProcessResult later = testsupport::runProcess(corvane({"--settings", "--page=voices"}), options());
  EXPECT_EQ(later.exitStatus, 0);
  // The running instance opens its window (usage) on the Voices step of Voice & summary, whose
  // voice list is asked of the hook script ("voices"); the summary step asks nothing of it.
  EXPECT_TRUE(waitFor([&] { return lines("usage") >= 1 && lines("voices") == 1; })) << logText();
  EXPECT_TRUE(app.running());
}

}  // namespace

namespace {

// The welcome tour inside "Corvane Settings", driven through XTest and looked at in pictures of
// the window as the X server shows it.

// The screen a picture of the settings window shows the tour on, read from its progress dots: they
// sit on the footer's middle line, 189 above the window's bottom (150 of pond, 6 of padding and
// half of the 66-high footer), filled with ink up to the current screen, whose dot is 26 wide (the
// others 10). -1 when the picture holds no such row of dots.
int tourScreenIn(const QImage& picture) {
  if (picture.isNull() || picture.height() < 200) return -1;
  const int y = picture.height() - 189;
  std::vector<int> filled;  // widths of the ink runs long enough to be filled dots
  int run = 0;
  for (int x = 0; x <= picture.width() / 2; ++x) {
    if (x < picture.width() / 2 && picture.pixelColor(x, y).lightness() < 90) {
      ++run;
      continue;
    }
    if (run >= 6) filled.push_back(run);
    run = 0;
  }
  if (filled.empty() || filled.size() > 8 || std::abs(filled.back() - 26) > 1) return -1;
  for (std::size_t i = 0; i + 1 < filled.size(); ++i)
    if (std::abs(filled[i] - 10) > 1) return -1;
  return static_cast<int>(filled.size()) - 1;
}

// Pixels of the voice orange above the footer: the practice screen's key caps turn that colour once
// pressed, and little else there has it.
int orangeAboveFooter(const QImage& picture) {
  int count = 0;
  for (int y = 0; y < picture.height() - 150 - 72; ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      if (std::abs(c.red() - 255) < 8 && std::abs(c.green() - 140) < 8 && std::abs(c.blue() - 61) < 8) ++count;
    }
  return count;
}

class TourProgramTest : public CorvaneProgramTest {
 protected:
  void SetUp() override {
    CorvaneProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!testsupport::programAvailable("xdotool")) GTEST_SKIP() << "xdotool is missing";
    // Not the first run (the tour comes from the argument alone), in the day look.
    dir.write("home/.config/com.morvessa.corvane.ini", "[General]\nsetupShown=true\npanelLook=day\n");
  }

  // A picture of the window as shown now; a null picture when it cannot be taken.
  QImage picture(const std::string& window) const {
    const fs::path file = dir / "window.png";
    fs::remove(file);
    testsupport::ProcessOptions o = options();
    o.timeout = 60s;
    const testsupport::ProcessResult grabbed =
        testsupport::runProcess({(testsupport::binaryDir() / "tests/window-grab").string(), window, file.string()}, o);
    if (grabbed.exitStatus != 0) return {};
    return QImage(QString::fromStdString(file.string()));
  }
  int tourScreen(const std::string& window) const { return tourScreenIn(picture(window)); }

  // The window's smallest size as the program asks the X server for it, e.g. "880 by 680".
  std::string minimumSize(const std::string& window) const {
    testsupport::ProcessOptions o = options();
    o.timeout = 60s;
    const std::string hints = testsupport::runProcess({"xprop", "-id", window, "WM_NORMAL_HINTS"}, o).standardOutput;
    static const std::string key = "program specified minimum size: ";
    const auto at = hints.find(key);
    return at == std::string::npos ? std::string() : hints.substr(at + key.size(), hints.find('\n', at) - at - key.size());
  }

  // Starts the program with "--tour=3" and waits for the tour on screen 3 in a settings window
  // grown to the tour's 880 x 680, which then has the keyboard.
  std::string startOnScreenThree(std::unique_ptr<testsupport::BackgroundProcess>& app) {
    app = std::make_unique<testsupport::BackgroundProcess>(corvane({"--tour=3"}), options());
    std::string settings;
    if (!waitFor([&] { return !(settings = visible("Corvane Settings")).empty(); })) {
      ADD_FAILURE() << "no settings window";
      return {};
    }
    EXPECT_TRUE(waitFor([&] { return geometry(settings, "WIDTH") == 880 && geometry(settings, "HEIGHT") == 680; }))
        << "the window kept " << geometry(settings, "WIDTH") << " x " << geometry(settings, "HEIGHT");
    EXPECT_EQ(minimumSize(settings), "880 by 680");
    EXPECT_TRUE(waitFor([&] { return tourScreen(settings) == 3; })) << "shown: " << tourScreen(settings);
    x({"windowfocus", "--sync", settings});
    return settings;
  }
};

TEST_F(TourProgramTest, ItStartsOnTheAskedScreenAndReturnOnTheLastOneOpensThePanel) {
  std::unique_ptr<testsupport::BackgroundProcess> app;
  const std::string settings = startOnScreenThree(app);
  ASSERT_FALSE(settings.empty());
  // Away from the practice screen the read key reads as usual.
  x({"key", "ctrl+alt+r"});
  EXPECT_TRUE(waitFor([&] { return lines("read") == 1; })) << logText();

  for (int screen = 4; screen <= 6; ++screen) {
    x({"key", "Return"});
    ASSERT_TRUE(waitFor([&] { return tourScreen(settings) == screen; })) << "not on screen " << screen;
  }
  // On the practice screen the tour takes the read key: its caps turn orange and nothing is read.
  EXPECT_LT(orangeAboveFooter(picture(settings)), 200);
  x({"key", "ctrl+alt+r"});
  EXPECT_TRUE(waitFor([&] { return orangeAboveFooter(picture(settings)) > 1000; })) << "the caps stayed plain";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(lines("read"), 1) << logText();

  x({"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return tourScreen(settings) == 7; }));
  EXPECT_EQ(lines("focused"), 0) << "the panel opened before the end: " << logText();

  // Return on the last screen closes the settings window and opens the panel (which asks for the
  // focused tab) 0.35 s later.
  const auto pressed = std::chrono::steady_clock::now();
  x({"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return lines("focused") == 1; })) << logText();
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, 300ms);
  EXPECT_TRUE(visible("Corvane Settings").empty()) << "the settings window stayed open";
  EXPECT_TRUE(app->running());
}

TEST_F(TourProgramTest, ALaterStartAskingForTheTourShowsItInTheRunningInstance) {
  // Running without a settings window: "--tour=2" handed over builds the window with the tour on
  // screen 2, grown to the tour's size, as a first start with it would.
  testsupport::BackgroundProcess app(corvane(), options());
  ASSERT_TRUE(waitFor([&] { return logText() == "relink\n"; })) << logText();
  const testsupport::ProcessResult later = testsupport::runProcess(corvane({"--tour=2"}), options());
  EXPECT_EQ(later.exitStatus, 0);
  EXPECT_EQ(later.standardError.find("already running"), std::string::npos) << later.standardError;
  std::string settings;
  ASSERT_TRUE(waitFor([&] { return !(settings = visible("Corvane Settings")).empty(); })) << "no settings window";
  EXPECT_TRUE(waitFor([&] { return tourScreen(settings) == 2; })) << "shown: " << tourScreen(settings);
  EXPECT_TRUE(waitFor([&] { return geometry(settings, "WIDTH") == 880 && geometry(settings, "HEIGHT") == 680; }))
      << "the window kept " << geometry(settings, "WIDTH") << " x " << geometry(settings, "HEIGHT");

  // Closed with Esc, the window shows its pages; a plain "--tour" then starts the tour again on its
  // first screen in the same window, and "--tour=5" while it shows moves it to screen 5.
  x({"windowfocus", "--sync", settings});
  x({"key", "Escape"});
  ASSERT_TRUE(waitFor([&] { return tourScreen(settings) == -1; })) << "the tour is still shown";
  EXPECT_EQ(testsupport::runProcess(corvane({"--tour"}), options()).exitStatus, 0);
  EXPECT_TRUE(waitFor([&] { return tourScreen(settings) == 0; })) << "shown: " << tourScreen(settings);
  EXPECT_EQ(testsupport::runProcess(corvane({"--tour=5"}), options()).exitStatus, 0);
  EXPECT_TRUE(waitFor([&] { return tourScreen(settings) == 5; })) << "shown: " << tourScreen(settings);
  EXPECT_EQ(visible("Corvane Settings"), settings) << "another settings window opened";
  EXPECT_TRUE(app.running());
}

TEST_F(TourProgramTest, EscClosesOnlyTheTour) {
  std::unique_ptr<testsupport::BackgroundProcess> app;
  const std::string settings = startOnScreenThree(app);
  ASSERT_FALSE(settings.empty());
  x({"key", "Escape"});
  // The settings window stays, at the size the tour gave it, with its own smallest size back.
  ASSERT_TRUE(waitFor([&] { return minimumSize(settings) == "700 by 520"; })) << minimumSize(settings);
  EXPECT_EQ(visible("Corvane Settings"), settings);
  EXPECT_EQ(geometry(settings, "WIDTH"), 880);
  EXPECT_EQ(geometry(settings, "HEIGHT"), 680);
  // The smallest size is set as the tour closes; the window's picture follows with its next paint.
  EXPECT_TRUE(waitFor([&] { return tourScreen(settings) == -1; })) << "the tour is still shown";
  // Return no longer belongs to the tour: nothing finishes.
  x({"key", "Return"});
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(visible("Corvane Settings"), settings);
  EXPECT_EQ(lines("focused"), 0) << logText();
}

}  // namespace
