// End-to-end tests' look at an X server's screen as the user in front of it sees it: the server's own
// picture of its root window (what the programs flushed to it), not a program's picture of its window.
//
//   XScreen screen(":5");
//   if (auto shot = screen.Grab()) ... shot->Pixel(x, y) ...
//
// A test linking this header links libxcb (target kv_x_screen).
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kvmachine::test {

// The screen's pixels, 0xRRGGBB, row by row.
struct XScreenShot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t Pixel(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

class XScreen {
 public:
  // The server of display (":N"); DISPLAY's when empty.
  explicit XScreen(const std::string& display = {}) {
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    if (!name) return;
    connection_ = xcb_connect(name, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    if (xcb_setup_roots_length(setup) < 1) return;
    screen_ = xcb_setup_roots_iterator(setup).data;
  }
  ~XScreen() {
    if (connection_) xcb_disconnect(connection_);
  }
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool Connected() const { return screen_ != nullptr; }

  // The whole screen now; nothing when the server cannot be reached or gives no 24-bit picture.
  std::optional<XScreenShot> Grab() const {
    if (!screen_) return std::nullopt;
    const std::uint16_t width = screen_->width_in_pixels;
    const std::uint16_t height = screen_->height_in_pixels;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, width, height, ~0u),
        nullptr);
    if (!reply) return std::nullopt;
    std::optional<XScreenShot> shot;
    // Depth 24 comes as 32 bits a pixel, blue in the lowest byte, as the X servers of the tests keep it.
    const int length = xcb_get_image_data_length(reply);
    if (reply->depth == 24 && length >= width * height * 4) {
      shot.emplace();
      shot->width = width;
      shot->height = height;
      shot->pixels.resize(static_cast<std::size_t>(width) * height);
      std::memcpy(shot->pixels.data(), xcb_get_image_data(reply), shot->pixels.size() * 4);
      for (auto& p : shot->pixels) p &= 0xFFFFFF;
    }
    std::free(reply);
    return shot;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace kvmachine::test
