// The tour's screens: what each shows for the model's state, and what its controls set and run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>

#include "app/core/Hotkeys.hpp"
#include "app/core/InstallState.hpp"
#include "app/core/Model.hpp"
#include "app/tour/TerminalAutomation.hpp"
#include "app/tour/Tour.hpp"
#include "app/tour/TourKeys.hpp"
#include "app/tour/TourParts.hpp"
#include "app/tour/TourPond.hpp"
#include "app/ui/Controls.hpp"
#include "app/ui/KitActions.hpp"
#include "app/ui/LevelPicker.hpp"
#include "tests/app/tour/TourTestSupport.hpp"

using namespace corvane::tour;
using corvane::ui::Look;

namespace {

using tourtest::FakeTerminals;

const QString iterm = QStringLiteral("com.googlecode.iterm2");
const QString terminal = QStringLiteral("com.apple.Terminal");

class TourScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kittest::ensureApp();
    corvane::ui::setAnimations(false);
  }
  void TearDown() override { corvane::ui::setAnimations(true); }

  Tour& open(int step) {
    TourSetup setup;
    setup.model = &*model;
    setup.keys = &keys;
    setup.still = true;
    setup.tray = tray;
    setup.arguments = QStringList{QStringLiteral("--tour=%1").arg(step)};
    setup.voices = [this] { return voices; };
    setup.terminals = terminals;
    setup.background = [](std::function<void()> work) { work(); };
    setup.openUrl = [this](const QUrl& url) { opened.push_back(url); };
    setup.ollamaFound = [this] { return ollama; };
    tour = std::make_unique<Tour>(Look{}, [] {}, setup);
    tour->resize(880, 680);
    tour->show();
    QApplication::processEvents();
    return *tour;
  }
  // The fullest screens: a cloud voice with its own key, the cloud writer still without one (its
  // key field shown), Codex waiting for approval.
  void fullest() {
    model->setEngine(QStringLiteral("cloud"));
    model->setHasVoiceKey(true);
    model->setSummarizer(QStringLiteral("cloud"));
    model->setCloud(QStringLiteral("openrouter"));
    model->setCodexConnected(true);
    voices = {{"en", "cloud", "aurora", "", "Aurora", "Acme", "0"}};
  }
  // Lets queued refreshes run (the screen is rebuilt after a model change).
  void settle() { QApplication::processEvents(); }
  // Lays the tour out after a resize (a scroll bar that appears narrows the page and moves it).
  void layOut() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QApplication::processEvents();
    }
  }

  template <typename T = QWidget>
  T* find(const QString& name) const {
    return tour->screen()->findChild<T*>(name);
  }
  QStringList texts() const {
    QStringList out;
    for (auto* label : tour->screen()->findChildren<QLabel*>()) out << label->text();
    for (auto* chip : tour->screen()->findChildren<Chip*>()) out << chip->text();
    for (auto* done : tour->screen()->findChildren<DoneMark*>()) out << done->text();
    for (auto* button : tour->screen()->findChildren<CapsuleButton*>()) out << button->label();
    for (auto* button : tour->screen()->findChildren<SymbolChunky*>()) out << button->label();
    return out;
  }
  template <typename T>
  T* withLabel(const QString& label) const {
    for (auto* button : tour->screen()->findChildren<T*>())
      if (button->label() == label) return button;
    return nullptr;
  }
  PickCard* pick(const QString& title) const {
    for (auto* card : tour->screen()->findChildren<PickCard*>())
      if (card->title() == title) return card;
    return nullptr;
  }
  std::vector<QStringList> runs() const {
    std::vector<QStringList> out;
    for (const auto& run : actions.runs) out.push_back(run.args);
    return out;
  }

  kittest::TestModel model;
  kittest::ActionLog actions;
  tourtest::ManualTime time;
  tourtest::SoundLog sounds;
  TourKeys keys;
  std::shared_ptr<FakeTerminals> terminals = std::make_shared<FakeTerminals>();
  std::vector<corvane::app::VoiceRow> voices;
  std::vector<QUrl> opened;
  bool ollama = false;
  bool tray = true;  // whether the desktop has a system tray
  std::unique_ptr<Tour> tour;
};

TEST_F(TourScreensTest, EveryScreenFitsTheSmallestWindowWithItsHeadingOnTheLinesItNeeds) {
  fullest();
  // With a tray and without one (the texts then name the stand-in "Corvane" button).
  for (int run = 0; run < 2 * Tour::count; ++run) {
    const int step = run % Tour::count;
    tray = run < Tour::count;
    SCOPED_TRACE(std::to_string(step) + (tray ? " with a tray" : " without a tray"));
    open(step);  // 880 x 680, the tour's smallest window
    // The screen scrolls only in a window too low or too narrow for it: here everything fits
    // above the footer, within the width.
    auto* screen = qobject_cast<QScrollArea*>(tour->screen());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->verticalScrollBar()->maximum(), 0) << "the screen runs into the footer";
    EXPECT_EQ(screen->horizontalScrollBar()->maximum(), 0) << "the screen is wider than the window";
    for (QWidget* item : screen->widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      EXPECT_LE(item->geometry().bottom(), screen->viewport()->height())
          << item->metaObject()->className() << " runs into the footer";
    for (const char* name : {"title", "subtitle"}) {
      auto* label = find<QLabel>(QString::fromLatin1(name));
      if (label == nullptr) continue;  // the hello screen has its own titles
      EXPECT_EQ(label->height(), label->heightForWidth(label->width()))
          << name << " '" << label->text().toStdString() << "' has lines cut or left empty";
    }
  }
  // The long ones really take two lines, the short ones one.
  tray = true;
  open(3);
  auto lines = [&](const char* name) {
    auto* label = find<QLabel>(QString::fromLatin1(name));
    return std::lround(label->height() / QFontMetricsF(label->font()).lineSpacing());
  };
  EXPECT_EQ(lines("title"), 1);
  EXPECT_EQ(lines("subtitle"), 2);
}

