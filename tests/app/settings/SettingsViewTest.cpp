// The settings window's frame and pages against a logging stand-in of the hook script: the first
// page from the launch arguments, the sidebar, the words every control sends, a refused value
// coming back with the reload, and the shortcut recorder stopping when its page goes away.
#include "app/settings/SettingsView.hpp"

#include <gtest/gtest.h>

#include "app/core/Hotkeys.hpp"

#include <QLabel>
#include <QRegularExpression>
#include <QLineEdit>
#include <QScrollBar>

#include <string>

#include "app/core/InstallState.hpp"
#include "app/core/SharedTables.hpp"
#include "app/settings/SettingsWindow.hpp"
#include "app/settings/ShortcutRecorder.hpp"
#include "app/ui/LevelPicker.hpp"
#include "app/ui/WorkArea.hpp"
#include "app/ui/Scenes.hpp"
#include "tests/app/settings/SettingsTestSupport.hpp"

namespace corvane::settings {
namespace {

using app::Page;
using settingstest::SettingsFixture;

TEST(SettingsLaunchTest, TheFirstPageAndStepComeFromTheArguments) {
  struct Case {
    QStringList arguments;
    bool firstRun;
    Page page;
    QString step;
  };
  const std::vector<Case> cases = {
      {{}, true, Page::setup, "summary"},
      {{}, false, Page::general, "summary"},
      {{"--page=engine"}, false, Page::voice, "summary"},
      {{"--page=summary"}, false, Page::voice, "summary"},
      {{"--page=voice"}, false, Page::voice, "summary"},
      {{"--page=voices"}, false, Page::voice, "voice"},
      {{"--page=quib"}, true, Page::quib, "summary"},
      {{"--page=Voice", "--page=nothing"}, true, Page::setup, "summary"},
      {{"--page=nothing", "--page=feedback"}, false, Page::feedback, "summary"},
      {{"--page=general", "--page=voices"}, false, Page::general, "voice"},
      {{"--settings", "--page=shortcuts"}, false, Page::shortcuts, "summary"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(firstPage(c.arguments, c.firstRun), c.page) << c.arguments.join(' ');
    EXPECT_EQ(firstStep(c.arguments), c.step) << c.arguments.join(' ');
  }
  EXPECT_TRUE(firstTour({}, true));
  EXPECT_TRUE(firstTour({"--tour=3"}, false));
  EXPECT_FALSE(firstTour({"--settings"}, false));
}

TEST(SettingsLaunchTest, PagesHaveTheirTitlesAndSymbolsInSidebarOrder) {
  SettingsFixture f;
  SettingsView& view = f.open({"--page=quib"});
  const QStringList titles = {"Setup", "General", "Voice & summary", "Quib & Pill", "Shortcuts", "Feedback"};
  const QStringList icons = {"checklist", "gearshape", "person.wave.2", "pawprint", "keyboard", "bubble.left"};
  ASSERT_EQ(view.sidebarRows().size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(pageTitle(app::allPages[i]), titles[i]);
    EXPECT_EQ(pageIcon(app::allPages[i]), icons[i]);
    EXPECT_EQ(view.sidebarRows()[i]->accessibleName(), titles[i]);
    EXPECT_EQ(view.sidebarRows()[i]->selected(), i == 3) << titles[i];
  }
  auto* title = view.pageContent()->findChild<QLabel*>("pageTitle");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Quib & Pill");
  // Without a tour to show, the first run opens on Setup and the tour entry is not offered.
  SettingsView& first = f.open({}, true);
  EXPECT_EQ(first.page(), Page::setup);
  EXPECT_EQ(first.tourView(), nullptr);
  EXPECT_FALSE(first.tourButton()->isVisibleTo(&first));
}

TEST(SettingsFrameTest, TheTourCoversTheFirstRunAndClosesOntoSetup) {
  SettingsFixture f;
  std::function<void()> closeTour;
  int built = 0;
  QStringList startedFrom;
  f.services.tour = [&](Look, const QStringList& arguments, std::function<void()> close, QWidget* parent) -> QWidget* {
    ++built;
    startedFrom = arguments;
    closeTour = std::move(close);
    return new QWidget(parent);
  };
  SettingsView& view = f.open({"--page=quib"}, true);
  EXPECT_EQ(startedFrom, QStringList{"--page=quib"});
  ASSERT_NE(view.tourView(), nullptr);
  EXPECT_TRUE(view.sidebarRows().empty());
  // Model changes while the tour shows leave it alone (it keeps its screen).
  f.model->setClaudeConnected(true);
  f.model->setEngine("rivaru");
  f.settle();
  EXPECT_EQ(built, 1);
  closeTour();
  f.settle();
  EXPECT_EQ(view.tourView(), nullptr);
  EXPECT_EQ(view.page(), Page::setup);
  // A page request closes an open tour too.
  view.tourButton()->click();
  f.settle();
  ASSERT_NE(view.tourView(), nullptr);
  f.model->setSettingsPage(Page::shortcuts);
  f.settle();
  EXPECT_EQ(view.tourView(), nullptr);
  EXPECT_EQ(view.page(), Page::shortcuts);
}

TEST(SettingsFrameTest, TourArgumentsHandedOverLaterShowAFreshTourFromThem) {
  SettingsFixture f;
  std::function<void()> closeTour;
  std::vector<QStringList> builds;
  f.services.tour = [&](Look, const QStringList& arguments, std::function<void()> close, QWidget* parent) -> QWidget* {
    builds.push_back(arguments);
    closeTour = std::move(close);
    return new QWidget(parent);
  };
  SettingsView& view = f.open({"--settings"});
  ASSERT_EQ(view.tourView(), nullptr);
  view.showTourFor({"--tour=3"});
  ASSERT_NE(view.tourView(), nullptr);
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_EQ(builds.back(), QStringList{"--tour=3"});
  // A tour already shown starts again from the new arguments; a page asked for with them (through
  // the model, as a later start asks) lies under the tour and does not close it.
  f.model->setSettingsPage(Page::voice);
  view.showTourFor({"--page=voices", "--tour=5"});
  f.settle();
  ASSERT_NE(view.tourView(), nullptr);
  ASSERT_EQ(builds.size(), 2u);
  EXPECT_EQ(builds.back(), (QStringList{"--page=voices", "--tour=5"}));
  EXPECT_FALSE(f.model->settingsPage().has_value());
  EXPECT_EQ(view.page(), Page::voice);
  closeTour();
  f.settle();
  EXPECT_EQ(view.page(), Page::setup);
  // The sidebar's entry starts from the window's own launch arguments again.
  view.tourButton()->click();
  f.settle();
  ASSERT_EQ(builds.size(), 3u);
  EXPECT_EQ(builds.back(), QStringList{"--settings"});
}

TEST(SettingsFrameTest, ALaterStartsPageAndStepReachTheWindowBuiltBefore) {
  SettingsFixture f;
  SettingsView& view = f.open({"--settings"});
  ASSERT_EQ(view.page(), Page::general);
  // "--page=voices" asks for the Voices step of Voice & summary, as at a first start with it.
  view.askedFor({"--settings", "--page=voices"});
  f.settle();
  EXPECT_EQ(view.page(), Page::voice);
  EXPECT_EQ(view.state().step, "voice");
  // Back on the summary step, the same request shows the voices again; another Voice & summary
  // request shows the summary step.
  view.setStep("summary");
  view.askedFor({"--page=voices", "--settings"});
  f.settle();
  EXPECT_EQ(view.state().step, "voice");
  view.askedFor({"--settings", "--page=summary"});
  f.settle();
  EXPECT_EQ(view.page(), Page::voice);
  EXPECT_EQ(view.state().step, "summary");
  // A start that asks for no page leaves page and step as they are.
  view.setStep("voice");
  view.askedFor({"--settings"});
  f.settle();
  EXPECT_EQ(view.page(), Page::voice);
  EXPECT_EQ(view.state().step, "voice");
}

TEST(SettingsFrameTest, SwitchingPagesScrollsToTheTopAndARequestedPageIsShown) {
  SettingsFixture f;
  SettingsView& view = f.open({"--page=setup"});
  view.pageScroll()->verticalScrollBar()->setValue(200);
  ASSERT_GT(view.pageScroll()->verticalScrollBar()->value(), 0) << "the setup page is taller than the window";
  // A change the page shows rebuilds it where the user was.
  f.model->setClaudeConnected(true);
  f.settle();
  EXPECT_GT(view.pageScroll()->verticalScrollBar()->value(), 0);
  view.sidebarRows()[1]->click();
  f.settle();
  EXPECT_EQ(view.page(), Page::general);
  EXPECT_EQ(view.pageScroll()->verticalScrollBar()->value(), 0);
  // Another part of the app asks for the feedback page.
  f.model->setSettingsPage(Page::feedback);
  f.settle();
  EXPECT_EQ(view.page(), Page::feedback);
  EXPECT_FALSE(f.model->settingsPage().has_value());
}

TEST(SettingsFrameTest, TheLookFollowsTheMenuPondSetting) {
  SettingsFixture f;
  SettingsView& view = f.open();
  bool dark = false;
  view.refresh();
  struct Case {
    QString setting;
    bool desktopDark;
    bool night;
  };
  for (const Case& c : std::vector<Case>{{"auto", false, false}, {"auto", true, true}, {"night", false, true},
                                         {"day", true, false}, {"other", true, false}}) {
    dark = c.desktopDark;
    f.services.desktopDark = [&dark] { return dark; };
    SettingsView& shown = f.open();
    f.model->setPanelLook(c.setting);
    f.settle();
    EXPECT_EQ(shown.look().night, c.night) << c.setting << " desktop dark " << c.desktopDark;
  }
}

TEST(SettingsFrameTest, TheScrollBarShowsOnlyWhileThePageOverflows) {
  SettingsFixture f;
  SettingsView& view = f.open({"--page=feedback"});
  QScrollArea& scroll = *view.pageScroll();
  EXPECT_LE(scroll.widget()->height(), scroll.viewport()->height()) << "the feedback page fits the window";
  EXPECT_FALSE(scroll.verticalScrollBar()->isVisibleTo(&view));
  EXPECT_EQ(scroll.viewport()->width(), scroll.width()) << "a strip is kept for the bar";
  view.setPage(Page::setup);
  f.settle();
  EXPECT_GT(view.pageScroll()->widget()->height(), view.pageScroll()->viewport()->height());
  EXPECT_TRUE(view.pageScroll()->verticalScrollBar()->isVisibleTo(&view));
  // A window tall enough for the whole page takes the bar away again.
  view.resize(820, view.pageScroll()->widget()->height() + 200);
  f.settle();
  EXPECT_FALSE(view.pageScroll()->verticalScrollBar()->isVisibleTo(&view));
}

// The settings window as it opens on the work areas of laptops at their desktop scale (below a
// top bar of 28, with a title bar of 24), down to a 1366 x 768 screen at scale 2 or a 1024 x 600
// one at 1.5, and at its least width (where it opens beside the duck), with a cloud writer of a
// long name: inside the work area, 820 x 620 where there is room, and on every page every control
// can be reached (the sidebar's rows whole, scrolled into view where the window is short, the
// page's controls scrolled into view) and every text that wraps has the lines it needs; at its
// least width or wider the page needs no sideways scrolling.
TEST(SettingsFrameTest, OnShortWorkAreasTheWindowFitsAndEveryControlCanBeReached) {
  SettingsFixture f("MODEL=cloud\nCLOUD=openrouter\nCLOUD_MODEL=meta-llama/llama-3.3-70b-instruct:free\nENGINE=cloud\n");
  const QMargins frame(1, 24, 1, 1);
  const int least = SettingsWindow::leastSize.width();
  for (const QSize screen : {QSize(1536, 864), QSize(1280, 720), QSize(1280, 800), QSize(960, 540),
                             QSize(least + 2, 548), QSize(911, 512), QSize(683, 384), QSize(683, 400)}) {
    const QRect area(0, 28, screen.width(), screen.height() - 28);
    const QRect window = ui::centredInWorkArea(QSize(820, 620), area, frame);
    EXPECT_TRUE(area.contains(window.marginsAdded(frame)));
    EXPECT_EQ(window.size(), QSize(std::min(820, area.width() - 2), std::min(620, area.height() - 25)));
    QStringList pages;
    for (const Page page : app::allPages) pages << app::rawValue(page);
    pages << QStringLiteral("voices");
    for (const QString& page : pages) {
      SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) + ", page " +
                   page.toStdString());
      SettingsView& view = f.open({QStringLiteral("--page=") + page});
      view.resize(window.size());
      // The feedback page's details come from the hook script while it shows, and its row grows:
      // measured once they are in, not in between.
      ASSERT_TRUE(settingstest::waitUntil([&] { return f.finished >= f.counting.started; }));
      f.settle();
      const auto controls = kittest::controlsOf(view);
      EXPECT_GE(controls.size(), 8u) << "the controls were not found";
      for (QWidget* control : controls) EXPECT_EQ(kittest::unreachable(view, control), "");
      for (QLabel* label : view.findChildren<QLabel*>()) EXPECT_EQ(kittest::cutText(view, label), "");
      if (window.width() >= least) {
        EXPECT_EQ(view.pageScroll()->horizontalScrollBar()->maximum(), 0) << "the page is wider than its column";
      }
    }
  }
}

// On a 1024 x 600 screen at scale 2 the window cannot have its least width (a work area of 512 x
// 272 below a top bar leaves it 510 wide, its page column about 300): the feedback page still fits
// the column's width, the email field narrowing, so no sideways bar is laid over the message box and
// the message box, the email field and Send lie within the viewport's width.
TEST(SettingsFrameTest, OnTheNarrowestWorkAreaTheFeedbackPageFitsItsColumn) {
  SettingsFixture f;
  const QMargins frame(1, 24, 1, 1);
  const QRect area(0, 28, 512, 272);
  const QRect window = ui::centredInWorkArea(QSize(820, 620), area, frame);
  ASSERT_LT(window.width(), SettingsWindow::leastSize.width());
  SettingsView& view = f.open({QStringLiteral("--page=feedback")});
  view.resize(window.size());
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.finished >= f.counting.started; }));
  f.settle();
  QScrollArea& scroll = *view.pageScroll();
  EXPECT_EQ(scroll.horizontalScrollBar()->maximum(), 0) << "the page is wider than its column";
  EXPECT_FALSE(scroll.horizontalScrollBar()->isVisibleTo(&view));
  EXPECT_LE(scroll.widget()->width(), scroll.viewport()->width());
  EXPECT_EQ(kittest::hiddenOverflow(view), "");
  const QRect viewport(scroll.viewport()->mapTo(&view, QPoint(0, 0)), scroll.viewport()->size());
  int found = 0;
  for (QWidget* control : kittest::controlsOf(view)) {
    if (!scroll.widget()->isAncestorOf(control)) continue;
    ++found;
    const QRect rect(control->mapTo(&view, QPoint(0, 0)), control->size());
    EXPECT_GE(rect.left(), viewport.left()) << control->accessibleName().toStdString();
    EXPECT_LE(rect.right(), viewport.right()) << control->accessibleName().toStdString();
    EXPECT_EQ(kittest::unreachable(view, control), "");
  }
  EXPECT_GE(found, 5) << "the page's controls were not found";
  for (QLabel* label : view.findChildren<QLabel*>()) EXPECT_EQ(kittest::cutText(view, label), "");
}

