// The panel's controls and what they do: the page switch, the header's buttons, the main button
// and its hover, the played card, the replies page's rows and the quick settings, on an offscreen
// panel over a model of its own.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTest>

#include "app/panel/Panel.hpp"
#include "app/panel/PanelParts.hpp"
#include "app/panel/PanelPlacement.hpp"
#include "app/ui/Animation.hpp"
#include "app/ui/Scenes.hpp"
#include "tests/app/core/AppCoreTestSupport.hpp"
#include "tests/app/ui/KitTestSupport.hpp"

namespace {

using namespace corvane;
using panel::Panel;

class PanelTest : public ::testing::Test {
 protected:
  PanelTest() : clock_(800'000'000), useClock_(clock_) {
    kittest::ensureApp();
    ui::setAnimations(false);
    settings_ = std::make_shared<QSettings>(dir_.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    updates_ = std::make_unique<app::Updates>(settings_, QStringList{});
  }
  ~PanelTest() override { ui::setAnimations(true); }

  // A shown panel; the model's state is set afterwards (showing re-reads the empty state folder).
  Panel& open(QStringList arguments = {}, std::optional<bool> dark = false) {
    panel::PanelOptions options;
    options.arguments = std::move(arguments);
    options.darkScheme = dark;
    options.actions.hide = [this] { calls.push_back(QStringLiteral("hide")); };
    options.actions.openSettings = [this] { calls.push_back(QStringLiteral("openSettings")); };
    options.actions.quit = [this] { calls.push_back(QStringLiteral("quit")); };
    options.actions.copy = [this](const QString& text) { calls.push_back(QStringLiteral("copy ") + text); };
    panel_ = std::make_unique<Panel>(*m, commands, *updates_, std::move(options));
    panel_->show();
    m->setEngine(QStringLiteral("cloud"));
    m->setHasVoiceKey(true);
    settle();
    return *panel_;
  }

  // Lets the model's changes reach the panel and the new parts find their places.
  // Twice: a scroll bar that shows or goes narrows or widens what the area holds, which asks for
  // another layout.
  void settle() {
    panel_->refresh();
    for (int pass = 0; pass < 2; ++pass) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCoreApplication::processEvents();
    }
  }

  QStringList lastRun() const { return runner.runs.empty() ? QStringList() : runner.runs.back(); }

  app::Date ago(double seconds) const {
    return std::chrono::time_point_cast<std::chrono::microseconds>(clock_.wallNow()) -
           std::chrono::microseconds(static_cast<qint64>(seconds * 1e6));
  }

  app::SpeechEntry entry(double secondsAgo, const QString& project, const QString& text) const {
    return app::SpeechEntry{std::chrono::duration<double>(ago(secondsAgo).time_since_epoch()).count(), project, text};
  }

