// The duck window's gestures: click, double click, drag and right click, with the commands they
// send, the quack, and the origin stored after a drag.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSettings>
#include <QStyleHints>
#include <QTest>

#include "app/panel/PetHost.hpp"
#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/TempDir.hpp"

namespace corvane::panel {
namespace {

constexpr int doubleClickMs = 80;

class PetHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QGuiApplication::styleHints()->setMouseDoubleClickInterval(doubleClickMs);
    window.setGeometry(400, 300, PetView::viewWidth, PetView::viewHeight);
    host = new PetHost(new PetView(*m), &defaults, [this](QPoint point) { menus.push_back(point); }, &window);
  }

  QStringList commands() const {
    QStringList sent;
    for (const auto& run : log.runs) sent << run.args.join(' ');
    return sent;
  }
  int quacks() const { return static_cast<int>(std::count(log.calls.begin(), log.calls.end(), QStringLiteral("quack"))); }
  void waitPastDoubleClick() { QTest::qWait(doubleClickMs * 3); }

  // The application comes before every widget.
  struct App {
    App() { kittest::ensureApp(); }
  } app;
  kittest::TestModel m;
  kittest::ActionLog log;
  testsupport::TempDir folder{"pet-host"};
  QSettings defaults{QString::fromStdString((folder / "defaults.ini").string()), QSettings::IniFormat};
  QWidget window;
  PetHost* host = nullptr;
  std::vector<QPoint> menus;
};

TEST(PointTextTest, WrittenAndReadBackAsThePointText) {
  EXPECT_EQ(pointText(QPointF(1312, 802)), "{1312, 802}");
  EXPECT_EQ(pointText(QPointF(-20.5, 7)), "{-20.5, 7}");
  struct Case {
    QString text;
    QPointF point;
  };
  for (const Case& c : std::vector<Case>{{"{1312, 802}", {1312, 802}},
                                         {"{-20.5, 7}", {-20.5, 7}},
                                         {"{12}", {12, 0}},
                                         {"nonsense", {0, 0}},
                                         {"", {0, 0}}})
    EXPECT_EQ(pointFromText(c.text), c.point) << c.text;
}

TEST_F(PetHostTest, AClickWithinThreePointsQuacksAtOnceAndReadsAfterTheDoubleClickInterval) {
  host->mouseDown(QPoint(500, 400), 1);
  host->mouseDragged(QPoint(502, 399));  // 2 right, 1 up: 3 in all
  host->mouseUp(1);
  EXPECT_FALSE(host->moved());
  EXPECT_EQ(window.pos(), QPoint(400, 300));
  EXPECT_EQ(quacks(), 1);
  EXPECT_TRUE(commands().isEmpty());  // the read waits for a possible second click
  waitPastDoubleClick();
  EXPECT_EQ(commands(), QStringList{"read"});
  EXPECT_FALSE(defaults.contains("petOrigin"));
}

TEST_F(PetHostTest, ADragMovesTheWindowByThePointersOffsetAndStoresTheOrigin) {
  host->mouseDown(QPoint(500, 400), 1);
  EXPECT_EQ(host->startOrigin(), QPoint(400, 300));
  host->mouseDragged(QPoint(503, 401));  // 3 right and 1 down: over the threshold
  EXPECT_TRUE(host->moved());
  EXPECT_EQ(window.pos(), QPoint(403, 301));
  host->mouseDragged(QPoint(500, 400));  // back at the start: still a drag, the window follows
  EXPECT_TRUE(host->moved());
  EXPECT_EQ(window.pos(), QPoint(400, 300));
  host->mouseDragged(QPoint(540, 380));
  EXPECT_EQ(window.pos(), QPoint(440, 280));
  host->mouseUp(1);
  waitPastDoubleClick();
  EXPECT_EQ(defaults.value("petOrigin").toString(), "{440, 280}");
  EXPECT_EQ(quacks(), 0);  // a drag never quacks or reads
  EXPECT_TRUE(commands().isEmpty());
  // The next press starts afresh.
  host->mouseDown(QPoint(10, 10), 1);
  EXPECT_FALSE(host->moved());
}

TEST_F(PetHostTest, ADoubleClickJumpsOnceNeverReadsAndQuacksOnce) {
  host->mouseDown(QPoint(500, 400), 1);
  host->mouseUp(1);
  host->mouseDown(QPoint(500, 400), 2);
  host->mouseUp(2);
  waitPastDoubleClick();
  EXPECT_EQ(commands(), QStringList{"jump"});
  EXPECT_EQ(quacks(), 1);
}

TEST_F(PetHostTest, ARightClickDropsTheWaitingReadAndOpensTheMenuAtThePointer) {
  host->mouseDown(QPoint(500, 400), 1);
  host->mouseUp(1);
  ASSERT_TRUE(host->clickPending());
  host->rightMouseDown(QPoint(510, 420));
  waitPastDoubleClick();
  EXPECT_TRUE(commands().isEmpty());
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0], QPoint(510, 420));
}

TEST_F(PetHostTest, ASecondSingleClickCancelsTheFirstOnesWaitingRead) {
  // Two single clicks inside one interval (the second far enough away not to count as a double
  // click): one read, not two.
  host->mouseDown(QPoint(500, 400), 1);
  host->mouseUp(1);
  host->mouseDown(QPoint(500, 400), 1);
  host->mouseUp(1);
  waitPastDoubleClick();
  EXPECT_EQ(commands(), QStringList{"read"});
  EXPECT_EQ(quacks(), 2);
}

TEST_F(PetHostTest, PointerEventsOnTheViewDriveTheGestures) {
  window.show();
  PetView* view = host->view();
  QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(90, 130));
  waitPastDoubleClick();
  EXPECT_EQ(commands(), QStringList{"jump"});
  QTest::mouseClick(view, Qt::RightButton, {}, QPoint(90, 130));
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0], view->mapToGlobal(QPoint(90, 130)));
}

}  // namespace
}  // namespace corvane::panel
