#pragma once
// Pixels filled straight into an X window over a connection the caller already has (a toolkit's
// own, so the requests keep their order with the toolkit's drawing), without a round trip per
// picture: one request per colour and a flush.

#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace platform::desktop {

class WindowPixels {
 public:
  struct Rectangle {
    int x = 0, y = 0, width = 0, height = 0;
  };
  // For `window` on `connection`: none when the window is not 32 bits deep (premultiplied ARGB
  // pixels as the toolkit paints a translucent window), or when it cannot be looked at. Asks the
  // server once (a round trip).
  static std::unique_ptr<WindowPixels> open(xcb_connection_t* connection, std::uint32_t window);
  ~WindowPixels();
  WindowPixels(const WindowPixels&) = delete;
  WindowPixels& operator=(const WindowPixels&) = delete;

  // Sets every pixel of the rectangles (window coordinates) to `pixel`, a premultiplied ARGB
  // value, as a request queued on the connection; flush() sends what is queued. False, with
  // nothing queued, when a rectangle is empty or lies beyond what the protocol can address.
  bool fill(std::uint32_t pixel, const std::vector<Rectangle>& rectangles);
  void flush();

 private:
  WindowPixels(xcb_connection_t* connection, std::uint32_t window, std::uint32_t context)
      : connection_(connection), window_(window), context_(context) {}
  xcb_connection_t* connection_;
  std::uint32_t window_;
  std::uint32_t context_;  // a graphics context made on the window
};

}  // namespace platform::desktop