// The page's scroll bars are the pond's own in both looks: see-through handles on no track, never
// the desktop's opaque (at night glaring) bars; in a window narrower than its least size, where
// both bars show, the corner between them is see-through too.
TEST(SettingsFrameTest, TheScrollBarsAreSeeThroughInBothLooks) {
  // The most opaque pixel of the picture's rectangle `part`, and how many pixels show at all.
  const auto opacity = [](const QImage& picture, const QRect& part) {
    std::pair<int, int> most{0, 0};
    for (int y = part.top(); y <= part.bottom(); ++y) {
      for (int x = part.left(); x <= part.right(); ++x) {
        const int alpha = qAlpha(picture.pixel(x, y));
        most.first = std::max(most.first, alpha);
        most.second += alpha > 0;
      }
    }
    return most;
  };
  for (const char* setting : {"day", "night"}) {
    SCOPED_TRACE(setting);
    SettingsFixture f;
    f.model->setPanelLook(QString::fromLatin1(setting));
    SettingsView& view = f.open({"--page=setup"});
    f.settle();
    QScrollBar& bar = *view.pageScroll()->verticalScrollBar();
    ASSERT_TRUE(bar.isVisibleTo(&view));
    const QImage picture = kittest::draw(bar).convertToFormat(QImage::Format_ARGB32);
    const auto [most, drawn] = opacity(picture, picture.rect());
    EXPECT_LE(most, 110);
    EXPECT_GT(drawn, 100) << "the handle shows";

    view.resize(510, 254);
    f.settle();
    QScrollArea& page = *view.pageScroll();
    QScrollBar& across = *page.horizontalScrollBar();
    ASSERT_TRUE(across.isVisibleTo(&view) && bar.isVisibleTo(&view));
    const QImage sideways = kittest::draw(across).convertToFormat(QImage::Format_ARGB32);
    const auto [mostAcross, drawnAcross] = opacity(sideways, sideways.rect());
    EXPECT_LE(mostAcross, 110);
    EXPECT_GT(drawnAcross, 100) << "the handle shows";
    const QImage whole = kittest::draw(page).convertToFormat(QImage::Format_ARGB32);
    const QRect corner(bar.mapTo(&page, QPoint(0, 0)).x(), across.mapTo(&page, QPoint(0, 0)).y(), bar.width(),
                       across.height());
    ASSERT_TRUE(whole.rect().contains(corner));
    EXPECT_LE(opacity(whole, corner).first, 110) << "the corner between the bars";
  }
}

