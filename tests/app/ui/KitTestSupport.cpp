#include "tests/app/ui/KitTestSupport.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include "app/ui/KitActions.hpp"
#include "app/ui/KitSnapshot.hpp"

namespace kittest {

void ensureApp() {
  static int argc = 1;
  static char name[] = "pond-kit-test";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's own statics go first at exit.
  new QApplication(argc, argv);
}

OnScreenApp::OnScreenApp(double scale) : scale(scale) {
  for (const auto& [variable, value] : session.clientEnvironment()) {
    if (value) qputenv(variable.c_str(), QByteArray::fromStdString(*value));
    else qunsetenv(variable.c_str());
  }
  // Read by the application as it starts; no other scale setting of the environment counts.
  qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
  for (const char* other : {"QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_FONT_DPI"}) qunsetenv(other);
  application = std::make_unique<QApplication>(argc, argv);
}

OnScreenApp::~OnScreenApp() {
  application.reset();
  qunsetenv("QT_SCALE_FACTOR");
}

void OnScreenTest::SetUpTestSuite() {
  if (testsupport::DesktopSession::available()) desktop_ = std::make_unique<OnScreenApp>();
}

void OnScreenTest::runAtScale(double scale) {
  if (!desktop_ || desktop_->scale == scale) return;
  desktop_.reset();
  desktop_ = std::make_unique<OnScreenApp>(scale);
}

void OnScreenTest::TearDownTestSuite() { desktop_.reset(); }

void OnScreenTest::SetUp() {
  if (!desktop_) GTEST_SKIP() << "Xvfb or dbus-daemon is missing";
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void runEventsFor(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QImage draw(QWidget& widget, double deviceScale) { return corvane::ui::renderWidget(widget, deviceScale); }

bool near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QString describe(const QColor& colour) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alpha());
}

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
  actions.run = [this](const QStringList& args, std::optional<QString> input) {
    runs.push_back({args, std::move(input)});
    calls.push_back(QStringLiteral("run"));
  };
  actions.toggleGrind = [this] { calls.push_back(QStringLiteral("toggleGrind")); };
  actions.keyLabel = [this](const QString& command) { return command + QStringLiteral(":") + shortcut; };
  actions.quack = [this] { calls.push_back(QStringLiteral("quack")); };
}

ActionLog::~ActionLog() { corvane::ui::kitActions() = {}; }

}  // namespace kittest
