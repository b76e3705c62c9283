// Basic Win32 types, written for the package's programs: integer types of fixed width, handles,
// points and rectangles, window messages as they travel through the queue.
#pragma once

#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = int;
using CHAR = char;
using WCHAR = wchar_t;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using LPVOID = void*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using HANDLE = void*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// A window handle. Handles are numbers given out by the window table and never reused while a
// process runs, so a stale handle finds no window instead of a wrong one.
struct HWND__;
using HWND = HWND__*;

// A registry key handle; the predefined roots are fixed numbers, as on the platform.
struct HKEY__;
using HKEY = HKEY__*;
#define KV_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(v)))
#define HKEY_CLASSES_ROOT KV_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER KV_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE KV_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS KV_PREDEFINED_HKEY(0x80000003u)

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};
using LPMSG = MSG*;

inline WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
