// Raw input from the machine's HID reports (a publisher in another process): WM_INPUT with a record read
// by size query then fill, the short buffer, the header alone, a handle that has expired; which
// registration takes which collection; registration errors.
#include <cstring>

#include "notify_fixture.h"

namespace kvwin32 {
namespace {

using testing::GuiWindow;
using testing::NotifyTest;
using testing::Seen;

// Writes each byte as two lowercase hex digits, high nibble first, so {0x01, 0xE8} becomes
// "0101"-style pairs such as "01e8"; a count of zero gives an empty string.
std::string Hex(const BYTE* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

// Reads a WM_INPUT record as the tablet calibration window does and writes what it holds:
// "<tag> hid size=<dwSizeHid> count=<dwCount> <hex of the reports>".
void NoteInput(Seen& seen, const std::string& tag, WPARAM wParam, LPARAM lParam) {
  const auto handle = reinterpret_cast<HRAWINPUT>(lParam);
  UINT size = 0;
  // The size query passes a null buffer and must return 0 with the full record size in size;
  // anything else is reported once and the record is not read.
  if (GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0) {
    seen.Add("size query failed");
    return;
  }
  std::vector<BYTE> buffer(size);
  const UINT got = GetRawInputData(handle, RID_INPUT, buffer.data(), &size, sizeof(RAWINPUTHEADER));
  const auto* raw = reinterpret_cast<const RAWINPUT*>(buffer.data());
  // The record is accepted only if the fill returned exactly the queried size, the header repeats
  // that size, the device type is HID, and both the header and the message wParam carry RIM_INPUT.
  if (got != size || raw->header.dwSize != size || raw->header.dwType != RIM_TYPEHID ||
      raw->header.wParam != RIM_INPUT || GET_RAWINPUT_CODE_WPARAM(wParam) != RIM_INPUT) {
    seen.Add("bad record");
    return;
  }
  // Every byte after the start of bRawData counts as report data, so a record with dwSizeHid=6 and
  // dwCount=2 yields 12 bytes of hex.
  const std::size_t reports = size - offsetof(RAWINPUT, data.hid.bRawData);
  seen.Add(tag + " hid size=" + std::to_string(raw->data.hid.dwSizeHid) + " count=" +
           std::to_string(raw->data.hid.dwCount) + " " + Hex(raw->data.hid.bRawData, reports));
}

class RawInputTest : public NotifyTest {};

TEST_F(RawInputTest, ReportsOfTheMachineArriveAsWmInput) {
  Seen seen;
  // Atomic because the window procedure writes it and the test body reads it once both reports
  // have been handled.
  std::atomic<LPARAM> firstHandle = 0;
  GuiWindow window([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg != WM_INPUT) return 0;
    // Only the first record's handle is kept, so it can be tried again once the second report has
    // come in.
    if (firstHandle == 0) firstHandle = l;
    const auto handle = reinterpret_cast<HRAWINPUT>(l);
    // A buffer one byte short, the header alone, a wrong header size.
    UINT size = 0;
    // The result of this query goes unchecked here; NoteInput repeats and checks it below.
    GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER));
    std::vector<BYTE> small(size);
    // One byte under the queried size must fail with -1 and ERROR_INSUFFICIENT_BUFFER rather than
    // write a partial record.
    UINT smaller = size - 1;
    SetLastError(0);
    const UINT shortResult = GetRawInputData(handle, RID_INPUT, small.data(), &smaller, sizeof(RAWINPUTHEADER));
    const DWORD shortError = GetLastError();
    RAWINPUTHEADER header{};
    UINT headerSize = sizeof(header);
    // RID_HEADER copies only the header; its dwSize must still equal the whole record size from
    // the query above.
    const UINT headerResult = GetRawInputData(handle, RID_HEADER, &header, &headerSize, sizeof(RAWINPUTHEADER));
    SetLastError(0);
    // A header size other than sizeof(RAWINPUTHEADER) must be rejected with
    // ERROR_INVALID_PARAMETER even on a size query.
    const UINT badHeader = GetRawInputData(handle, RID_INPUT, nullptr, &size, 16);
    const DWORD badHeaderError = GetLastError();
    // Each flag is 1 only when the result and the last error both match; std::to_string of a bool
    // gives "1" or "0".
    seen.Add("short=" + std::to_string(shortResult == static_cast<UINT>(-1) && shortError == ERROR_INSUFFICIENT_BUFFER) +
             " header=" + std::to_string(headerResult == sizeof(RAWINPUTHEADER) && header.dwSize == size) +
             " badheader=" + std::to_string(badHeader == static_cast<UINT>(-1) && badHeaderError == ERROR_INVALID_PARAMETER));
    // Run after the failed probes, so it also shows that they leave the handle readable.
    NoteInput(seen, "w", w, l);
    return 0;
  });
  StartMachine();
  const RAWINPUTDEVICE digitizer{0x0D, 0x04, 0, window.hwnd()};
  ASSERT_EQ(RegisterRawInputDevices(&digitizer, 1, sizeof(RAWINPUTDEVICE)), TRUE);
  EXPECT_EQ(Machine("subscribers 1"), "ok");
  // The page 13 and usage 4 given here in decimal are the 0x0D and 0x04 registered above, followed
  // by the report bytes in hex.
  EXPECT_EQ(Machine("hid \\\\?\\HID#KVT#1 13 4 0101e803d007"), "ok");
  // Each report adds two entries in order: the probe line, then the record line from NoteInput.
  EXPECT_EQ(seen.Next(), "short=1 header=1 badheader=1");
  EXPECT_EQ(seen.Next(), "w hid size=6 count=1 0101e803d007");
  // The second report differs from the first in one byte, so the two records can be told apart.
  EXPECT_EQ(Machine("hid \\\\?\\HID#KVT#1 13 4 0100e803d007"), "ok");
  EXPECT_EQ(seen.Next(), "short=1 header=1 badheader=1");
  EXPECT_EQ(seen.Next(), "w hid size=6 count=1 0100e803d007");