TEST(SettingsFrameTest, NoStarIsDrawnOnTheTextAtNight) {
  SettingsFixture f;
  f.model->setPanelLook(QStringLiteral("night"));
  SettingsView& view = f.open({"--page=shortcuts"});
  f.settle();
  ASSERT_TRUE(view.look().night);
  QList<ui::Sky*> skies = f.all<ui::Sky>();
  ASSERT_EQ(skies.size(), 1);
  ui::Sky& sky = *skies.front();
  const QImage picture = kittest::draw(sky);
  // Every star a label comes near is left out.
  int hidden = 0, shown = 0;
  for (const ui::StarPosition& star : ui::skyStars) {
    const QPoint at(static_cast<int>(star.x), static_cast<int>(star.y < 0 ? sky.height() + star.y : star.y));
    const QRect near = QRect(at, QSize(3, 3)).adjusted(-8, -8, 8, 8);
    bool underText = false;
    for (QLabel* label : f.all<QLabel>()) {
      const QRect place(label->mapTo(&view, QPoint(0, 0)), label->size());
      if (place.intersects(near) && !label->visibleRegion().isEmpty()) underText = true;
    }
    const bool drawn = picture.pixelColor(at + QPoint(1, 1)) != picture.pixelColor(60, at.y() + 1);
    if (underText) {
      EXPECT_FALSE(drawn) << at.x() << "," << at.y();
    }
    (drawn ? shown : hidden) += 1;
  }
  // The title and the sidebar's name sit where stars are.
  EXPECT_GE(hidden, 3);
  EXPECT_GE(shown, 5);
}

// ---- setup page -------------------------------------------------------------------------------