// In the window the tour gets on the work areas of laptops at their desktop scale (below a top bar
// of 28, with a title bar of 24), down to a 1366 x 768 screen at scale 1.5 and 2 and a 1024 x 600
// one at 1.5, every control of every screen can be reached: the frame's buttons stand clear of the
// pond, a screen taller than its room scrolls, one wider than its room scrolls sideways, and in a
// window too low for both the screen and the pond's strip the pond gives way.
TEST_F(TourScreensTest, OnShortWorkAreasEveryControlOfEveryScreenCanBeReached) {
  fullest();
  const QMargins frame(1, 24, 1, 1);
  for (const QSize screenSize : {QSize(1536, 864), QSize(1280, 720), QSize(1280, 800), QSize(960, 540), QSize(911, 512),
                                 QSize(683, 400), QSize(683, 384)}) {
    const QRect area(0, 28, screenSize.width(), screenSize.height() - 28);
    const QRect window = tourFrame(QRect(68, 52, 820, 620), area, frame);
    ASSERT_TRUE(area.contains(window.marginsAdded(frame)));
    for (int step = 0; step < Tour::count; ++step) {
      SCOPED_TRACE(std::to_string(screenSize.width()) + "x" + std::to_string(screenSize.height()) + ", screen " +
                   std::to_string(step));
      open(step);
      tour->resize(window.size());
      QApplication::processEvents();
      const auto controls = kittest::controlsOf(*tour);
      EXPECT_GE(controls.size(), 10u) << "the controls were not found";
      for (QWidget* control : controls) EXPECT_EQ(kittest::unreachable(*tour, control, tour->pond()), "");
    }
  }
}

// In the window the tour gets on a 1024 x 600 screen at scale 2 (a work area of 512 x 272 below a
// top bar), the rows of cards (the writers, the agents, the practice keys, the ways to listen) do not
// fit side by side where their shares would be narrower than they can be: they stand one under
// another at the page's width, so the screen scrolls only up and down and no sideways bar is laid
// over the cards; every card and its texts lie within the viewport's width, and every control can be
// reached whole (a writer's card in a share too narrow was taller than the viewport).
TEST_F(TourScreensTest, OnTheNarrowestWorkAreaRowsOfCardsStackInsteadOfScrollingSideways) {
  const QMargins frame(1, 24, 1, 1);
  const QRect area(0, 28, 512, 272);
  const QRect window = tourFrame(QRect(68, 52, 820, 620), area, frame);
  // As first set up (the local writer, its cards' texts longest), then with everything chosen (the
  // cloud writer's column beside the levels).
  for (const int step : {3, 4, 6, 7, -3, -4, -6, -7}) {
    if (step == -3) fullest();
    SCOPED_TRACE("screen " + std::to_string(step));
    open(std::abs(step));
    tour->resize(window.size());
    layOut();
    auto* screen = qobject_cast<QScrollArea*>(tour->screen());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->horizontalScrollBar()->maximum(), 0) << "the screen scrolls sideways";
    EXPECT_FALSE(screen->horizontalScrollBar()->isVisibleTo(tour.get()));
    EXPECT_LE(screen->widget()->width(), screen->viewport()->width());
    std::vector<QWidget*> cards;
    for (auto* card : screen->widget()->findChildren<Card*>()) cards.push_back(card);
    for (auto* card : screen->widget()->findChildren<PickCard*>()) cards.push_back(card);
    for (auto* card : screen->widget()->findChildren<ListenCard*>()) cards.push_back(card);
    ASSERT_GE(cards.size(), 2u);
    const QRect viewport(QPoint(0, 0), screen->viewport()->size());
    for (QWidget* card : cards) {
      const QRect inViewport(card->mapTo(screen->viewport(), QPoint(0, 0)), card->size());
      EXPECT_GE(inViewport.left(), 0) << card->objectName().toStdString();
      EXPECT_LE(inViewport.right(), viewport.right()) << card->objectName().toStdString();
      for (QLabel* label : card->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(card)) continue;
        EXPECT_LE(label->mapTo(screen->viewport(), QPoint(label->width(), 0)).x(), viewport.width())
            << label->text().toStdString();
        EXPECT_EQ(kittest::cutText(*tour, label), "");
      }
    }
    EXPECT_EQ(kittest::hiddenOverflow(*tour), "");
    // The writers' cards, whose texts would take so many lines in a third of this width that a
    // card grew taller than the room a 1024 x 600 screen at scale 2 leaves the screen (164 points
    // against 158), stand one under another at the page's width.
    for (auto* card : screen->widget()->findChildren<PickCard*>()) {
      EXPECT_EQ(card->width(), screen->widget()->width() - 32) << card->accessibleName().toStdString();
    }
    // Each card that is a button fits whole in the viewport (scrolled to).
    for (QWidget* control : kittest::controlsOf(*tour)) EXPECT_EQ(kittest::unreachable(*tour, control, tour->pond()), "");
  }
}

