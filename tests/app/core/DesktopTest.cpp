// The Linux desktop layer on a private X display, session bus and sound server: global shortcuts
// as key grabs (run through the real runner into a logging stand-in script), shortcuts another
// client holds, reading the PRIMARY selection, the session-bus service, microphone use and the
// autostart entry. Plus the shortcut table, its stored form and the recorder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSettings>
#include <QThread>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <sstream>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "app/core/Commands.hpp"
#include "app/core/Desktop.hpp"
#include "app/core/HookScript.hpp"
#include "app/core/Hotkeys.hpp"
#include "app/core/Model.hpp"
#include "app/core/Updates.hpp"
#include "platform/desktop/GlobalHotkeys.hpp"
#include "platform/desktop/LoginItem.hpp"
#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/PulseServer.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using EnvScopes = std::vector<std::unique_ptr<testsupport::ScopedEnv>>;

void applyEnvironment(EnvScopes& scopes, const std::map<std::string, std::optional<std::string>>& environment) {
  for (const auto& [name, value] : environment) {
    scopes.push_back(std::make_unique<testsupport::ScopedEnv>(name, value ? value->c_str() : nullptr));
  }
}

// Logs each run as "<arguments>|<standard input>" lines to $STANDIN_LOG.
constexpr std::string_view loggingScript = R"SH(
input=$(cat; printf x)
printf '%s|%s\n' "$*" "${input%x}" >>"$STANDIN_LOG"
)SH";

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apptest::ensureQtApp();
    if (!testsupport::DesktopSession::available()) GTEST_SKIP() << "Xvfb or dbus-daemon is missing";
    session = std::make_unique<testsupport::DesktopSession>();
    applyEnvironment(env, session->clientEnvironment());
    fs::create_directories(dir.path() / "state/replies");
    log = (dir / "standin.log").string();
    env.push_back(std::make_unique<testsupport::ScopedEnv>("STANDIN_LOG", log.c_str()));
    HookScriptRunnerOptions runnerOptions;
    runnerOptions.script = dir.write("voice.sh", loggingScript).string();
    runnerOptions.context = &context;
    runnerOptions.afterRun = [] {};
    runnerOptions.frontApp = [] { return QString(); };
    runner = std::make_shared<HookScriptRunner>(runnerOptions);
  }

  std::unique_ptr<Model> makeModel(std::shared_ptr<MicrophoneProvider> microphone = nullptr) {
    ModelOptions options;
    options.paths.home = dir.path().string();
    options.paths.stateDir = (dir.path() / "state").string();
    options.paths.serverPlist = (dir.path() / "unit.service").string();
    options.providers.runner = runner;
    options.providers.microphone = std::move(microphone);
    options.providers.system = desktopSystemFacts();
    options.providers.onDeviceCheck = std::make_shared<apptest::FakeCheck>();
    options.loadHotkeys = [] { return Hotkeys::defaults(); };
    return std::make_unique<Model>(std::move(options));
  }

  std::string logText() const { return fs::exists(log) ? testsupport::readFile(log) : std::string(); }

  testsupport::ProcessResult tool(const std::vector<std::string>& argv, const std::string& input = "") {
    testsupport::ProcessOptions options;
    options.environment = session->clientEnvironment();
    options.standardInput = input;
    options.timeout = 20s;
    return testsupport::runProcess(argv, options);
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::DesktopSession> session;
  EnvScopes env;
  std::string log;
  QObject context;
  std::shared_ptr<HookScriptRunner> runner;
};

TEST_F(DesktopTest, ARegisteredShortcutRunsItsCommandAndAHeldOneIsTaken) {
  auto model = makeModel();
  // Another client already holds ⌃⌥J.
  platform::desktop::GlobalHotkeys other([](std::uint32_t) {});
  ASSERT_TRUE(other.add(99, 38, controlBit | optionBit));

  HotkeyRegistry registry(*model, [&](const QString& cmd) { runner->run({cmd}); }, &context);
  ASSERT_TRUE(registry.available());
  registry.registerAll();
  EXPECT_EQ(model->hotkeysTaken(), (StringSet{"jump"}));

  ASSERT_EQ(tool({"xdotool", "key", "ctrl+alt+r"}).exitStatus, 0);
  ASSERT_TRUE(apptest::waitUntil([&] { return logText().find("read|\n") != std::string::npos; })) << logText();
  // Caps Lock on does not stop a shortcut.
  ASSERT_EQ(tool({"xdotool", "key", "Caps_Lock", "ctrl+alt+s", "Caps_Lock"}).exitStatus, 0);
  ASSERT_TRUE(apptest::waitUntil([&] { return logText().find("stop|\n") != std::string::npos; })) << logText();
  // A turned-off shortcut is neither registered nor taken; paused shortcuts run nothing.
  ComboMap combos = model->hotkeys();
  combos["more"] = Combo::off();
  model->setHotkeys(combos);
  registry.registerAll();
  EXPECT_EQ(model->hotkeysTaken(), (StringSet{"jump"}));
  registry.pause();
  ASSERT_EQ(tool({"xdotool", "key", "ctrl+alt+w"}).exitStatus, 0);
  std::this_thread::sleep_for(300ms);
  apptest::deliverQueued();
  EXPECT_EQ(logText().find("catchup|"), std::string::npos);
}

