#pragma once
// The application the user works in: the window manager's active window (_NET_ACTIVE_WINDOW on
// the root window), named by its window class (the stand-in for a bundle identifier).

#include <functional>
#include <memory>
#include <string>

namespace platform::desktop {

struct ActiveApplication {
  std::string windowClass;  // the class part of WM_CLASS; "" when the window has none
  int pid = 0;              // _NET_WM_PID; 0 when unknown
};

class ActiveWindowWatch {
 public:
  // Calls `changed` on its own thread for the active window at start and after every change.
  // Throws std::runtime_error without a display.
  explicit ActiveWindowWatch(std::function<void(const ActiveApplication&)> changed);
  ~ActiveWindowWatch();
  ActiveWindowWatch(const ActiveWindowWatch&) = delete;
  ActiveWindowWatch& operator=(const ActiveWindowWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::desktop