// The pond keeps its strip where the current screen fits whole above it and gives way where it does
// not, so that no screen scrolls with its cards cut beside a strip of decoration. In the tour's
// least window (scale 1) the pond stays on every screen; in the window of a 1920 x 1080 screen at
// scale 1.5 (a work area of 1280 x 686 below a dock of 34, or 1280 x 692 below a top bar) every
// screen shows whole; in lower windows the pond shows only beside a screen that fits.
TEST_F(TourScreensTest, ThePondGivesWayToAScreenThatDoesNotFitBesideIt) {
  fullest();
  const QMargins frame(1, 24, 1, 1);
  struct Case {
    QRect area;
    bool whole;         // every screen shows whole, without scrolling
    bool pondEverywhere;
  };
  const std::vector<Case> cases = {
      {{0, 34, 1920, 1046}, true, true},  // 1920 x 1080 at scale 1: the least window, 880 x 680
      {{0, 34, 1366, 734}, true, true},   // 1366 x 768 at scale 1
      {{0, 34, 1280, 686}, true, false},  // 1920 x 1080 at scale 1.5
      {{0, 28, 1280, 692}, true, false},
      {{0, 34, 1536, 830}, true, true},   // 1920 x 1080 at scale 1.25
      {{0, 34, 1024, 566}, false, false}, // 1024 x 600 at scale 1
      {{0, 34, 960, 506}, false, false},  // 1920 x 1080 at scale 2
      {{0, 34, 911, 478}, false, false},  // 1366 x 768 at scale 1.5
      {{0, 34, 683, 366}, false, false},  // 1024 x 600 at scale 1.5
  };
  for (const Case& c : cases) {
    const QRect window = tourFrame(QRect(68, 52, 820, 620), c.area, frame);
    int pondShown = 0;
    for (int step = 0; step < Tour::count; ++step) {
      SCOPED_TRACE(std::to_string(c.area.width()) + "x" + std::to_string(c.area.height()) + " (window " +
                   std::to_string(window.width()) + "x" + std::to_string(window.height()) + "), screen " +
                   std::to_string(step));
      open(step);
      tour->resize(window.size());
      layOut();
      auto* screen = qobject_cast<QScrollArea*>(tour->screen());
      ASSERT_NE(screen, nullptr);
      QWidget* page = screen->widget();
      const bool pond = tour->pond()->isVisible();
      pondShown += pond ? 1 : 0;
      if (pond) {
        EXPECT_EQ(screen->verticalScrollBar()->maximum(), 0) << "the screen scrolls beside the pond";
        EXPECT_LE(screen->geometry().bottom(), tour->pond()->geometry().top()) << "the screen runs under the pond";
      } else {
        EXPECT_GT(page->heightForWidth(page->width()), screen->height() - static_cast<int>(TourPond::height))
            << "the pond gave way to a screen that fits beside it";
      }
      if (c.whole) {
        EXPECT_EQ(screen->verticalScrollBar()->maximum(), 0) << "the screen scrolls";
      }
      if (c.pondEverywhere) {
        EXPECT_TRUE(pond) << "the pond gave way";
      }
    }
    if (c.whole) {
      EXPECT_GT(pondShown, Tour::count / 2) << "the pond gave way on screens that fit beside it";
    }
  }
}

// A choice card's title never runs under its check mark: in a narrow window (a 1024 x 600 screen
// at scale 1.5 gives the tour 681 x 341, its screens scrolling) it shrinks a little, then is
// elided, on one line in a box that ends clear of the mark; the strip between them stays clear of
// ink.
TEST_F(TourScreensTest, ACardsTitleNeverRunsUnderItsCheckMark) {
  fullest();
  std::size_t cards = 0;
  for (const QSize window : {QSize(880, 680), QSize(880, 455), QSize(760, 500), QSize(681, 341), QSize(600, 400)}) {
    for (const int step : {2, 3, 7}) {
      open(step);
      tour->resize(window);
      layOut();
      std::vector<std::pair<QWidget*, CardTitle>> titles;
      for (auto* card : tour->screen()->findChildren<PickCard*>()) titles.emplace_back(card, card->titleShown());
      for (auto* card : tour->screen()->findChildren<ListenCard*>()) titles.emplace_back(card, card->titleShown());
      for (const auto& [card, title] : titles) {
        const QString full = card->accessibleName();
        SCOPED_TRACE("window " + std::to_string(window.width()) + "x" + std::to_string(window.height()) + ", screen " +
                     std::to_string(step) + ", \"" + full.toStdString() + "\" shown as \"" + title.text.toStdString() + "\"");
        ++cards;
        EXPECT_LE(QFontMetricsF(title.font).horizontalAdvance(title.text), title.box.width()) << "the title is cut";
        EXPECT_LE(title.box.right() + 4, title.mark.left()) << "the title's box reaches the mark";
        EXPECT_TRUE(QRectF(card->rect()).contains(title.mark)) << "the mark is off the card";
        EXPECT_TRUE(title.text == full || (title.text.endsWith(QChar(0x2026)) && full.startsWith(title.text.chopped(1))))
            << "neither whole nor elided";
        EXPECT_GE(title.font.pixelSize(), 16) << "shrunk below 80 % of its 20";
        // Drawn as measured: nothing of the title between its box and the mark.
        const QImage image = kittest::draw(*card).convertToFormat(QImage::Format_ARGB32);
        const QColor paper = image.pixelColor(static_cast<int>(title.box.right()) + 2, static_cast<int>(title.box.bottom()) + 1);
        for (int x = static_cast<int>(std::ceil(title.box.right())) + 1; x < static_cast<int>(title.mark.left()) - 1; ++x)
          for (int y = static_cast<int>(title.box.top()); y < static_cast<int>(title.box.bottom()); ++y)
            ASSERT_TRUE(kittest::near(image.pixelColor(x, y), paper, 8)) << "ink at " << x << "," << y;
      }
    }
  }
  EXPECT_GE(cards, 5u * 7) << "the cards were not found";
}

// Every stop of Tab on every screen shows that it has the keyboard: the widget drawn with the
// focus that Tab gives differs from the widget drawn without it (the focus ring).
TEST_F(TourScreensTest, EveryTabStopOfEveryScreenShowsItsFocusRing) {
  fullest();
  for (int step = 0; step < Tour::count; ++step) {
    SCOPED_TRACE(step);
    open(step);
    tour->activateWindow();
    QApplication::setActiveWindow(tour.get());
    QApplication::processEvents();
    int stops = 0;
    QWidget* first = tour->nextInFocusChain();
    for (QWidget* w = first; w != nullptr; w = w->nextInFocusChain()) {
      if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(tour.get()) && w->isEnabled() &&
          (w == tour.get() || tour->isAncestorOf(w))) {
        ++stops;
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        QApplication::processEvents();
        const QImage plain = kittest::draw(*w);
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(w->hasFocus()) << w->metaObject()->className();
        const QImage ringed = kittest::draw(*w);
        EXPECT_NE(plain, ringed) << w->metaObject()->className() << " \"" << w->accessibleName()
                                 << "\" takes Tab without showing it";
      }
      if (w->nextInFocusChain() == first || w == tour.get()) break;
    }
    EXPECT_GE(stops, 10) << "the Tab stops were not found";
  }
}