TEST(SetupPageTest, PresetsAgentsAndTestSendTheirWords) {
  SettingsFixture f;
  f.open({"--page=setup"});
  ASSERT_TRUE(f.waitForRuns(1));  // "usage" on appearing
  EXPECT_EQ(f.log().first(), "usage");
  for (const QString& name : {QStringLiteral("On this computer"), QStringLiteral("Fast"), QStringLiteral("Best"),
                              QStringLiteral("Connect"), QStringLiteral("Test voice")}) {
    ASSERT_TRUE(f.click(name)) << name;
  }
  // Codex's Connect is the second one.
  for (auto* button : f.view().findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == "Connect" && button->parentWidget()->accessibleName() == "Codex") button->click();
  }
  ASSERT_TRUE(f.waitForRuns(7));
  QStringList runs = f.log().mid(1);  // the runs go in parallel
  runs.sort();
  EXPECT_EQ(runs, QStringList({"connect claude", "connect codex", "preset best", "preset fast", "preset mac", "test"}));

  // The Custom card only leads to the Voice & summary page.
  ASSERT_TRUE(f.click("Custom"));
  EXPECT_EQ(f.view().page(), Page::voice);
  f.settle();
  EXPECT_EQ(f.log().size(), 7);
}

TEST(SetupPageTest, ReadingTheSelectionAsksForNothing) {
  SettingsFixture f;
  f.open({"--page=setup"});
  // The desktop's answer (nothing to allow) once the re-read after "usage" is done.
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.finished >= 1; }));
  f.model->setAxTrusted(true);
  f.settle();
  QStringList texts;
  for (auto* label : f.all<QLabel>()) texts << label->text();
  EXPECT_TRUE(texts.contains("Selected text")) << texts.join('|').toStdString();
  EXPECT_TRUE(texts.contains("Nothing to allow"));
  EXPECT_TRUE(texts.contains("The shortcut reads the text you last selected, straight from the desktop. A program "
                             "can also hand Corvane text to read: ReadSelection on the session bus "
                             "(com.morvessa.corvane)."));
  EXPECT_EQ(f.find<QAbstractButton>("Allow"), nullptr);
}

// Where replies wait and whose pond the look switch paints: the duck in the tray, or on a desktop
// without a tray the stand-in Corvane button, and then no text of the page speaks of a tray; no
// page speaks of a menu bar's "Menu pond".
TEST(SetupPageTest, TheHowItWorksLineNamesTheTrayOnlyWhereThereIsOne) {
  struct Case {
    const char* page;
    bool tray;
    QString line;
  };
  const Case cases[] = {
      {"--page=setup", true, QStringLiteral("The duck in the tray: replies waiting, read again, stop, settings.")},
      {"--page=setup", false, QStringLiteral("The Corvane button: replies waiting, read again, stop, settings.")},
      {"--page=quib", true, QStringLiteral("Tray pond")},
      {"--page=quib", false, QStringLiteral("Corvane button pond")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + (c.tray ? " a tray" : " no tray"));
    SettingsFixture f;
    f.services.tray = c.tray;
    f.open({c.page});
    QStringList texts;
    for (auto* label : f.all<QLabel>()) texts << label->text();
    EXPECT_TRUE(texts.contains(c.line)) << texts.join('|').toStdString();
    for (const QString& text : texts) EXPECT_FALSE(text.contains(QStringLiteral("Menu"))) << text.toStdString();
    if (!c.tray) {
      for (const QString& text : texts) EXPECT_FALSE(text.contains(QStringLiteral("tray"))) << text.toStdString();
    }
  }
}

// A shortcut turned off is named nowhere: each text that names one leaves it out, and says what
// else there is where nothing would be left.
TEST(SetupPageTest, TextsNameOnlyTheShortcutsThatAreOn) {
  app::ComboMap off;
  for (const app::HotkeyRow& row : app::Hotkeys::all()) off[row.cmd] = app::Combo::off();
  app::ComboMap onlyRead = off;
  onlyRead[QStringLiteral("read")] = app::Hotkeys::standard(QStringLiteral("read"));
  struct Case {
    const char* page;
    const app::ComboMap* hotkeys;
    QString text;
  };
  const Case cases[] = {
      {"--page=setup", &off, QStringLiteral("The shortcuts are off: set them on the Shortcuts page.")},
      {"--page=setup", &off, QStringLiteral("Then give your agent a task. When it's done, Quib tells you what happened.")},
      {"--page=setup", &onlyRead, QStringLiteral("Ctrl+Alt+R reads the tab you're in.")},
      {"--page=setup", &off,
       QStringLiteral("Its shortcut is off: set one on the Shortcuts page to read what you've selected in any app.")},
      {"--page=setup", &onlyRead,
       QStringLiteral("Then give your agent a task. When it's done, Quib tells you what happened. Ctrl+Alt+R reads the tab "
                      "you're in.")},
      {"--page=general", &off,
       QStringLiteral("After 5 minutes or more away: who needs you, what finished, what's still working, and where to "
                      "start.")},
      {"--page=shortcuts", &off,
       QStringLiteral("In any app: have a program call ReadSelection on the session bus (com.morvessa.corvane).")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.text.toStdString());
    SettingsFixture f;
    f.model->setHotkeys(*c.hotkeys);
    f.open({c.page});
    QStringList texts;
    for (auto* label : f.all<QLabel>()) {
      // A label's lines are texts of their own.
      texts << label->text().split(u'\n');
      // No word stands beside the gap a missing key would leave.
      static const QRegularExpression gap(QStringLiteral("^ |\\w  \\w|\\w \\.|(with|press|More:) ?\\.?$"));
      EXPECT_FALSE(gap.match(label->text()).hasMatch()) << label->text().toStdString();
    }
    EXPECT_TRUE(texts.contains(c.text)) << texts.join('|').toStdString();
  }
}

