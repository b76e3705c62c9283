// Another program of the root, for the tests of windows across processes: it makes a top-level
// window of class argv[1] titled argv[2] (and one of class "TRightButton" with an empty title), writes
// "ready" with its handle, and reports every message its window gets on standard output.
//   WM_USER + 1  answers wParam * 2
//   WM_USER + 2  answers its window rectangle as left * 100000 + width
//   WM_USER + 3  answers whether it is visible
//   WM_USER + 4  sends WM_USER + 1 (wParam 5) to the window wParam names and answers its answer + 1
//   WM_USER + 8  never answers (a hung program)
//   WM_USER + 9  ends the program at once, without answering
//   WM_CLOSE     ends the message loop
#include <unistd.h>

#include <cstdio>
#include <string>

#include "windows.h"

namespace {

LRESULT PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg >= WM_USER || msg == WM_DISPLAYCHANGE) {
    std::printf("msg %u %llu %lld\n", msg, static_cast<unsigned long long>(wParam), static_cast<long long>(lParam));
    std::fflush(stdout);
  }
  switch (msg) {
    case WM_USER + 1: return static_cast<LRESULT>(wParam * 2);
    case WM_USER + 2: {
      RECT r;
      GetWindowRect(hwnd, &r);
      return static_cast<LRESULT>(r.left) * 100000 + (r.right - r.left);
    }
    case WM_USER + 3: return IsWindowVisible(hwnd);
    case WM_USER + 4: return SendMessageW(reinterpret_cast<HWND>(wParam), WM_USER + 1, 5, 0) + 1;
    case WM_USER + 8:
      for (;;) pause();
    case WM_USER + 9: _exit(3);
    case WM_CLOSE: PostQuitMessage(0); return 0;
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::wstring cls = kvwin32::Utf8ToWide(argv[1]);
  const std::wstring title = kvwin32::Utf8ToWide(argv[2]);
  WNDCLASSW wc;
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = cls.c_str();
  WNDCLASSW other;
  other.lpfnWndProc = PeerProc;
  other.lpszClassName = L"TRightButton";
  if (!RegisterClassW(&wc) || !RegisterClassW(&other)) return 2;
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, cls.c_str(), title.c_str(), WS_POPUPWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                              nullptr, nullptr, nullptr, nullptr);
  HWND empty = CreateWindowExW(0, L"TRightButton", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  if (!hwnd || !empty) return 2;
  std::printf("ready %llx\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)));
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  DestroyWindow(empty);
  DestroyWindow(hwnd);
  return 0;
}
