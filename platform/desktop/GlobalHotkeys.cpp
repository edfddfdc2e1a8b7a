/*
 * Turns stored macOS key codes and Carbon modifiers into X key grabs and reports presses by
 * shortcut id. add() and clear() run on the caller's thread and change the grabs, while a listener
 * thread reads key presses from the same connection and looks them up in the shared, mutex-guarded
 * map. An eventfd wakes the listener when replies awaited elsewhere may have pulled events off the
 * socket, or when it must end. The key name functions need no GlobalHotkeys object; they use the
 * fixed table and, for the current layout, a separate shared connection.
 */
#include "platform/desktop/GlobalHotkeys.hpp"

#include "platform/desktop/XDisplay.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform::desktop {

namespace {

struct KeyPlace {
  std::uint8_t xCode;  // evdev + 8
  const char* usName;  // the key's symbol on the US (ANSI) layout; nullptr for keys without one
};

// macOS virtual key code -> the key at the same place of the keyboard (ANSI layout).
const std::map<std::int64_t, KeyPlace>& keyPlaces() {
  // Built once, on first use. Key code 0, for example, maps to X key code 38, which carries "A" on
  // the US layout.
  static const std::map<std::int64_t, KeyPlace> table = {
      {0, {38, "A"}},    {1, {39, "S"}},    {2, {40, "D"}},    {3, {41, "F"}},    {4, {43, "H"}},
      {5, {42, "G"}},    {6, {52, "Z"}},    {7, {53, "X"}},    {8, {54, "C"}},    {9, {55, "V"}},
      {11, {56, "B"}},   {12, {24, "Q"}},   {13, {25, "W"}},   {14, {26, "E"}},   {15, {27, "R"}},
      {16, {29, "Y"}},   {17, {28, "T"}},   {18, {10, "1"}},   {19, {11, "2"}},   {20, {12, "3"}},
      {21, {13, "4"}},   {22, {15, "6"}},   {23, {14, "5"}},   {24, {21, "="}},   {25, {18, "9"}},
      {26, {16, "7"}},   {27, {20, "-"}},   {28, {17, "8"}},   {29, {19, "0"}},   {30, {35, "]"}},
      {31, {32, "O"}},   {32, {30, "U"}},   {33, {34, "["}},   {34, {31, "I"}},   {35, {33, "P"}},
      {36, {36, nullptr}}, {37, {46, "L"}}, {38, {44, "J"}},   {39, {48, "'"}},   {40, {45, "K"}},
      {41, {47, ";"}},   {42, {51, "\\"}},  {43, {59, ","}},   {44, {61, "/"}},   {45, {57, "N"}},
      {46, {58, "M"}},   {47, {60, "."}},   {48, {23, nullptr}}, {49, {65, nullptr}}, {50, {49, "`"}},
      {51, {22, nullptr}}, {53, {9, nullptr}}, {64, {197, nullptr}}, {79, {198, nullptr}}, {80, {199, nullptr}},
      {90, {200, nullptr}}, {96, {71, nullptr}}, {97, {72, nullptr}}, {98, {73, nullptr}}, {99, {69, nullptr}},
      {100, {74, nullptr}}, {101, {75, nullptr}}, {103, {95, nullptr}}, {105, {191, nullptr}},
      {106, {194, nullptr}}, {107, {192, nullptr}}, {109, {76, nullptr}}, {111, {96, nullptr}},
      {113, {193, nullptr}}, {115, {110, nullptr}}, {116, {112, nullptr}}, {117, {119, nullptr}},
      {118, {70, nullptr}}, {119, {115, nullptr}}, {120, {68, nullptr}}, {121, {117, nullptr}},
      {122, {67, nullptr}}, {123, {113, nullptr}}, {124, {114, nullptr}}, {125, {116, nullptr}},
      {126, {111, nullptr}},
  };
  return table;
}

constexpr std::uint16_t xShift = XCB_MOD_MASK_SHIFT;
constexpr std::uint16_t xLock = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t xControl = XCB_MOD_MASK_CONTROL;
constexpr std::uint16_t xAlt = XCB_MOD_MASK_1;
constexpr std::uint16_t xSuper = XCB_MOD_MASK_4;

// Translates bit by bit and drops bits outside the four masks. Command with Shift, 0x300, becomes
// Mod4 with Shift, 0x41.
std::uint16_t xModifiers(std::int64_t carbon) {
  std::uint16_t mods = 0;
  if (carbon & controlMask) mods |= xControl;
  if (carbon & optionMask) mods |= xAlt;
  if (carbon & shiftMask) mods |= xShift;
  if (carbon & commandMask) mods |= xSuper;
  return mods;
}

// The modifier bit that Num Lock sets on this server (Mod2 on nearly every keyboard).
std::uint16_t numLockMask(xcb_connection_t* connection) {
  constexpr xcb_keysym_t numLock = 0xff7f;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // Both ends are included: key codes 8 to 255 make 248.
  const int count = setup->max_keycode - setup->min_keycode + 1;
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
      xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr),
      &std::free);
  std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> modifiers(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr), &std::free);
  // Without both replies the usual bit is assumed, so grabs can still be made.
  if (!mapping || !modifiers) return XCB_MOD_MASK_2;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
  const int perCode = mapping->keysyms_per_keycode;
  const xcb_keycode_t* modCodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
  const int perMod = modifiers->keycodes_per_modifier;
  for (int mod = 0; mod < 8; ++mod) {
    for (int i = 0; i < perMod; ++i) {
      // The reply holds eight rows of perMod key codes, one row per modifier bit from Shift to
      // Mod5. A match in row 4 gives 1 << 4, which is Mod2.
      const xcb_keycode_t code = modCodes[mod * perMod + i];
      // Unused slots hold 0, which would index before the start of the symbol table.
      if (code < setup->min_keycode || code > setup->max_keycode) continue;
      for (int level = 0; level < perCode; ++level) {
        // Symbols are stored key by key, perCode for each, counted from min_keycode. With a
        // minimum of 8 and 7 symbols per key, key 77 starts at index 483.
        if (syms[(code - setup->min_keycode) * perCode + level] == numLock) return static_cast<std::uint16_t>(1 << mod);
      }
    }
  }
  return XCB_MOD_MASK_2;
}

}  // namespace

