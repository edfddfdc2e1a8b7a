// The tray app's windows without a desktop (Qt's offscreen platform): the launch switches, the
// tray picture, the panel's opening and closing with what it asks of the hook script, and the
// duck's window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "app/core/Commands.hpp"
#include "app/core/Model.hpp"
#include "app/shell/AppShell.hpp"
#include "app/shell/LaunchSwitches.hpp"
#include "app/shell/MarkIcon.hpp"
#include "app/shell/TrayIcon.hpp"
#include "app/ui/Scenes.hpp"
#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/support/ProjectPaths.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::shell {
namespace {

// Builds the one QApplication of the process on the first call and hands the same one back
// afterwards. It is never deleted, so it outlives every fixture. argc and argv are static because
// Qt keeps referring to them for as long as the application lives.
QApplication& widgetsApp() {
  static int argc = 1;
  static char name[] = "shell-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Qt picks its platform plugin while the application is constructed, so the variable has to be
    // set first; set later, it would have no effect.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

TEST(LaunchSwitchesTest, EachSwitchAndItsPath) {
  // The rows below fill these fields by position, so a field added or moved here shifts the
  // meaning of each row. missingPath comes last and has a default, so rows that expect no
  // complaint can leave it out.
  struct Case {
    QStringList arguments;
    std::optional<QString> quickControls;
    std::optional<QString> panel;
    bool night, previewQuick, preview, settings;
    QString missingPath = QString();
  };
  // The rows fix how a path is taken. A snapshot switch takes the next argument, but not one like
  // "--preview", which then still counts as a switch of its own while the snapshot switch is
  // reported in missingPath. In {"--snapshot-quib", "night"} the word is both the path and the
  // night look. "--tour" opens the settings with or without a value, while "--settingsx" sets
  // nothing, so a mere prefix does not match.
  const std::vector<Case> cases = {
      {{}, {}, {}, false, false, false, false},
      {{"--snapshot", "out.png", "night"}, {}, QString("out.png"), true, false, false, false},
      {{"night", "--snapshot", "out.png"}, {}, QString("out.png"), true, false, false, false},
      {{"--snapshot"}, {}, {}, false, false, false, false, "--snapshot"},
      {{"--snapshot", "--preview"}, {}, {}, false, false, true, false, "--snapshot"},
      {{"--snapshot-quib", "night"}, QString("night"), {}, true, false, false, false},
      {{"--snapshot", "p.png", "--snapshot-quib"}, {}, QString("p.png"), false, false, false, false, "--snapshot-quib"},
      {{"--snapshot-quib", "q.png", "--snapshot", "p.png"}, QString("q.png"), QString("p.png"), false, false, false,
       false},
      {{"--preview"}, {}, {}, false, false, true, false},
      {{"--preview-quib"}, {}, {}, false, true, false, false},
      {{"--settings"}, {}, {}, false, false, false, true},
      {{"--tour"}, {}, {}, false, false, false, true},
      {{"--tour=grind"}, {}, {}, false, false, false, true},
      {{"--page=voice", "--activity", "--settingsx"}, {}, {}, false, false, false, false},
  };
  for (const Case& c : cases) {
    const LaunchSwitches s = parseLaunchSwitches(c.arguments);
    const QString what = c.arguments.join(' ');
    EXPECT_EQ(s.snapshotQuickControls, c.quickControls) << what.toStdString();
    EXPECT_EQ(s.snapshotPanel, c.panel) << what.toStdString();
    EXPECT_EQ(s.night, c.night) << what.toStdString();
    EXPECT_EQ(s.previewQuickControls, c.previewQuick) << what.toStdString();
    EXPECT_EQ(s.previewPanel, c.preview) << what.toStdString();
    EXPECT_EQ(s.openSettings, c.settings) << what.toStdString();
    EXPECT_EQ(s.missingPath, c.missingPath) << what.toStdString();
  }
}

// Checks the icon pixel by pixel against the 22 x 22 part of the mark that begins at its row 3,
// column 1, with each cell drawn as a block of px x px pixels.
TEST(MarkIconTest, TheMarksCellsWithTheEyeLeftClear) {
  widgetsApp();
  for (int px : {1, 2}) {
    const QImage image = markIcon(px, Qt::black);
    ASSERT_EQ(image.size(), QSize(22 * px, 22 * px));
    int eyeCells = 0;
    for (int r = 0; r < 22; ++r) {
      for (int c = 0; c < 22; ++c) {
        const char cell = ui::corvaneMark[r + 3][c + 1];
        // Only the 'd' cells of icon row 4, which is row 7 of the mark, are the eye. A 'd' in
        // another row has to be opaque like the rest of the body.
        const bool clear = cell == '.' || (r == 4 && cell == 'd');
        if (r == 4 && cell == 'd') ++eyeCells;
        for (int dy = 0; dy < px; ++dy) {
          for (int dx = 0; dx < px; ++dx) {
            // At px 2, the cell in row 4, column 5 covers x 10 to 11 and y 8 to 9.
            const QColor pixel = image.pixelColor(c * px + dx, r * px + dy);
            // An ASSERT, so that a shifted picture ends the test at its first wrong pixel rather
            // than reporting up to 44 x 44 of them.
            ASSERT_EQ(pixel.alpha(), clear ? 0 : 255) << "row " << r << " column " << c << " at " << px;
          }
        }
      }
    }
    // Without a 'd' in that row the eye's rule would never have been tried, and the loop would
    // pass all the same.
    EXPECT_GT(eyeCells, 0);
  }
}

TEST(TrayIconTest, ContrastRatiosAsTheWcagMeasuresThem) {
  EXPECT_DOUBLE_EQ(relativeLuminance(Qt::black), 0);
  EXPECT_DOUBLE_EQ(relativeLuminance(Qt::white), 1);
  // The two ends of the scale: (1 + 0.05) / (0 + 0.05) = 21. The swapped call on the next line
  // shows that the order of the colours does not matter.
  EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21, 1e-9);
  EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21, 1e-9);
  // This grey has a luminance of about 0.1845, so the ratio is 1.05 / 0.2345, about 4.48.
  EXPECT_NEAR(contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
  EXPECT_NEAR(contrastRatio(QColor(0x3a, 0x7c, 0xa5), QColor(0x3a, 0x7c, 0xa5)), 1, 1e-9);
}

// The tray item composited on stand-ins of light and dark panels (GNOME's, Breeze's, plain ones):
// every pixel of the mark stands out from the panel by at least 3 : 1, at both sizes.
TEST(TrayIconTest, TheMarkReadsOnLightAndDarkPanels) {
  widgetsApp();
  const QColor panels[] = {QColor("#ffffff"), QColor("#f6f5f4"), QColor("#eff0f1"), QColor("#c0c0c0"),
                           QColor("#808080"), QColor("#31363b"), QColor("#2b2b2b"), QColor("#000000")};
  for (const QColor& panel : panels) {
    for (int px : {1, 2}) {
      // Used only as a mask: its opaque pixels tell which pixels of the composited picture belong
      // to the mark. Both pictures therefore need the same px.
      const QImage mark = markIcon(px, Qt::black);
      const QImage shown = trayOnPanel(trayInk(panel), panel, px);
      // Starts at the highest ratio two colours can have, so the first pixel of the mark replaces
      // it unless it is that high itself.
      double lowest = 21;
      int cells = 0;
      for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
          // A clear pixel shows the bare panel, whose contrast with itself is 1, and would fail
          // the 3 : 1 bound for nothing.
          if (mark.pixelColor(x, y).alpha() == 0) continue;
          ++cells;
          lowest = std::min(lowest, contrastRatio(shown.pixelColor(x, y), panel));
        }
      }
      // Guards the check after it: with an empty mask, lowest would stay at 21 and pass. The count
      // is of pixels, so a cell counts four times at px 2.
      EXPECT_GT(cells, 100);
      EXPECT_GE(lowest, 3.0) << "on " << panel.name().toStdString() << " at " << px;
    }
  }
  // Light panels get the dark ink, dark ones the light ink.
  EXPECT_EQ(trayInk(QColor("#f6f5f4")).name(), darkTrayInk().name());
  EXPECT_EQ(trayInk(QColor("#000000")).name(), lightTrayInk().name());
  // Off X11 nobody says where the item is or what is behind it: the ink for dark panels.
  EXPECT_EQ(inkForTray(QRect(0, 0, 22, 22)).name(), lightTrayInk().name());
}

