// The window and the record file of a companion stand-in.
#include "companion_window.h"

#include <fstream>
#include <system_error>

#include "sysroot.h"

namespace kvcompanions {

namespace {

struct Companion {
  std::string name;
  UINT quitMessage = 0;
};

// The one companion this process runs. The window procedure can reach the name and quit message
// only through this global, so RunCompanionWindow fills it before the window is created.
Companion g_companion;

LRESULT CompanionProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Every message the procedure sees is recorded before it is handled, in decimal. For example,
  // WM_CLOSE (16) with both parameters 0 is written as "16 0 0".
  Record(g_companion.name, std::to_string(msg) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
  // A quitMessage of 0 leaves WM_CLOSE as the only way out; otherwise either message ends the
  // loop.
  if (msg == WM_CLOSE || (g_companion.quitMessage != 0 && msg == g_companion.quitMessage)) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

}  // namespace

std::filesystem::path RecordPath(const std::string& name) {
  return kvplat::RunDir() / "companions" / (name + ".log");
}

void Record(const std::string& name, const std::string& line) {
  const auto path = RecordPath(name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
}

int RunCompanionWindow(const std::string& name, const std::string& className, const std::string& title,
                       UINT quitMessage) {
  g_companion = Companion{name, quitMessage};
  const std::wstring cls = kvwin32::Utf8ToWide(className);
  const std::wstring text = kvwin32::Utf8ToWide(title);
  WNDCLASSW wc;
  wc.lpfnWndProc = CompanionProc;
  wc.lpszClassName = cls.c_str();
  if (!RegisterClassW(&wc)) return 2;
  HWND window = CreateWindowExW(0, cls.c_str(), text.c_str(), WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                                nullptr);
  if (!window) return 2;
  MSG msg;
  // GetMessageW returns 0 once PostQuitMessage has run and -1 on failure, and either one ends the
  // loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(window);
  return 0;
}

}  // namespace kvcompanions