std::optional<std::uint8_t> xKeyCode(std::int64_t macKeyCode) {
  const auto& table = keyPlaces();
  const auto found = table.find(macKeyCode);
  if (found == table.end()) return std::nullopt;
  return found->second.xCode;
}

std::string usKeyName(std::int64_t macKeyCode) {
  const auto& table = keyPlaces();
  const auto found = table.find(macKeyCode);
  if (found == table.end() || !found->second.usName) return {};
  return found->second.usName;
}

std::string layoutKeyName(std::int64_t macKeyCode) {
  const auto code = xKeyCode(macKeyCode);
  if (!code) return {};
  // One connection for the life of the process (opened again after an error): names are asked
  // for whenever a view shows a shortcut.
  static SharedDisplay shared;
  // Held until the return, so one thread at a time uses the shared connection.
  std::lock_guard lock(shared.mutex());
  const XDisplay* display = shared.get();
  if (!display) return {};
  xcb_connection_t* connection = display->connection;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  // The server answers a key code outside its range with an error, so it is not asked.
  if (*code < setup->min_keycode || *code > setup->max_keycode) return {};
  // The server's keyboard mapping follows the current layout; the key's first symbol names it.
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
      xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, *code, 1), nullptr), &std::free);
  if (!mapping || mapping->keysyms_per_keycode < 1) return {};
  const xcb_keysym_t symbol = xcb_get_keyboard_mapping_keysyms(mapping.get())[0];
  char text[16] = {};
  const int size = xkb_keysym_to_utf8(xkb_keysym_to_upper(symbol), text, sizeof text);
  // The size includes the closing zero, so 1 or less means there is no text. The symbol for "a" is
  // upper-cased and gives "A" with size 2.
  const std::string name = size > 1 ? std::string(text) : std::string();
  // Blank or control characters have no printable name.
  if (name.empty() || static_cast<unsigned char>(name[0]) <= 0x20 || name[0] == 0x7f) return {};
  return name;
}

