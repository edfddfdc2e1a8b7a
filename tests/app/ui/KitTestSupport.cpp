#include "tests/app/ui/KitTestSupport.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include "app/ui/Controls.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/KitSnapshot.hpp"

namespace kittest {

void ensureApp() {
  // Static because QApplication keeps a reference to argc and the argv pointers for its whole
  // life, which here lasts until the process ends.
  static int argc = 1;
  static char name[] = "pond-kit-test";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() != nullptr) return;
  // The platform plugin is chosen while the application is constructed, so this has to be set
  // before.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's own statics go first at exit.
  new QApplication(argc, argv);
}

OnScreenApp::OnScreenApp(double scale, const std::string& screen, bool windowManager)
    : scale(scale), screen(screen), windowManager(windowManager), session(screen) {
  // The window manager and the environment come before the application, which connects to the
  // display as it is constructed. An entry without a value removes that variable, so the
  // surrounding desktop's setting does not leak in.
  if (windowManager) session.startWindowManager();
  for (const auto& [variable, value] : session.clientEnvironment()) {
    if (value) qputenv(variable.c_str(), QByteArray::fromStdString(*value));
    else qunsetenv(variable.c_str());
  }
  // Read by the application as it starts; no other scale setting of the environment counts.
  qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
  for (const char* other : {"QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI"}) qunsetenv(other);
  application = std::make_unique<QApplication>(argc, argv);
}

// The application is ended by hand so that it is gone before the scale variable is removed and
// before the members, the session among them, are destroyed.
OnScreenApp::~OnScreenApp() {
  application.reset();
  qunsetenv("QT_SCALE_FACTOR");
}

void OnScreenTest::SetUpTestSuite() {
  if (testsupport::DesktopSession::available()) desktop_ = std::make_unique<OnScreenApp>();
}

// Without a desktop this does nothing, so SetUp still skips the test. A replacement gets the
// default screen and no window manager, while a desktop already at this scale is kept with
// whatever screen it has.
void OnScreenTest::runAtScale(double scale) {
  if (!desktop_ || desktop_->scale == scale) return;
  desktop_.reset();
  desktop_ = std::make_unique<OnScreenApp>(scale);
}

bool OnScreenTest::runOn(double scale, const std::string& screen, bool windowManager) {
  if (!testsupport::DesktopSession::available()) return false;
  if (windowManager && !testsupport::DesktopSession::windowManagerAvailable()) return false;
  if (desktop_ && desktop_->scale == scale && desktop_->screen == screen && desktop_->windowManager == windowManager)
    return true;
  // Emptied first: assigning directly would construct the new QApplication while the old one
  // lives, and Qt allows one at a time.
  desktop_.reset();
  desktop_ = std::make_unique<OnScreenApp>(scale, screen, windowManager);
  return true;
}

void OnScreenTest::TearDownTestSuite() { desktop_.reset(); }