TEST_F(TourScreensTest, HelloOffersTheGreetingOnlyWithAVoice) {
  model->setEngine(QStringLiteral("cloud"));
  open(0);
  EXPECT_TRUE(texts().contains(QStringLiteral("Quib says hi as soon as it has a voice, two screens from here.")));
  EXPECT_EQ(withLabel<SymbolChunky>(QStringLiteral("Say hi, Quib")), nullptr);
  EXPECT_TRUE(texts().contains(QStringLiteral("Meet Quib.")));
  EXPECT_TRUE(texts().contains(QStringLiteral("Back to the tab in one key")));
  // The cloud voice without a key leaves the reading to the voice on this computer when it is there.
  model->setRivaruInstalled(true);
  settle();
  EXPECT_NE(withLabel<SymbolChunky>(QStringLiteral("Say hi, Quib")), nullptr);
  EXPECT_FALSE(texts().contains(QStringLiteral("Quib says hi as soon as it has a voice, two screens from here.")));
  model->setRivaruInstalled(false);
  settle();
  EXPECT_EQ(withLabel<SymbolChunky>(QStringLiteral("Say hi, Quib")), nullptr);
  model->setHasVoiceKey(true);
  settle();
  auto* hi = withLabel<SymbolChunky>(QStringLiteral("Say hi, Quib"));
  ASSERT_NE(hi, nullptr);
  hi->click();
  hi->click();
  EXPECT_EQ(runs(), (std::vector<QStringList>{{"hello"}, {"hello"}}));
  EXPECT_EQ(model->engine(), QStringLiteral("cloud")) << "no setting changes";
}

TEST_F(TourScreensTest, TheVoiceStatusHasFourStates) {
  model->setEngine(QStringLiteral("rivaru"));
  model->setRivaruInstalled(false);
  open(2);
  auto status = [this] { return find(QStringLiteral("voiceStatus"))->property("voiceStatus").toString(); };
  EXPECT_EQ(status(), QStringLiteral("download"));
  EXPECT_NE(withLabel<SymbolChunky>(QStringLiteral("Set up the voice")), nullptr);
  EXPECT_TRUE(texts().contains(model->localVoiceOffer())) << "no download is promised";
  withLabel<SymbolChunky>(QStringLiteral("Set up the voice"))->click();
  EXPECT_EQ(model->installStatus(), QStringLiteral("Starting…"));
  EXPECT_EQ(runs().back(), QStringList{QStringLiteral("install-rivaru")});
  settle();
  EXPECT_EQ(status(), QStringLiteral("downloading"));
  EXPECT_TRUE(texts().contains(QStringLiteral("Starting…")));
  // A failure shows the reason the hook script wrote.
  model->setInstallProblem(QStringLiteral("the download failed: Could not resolve host: example.org"));
  model->setInstallStatus(QStringLiteral("failed"));
  settle();
  EXPECT_NE(withLabel<SymbolChunky>(QStringLiteral("Try again")), nullptr);
  EXPECT_TRUE(texts().contains(QStringLiteral("The download failed: Could not resolve host: example.org.")))
      << texts().join('|').toStdString();
  model->setInstallStatus(QStringLiteral("done"));
  settle();
  EXPECT_NE(withLabel<SymbolChunky>(QStringLiteral("Set up the voice")), nullptr) << "done but not installed";
  model->setEngine(QStringLiteral("cloud"));
  model->setHasVoiceKey(false);
  model->setHasVoiceTime(false);
  settle();
  EXPECT_EQ(status(), QStringLiteral("key"));
  EXPECT_NE(find(QStringLiteral("keyField")), nullptr);
  EXPECT_EQ(find(QStringLiteral("localVoiceReads")), nullptr) << "no local voice reads here";
  // The cloud voice still asks for its key while the voice on this computer reads, and says so.
  model->setRivaruInstalled(true);
  settle();
  EXPECT_EQ(status(), QStringLiteral("key"));
  ASSERT_NE(find<QLabel>(QStringLiteral("localVoiceReads")), nullptr);
  EXPECT_EQ(find<QLabel>(QStringLiteral("localVoiceReads"))->text(),
            QStringLiteral("Until then, Quib reads with the voice on this computer."));
  model->setRivaruInstalled(false);
  settle();
  // Beside the key field, as in the settings: what else the key pays for, and where to get one,
  // its link drawn in the look's ink (the toolkit's own link blue was unreadable at night).
  auto* writer = find<QLabel>(QStringLiteral("writerUsesTheKey"));
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(writer->text().contains(QStringLiteral("send each reply to OpenRouter's chat endpoint")));
  bool linkInInk = false;
  for (const QString& text : texts()) {
    if (text.contains(QStringLiteral("openrouter.ai/keys")))
      linkInInk = text.contains(QStringLiteral("color: %1;").arg(Look{}.ink().name()));
  }
  EXPECT_TRUE(linkInInk);
  model->setHasVoiceKey(true);
  settle();
  EXPECT_EQ(status(), QStringLiteral("ready"));
  withLabel<SymbolChunky>(QStringLiteral("Hear Quib"))->click();
  EXPECT_EQ(runs().back(), QStringList{QStringLiteral("hello")});
}