  mutable ui::StoppedClock clock_;
  platform::ScopedClockOverride useClock_;
  kittest::TestModel m;
  kittest::ActionLog kit;
  apptest::FakeRunner runner;
  app::Commands commands{*m, runner};
  QTemporaryDir dir_;
  std::shared_ptr<QSettings> settings_;
  std::unique_ptr<app::Updates> updates_;
  std::unique_ptr<Panel> panel_;
  QStringList calls;
};

template <typename T>
std::vector<T*> visibleChildren(QWidget& root, const QString& name) {
  std::vector<T*> found;
  for (T* child : root.findChildren<T*>(name)) {
    if (child->isVisibleTo(&root)) found.push_back(child);
  }
  return found;
}

TEST_F(PanelTest, ThePageSwitchAndTheActivityArgument) {
  Panel& main = open();
  EXPECT_EQ(main.page(), 0);
  EXPECT_EQ(main.size(), QSize(380, 860));
  panel::RoundButton* toggle = main.header()->pageButton();
  EXPECT_EQ(toggle->symbol(), QStringLiteral("clock.arrow.circlepath"));
  EXPECT_EQ(toggle->toolTip(), QStringLiteral("Replies"));
  EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Replies"));
  EXPECT_TRUE(main.playedCard()->isVisibleTo(&main));
  toggle->click();
  settle();
  EXPECT_EQ(main.page(), 1);
  EXPECT_EQ(toggle->symbol(), QStringLiteral("chevron.left"));
  EXPECT_EQ(toggle->toolTip(), QStringLiteral("Back"));
  EXPECT_TRUE(main.repliesPage()->isVisibleTo(&main));
  EXPECT_FALSE(main.playedCard()->isVisibleTo(&main));
  toggle->click();
  EXPECT_EQ(main.page(), 0);

  Panel& activity = open({QStringLiteral("--activity")});
  EXPECT_EQ(activity.page(), 1);
  EXPECT_EQ(activity.header()->pageButton()->toolTip(), QStringLiteral("Back"));
}

TEST_F(PanelTest, HeaderButtonsOpenFeedbackAndSettingsAndQuit) {
  Panel& panel = open();
  panel::Header* header = panel.header();
  EXPECT_EQ(header->feedbackButton()->toolTip(), QStringLiteral("Feedback: a bug or an idea"));
  EXPECT_EQ(header->settingsButton()->toolTip(), QStringLiteral("Settings"));
  EXPECT_EQ(header->quitButton()->toolTip(), QStringLiteral("Quit Corvane"));
  header->feedbackButton()->click();
  EXPECT_EQ(m->settingsPage(), app::OptionalPage(app::Page::feedback));
  EXPECT_EQ(calls, QStringList{QStringLiteral("openSettings")});
  m->setSettingsPage(std::nullopt);
  header->settingsButton()->click();
  EXPECT_EQ(m->settingsPage(), std::nullopt);
  header->quitButton()->click();
  EXPECT_EQ(calls, (QStringList{"openSettings", "openSettings", "quit"}));
  EXPECT_TRUE(runner.runs.empty());

  // The flame shows only in grind mode, with its shortcut in the help text.
  EXPECT_FALSE(header->flame()->isVisibleTo(&panel));
  m->setGrind(true);
  settle();
  EXPECT_TRUE(header->flame()->isVisibleTo(&panel));
  EXPECT_EQ(header->flame()->toolTip(), QStringLiteral("Grind mode is on  grind:Ctrl+Alt+G"));
}

TEST_F(PanelTest, TheMainButtonStopsReadsOrOpensTheSettings) {
  Panel& panel = open();
  panel::MainButton* button = panel.hero()->mainButton();
  button->click();
  EXPECT_EQ(lastRun(), QStringList{QStringLiteral("read")});

  // A set-up problem and nothing playing: the settings, no command.
  m->setHasVoiceKey(false);
  settle();
  EXPECT_EQ(panel.hero()->headline()->text(), QStringLiteral("Corvane needs a voice."));
  EXPECT_EQ(panel.hero()->secondLine()->text(), QStringLiteral("Add an OpenRouter key in Settings, then it talks."));
  EXPECT_EQ(button->face().title, QStringLiteral("Open Settings"));
  // A problem line of any length is shown whole, on as many lines as it takes (before, two lines
  // cut it mid-word with "…").
  const QString problem = QStringLiteral(
      "the voice file voices/af_heart.bin in /home/someone/.local/share/Corvane/models is damaged (it does not match "
      "the voice's manifest.json). Set the voice up again in Corvane's settings (Voice), or choose the cloud voice there");
  m->setVoiceProblem(problem);
  settle();
  const QStringList shown = panel.hero()->secondLine()->shownLines(panel.hero()->secondLine()->width());
  EXPECT_GT(shown.size(), 2);
  // (A long path may be broken inside itself: the words are compared without the spaces.)
  const auto words = [](QString text) { return text.remove(u' '); };
  EXPECT_EQ(words(shown.join(QString())), words(QStringLiteral("The") + problem.mid(3) + u'.'));
  EXPECT_GE(panel.hero()->secondLine()->height(), panel.hero()->secondLine()->heightForWidth(panel.hero()->secondLine()->width()));
  m->setVoiceProblem(QString());
  settle();
  runner.runs.clear();
  button->click();
  EXPECT_TRUE(runner.runs.empty());
  EXPECT_EQ(calls, QStringList{QStringLiteral("openSettings")});

  // Something speaking wins over the set-up problem.
  m->setTalking(QStringLiteral("web"));
  m->setAudible(true);
  settle();
  EXPECT_EQ(panel.hero()->headline()->text(), QStringLiteral("web,"));
  EXPECT_TRUE(panel.hero()->badge()->isVisibleTo(&panel));
  button->click();
  EXPECT_EQ(lastRun(), QStringList{QStringLiteral("stop")});

  // The focused tab's reply names the button; it still runs a plain "read".
  m->setTalking(std::nullopt);
  m->setHasVoiceKey(true);
  m->setReadName(QStringLiteral("api"));
  settle();
  EXPECT_FALSE(panel.hero()->badge()->isVisibleTo(&panel));
  EXPECT_EQ(button->face().title, QStringLiteral("Read api"));
  button->click();
  EXPECT_EQ(lastRun(), QStringList{QStringLiteral("read")});
}

TEST_F(PanelTest, HoveringTheMainButtonMovesTheMarkAndHintsThePondOnlyWhileIdle) {
  Panel& panel = open();
  panel::MainButton* button = panel.hero()->mainButton();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(button, &enter);
  EXPECT_TRUE(panel.readHover());
  EXPECT_EQ(button->markShift(), 2);
  EXPECT_EQ(panel.pond()->hint(), std::optional<QString>(QStringLiteral("!")));
  m->setThinking(true);
  settle();
  EXPECT_EQ(panel.pond()->hint(), std::nullopt);
  m->setThinking(false);
  settle();
  EXPECT_EQ(panel.pond()->hint(), std::optional<QString>(QStringLiteral("!")));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(button, &leave);
  EXPECT_FALSE(panel.readHover());
  EXPECT_EQ(button->markShift(), 0);
  EXPECT_EQ(panel.pond()->hint(), std::nullopt);
}

TEST_F(PanelTest, TheUpdateNoticeClosesThePanelAndAsksForTheUpdate) {
  app::Updates ready(settings_, {QStringLiteral("--update-ready")});
  updates_ = std::make_unique<app::Updates>(settings_, QStringList{QStringLiteral("--update-ready")});
  Panel& panel = open();
  QAbstractButton* notice = panel.hero()->updateNotice();
  ASSERT_TRUE(notice->isVisibleTo(&panel));
  EXPECT_EQ(panel.hero()->updateTitle()->text(), QStringLiteral("Corvane 1.1 is ready"));
  EXPECT_EQ(notice->accessibleName(), QStringLiteral("Corvane 1.1 is ready. See what's new and install it."));
  QStringList answers;
  QObject::connect(updates_.get(), &app::Updates::answered, [&](const QString& message) { answers << message; });
  notice->click();
  EXPECT_EQ(calls, QStringList{QStringLiteral("hide")});
  EXPECT_EQ(answers.size(), 1);

  updates_ = std::make_unique<app::Updates>(settings_, QStringList{});
  Panel& plain = open();
  EXPECT_FALSE(plain.hero()->updateNotice()->isVisibleTo(&plain));
}

// On the work areas of laptops at their desktop scale (and a large one), down to a 1366 x 768 or
// 1024 x 600 screen at scale 2, the panel placed by `panelFrame` under a tray item keeps every
// control of both pages reachable, with a reply played, replies waiting and an update ready (the
// main page at its tallest); where it is shorter than its page, the page scrolls, and where it is
// lower than its least height, the pond gives way to the page, whose bar stands in the column's
// right padding beside cards as wide as ever. What does not fit (the replies' list,
// or the line that says nothing was read yet) scrolls with a bar that shows it, and no text is cut.
TEST_F(PanelTest, OnShortWorkAreasEveryControlCanStillBeReached) {
  // Set after each opening, which reads the empty state folder again.
  const auto fill = [&] {
    m->setLastPlayed(app::Reply{QStringLiteral("k1"), QStringLiteral("docs"), ago(3000),
                                QStringLiteral("Rewrote the install guide for Debian and Fedora."), true});
    m->setLastLevel(QStringLiteral("summary"));
    m->setLastPlayedAt(ago(420));
    app::ReplyList waiting;
    for (const char* name : {"web", "api", "cli"})
      waiting.push_back(app::Reply{QString::fromLatin1(name) + "-k", QString::fromLatin1(name), ago(60), QString(), true});
    m->setWaiting(waiting);
    app::History history;
    for (int i = 0; i < 12; ++i) history.push_back(entry(600.0 + 60 * i, QStringLiteral("web"), QStringLiteral("Done.")));
    m->setHistory(history);
    settle();
  };
  updates_ = std::make_unique<app::Updates>(settings_, QStringList{QStringLiteral("--update-ready")});
  Panel& panel = open();
  fill();
  ASSERT_TRUE(panel.hero()->updateNotice()->isVisibleTo(&panel));
  ASSERT_TRUE(panel.playedCard()->playAll()->isVisibleTo(&panel));

  for (const QSize screen : {QSize(1536, 864), QSize(1280, 720), QSize(1280, 800), QSize(960, 540), QSize(1920, 1200),
                             QSize(683, 384), QSize(512, 300)}) {
    for (const bool right : {true, false}) {
      SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) +
                   (right ? ", tray at the top right" : ", tray at the top left"));
      const QRect area(0, 28, screen.width(), screen.height() - 28);
      const QRect item(right ? screen.width() - 40 : 16, 2, 24, 24);
      const QRect frame = panel::panelFrame(item, {{QRect(QPoint(0, 0), screen), area}}, 0, panel.sizeHint());
      ASSERT_TRUE(area.contains(frame));
      panel.resize(frame.size());
      settle();
      ASSERT_EQ(panel.size(), frame.size());
      for (const int page : {0, 1}) {
        panel.setPage(page);
        settle();
        const auto controls = kittest::controlsOf(panel);
        EXPECT_GE(controls.size(), page == 0 ? 15u : 8u) << "the controls were not found";
        for (QWidget* control : controls) EXPECT_EQ(kittest::unreachable(panel, control, panel.pond()), "") << "page " << page;
        // What does not fit scrolls with a bar that shows it, and no text is cut.
        EXPECT_EQ(kittest::hiddenOverflow(panel), "") << "page " << page;
        for (QWidget* text : panel.findChildren<QWidget*>()) EXPECT_EQ(kittest::cutText(panel, text), "") << "page " << page;
        if (page == 1) {
          // Nothing read yet: the line that says so, whole or scrolled with a bar.
          m->setWaiting({});
          m->setHistory({});
          settle();
          EXPECT_EQ(kittest::hiddenOverflow(panel), "") << "no replies";
          for (QWidget* text : panel.findChildren<QWidget*>()) EXPECT_EQ(kittest::cutText(panel, text), "") << "no replies";
          fill();
        }
        // Shorter than its page: the main page scrolls.
        if (page == 0 && frame.height() < 700) {
          EXPECT_GT(panel.mainScroll()->verticalScrollBar()->maximum(), 0);
        }
        // The bar, where it shows, stands in the column's right padding: the cards keep the width
        // they have without it and lie left of it.
        if (page == 0) {
          QScrollBar* bar = panel.mainScroll()->verticalScrollBar();
          const QRect barRect(bar->mapTo(&panel, QPoint(0, 0)), bar->size());
          for (QWidget* card : {panel.playedCard()->parentWidget(), panel.quickCard()->parentWidget()}) {
            const QRect cardRect(card->mapTo(&panel, QPoint(0, 0)), card->size());
            EXPECT_EQ(cardRect.width(), Panel::panelWidth - 40) << "a card narrowed by the bar";
            if (bar->isVisibleTo(&panel)) {
              EXPECT_LE(cardRect.right(), barRect.left()) << "a card under the bar";
            }
          }
        }
      }
      panel.setPage(0);
    }
  }
  // Without the update notice (which only a preview shows here), the main page with a reply played
  // and replies waiting fits the panel's full height: nothing to scroll.
  updates_ = std::make_unique<app::Updates>(settings_, QStringList{});
  Panel& plain = open();
  fill();
  ASSERT_TRUE(plain.playedCard()->playAll()->isVisibleTo(&plain));
  ASSERT_EQ(plain.size(), QSize(Panel::panelWidth, Panel::panelHeight));
  EXPECT_EQ(plain.mainScroll()->verticalScrollBar()->maximum(), 0);
}

