#pragma once
// Helpers of the pond kit's tests: one offscreen application, widgets drawn into images, colour
// comparisons, a model over a temporary state folder and a log of the actions the kit asked for.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "app/core/Model.hpp"
#include "tests/support/DesktopSession.hpp"

class QApplication;
#include <QWidget>

// Texts in test messages.
inline std::ostream& operator<<(std::ostream& out, const QString& text) { return out << text.toStdString(); }

namespace kittest {

// The program's QApplication on the offscreen platform, created on first use.
void ensureApp();

// A private desktop (Xvfb and a session bus) and the program's QApplication on it (never
// offscreen), for the tests of a process that look at windows as the X server shows them; the
// application ends before the display does. `scale` is the desktop scale factor the application
// runs at (as QT_SCALE_FACTOR sets it), in device pixels a point; `screen` the display's size in
// device pixels ("WIDTHxHEIGHT"); with `windowManager`, openbox manages the display (it frames
// and places the windows).
struct OnScreenApp {
  explicit OnScreenApp(double scale = 1, const std::string& screen = defaultScreen, bool windowManager = false);
  ~OnScreenApp();
  static constexpr const char* defaultScreen = "1512x982";
  double scale;
  std::string screen;
  bool windowManager;
  testsupport::DesktopSession session;
  int argc = 1;
  char name[32] = "on-screen-test";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> application;
};

// Runs the application's events for that long.
void runEventsFor(int milliseconds);

// Tests on one private desktop for the tests of a suite, skipped where Xvfb or dbus-daemon is
// missing.
class OnScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  // Runs the application from now on at that desktop scale factor (a new one when the scale of the
  // running one differs); call it before SetUp() looks at the desktop.
  static void runAtScale(double scale);
  // Runs it from now on at that scale on a display of that size, with or without a window manager
  // (a new desktop when none runs or the running one differs in any of them); false, with nothing
  // started, when Xvfb or dbus-daemon is missing, or openbox when a window manager is asked for.
  static bool runOn(double scale, const std::string& screen, bool windowManager);
  static inline std::unique_ptr<OnScreenApp> desktop_;
};

// The controls in `root` a user may need: its visible buttons (round, chunky, small, switches,
// rows, choices), sliders and text fields.
// Held as QPointer: one the view deletes meanwhile reads as null.
std::vector<QPointer<QWidget>> controlsOf(QWidget& root);
// Whether a user can reach `control` in `root`: scrolled into view by every scroll area it is in
// (as a wheel would), its whole rectangle lies inside `root`, inside the viewport of each of those
// scroll areas (none of which is wider than its viewport without a bar to scroll it sideways), and
// clear of `cover` (a strip laid over the bottom of `root`, such as the pond) where it shows,
// unless it is in `cover`; and it is not squeezed below the least size its layout needs. Empty
// when it can, else the control's class and name and what is wrong (a control that is null or
// deleted meanwhile is wrong too).
std::string unreachable(QWidget& root, QWidget* control, const QWidget* cover = nullptr);

// What is wrong with a text that wraps and shows in `root` (a word-wrapped label, or a widget
// without a layout whose height follows its width): given less height than its text needs at the
// width it has (its lines cut at the bottom, or drawn over what lies below); empty when it has the
// room, or when it is no such text (a one-line label elides by design).
std::string cutText(QWidget& root, QWidget* text);
// The scroll areas that show in `root` and hide part of what they hold without a bar that shows
// it is there (taller or wider than the viewport, that way's bar not shown), each with its name
// and its overflow; empty when none does.
std::string hiddenOverflow(QWidget& root);

// The widget drawn at one device pixel a point (so coordinates are points).
QImage draw(QWidget& widget, double deviceScale = 1);

// Within `tolerance` per channel (and alpha), so antialiased text never decides a test.
bool near(const QColor& a, const QColor& b, int tolerance = 3);
QString describe(const QColor& colour);

// A model of its own over an empty state folder (never polls, touches no user file).
class TestModel {
 public:
  TestModel();
  corvane::app::Model& operator*() { return *model_; }
  corvane::app::Model* operator->() { return model_.get(); }

 private:
  QTemporaryDir folder_;
  std::unique_ptr<corvane::app::Model> model_;
};

// Installs recording fakes of every kit action while alive; the record is in call order.
struct ActionLog {
  struct Run {
    QStringList args;
    std::optional<QString> input;
  };
  ActionLog();
  ~ActionLog();
  std::vector<Run> runs;
  std::vector<QString> calls;  // "toggleGrind", "quack", "run"
  QString shortcut = QStringLiteral("Ctrl+Alt+G");
};

}  // namespace kittest