TEST_F(TourScreensTest, EngineCardsAndLanguageMenuSetTheModelThenRun) {
  open(2);
  pick(QStringLiteral("On this computer"))->click();
  EXPECT_EQ(model->engine(), QStringLiteral("rivaru"));
  settle();
  pick(QStringLiteral("On this computer"))->click();
  EXPECT_EQ(runs(), (std::vector<QStringList>{{"engine", "rivaru"}, {"engine", "rivaru"}})) << "sent twice";
  EXPECT_TRUE(pick(QStringLiteral("On this computer"))->on());
  model->setLanguage(QStringLiteral("xx"));
  settle();
  auto* menuButton = find<CapsuleButton>(QStringLiteral("languageMenu"));
  ASSERT_NE(menuButton, nullptr);
  EXPECT_TRUE(menuButton->label().endsWith(QStringLiteral("  English"))) << "an unknown language shows English";
  auto* menu = menuButton->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  for (QAction* item : menu->actions()) EXPECT_FALSE(item->isChecked());
  for (QAction* item : menu->actions())
    if (item->data().toString() == QLatin1String("fr")) item->trigger();
  EXPECT_EQ(model->language(), QStringLiteral("fr"));
  EXPECT_EQ(runs().back(), (QStringList{"lang", "fr"}));
}

TEST_F(TourScreensTest, TheVoicePickerListsTheLanguagesVoicesFreeFirst) {
  voices = {
      {"de", "cloud", "zeta", "", "Zeta", "Acme", "5"},
      {"de", "cloud", "anna", "", "Anna", "Acme", "0"},
      {"de", "rivaru", "local", "", "Local", "Us", "0"},
      {"en", "cloud", "bob", "", "Bob", "Acme", "0"},
      {"de", "cloud", "berta", "", "Berta", "Acme", "3"},
  };
  model->setEngine(QStringLiteral("cloud"));
  model->setLanguage(QStringLiteral("de"));
  model->setHasVoiceKey(true);
  open(2);
  auto* strip = find(QStringLiteral("voiceRow"));
  ASSERT_NE(strip, nullptr);
  QStringList order;
  for (auto* button : strip->findChildren<VoiceCapsule*>()) order << button->objectName();
  EXPECT_EQ(order, (QStringList{"anna", "berta", "zeta"}));
  EXPECT_TRUE(strip->findChild<VoiceCapsule*>(QStringLiteral("zeta"))->selected())
      << "a fresh user's voice is the first matching row in table order";
  // The free voice carries the kit's green FREE badge; the others none.
  auto greenPixels = [](QWidget* button) {
    const QImage picture = button->grab().toImage();
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if (picture.pixelColor(x, y) == corvane::ui::freeGreen()) ++count;
    return count;
  };
  auto* anna = strip->findChild<VoiceCapsule*>(QStringLiteral("anna"));
  EXPECT_TRUE(anna->free());
  EXPECT_GT(greenPixels(anna), 100);
  EXPECT_FALSE(strip->findChild<VoiceCapsule*>(QStringLiteral("berta"))->free());
  EXPECT_EQ(greenPixels(strip->findChild<VoiceCapsule*>(QStringLiteral("berta"))), 0);
  EXPECT_GT(anna->sizeHint().width(), strip->findChild<VoiceCapsule*>(QStringLiteral("zeta"))->sizeHint().width())
      << "the badge takes its room";
  strip->findChild<VoiceCapsule*>(QStringLiteral("berta"))->click();
  EXPECT_EQ(model->voicePicks().value(QStringLiteral("CX_DE")), QStringLiteral("berta"));
  EXPECT_EQ(runs().back(), (QStringList{"vx", "berta", "de"}));
  settle();
  EXPECT_TRUE(find(QStringLiteral("voiceRow"))->findChild<VoiceCapsule*>(QStringLiteral("berta"))->selected());
  EXPECT_TRUE(find(QStringLiteral("voiceRow"))->isEnabled());
  model->setHasVoiceKey(false);
  settle();
  EXPECT_FALSE(find(QStringLiteral("voiceRow"))->isEnabled()) << "no voice yet: the picker is off";
  model->setLanguage(QStringLiteral("it"));
  settle();
  EXPECT_TRUE(find(QStringLiteral("voiceRow"))->findChildren<VoiceCapsule*>().isEmpty());
}