// Gives each test a model over a fresh temporary folder, with fakes in place of the hook script's
// runner and the server probe. Tests read the runner's recorded runs and call its stored callbacks
// by hand, which lets them decide when an answer arrives and what it says.
class AppShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    widgetsApp();
    app::ModelOptions options;
    options.paths.home = dir.path().string();
    options.paths.stateDir = (dir / "state").string();
    options.paths.serverPlist = (dir / "unit.service").string();
    options.providers.runner = runner;
    options.providers.serverProbe = probe;
    options.providers.onDeviceCheck = std::make_shared<apptest::FakeCheck>();
    options.live = false;
    std::filesystem::create_directories(dir / "state/replies");
    // The one reply on disk: its id "abc" leads to the name "Alpha", which the tests expect after
    // answering "focused" with that id. An id without files, such as "missing", yields no name.
    dir.write("state/replies/abc.txt", "The first reply.\n");
    dir.write("state/replies/abc.name", "Alpha");
    model = std::make_unique<app::Model>(std::move(options));
    commands = std::make_unique<app::Commands>(*model, *runner);
    // An ini file in the temporary folder keeps the user's own settings out of the tests. Shells
    // made in the same test share it, so a value set between two of them is seen by the second.
    defaults = std::make_unique<QSettings>(QString::fromStdString((dir / "defaults.ini").string()),
                                           QSettings::IniFormat);
  }

  // Makes a shell that is not started yet, so a test can still change the defaults beforehand.
  // Without withPanel the panel view stays unset. The settings view opens no window; it only
  // counts its calls, over all shells of the test.
  std::unique_ptr<AppShell> makeShell(bool withPanel) {
    ShellViews views;
    if (withPanel) {
      views.panel = [](QWidget* window) {
        auto* content = new QLabel(QStringLiteral("panel"), window);
        content->setFixedSize(320, 200);
        return content;
      };
    }
    views.settings = [this] { ++settingsOpened; };
    auto shell = std::make_unique<AppShell>(*model, *commands, *defaults, views, LaunchSwitches{});
    // A fixed place for the tray item, since the offscreen platform has none to report; its centre
    // is at x = 600 + 24 / 2 = 612.
    shell->anchor = [] { return QRect(600, 0, 24, 24); };
    return shell;
  }

  // Copies the runs recorded from index first on. Tests take the size of the list before they act,
  // so what start() ran does not count; first must not exceed the present size.
  std::vector<QStringList> runsSince(std::size_t first) const {
    return {runner->runs.begin() + static_cast<std::ptrdiff_t>(first), runner->runs.end()};
  }

  // The order of these members matters: they are destroyed from the last to the first, so commands
  // goes before the model and the runner it was built on, and the folder goes last.
  testsupport::TempDir dir;
  std::shared_ptr<apptest::FakeRunner> runner = std::make_shared<apptest::FakeRunner>();
  std::shared_ptr<apptest::FakeProbe> probe = std::make_shared<apptest::FakeProbe>();
  std::unique_ptr<app::Model> model;
  std::unique_ptr<app::Commands> commands;
  std::unique_ptr<QSettings> defaults;
  int settingsOpened = 0;
};

