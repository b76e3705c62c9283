// End-to-end tests' user in front of the screen: finds the windows other programs of the root show (as
// FindWindowA and GetWindowRect find them), looks at their pictures, and touches them only through
// `kvmachine ctl touch COM1 tap X Y`, COM1 calibrated first so that a tap lands on the pixel it aims at.
#pragma once

#include <QImage>
#include <QPoint>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus_collector.h"
#include "machine_process.h"
#include "pointer.h"
#include "window_picture.h"
#include "windows.h"

namespace kvmachine::test {

inline bool SetDword(const std::string& path, const char* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// COM1's calibration maps the simulated panel's raw range (4 % to 96 % across, 5 % to 95 % down, of the
// Vega's 10 bits) onto the whole screen, without edge compensation: a tap lands within a pixel.
inline bool CalibrateCom1Exactly() {
  const std::string port = "SYSTEM\\CurrentControlSet\\Services\\kvcomtch\\Parameters\\1";
  const auto raw = [](double fraction) { return static_cast<DWORD>(std::lround(fraction * 1023)); };
  bool ok = true;
  ok &= SetDword(port + "\\0", "Cal_Left_X", raw(0.04));
  ok &= SetDword(port + "\\0", "Cal_Right_X", raw(0.96));
  ok &= SetDword(port + "\\0", "Cal_Left_Y", raw(0.05));
  ok &= SetDword(port + "\\0", "Cal_Right_Y", raw(0.95));
  for (const char* edge : {"XMinOffset", "XMaxOffset", "YMinOffset", "YMaxOffset"}) ok &= SetDword(port, edge, 0);
  return ok;
}

// A machine on the root, ready, and its bus listened to: what the touch tests drive a program through.
inline ::testing::AssertionResult StartMachineAndBus(const std::filesystem::path& root,
                                                     std::unique_ptr<MachineProcess>& machine,
                                                     std::unique_ptr<BusCollector>& bus) {
  machine = std::make_unique<MachineProcess>(root.string());
  if (!machine->WaitFor("kvmachine: ready")) return ::testing::AssertionFailure() << machine->SeenText();
  bus = std::make_unique<BusCollector>();
  if (!bus->Connect()) return ::testing::AssertionFailure() << "the bus cannot be reached";
  return ::testing::AssertionSuccess();
}

// A window as the user sees it: where it is on the screen and its picture.
struct Seen {
  HWND hwnd = nullptr;
  RECT rect{};
  QImage picture;
  // The picture's origin on the screen (a form's picture is its client area, inside the frame).
  QPoint Origin() const {
    const int frame = (rect.right - rect.left - picture.width()) / 2;
    return QPoint(rect.left + frame, rect.bottom - frame - picture.height());
  }
  QPoint OnScreen(int x, int y) const { return Origin() + QPoint(x, y); }
};

// The picture of a window now; nothing when its program wrote none.
inline std::optional<QImage> PictureOf(HWND hwnd) {
  if (!kvwin32::SaveWindowPicture(hwnd)) return std::nullopt;
  QImage image;
  if (!image.load(QString::fromStdString(kvwin32::WindowPicturePath(hwnd).string()), "PNG")) return std::nullopt;
  return image.convertToFormat(QImage::Format_RGB32);
}

inline bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Waits until a window of the class (and title) is shown on top at its place, and takes its picture.
// A window may still settle after it is first shown (a box takes its size): it counts once two looks
// in a row found it at the same place with a picture of the same size.
inline std::optional<Seen> WaitShown(const char* className, const char* title = nullptr) {
  Seen seen;
  std::optional<Seen> last;
  const bool shown = Eventually([&] {
    seen.hwnd = FindWindowA(className, title);
    if (!seen.hwnd || !GetWindowRect(seen.hwnd, &seen.rect)) return false;
    const POINT centre{(seen.rect.left + seen.rect.right) / 2, (seen.rect.top + seen.rect.bottom) / 2};
    if (kvwin32::PointerWindowFromPoint(centre) != seen.hwnd) return false;
    auto picture = PictureOf(seen.hwnd);
    RECT after{};
    if (!picture || !GetWindowRect(seen.hwnd, &after) || !SameRect(after, seen.rect)) return false;
    seen.picture = *picture;
    const bool settled =
        last && last->hwnd == seen.hwnd && SameRect(last->rect, seen.rect) && last->picture.size() == seen.picture.size();
    last = seen;
    return settled;
  });
  if (!shown) return std::nullopt;
  return seen;
}

// Keeps a picture as name.png in the folder KV_PICTURE_DIR names (nothing when unset).
inline void Keep(const QImage& picture, const std::string& name) {
  const char* folder = std::getenv("KV_PICTURE_DIR");
  if (!folder || !*folder || picture.isNull()) return;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  picture.save(QString::fromStdString((std::filesystem::path(folder) / (name + ".png")).string()), "PNG");
}

// Rows of text in a picture (runs of rows with dark pixels): their centre lines, top to bottom.
inline std::vector<int> TextRows(const QImage& image) {
  std::vector<int> rows;
  int start = -1, end = -1;
  for (int y = 2; y <= image.height() - 2; ++y) {
    bool text = false;
    for (int x = 4; x < image.width() - 4 && !text && y < image.height() - 2; ++x) {
      text = qGray(image.pixel(x, y)) < 0x60;
    }
    if (!text) continue;
    // A letter's underline, a row or two below it, belongs to its row.
    if (start >= 0 && y - end <= 3) {
      end = y;
      continue;
    }
    if (start >= 0) rows.push_back((start + end) / 2);
    start = end = y;
  }
  if (start >= 0) rows.push_back((start + end) / 2);
  return rows;
}

// The one button of a message box with only OK, at its bottom right: on the lowest row of text, just
// inside its rightmost dark pixels; nothing when the picture shows no text.
inline std::optional<QPoint> OkButtonOf(const Seen& box) {
  const std::vector<int> rows = TextRows(box.picture);
  if (rows.empty()) return std::nullopt;
  int right = 0;
  for (int x = 0; x < box.picture.width(); ++x) {
    if (qGray(box.picture.pixel(x, rows.back())) < 0x60) right = x;
  }
  return box.OnScreen(right - 6, rows.back());
}

// A page control drawn at (left, top) of a picture, right its right edge: the tabs' centres, left to
// right, and where the pages' client area begins. The tabs are told apart by their outlines, which run
// the whole height of the tab bar (no letter does); the bar ends at the pane's top border.
struct PageControlLook {
  std::vector<QPoint> tabs;
  QPoint page;
};

inline std::optional<PageControlLook> LookAtPageControl(const QImage& image, int left, int top, int right) {
  const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 0xC0; };
  int pane = -1;
  for (int y = top + 4; y < std::min(image.height(), top + 60); ++y) {
    if (dark(right - 4, y)) {
      pane = y;
      break;
    }
  }
  if (pane < 0) return std::nullopt;
  std::vector<int> edges;
  for (int x = left; x < right; ++x) {
    bool whole = true;
    for (int y = top + 5; y <= pane - 4 && whole; ++y) whole = dark(x, y);
    if (whole) edges.push_back(x);
  }
  PageControlLook look;
  for (std::size_t i = 1; i < edges.size(); ++i) {
    if (edges[i] - edges[i - 1] > 12) look.tabs.push_back(QPoint((edges[i] + edges[i - 1]) / 2, (top + 2 + pane) / 2));
  }
  look.page = QPoint(left + 2, pane + 3);
  return look;
}

// A tap of COM1 at a pixel of a screen of width x height, played to its lift as the bus shows it.
inline ::testing::AssertionResult TapCom1(MachineProcess& machine, BusCollector& bus, const QPoint& p, int width,
                                          int height) {
  constexpr std::uint16_t kLeftUp = 0x0002;  // MOUSE_LEFT_BUTTON_UP
  char x[32], y[32];
  std::snprintf(x, sizeof x, "%.5f", (p.x() + 0.5) / width);
  std::snprintf(y, sizeof y, "%.5f", (p.y() + 0.5) / height);
  const std::size_t before = bus.Count();
  const std::string reply = machine.Ctl({"touch", "COM1", "tap", x, y});
  if (reply.rfind("ok", 0) != 0) return ::testing::AssertionFailure() << reply;
  if (bus.WaitEvent(before, [](const BusCollector::Event& e) {
        return e.kind == BusCollector::Event::Mouse && (e.mouse.buttonFlags & kLeftUp) != 0;
      }, kLimit) < 0)
    return ::testing::AssertionFailure() << "the tap at " << p.x() << "," << p.y() << " was not lifted";
  return ::testing::AssertionSuccess();
}

}  // namespace kvmachine::test
