// Pixels filled straight into an X window on a private display: only 32-deep windows take them,
// the window then holds the given values where they were filled, and rectangles that are empty or
// beyond the protocol's reach are refused with nothing sent.

#include "platform/desktop/WindowPixels.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "tests/support/DesktopSession.hpp"
#include "tests/support/TempDir.hpp"

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

class WindowPixelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::DesktopSession::available()) GTEST_SKIP() << "Xvfb is missing";
    desktop_ = std::make_unique<testsupport::DesktopSession>();
    display_ = std::make_unique<testsupport::ScopedEnv>("DISPLAY", desktop_->display().c_str());
    connection_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  }
  void TearDown() override {
    if (connection_ != nullptr) xcb_disconnect(connection_);
  }

  // A mapped 16 x 8 window of the screen's own depth, or 32 deep on a visual with alpha.
  xcb_window_t window(bool deep) {
    const xcb_window_t id = xcb_generate_id(connection_);
    if (!deep) {
      xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, screen_->root, 0, 0, 16, 8, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    } else {
      xcb_visualid_t visual = 0;
      for (auto depths = xcb_screen_allowed_depths_iterator(screen_); depths.rem; xcb_depth_next(&depths))
        if (depths.data->depth == 32 && xcb_depth_visuals_length(depths.data) > 0)
          visual = xcb_depth_visuals(depths.data)[0].visual_id;
      EXPECT_NE(visual, 0u) << "the display has no 32-deep visual";
      const xcb_colormap_t colours = xcb_generate_id(connection_);
      xcb_create_colormap(connection_, XCB_COLORMAP_ALLOC_NONE, colours, screen_->root, visual);
      // A window of another depth than its parent needs its own border pixel and colour map.
      const std::uint32_t values[] = {0, 0, colours};
      xcb_create_window(connection_, 32, id, screen_->root, 0, 0, 16, 8, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
    }
    xcb_map_window(connection_, id);
    sync();
    return id;
  }
  // The window's pixels as the server holds them, row after row.
  std::vector<std::uint32_t> pixels(xcb_window_t id) {
    Reply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, 16, 8, ~0u),
                            nullptr),
        &std::free);
    if (!reply) return {};
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(reply.get()));
    return {data, data + 16 * 8};
  }
  void sync() {
    Reply<xcb_get_input_focus_reply_t> done(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr), &std::free);
  }

  std::unique_ptr<testsupport::DesktopSession> desktop_;
  std::unique_ptr<testsupport::ScopedEnv> display_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

TEST_F(WindowPixelsTest, OnlyA32DeepWindowTakesFillsAndHoldsThemWhereTheyWereMade) {
  EXPECT_EQ(platform::desktop::WindowPixels::open(connection_, window(false)), nullptr) << "the screen's 24 bits";
  EXPECT_EQ(platform::desktop::WindowPixels::open(connection_, 0), nullptr);
  EXPECT_EQ(platform::desktop::WindowPixels::open(nullptr, window(true)), nullptr);

  const xcb_window_t deep = window(true);
  auto pixels = platform::desktop::WindowPixels::open(connection_, deep);
  ASSERT_NE(pixels, nullptr);
  // Two colours, one of them translucent (kept as given, premultiplied), one over the other.
  constexpr std::uint32_t blue = 0xFF2040C0u, veil = 0x47474747u;
  ASSERT_TRUE(pixels->fill(blue, {{4, 3, 3, 2}, {0, 0, 1, 1}}));
  ASSERT_TRUE(pixels->fill(veil, {{6, 4, 2, 2}}));
  pixels->flush();
  sync();
  const std::vector<std::uint32_t> shown = this->pixels(deep);
  ASSERT_EQ(shown.size(), 16u * 8u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      std::uint32_t expected = 0;
      if ((x >= 4 && x < 7 && y >= 3 && y < 5) || (x == 0 && y == 0)) expected = blue;
      if (x >= 6 && x < 8 && y >= 4 && y < 6) expected = veil;
      EXPECT_EQ(shown[static_cast<std::size_t>(y * 16 + x)], expected) << x << "," << y;
    }

  // Nothing to fill, an empty rectangle or one the protocol cannot address: refused, nothing
  // queued, the window unchanged.
  EXPECT_FALSE(pixels->fill(blue, {}));
  EXPECT_FALSE(pixels->fill(blue, {{1, 1, 2, 2}, {0, 0, 0, 2}}));
  EXPECT_FALSE(pixels->fill(blue, {{40000, 0, 2, 2}}));
  EXPECT_FALSE(pixels->fill(blue, {{0, 0, 70000, 2}}));
  pixels->flush();
  sync();
  EXPECT_EQ(this->pixels(deep), shown);
}

}  // namespace