TEST_F(AppShellTest, OpeningThePanelAsksUsageAndFocusedAndPlacesItUnderTheTrayItem) {
  auto shell = makeShell(true);
  shell->start();
  // Work queued by start() is delivered before the count is taken, so that its runs are not
  // mistaken for those of the opening.
  apptest::deliverQueued();
  const std::size_t before = runner->runs.size();
  shell->toggle();
  ASSERT_TRUE(shell->panelVisible());
  EXPECT_TRUE(model->panelOpen());
  EXPECT_EQ(runsSince(before), (std::vector<QStringList>{{"usage"}, {"focused"}}));
  EXPECT_EQ(probe->pending.size(), 1u) << "the server is checked at each opening";
  const QRect frame = shell->panelWindow()->geometry();
  EXPECT_EQ(frame.size(), QSize(320, 200));
  // The panel is centred under the item: 612 less half of its width of 320 gives x = 452.
  EXPECT_EQ(frame.x(), 612 - 160);

  // The newest callback belongs to "focused", the last command run, so this plays the script's
  // answer. Escape then has to clear the name again along with closing the panel.
  runner->outputs.back()(QStringLiteral("abc"));
  EXPECT_EQ(model->readName(), app::OptionalText(QStringLiteral("Alpha")));

  QTest::keyClick(shell->panelWindow(), Qt::Key_Escape);
  EXPECT_FALSE(shell->panelVisible());
  EXPECT_FALSE(model->panelOpen());
  EXPECT_EQ(model->readName(), std::nullopt);

  shell->toggle();
  ASSERT_TRUE(shell->panelVisible());
  // The second opening has asked anew, so back() is now that opening's callback and no longer the
  // one answered above.
  runner->outputs.back()(QStringLiteral("missing"));
  EXPECT_EQ(model->readName(), std::nullopt) << "no such reply: no name";
  shell->toggle();
  EXPECT_FALSE(shell->panelVisible());
}

