// The desktop duck on a private X display: frames that keep the duck on whole pixels go straight
// into the window, and the window as the X server holds it is, pixel for pixel, the frame the view
// paints itself, through glints, blinks and the bob, the pointer over the duck, a change of mood, a
// reading heard, exposes after direct frames and hiding and showing again, by day and by night,
// whole and cut to the duck as on a desktop without a compositor; at one device pixel a point and
// at a desktop scale of two (where the window is cut before its first paint).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <memory>
#include <cstdlib>

#include <xcb/xcb.h>

#include "app/panel/PetView.hpp"
#include "app/ui/OverlayWindow.hpp"
#include "tests/app/ui/KitTestSupport.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/ManualClock.hpp"

namespace corvane::panel {
namespace {

using kittest::runEventsFor;

// The window as the X server holds it now, in its device pixels, read from the server itself (the
// toolkit's own grab of a translucent window can answer from its own copy).
QImage onScreen(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
  if (!geometry) return {};
  const int width = geometry->width, height = geometry->height;
  std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
      xcb_get_image_reply(connection,
                          xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, geometry->width,
                                        geometry->height, ~0u),
                          nullptr),
      &std::free);
  if (!reply || reply->depth != 32) return {};
  // 32-bit pixels, rows without padding, in the server's order (this machine's).
  const QImage view(xcb_get_image_data(reply.get()), width, height, width * 4, QImage::Format_ARGB32_Premultiplied);
  return view.copy();
}

// An expose of the whole window, as a server that lost its pixels sends it.
void exposeWhole(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_expose_event_t expose{};
  expose.response_type = XCB_EXPOSE;
  expose.window = static_cast<xcb_window_t>(window.winId());
  // In device pixels: a window of more than fits covers the window at any scale.
  expose.width = static_cast<std::uint16_t>(window.width() * 4);
  expose.height = static_cast<std::uint16_t>(window.height() * 4);
  xcb_send_event(x11->connection(), 0, expose.window, XCB_EVENT_MASK_EXPOSURE, reinterpret_cast<const char*>(&expose));
  xcb_flush(x11->connection());
}

// The frame the view paints itself now, in device pixels (the clock stands still between the two
// pictures).
QImage painted(PetView& view) { return view.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); }

// The first pixel where the two pictures differ, as a text; empty when they are the same. Only the
// pixels of the window's cut (in points, `scale` device pixels each) count when it has one (the
// server keeps no others).
std::string firstDifference(const QImage& shown, const QImage& expected, const QRegion& cut = {}, int scale = 1) {
  if (shown.isNull()) return "the window could not be read";
  if (shown.size() != expected.size())
    return "sizes differ: on screen " + std::to_string(shown.width()) + " x " + std::to_string(shown.height()) +
           ", painted " + std::to_string(expected.width()) + " x " + std::to_string(expected.height());
  for (int y = 0; y < shown.height(); ++y)
    for (int x = 0; x < shown.width(); ++x)
      if ((cut.isEmpty() || cut.contains(QPoint(x / scale, y / scale))) && shown.pixel(x, y) != expected.pixel(x, y))
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": on screen " +
               QString::number(shown.pixel(x, y), 16).toStdString() + ", painted " +
               QString::number(expected.pixel(x, y), 16).toStdString();
  return {};
}

class PetViewOnScreenTest : public kittest::OnScreenTest {
 protected:
  testsupport::ManualClockScope time;
  kittest::TestModel m;
};

// At a whole desktop scale factor: one device pixel a point, or two.
class PetViewOnScreenScaleTest : public PetViewOnScreenTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    runAtScale(GetParam());
    PetViewOnScreenTest::SetUp();
  }
};

INSTANTIATE_TEST_SUITE_P(Desktop, PetViewOnScreenScaleTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

TEST_P(PetViewOnScreenScaleTest, TheWindowShowsEachFrameAsTheViewPaintsIt) {
  const int scale = GetParam();
  for (const bool night : {false, true})
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(std::string(night ? "night" : "day") + (cut ? ", cut to the duck" : ""));
    // As the app's duck window: a translucent top-level holding only the view.
    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new PetView(*m, night);
    layout->addWidget(view);
    view->setDirectFrames(true);
    // As on a desktop without a compositor: the window cut to the duck as drawn, the cut made
    // again when the view's outline moves and at each frame after the view's own tick.
    ui::PaintedCut* cutter = nullptr;
    if (cut) {
      cutter = new ui::PaintedCut(window, *view, [] { return false; });
      cutter->setOutline([view] { return view->lastOutline(); });
      view->setShapeWatcher([cutter] { cutter->apply(); });
    }
    auto tick = [&] {
      view->tick();
      if (cutter != nullptr) cutter->apply();
    };
    window.move(100, 100);
    window.show();
    runEventsFor(400);
    ASSERT_EQ(firstDifference(onScreen(window), painted(*view), window.mask(), scale), "") << "first frame";

    const long directBefore = view->directFramesShown();
    for (int step = 0; step < 150; ++step) {
      if (step == 110 || step == 120) {
        // The server asks the duck window to draw itself again after direct frames, before the
        // clock moves on: once as a window over it goes away (a server that keeps translucent
        // windows offscreen keeps their pixels then), once as an expose of the whole window.
        if (step == 110) {
          QWidget cover(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
          cover.setGeometry(window.geometry());
          cover.show();
          runEventsFor(200);
          cover.hide();
        } else {
          exposeWhole(window);
        }
        runEventsFor(200);
        ASSERT_EQ(firstDifference(onScreen(window), painted(*view), window.mask(), scale), "")
            << "after the expose at step " << step;
      }
      time.clock.advance(std::chrono::microseconds(1'000'000 / 6));
      if (step == 40) view->setHover(true);
      if (step == 50) view->setHover(false);
      if (step == 70) m->setThinking(true);
      if (step == 80) {  // heard: the duck swims and turns
        m->setTalking(QStringLiteral("corvane-app"));
        m->setAudible(true);
      }
      if (step == 95) m->setTalking(std::nullopt);
      if (step == 100) m->setThinking(false);
      if (step == 135) {
        window.hide();
        runEventsFor(100);
        time.clock.advance(std::chrono::seconds(1));
        window.show();
        runEventsFor(300);
      }
      tick();
      runEventsFor(30);
      ASSERT_EQ(firstDifference(onScreen(window), painted(*view), window.mask(), scale), "") << "step " << step;
    }
    if (cut) {
      EXPECT_FALSE(window.mask().isEmpty()) << "the window was never cut";
    }
    // Most frames of the still duck only move glints, blink or bob: at one device pixel a point they
    // went straight to the window; at another scale every frame is painted by the toolkit.
    if (scale == 1) {
      EXPECT_GT(view->directFramesShown() - directBefore, 40);
    } else {
      EXPECT_EQ(view->directFramesShown(), 0);
    }
    m->setAudible(false);
  }
}

// Without direct frames every frame is painted by the toolkit, and none goes straight to the window.
TEST_F(PetViewOnScreenTest, OffEveryFrameIsPaintedAsUsual) {
  QWidget window(nullptr, Qt::FramelessWindowHint);
  window.setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QHBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new PetView(*m);
  layout->addWidget(view);
  window.show();
  runEventsFor(400);
  for (int step = 0; step < 30; ++step) {
    time.clock.advance(std::chrono::microseconds(1'000'000 / 6));
    view->tick();
    runEventsFor(30);
    ASSERT_EQ(firstDifference(onScreen(window), painted(*view)), "") << "step " << step;
  }
  EXPECT_EQ(view->directFramesShown(), 0);
}

}  // namespace
}  // namespace corvane::panel
