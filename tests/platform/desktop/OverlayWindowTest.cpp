// What the window manager is told about overlay windows, whether a compositor runs and what colour
// a tray asks its icons to have, on a private X display where the test plays compositor and tray
// by owning their selections.

#include "platform/desktop/OverlayWindow.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/DesktopSession.hpp"
#include "tests/support/TempDir.hpp"

namespace {

using platform::desktop::OverlayKind;

// xcb allocates each reply with malloc and leaves it to the caller, so the deleter is free rather
// than delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// One client of the private display: makes windows, owns selections, reads properties.
class Client {
 public:
  // A null display name makes xcb read DISPLAY, so the variable must already point at the private
  // server. xcb_connect reports failure through the connection's error state instead of a null
  // pointer, hence the separate check.
  Client() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) throw std::runtime_error("no display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~Client() { xcb_disconnect(connection_); }

  xcb_atom_t atom(const char* name) {
    // The 0 (only-if-exists off) has the server create an unknown name, so expected values can be
    // built from atoms that nobody has used yet.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply->atom;
  }
  // The window is never mapped; it only carries properties or owns a selection. Waiting for the
  // server here makes the id usable by the functions under test, which are handed no connection of
  // this client.
  xcb_window_t window() {
    const xcb_window_t id = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    sync();
    return id;
  }
  void destroy(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    sync();
  }
  void own(xcb_window_t window, const char* selection) {
    xcb_set_selection_owner(connection_, window, atom(selection), XCB_CURRENT_TIME);
    sync();
  }
  void set(xcb_window_t window, const char* property, xcb_atom_t type, const std::vector<std::uint32_t>& values) {
    // With format 32 the length counts 32-bit items, not bytes.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(property), type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
    sync();
  }
  // Reads at most 64 values, ample for the lists compared here. A missing property comes back with
  // format 0 and so yields an empty list, as does a failed request.
  std::vector<std::uint32_t> get(xcb_window_t window, const char* property) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_,
                               xcb_get_property(connection_, 0, window, atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                               nullptr),
        &std::free);
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so four atoms report 16 and give 4 values.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
  }

 private:
  // The server handles one connection's requests in order. A reply to this trivial query therefore
  // proves that everything sent earlier has taken effect, and waiting for it also flushes the
  // output buffer.
  void sync() {
    Reply<xcb_get_input_focus_reply_t> done(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr),
                                            &std::free);
  }
  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
};

class OverlayWindowTest : public ::testing::Test {
 protected:
  // The order matters: the server has to run before DISPLAY can name it, and Client connects
  // through DISPLAY. A skip here also keeps the test body from running, so the bodies may use
  // client_ unchecked.
  void SetUp() override {
    if (!testsupport::DesktopSession::available()) GTEST_SKIP() << "Xvfb is missing";
    desktop_ = std::make_unique<testsupport::DesktopSession>();
    display_ = std::make_unique<testsupport::ScopedEnv>("DISPLAY", desktop_->display().c_str());
    client_ = std::make_unique<Client>();
  }
  // Members are destroyed in reverse order, so the client disconnects before the session that
  // serves it goes away.
  std::unique_ptr<testsupport::DesktopSession> desktop_;
  std::unique_ptr<testsupport::ScopedEnv> display_;
  std::unique_ptr<Client> client_;
};

