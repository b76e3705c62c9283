// End-to-end tests' view of a calibration window that another program of the root shows: the window is
// found by its class as FindWindowA finds windows across processes, its picture is taken by its own
// program (the layer's window pictures, as kvshot takes them) and searched for the red square that the
// animation of the current target draws. So a test touches the next target only once the window shows
// it, that is once it has taken the previous touch, whatever the load of the machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvsim/controller.h"
#include "windef.h"

namespace kvmachine::test {

// The hold that touches a target: long enough that the window counts it as a touch (800 ms) on a loaded
// machine.
inline constexpr int kCalibHoldMs = 2000;
// The window's answer to a touch, on a loaded machine.
inline constexpr auto kCalibStepLimit = std::chrono::seconds(40);

// Writes display.ini into the root: one 1024 x 768 monitor, the primary one.
void WriteOneMonitorDisplay(const std::filesystem::path& root);

// A place in the window as fractions of its width and height.
struct WindowPoint {
  double x = 0;
  double y = 0;
};

// A window's picture: width x height pixels, 0xRRGGBB, row by row.
struct WindowPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// True when the picture shows a target's red square within a few pixels of p.
bool ShowsTargetAt(const WindowPicture& picture, WindowPoint p);

class CalibWindowView {
 public:
  explicit CalibWindowView(std::string className) : className_(std::move(className)) {}

  // Waits until the window is there and its program gave a picture of it; nothing at the limit.
  std::optional<WindowPicture> WaitForPicture(std::chrono::milliseconds limit);
  // Waits until the window shows a target's red square at one of the points: the index of the first
  // such point; nothing when the limit passed first or the window went away (Gone()).
  std::optional<std::size_t> WaitForTargetAmong(const std::vector<WindowPoint>& points,
                                                std::chrono::milliseconds limit);
  // Waits until a picture of the window satisfies shows, or the limit passed or the window went away
  // (nothing then).
  std::optional<WindowPicture> WaitForPictureThat(const std::function<bool(const WindowPicture&)>& shows,
                                                  std::chrono::milliseconds limit);
  bool WaitForTargetAt(WindowPoint p, std::chrono::milliseconds limit) {
    return WaitForTargetAmong({p}, limit).has_value();
  }
  // Whether the window was found once and is no longer there.
  bool Gone() const { return gone_; }

  // Saves the last picture taken as name.png in the folder KV_PICTURE_DIR names (nothing when unset).
  void KeepLastPicture(const std::string& name) const;
  // What the last look found, for a failure's message.
  std::string LastLook() const { return lastLook_; }

 private:
  // One look at the window: its picture, or nothing (not there yet, gone, or no picture written).
  std::optional<WindowPicture> Look();

  std::string className_;
  HWND window_ = nullptr;
  bool gone_ = false;
  std::optional<WindowPicture> last_;
  std::string lastLook_ = "not looked yet";
};

// True when the picture shows the notice of a calibration being written: the window filled with the
// tooltip background colour and dark text right below its middle.
bool ShowsCalibrationNotice(const WindowPicture& picture);

// The raw points the simulated touch panel of the family gives for the places touched (the machine's
// simulated controllers have its default panel).
std::vector<kvsim::RawPoint> SimulatedRawPoints(kvsim::Family family, const std::vector<WindowPoint>& places);

// The machine's control command that holds the port's controller at p for ms milliseconds.
std::vector<std::string> HoldCommand(const std::string& port, WindowPoint p, int ms);

// Touches the targets from first on in turn, each once the window shows it (so once it has taken the
// touch before): touch(p) plays the hold at p and says whether the machine took the command. The
// picture that showed target k is kept as <pictureName>-<k> (KeepLastPicture). Fails with what the
// window showed when a target did not come within the limit.
::testing::AssertionResult TouchEachTargetWhenShown(CalibWindowView& window, const std::vector<WindowPoint>& targets,
                                                    std::size_t first, const std::function<bool(WindowPoint)>& touch,
                                                    const std::string& pictureName, std::chrono::milliseconds limit);

}  // namespace kvmachine::test