TEST_F(PanelTest, ThePlayedCardShowsTheLastReplyAndRunsItsButtons) {
  Panel& panel = open();
  panel::PlayedCard* card = panel.playedCard();
  EXPECT_TRUE(card->emptyText()->isVisibleTo(&panel));
  EXPECT_EQ(card->emptyText()->text(),
            QStringLiteral("Nothing played yet. What you hear shows up here, with a way back to its tab."));
  EXPECT_FALSE(card->replyPart()->isVisibleTo(&panel));

  const app::Reply played{QStringLiteral("k1"), QStringLiteral("docs"), ago(3000), QStringLiteral("Rewrote the guide."), false};
  m->setLastPlayed(played);
  m->setLastLevel(QStringLiteral("summary"));
  m->setLastPlayedAt(ago(420));
  settle();
  EXPECT_FALSE(card->emptyText()->isVisibleTo(&panel));
  EXPECT_EQ(card->status()->text(), QStringLiteral("Last played · Summary"));
  EXPECT_FALSE(card->nowDot()->isVisibleTo(&panel));
  EXPECT_TRUE(card->age()->isVisibleTo(&panel));
  EXPECT_FALSE(card->age()->text().isEmpty());
  EXPECT_EQ(card->name()->text(), QStringLiteral("docs"));
  EXPECT_EQ(card->gist()->text(), QStringLiteral("Rewrote the guide."));
  EXPECT_EQ(card->more()->title(), QStringLiteral("Detailed"));
  EXPECT_EQ(card->openTab()->toolTip(), QStringLiteral("Go to the tab it came from  jump:Ctrl+Alt+G"));
  // No known terminal: the open-tab button is there but does nothing.
  EXPECT_TRUE(card->openTab()->isVisibleTo(&panel));
  card->openTab()->click();
  EXPECT_TRUE(runner.runs.empty());

  m->setLastPlayed(app::Reply{QStringLiteral("k1"), QStringLiteral("docs"), ago(3000), QString(), true});
  m->setSpeakingKey(QStringLiteral("k1"));
  m->setLastLevel(QStringLiteral("detailed"));
  settle();
  EXPECT_EQ(card->status()->text(), QStringLiteral("Now playing · Detailed"));
  EXPECT_TRUE(card->nowDot()->isVisibleTo(&panel));
  EXPECT_FALSE(card->age()->isVisibleTo(&panel));
  EXPECT_EQ(card->more()->title(), QStringLiteral("Full reply"));
  EXPECT_EQ(card->more()->toolTip(), QStringLiteral("Tell me more: this reply again, all of it  more:Ctrl+Alt+G"));
  card->openTab()->click();
  card->more()->click();
  card->again()->click();
  EXPECT_EQ(runner.runs, (std::vector<QStringList>{{"jump", "k1"}, {"more"}, {"again"}}));
  EXPECT_EQ(card->again()->toolTip(), QStringLiteral("Play it once more"));

  for (const char* level : {"full", ""}) {
    m->setLastLevel(QString::fromLatin1(level));
    settle();
    EXPECT_FALSE(card->more()->isVisibleTo(&panel)) << level;
  }
  EXPECT_EQ(card->status()->text(), QStringLiteral("Now playing"));
  m->setLastLevel(QStringLiteral("grind"));
  settle();
  EXPECT_EQ(card->status()->text(), QStringLiteral("Now playing · Grind"));
  EXPECT_EQ(card->more()->title(), QStringLiteral("Detailed"));
}