TEST(SetupPageTest, ConnectedAgentsOfferDisconnectAndUntrustedCodexIsWarned) {
  SettingsFixture f;
  f.dir.write("home/.claude/settings.json", R"({"hooks":{"Stop":[{"command":"/x/voice.sh stop-hook"}]}})");
  f.dir.write("home/.codex/hooks.json", R"({"Stop":[{"command":"'/x/voice.sh' stop-hook"}]})");
  f.model->reload();
  SettingsView& view = f.open({"--page=setup"});
  auto rowOf = [&](const QString& name) {
    for (QWidget* row : view.findChildren<QWidget*>()) {
      if (row->accessibleName() == name && row->isVisibleTo(&view)) return row;
    }
    return static_cast<QWidget*>(nullptr);
  };
  QWidget* codex = rowOf("Codex");
  ASSERT_NE(codex, nullptr);
  QStringList codexTexts;
  for (auto* label : codex->findChildren<QLabel*>()) codexTexts << label->text();
  EXPECT_TRUE(codexTexts.contains("Approve in Codex: /hooks")) << codexTexts.join('|').toStdString();
  QStringList claudeTexts;
  for (auto* label : rowOf("Claude Code")->findChildren<QLabel*>()) claudeTexts << label->text();
  EXPECT_TRUE(claudeTexts.contains("Connected"));
  for (auto* button : codex->findChildren<QAbstractButton*>()) {
    if (button->accessibleName() == "Disconnect") button->click();
  }
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.log().contains("disconnect codex"); }));
}

TEST(SetupPageTest, TheCustomCardDescribesTheCurrentChoice) {
  SettingsFixture f("ENGINE=cloud\nMODEL=apple\n");
  f.model->reload();
  SettingsView& view = f.open({"--page=setup"});
  auto* custom = f.find<OptionCard>("Custom");
  ASSERT_NE(custom, nullptr);
  EXPECT_TRUE(custom->selected());
  EXPECT_EQ(custom->detail(), "Now: cloud voice, written by Local model.");
  // (An engine this version does not have counts as none: the cloud voice, with no local voice here.)
  f.dir.write("state/config", "ENGINE=kokoro\nMODEL=apple\n");
  f.model->reload();
  f.settle();
  EXPECT_EQ(f.find<OptionCard>("Custom")->detail(), "Now: cloud voice, written by Local model.");
  f.dir.write("state/config", "ENGINE=rivaru\nMODEL=apple\n");
  f.model->reload();
  f.model->setAppleAI("off");
  f.settle();
  EXPECT_TRUE(f.find<OptionCard>("On this computer")->selected());
  EXPECT_TRUE(f.find<OptionCard>("On this computer")->detail().startsWith("Rivaru speaks on your computer"));
  (void)view;
}

// ---- voice page -------------------------------------------------------------------------------

// The writer that runs on the local model server says what `sumwren --check` answered and what to set.
TEST(VoicePageTest, TheLocalWriterSaysWhatTheModelServerAnswered) {
  SettingsFixture f("MODEL=apple\n");
  f.model->reload();
  f.open({"--page=summary"});
  const std::pair<const char*, const char*> cases[] = {
      {"ready", "Your local model server answers. Runs on this computer, nothing leaves it."},
      {"off", "No answer at SUMWREN_URL. Start the model server (Ollama or llama.cpp), then come back."},
      {"downloading", "The model server is still loading its model. Ready in a moment."},
      {"unsupported", "Set SUMWREN_URL and SUMWREN_MODEL to a local Ollama or llama.cpp server that serves the model."},
      {"", "A local Ollama or llama.cpp server, named by SUMWREN_URL and SUMWREN_MODEL."},
  };
  for (const auto& [status, detail] : cases) {
    f.model->setAppleAI(status);
    f.settle();
    auto* card = f.find<OptionCard>("Local model");
    ASSERT_NE(card, nullptr) << status;
    EXPECT_EQ(card->detail(), detail) << status;
  }
}

// While the local model server is not ready, the local-model writer hands the replies to the cloud
// writer when a key pays for it (the hook script's choose_writer and summarise), else they are read
// as written: the summary step's warning and the Setup page's "On this computer" card say which.
TEST(VoicePageTest, WhileTheLocalModelIsNotReadyThePagesSayWhoWrites) {
  struct Case {
    const char* name;
    std::string config;
    std::vector<std::pair<std::string, std::string>> keys;
    QString writesThrough;  // the cloud writer's provider, or empty: read as written
  };
  const std::string base = "ENGINE=rivaru\nMODEL=apple\n";
  const std::vector<Case> cases = {
      {"no key", base, {}, ""},
      {"own OpenRouter key", base + "CLOUD=openrouter\n", {{"openrouter", "sk-or-1\n"}}, "OpenRouter"},
      {"credits", base + "CLOUD=openrouter\nCLOUD_MODEL=google/gemini-2.5-flash-lite\n", {{"voicetime", "vt-1"}},
       "OpenRouter"},
      {"credits do not pay for Sonnet", base + "CLOUD=openrouter\nCLOUD_MODEL=anthropic/claude-sonnet-5.5\n",
       {{"voicetime", "vt-1"}}, ""},
      {"own key pays for Sonnet", base + "CLOUD=openrouter\nCLOUD_MODEL=anthropic/claude-sonnet-5.5\n",
       {{"openrouter", "sk-or-1"}, {"voicetime", "vt-1"}}, "OpenRouter"},
      {"Anthropic key", base + "CLOUD=anthropic\n", {{"anthropic", "sk-ant-1"}}, "Anthropic"},
      {"Anthropic without its key", base + "CLOUD=anthropic\n", {{"openrouter", "sk-or-1"}, {"voicetime", "vt-1"}},
       ""},
      {"a key file of blanks is no key", base + "CLOUD=openrouter\n", {{"openrouter", " \n\n"}}, ""},
  };
  for (const Case& c : cases) {
    SettingsFixture f(c.config);
    for (const auto& [provider, key] : c.keys) f.dir.write("state/" + provider + ".key", key);
    f.model->reload();
    f.model->setAppleAI("off");
    f.open({"--page=summary"});
    f.settle();
    QStringList warnings;
    for (auto* box : f.all<QWidget>()) {
      if (box->objectName() != "summaryWarning") continue;
      for (auto* label : box->findChildren<QLabel*>()) {
        if (label->text().size() > 2) warnings << label->text();
      }
    }
    const QString warning =
        c.writesThrough.isEmpty()
            ? QStringLiteral("Right now Quib reads every reply word for word. Pick Cloud model for short summaries.")
            : "Right now the cloud model writes every summary, through " + c.writesThrough + ".";
    EXPECT_EQ(warnings, QStringList{warning}) << c.name;
    f.open({"--page=setup"});
    f.settle();
    auto* card = f.find<OptionCard>("On this computer");
    ASSERT_NE(card, nullptr) << c.name;
    EXPECT_EQ(card->detail(),
              "Rivaru speaks on your computer, English only. Summaries need a local model server (SUMWREN_URL, "
              "SUMWREN_MODEL), which is off or missing here, so " +
                  (c.writesThrough.isEmpty() ? QStringLiteral("Quib reads replies word for word.")
                                             : "the cloud model writes them, through " + c.writesThrough + "."))
        << c.name;
  }
}