// Many voices (the local voice has 28 in English): the line shows as many as fit whole, none cut
// at its edge, and "+N more" after them lists the others, each of which can be picked there.
TEST_F(TourScreensTest, ManyVoicesShowWholeAndTheRestAreOfferedBehindMore) {
  const QStringList names = {"Alloy", "Isabella", "Michael"};
  for (int i = 0; i < 28; ++i) {
    voices.push_back({"en", "rivaru", QStringLiteral("voice%1").arg(i, 2, 10, QChar('0')), QStringLiteral("🇺🇸"),
                      names[i % 3] + QStringLiteral(" %1").arg(i), "Us", "0"});
  }
  model->setEngine(QStringLiteral("rivaru"));
  model->setRivaruInstalled(true);
  for (const int width : {880, 1100}) {
    SCOPED_TRACE(width);
    open(2);
    tour->resize(width, 680);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    auto* strip = dynamic_cast<FitRow*>(find(QStringLiteral("voiceRow")));
    ASSERT_NE(strip, nullptr);
    const auto chips = strip->findChildren<VoiceCapsule*>();
    ASSERT_EQ(chips.size(), 28);
    int shown = 0;
    for (VoiceCapsule* chip : chips) {
      if (chip->isHidden()) continue;
      ++shown;
      EXPECT_TRUE(strip->rect().contains(chip->geometry())) << chip->objectName().toStdString() << " is cut";
      EXPECT_EQ(chip->size(), chip->sizeHint()) << chip->objectName().toStdString() << " is squeezed";
      EXPECT_EQ(kittest::unreachable(*tour, chip, tour->pond()), "");
    }
    EXPECT_GE(shown, 3);
    auto* more = static_cast<CapsuleButton*>(strip->more());
    ASSERT_TRUE(more->isVisibleTo(tour.get()));
    EXPECT_TRUE(strip->rect().contains(more->geometry())) << "the more button is cut";
    EXPECT_EQ(more->label(), QStringLiteral("+%1 more").arg(28 - shown));
    EXPECT_EQ(strip->hidden().size(), static_cast<std::size_t>(28 - shown));
    // Its menu lists the hidden voices in order; picking one picks that voice.
    more->click();
    auto* menu = more->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 28 - shown);
    EXPECT_EQ(menu->actions().first()->text(), strip->hidden().front()->accessibleName());
    const QString picked = strip->hidden().back()->objectName();
    menu->actions().last()->trigger();
    EXPECT_EQ(runs().back(), (QStringList{"vx", picked, "en"}));
    menu->close();
    // The voice picked there is shown in the row, chosen, and no longer offered behind "+N more".
    settle();
    strip = dynamic_cast<FitRow*>(find(QStringLiteral("voiceRow")));
    ASSERT_NE(strip, nullptr);
    auto* chosen = strip->findChild<VoiceCapsule*>(picked);
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(chosen->selected());
    EXPECT_TRUE(chosen->isVisibleTo(tour.get())) << "the picked voice is not in the row";
    EXPECT_TRUE(strip->rect().contains(chosen->geometry()));
    const std::vector<QWidget*> behindMore = strip->hidden();
    EXPECT_EQ(std::count(behindMore.begin(), behindMore.end(), chosen), 0);
  }
  // Few voices: all shown, no more button.
  voices.resize(3);
  open(2);
  auto* strip = dynamic_cast<FitRow*>(find(QStringLiteral("voiceRow")));
  ASSERT_NE(strip, nullptr);
  EXPECT_TRUE(strip->hidden().empty());
  EXPECT_FALSE(strip->more()->isVisibleTo(tour.get()));
}

TEST_F(TourScreensTest, WriterCardsLevelsAndCloudModels) {
  model->setSummarizer(QStringLiteral("auto"));
  model->setCloud(QStringLiteral("openrouter"));
  model->setCloudModel(QStringLiteral("openai/gpt-5.4-mini"));
  model->setHasKey(false);
  open(3);
  EXPECT_TRUE(pick(QStringLiteral("Cloud model"))->on());
  EXPECT_FALSE(pick(QStringLiteral("Ollama"))->on());
  auto* models = find<corvane::ui::LevelSwitch>(QStringLiteral("cloudModels"));
  ASSERT_NE(models, nullptr);
  EXPECT_EQ(models->buttons().size(), 3u) << "the current model is offered first";
  EXPECT_EQ(models->selected(), QStringLiteral("openai/gpt-5.4-mini"));
  EXPECT_NE(find(QStringLiteral("keyField")), nullptr);
  EXPECT_EQ(pick(QStringLiteral("Ollama"))->subtitle(), QStringLiteral("Needs Ollama from ollama.com first."));
  // Until the local model server answers, the cloud writer writes when a key pays for it.
  EXPECT_EQ(pick(QStringLiteral("Local model"))->subtitle(),
            QStringLiteral("Needs SUMWREN_URL and SUMWREN_MODEL (Ollama or llama.cpp). Until then: word for word."));
  model->setHasKey(true);
  settle();
  EXPECT_EQ(pick(QStringLiteral("Local model"))->subtitle(),
            QStringLiteral("Needs SUMWREN_URL and SUMWREN_MODEL (Ollama or llama.cpp). Until then: the cloud model."));
  models = find<corvane::ui::LevelSwitch>(QStringLiteral("cloudModels"));
  models->buttons()[2]->click();
  EXPECT_EQ(model->cloudModel(), QStringLiteral("anthropic/claude-haiku-4.5"));
  EXPECT_EQ(runs().back(), (QStringList{"cloud", "openrouter", "anthropic/claude-haiku-4.5"}));
  model->setCloud(QStringLiteral("anthropic"));
  model->setCloudModel(QStringLiteral("openai/gpt-5.4-mini"));
  settle();
  models = find<corvane::ui::LevelSwitch>(QStringLiteral("cloudModels"));
  EXPECT_EQ(models->buttons().size(), 2u);
  model->setSummarizer(QStringLiteral("gemma4:12b"));
  model->setAppleAI(QStringLiteral("ready"));
  settle();
  EXPECT_TRUE(pick(QStringLiteral("Ollama"))->on());
  EXPECT_EQ(find(QStringLiteral("cloudColumn")), nullptr);
  EXPECT_EQ(pick(QStringLiteral("Local model"))->subtitle(),
            QStringLiteral("Your local model server answers. Nothing leaves this computer."));
  pick(QStringLiteral("Ollama"))->click();
  EXPECT_EQ(model->summarizer(), QStringLiteral("gemma4:e2b"));
  EXPECT_EQ(runs().back(), (QStringList{"model", "gemma4:e2b"}));
  settle();
  auto* levels = find<corvane::ui::LevelSwitch>(QStringLiteral("levels"));
  levels->buttons()[0]->click();
  EXPECT_EQ(model->mode(), QStringLiteral("brief"));
  EXPECT_EQ(runs().back(), QStringList{QStringLiteral("brief")});
  settle();
  EXPECT_EQ(find<QLabel>(QStringLiteral("levelHint"))->text(), QStringLiteral("Just the outcome, in one sentence."));
}