void OnScreenTest::SetUp() {
  if (!desktop_) GTEST_SKIP() << "Xvfb or dbus-daemon is missing";
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

// Keeps polling until the time is up, even when no event is waiting, so timers that fall due
// meanwhile fire. A slow handler can make it run over; zero delivers nothing.
void runEventsFor(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

std::vector<QPointer<QWidget>> controlsOf(QWidget& root) {
  std::vector<QPointer<QWidget>> found;
  for (QWidget* widget : root.findChildren<QWidget*>()) {
    // Asks whether the widget would show if `root` did, so a root that was never shown works too.
    if (!widget->isVisibleTo(&root)) continue;
    if (qobject_cast<QAbstractButton*>(widget) != nullptr || qobject_cast<QLineEdit*>(widget) != nullptr ||
        qobject_cast<QPlainTextEdit*>(widget) != nullptr || dynamic_cast<corvane::ui::PondSlider*>(widget) != nullptr)
      found.push_back(widget);
  }
  return found;
}

std::string unreachable(QWidget& root, QWidget* control, const QWidget* cover) {
  // A control the view deleted meanwhile (it built its widgets again while events were delivered)
  // is a finding, not a crash.
  if (control == nullptr) return "a control deleted while the window settled";
  // Settling the layout delivers events that may delete the control, so its name is copied now and
  // the raw pointer is used afterwards only while this guard is set.
  const QPointer<QWidget> alive(control);
  const std::string name = std::string(control->metaObject()->className()) + " \"" +
                           control->accessibleName().toStdString() + "\" ";
  const std::string deleted = name + "deleted while the window settled";
  // Collected from the innermost area outwards, stopping below `root`; a root that is itself a
  // scroll area is not scrolled.
  std::vector<QScrollArea*> areas;
  for (QWidget* up = control->parentWidget(); up != nullptr && up != &root; up = up->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(up)) areas.push_back(area);
  // Laid out first: a scroll bar that has just appeared narrows the page and moves what is on it.
  const auto layOut = [] {
    // Repeated because a resize in one round can post new layout requests for the next.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    }
  };
  layOut();
  if (!alive) return deleted;
  // The whole control (ensureWidgetVisible would bring a text field's caret only).
  for (QScrollArea* area : areas) {
    // Mapped anew for each area, since scrolling an inner one moves the control within the outer
    // page. A control at x 10, 100 wide, has its centre at 59 and a margin of 51, so 8 to 110 is
    // asked for and its span of 10 to 109 fits.
    const QRect inPage(control->mapTo(area->widget(), QPoint(0, 0)), control->size());
    area->ensureVisible(inPage.center().x(), inPage.center().y(), inPage.width() / 2 + 1, inPage.height() / 2 + 1);
  }
  layOut();
  if (!alive) return deleted;
  const QRect rect(control->mapTo(&root, QPoint(0, 0)), control->size());
  const auto text = [](const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  };
  if (!root.rect().contains(rect)) return name + "outside at " + text(rect) + " of " + text(root.rect());
  // Squeezed below the least size its own layout needs (in height, what its width needs): its face
  // is drawn cut.
  if (control->layout() != nullptr) {
    const QSize least(control->minimumSizeHint().width(), control->hasHeightForWidth()
                                                              ? control->heightForWidth(control->width())
                                                              : control->minimumSizeHint().height());
    if (control->width() < least.width() || control->height() < least.height())
      return name + "squeezed to " + text(rect) + ", below its least size " + std::to_string(least.width()) + "x" +
             std::to_string(least.height());
  }
  for (QScrollArea* area : areas) {
    const QRect viewport(area->viewport()->mapTo(&root, QPoint(0, 0)), area->viewport()->size());
    if (!viewport.contains(rect)) return name + "not scrolled into view: " + text(rect) + " in " + text(viewport);
    // A page wider than a viewport that shows no bar to scroll it sideways has its right part cut
    // off for a user, whatever a program can scroll it to.
    if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff && area->horizontalScrollBar()->maximum() > 0)
      return name + "in a page " + std::to_string(area->horizontalScrollBar()->maximum()) +
             " wider than its viewport " + text(viewport) + ", which does not scroll sideways";
  }
  // The cover's geometry is relative to its parent, so it compares with `rect` only when the cover
  // is a direct child of `root`.
  if (cover != nullptr && cover->isVisibleTo(&root) && !cover->isAncestorOf(control) && rect.intersects(cover->geometry()))
    return name + "under " + std::string(cover->metaObject()->className()) + ": " + text(rect);
  return {};
}

std::string cutText(QWidget& root, QWidget* widget) {
  if (widget == nullptr || !widget->isVisibleTo(&root)) return {};
  std::string text;
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    if (!label->wordWrap() || label->text().isEmpty()) return {};
    text = label->text().left(60).toStdString();
  } else if (widget->layout() != nullptr || !widget->hasHeightForWidth()) {
    return {};
  } else {
    text = widget->metaObject()->className();
  }
  // A label 32 high whose text wraps to 48 at its present width is reported; one with height to
  // spare is not.
  const int needs = widget->heightForWidth(widget->width());
  if (widget->height() >= needs) return {};
  return "\"" + text + "\" is " + std::to_string(widget->height()) + " high at its width " +
         std::to_string(widget->width()) + ", its text needs " + std::to_string(needs);
}

std::string hiddenOverflow(QWidget& root) {
  std::string found;
  for (QScrollArea* area : root.findChildren<QScrollArea*>()) {
    if (!area->isVisibleTo(&root)) continue;
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
      // A bar's maximum is the distance left to scroll: a page 500 high in a viewport of 420 gives
      // 80, reported if the bar is not showing.
      if (bar->maximum() > 0 && !bar->isVisibleTo(&root)) {
        found += std::string(area->objectName().isEmpty() ? area->metaObject()->className() : area->objectName().toUtf8().constData()) +
                 " hides " + std::to_string(bar->maximum()) +
                 (bar->orientation() == Qt::Vertical ? " below its viewport" : " beside its viewport") +
                 " without a bar; ";
      }
    }
  }
  return found;
}

QImage draw(QWidget& widget, double deviceScale) { return corvane::ui::renderWidget(widget, deviceScale); }

bool near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QString describe(const QColor& colour) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alpha());
}

// The folder is declared before the model, so it exists when these paths are taken and is removed
// only after the model is gone.
TestModel::TestModel() {
  corvane::app::ModelOptions options;
  options.paths.stateDir = folder_.filePath(QStringLiteral("state")).toStdString();
  options.paths.home = folder_.path().toStdString();
  options.live = false;
  options.isDuckKind = [](const QString&) { return true; };
  model_ = std::make_unique<corvane::app::Model>(std::move(options));
}

ActionLog::ActionLog() {
  auto& actions = corvane::ui::kitActions();
  // The actions capture this log's address, so it must stay where it was built while they are
  // installed.
  actions.run = [this](const QStringList& args, std::optional<QString> input) {
    runs.push_back({args, std::move(input)});
    calls.push_back(QStringLiteral("run"));
  };
  actions.toggleGrind = [this] { calls.push_back(QStringLiteral("toggleGrind")); };
  // A command has no shortcut while `shortcut` is empty (turned off).
  actions.keyLabel = [this](const QString& command) {
    return shortcut.isEmpty() ? QString() : command + QStringLiteral(":") + shortcut;
  };
  actions.quack = [this] { calls.push_back(QStringLiteral("quack")); };
}

// Clears every action instead of restoring earlier ones, so of two logs alive together, the first
// to end also silences the other.
ActionLog::~ActionLog() { corvane::ui::kitActions() = {}; }

}  // namespace kittest