// The constructor fills in the connection, root, numLock, pressed and wake before the listener
// starts, and they stay unchanged while it runs. After that, grabs needs the mutex and stopping is
// atomic.
struct GlobalHotkeys::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  std::uint16_t numLock = XCB_MOD_MASK_2;
  int wake = -1;
  std::function<void(std::uint32_t)> pressed;
  std::mutex mutex;
  struct Grab {
    std::uint8_t code;
    std::uint16_t mods;
  };
  std::map<std::uint32_t, Grab> grabs;  // guarded by mutex
  std::thread listener;
  std::atomic<bool> stopping{false};

  // Makes the listener look at xcb's queue (or, with `stopping` set, end).
  void nudge() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
  }

  // The lock-key variants of one grab.
  std::vector<std::uint16_t> variants(std::uint16_t mods) const {
    // X matches a grab's modifiers exactly, so the lock keys count as part of the combination. For
    // mods 0x41 and Num Lock on 0x10 the four variants are 0x41, 0x43, 0x51 and 0x53.
    return {mods, static_cast<std::uint16_t>(mods | xLock), static_cast<std::uint16_t>(mods | numLock),
            static_cast<std::uint16_t>(mods | xLock | numLock)};
  }

  // Only queues the requests; the caller must flush the connection.
  void ungrab(const Grab& grab) {
    for (std::uint16_t mods : variants(grab.mods)) xcb_ungrab_key(connection, grab.code, root, mods);
  }

  void listen() {
    for (;;) {
      // Sleeps until the server sends something or `wake` is signalled: to stop, or because
      // another thread's grab requests may have read events into xcb's queue while waiting for
      // their replies, without the socket waking this poll.
      pollfd fds[2] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) {
        std::uint64_t count = 0;
        // Resets the counter; otherwise wake would stay readable and poll would return at once
        // each time.
        [[maybe_unused]] const ssize_t got = ::read(wake, &count, sizeof count);
        if (stopping) return;
      }
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
          const auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
          // Removes the lock and mouse button bits so that the state compares equal to the stored
          // mods: with Num Lock on 0x10, 0x51 becomes 0x41.
          const std::uint16_t mods = key->state & (xShift | xControl | xAlt | xSuper);
          std::optional<std::uint32_t> id;
          {
            std::lock_guard lock(mutex);
            for (const auto& [candidate, grab] : grabs) {
              // The map is walked in id order to its end, so if two ids share a combination the
              // higher one is reported.
              if (grab.code == key->detail && grab.mods == mods) id = candidate;
            }
          }
          // Called after the mutex is released, so the callback may itself call add() or clear()
          // without a deadlock.
          if (id) pressed(*id);
        }
        std::free(event);
      }
      if (xcb_connection_has_error(connection)) return;
    }
  }
};

GlobalHotkeys::GlobalHotkeys(std::function<void(std::uint32_t)> pressed) : state_(std::make_unique<State>()) {
  const std::optional<XDisplay> display = openDisplay();
  if (!display) throw std::runtime_error("no X display to take global shortcuts from");
  state_->connection = display->connection;
  state_->root = display->root;
  // Must be known before the first add(), since variants() builds the grabs from it.
  state_->numLock = numLockMask(state_->connection);
  state_->pressed = std::move(pressed);
  state_->wake = ::eventfd(0, EFD_CLOEXEC);
  state_->listener = std::thread([state = state_.get()] { state->listen(); });
}

GlobalHotkeys::~GlobalHotkeys() {
  clear();
  // Set before the nudge, so the listener finds it when it wakes. The join then lets a running
  // callback finish before the descriptor and the connection go away.
  state_->stopping = true;
  state_->nudge();
  state_->listener.join();
  ::close(state_->wake);
  xcb_disconnect(state_->connection);
}

bool GlobalHotkeys::add(std::uint32_t id, std::int64_t macKeyCode, std::int64_t carbonMods) {
  const auto code = xKeyCode(macKeyCode);
  if (!code) return false;
  const State::Grab grab{*code, xModifiers(carbonMods)};
  std::vector<xcb_void_cookie_t> cookies;
  for (std::uint16_t mods : state_->variants(grab.mods)) {
    // All four requests go out before any result is awaited, which avoids a round trip for each.
    // The asynchronous modes keep the keyboard from freezing while a grab is active.
    cookies.push_back(xcb_grab_key_checked(state_->connection, 1, state_->root, mods, grab.code, XCB_GRAB_MODE_ASYNC,
                                           XCB_GRAB_MODE_ASYNC));
  }
  bool refused = false;
  for (const xcb_void_cookie_t& cookie : cookies) {
    // Waits until the server has handled the request; null means it was accepted. Every cookie is
    // checked, even after a refusal, so that each error is collected and freed.
    if (xcb_generic_error_t* error = xcb_request_check(state_->connection, cookie)) {
      refused = true;
      std::free(error);
    }
  }
  // Waiting for those replies may have queued a key press the listener's poll does not see.
  state_->nudge();
  if (refused) {
    // Another client holds (some variant of) it: release the variants that did succeed.
    state_->ungrab(grab);
    xcb_flush(state_->connection);
    return false;
  }
  // Only an accepted grab is recorded, so neither the listener nor clear() meets a refused one.
  std::lock_guard lock(state_->mutex);
  state_->grabs[id] = grab;
  return true;
}

void GlobalHotkeys::clear() {
  // Held throughout, so the listener sees either all the shortcuts or none. A press still queued
  // at that point finds no entry afterwards and is dropped.
  std::lock_guard lock(state_->mutex);
  for (const auto& [id, grab] : state_->grabs) state_->ungrab(grab);
  state_->grabs.clear();
  // Sends the queued ungrab requests now, so other clients can take the keys without waiting for
  // later traffic on this connection.
  xcb_flush(state_->connection);
}

}  // namespace platform::desktop