  // The first record's window procedure has returned before the second report was delivered: its
  // handle is gone.
  UINT size = 0;
  SetLastError(0);
  EXPECT_EQ(GetRawInputData(reinterpret_cast<HRAWINPUT>(firstHandle.load()), RID_INPUT, nullptr, &size,
                            sizeof(RAWINPUTHEADER)),
            static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(RawInputTest, EachCollectionGoesToItsRegistration) {
  Seen seen;
  GuiWindow touch([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_INPUT) NoteInput(seen, "touch", w, l);
    return 0;
  });
  GuiWindow page([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_INPUT) NoteInput(seen, "page", w, l);
    return 0;
  });
  StartMachine();
  // An exact usage registration takes that collection; the RIDEV_PAGEONLY entry with usage 0 takes
  // any other usage on page 0x0D.
  const RAWINPUTDEVICE devices[] = {
      {0x0D, 0x04, RIDEV_INPUTSINK, touch.hwnd()},
      {0x0D, 0x00, RIDEV_PAGEONLY, page.hwnd()},
  };
  ASSERT_EQ(RegisterRawInputDevices(devices, 2, sizeof(RAWINPUTDEVICE)), TRUE);
  EXPECT_EQ(Machine("subscribers 1"), "ok");
  // Page 1 matches neither registration, so no entry appears for it; the next two checks see only
  // the pen and the touch records.
  EXPECT_EQ(Machine("hid M 1 2 0201"), "ok");      // a mouse collection: nobody's
  EXPECT_EQ(Machine("hid P 13 2 0301"), "ok");     // a pen: the page registration's
  EXPECT_EQ(Machine("hid T 13 4 0401"), "ok");     // a touch screen: its own registration's
  EXPECT_EQ(seen.Next(), "page hid size=2 count=1 0301");
  EXPECT_EQ(seen.Next(), "touch hid size=2 count=1 0401");

  // A removal names no window; the page registration stays in place.
  const RAWINPUTDEVICE remove{0x0D, 0x04, RIDEV_REMOVE, nullptr};
  ASSERT_EQ(RegisterRawInputDevices(&remove, 1, sizeof(RAWINPUTDEVICE)), TRUE);
  EXPECT_EQ(Machine("hid T 13 4 0402"), "ok");     // now the page registration's
  EXPECT_EQ(seen.Next(), "page hid size=2 count=1 0402");
  // Nothing beyond the three expected records was delivered, the mouse report included.
  EXPECT_TRUE(seen.Empty());
}