// Names and texts come from outside: a bidirectional control in them (a right-to-left override,
// an isolate) would show them in another order, "exe.png" for "gnp.exe". Every text the panel
// shows goes without them, on both pages; right-to-left letters keep theirs.
TEST_F(PanelTest, NamesAndRepliesAreShownWithoutBidiControls) {
  Panel& panel = open();
  const QString override = QStringLiteral("\u202E");
  m->setLastPlayed(app::Reply{QStringLiteral("k1"), override + QStringLiteral("gnp.exe"), ago(3000),
                              QStringLiteral("Invoice for \u202Egnp.exe\u202C, \u2067\u05e9\u05dc\u05d5\u05dd\u2069"), true});
  m->setLastPlayedAt(ago(420));
  m->setWaiting({app::Reply{"a", QStringLiteral("\u202Bweb\u202C"), ago(300), QStringLiteral("\u202DFirst."), true},
                 app::Reply{"b", QStringLiteral("\u2066api\u2069"), ago(900), QStringLiteral("Second."), false}});
  m->setHistory({entry(60, QStringLiteral("\u2068docs\u2069"), QStringLiteral("Heard \u202Egnp.exe."))});
  m->setReadName(override + QStringLiteral("gnp.exe"));
  settle();
  panel::PlayedCard* card = panel.playedCard();
  EXPECT_EQ(card->name()->text(), QStringLiteral("gnp.exe"));
  EXPECT_EQ(card->gist()->text(), QStringLiteral("Invoice for gnp.exe, \u05e9\u05dc\u05d5\u05dd"));
  EXPECT_EQ(card->waitingNames()->text(), QStringLiteral("web, api"));
  EXPECT_EQ(panel.hero()->mainButton()->face().title, QStringLiteral("Read gnp.exe"));
  EXPECT_EQ(panel.hero()->mainButton()->accessibleName(), QStringLiteral("Read gnp.exe"));
  m->setTalking(override + QStringLiteral("gnp.exe"));
  m->setAudible(true);
  settle();
  EXPECT_EQ(panel.hero()->headline()->text(), QStringLiteral("gnp.exe,"));

  static const QRegularExpression bidi(QStringLiteral("[\u202A-\u202E\u2066-\u2069]"));
  for (int page : {0, 1}) {
    panel.setPage(page);
    settle();
    QStringList shown;
    // (TextBlock has no meta-object of its own: findChildren cannot tell it from other widgets.)
    for (QWidget* widget : panel.findChildren<QWidget*>()) {
      const auto* block = dynamic_cast<const panel::TextBlock*>(widget);
      if (block != nullptr && block->isVisibleTo(&panel)) shown << block->text();
    }
    EXPECT_TRUE(shown.join(u'|').contains(QString::fromLatin1(page == 0 ? "gnp.exe" : "Heard gnp.exe.")));
    for (const QString& text : shown) EXPECT_FALSE(text.contains(bidi)) << page << " " << text.toStdString();
  }
}