TEST_F(AppShellTest, ALateFocusedAnswerIsDroppedOnceItsOpeningHasClosed) {
  auto shell = makeShell(true);
  shell->start();
  shell->show();
  // Kept as a copy, because back() will stand for a newer callback once the panel opens again.
  auto firstAnswer = runner->outputs.back();
  shell->hide();
  firstAnswer(QStringLiteral("abc"));
  EXPECT_EQ(model->readName(), std::nullopt) << "closed panel";

  shell->show();
  auto secondAnswer = runner->outputs.back();
  // The panel is open here, so checking only for an open panel would let this stale answer
  // through; it has to be tied to its own opening. The second answer, for the same id, is then
  // accepted.
  firstAnswer(QStringLiteral("abc"));
  EXPECT_EQ(model->readName(), std::nullopt) << "an answer of an earlier opening";
  secondAnswer(QStringLiteral("abc"));
  EXPECT_EQ(model->readName(), app::OptionalText(QStringLiteral("Alpha")));
}

TEST_F(AppShellTest, WithoutAPanelViewNothingOpensAndSettingsCloseThePanel) {
  auto bare = makeShell(false);
  bare->start();
  const std::size_t before = runner->runs.size();
  bare->show();
  EXPECT_FALSE(bare->panelVisible());
  EXPECT_TRUE(runsSince(before).empty());

  auto shell = makeShell(true);
  shell->start();
  shell->show();
  ASSERT_TRUE(shell->panelVisible());
  // The counter belongs to the fixture and not to a shell, so the check is on the difference.
  const int opened = settingsOpened;
  shell->openSettings();
  EXPECT_FALSE(shell->panelVisible());
  EXPECT_EQ(settingsOpened, opened + 1);
}

TEST_F(AppShellTest, TheTrayTitleNamesWhatIsSpoken) {
  auto shell = makeShell(true);
  shell->start();
  EXPECT_EQ(shell->trayTitle(), QStringLiteral("Corvane"));
  model->setTalking(QStringLiteral("Alpha"));
  EXPECT_EQ(shell->trayTitle(), QStringLiteral("Corvane Alpha"));
  // Qt's offscreen platform has no tray: the stand-in button shows the name beside the mark.
  ASSERT_FALSE(shell->inTray());
  // The title above changes at once, but the button is brought up to date by queued work; read
  // before this call, it could still show the old state.
  apptest::deliverQueued();
  ASSERT_TRUE(shell->trayStandIn()->isVisible());
  auto* button = shell->trayStandIn()->findChild<QToolButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Alpha"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Corvane Alpha"));
  model->setTalking(std::nullopt);
  apptest::deliverQueued();
  EXPECT_EQ(button->text(), QString());
  // Clicking it opens the panel.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(shell->panelVisible());
}

