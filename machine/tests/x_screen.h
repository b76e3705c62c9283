// What the X server shows: the picture of the screen read back from the server itself (its root window's
// image, as `xwd -root` reads it), for end-to-end tests that check a window is painted on the screen and
// not only in the picture its own program keeps of it. The display is the one DISPLAY names.
#pragma once

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "screen_user.h"

namespace kvmachine::test {

// The screen's picture over area (screen coordinates, cut to the screen); nothing when the server cannot
// be reached or does not keep 32-bit pixels of depth 24, least significant byte first.
inline std::optional<QImage> XScreenPicture(const QRect& area) {
  int number = 0;
  const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
      xcb_connect(std::getenv("DISPLAY"), &number), xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(connection.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return std::nullopt;
  const xcb_screen_t* screen = screens.data;
  const QRect cut = area & QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
  if (cut.isEmpty() || screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
    return std::nullopt;
  const xcb_get_image_cookie_t cookie =
      xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(cut.x()),
                    static_cast<int16_t>(cut.y()), static_cast<uint16_t>(cut.width()),
                    static_cast<uint16_t>(cut.height()), ~0u);
  const std::unique_ptr<xcb_get_image_reply_t, void (*)(void*)> reply(
      xcb_get_image_reply(connection.get(), cookie, nullptr), std::free);
  if (!reply) return std::nullopt;
  // Depth 24 in 32-bit pixels, rows padded to 32 bits: each row is width pixels of 0x00RRGGBB.
  const auto rowBytes = static_cast<std::size_t>(cut.width()) * 4;
  if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < rowBytes * cut.height()) return std::nullopt;
  const uint8_t* data = xcb_get_image_data(reply.get());
  QImage image(cut.size(), QImage::Format_RGB32);
  for (int y = 0; y < cut.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
    std::memcpy(row, data + rowBytes * y, rowBytes);
    for (int x = 0; x < cut.width(); ++x) row[x] |= 0xFF000000u;
  }
  return image;
}

// Whether a picture shows a window rather than an unpainted area: not one flat colour, some rows of
// text or lines, and mostly light (windows are; the empty screen is black).
inline bool LooksPainted(const QImage& image) {
  std::map<QRgb, std::size_t> colours;
  std::size_t dark = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      ++colours[c];
      dark += qGray(c) < 0x60 ? 1 : 0;
    }
  }
  const std::size_t all = static_cast<std::size_t>(image.width()) * image.height();
  std::size_t most = 0;
  for (const auto& [colour, count] : colours) most = std::max(most, count);
  return all > 0 && most * 100 < all * 99 && dark * 2 < all && !TextRows(image).empty();
}

// How many pixels of the screen's picture differ from the window's own.
inline std::size_t DifferingPixels(const QImage& screen, const QImage& own) {
  std::size_t differing = 0;
  for (int y = 0; y < own.height(); ++y) {
    for (int x = 0; x < own.width(); ++x) differing += ((screen.pixel(x, y) ^ own.pixel(x, y)) & 0xFFFFFF) != 0 ? 1 : 0;
  }
  return differing;
}

// Waits until a window of the class (and title) is on top at its place and the X screen shows it,
// within the limit once it is placed. The screen is first read before the window's program is asked for
// any picture of it (a program may paint on that request alone): it must look painted there. Then,
// taken as WaitShown takes it, the window's own picture must be what the screen shows over its client
// area (all but a few pixels: a caret may blink). The screen's last picture is kept under name.
inline std::optional<Seen> WaitShownOnXScreen(const char* className, const char* title, const std::string& name,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  HWND hwnd = nullptr;
  RECT rect{};
  std::optional<RECT> last;
  const bool placed = Eventually([&] {
    hwnd = FindWindowA(className, title);
    if (!hwnd || !GetWindowRect(hwnd, &rect)) return false;
    const POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    if (kvwin32::PointerWindowFromPoint(centre) != hwnd) return false;
    const bool settled = last && SameRect(*last, rect);
    last = rect;
    return settled;
  });
  if (!placed) {
    if (auto whole = XScreenPicture(QRect(0, 0, 1 << 14, 1 << 14))) Keep(*whole, name + "-whole");
    ADD_FAILURE() << "no window of class " << className << " is shown";
    return std::nullopt;
  }
  // A window may still move once after it is placed (a box is centred once it has its size).
  std::optional<QImage> first;
  const bool painted = Eventually([&] {
    if (!GetWindowRect(hwnd, &rect)) return false;
    first = XScreenPicture(QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
    return first && LooksPainted(*first);
  }, limit);
  if (!first) {
    ADD_FAILURE() << "the X server gives no picture of the screen";
    return std::nullopt;
  }
  if (!painted) {
    Keep(*first, name);
    if (auto whole = XScreenPicture(QRect(0, 0, 1 << 14, 1 << 14))) Keep(*whole, name + "-whole");
    ADD_FAILURE() << "the X screen shows no painted window of class " << className << " at " << rect.left << ","
                  << rect.top << " (" << rect.right - rect.left << " x " << rect.bottom - rect.top << ")";
    return std::nullopt;
  }
  std::optional<Seen> seen = WaitShown(className, title);
  if (!seen) {
    ADD_FAILURE() << "the window's program gives no picture of it";
    return std::nullopt;
  }
  std::size_t differing = 0;
  std::optional<QImage> screen;
  const bool same = Eventually([&] {
    const auto own = PictureOf(seen->hwnd);
    screen = own ? XScreenPicture(QRect(seen->Origin(), own->size())) : std::nullopt;
    if (!screen || screen->size() != own->size()) return false;
    differing = DifferingPixels(*screen, *own);
    return differing * 100 <= static_cast<std::size_t>(own->width()) * own->height();
  }, limit);
  if (screen) Keep(*screen, name);
  if (!same) {
    ADD_FAILURE() << differing << " pixels of the screen differ from the window's picture of "
                  << seen->picture.width() << " x " << seen->picture.height();
  }
  return seen;
}

}  // namespace kvmachine::test