TEST_F(PanelTest, TheWaitingRowCountsNamesAndOpensTheRepliesPage) {
  Panel& panel = open();
  panel::PlayedCard* card = panel.playedCard();
  EXPECT_EQ(card->waitingCount()->text(), QStringLiteral("All caught up"));
  EXPECT_EQ(card->waitingSymbol()->name(), QStringLiteral("checkmark"));
  EXPECT_FALSE(card->waitingNames()->isVisibleTo(&panel));
  EXPECT_FALSE(card->playAll()->isVisibleTo(&panel));
  EXPECT_EQ(card->waitingButton()->toolTip(), QStringLiteral("What's waiting, and what you heard"));
  // The plain style: dimmed while the pointer holds it down.
  QTest::mousePress(card->waitingButton(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(card->waitingButton()->shownOpacity(), panel::RowButton::pressedOpacity);
  QTest::mouseRelease(card->waitingButton(), Qt::LeftButton, {}, QPoint(4, 4));
  EXPECT_EQ(card->waitingButton()->shownOpacity(), 1.0);
  EXPECT_EQ(panel.page(), 1);
  panel.setPage(0);

  app::ReplyList waiting;
  for (const char* name : {"web", "api", "web", "cli", "docs"}) {
    waiting.push_back(app::Reply{QString::fromLatin1(name) + "-k", QString::fromLatin1(name), ago(60), QString(), true});
  }
  m->setWaiting(waiting);
  settle();
  EXPECT_EQ(card->waitingCount()->text(), QStringLiteral("5 waiting"));
  EXPECT_EQ(card->waitingSymbol()->name(), QStringLiteral("tray.full"));
  EXPECT_EQ(card->waitingNames()->text(), QStringLiteral("web, api +2"));
  ASSERT_TRUE(card->playAll()->isVisibleTo(&panel));
  EXPECT_EQ(card->playAll()->toolTip(),
            QStringLiteral("Catch up: who needs you, what finished, what's still working  catchup:Ctrl+Alt+G"));
  card->playAll()->click();
  EXPECT_EQ(lastRun(), QStringList{QStringLiteral("catchup")});
}

TEST_F(PanelTest, TheRepliesPageListsWaitingAndHeardRepliesWithTheirTitles) {
  Panel& panel = open({QStringLiteral("--activity")});
  panel::RepliesPage* page = panel.repliesPage();
  auto texts = [&](const char* name) {
    QStringList found;
    for (QWidget* w : visibleChildren<QWidget>(*page, QString::fromLatin1(name))) found << w->accessibleName();
    return found;
  };
  // Nothing at all.
  EXPECT_EQ(page->stats()->text(), QStringLiteral("0 heard today · 0 this week"));
  // (The text blocks have no meta-object of their own: Qt's search cannot tell them from a widget.)
  panel::TextBlock* empty = nullptr;
  for (QWidget* w : page->list()->findChildren<QWidget*>())
    if (auto* block = dynamic_cast<panel::TextBlock*>(w); block != nullptr && empty == nullptr) empty = block;
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), QStringLiteral("Nothing read yet. Replies you hear land here, on this computer only."));
  EXPECT_FALSE(page->usageLine()->isVisibleTo(&panel));

  // Waiting only: the counted title, "Play all", every row with a divider under it, no "Heard".
  m->setWaiting({app::Reply{"a", "web", ago(300), "First.", true}, app::Reply{"b", "api", ago(900), "Second.", false}});
  settle();
  EXPECT_EQ(texts("section"), QStringList{QStringLiteral("Waiting · 2")});
  EXPECT_EQ(texts("waitingRow"), (QStringList{"a", "b"}));
  EXPECT_EQ(visibleChildren<QWidget>(*page->list(), QStringLiteral("rule")).size(), 2u);
  auto playAll = visibleChildren<panel::RowButton>(*page->list(), QStringLiteral("playAllLink"));
  ASSERT_EQ(playAll.size(), 1u);
  EXPECT_EQ(playAll[0]->toolTip(),
            QStringLiteral("Catch up: who needs you, what finished, what's still working  catchup:Ctrl+Alt+G"));
  playAll[0]->click();
  EXPECT_EQ(lastRun(), QStringList{QStringLiteral("catchup")});

  // Both: "Heard" between them.
  m->setHistory({entry(60, "web", "Heard one.")});
  m->setUsage({{QStringLiteral("usage_daily"), 0.5}, {QStringLiteral("usage_monthly"), 2.0}});
  settle();
  EXPECT_EQ(texts("section"), (QStringList{"Waiting · 2", "Heard"}));
  EXPECT_EQ(page->stats()->text(), QStringLiteral("1 heard today · 1 this week · $0.50 spent today"));
  EXPECT_TRUE(page->usageLine()->isVisibleTo(&panel));
  EXPECT_EQ(page->usageLine()->text(), QStringLiteral("$2.00 this month on your OpenRouter key"));

  // History only: no title at all.
  m->setWaiting({});
  settle();
  EXPECT_TRUE(texts("section").isEmpty());
  EXPECT_EQ(visibleChildren<QWidget>(*page->list(), QStringLiteral("heardRow")).size(), 1u);
}

