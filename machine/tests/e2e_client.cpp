// A program of the package's kind for the end-to-end tests: it reaches the machine's control devices
// through the Win32 layer only (CreateFileA, DeviceIoControl, overlapped waits), in a process of its
// own. It reads one command per input line and answers each with one line:
//
//   open NAME                    CreateFileA("\\.\NAME", overlapped)           -> ok | error E
//   get INDEX                    read a named parameter (4 bytes)              -> ok VALUE | error E
//   set INDEX VALUE              write a named parameter (4 bytes)             -> ok | error E
//   setmany INDEX FROM COUNT     writes FROM .. FROM+COUNT-1 one after another, printing "acked V"
//                                after each acknowledged write                 -> done | error E
//   points X1 Y1 X2 Y2 ...       ReloadCalibPoints with the given raw points   -> ok | error E
//   getpoints                    the 204-byte point set                        -> ok COUNT X1 Y1 ...
//   wait                         WaitTouchEvent sent overlapped                -> pending | ok CODE | error E
//   result MS                    the pending wait's outcome within MS          -> ok CODE | error E | timeout
//   close                        CloseHandle                                   -> ok
// E is the Win32 error number.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "windows.h"

namespace {

constexpr DWORD Code(DWORD index) { return 0x223C00 + 4 * index; }
constexpr DWORD kWaitTouchEvent = 18;
constexpr DWORD kReloadCalibPoints = 21;

HANDLE g_device = INVALID_HANDLE_VALUE;
HANDLE g_event = nullptr;
OVERLAPPED g_wait{};
DWORD g_waitResult = 0;
bool g_waitPending = false;

void Say(const std::string& line) {
  std::cout << line << std::endl;
}

std::string Failure() { return "error " + std::to_string(GetLastError()); }

// A synchronous request on the overlapped handle: issued with an event of its own and waited for.
bool Request(DWORD code, std::vector<std::uint8_t> input, std::vector<std::uint8_t>* output, DWORD outLength) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  std::vector<std::uint8_t> out(outLength);
  DWORD bytes = 0;
  BOOL ok = DeviceIoControl(g_device, code, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                            out.empty() ? nullptr : out.data(), outLength, &bytes, &overlapped);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(g_device, &overlapped, &bytes, TRUE);
  const DWORD error = GetLastError();
  CloseHandle(event);
  SetLastError(error);
  if (ok && output) {
    out.resize(bytes);
    *output = out;
  }
  return ok;
}

std::vector<std::uint8_t> Dword(DWORD value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 24)};
}

DWORD FromBytes(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  DWORD value = 0;
  for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) value |= static_cast<DWORD>(bytes[at + i]) << (8 * i);
  return value;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "open") {
      std::string name;
      in >> name;
      g_device = CreateFileA(("\\\\.\\" + name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
      Say(g_device == INVALID_HANDLE_VALUE ? Failure() : "ok");
    } else if (command == "get") {
      DWORD index = 0;
      in >> index;
      std::vector<std::uint8_t> out;
      Say(Request(Code(index), {}, &out, 4) ? "ok " + std::to_string(FromBytes(out, 0)) : Failure());
    } else if (command == "set") {
      DWORD index = 0, value = 0;
      in >> index >> value;
      Say(Request(Code(index), Dword(value), nullptr, 0) ? "ok" : Failure());
    } else if (command == "setmany") {
      DWORD index = 0, from = 0, count = 0;
      in >> index >> from >> count;
      bool ok = true;
      for (DWORD value = from; ok && value < from + count; ++value) {
        ok = Request(Code(index), Dword(value), nullptr, 0);
        if (ok) Say("acked " + std::to_string(value));
      }
      Say(ok ? "done" : Failure());
    } else if (command == "points") {
      std::vector<DWORD> values;
      DWORD value = 0;
      while (in >> value) values.push_back(value);
      std::vector<std::uint8_t> input = Dword(static_cast<DWORD>(values.size() / 2));
      for (DWORD v : values) {
        auto bytes = Dword(v);
        input.insert(input.end(), bytes.begin(), bytes.end());
      }
      Say(Request(Code(kReloadCalibPoints), input, nullptr, 0) ? "ok" : Failure());
    } else if (command == "getpoints") {
      std::vector<std::uint8_t> out;
      if (!Request(Code(kReloadCalibPoints), {}, &out, 204)) {
        Say(Failure());
        continue;
      }
      std::string text = "ok";
      const DWORD count = FromBytes(out, 0);
      text += " " + std::to_string(count);
      for (DWORD i = 0; i < 2 * count && 4 + 4 * i < out.size(); ++i) text += " " + std::to_string(FromBytes(out, 4 + 4 * i));
      Say(text);
    } else if (command == "wait") {
      if (!g_event) g_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      g_wait = {};
      g_wait.hEvent = g_event;
      DWORD bytes = 0;
      if (DeviceIoControl(g_device, Code(kWaitTouchEvent), nullptr, 0, &g_waitResult, 4, &bytes, &g_wait)) {
        Say("ok " + std::to_string(g_waitResult));
      } else if (GetLastError() == ERROR_IO_PENDING) {
        g_waitPending = true;
        Say("pending");
      } else {
        Say(Failure());
      }
    } else if (command == "result") {
      DWORD ms = 0;
      in >> ms;
      if (!g_waitPending) {
        Say("error no wait pending");
        continue;
      }
      if (WaitForSingleObject(g_event, ms) != WAIT_OBJECT_0) {
        Say("timeout");
        continue;
      }
      g_waitPending = false;
      DWORD bytes = 0;
      Say(GetOverlappedResult(g_device, &g_wait, &bytes, FALSE) ? "ok " + std::to_string(g_waitResult) : Failure());
    } else if (command == "close") {
      CloseHandle(g_device);
      g_device = INVALID_HANDLE_VALUE;
      Say("ok");
    } else {
      Say("error unknown command");
    }
  }
  return 0;
}
