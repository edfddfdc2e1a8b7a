#pragma once
// System-wide keyboard shortcuts on X11: each shortcut is a passive key grab on the root window
// (also with Caps Lock and Num Lock on, so those never stop a shortcut). A grab that another
// client already holds is refused by the server, and the shortcut is reported as taken.
//
// Shortcuts are given as macOS virtual key codes with Carbon modifier masks (the stored format);
// a fixed table maps each code to the key at the same place of the keyboard (the X key code), so
// a shortcut follows the key's position, and its printed name follows the current layout where
// the display tells it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform::desktop {

// Carbon modifier bits.
inline constexpr std::int64_t commandMask = 0x100;
inline constexpr std::int64_t shiftMask = 0x200;
inline constexpr std::int64_t optionMask = 0x800;
inline constexpr std::int64_t controlMask = 0x1000;

// The X key code (evdev + 8) of a macOS virtual key code; none for a code the table lacks.
std::optional<std::uint8_t> xKeyCode(std::int64_t macKeyCode);

// The printable name of a key in the current keyboard layout of the display (the symbol of the
// key's first level, upper-cased); empty without a display or keyboard map, or for a key with no
// printable symbol there.
std::string layoutKeyName(std::int64_t macKeyCode);

// The symbol the key at this place carries on the US (ANSI) layout: its capital letter, digit or
// punctuation mark; empty for keys without one (Return, arrows, function keys) and unknown codes.
std::string usKeyName(std::int64_t macKeyCode);

class GlobalHotkeys {
 public:
  // Connects to $DISPLAY; `pressed` gets the id of a pressed shortcut on the listening thread.
  // Throws std::runtime_error when there is no display.
  explicit GlobalHotkeys(std::function<void(std::uint32_t id)> pressed);
  ~GlobalHotkeys();
  GlobalHotkeys(const GlobalHotkeys&) = delete;
  GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

  // Grabs one shortcut; false when the key has no place on this keyboard or another client holds
  // the grab (then nothing of it stays grabbed).
  bool add(std::uint32_t id, std::int64_t macKeyCode, std::int64_t carbonMods);
  // Releases every shortcut.
  void clear();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::desktop