TEST_F(PanelTest, WaitingRowsPlayAndOpenTheirTabOnlyWhenItIsKnown) {
  Panel& panel = open({QStringLiteral("--activity")});
  m->setWaiting({app::Reply{"key-a", "web", ago(300), "First.", true}, app::Reply{"key-b", "api", ago(900), "", false}});
  settle();
  auto rows = visibleChildren<QWidget>(*panel.repliesPage()->list(), QStringLiteral("waitingRow"));
  ASSERT_EQ(rows.size(), 2u);
  for (QWidget* row : rows) {
    const QList<panel::RoundButton*> buttons = row->findChildren<panel::RoundButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->toolTip(), QStringLiteral("Play this reply"));
    EXPECT_EQ(buttons[1]->toolTip(), QStringLiteral("Open its tab"));
    buttons[0]->click();
    buttons[1]->click();
  }
  EXPECT_EQ(runner.runs, (std::vector<QStringList>{{"read", "key-a"}, {"jump", "key-a"}, {"read", "key-b"}}));
  EXPECT_FALSE(rows[1]->findChildren<panel::RoundButton*>()[1]->isEnabled());
  EXPECT_TRUE(rows[1]->findChildren<panel::RoundButton*>()[1]->isVisibleTo(&panel));
}

TEST_F(PanelTest, ThirtyHeardRowsAtMostAndNoDividerUnderTheLast) {
  Panel& panel = open({QStringLiteral("--activity")});
  app::History history;
  for (int i = 0; i < 45; ++i) history.push_back(entry(600 + 3600.0 * i, "web", QStringLiteral("Entry %1.").arg(i)));
  m->setHistory(history);
  settle();
  QWidget* list = panel.repliesPage()->list();
  EXPECT_EQ(visibleChildren<QWidget>(*list, QStringLiteral("heardRow")).size(), 30u);
  EXPECT_EQ(visibleChildren<QWidget>(*list, QStringLiteral("rule")).size(), 29u);
  // The counts run over all 45 entries (the clock stands at 2026-05-07 03:33 UTC).
  EXPECT_TRUE(panel.repliesPage()->stats()->text().endsWith(QStringLiteral("· 45 this week"))) << panel.repliesPage()->stats()->text();
}

