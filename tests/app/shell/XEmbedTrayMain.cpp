// xembed-tray <#rrggbb> [<#rrggbb>...]: a stand-in of an XEmbed system tray for tests. A 120 x 30
// panel of the first colour at the top left of the screen owns _NET_SYSTEM_TRAY_S0 and takes each
// icon window that asks to dock into a 22 x 22 slot 4 pixels in, as a desktop's tray panel does.
// Each SIGUSR1 turns the panel to the next colour (after the last, the first again), as a theme
// switch does, without a word to the icons; it then prints "colour <#rrggbb>". Prints "ready" once
// it owns the selection and "docked <window>" for each icon; runs until killed.
#include <xcb/xcb.h>

#include <poll.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
      &std::free);
  return reply ? reply->atom : 0;
}

void message(xcb_connection_t* c, xcb_window_t to, xcb_atom_t type, std::uint32_t mask, const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = to;
  event.type = type;
  std::memcpy(event.data.data32, data, sizeof data);
  xcb_send_event(c, 0, to, mask, reinterpret_cast<const char*>(&event));
}

volatile std::sig_atomic_t switches = 0;  // SIGUSR1s not yet acted on

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> colours;
  for (int i = 1; i < argc; ++i) {
    unsigned value = 0;
    if (std::sscanf(argv[i], "#%6x", &value) != 1) {
      colours.clear();
      break;
    }
    colours.push_back(value);
  }
  if (colours.empty()) {
    std::fputs("usage: xembed-tray <#rrggbb> [<#rrggbb>...]\n", stderr);
    return 2;
  }
  std::size_t current = 0;
  const unsigned colour = colours[current];
  // SIGUSR1 is let in only while waiting for the server, so the count is never changed under the
  // loop that works it off.
  std::signal(SIGUSR1, [](int) { switches = switches + 1; });
  sigset_t usr1, waiting;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &waiting);
  sigdelset(&waiting, SIGUSR1);
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;

  const xcb_window_t panel = xcb_generate_id(c);
  const std::uint32_t values[] = {colour, 1};  // background pixel, override redirect
  xcb_create_window(c, XCB_COPY_FROM_PARENT, panel, screen->root, 0, 0, 120, 30, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, panel);

  const xcb_atom_t selection = atom(c, ("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber)).c_str());
  const xcb_atom_t opcode = atom(c, "_NET_SYSTEM_TRAY_OPCODE");
  const xcb_atom_t xembed = atom(c, "_XEMBED");
  xcb_set_selection_owner(c, panel, selection, XCB_CURRENT_TIME);
  // Clients waiting for a tray hear of it from the root window.
  message(c, screen->root, atom(c, "MANAGER"), XCB_EVENT_MASK_STRUCTURE_NOTIFY, {XCB_CURRENT_TIME, selection, panel, 0, 0});
  xcb_flush(c);
  std::printf("ready\n");
  std::fflush(stdout);

  int docked = 0;
  std::vector<xcb_window_t> icons;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* request = reinterpret_cast<xcb_client_message_event_t*>(event);
        // SYSTEM_TRAY_REQUEST_DOCK is opcode 0; the icon window is the third value.
        if (request->type == opcode && request->data.data32[1] == 0) {
          const xcb_window_t icon = request->data.data32[2];
          xcb_reparent_window(c, icon, panel, static_cast<std::int16_t>(4 + 26 * docked), 4);
          const std::uint32_t size[] = {22, 22};
          xcb_configure_window(c, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
          // XEMBED_EMBEDDED_NOTIFY (0), embedder, protocol version 0.
          message(c, icon, xembed, XCB_EVENT_MASK_NO_EVENT, {XCB_CURRENT_TIME, 0, 0, panel, 0});
          xcb_map_window(c, icon);
          xcb_flush(c);
          ++docked;
          icons.push_back(icon);
          std::printf("docked %u\n", icon);
          std::fflush(stdout);
        }
      }
      std::free(event);
    }
    while (switches > 0) {
      switches = switches - 1;
      current = (current + 1) % colours.size();
      const std::uint32_t background[] = {colours[current]};
      xcb_change_window_attributes(c, panel, XCB_CW_BACK_PIXEL, background);
      // The panel and its icons drawn again on the new background, as a panel does on a theme switch.
      xcb_clear_area(c, 1, panel, 0, 0, 0, 0);
      for (const xcb_window_t icon : icons) xcb_clear_area(c, 1, icon, 0, 0, 0, 0);
      xcb_flush(c);
      std::printf("colour #%06x\n", colours[current]);
      std::fflush(stdout);
    }
    // Waits for the server or a signal, whichever comes first.
    pollfd server{xcb_get_file_descriptor(c), POLLIN, 0};
    ppoll(&server, 1, nullptr, &waiting);
    if (xcb_connection_has_error(c)) return 1;
  }
}
