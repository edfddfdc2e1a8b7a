// The tray app's windows on a private X display managed by openbox: the button standing in for a
// tray is a dock at the top right that keeps its strip out of the work area, and the desktop duck
// covers no control of the settings, the tour or the panel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QToolButton>
#include <QWindow>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/panel/Panel.hpp"
#include "app/panel/PanelPlacement.hpp"
#include "app/settings/SettingsWindow.hpp"
#include "app/shell/AppShell.hpp"
#include "app/tour/Tour.hpp"
#include "app/tour/TourKeys.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/OverlayWindow.hpp"
#include "app/ui/WorkArea.hpp"
#include "platform/desktop/OverlayWindow.hpp"
#include "tests/app/settings/SettingsTestSupport.hpp"
#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/ProjectPaths.hpp"

namespace corvane::shell {
namespace {

using kittest::runEventsFor;

std::string text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// Runs events until `condition` holds, for 20 s at most.
bool eventually(const std::function<bool()>& condition) {
  for (int waited = 0; waited < 20000; waited += 50) {
    if (condition()) return true;
    runEventsFor(50);
  }
  return condition();
}

// The cardinals of an X property as xprop prints them ("NAME(CARDINAL) = 1, 2, 3").
std::vector<long> cardinals(const std::string& shown) {
  std::vector<long> values;
  const auto equals = shown.find(" = ");
  if (equals == std::string::npos) return values;
  std::istringstream list(shown.substr(equals + 3));
  for (std::string item; std::getline(list, item, ',');) values.push_back(std::stol(item));
  return values;
}

class ShellOnScreenTest : public kittest::OnScreenTest {
 protected:
  static void TearDownTestSuite() { desktop_.reset(); }

  // The shell over the fixture's model, its settings the fixture's view in a settings window kept
  // clear of by the duck, its panel the real one; the tour opens over the settings. With
  // `settingsAtStart`, the settings open as the shell starts, with no event delivered in between
  // (as on a first run on a busy desktop, the window manager and Qt have not heard of the stand-in
  // button's strip yet).
  void startShell(bool settingsAtStart = false) {
    ui::setAnimations(false);
    f_ = std::make_unique<settingstest::SettingsFixture>();
    f_->model->setPanelLook(QStringLiteral("day"));
    f_->defaults->setValue(QStringLiteral("setupShown"), true);
    f_->services.tour = [this](ui::Look look, const QStringList& launch, std::function<void()> close,
                               QWidget* parent) -> QWidget* {
      tour::TourSetup setup;
      setup.model = f_->model.get();
      setup.keys = &keys_;
      setup.arguments = launch;
      setup.still = true;
      setup.voices = [] { return std::vector<app::VoiceRow>{}; };
      setup.background = [](std::function<void()> work) { work(); };
      setup.ollamaFound = [] { return false; };
      setup.openUrl = [](const QUrl&) {};
      return new tour::Tour(look, std::move(close), std::move(setup), parent);
    };
    ShellViews views;
    views.panel = [this](QWidget* window) -> QWidget* {
      return new panel::Panel(*f_->model, *f_->commands, *f_->updates, panel::PanelOptions{}, window);
    };
    settings::SettingsView* view = settingsAtStart ? &f_->open() : nullptr;
    views.settings = [this, view] {
      if (!window_) {
        window_ = std::make_unique<settings::SettingsWindow>(view != nullptr ? view : &f_->open());
        shell_->keepDuckClearOf(*window_);
      }
      window_->open();
    };
    shell_ = std::make_unique<AppShell>(*f_->model, *f_->commands, *f_->defaults, std::move(views), LaunchSwitches{});
    shell_->start();
    if (settingsAtStart) {
      shell_->openSettings();
      return;
    }
    runEventsFor(300);
  }

  void TearDown() override {
    if (window_) window_->view()->setParent(nullptr);  // the fixture owns the view
    shell_.reset();
    window_.reset();
    f_.reset();
    ui::setAnimations(true);
  }

  // Gives `window` the keyboard, as a click on it would.
  void activate(QWidget& window) {
    desktop_->session.run({"xdotool", "windowactivate", "--sync", std::to_string(window.winId())});
    eventually([&] { return window.isActiveWindow(); });
  }

  // Where the X server shows `window` now, with the decoration the window manager put around it.
  static QRect outer(QWidget& window) {
    return ui::placeOnScreen(window).value_or(window.geometry()).marginsAdded(ui::decorationOf(window));
  }