TEST_F(PanelTest, RowsSharingAnIdKeepTheirDividersAndExpandByTheirId) {
  Panel& panel = open({QStringLiteral("--activity")});
  // The same time, project and first 24 characters: the same id.
  const app::SpeechEntry a = entry(100, "web", "The same opening words here, then one ending.");
  const app::SpeechEntry b = entry(100, "web", "The same opening words here, then another ending.");
  ASSERT_EQ(a.id(), b.id());
  m->setHistory({a, b, entry(50, "api", "Third.")});
  settle();
  // A divider under every row but the last by position: two of them, though the first two rows share an id.
  EXPECT_EQ(visibleChildren<QWidget>(*panel.repliesPage()->list(), QStringLiteral("rule")).size(), 2u);

  // The last row shares an id with the one above it: only the position tells it is last.
  m->setHistory({entry(50, "api", "Third."), a, b});
  settle();
  QWidget* list = panel.repliesPage()->list();
  EXPECT_EQ(visibleChildren<QWidget>(*list, QStringLiteral("rule")).size(), 2u);
  auto rows = visibleChildren<panel::RowButton>(*list, QStringLiteral("heardRowButton"));
  ASSERT_EQ(rows.size(), 3u);
  rows[1]->click();
  settle();
  EXPECT_EQ(panel.expandedEntry(), std::optional<QString>(a.id()));
  EXPECT_EQ(visibleChildren<QWidget>(*panel.repliesPage()->list(), QStringLiteral("copyButton")).size(), 2u);
}

TEST_F(PanelTest, AHeardRowExpandsToItsWholeTextAndCopiesIt) {
  Panel& panel = open({QStringLiteral("--activity")});
  const QString longText = QStringLiteral(
      "A long spoken reply that goes on for a good while, well past two lines of the panel, so that only the expanded "
      "row shows every word of it, down to this last one.");
  m->setHistory({entry(60, "web", longText), entry(120, "api", "Short.")});
  settle();
  auto rowButtons = [&] { return visibleChildren<panel::RowButton>(*panel.repliesPage()->list(), QStringLiteral("heardRowButton")); };
  auto copyButtons = [&] { return visibleChildren<QAbstractButton>(*panel.repliesPage()->list(), QStringLiteral("copyButton")); };
  auto firstText = [&] {
    return visibleChildren<panel::TextBlock>(*panel.repliesPage()->list(), QStringLiteral("heardText")).front();
  };
  EXPECT_EQ(firstText()->shownLines(firstText()->width()).size(), 2);
  EXPECT_TRUE(firstText()->shownLines(firstText()->width()).back().endsWith(QStringLiteral("…")));
  EXPECT_TRUE(copyButtons().empty());

  rowButtons()[0]->click();
  settle();
  EXPECT_GT(firstText()->shownLines(firstText()->width()).size(), 2);
  ASSERT_EQ(copyButtons().size(), 1u);
  copyButtons()[0]->click();
  EXPECT_EQ(calls, QStringList{QStringLiteral("copy ") + longText});

  // Another row: it opens and the first closes; pressing it again closes it.
  rowButtons()[1]->click();
  settle();
  EXPECT_EQ(panel.expandedEntry(), std::optional<QString>(m->history()[1].id()));
  EXPECT_EQ(copyButtons().size(), 1u);
  EXPECT_EQ(firstText()->shownLines(firstText()->width()).size(), 2);
  rowButtons()[1]->click();
  settle();
  EXPECT_EQ(panel.expandedEntry(), std::nullopt);
  EXPECT_TRUE(copyButtons().empty());
}

TEST_F(PanelTest, TheAutoReadToggleAndTheLanguageSwitchSetTheModelThenRun) {
  Panel& panel = open();
  panel::QuickCard* card = panel.quickCard();
  ASSERT_TRUE(card->autoToggle()->isChecked());
  card->autoToggle()->click();
  EXPECT_FALSE(m->autoRead());
  EXPECT_EQ(runner.runs, (std::vector<QStringList>{{"off"}}));
  card->autoToggle()->click();
  EXPECT_TRUE(m->autoRead());
  EXPECT_EQ(lastRun(), QStringList{QStringLiteral("on")});

  m->setAltLanguage(QStringLiteral("fr"));
  settle();
  ui::LevelSwitch* language = card->languageSwitch();
  ASSERT_EQ(language->buttons().size(), 2u);
  EXPECT_EQ(language->buttons()[1]->text(), QStringLiteral("Français"));
  EXPECT_EQ(language->selected(), QStringLiteral("en"));
  language->buttons()[1]->click();
  EXPECT_EQ(m->language(), QStringLiteral("fr"));
  EXPECT_EQ(lastRun(), (QStringList{"lang", "fr"}));
  settle();
  EXPECT_EQ(card->languageSwitch()->selected(), QStringLiteral("fr"));

  m->setLanguage(QStringLiteral("es"));
  settle();
  EXPECT_EQ(card->languageSwitch()->buttons()[1]->text(), QStringLiteral("Español"));
  EXPECT_EQ(card->languageSwitch()->selected(), QStringLiteral("es"));
  m->setLanguage(QStringLiteral("xx"));
  settle();
  EXPECT_EQ(card->languageSwitch()->buttons()[1]->text(), QStringLiteral("Deutsch"));
  EXPECT_TRUE(card->languageSwitch()->highlight().isEmpty());
}

