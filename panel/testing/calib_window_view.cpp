/*
 * Finds another program's calibration window by its class, has that program save a PNG picture of
 * it, and loads the picture as 0xRRGGBB pixels. The picture is then searched for the red target
 * square or the calibration notice. Each wait helper calls Look repeatedly until the picture
 * matches, the limit passes, or the window disappears after having been seen. Look keeps the last
 * picture and a text about what it found, which KeepLastPicture and failure messages use.
 */
#include "calib_window_view.h"

#include <QImage>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "window_picture.h"
#include "winuser.h"

namespace kvmachine::test {
namespace {

using Clock = std::chrono::steady_clock;

// The square reaches 2 to 3 drawing-scale units around its target; on a 1024 x 768 window that is a
// block of 6 x 6 to 7 x 7 pixels. It is looked for this far around the expected place, and counts with
// this many red pixels (the red prompt text lies much further away).
constexpr int kSearchRadius = 12;
// A 6 x 6 square gives 36 red pixels, well above this count, while a few stray red pixels do not
// reach it.
constexpr int kRedPixelsOfASquare = 16;
// Between two looks at the window.
constexpr auto kLookEvery = std::chrono::milliseconds(50);

// A pixel counts as red only with a strong red channel and weak green and blue; 0xFF2020 passes,
// while orange 0xFF8000 fails because green is over 80.
bool IsRed(std::uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF;
  const int g = (rgb >> 8) & 0xFF;
  const int b = rgb & 0xFF;
  return r >= 200 && g <= 80 && b <= 80;
}

std::optional<WindowPicture> Load(const std::filesystem::path& file) {
  QImage image;
  if (!image.load(QString::fromStdString(file.string()), "PNG")) return std::nullopt;
  // Converting to RGB32 makes each scanline a run of QRgb words, so the row can be read by index.
  image = image.convertToFormat(QImage::Format_RGB32);
  WindowPicture picture;
  picture.width = image.width();
  picture.height = image.height();
  picture.pixels.reserve(static_cast<std::size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    // Masking drops the alpha byte, which keeps the 0xRRGGBB form that WindowPicture promises.
    for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(row[x] & 0xFFFFFF);
  }
  return picture;
}

}  // namespace

void WriteOneMonitorDisplay(const std::filesystem::path& root) {
  std::ofstream(root / "display.ini")
      << "[Display]\nMonitors=1\n[Monitor1]\nLeft=0\nTop=0\nWidth=1024\nHeight=768\nPrimary=1\n";
}

// Fractions are scaled to pixels and rounded: (0.5, 0.25) on 1024 x 768 gives (512, 192). A box of
// 25 x 25 pixels around that point is scanned, clamped at the picture's edges, so a target at x =
// 0 scans only columns 0 to 12.
bool ShowsTargetAt(const WindowPicture& picture, WindowPoint p) {
  const int cx = static_cast<int>(std::lround(p.x * picture.width));
  const int cy = static_cast<int>(std::lround(p.y * picture.height));
  int red = 0;
  for (int y = std::max(0, cy - kSearchRadius); y <= std::min(picture.height - 1, cy + kSearchRadius); ++y) {
    for (int x = std::max(0, cx - kSearchRadius); x <= std::min(picture.width - 1, cx + kSearchRadius); ++x) {
      if (IsRed(picture.pixels[static_cast<std::size_t>(y) * picture.width + x])) ++red;
    }
  }
  return red >= kRedPixelsOfASquare;
}

std::optional<WindowPicture> CalibWindowView::Look() {
  const HWND found = FindWindowA(className_.c_str(), nullptr);
  if (!found) {
    // gone_ becomes true only when an earlier look had found the window. If the window was never
    // found, the result means "not yet" rather than "gone".
    gone_ = window_ != nullptr;
    lastLook_ = gone_ ? "the window has gone" : "no window of class " + className_ + " yet";
    return std::nullopt;
  }
  window_ = found;
  if (!kvwin32::SaveWindowPicture(found)) {
    lastLook_ = "the window's program wrote no picture";
    return std::nullopt;
  }
  auto picture = Load(kvwin32::WindowPicturePath(found));
  if (!picture) {
    lastLook_ = "the window's picture could not be read";
    return std::nullopt;
  }
  last_ = picture;
  return picture;
}

// On 1024 x 768 the band checked is rows 384 to 423 and columns 256 to 767, which is 20480 pixels,
// of which 100 must be dark (channel sum under 384).
bool ShowsCalibrationNotice(const WindowPicture& picture) {
  constexpr std::uint32_t kInfoBackground = 0xFFFFE1;
  const auto at = [&](int x, int y) { return picture.pixels[static_cast<std::size_t>(y) * picture.width + x]; };
  // The size guard comes first because the fixed sample at (10, 10) and the 40-row band below the
  // middle would read outside a small picture.
  if (picture.width < 200 || picture.height < 200) return false;
  if (at(10, 10) != kInfoBackground || at(picture.width / 2, picture.height / 4) != kInfoBackground) return false;
  int dark = 0;
  for (int y = picture.height / 2; y < picture.height / 2 + 40; ++y) {
    for (int x = picture.width / 4; x < picture.width * 3 / 4; ++x) {
      const std::uint32_t c = at(x, y);
      dark += ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 3 * 128 ? 1 : 0;
    }
  }
  return dark >= 100;
}

std::optional<WindowPicture> CalibWindowView::WaitForPictureThat(const std::function<bool(const WindowPicture&)>& shows,
                                                                  std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto picture = Look()) {
      if (shows(*picture)) return picture;
    } else if (gone_) {
      return std::nullopt;
    }
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

std::optional<WindowPicture> CalibWindowView::WaitForPicture(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (auto picture = Look()) return picture;
    if (gone_ || Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kLookEvery);
  }
}