TEST_F(AppShellTest, TheDuckWindowFollowsShowPetAndStartsWhereItWasLeft) {
  // Has to be stored before the shell starts, as the window takes its first place from it. The
  // form is "{x, y}".
  defaults->setValue(QStringLiteral("petOrigin"), QStringLiteral("{120, 340}"));
  auto shell = makeShell(true);
  shell->start();
  QWidget* pet = shell->petWindow();
  ASSERT_NE(pet, nullptr);
  EXPECT_EQ(pet->size(), QSize(180, 160));
  EXPECT_EQ(pet->pos(), QPoint(120, 340));
  EXPECT_TRUE(pet->isVisible());
  EXPECT_TRUE(pet->windowFlags() & Qt::WindowStaysOnTopHint);

  // The menu and the panel close each other; the settings close both.
  shell->showPetMenu(QPoint(300, 300));
  EXPECT_TRUE(shell->petMenu().shown());
  shell->show();
  EXPECT_FALSE(shell->petMenu().shown());
  EXPECT_TRUE(shell->panelVisible());
  shell->showPetMenu(QPoint(300, 300));
  EXPECT_FALSE(shell->panelVisible());
  EXPECT_TRUE(shell->petMenu().shown());
  shell->openSettings();
  EXPECT_FALSE(shell->petMenu().shown());
  EXPECT_EQ(settingsOpened, 1);

  // Switching the duck off takes the window and its menu away.
  shell->showPetMenu(QPoint(300, 300));
  model->setShowPet(false);
  // The window follows the model through queued work, so its visibility is checked only after
  // delivery, here and when the duck is switched on again.
  apptest::deliverQueued();
  EXPECT_FALSE(pet->isVisible());
  EXPECT_FALSE(shell->petMenu().shown());
  model->setShowPet(true);
  apptest::deliverQueued();
  EXPECT_TRUE(pet->isVisible());
}

// The windows the duck keeps clear of: a settings window built anew at each opening and deleted
// when it closes leaves no entry behind, and one kept and handed again at each opening is kept
// once; with the panel's, one entry each however often they open and close.
TEST_F(AppShellTest, ClosingAndOpeningTheSettingsManyTimesLeavesOneEntryForTheDuck) {
  for (const bool rebuilt : {true, false}) {
    SCOPED_TRACE(rebuilt ? "built anew at each opening" : "kept");
    std::unique_ptr<QWidget> kept;
    // A QPointer turns null when its widget is deleted, which is how the loop tells a deleted
    // window from one merely closed.
    QPointer<QWidget> settings;
    // The settings view needs the shell, but the shell is built from the views; the pointer closes
    // that circle and has to be set before the first openSettings().
    AppShell* shellSeen = nullptr;
    ShellViews views;
    views.panel = [](QWidget* window) { return new QLabel(QStringLiteral("panel"), window); };
    views.settings = [&] {
      if (rebuilt) {
        settings = new QWidget;
        settings->setAttribute(Qt::WA_DeleteOnClose);
      } else {
        if (!kept) kept = std::make_unique<QWidget>();
        settings = kept.get();
      }
      // Registers the window at each opening, so in the kept case the same pointer is handed over
      // 31 times and must still give one entry.
      shellSeen->keepDuckClearOf(*settings);
      settings->show();
    };
    AppShell shell(*model, *commands, *defaults, views, LaunchSwitches{});
    shellSeen = &shell;
    shell.start();
    for (int opening = 0; opening < 30; ++opening) {
      shell.openSettings();
      ASSERT_TRUE(settings);
      settings->close();
      // A window with WA_DeleteOnClose is deleted by a deferred event. No event loop runs here, so
      // the event is sent by hand; otherwise the window would still exist at the check below.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_EQ(settings.isNull(), rebuilt);
    }
    shell.openSettings();
    const std::vector<QWidget*> fronts = shell.duckFronts();
    // Compares the whole list, so a leftover from the 30 earlier openings, a duplicate or a
    // changed order fails.
    EXPECT_EQ(fronts, (std::vector<QWidget*>{shell.panelWindow(), settings.data()}));
    // Deletes the window while it is open and the shell is alive. The entry has to be gone
    // straight away, as no events are delivered before the next check.
    if (rebuilt) delete settings.data();
    else kept.reset();
    EXPECT_EQ(shell.duckFronts(), std::vector<QWidget*>{shell.panelWindow()}) << "a deleted window is forgotten";
  }
}

