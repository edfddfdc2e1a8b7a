// The cut of an overlay window to what its content paints, offscreen: the painted pixels where the
// desktop shows no translucency, the whole window where it does.

#include "app/ui/OverlayWindow.hpp"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QPainter>

#include "tests/app/ui/KitTestSupport.hpp"

namespace corvane::ui {
namespace {

// Paints a 40 x 20 block whose left edge is `left`, nothing else.
class Block : public QWidget {
 public:
  int left = 10;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setTransform(QTransform::fromTranslate(left, 30));  // as drawing code that sets its own
    painter.fillRect(0, 0, 40, 20, Qt::red);
  }
};

// A 100 x 80 window with a translucent background whose content, a Block, sits 5 to the right.
struct BlockWindow {
  bool appReady = (kittest::ensureApp(), true);  // before any widget
  QWidget window;
  Block* block = new Block;
  BlockWindow() {
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setFixedSize(100, 80);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* holder = new QWidget;
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(5, 0, 0, 0);
    holderLayout->addWidget(block);
    layout->addWidget(holder);
  }
};

TEST(OverlayWindowTest, TheWindowIsCutToThePaintedPixelsOnlyWithoutTranslucency) {
  BlockWindow shown;
  QWidget& window = shown.window;
  Block* block = shown.block;
  bool translucent = false;
  PaintedCut cut(window, *block, [&] { return translucent; });
  window.show();
  cut.apply();
  EXPECT_EQ(window.mask(), QRegion(15, 30, 40, 20));
  // The cut follows the picture.
  block->left = 30;
  cut.apply();
  EXPECT_EQ(window.mask(), QRegion(35, 30, 40, 20));
  // Once the desktop shows translucency, the window is whole again.
  translucent = true;
  cut.apply();
  EXPECT_TRUE(window.mask().isEmpty());
}

// A card made of widgets (a drop-down panel): the window itself as the content, whose picture is
// what the widgets in it paint.
TEST(OverlayWindowTest, TheWidgetsInTheContentArePartOfItsPicture) {
  BlockWindow shown;
  QWidget& window = shown.window;
  PaintedCut cut(window, window, [] { return false; });
  window.show();
  cut.apply();
  EXPECT_EQ(window.mask(), QRegion(15, 30, 40, 20));
}

// With an outline, the picture is rendered again only when the outline reads differently: a
// change that the outline says moves no pixel keeps the cut (and costs no rendering), one that it
// names is followed; after a spell of translucency the cut is made again whatever the outline.
TEST(OverlayWindowTest, WithAnOutlineTheCutIsMadeAgainOnlyWhenTheOutlineChanges) {
  BlockWindow shown;
  QWidget& window = shown.window;
  Block* block = shown.block;
  bool translucent = false;
  QString outline = QStringLiteral("at 10");
  PaintedCut cut(window, *block, [&] { return translucent; });
  cut.setOutline([&] { return outline; });
  window.show();
  cut.apply();
  EXPECT_EQ(window.mask(), QRegion(15, 30, 40, 20));
  // The outline stands: the cut in force is kept, not rendered again.
  block->left = 30;
  cut.apply();
  EXPECT_EQ(window.mask(), QRegion(15, 30, 40, 20));
  // The outline moves: the cut follows the picture.
  outline = QStringLiteral("at 30");
  cut.apply();
  EXPECT_EQ(window.mask(), QRegion(35, 30, 40, 20));
  // Whole while translucent; without translucency the cut is made again, though the outline is
  // the one it was made for before.
  translucent = true;
  cut.apply();
  EXPECT_TRUE(window.mask().isEmpty());
  block->left = 50;
  translucent = false;
  cut.apply();
  EXPECT_EQ(window.mask(), QRegion(55, 30, 40, 20));
}

// A picture that goes to and fro between a few outlines (a duck bobbing) is rendered once per
// outline: the cut made for an outline before is taken back as it was. Only the last eight are
// kept.
TEST(OverlayWindowTest, TheCutOfARecentOutlineIsTakenBackWithoutRenderingAgain) {
  BlockWindow shown;
  QWidget& window = shown.window;
  Block* block = shown.block;
  QString outline;
  PaintedCut cut(window, *block, [] { return false; });
  cut.setOutline([&] { return outline; });
  window.show();
  auto cutAt = [&](int left, const QString& name) {
    block->left = left;
    outline = name;
    cut.apply();
    return window.mask();
  };
  EXPECT_EQ(cutAt(10, QStringLiteral("down")), QRegion(15, 30, 40, 20));
  EXPECT_EQ(cutAt(30, QStringLiteral("up")), QRegion(35, 30, 40, 20));
  // The block is drawn elsewhere, but the outline says "down": the cut made for it comes back
  // without a rendering, which would have shown the block at 70.
  EXPECT_EQ(cutAt(70, QStringLiteral("down")), QRegion(15, 30, 40, 20));
  for (int other = 0; other < 6; ++other) cutAt(other, QStringLiteral("other %1").arg(other));
  // "up" is the eighth latest outline: still known.
  EXPECT_EQ(cutAt(50, QStringLiteral("up")), QRegion(35, 30, 40, 20));
  // One more makes "down" the ninth: it is rendered again.
  cutAt(0, QStringLiteral("other 6"));
  EXPECT_EQ(cutAt(50, QStringLiteral("down")), QRegion(55, 30, 40, 20));
}

}  // namespace
}  // namespace corvane::ui