TEST(VoicePageTest, WriterProviderAndModelSendTheirWords) {
  SettingsFixture f("MODEL=cloud\nCLOUD=openrouter\nCLOUD_MODEL=google/gemini-2.5-flash-lite\nENGINE=cloud\n");
  f.model->reload();
  SettingsView& view = f.open({"--page=summary"});
  ASSERT_TRUE(f.waitForRuns(1));
  EXPECT_EQ(view.writerName(), "gemini-2.5-flash-lite");

  ASSERT_TRUE(f.click("Local model"));
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.log().contains("model apple"); }));
  f.model->setSummarizer("cloud");  // the stand-in stored nothing
  f.settle();

  auto* menu = f.find<QAbstractButton>("Model");
  ASSERT_NE(menu, nullptr);
  auto* choice = dynamic_cast<ChoiceMenu*>(menu->parentWidget());
  ASSERT_NE(choice, nullptr);
  EXPECT_EQ(choice->shownLabel(), "Gemini 2.5 Flash-Lite \u00b7 fastest, $0.0002 a reply");
  // The cloud writer's least price is the cheapest model's, in the same words as the tour's.
  EXPECT_TRUE(choice->shownLabel().endsWith(QString::fromLatin1(app::cloudWriterFromPrice).mid(5)));
  {
    bool priced = false;
    for (auto* label : f.all<QLabel>()) priced = priced || label->text() == QString::fromLatin1(app::cloudWriterFromPrice);
    EXPECT_TRUE(priced) << "the Cloud model option shows the price";
  }
  choice->choose("mistralai/mistral-small-2603");
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.log().contains("cloud openrouter mistralai/mistral-small-2603"); }));

  // "Other model…" sends nothing and opens the id field; Save sends the id as typed.
  const int before = f.log().size();
  f.model->setCloudModel("google/gemini-2.5-flash-lite");
  f.settle();
  dynamic_cast<ChoiceMenu*>(f.find<QAbstractButton>("Model")->parentWidget())->choose("other");
  f.settle();
  auto* field = f.find<QLineEdit>("Model id");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->placeholderText(), "provider/model");
  field->setText(" my/model ");
  ASSERT_TRUE(f.click("Save"));
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.log().size() > before; }));
  EXPECT_EQ(f.log().last(), "cloud openrouter  my/model ");

  // The provider switch.
  auto* providers = f.all<ui::LevelSwitch>().value(0);
  ASSERT_NE(providers, nullptr);
  providers->buttons()[1]->click();
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.log().contains("cloud anthropic"); }));
}

TEST(VoicePageTest, EngineAndVoicesSendTheirWordsAndPicksUseTheListsKey) {
  SettingsFixture f("ENGINE=rivaru\nLANGUAGE=en\n");
  f.voices = {{"en", "rivaru", "af_heart", "US", "Heart", "Rivaru", "0"},
              {"en", "rivaru", "am_adam", "US", "Adam", "Rivaru", "0"},
              {"de", "cloud", "hanna", "DE", "Hanna", "OpenRouter", "25"},
              {"de", "cloud", "jonas", "DE", "Jonas \u00b7 Free", "OpenRouter", "0"},
              {"de", "rivaru", "nope", "DE", "Nope", "Rivaru", "0"}};
  f.model->reload();
  SettingsView& view = f.open({"--page=voices"});
  EXPECT_EQ(view.state().step, "voice");
  // No stored pick: the first row of the table carries the check, though Adam sorts first.
  EXPECT_TRUE(f.find<ClickArea>("Heart")->selected());
  EXPECT_FALSE(f.find<ClickArea>("Adam")->selected());
  f.find<ClickArea>("Adam")->click();
  EXPECT_EQ(f.model->voicePicks().value("KK_EN"), "am_adam") << "shown at once";
  f.settle();
  ASSERT_TRUE(f.click("In the cloud"));
  // The runs go in parallel: either may be logged first.
  ASSERT_TRUE(settingstest::waitUntil(
      [&] { return f.log().contains("engine cloud") && f.log().contains("vx am_adam en"); }))
      << f.log().join('|').toStdString();

  // Rivaru speaking German: the cloud's German voices, stored under CX_DE.
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.finished >= f.counting.started; }));
  f.dir.write("state/config", "ENGINE=rivaru\nLANGUAGE=de\n");
  f.model->reload();
  f.settle();
  ui::PondSection* section = nullptr;
  for (auto* candidate : f.all<ui::PondSection>()) {
    if (candidate->objectName() == "voiceSection") section = candidate;
  }
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->titleLabel()->text(), "German voice \u00b7 from the cloud");
  // What is heard: the cloud voice picked below, which a key or credits pay for.
  const auto noteText = [&f](const QString& name) {
    for (auto* label : f.all<QLabel>()) {
      if (label->objectName() == name) return label->text();
    }
    return QString();
  };
  EXPECT_EQ(noteText("rivaruNote"),
            "Rivaru speaks English only, so German replies are read by the cloud voice you pick below, with your "
            "OpenRouter key or Corvane credits; without either, in English.");
  EXPECT_EQ(f.find<ClickArea>("Nope"), nullptr);
  auto* jonas = f.find<ClickArea>("Jonas");
  ASSERT_NE(jonas, nullptr);
  // No German voice picked yet: the local voice reads in English, so no cloud voice is ticked.
  EXPECT_FALSE(f.find<ClickArea>("Hanna")->selected());
  EXPECT_FALSE(jonas->selected());
  EXPECT_EQ(f.labelTexts("cost"), QStringList({"1.5 \u00a2"}));  // 25 cents per 10,000 characters at 600 a reply
  jonas->click();
  EXPECT_EQ(f.model->voicePicks().value("CX_DE"), "jonas");
  f.settle();
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.log().contains("vx jonas de"); }));

  // The cloud engine chosen: the cloud voice reads, and no note says otherwise.
  f.dir.write("state/config", "ENGINE=cloud\nLANGUAGE=en\n");
  f.model->reload();
  f.settle();
  EXPECT_EQ(noteText("rivaruNote"), "");
  for (auto* label : f.all<QLabel>()) {
    EXPECT_FALSE(label->text().contains("not available on this computer")) << label->text();
  }

  // Project voices and the test.
  ASSERT_TRUE(f.click("A voice for each project"));
  ASSERT_TRUE(f.click("Test the voice"));
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.log().contains("project-voices on") && f.log().contains("test"); }));
}

