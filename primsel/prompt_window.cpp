// The prompt: a white topmost popup over the primary monitor with the centred request to touch it, and
// its window procedure (Esc or closing the window ends the run).
#include <cstdint>

#include "primsel.h"

namespace {

constexpr wchar_t kClassName[] = L"KVPRIMSEL";
constexpr wchar_t kTitle[] = L"Korvanta";
constexpr wchar_t kPromptText[kTextLength] = L"Please Touch on the Main Display";
constexpr int kTextWidth = 300;
constexpr int kTextHeight = 20;
constexpr int kTextId = 2;

}  // namespace

HWND CreatePromptWindow(HINSTANCE instance) {
  WNDCLASSW windowClass;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = PromptWndProc;
  windowClass.hInstance = instance;
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = kClassName;
  if (!RegisterClassW(&windowClass)) return nullptr;

  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  promptWindow = CreateWindowExW(WS_EX_TOPMOST, kClassName, kTitle, WS_POPUPWINDOW, 0, 0, width, height, nullptr,
                                 nullptr, instance, nullptr);
  if (!promptWindow) {
    UnregisterClassW(kClassName, instance);
    return nullptr;
  }
  CreateWindowExW(0, L"STATIC", kPromptText, WS_CHILD | WS_VISIBLE | SS_CENTER, width / 2 - kTextWidth / 2,
                  height / 2 - kTextHeight / 2, kTextWidth, kTextHeight, promptWindow,
                  reinterpret_cast<HMENU>(static_cast<std::intptr_t>(kTextId)), instance, nullptr);
  ShowWindow(promptWindow, SW_SHOW);
  ShowCursor(FALSE);
  return promptWindow;
}

LRESULT PromptWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:  // the user closed the prompt, or a worker ends the run after a selection
      PostQuitMessage(0);
      return 1;
    case WM_KEYUP:  // Esc ends the run; every other key is swallowed
      if (wParam == VK_ESCAPE) PostQuitMessage(0);
      return 1;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