TEST_F(RawInputTest, RecordOfSeveralReports) {
  Seen seen;
  GuiWindow window([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_INPUT) NoteInput(seen, "w", w, l);
    return 0;
  });
  const RAWINPUTDEVICE digitizer{0x0D, 0x04, 0, window.hwnd()};
  ASSERT_EQ(RegisterRawInputDevices(&digitizer, 1, sizeof(RAWINPUTDEVICE)), TRUE);
  // Two 6-byte reports back to back, matching the size 6 and count 2 passed below.
  const std::vector<BYTE> downThenUp = {1, 1, 0, 8, 0, 8, 1, 0, 0, 8, 0, 8};
  EXPECT_TRUE(DeliverRawHidInput("T", 0x0D, 0x04, 6, 2, downThenUp));
  EXPECT_EQ(seen.Next(), "w hid size=6 count=2 010100080008010000080008");
  // A count of 3 would need 18 bytes but only 12 are given, so delivery must fail.
  EXPECT_FALSE(DeliverRawHidInput("T", 0x0D, 0x04, 6, 3, downThenUp));
  // No registration covers page 0x01 usage 0x02 here, so this delivery is expected to fail too.
  EXPECT_FALSE(DeliverRawHidInput("T", 0x01, 0x02, 6, 2, downThenUp));
}

TEST_F(RawInputTest, BadRegistrationsChangeNothing) {
  Seen seen;
  GuiWindow window([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_INPUT) NoteInput(seen, "w", w, l);
    return 0;
  });
  const HWND hwnd = window.hwnd();
  // A handle value that names no window, used to get ERROR_INVALID_HANDLE rather than
  // ERROR_INVALID_PARAMETER.
  const HWND gone = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x77));
  const RAWINPUTDEVICE good{0x0D, 0x04, 0, hwnd};
  struct Case {
    const char* what;
    RAWINPUTDEVICE device;
    UINT size;
    DWORD error;
  };
  const Case cases[] = {
      {"record size of another layout", good, 12, ERROR_INVALID_PARAMETER},
      {"window following the focus", {0x0D, 0x04, 0, nullptr}, sizeof(RAWINPUTDEVICE), ERROR_INVALID_PARAMETER},
      {"sink without a window", {0x0D, 0x04, RIDEV_INPUTSINK, nullptr}, sizeof(RAWINPUTDEVICE), ERROR_INVALID_PARAMETER},
      {"removal naming a window", {0x0D, 0x04, RIDEV_REMOVE, hwnd}, sizeof(RAWINPUTDEVICE), ERROR_INVALID_PARAMETER},
      {"page only with a usage", {0x0D, 0x04, RIDEV_PAGEONLY, hwnd}, sizeof(RAWINPUTDEVICE), ERROR_INVALID_PARAMETER},
      {"usage 0 without page only", {0x0D, 0x00, 0, hwnd}, sizeof(RAWINPUTDEVICE), ERROR_INVALID_PARAMETER},
      {"unknown flag", {0x0D, 0x04, 0x4000, hwnd}, sizeof(RAWINPUTDEVICE), ERROR_INVALID_PARAMETER},
      {"window that does not exist", {0x0D, 0x04, 0, gone}, sizeof(RAWINPUTDEVICE), ERROR_INVALID_HANDLE},
  };
  // Pairing each bad entry with a valid one checks that the call is all or nothing: it fails with
  // the case's error and registers neither entry.
  for (const auto& c : cases) {
    // The bad record follows a good one: neither takes effect.
    const RAWINPUTDEVICE both[] = {good, c.device};
    SetLastError(0);
    EXPECT_EQ(RegisterRawInputDevices(both, 2, c.size), FALSE) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  SetLastError(0);
  // A null array and a zero count must both fail; the last error is checked only after the second
  // call.
  EXPECT_EQ(RegisterRawInputDevices(nullptr, 1, sizeof(RAWINPUTDEVICE)), FALSE);
  EXPECT_EQ(RegisterRawInputDevices(&good, 0, sizeof(RAWINPUTDEVICE)), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Delivery fails because no call in the loop left the valid registration in place.
  EXPECT_FALSE(DeliverRawHidInput("T", 0x0D, 0x04, 1, 1, {1}));

  UINT size = 0;
  SetLastError(0);
  // A handle value never issued for a record must fail with ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetRawInputData(reinterpret_cast<HRAWINPUT>(static_cast<std::uintptr_t>(0x5)), RID_INPUT, nullptr, &size,
                            sizeof(RAWINPUTHEADER)),
            static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // 0x1234 is neither RID_INPUT nor RID_HEADER; the null size pointer below must fail as well, and
  // the error is read only after both calls.
  EXPECT_EQ(GetRawInputData(nullptr, 0x1234, nullptr, &size, sizeof(RAWINPUTHEADER)), static_cast<UINT>(-1));
  EXPECT_EQ(GetRawInputData(nullptr, RID_INPUT, nullptr, nullptr, sizeof(RAWINPUTHEADER)), static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kvwin32
