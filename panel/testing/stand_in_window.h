// A window of the test's own process that plays a companion program (the right-click tool, the gesture
// tool): found by its class and title, it records the messages that reach it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "windows.h"

namespace kvpaneltest {

// One message a stand-in window received.
struct Received {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const Received&) const = default;
};

// A window of this process that plays a companion: found by its class and title, it records the
// messages posted to it.
class StandInWindow {
 public:
  StandInWindow(const std::string& className, const std::string& title);
  ~StandInWindow();
  StandInWindow(const StandInWindow&) = delete;
  StandInWindow& operator=(const StandInWindow&) = delete;
  HWND handle() const { return handle_; }
  // What arrived so far, the window's queue handled first; WM_NULL and the like excluded.
  std::vector<Received> received();

 private:
  std::shared_ptr<std::vector<Received>> received_ = std::make_shared<std::vector<Received>>();
  HWND handle_ = nullptr;
};

// Handles what waits in this thread's queues (posted messages, the toolkit's events).
void Pump();

}  // namespace kvpaneltest