TEST_F(TourScreensTest, AgentCardsConnectUnplugAndWarn) {
  QDir(QString::fromStdString(model->paths().home)).mkpath(QStringLiteral(".claude"));
  model->setClaudeConnected(false);
  model->setCodexConnected(true);
  model->setCodexTrusted(false);
  open(4);
  auto* claude = find<Card>(QStringLiteral("claude"));
  auto* codex = find<Card>(QStringLiteral("codex"));
  EXPECT_FALSE(claude->on());
  EXPECT_TRUE(codex->on());
  EXPECT_NE(codex->findChild<QWidget*>(QStringLiteral("warning")), nullptr);
  EXPECT_EQ(claude->findChild<QWidget*>(QStringLiteral("warning")), nullptr);
  EXPECT_TRUE(texts().contains(QStringLiteral("Found on this computer")));
  EXPECT_TRUE(texts().contains(QStringLiteral("Not found on this computer yet")));
  withLabel<SymbolChunky>(QStringLiteral("Connect"))->click();
  withLabel<CapsuleButton>(QStringLiteral("Unplug"))->click();
  EXPECT_EQ(runs(), (std::vector<QStringList>{{"connect", "claude"}, {"disconnect", "codex"}}));
  EXPECT_FALSE(model->claudeConnected()) << "the card waits for the re-read";
  model->setCodexTrusted(true);
  settle();
  EXPECT_EQ(find<Card>(QStringLiteral("codex"))->findChild<QWidget*>(QStringLiteral("warning")), nullptr);
  tour->forwardButton()->click();
  EXPECT_EQ(tour->step(), 5);
}