TEST_F(OverlayWindowTest, TheHintsJoinTheStatesAlreadyThereAndPutTheWindowOnEveryWorkspace) {
  // Each kind gets a fresh window, so the first pass leaves no hints behind for the second.
  for (const OverlayKind kind : {OverlayKind::floating, OverlayKind::notification}) {
    Client& x = *client_;
    const xcb_window_t window = x.window();
    x.set(window, "_NET_WM_STATE", XCB_ATOM_ATOM, {x.atom("_NET_WM_STATE_ABOVE")});
    x.set(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {x.atom("_NET_WM_WINDOW_TYPE_UTILITY")});
    ASSERT_TRUE(platform::desktop::markOverlayWindow(window, kind));
    // The comparison includes order: the state set beforehand stays first and the three new ones
    // follow it.
    EXPECT_EQ(x.get(window, "_NET_WM_STATE"),
              (std::vector<std::uint32_t>{x.atom("_NET_WM_STATE_ABOVE"), x.atom("_NET_WM_STATE_SKIP_TASKBAR"),
                                          x.atom("_NET_WM_STATE_SKIP_PAGER"), x.atom("_NET_WM_STATE_STICKY")}));
    // All bits set is the window manager convention for a window shown on every desktop.
    EXPECT_EQ(x.get(window, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFF});
    // Window types are listed in order of preference, so the notification type goes ahead of the
    // existing utility type, which remains as a fallback. A floating window keeps its type list
    // unchanged.
    const std::vector<std::uint32_t> types =
        kind == OverlayKind::notification
            ? std::vector<std::uint32_t>{x.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"), x.atom("_NET_WM_WINDOW_TYPE_UTILITY")}
            : std::vector<std::uint32_t>{x.atom("_NET_WM_WINDOW_TYPE_UTILITY")};
    EXPECT_EQ(x.get(window, "_NET_WM_WINDOW_TYPE"), types);
    // Marked twice, nothing is doubled.
    ASSERT_TRUE(platform::desktop::markOverlayWindow(window, kind));
    // Four is the one state set by the test plus the three that were added.
    EXPECT_EQ(x.get(window, "_NET_WM_STATE").size(), 4u);
  }
}

TEST_F(OverlayWindowTest, ACompositorIsSeenWhileItOwnsItsSelection) {
  EXPECT_FALSE(platform::desktop::compositorRunning());
  const xcb_window_t compositor = client_->window();
  // The selection name ends in the screen number, here screen 0.
  client_->own(compositor, "_NET_WM_CM_S0");
  EXPECT_TRUE(platform::desktop::compositorRunning());
  // The server drops a selection's owner when the owning window is destroyed, so no explicit
  // release is needed.
  client_->destroy(compositor);
  EXPECT_FALSE(platform::desktop::compositorRunning());
}

TEST_F(OverlayWindowTest, TheTraysForegroundColourWhenItNamesOne) {
  EXPECT_EQ(platform::desktop::trayForeground(), std::nullopt) << "no tray";
  const xcb_window_t tray = client_->window();
  client_->own(tray, "_NET_SYSTEM_TRAY_S0");
  EXPECT_EQ(platform::desktop::trayForeground(), std::nullopt) << "a tray that names no colours";
  // Red, green and blue of the foreground, then of the error, warning and success colours.
  client_->set(tray, "_NET_SYSTEM_TRAY_COLORS", XCB_ATOM_CARDINAL,
               {0xFFFF, 0x8080, 0x0000, 0xFFFF, 0, 0, 0xFFFF, 0xFFFF, 0, 0, 0xFFFF, 0});
  // Channels are 16 bits wide and come back as 8 bits each: 0xFFFF, 0x8080 and 0x0000 become FF,
  // 80 and 00. The other nine values must not affect the result.
  EXPECT_EQ(platform::desktop::trayForeground(), std::optional<std::uint32_t>(0xFF8000));
}

// The decoration a window will get, asked before it is mapped: none from a display without a
// window manager (at once: nobody offers the request), openbox's frame (a title bar, borders)
// under openbox, and the same again once asked, as the window keeps it.
TEST_F(OverlayWindowTest, TheFrameAWindowWillGetIsAskedBeforeItIsMapped) {
  using std::chrono::milliseconds;
  const xcb_window_t bare = client_->window();
  EXPECT_EQ(platform::desktop::requestFrameExtents(bare, milliseconds(2000)), std::nullopt) << "no window manager";
  // The skip comes after the first expectation, so the case without a window manager is still
  // checked where openbox is not installed.
  if (!testsupport::DesktopSession::windowManagerAvailable()) GTEST_SKIP() << "openbox is missing";
  desktop_->startWindowManager();
  const xcb_window_t window = client_->window();
  const auto extents = platform::desktop::requestFrameExtents(window, milliseconds(5000));
  ASSERT_TRUE(extents.has_value()) << "openbox did not answer";
  EXPECT_GT(extents->top, extents->bottom) << "a title bar";
  EXPECT_GE(extents->left, 0);
  // The property holds left, right, top, bottom in that order; a swapped pair in the returned
  // struct would show up here.
  EXPECT_EQ(client_->get(window, "_NET_FRAME_EXTENTS"),
            (std::vector<std::uint32_t>{static_cast<std::uint32_t>(extents->left), static_cast<std::uint32_t>(extents->right),
                                        static_cast<std::uint32_t>(extents->top), static_cast<std::uint32_t>(extents->bottom)}));
  const auto again = platform::desktop::requestFrameExtents(window, milliseconds(0));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->top, extents->top);
}

// A plain TEST without the fixture, so it runs even where Xvfb is missing. Each function reports
// the failed connection through its own empty result, false or nullopt, and must not throw.
TEST(OverlayWindowWithoutDisplayTest, NothingIsMarkedOrSeen) {
  testsupport::ScopedEnv noDisplay("DISPLAY", ":999");
  EXPECT_FALSE(platform::desktop::markOverlayWindow(12345, OverlayKind::floating));
  EXPECT_FALSE(platform::desktop::compositorRunning());
  EXPECT_EQ(platform::desktop::trayForeground(), std::nullopt);
  EXPECT_EQ(platform::desktop::requestFrameExtents(12345, std::chrono::milliseconds(100)), std::nullopt);
}

}  // namespace