TEST_F(PanelTest, SlidersMoveTheirDraftsAndCommitOnceWhenTheDragEnds) {
  Panel& panel = open();
  panel::QuickCard* card = panel.quickCard();
  ui::PondSlider* speed = card->speedSlider();
  EXPECT_EQ(card->speedLabel()->text(), QStringLiteral("1×"));
  EXPECT_EQ(card->volumeLabel()->text(), QStringLiteral("100%"));

  auto xFor = [](ui::PondSlider* slider, double value) {
    for (int x = 0; x < slider->width(); ++x) {
      if (std::abs(slider->valueAt(x) - value) < 1e-9) return x;
    }
    return -1;
  };
  const int at105 = xFor(speed, 1.05);
  ASSERT_GE(at105, 0);
  QTest::mousePress(speed, Qt::LeftButton, {}, QPoint(xFor(speed, 1.0), 11));
  QTest::mouseMove(speed, QPoint(at105, 11));
  EXPECT_EQ(card->speedLabel()->text(), QStringLiteral("1.1×"));
  EXPECT_DOUBLE_EQ(panel.speedDraft(), 1.05);
  EXPECT_TRUE(runner.runs.empty()) << "nothing runs before the drag ends";
  // A reload that reports the unchanged value does not move the thumb under the pointer.
  m->setSpeed(1.0);
  settle();
  EXPECT_DOUBLE_EQ(panel.speedDraft(), 1.05);
  QTest::mouseRelease(speed, Qt::LeftButton, {}, QPoint(at105, 11));
  EXPECT_EQ(runner.runs, (std::vector<QStringList>{{"speed", "1.1"}}));
  EXPECT_DOUBLE_EQ(m->speed(), 1.05);

  // A plain click on the volume track commits the nearest step at once.
  ui::PondSlider* volume = card->volumeSlider();
  const int at12 = xFor(volume, 1.2);
  ASSERT_GE(at12, 0);
  QTest::mouseClick(volume, Qt::LeftButton, {}, QPoint(at12, 11));
  EXPECT_EQ(lastRun(), (QStringList{"volume", "1.2"}));
  EXPECT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(card->volumeLabel()->text(), QStringLiteral("120%"));

  // A change made elsewhere (a hotkey) moves the slider and its label.
  m->setSpeed(1.5);
  settle();
  EXPECT_DOUBLE_EQ(speed->value(), 1.5);
  EXPECT_EQ(card->speedLabel()->text(), QStringLiteral("1.5×"));
}

TEST_F(PanelTest, AtNightTheHeaderKeepsTheStarsOffAndThePondKeepsItsOwn) {
  m->setPanelLook(QStringLiteral("night"));
  Panel& panel = open();
  ui::Sky& sky = *panel.sky();
  const auto starShown = [&sky](const QImage& image, int x, int y) {
    const int top = y < 0 ? sky.height() + y : y;
    return image.pixelColor(x + 1, top + 1) != image.pixelColor(60, top + 1);
  };
  // Star (216, 40) lies on the page button's ring; star (18, -70) in the pond's sky.
  const QRect button(panel.header()->pageButton()->mapTo(&panel, QPoint(0, 0)), panel.header()->pageButton()->size());
  ASSERT_TRUE(button.adjusted(-8, -8, 8, 8).contains(QPoint(217, 41)));
  for (bool shown : {true, false}) {
    // A picture of the panel is also drawn while it is not on screen.
    panel.setVisible(shown);
    const QImage picture = kittest::draw(sky);
    EXPECT_FALSE(starShown(picture, 216, 40)) << "on screen " << shown;
    EXPECT_TRUE(starShown(picture, 18, -70)) << "on screen " << shown;
  }
}

TEST_F(PanelTest, TheLookFollowsTheChoiceAndTheDesktopForAuto) {
  Panel& light = open({}, false);
  EXPECT_FALSE(light.look().night);
  m->setPanelLook(QStringLiteral("night"));
  EXPECT_TRUE(light.look().night);
  m->setPanelLook(QStringLiteral("day"));
  EXPECT_FALSE(light.look().night);
  m->setPanelLook(QStringLiteral("sepia"));
  EXPECT_FALSE(light.look().night);
  m->setPanelLook(QStringLiteral("auto"));
  Panel& dark = open({}, true);
  EXPECT_TRUE(dark.look().night);
  m->setPanelLook(QStringLiteral("day"));
  EXPECT_FALSE(dark.look().night);
  // A change of look rebuilds the parts in the new palette, and the sky and pond follow.
  m->setPanelLook(QStringLiteral("night"));
  settle();
  EXPECT_TRUE(dark.hero()->isVisibleTo(&dark));
  EXPECT_EQ(dark.hero()->headline()->text(), QStringLiteral("Listening for replies."));
  EXPECT_FALSE(dark.animate()) << "animations are off in tests";
}

}  // namespace