std::optional<std::size_t> CalibWindowView::WaitForTargetAmong(const std::vector<WindowPoint>& points,
                                                                std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (const auto picture = Look()) {
      // Points are tried in order, so when squares show at several points the lowest index wins.
      for (std::size_t i = 0; i < points.size(); ++i) {
        if (ShowsTargetAt(*picture, points[i])) return i;
      }
      // This text replaces what Look recorded, so a later failure message names the picture size
      // and every point that was searched.
      std::ostringstream text;
      text << "a " << picture->width << " x " << picture->height << " picture without a target at";
      for (const WindowPoint& p : points) text << " (" << p.x << ", " << p.y << ")";
      lastLook_ = text.str();
    } else if (gone_) {
      return std::nullopt;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kLookEvery);
  }
}

void CalibWindowView::KeepLastPicture(const std::string& name) const {
  const char* folder = std::getenv("KV_PICTURE_DIR");
  if (!folder || !*folder || !last_) return;
  QImage image(last_->width, last_->height, QImage::Format_RGB32);
  for (int y = 0; y < last_->height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    const std::uint32_t* from = &last_->pixels[static_cast<std::size_t>(y) * last_->width];
    // The opaque alpha byte that Load removed is added back, so the saved PNG is not transparent.
    for (int x = 0; x < last_->width; ++x) row[x] = 0xFF000000u | from[x];
  }
  std::error_code ec;
  // The error_code form keeps a folder that cannot be created from throwing; the save then simply
  // fails.
  std::filesystem::create_directories(folder, ec);
  image.save(QString::fromStdString((std::filesystem::path(folder) / (name + ".png")).string()), "PNG");
}

std::vector<kvsim::RawPoint> SimulatedRawPoints(kvsim::Family family, const std::vector<WindowPoint>& places) {
  const kvsim::Controller simulated(kvsim::ControllerConfig::For(family));
  std::vector<kvsim::RawPoint> raw;
  // One raw point per place, in the same order.
  for (const WindowPoint& p : places) raw.push_back(simulated.RawFor({p.x, p.y}));
  return raw;
}

// Coordinates go out with three decimals: port "p", (0.1, 0.9), 2000 gives {"touch", "p", "hold",
// "0.100", "0.900", "2000"}.
std::vector<std::string> HoldCommand(const std::string& port, WindowPoint p, int ms) {
  char x[16], y[16];
  std::snprintf(x, sizeof x, "%.3f", p.x);
  std::snprintf(y, sizeof y, "%.3f", p.y);
  return {"touch", port, "hold", x, y, std::to_string(ms)};
}

::testing::AssertionResult TouchEachTargetWhenShown(CalibWindowView& window, const std::vector<WindowPoint>& targets,
                                                    std::size_t first, const std::function<bool(WindowPoint)>& touch,
                                                    const std::string& pictureName, std::chrono::milliseconds limit) {
  // Each touch waits for its own target, so a touch is never sent before the window has moved on
  // from the previous one.
  for (std::size_t k = first; k < targets.size(); ++k) {
    if (!window.WaitForTargetAt(targets[k], limit)) {
      return ::testing::AssertionFailure() << "target " << k << " did not come: " << window.LastLook();
    }
    // The picture is kept before touching, so it shows the target that was awaited rather than the
    // one after it.
    window.KeepLastPicture(pictureName + "-" + std::to_string(k));
    if (!touch(targets[k])) return ::testing::AssertionFailure() << "the machine refused the touch of target " << k;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kvmachine::test