TEST_F(AppShellTest, WithoutAStoredOriginTheDuckSitsAtTheBottomRightOfThePrimaryScreen) {
  auto shell = makeShell(false);
  shell->start();
  const QRect v = QGuiApplication::primaryScreen()->availableGeometry();
  // The duck is 180 x 160 and keeps 20 from both edges, hence 200 = 180 + 20 across. In a work
  // area of 800 x 600 at 0, 0 it would sit at 600, 420.
  EXPECT_EQ(shell->petWindow()->pos(), QPoint(v.x() + v.width() - 200, v.y() + v.height() - 20 - 160));
  // A malformed origin reads as 0, 0.
  defaults->setValue(QStringLiteral("petOrigin"), QStringLiteral("somewhere"));
  auto other = makeShell(false);
  other->start();
  EXPECT_EQ(other->petWindow()->pos(), QPoint(0, 0));
}

TEST_F(AppShellTest, TheStandInButtonDrawsTheMarkInTheDesktopsTextColourDayAndNight) {
  // The palette belongs to the whole application, so it is put back at the end; tests that run
  // later in this process would otherwise inherit the night colours.
  const QPalette before = QApplication::palette();
  const std::filesystem::path folder = testsupport::binaryDir() / "snapshots";
  std::filesystem::create_directories(folder);
  for (const bool night : {false, true}) {
    QPalette palette = before;
    palette.setColor(QPalette::Window, night ? QColor(40, 42, 48) : QColor(239, 239, 239));
    palette.setColor(QPalette::WindowText, night ? QColor(235, 235, 235) : QColor(20, 20, 20));
    // Both text roles get the same colour, so the count below holds whichever of them the button
    // draws with.
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::WindowText));
    QApplication::setPalette(palette);
    auto shell = makeShell(false);
    shell->start();
    model->setTalking(QStringLiteral("Alpha"));
    apptest::deliverQueued();
    QWidget* standIn = shell->trayStandIn();
    ASSERT_NE(standIn, nullptr);
    // As shown on screen: the window's own background under the button.
    const QImage image = standIn->grab().toImage();
    image.save(QString::fromStdString((folder / (night ? "tray-standin-night.png" : "tray-standin-day.png")).string()));
    // The mark's cells are drawn in the text colour.
    const QColor ink = palette.color(QPalette::WindowText);
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y) == ink) ++inked;
    // Counts the drawn cells by the same rule as the icon's test: the eye in row 4 is left out.
    int cells = 0;
    for (int r = 0; r < 22; ++r)
      for (int c = 0; c < 22; ++c) {
        const char cell = ui::corvaneMark[r + 3][c + 1];
        if (cell != '.' && !(r == 4 && cell == 'd')) ++cells;
      }
    // A lower bound and not an equality: a cell may cover several pixels, and the spoken name can
    // add pixels of exactly the same colour.
    EXPECT_GE(inked, cells) << (night ? "night" : "day");
    // On the desktop's window colour.
    EXPECT_EQ(image.pixelColor(0, 0), palette.color(QPalette::Window)) << (night ? "night" : "day");
    // Both passes share the model, so the name is cleared for the night shell to start with
    // nothing spoken.
    model->setTalking(std::nullopt);
  }
  QApplication::setPalette(before);
}

}  // namespace
}  // namespace corvane::shell
