// Stand-in windows of the companion programs (see the header).
#include "stand_in_window.h"

#include "vcl.h"

namespace kvpaneltest {

StandInWindow::StandInWindow(const std::string& className, const std::string& title) {
  // The procedure holds its own share of the vector, so recording does not depend on this object's
  // members still existing.
  auto received = received_;
  handle_ = kvwin32::CreateLocalWindow(className, title, [received](HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Only application-range messages and display changes are kept; creation, painting and other
    // system messages are dropped.
    if (msg >= WM_USER || msg == WM_DISPLAYCHANGE) received->push_back({msg, wParam, lParam});
    return LRESULT{0};
  });
}

StandInWindow::~StandInWindow() { DestroyWindow(handle_); }

std::vector<Received> StandInWindow::received() {
  Pump();
  return *received_;
}

void Pump() {
  for (int i = 0; i < 3; ++i) Application->ProcessMessages();
}

}  // namespace kvpaneltest
