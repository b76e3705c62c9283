// Message boxes: the test hook, the presenter of the GUI layer, and the fallback on standard error.
#include <cstdio>
#include <mutex>
#include <utility>

#include "winuser.h"

namespace kvwin32 {
namespace {

// Process-wide handlers: a test hook, which wins, and the GUI layer's presenter.
struct MessageBoxState {
  std::mutex lock;  // guards hook and presenter
  MessageBoxHandler hook;
  MessageBoxHandler presenter;
};

MessageBoxState& State() {
  static MessageBoxState state;
  return state;
}

int ShowBox(const MessageBoxRequest& request) {
  MessageBoxHandler handler;
  {
    std::lock_guard guard(State().lock);
    // The handler is copied under the lock and called after it is released, so a handler showing a
    // box holds no lock while it waits.
    handler = State().hook ? State().hook : State().presenter;
  }
  if (handler) return handler(request);
  // With neither set, the box becomes a line on standard error and gets its default answer.
  return WriteMessageBoxLine(request);
}

}  // namespace

int WriteMessageBoxLine(const MessageBoxRequest& request) {
  std::fprintf(stderr, "[message box] %s: %s\n", request.caption.c_str(), request.text.c_str());
  return DefaultMessageBoxAnswer(request.type);
}

MessageBoxHandler SetMessageBoxPresenter(MessageBoxHandler presenter) {
  std::lock_guard guard(State().lock);
  // Returns the presenter it replaces, so the caller can restore it.
  return std::exchange(State().presenter, std::move(presenter));
}

ScopedMessageBoxHook::ScopedMessageBoxHook(MessageBoxHandler hook) {
  std::lock_guard guard(State().lock);
  previous_ = std::move(State().hook);
  State().hook = std::move(hook);
}

ScopedMessageBoxHook::~ScopedMessageBoxHook() {
  std::lock_guard guard(State().lock);
  State().hook = std::move(previous_);
}

int DefaultMessageBoxAnswer(UINT type) {
  static const int kButtons[][3] = {
      {IDOK, IDOK, IDOK},             // MB_OK
      {IDOK, IDCANCEL, IDCANCEL},     // MB_OKCANCEL
      {IDABORT, IDRETRY, IDIGNORE},   // MB_ABORTRETRYIGNORE
      {IDYES, IDNO, IDCANCEL},        // MB_YESNOCANCEL
      {IDYES, IDNO, IDNO},            // MB_YESNO
      {IDRETRY, IDCANCEL, IDCANCEL},  // MB_RETRYCANCEL
  };
  // The row comes from the button-set bits and the column from the default-button bits: MB_YESNO
  // with MB_DEFBUTTON2 gives row 4, column 1, so IDNO; an unknown set answers IDOK, and a default
  // past the third button answers the first.
  const UINT set = type & MB_TYPEMASK;
  if (set >= std::size(kButtons)) return IDOK;
  const UINT def = (type & MB_DEFMASK) >> 8;
  return kButtons[set][def < 3 ? def : 0];
}

std::string WideToUtf8(const wchar_t* text) {
  std::string out;
  if (!text) return out;
  for (; *text; ++text) {
    auto c = static_cast<char32_t>(*text);
    // Each wchar_t is taken as one code point; surrogates and values past U+10FFFF become U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 gives 0xC3 0xA9, from 0xC0 | 0x03 and 0x80 | 0x29.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The count of bytes after the lead byte is 0 for 0xxxxxxx, 1 for 110xxxxx, 2 for 1110xxxx and
    // 3 for 11110xxx; it is -1 for a continuation byte or a higher lead.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // For extra 0 the added 1 makes the test i >= size, which never holds here; otherwise it
    // catches a sequence cut off by the end. Each bad byte yields one U+FFFD and moves on one
    // byte.
    if (extra < 0 || i + extra >= text.size() + (extra == 0 ? 1 : 0)) {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    // 0x3F >> extra keeps the lead byte's payload bits (0x1F, 0x0F or 0x07); for 0xC3 0xA9, c is
    // 0x03 and then 0xE9.
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok) {
      out += L'\xFFFD';
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
  return out;
}

}  // namespace kvwin32

int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  // A null text becomes empty and a null caption becomes "Error".
  kvwin32::MessageBoxRequest request{hWnd, lpText ? lpText : "", lpCaption ? lpCaption : "Error", uType};
  return kvwin32::ShowBox(request);
}

int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  // The wide texts are turned into UTF-8, so both entries build the same request.
  kvwin32::MessageBoxRequest request{hWnd, kvwin32::WideToUtf8(lpText),
                                     lpCaption ? kvwin32::WideToUtf8(lpCaption) : "Error", uType};
  return kvwin32::ShowBox(request);
}