// A stored pick the list does not offer (a local voice the voice folder does not hold) is ticked
// nowhere, and the section says which voice reads instead; a pick the list offers says nothing.
TEST(VoicePageTest, APickThatCannotSpeakHereIsSaidSo) {
  SettingsFixture f("ENGINE=rivaru\nLANGUAGE=en\nKK_EN=am_michael\n");
  f.voices = {{"en", "rivaru", "af_heart", "US", "Heart", "Rivaru", "0"},
              {"en", "rivaru", "am_adam", "US", "Adam", "Rivaru", "0"}};
  f.model->reload();
  f.open({"--page=voices"});
  const auto hasText = [&f](const QString& start) {
    for (auto* label : f.all<QLabel>()) {
      if (label->text().startsWith(start)) return true;
    }
    return false;
  };
  EXPECT_TRUE(hasText("Michael isn't in this voice folder, so Heart reads instead. Click a voice to hear it and pick it."));
  EXPECT_FALSE(f.find<ClickArea>("Heart")->selected());
  EXPECT_FALSE(f.find<ClickArea>("Adam")->selected());
  // A pick the list offers: ticked, and nothing more is said.
  f.dir.write("state/config", "ENGINE=rivaru\nLANGUAGE=en\nKK_EN=am_adam\n");
  f.model->reload();
  f.settle();
  EXPECT_TRUE(f.find<ClickArea>("Adam")->selected());
  EXPECT_FALSE(hasText("Michael isn't"));
  EXPECT_TRUE(hasText("Click a voice to hear it and pick it."));
}

TEST(VoicePageTest, TheCreditsRowShowsOnlyWithABalance) {
  SettingsFixture f;
  f.dir.write("state/config", "ENGINE=cloud\nMODEL=cloud\nCLOUD=openrouter\n");
  f.model->reload();
  const auto creditsTexts = [&f] { return f.labelTexts("creditsRow"); };
  const QStringList pages = {"--page=voices", "--page=summary"};
  for (const QString& page : pages) {
    f.open({page});
    f.settle();
    EXPECT_EQ(creditsTexts(), QStringList()) << page << ": no balance, no row (and no empty band)";
  }
  f.dir.write("state/voicetime.key", "k");
  f.dir.write("state/voicetime.json", R"({"limit_remaining": 1.0})");
  f.model->reload();
  ASSERT_TRUE(f.model->creditsLeft().has_value());
  const QString expected = "About " + QString::number(*f.model->creditsLeft()) + " read-outs of Corvane credits left";
  for (const QString& page : pages) {
    f.open({page});
    f.settle();
    EXPECT_EQ(creditsTexts(), QStringList{expected}) << page;
  }
}

// Where the cloud voice's key is typed in, the page says that the writer sends the replies to
// OpenRouter with the same key.
TEST(VoicePageTest, TheCloudVoicesKeyFieldSaysTheWriterUsesTheKeyToo) {
  SettingsFixture f("ENGINE=cloud\n");
  f.model->reload();
  const auto said = [&f] {
    for (auto* label : f.all<QLabel>()) {
      if (label->text().contains("send each reply to OpenRouter's chat endpoint")) return true;
    }
    return false;
  };
  for (const QString& page : {QStringLiteral("--page=voices"), QStringLiteral("--page=setup")}) {
    f.open({page});
    f.settle();
    EXPECT_TRUE(said()) << page.toStdString();
  }
}

// The cloud voice chosen without a key while the voice on this computer is there: that voice reads
// until a key is stored, and the pages with the key field say so under it, in the tour's words.
// With a key or credits, without the local voice, or with the local voice chosen, nothing is said.
TEST(VoicePageTest, WhileTheCloudVoiceWaitsForItsKeyThePagesSayWhoReads) {
  SettingsFixture f("ENGINE=cloud\n");
  f.model->reload();
  struct Case {
    const char* name;
    std::function<void(app::Model&)> set;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"no key, the local voice there", [](app::Model& m) { m.setRivaruInstalled(true); }, true},
      {"no key, no local voice", [](app::Model&) {}, false},
      {"the user's own key", [](app::Model& m) {
         m.setRivaruInstalled(true);
         m.setHasVoiceKey(true);
       },
       false},
      {"credits", [](app::Model& m) {
         m.setRivaruInstalled(true);
         m.setHasVoiceTime(true);
       },
       false},
      {"the local voice chosen", [](app::Model& m) {
         m.setRivaruInstalled(true);
         m.setEngine(QStringLiteral("rivaru"));
       },
       false},
  };
  for (const QString& page : {QStringLiteral("--page=voices"), QStringLiteral("--page=setup")}) {
    for (const Case& c : cases) {
      f.model->reload();
      c.set(*f.model);
      f.open({page});
      f.settle();
      const QStringList expected =
          c.reads ? QStringList{"Until then, Quib reads with the voice on this computer."} : QStringList();
      EXPECT_EQ(f.labelTexts("localVoiceReads"), expected) << page.toStdString() << ": " << c.name;
    }
  }
}

// The voice step's value and the custom card's "Now:" name the voice that reads
// (Model::readingEngine, as the hook script's reading_engine and the panel take it), not the one
// chosen: a cloud voice chosen without a key, while the voice on this computer is there, is read by
// that voice, and Rivaru chosen for German with a cloud voice picked and a key is read by the cloud.
TEST(VoicePageTest, TheStepAndTheCustomCardNameTheVoiceThatReads) {
  struct Case {
    const char* name;
    const char* config;
    bool localVoice, key;
    const char* reads;  // readingEngine
    QString step;       // the voice step's value
    QString custom;     // the custom card's detail
  };
  const std::vector<Case> cases = {
      {"cloud, no key, the local voice there", "ENGINE=cloud\nMODEL=apple\n", true, false, "rivaru",
       "Rivaru, on this computer", "Now: Rivaru voice, written by Local model."},
      {"cloud, no key, no local voice", "ENGINE=cloud\nMODEL=apple\n", false, false, "cloud", "Cloud voice",
       "Now: cloud voice, written by Local model."},
      {"cloud with a key", "ENGINE=cloud\nMODEL=apple\n", true, true, "cloud", "Cloud voice",
       "Now: cloud voice, written by Local model."},
      {"Rivaru", "ENGINE=rivaru\nMODEL=cloud\nCLOUD=anthropic\n", true, false, "rivaru",
       "Rivaru, on this computer", "Now: Rivaru voice, written by claude-haiku-4-5."},
      {"Rivaru for German, a cloud voice picked, a key", "ENGINE=rivaru\nMODEL=cloud\nCLOUD=anthropic\nLANGUAGE=de\nCX_DE=jonas\n",
       true, true, "cloud", "Cloud voice", "Now: cloud voice, written by claude-haiku-4-5."},
  };
  SettingsFixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    f.dir.write("state/config", c.config);
    // Set again before each opening, which reads the state folder again.
    const auto set = [&] {
      f.model->reload();
      f.model->setRivaruInstalled(c.localVoice);
      f.model->setHasVoiceKey(c.key);
    };
    set();
    ASSERT_EQ(f.model->readingEngine(), c.reads);
    f.open({"--page=voices"});
    set();
    f.settle();
    const QStringList values = f.labelTexts("stepValue");
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values[1].toStdString(), c.step.toStdString());
    f.open({"--page=setup"});
    set();
    f.settle();
    auto* custom = f.find<OptionCard>("Custom");
    ASSERT_NE(custom, nullptr);
    ASSERT_TRUE(custom->selected());
    EXPECT_EQ(custom->detail().toStdString(), c.custom.toStdString());
  }
}