  // What is wrong with the duck's place against the controls of `window` that show: none lies
  // under the duck where the duck shows, and the duck, where it shows, lies in the work area.
  std::string duckOver(QWidget& window) {
    QWidget* duck = shell_->petWindow();
    if (!duck->isVisible()) return "";
    const QRect place = outer(*duck);
    std::string wrong;
    if (!QGuiApplication::primaryScreen()->availableGeometry().contains(place)) wrong += "the duck is off the work area; ";
    const QRect shown = outer(window);
    for (QWidget* control : kittest::controlsOf(window)) {
      const QRect at = QRect(control->mapToGlobal(QPoint(0, 0)), control->size()).intersected(shown);
      if (at.intersects(place)) {
        wrong += "under the duck at " + text(place) + ": " + control->accessibleName().toStdString() + " " +
                 control->metaObject()->className() + " at " + text(at) + "; ";
      }
    }
    return wrong;
  }

  tour::TourKeys keys_;
  // Keeps the whole screen as a picture in the build's snapshots folder, for people to look at.
  static void keepScreen(const std::string& name) {
    const std::filesystem::path folder = testsupport::binaryDir() / "snapshots";
    std::filesystem::create_directories(folder);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString((folder / (name + ".png")).string()));
  }

  std::unique_ptr<settingstest::SettingsFixture> f_;
  std::unique_ptr<settings::SettingsWindow> window_;
  std::unique_ptr<AppShell> shell_;
};

// On a laptop's 1920 x 1080 screen at desktop scale 2: the stand-in button is a dock flush with the
// screen's top right corner whose strip (the screen's top down to its bottom edge) the window
// manager keeps out of the work area; while a name is spoken it grows to the left, its right edge
// where it was; a maximised window's title bar lies under the strip, not under the button.
TEST_F(ShellOnScreenTest, TheTrayStandInIsADockThatKeepsItsStripOutOfTheWorkArea) {
  if (!testsupport::programAvailable("xprop") || !testsupport::programAvailable("xdotool"))
    GTEST_SKIP() << "xprop or xdotool is missing";
  if (!runOn(2, "1920x1080", true)) GTEST_SKIP() << "Xvfb, dbus-daemon or openbox is missing";
  kittest::OnScreenTest::SetUp();
  startShell();
  ASSERT_FALSE(shell_->inTray()) << "no tray on this desktop: the stand-in shows the item";
  QWidget* button = shell_->trayStandIn();
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(eventually([&] { return button->isVisible() && ui::placeOnScreen(*button).has_value(); }));
  const std::string id = std::to_string(button->winId());
  EXPECT_NE(desktop_->session.run({"xprop", "-id", id, "_NET_WM_WINDOW_TYPE"}).find("_NET_WM_WINDOW_TYPE_DOCK"),
            std::string::npos);
  // Out of the taskbar, on every workspace; a click on it may take the keyboard, as before.
  EXPECT_EQ(testsupport::missingOverlayHints(desktop_->session, id, true), std::vector<std::string>{});

  const auto expectDockAtTheCorner = [&](const std::string& when) {
    SCOPED_TRACE(when);
    // In device pixels, as the X server has it.
    const QRect device = ui::toDevicePixels(*ui::placeOnScreen(*button));
    EXPECT_EQ(device.y(), 0);
    EXPECT_EQ(device.x() + device.width(), 1920) << text(device);
    std::vector<long> strut;
    ASSERT_TRUE(eventually([&] {
      strut = cardinals(desktop_->session.run({"xprop", "-id", id, "_NET_WM_STRUT_PARTIAL"}));
      return strut.size() == 12 && strut[8] == device.x();
    })) << "the strut is not that of " << text(device);
    EXPECT_EQ(strut, (std::vector<long>{0, 0, device.height(), 0, 0, 0, 0, 0, device.x(), 1919, 0, 0}));
    // The work area starts below the strip, as the window manager and Qt have it.
    std::vector<long> area;
    EXPECT_TRUE(eventually([&] {
      area = cardinals(desktop_->session.run({"xprop", "-root", "_NET_WORKAREA"}));
      return area.size() >= 4 && area[1] == device.height();
    })) << "_NET_WORKAREA " << (area.size() >= 2 ? std::to_string(area[1]) : "unread") << " below the top";
    // x, y, width and height for each workspace.
    ASSERT_GE(area.size(), 4u);
    EXPECT_EQ(std::vector<long>(area.begin(), area.begin() + 4), (std::vector<long>{0, device.height(), 1920, 1080 - device.height()}));
    EXPECT_TRUE(eventually([&] {
      return QGuiApplication::primaryScreen()->availableGeometry().top() * 2 >= device.height();
    }));
  };
  expectDockAtTheCorner("quiet");
  const int quietWidth = button->width();

  f_->model->setTalking(QStringLiteral("Isabella Eloquentia"));
  ASSERT_TRUE(eventually([&] { return button->width() > quietWidth; }));
  runEventsFor(300);
  expectDockAtTheCorner("speaking");
  f_->model->setTalking(std::nullopt);
  ASSERT_TRUE(eventually([&] { return button->width() == quietWidth; }));
  runEventsFor(300);
  expectDockAtTheCorner("quiet again");

  // A maximised window: framed below the strip, its title bar clear of the button.
  QWidget other;
  other.setWindowTitle(QStringLiteral("Maximised"));
  other.showMaximized();
  ASSERT_TRUE(eventually([&] { return other.isMaximized() && !ui::decorationOf(other).isNull(); }));
  runEventsFor(500);
  // In device pixels, as the X server has the window and the window manager its frame.
  const std::optional<platform::desktop::ScreenPlace> client =
      platform::desktop::windowPlace(static_cast<std::uint32_t>(other.winId()));
  ASSERT_TRUE(client.has_value());
  const std::vector<long> extents =
      cardinals(desktop_->session.run({"xprop", "-id", std::to_string(other.winId()), "_NET_FRAME_EXTENTS"}));
  ASSERT_EQ(extents.size(), 4u) << "left, right, top, bottom";
  EXPECT_GT(extents[2], 0) << "no title bar";
  const QRect frame(client->x - extents[0], client->y - extents[2], client->width + extents[0] + extents[1],
                    client->height + extents[2] + extents[3]);
  const QRect standIn = ui::toDevicePixels(*ui::placeOnScreen(*button));
  EXPECT_EQ(frame.top(), standIn.bottom() + 1) << text(frame) << " under " << text(standIn);
  EXPECT_FALSE(frame.intersects(standIn)) << text(frame) << " under " << text(standIn);
  EXPECT_EQ(frame.width(), 1920) << "not maximised: " << text(frame);
  keepScreen("tray-standin-dock-maximised");
}

// The settings opened at the moment the stand-in button shows, before the window manager has taken
// the button's strip out of the work area and Qt has heard of it, on a laptop's 1920 x 1080 screen
// at desktop scale 2: the window is placed inside the work area, title bar and all, below the
// strip, from its first showing (the place and size it was mapped with, in the frame it got), and
// wherever the X server shows it from then on it stays inside.
TEST_F(ShellOnScreenTest, SettingsOpenedAsTheStandInShowsLieInsideTheWorkAreaFromTheirFirstShowing) {
  if (!runOn(2, "1920x1080", true)) GTEST_SKIP() << "Xvfb, dbus-daemon or openbox is missing";
  kittest::OnScreenTest::SetUp();
  startShell(true);
  ASSERT_FALSE(shell_->inTray()) << "no tray on this desktop: the stand-in shows the item";
  ASSERT_TRUE(window_ != nullptr && window_->isVisible());
  const QRect mapped = window_->geometry();
  // Where the X server shows it, a look every 50 ms for 3 s.
  std::vector<std::pair<int, QRect>> looks;  // when, in ms after the opening, and where
  for (int waited = 50; waited <= 3000; waited += 50) {
    runEventsFor(50);
    if (const auto place = ui::placeOnScreen(*window_); place && !ui::decorationOf(*window_).isNull())
      looks.emplace_back(waited, place->marginsAdded(ui::decorationOf(*window_)));
  }
  ASSERT_FALSE(looks.empty()) << "never framed";
  // The work area as the window manager has it, below the strip (in points: half its pixels).
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GT(area.top(), 0) << "the strip never left the work area";
  ASSERT_EQ(area.top(), shell_->trayStandIn()->geometry().bottom() + 1);
  const QMargins frame = ui::decorationOf(*window_);
  EXPECT_GT(frame.top(), 0) << "no title bar";
  EXPECT_TRUE(area.contains(mapped.marginsAdded(frame)))
      << "first shown at " << text(mapped) << " in a frame of top " << frame.top() << ", outside " << text(area);
  for (const auto& [when, place] : looks)
    EXPECT_TRUE(area.contains(place)) << "at " << when << " ms: " << text(place) << " outside " << text(area);
  keepScreen("settings-at-start-1920x1080");
}

// A screen of the duck's test: its size in device pixels and the desktop scale.
struct Screen {
  double scale;
  std::string size;
};
void PrintTo(const Screen& screen, std::ostream* out) { *out << screen.size << " at scale " << screen.scale; }

class DuckOnScreenTest : public ShellOnScreenTest, public ::testing::WithParamInterface<Screen> {
 protected:
  // One screen a test program: the X display is opened once a process by the desktop services.
  void SetUp() override {
    if (!testsupport::programAvailable("xdotool")) GTEST_SKIP() << "xdotool is missing";
    if (!runOn(GetParam().scale, GetParam().size, true)) GTEST_SKIP() << "Xvfb, dbus-daemon or openbox is missing";
    ShellOnScreenTest::SetUp();
  }
};

// On a laptop's 1920 x 1080 screen at scale 2 and on a 1024 x 600 one: the settings window opens
// beside the duck, the duck where it was; the tour, too wide for that, has the duck step aside or
// out of sight while it is in front; the panel has the duck step aside to its left; and with the
// windows closed the duck is back where it was.
TEST_P(DuckOnScreenTest, TheDuckCoversNoControlOfTheSettingsTheTourOrThePanel) {
  const Screen& screen = GetParam();
  startShell();
  QWidget* duck = shell_->petWindow();
  ASSERT_TRUE(eventually([&] { return duck->isVisible(); }));
  const QPoint home = duck->pos();

  shell_->openSettings();
  ASSERT_TRUE(window_ != nullptr);
  ASSERT_TRUE(eventually([&] { return !ui::decorationOf(*window_).isNull(); })) << "never framed";
  activate(*window_);
  for (const app::Page page : {app::Page::general, app::Page::voice, app::Page::quib, app::Page::shortcuts}) {
    SCOPED_TRACE("page " + std::to_string(static_cast<int>(page)));
    window_->view()->setPage(page);
    runEventsFor(400);
    // Framed and fitted: title bar and all inside the work area, below the stand-in button's strip.
    EXPECT_TRUE(eventually([&] { return QGuiApplication::primaryScreen()->availableGeometry().contains(outer(*window_)); }))
        << text(outer(*window_)) << " outside " << text(QGuiApplication::primaryScreen()->availableGeometry())
        << ", decoration top " << ui::decorationOf(*window_).top();
    shell_->placeDuck();
    EXPECT_TRUE(duck->isVisible()) << "no room was left beside the settings window " << text(outer(*window_));
    EXPECT_EQ(duck->pos(), home) << "the window opens beside the duck";
    EXPECT_FALSE(outer(*window_).intersects(outer(*duck))) << text(outer(*window_));
    EXPECT_EQ(duckOver(*window_), "");
    if (page == app::Page::general) keepScreen("duck-settings-" + screen.size);
  }

  window_->view()->askedFor({QStringLiteral("--tour")});
  ASSERT_TRUE(eventually([&] { return window_->width() >= std::min(880, window_->screen()->availableGeometry().width() - 20); }));
  runEventsFor(600);
  activate(*window_);
  runEventsFor(300);
  EXPECT_EQ(duckOver(*window_), "") << "the tour";
  keepScreen("duck-tour-" + screen.size);

  window_->close();
  EXPECT_TRUE(eventually([&] { return duck->isVisible() && duck->pos() == home; })) << "the duck is not back home";

  shell_->show();
  ASSERT_TRUE(shell_->panelVisible());
  QWidget* panelWindow = shell_->panelWindow();
  activate(*panelWindow);
  runEventsFor(300);
  EXPECT_EQ(duckOver(*panelWindow), "") << "the panel";
  keepScreen("duck-panel-" + screen.size);
  if (outer(*panelWindow).intersects(QRect(home, duck->size()))) {
    EXPECT_TRUE(duck->isVisible()) << "room is left of the panel";
    EXPECT_LT(duck->x(), home.x()) << "the duck steps aside to the left";
  }
  shell_->hide();
  EXPECT_TRUE(eventually([&] { return duck->isVisible() && duck->pos() == home; })) << "the duck is not back home";
}

INSTANTIATE_TEST_SUITE_P(Screens, DuckOnScreenTest,
                         ::testing::Values(Screen{2, "1920x1080"}, Screen{1, "1024x600"}),
                         [](const ::testing::TestParamInfo<Screen>& info) { return "Screen" + info.param.size; });

}  // namespace
}  // namespace corvane::shell