// The idle app wakes only for what happens: the shortcut listener sleeps until the X server
// sends an event or a grab made on another thread may have queued one.
TEST_F(DesktopTest, AnIdleShortcutListenerDoesNotWake) {
  const auto threads = [] {
    std::set<std::string> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename().string());
    return ids;
  };
  const auto before = threads();
  std::atomic<int> presses = 0;
  platform::desktop::GlobalHotkeys hotkeys([&](std::uint32_t) { ++presses; });
  std::vector<std::string> started;
  for (const auto& id : threads()) {
    if (!before.contains(id)) started.push_back(id);
  }
  ASSERT_EQ(started.size(), 1u) << "the listener is one thread";
  const auto wakeups = [&] {
    std::istringstream status(testsupport::readFile("/proc/self/task/" + started[0] + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1L;
  };
  ASSERT_TRUE(hotkeys.add(7, 15, controlBit | optionBit));  // ⌃⌥R
  std::this_thread::sleep_for(200ms);
  const long first = wakeups();
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(wakeups() - first, 1) << "the listener woke with nothing to do";
  ASSERT_EQ(tool({"xdotool", "key", "ctrl+alt+r"}).exitStatus, 0);
  EXPECT_TRUE(apptest::waitUntil([&] { return presses == 1; }));
}

TEST_F(DesktopTest, TheSelectionShortcutSendsThePrimarySelectionExactly) {
  auto model = makeModel();
  int alerts = 0;
  HotkeyRegistry registry(
      *model, [&](const QString& cmd) { if (cmd == "selected") readSelected(*runner, [&] { ++alerts; }); }, &context);
  registry.registerAll();
  const std::string text = "  Grüße aus der Auswahl\nzweite Zeile ";
  testsupport::ProcessOptions options;
  options.environment = session->clientEnvironment();
  // xclip (in the foreground) owns the selection until it has answered one request.
  const std::string selection = dir.write("selection.txt", text).string();
  testsupport::BackgroundProcess owner({"xclip", "-quiet", "-selection", "primary", "-loops", "1", "-i", selection}, options);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(tool({"xdotool", "key", "ctrl+alt+e"}).exitStatus, 0);
  // The stand-in may write its line in more than one piece: wait for all of it.
  ASSERT_TRUE(apptest::waitUntil([&] { return logText().find("read-text|" + text + "\n") != std::string::npos; }))
      << logText();
  EXPECT_EQ(logText(), "read-text|" + text + "\n");
  EXPECT_EQ(alerts, 0);

  // Only white space selected: nothing is read, one alert.
  const std::string blankFile = dir.write("blank.txt", " \n\t").string();
  testsupport::BackgroundProcess blank({"xclip", "-quiet", "-selection", "primary", "-loops", "1", "-i", blankFile}, options);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(tool({"xdotool", "key", "ctrl+alt+e"}).exitStatus, 0);
  ASSERT_TRUE(apptest::waitUntil([&] { return alerts == 1; }));
  EXPECT_EQ(logText(), "read-text|" + text + "\n");
}

TEST(SpokenTextTest, OnlyWhiteSpaceControlAndFormatCharactersCountAsNothing) {
  const std::vector<std::pair<QString, bool>> cases = {
      {"", false},
      {" \n\t\r", false},
      {QString::fromUtf8("\x01\x02\x1b\x7f\xc2\x85"), false},        // C0, DEL and C1 controls
      {QString::fromUtf8("\xe2\x80\x8b\xef\xbb\xbf \xc2\xa0"), false},  // zero-width space, BOM, no-break space
      {QString(QChar(0)) + "\x03", false},
      {"a", true},
      {"\x1b[0m", true},
      {QString::fromUtf8("\x01\xc3\xa9"), true},
  };
  for (const auto& [text, spoken] : cases) EXPECT_EQ(hasSpokenText(text), spoken) << text.toStdString();
}

TEST_F(DesktopTest, TheSessionBusServiceReadsTheGivenText) {
  int alerts = 0;
  SelectionService service(*runner, [&] { ++alerts; });
  ASSERT_TRUE(service.publish());
  auto call = [&](const std::vector<std::string>& argv) {
    std::optional<testsupport::ProcessResult> result;
    std::thread caller([&] { result = tool(argv); });
    // The call is answered by this thread's event loop.
    apptest::waitUntil([&] { return result.has_value(); });
    caller.join();
    return *result;
  };
  const std::string text = "Read this, please.\n";
  EXPECT_EQ(call({"dbus-send", "--session", "--print-reply", "--dest=com.morvessa.corvane", "/com/morvessa/corvane",
                  "com.morvessa.corvane.Services.ReadSelection", "string:" + text})
                .exitStatus,
            0);
  ASSERT_TRUE(apptest::waitUntil([&] { return logText().find("read-text|" + text + "\n") != std::string::npos; }))
      << logText();
  EXPECT_EQ(logText(), "read-text|" + text + "\n");
  // A text with nothing to say (empty, blank, control or format characters only) does nothing;
  // ReadSelected without a selection alerts.
  for (const std::string nothing : {"", " \n\t", "\x01\x02\x1b\x7f", "\xe2\x80\x8b\xc2\x85"}) {
    EXPECT_EQ(call({"dbus-send", "--session", "--print-reply", "--dest=com.morvessa.corvane", "/com/morvessa/corvane",
                    "com.morvessa.corvane.Services.ReadSelection", "string:" + nothing})
                  .exitStatus,
              0);
  }
  EXPECT_EQ(call({"dbus-send", "--session", "--print-reply", "--dest=com.morvessa.corvane", "/com/morvessa/corvane",
                  "com.morvessa.corvane.Services.ReadSelected"})
                .exitStatus,
            0);
  ASSERT_TRUE(apptest::waitUntil([&] { return alerts == 1; }));
  std::this_thread::sleep_for(300ms);
  apptest::deliverQueued();
  EXPECT_EQ(logText(), "read-text|" + text + "\n");
}

TEST_F(DesktopTest, ARecordingMicrophoneTurnsTheMicrophoneStateOnAndOff) {
  std::unique_ptr<testsupport::PulseServer> pulse;
  try {
    pulse = std::make_unique<testsupport::PulseServer>();
  } catch (const std::runtime_error& error) {
    GTEST_SKIP() << error.what();
  }
  applyEnvironment(env, pulse->clientEnvironment());
  testsupport::ProcessOptions client;
  client.environment = pulse->clientEnvironment();
  client.timeout = 20s;
  ASSERT_EQ(testsupport::runProcess({"pactl", "load-module", "module-null-source", "source_name=test_mic"}, client).exitStatus, 0);
  // The new source becomes the default one and the server moves its own monitor recording onto
  // it: put that recording back on the monitor.
  ASSERT_EQ(testsupport::runProcess({"pactl", "set-default-source", pulse->monitorName()}, client).exitStatus, 0);
  const std::string outputs = testsupport::runProcess({"pactl", "list", "short", "source-outputs"}, client).standardOutput;
  for (std::size_t at = 0; at < outputs.size();) {
    const std::size_t end = std::min(outputs.find('\n', at), outputs.size());
    const std::string index = outputs.substr(at, outputs.find('\t', at) - at);
    if (!index.empty()) testsupport::runProcess({"pactl", "move-source-output", index, pulse->monitorName()}, client);
    at = end + 1;
  }

  auto model = makeModel(desktopMicrophone());
  const fs::path marker = dir.path() / "state/mic";
  // The server's own recording of its sink's monitor is no microphone.
  for (int i = 0; i < 6; ++i) model->poll();
  EXPECT_FALSE(model->micOn());

  testsupport::BackgroundProcess recording({"parecord", "-d", "test_mic", "/dev/null"}, client);
  ASSERT_TRUE(apptest::waitUntil([&] {
    model->poll();
    return model->micPolls() > 0;
  }));
  for (int polls = static_cast<int>(model->micPolls()); polls < 3; ++polls) {
    EXPECT_FALSE(model->micOn());
    model->poll();
  }
  model->poll();  // the fourth poll in a row
  EXPECT_TRUE(model->micOn());
  EXPECT_TRUE(fs::exists(marker));

  recording.stop();
  ASSERT_TRUE(apptest::waitUntil([&] {
    model->poll();
    return !model->micOn();
  }));
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(DesktopTest, TheAutostartEntryIsTheLoginItem) {
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").c_str());
  auto model = makeModel();
  EXPECT_FALSE(model->loginItem());
  const std::string executable = (dir.path() / "my apps/Corvane $1 \"odd\"").string();
  platform::desktop::registerLoginItem(executable);
  model->reload();
  EXPECT_TRUE(model->loginItem());
  const std::string entry = platform::desktop::autostartEntry().string();
  const testsupport::ProcessResult check = tool({"desktop-file-validate", entry});
  EXPECT_EQ(check.exitStatus, 0) << check.standardOutput << check.standardError;
  EXPECT_EQ(check.standardOutput, "");

  testsupport::TempDir other;
  other.write("autostart/com.morvessa.corvane.desktop", testsupport::readFile(entry) + "Hidden=true\n");
  {
    testsupport::ScopedEnv hidden("XDG_CONFIG_HOME", other.path().c_str());
    model->reload();
    EXPECT_FALSE(model->loginItem());
  }
  platform::desktop::unregisterLoginItem();
  model->reload();
  EXPECT_FALSE(model->loginItem());
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(DesktopTest, KeyNamesFollowTheLayout) {
  const std::pair<qint64, const char*> names[] = {
      {15, "R"}, {0, "A"}, {18, "1"}, {122, "F1"}, {90, "F20"}, {49, "Space"}, {53, "Esc"}, {41, ";"}, {52, "?"}, {12, "Q"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(keyName(code), QString::fromUtf8(name)) << code;
  EXPECT_EQ(comboLabel(Combo{15, controlBit | optionBit}), "Ctrl+Alt+R");
  EXPECT_EQ(comboLabel(Combo{97, shiftBit | commandBit}), "Shift+Super+F6");
  EXPECT_EQ(comboLabel(Combo::off()), "");

  // Another layout puts A where the US layout has Q and Q where it has A; a key the map leaves
  // without a symbol keeps its US name.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(connection));
  const auto remap = [&](xcb_keycode_t code, xcb_keysym_t lower, xcb_keysym_t upper) {
    const xcb_keysym_t symbols[] = {lower, upper};
    xcb_change_keyboard_mapping(connection, 1, code, 2, symbols);
  };
  remap(24, 'a', 'A');
  remap(38, 'q', 'Q');
  remap(47, 0, 0);
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
  EXPECT_EQ(keyName(12), "A");
  EXPECT_EQ(keyName(0), "Q");
  EXPECT_EQ(keyName(41), ";");
  EXPECT_EQ(comboLabel(Combo{0, controlBit | optionBit}), "Ctrl+Alt+Q");
}

// ---- the table, its stored form and the recorder (no display needed) ----------------------

TEST(HotkeyTable, WithoutAKeyboardMapKeysAreNamedByTheirPlace) {
  // Offscreen drawing, or no X display at all: nothing to ask for the layout.
  testsupport::ScopedEnv noDisplay("DISPLAY", nullptr);
  const std::pair<qint64, const char*> names[] = {
      {0, "A"},   {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},  {8, "C"},  {9, "V"},
      {11, "B"},  {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"}, {31, "O"}, {32, "U"}, {34, "I"},
      {35, "P"},  {37, "L"}, {38, "J"}, {40, "K"}, {45, "N"}, {46, "M"}, {29, "0"}, {18, "1"}, {19, "2"}, {20, "3"},
      {21, "4"},  {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"}, {25, "9"}, {27, "-"}, {24, "="}, {33, "["}, {30, "]"},
      {42, "\\"}, {41, ";"}, {39, "'"}, {43, ","}, {47, "."}, {44, "/"}, {50, "`"},
      // Function and named keys as ever; a code with no key anywhere has no name.
      {122, "F1"}, {90, "F20"}, {49, "Space"}, {36, "Return"}, {53, "Esc"}, {123, "Left"}, {124, "Right"}, {126, "Up"},
      {125, "Down"}, {48, "Tab"}, {51, "Backspace"}, {117, "Delete"}, {115, "Home"}, {119, "End"}, {116, "Page Up"},
      {121, "Page Down"},
      {52, "?"},  {10, "?"}, {200, "?"}, {65535, "?"},
  };
  for (const auto& [code, name] : names) EXPECT_EQ(keyName(code), QString::fromUtf8(name)) << code;
  // Each letter and digit names exactly one key.
  QStringList lettersAndDigits;
  for (qint64 code = 0; code < 128; ++code) {
    const QString name = keyName(code);
    if (name.size() == 1 && name[0].isLetterOrNumber()) lettersAndDigits << name;
  }
  lettersAndDigits.sort();
  EXPECT_EQ(lettersAndDigits.join(QString()), "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // The labels every default shortcut shows.
  QStringList labels;
  for (const HotkeyRow& row : Hotkeys::all()) labels << comboLabel(Hotkeys::standard(row.cmd));
  const QString ctrlAlt = "Ctrl+Alt+";
  EXPECT_EQ(labels.join(' '), QStringList({ctrlAlt + "R", ctrlAlt + "J", ctrlAlt + "M", ctrlAlt + "S", ctrlAlt + "W", ctrlAlt + "U",
                                           ctrlAlt + "N", ctrlAlt + "V", ctrlAlt + "G", ctrlAlt + "E"})
                                  .join(' '));
  // The Ctrl+Alt letters the common Linux desktops keep for themselves by default: none is a default
  // here (a grab there would fail, or lock the screen instead).
  const std::map<QString, QString> desktops = {
      {"GNOME", "T"},           // a terminal (Ubuntu's)
      {"KDE Plasma", "LAKT"},   // lock, the window asking for attention, keyboard layout, Konsole
      {"Xfce", "LTDF"},         // lock, terminal, show the desktop, file manager
      {"Cinnamon", "LT"},       // lock, terminal
      {"MATE", "LTD"},          // lock, terminal, show the desktop
  };
  for (const auto& [desktop, letters] : desktops) {
    for (const QString& label : labels) {
      EXPECT_FALSE(label.startsWith(ctrlAlt) && label.size() == ctrlAlt.size() + 1 && letters.contains(label.back()))
          << label.toStdString() << " is " << desktop.toStdString() << "'s";
    }
  }
  EXPECT_EQ(comboLabel(Combo{29, shiftBit | commandBit}), "Shift+Super+0");
  // Modifiers in the order Linux desktops write them, whatever bits are set; the parts are the caps.
  const Combo every{116, commandBit | shiftBit | optionBit | controlBit};
  EXPECT_EQ(comboLabel(every), "Ctrl+Alt+Shift+Super+Page Up");
  EXPECT_EQ(comboParts(every), QStringList({"Ctrl", "Alt", "Shift", "Super", "Page Up"}));
  EXPECT_EQ(comboLabel(Combo{96, 0}), "F5");
}

TEST(HotkeyTable, DefaultsStoredChangesAndTheirForm) {
  const ComboMap defaults = Hotkeys::defaults();
  ASSERT_EQ(defaults.size(), 10);
  EXPECT_EQ(defaults["read"], (Combo{15, 0x1800}));
  EXPECT_EQ(defaults["selected"], (Combo{14, 0x1800}));
  EXPECT_EQ(Hotkeys::standard("nothing"), (Combo{-1, 0x1800}));

  testsupport::TempDir dir;
  QSettings settings(QString::fromStdString((dir / "d.ini").string()), QSettings::IniFormat);
  EXPECT_EQ(Hotkeys::load(&settings), defaults);
  ComboMap changed = defaults;
  changed["read"] = Combo{15, 0x300};
  changed["more"] = Combo::off();
  Hotkeys::save(&settings, changed);
  settings.sync();
  const QSettings reread(settings.fileName(), QSettings::IniFormat);
  EXPECT_EQ(reread.value("hotkeys").toMap().keys(), (QStringList{"more", "read"}));
  EXPECT_EQ(Hotkeys::load(&reread), changed);
  // Back to the defaults: nothing differs, an empty map is stored.
  Hotkeys::save(&settings, defaults);
  EXPECT_TRUE(settings.value("hotkeys").toMap().isEmpty());
  // Entries of other lengths are dropped; a value of another kind spoils the whole.
  settings.setValue("hotkeys", QVariantMap{{"read", QVariantList{1, 2, 3}}, {"stop", QVariantList{3, 0x1000}}, {"x", QVariantList{5, 0}}});
  ComboMap expected = defaults;
  expected["stop"] = Combo{3, 0x1000};
  expected["x"] = Combo{5, 0};
  EXPECT_EQ(Hotkeys::load(&settings), expected);
  settings.setValue("hotkeys", QVariantMap{{"read", "text"}});
  EXPECT_EQ(Hotkeys::load(&settings), defaults);
  // A combo the user stored stays, also one that an earlier default had (Ctrl+Alt+L for "language").
  settings.setValue("hotkeys", QVariantMap{{"language", QVariantList{37, 0x1800}}});
  expected = defaults;
  expected["language"] = Combo{37, 0x1800};
  EXPECT_EQ(Hotkeys::load(&settings), expected);
}

TEST(HotkeyTable, TheRecorderAcceptsRejectsAndStores) {
  apptest::ensureQtApp();
  testsupport::TempDir dir;
  QSettings settings(QString::fromStdString((dir / "d.ini").string()), QSettings::IniFormat);
  ModelOptions options;
  options.paths.home = dir.path().string();
  options.paths.stateDir = (dir.path() / "state").string();
  options.loadHotkeys = [] { return Hotkeys::defaults(); };
  options.providers.onDeviceCheck = std::make_shared<apptest::FakeCheck>();
  Model model(std::move(options));
  int pauses = 0;
  int resumes = 0;
  KeyRecorder recorder(model, &settings, [&] { ++pauses; }, [&] { ++resumes; });

  recorder.start("read");
  EXPECT_EQ(pauses, 1);
  recorder.keyDown(40, commandBit);  // ⌘K
  EXPECT_EQ(recorder.notes().at("read"), "Add Ctrl or Alt, so it doesn't take another app's shortcut.");
  EXPECT_EQ(recorder.cmd(), QString("read"));
  recorder.keyDown(38, controlBit | optionBit);  // ⌃⌥J belongs to "jump"
  EXPECT_EQ(recorder.notes().at("read"), QString::fromUtf8("Ctrl+Alt+J already does \xE2\x80\x9CGo to talking tab\xE2\x80\x9D."));
  EXPECT_EQ(recorder.cmd(), QString("read"));
  recorder.keyDown(40, shiftBit | commandBit);  // ⇧⌘K is accepted
  EXPECT_EQ(recorder.cmd(), std::nullopt);
  EXPECT_EQ(resumes, 1);
  EXPECT_EQ(model.hotkeys()["read"], (Combo{40, 0x300}));
  EXPECT_EQ(recorder.notes().count("read"), 0u);
  EXPECT_EQ(Hotkeys::load(&settings)["read"], (Combo{40, 0x300}));

  const std::pair<qint64, qint64> accepted[] = {{97, 0}, {97, shiftBit}, {38, controlBit}, {15, optionBit}};
  for (const auto& [code, mods] : accepted) {
    ComboMap combos = model.hotkeys();
    combos.remove("jump");  // no clash
    model.setHotkeys(combos);
    recorder.start("stop");
    recorder.keyDown(code, mods);
    EXPECT_EQ(recorder.cmd(), std::nullopt) << code;
    EXPECT_EQ(model.hotkeys()["stop"], (Combo{code, mods}));
  }
  // The combo the command already has is accepted; Escape cancels; Delete turns off.
  recorder.start("stop");
  recorder.keyDown(15, optionBit);
  EXPECT_EQ(recorder.cmd(), std::nullopt);
  recorder.start("more");
  recorder.keyDown(53, 0);
  EXPECT_EQ(recorder.cmd(), std::nullopt);
  EXPECT_EQ(model.hotkeys()["more"], (Combo{46, 0x1800}));
  recorder.start("more");
  recorder.keyDown(117, 0);
  EXPECT_EQ(model.hotkeys()["more"], Combo::off());
  EXPECT_EQ(settings.value("hotkeys").toMap().value("more").toList(), (QVariantList{-1, 0}));
  // With modifiers, Escape is recorded like any key.
  recorder.start("cycle");
  recorder.keyDown(53, controlBit | optionBit);
  EXPECT_EQ(model.hotkeys()["cycle"], (Combo{53, 0x1800}));
  // Stopping when not recording registers nothing.
  const int before = resumes;
  recorder.stop();
  EXPECT_EQ(resumes, before);
}

}  // namespace
}  // namespace corvane::app

namespace corvane::app {
namespace {

// A stand-in of the session's screen saver on its own bus connection, answered on its own thread
// (the presence's call blocks the main thread while it waits).
class FakeScreenSaver final : public QDBusVirtualObject {
 public:
  std::atomic<bool> active{false};
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != QLatin1String("GetActive")) return false;
    connection.send(message.createReply(QVariant(active.load())));
    return true;
  }
};

TEST_F(DesktopTest, PresenceReadsIdleTimeAndTheScreenSaver) {
  auto presence = desktopPresence();
  EXPECT_FALSE(presence->idleSurelyUnder(300)) << "nothing was asked yet";
  std::this_thread::sleep_for(1200ms);
  const double idle = presence->idleSeconds();
  EXPECT_GE(idle, 1.0);
  // The answer bounds the idle time from then on: it grows no faster than the clock.
  EXPECT_TRUE(presence->idleSurelyUnder(300));
  EXPECT_FALSE(presence->idleSurelyUnder(idle));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(presence->idleSurelyUnder(idle + 0.3)) << "the time passed since the answer was left out";
  ASSERT_EQ(tool({"xdotool", "mousemove", "20", "30"}).exitStatus, 0);
  EXPECT_LT(presence->idleSeconds(), 1.0);

  QThread thread;
  thread.start();
  FakeScreenSaver saver;
  saver.moveToThread(&thread);
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-screen-saver"));
  ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver));
  ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
  saver.active = true;
  EXPECT_TRUE(presence->screenLocked());
  saver.active = false;
  EXPECT_FALSE(presence->screenLocked());
  bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
  bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-screen-saver"));
  thread.quit();
  thread.wait();
  // Without a screen saver the session counts as not locked.
  EXPECT_FALSE(desktopPresence()->screenLocked());
}

TEST_F(DesktopTest, TheScreenSaverComingOnCountsAsGoingAway) {
  int sleeps = 0;
  SleepWatch watch([&] { ++sleeps; });
  auto signal = [&](const char* value) {
    return tool({"dbus-send", "--session", "--type=signal", "/org/freedesktop/ScreenSaver",
                 "org.freedesktop.ScreenSaver.ActiveChanged", std::string("boolean:") + value})
        .exitStatus;
  };
  ASSERT_EQ(signal("false"), 0);
  ASSERT_EQ(signal("true"), 0);
  ASSERT_TRUE(apptest::waitUntil([&] { return sleeps == 1; }, 10s));
  std::this_thread::sleep_for(200ms);
  apptest::deliverQueued();
  EXPECT_EQ(sleeps, 1);  // coming back (false) is not going away
}

// Another client's window with a class and a process id, made active as a window manager would.
// Window owners that are never this process or one of its ancestors: numbers above the largest
// process id the kernel hands out (2^22), so no real process can have them.
constexpr std::uint32_t kForeignPid = (1u << 22) + 42;

class WindowMaker {
 public:
  WindowMaker() : connection_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~WindowMaker() { xcb_disconnect(connection_); }

  // Maps the window and returns it; `focus` also gives it the keyboard focus.
  xcb_window_t activate(const std::string& klass, std::uint32_t pid, bool focus = false) {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    if (!klass.empty()) {
      const std::string both = "instance" + std::string(1, '\0') + klass + std::string(1, '\0');
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<std::uint32_t>(both.size()), both.data());
    }
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &window);
    xcb_map_window(connection_, window);
    sync();
    if (focus) xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
    return window;
  }

  xcb_window_t focused() {
    std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr), &std::free);
    return reply ? reply->focus : 0;
  }

  // Waits until the server has done everything sent so far (a mapped window is viewable).
  void sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

 private:
  xcb_atom_t atom(const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply->atom;
  }
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

TEST_F(DesktopTest, TheFrontApplicationIsTheLastOtherActiveWindow) {
  FrontApp::set(QString());
  FrontAppTracker tracker(&context);
  ASSERT_TRUE(tracker.available());
  WindowMaker windows;
  windows.activate("Gnome-terminal", kForeignPid);
  ASSERT_TRUE(apptest::waitUntil([&] { return FrontApp::current() == "Gnome-terminal"; }, 10s));
  // The app's own windows and windows without a class leave it as it is.
  windows.activate("Corvane", static_cast<std::uint32_t>(::getpid()));
  windows.activate("", kForeignPid + 1);
  windows.activate("kitty", kForeignPid + 2);
  ASSERT_TRUE(apptest::waitUntil([&] { return FrontApp::current() == "kitty"; }, 10s));
  windows.activate("Corvane", static_cast<std::uint32_t>(::getpid()));
  std::this_thread::sleep_for(300ms);
  apptest::deliverQueued();
  EXPECT_EQ(FrontApp::current(), "kitty");
}

// A terminal window for the hook script's focused and jump: this process owns the window, and a
// child of it runs on a new pseudo-terminal as its controlling terminal (as a shell in a tab).
TEST_F(DesktopTest, FocusedAndJumpFindTheTerminalWindowOfAReply) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string device = ::ptsname(master);
  const std::string key = "pts-" + device.substr(device.rfind('/') + 1);
  const pid_t shell = ::fork();
  if (shell == 0) {
    ::setsid();
    const int slave = ::open(device.c_str(), O_RDWR);  // the session's first terminal: its controlling one
    if (slave < 0) ::_exit(1);
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(1);
  }
  ASSERT_GT(shell, 0);
  dir.write("home/.local/share/Corvane/replies/" + key + ".txt", "Done.");
  dir.write("home/.local/share/Corvane/replies/pts-999.txt", "Another terminal's reply.");

  WindowMaker windows;
  windows.activate("Other", kForeignPid, true);
  const xcb_window_t terminal = windows.activate("Terminal", static_cast<std::uint32_t>(::getpid()), false);
  auto script = [&](const std::vector<std::string>& args) {
    testsupport::ProcessOptions options;
    options.environment = session->clientEnvironment();
    options.environment["HOME"] = (dir.path() / "home").string();
    options.environment["XDG_DATA_HOME"] = std::nullopt;
    options.timeout = 30s;
    std::vector<std::string> argv = {"setsid", "-w", "/bin/bash", (testsupport::sourceDir() / "app/resources/voice.sh").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::runProcess(argv, options);
  };
  // The focus is on another program's window: no reply of ours.
  EXPECT_EQ(script({"focused"}).standardOutput, "");
  // jump brings the reply's terminal window forward (no window manager: the keyboard focus).
  const testsupport::ProcessResult jumped = script({"jump", key});
  EXPECT_EQ(jumped.exitStatus, 0) << jumped.standardError;
  EXPECT_EQ(windows.focused(), terminal);
  EXPECT_EQ(script({"focused"}).standardOutput, key + "\n");
  // A reply whose terminal has no window cannot be jumped to.
  EXPECT_NE(script({"jump", "pts-999"}).exitStatus, 0);
  ::kill(shell, SIGTERM);
  ::waitpid(shell, nullptr, 0);
  ::close(master);
}

TEST_F(DesktopTest, ShortcutsRunTheirCommandsGrindAndTheSelection) {
  auto model = makeModel();
  std::vector<QStringList> runs;
  apptest::FakeRunner fake;
  Commands commands(*model, fake);
  int alerts = 0;
  std::set<QString> tourOwns = {"catchup"};
  auto act = hotkeyAction(commands, fake, [&] { ++alerts; }, [&](const QString& cmd) { return tourOwns.count(cmd) > 0; });
  model->setGrind(false);
  for (const char* cmd : {"read", "jump", "more", "stop", "catchup", "auto", "language", "cycle", "grind", "selected"}) act(cmd);
  EXPECT_EQ(fake.runs, (std::vector<QStringList>{{"read"}, {"jump"}, {"more"}, {"stop"}, {"auto"}, {"language"}, {"cycle"},
                                                 {"grind", "on"}}));
  EXPECT_TRUE(model->grind());
  EXPECT_EQ(alerts, 1);  // nothing selected on the fresh display
}

}  // namespace
}  // namespace corvane::app

namespace corvane::app {
namespace {

TEST(UpdateController, ReportsTheInstalledVersionAndWhereUpdatesComeFrom) {
  apptest::ensureQtApp();
  testsupport::TempDir dir;
  auto defaults = std::make_shared<QSettings>(QString::fromStdString((dir / "d.ini").string()), QSettings::IniFormat);
  Updates plain(defaults, {"Corvane"});
  EXPECT_EQ(plain.ready(), std::nullopt);
  EXPECT_EQ(plain.version(), "0.1.0");
  EXPECT_EQ(plain.feed(), std::nullopt);
  defaults->setValue("updateFeed", "https://example.org/feed.xml");
  EXPECT_EQ(plain.feed(), QString("https://example.org/feed.xml"));
  EXPECT_EQ(Updates(defaults, {"Corvane", "--update-ready"}).ready(), QString("1.1"));

  QString answer;
  QObject::connect(&plain, &Updates::answered, [&](const QString& text) { answer = text; });
  plain.check();
  EXPECT_EQ(answer, "Corvane 0.1.0 is installed. Updates come with your system's packages.");
}

}  // namespace
}  // namespace corvane::app