TEST_F(TourScreensTest, EveryTerminalAutomationBranch) {
  struct Case {
    std::map<QString, std::int32_t> running;
    QString status;
  };
  const std::vector<Case> cases = {
      {{}, "none"},
      {{{terminal, 0}}, "allowed"},
      {{{iterm, 0}, {terminal, -1743}}, "allow"},
      {{{iterm, 0}, {terminal, -1744}}, "allow"},
      {{{iterm, -600}}, "allow"},
  };
  for (const auto& c : cases) {
    terminals->statuses = c.running;
    terminals->asked.clear();
    open(4);
    tour->go(5);
    settle();
    auto* status = find(QStringLiteral("terminalStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->property("terminalStatus").toString(), c.status);
    for (const auto& [id, ask] : terminals->asked) EXPECT_FALSE(ask) << "arrival checks silently";
    EXPECT_EQ(terminals->asked.size(), c.running.size());
  }
  // "Allow" asks every running terminal again, asking the user.
  terminals->statuses = {{iterm, 0}, {terminal, -1744}};
  open(4);
  tour->go(5);
  settle();
  terminals->statuses[terminal] = 0;
  terminals->asked.clear();
  auto* allow = qobject_cast<QAbstractButton*>(find(QStringLiteral("terminalStatus")));
  ASSERT_NE(allow, nullptr);
  allow->click();
  settle();
  EXPECT_EQ(terminals->asked, (std::vector<std::pair<QString, bool>>{{iterm, true}, {terminal, true}}));
  EXPECT_EQ(find(QStringLiteral("terminalStatus"))->property("terminalStatus").toString(), QStringLiteral("allowed"));
  // Refused: the desktop has no settings page for it, so "Allow" checks again, asking, and opens nothing.
  terminals->statuses = {{terminal, -1743}};
  tour->go(4);
  tour->go(5);
  settle();
  terminals->statuses[terminal] = 0;
  terminals->asked.clear();
  allow = qobject_cast<QAbstractButton*>(find(QStringLiteral("terminalStatus")));
  ASSERT_NE(allow, nullptr);
  allow->click();
  settle();
  EXPECT_EQ(terminals->asked, (std::vector<std::pair<QString, bool>>{{terminal, true}}));
  EXPECT_EQ(find(QStringLiteral("terminalStatus"))->property("terminalStatus").toString(), QStringLiteral("allowed"));
  EXPECT_TRUE(opened.empty());
}

TEST_F(TourScreensTest, ATourOpenedOnThePermissionsScreenMakesNoCheck) {
  terminals->statuses = {{terminal, 0}};
  open(5);
  EXPECT_TRUE(terminals->asked.empty());
  EXPECT_EQ(find(QStringLiteral("terminalStatus"))->property("terminalStatus").toString(), QStringLiteral("allow"))
      << "running but never checked";
  model->setAxTrusted(true);
  settle();
  EXPECT_EQ(texts().count(QStringLiteral("Nothing to allow")), 2) << "the selection and the microphone";
  EXPECT_FALSE(texts().contains(QStringLiteral("Allowed")));
}

TEST_F(TourScreensTest, PracticeCardsFollowThePressedKeys) {
  auto combos = model->hotkeys();
  combos.insert(QStringLiteral("catchup"), corvane::app::Combo::off());
  combos.insert(QStringLiteral("read"), corvane::app::Combo{15, corvane::app::controlBit | corvane::app::optionBit});
  model->setHotkeys(combos);
  corvane::ui::kitActions().keyLabel = [](const QString& cmd) {
    return cmd == QLatin1String("catchup") ? QString() : QStringLiteral("Ctrl+Alt+") + cmd.left(1).toUpper();
  };
  open(6);
  EXPECT_TRUE(keys.active());
  auto* read = find<PracticeCard>(QStringLiteral("read"));
  EXPECT_EQ(read->keys().size(), 3);
  EXPECT_EQ(read->keys(), (QStringList{"Ctrl", "Alt", "R"}));
  EXPECT_GE(read->capsRect().width(), 3 * 46 + 2 * 6 + 2 * 10) << "a key's name takes a wider cap than a letter";
  EXPECT_TRUE(find<PracticeCard>(QStringLiteral("catchup"))->keys().isEmpty());
  EXPECT_EQ(find<PracticeCard>(QStringLiteral("catchup"))->capsRect().height(), 0) << "no caps, no room for them";
  EXPECT_EQ(find<Card>(QStringLiteral("catchup"))->findChild<QLabel*>(QStringLiteral("hint"))->text(),
            QStringLiteral("Off in Settings → Shortcuts"));
  EXPECT_EQ(read->findChild<QLabel*>(QStringLiteral("hint"))->text(), QStringLiteral("Press Ctrl+Alt+R"));
  EXPECT_TRUE(keys.take(QStringLiteral("read")));
  EXPECT_FALSE(keys.take(QStringLiteral("more")));
  settle();
  read = find<PracticeCard>(QStringLiteral("read"));
  EXPECT_TRUE(read->on());
  EXPECT_TRUE(read->lit());
  EXPECT_DOUBLE_EQ(read->orange(), 1) << "done caps are orange";
  EXPECT_DOUBLE_EQ(read->popScale(), 1.08);
  EXPECT_FALSE(find<PracticeCard>(QStringLiteral("jump"))->lit());
  EXPECT_DOUBLE_EQ(find<PracticeCard>(QStringLiteral("jump"))->orange(), 0);
  EXPECT_TRUE(read->findChildren<DoneMark*>().size() == 1u);
  time.advance(0.81);
  settle();
  EXPECT_EQ(find<PracticeCard>(QStringLiteral("read")), read) << "the light goes out in place";
  EXPECT_FALSE(read->lit());
  EXPECT_DOUBLE_EQ(read->popScale(), 1.0);
  EXPECT_DOUBLE_EQ(read->orange(), 1) << "done stays orange";
  keys.take(QStringLiteral("jump"));
  keys.take(QStringLiteral("catchup"));
  settle();
  EXPECT_EQ(find<QLabel>(QStringLiteral("closing"))->text(), QStringLiteral("You've got it. Quib handles the rest."));
  open(6);
  EXPECT_EQ(find<QLabel>(QStringLiteral("closing"))->text(), QStringLiteral("You've got it. Quib handles the rest."))
      << "reopening keeps what was practised";
}

TEST_F(TourScreensTest, PractisedCapsEaseIntoOrangeAndPopWhileLit) {
  corvane::ui::setAnimations(true);
  auto combos = model->hotkeys();
  combos.insert(QStringLiteral("read"), corvane::app::Combo{15, corvane::app::controlBit | corvane::app::optionBit});
  model->setHotkeys(combos);
  open(6);
  keys.take(QStringLiteral("read"));
  settle();
  PracticeCard* read = find<PracticeCard>(QStringLiteral("read"));
  ASSERT_NE(read, nullptr);
  EXPECT_DOUBLE_EQ(read->popScale(), 1.0) << "the pop starts from rest";
  EXPECT_DOUBLE_EQ(read->orange(), 0);
  time.advance(0.075);
  EXPECT_GT(read->orange(), 0.5) << "eased out: most of the way at half time";
  EXPECT_LT(read->orange(), 1);
  time.advance(0.1);
  EXPECT_DOUBLE_EQ(read->orange(), 1);
  // The bouncy spring overshoots 1.08 on the way and rests there while lit.
  double highest = 0;
  for (int i = 0; i < 40; ++i) {
    time.advance(0.01);
    highest = std::max(highest, read->popScale());
  }
  EXPECT_GT(highest, 1.085);
  time.advance(0.3);
  EXPECT_NEAR(read->popScale(), 1.08, 0.005);
  // 0.8 s after the press the light goes out and the caps settle back.
  time.advance(0.25);
  settle();
  ASSERT_EQ(find<PracticeCard>(QStringLiteral("read")), read);
  EXPECT_FALSE(read->lit());
  time.advance(1);
  EXPECT_NEAR(read->popScale(), 1.0, 0.005);
  // Pressed again, the same card pops again; it stays orange.
  keys.take(QStringLiteral("read"));
  settle();
  ASSERT_EQ(find<PracticeCard>(QStringLiteral("read")), read);
  EXPECT_TRUE(read->lit());
  time.advance(0.5);
  EXPECT_NEAR(read->popScale(), 1.08, 0.01);
  EXPECT_DOUBLE_EQ(read->orange(), 1);
}

TEST_F(TourScreensTest, FinaleChoosesHowToListen) {
  model->setAutoRead(true);
  corvane::ui::kitActions().keyLabel = [](const QString&) { return QString(); };
  open(7);
  auto* every = find<ListenCard>(QStringLiteral("every"));
  auto* asked = find<ListenCard>(QStringLiteral("asked"));
  EXPECT_TRUE(every->on());
  EXPECT_FALSE(asked->on());
  // No shortcut to read with: the card names none.
  EXPECT_EQ(asked->subtitle(), QStringLiteral("A click on Quib. Replies wait in the tray."));
  every->click();
  EXPECT_EQ(runs().back(), QStringList{QStringLiteral("on")}) << "the marked card runs again";
  asked->click();
  EXPECT_FALSE(model->autoRead());
  EXPECT_EQ(runs().back(), QStringList{QStringLiteral("off")});
  EXPECT_EQ(tour->step(), 7) << "choosing does not leave the screen";
  corvane::ui::kitActions().keyLabel = [](const QString&) { return QStringLiteral("Ctrl+Alt+R"); };
  open(7);
  EXPECT_TRUE(find<ListenCard>(QStringLiteral("asked"))->on());
  EXPECT_EQ(find<ListenCard>(QStringLiteral("asked"))->subtitle(),
            QStringLiteral("Ctrl+Alt+R or a click on Quib. Replies wait in the tray."));
  const auto hasLabel = [this](const QString& text) {
    const auto labels = tour->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](const QLabel* label) { return label->text() == text; });
  };
  EXPECT_TRUE(hasLabel(QStringLiteral("Find me in the tray")));
  // A desktop without a tray: the item is the stand-in button, and no text speaks of a tray.
  tray = false;
  open(7);
  EXPECT_EQ(find<ListenCard>(QStringLiteral("asked"))->subtitle(),
            QStringLiteral("Ctrl+Alt+R or a click on Quib. Replies wait behind the Corvane button."));
  EXPECT_TRUE(hasLabel(QStringLiteral("Find me on the Corvane button")));
  for (const QLabel* label : tour->findChildren<QLabel*>()) EXPECT_FALSE(label->text().contains("tray")) << label->text().toStdString();
}

}  // namespace