TEST(VoicePageTest, TheInstallRowFollowsTheDownload) {
  SettingsFixture f("ENGINE=rivaru\n");
  f.model->reload();
  f.open({"--page=voices"});
  auto buttonTitles = [&] {
    QStringList titles;
    for (auto* button : f.all<ui::SmallButton>()) titles << button->title();
    return titles;
  };
  auto note = [&] {
    for (auto* label : f.all<QLabel>()) {
      if (label->objectName() == "installNote") return label->text();
    }
    return QString();
  };
  // No voice is published for download here: the row offers to set one up and says how.
  EXPECT_TRUE(buttonTitles().contains("Set up the voice"));
  EXPECT_EQ(note(), f.model->localVoiceOffer());
  QStringList statuses;
  QObject scope;  // ends the connection before `statuses` goes
  QObject::connect(f.model.get(), &app::Model::installStatusChanged, &scope,
                   [&] { statuses << f.model->installStatus(); });
  ASSERT_TRUE(f.click("Set up the voice"));
  ASSERT_FALSE(statuses.isEmpty());
  EXPECT_EQ(statuses.first(), "Starting\u2026");
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.log().contains("install-rivaru"); }));
  // A failure shows the reason the hook script wrote before "failed".
  f.dir.write("state/install.log", "Starting\u2026\nthe download failed: Could not resolve host: example.org\nfailed\n");
  f.model->reload();
  f.settle();
  EXPECT_TRUE(buttonTitles().contains("Try again")) << buttonTitles().join('|').toStdString();
  EXPECT_EQ(note(), "The download failed: Could not resolve host: example.org.");
}

// ---- a refused value --------------------------------------------------------------------------

TEST(RefusedValueTest, ASwitchTheScriptDidNotStoreComesBackAfterTheReload) {
  SettingsFixture f("PILL=on\nCAPTIONS=on\n");
  f.model->reload();
  f.open({"--page=quib"});
  auto* pill = f.find<ui::PondToggle>("Pill up top");
  ASSERT_NE(pill, nullptr);
  ASSERT_TRUE(pill->isChecked());
  pill->click();
  EXPECT_FALSE(f.model->pill()) << "the model shows the new value at once";
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.log().contains("pill off"); }));
  ASSERT_TRUE(settingstest::waitUntil([&] { return f.finished >= f.counting.started; }));
  f.settle();
  EXPECT_TRUE(f.model->pill());
  EXPECT_TRUE(f.find<ui::PondToggle>("Pill up top")->isChecked());
}

// ---- shortcuts --------------------------------------------------------------------------------

TEST(ShortcutsPageTest, RecordingStopsWhenThePageGoesAway) {
  SettingsFixture f;
  SettingsView& view = f.open({"--page=shortcuts"});
  QList<KeyCap*> caps = f.all<KeyCap>();
  ASSERT_EQ(caps.size(), 10);
  caps[0]->click();
  EXPECT_EQ(f.recorder->cmd().value_or(""), "read");
  EXPECT_EQ(f.pauses, 1);
  f.settle();
  view.sidebarRows()[0]->click();
  f.settle();
  EXPECT_FALSE(f.recorder->cmd().has_value());
  EXPECT_EQ(f.resumes, 1);

  // Closing the window while recording stops it too.
  view.setPage(Page::shortcuts);
  f.settle();
  f.all<KeyCap>()[1]->click();
  EXPECT_EQ(f.recorder->cmd().value_or(""), "jump");
  view.hide();
  EXPECT_FALSE(f.recorder->cmd().has_value());
  EXPECT_EQ(f.resumes, 2);
}

TEST(ShortcutsPageTest, NotesTakenShortcutsAndTheReset) {
  SettingsFixture f;
  f.open({"--page=shortcuts"});
  auto messages = [&] { return f.labelTexts("shortcutMessage"); };
  EXPECT_EQ(f.find<QAbstractButton>("Reset"), nullptr);
  // Shortcuts are written as Linux desktops write them, and reading the selection asks for nothing.
  EXPECT_EQ(f.all<KeyCap>()[0]->label(), "Ctrl+Alt+R");
  auto* help = f.view().findChild<QLabel*>("shortcutHelp");
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->text().endsWith("In any app: select text and press Ctrl+Alt+E (nothing to allow), or have a program "
                                    "call ReadSelection on the session bus (com.morvessa.corvane)."))
      << help->text().toStdString();
  f.recorder->start("jump");
  f.recorder->keyDown(40, 0);  // plain K
  f.settle();
  EXPECT_EQ(messages(), QStringList({"Add Ctrl or Alt, so it doesn't take another app's shortcut."}));
  f.recorder->keyDown(117, 0);  // Forward Delete: off
  f.settle();
  EXPECT_EQ(f.all<KeyCap>()[1]->label(), "Off");
  f.model->setHotkeysTaken({"stop"});
  f.settle();
  ASSERT_EQ(messages().size(), 1);
  EXPECT_TRUE(messages()[0].startsWith("Another app already uses ")) << messages()[0];
  EXPECT_TRUE(messages()[0].endsWith(". Pick other keys."));
  // Reset while recording another command: recording ends first, then every default returns.
  f.recorder->start("more");
  ASSERT_NE(f.find<QAbstractButton>("Reset"), nullptr);
  EXPECT_EQ(f.find<QAbstractButton>("Reset")->toolTip(), "Back to Ctrl+Alt + the letters");
  ASSERT_TRUE(f.click("Reset"));
  EXPECT_FALSE(f.recorder->cmd().has_value());
  EXPECT_EQ(f.model->hotkeys(), app::Hotkeys::defaults());
  EXPECT_EQ(f.find<QAbstractButton>("Reset"), nullptr);
}

}  // namespace
}  // namespace corvane::settings
