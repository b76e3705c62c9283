// The control device from another process: the Win32 calls of this process reach a Vega's control
// device that a helper process serves (the driver, a simulated controller, the device server).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "helper_process.h"
#include "kvshared.h"
#include "sysroot.h"
#include "windows.h"

namespace {

constexpr DWORD ControlCode(DWORD index) { return 0x223C00 + 4 * index; }
constexpr DWORD kComNumber = 16;       // a generic parameter, read-only in effect: the port the device sits on
constexpr DWORD kBeepFreq = 24;        // a generic parameter, read and written
constexpr DWORD kWaitTouchEvent = 18;  // 0x223C48

class ControlCrossProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<kvdeviotest::HelperProcess>(KVCOMTCH_TEST_SERVER, std::vector<std::string>{},
                                                             root_.path());
    ASSERT_EQ(machine_->ReadLine(), "ready");
  }
  void TearDown() override { EXPECT_EQ(machine_->Finish(), 0); }

  static std::string ControlName() { return std::string("\\\\.\\") + KV_API_VEGA_SERIAL + "0"; }

  HANDLE Open() {
    return CreateFileA(ControlName().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
  }

  // A named parameter, read or written synchronously through an overlapped handle.
  static BOOL Parameter(HANDLE h, DWORD index, std::uint32_t* read, std::uint32_t write, bool isWrite) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD bytes = 0;
    BOOL ok = isWrite ? DeviceIoControl(h, ControlCode(index), &write, 4, nullptr, 0, &bytes, &ov)
                      : DeviceIoControl(h, ControlCode(index), nullptr, 0, read, 4, &bytes, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &bytes, TRUE);
    const DWORD error = GetLastError();
    CloseHandle(ov.hEvent);
    SetLastError(error);
    return ok;
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<kvdeviotest::HelperProcess> machine_;
};

struct TouchWait {
  TouchWait() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~TouchWait() { CloseHandle(ov.hEvent); }
  BOOL Send(HANDLE h) { return DeviceIoControl(h, ControlCode(kWaitTouchEvent), nullptr, 0, &code, 4, nullptr, &ov); }
  OVERLAPPED ov{};
  std::uint32_t code = 0xFFFFFFFF;
};

TEST_F(ControlCrossProcessTest, ParametersTouchEventsCancelAndRemoval) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();

  std::uint32_t value = 0;
  ASSERT_TRUE(Parameter(h, kComNumber, &value, 0, false)) << GetLastError();
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(Parameter(h, kBeepFreq, nullptr, 1500, true)) << GetLastError();
  EXPECT_TRUE(Parameter(h, kBeepFreq, &value, 0, false));
  EXPECT_EQ(value, 1500u);

  // A wait kept pending until a finger touches the simulated controller.
  TouchWait touched;
  ASSERT_FALSE(touched.Send(h));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_EQ(machine_->Command("waits 1"), "ok");
  ASSERT_EQ(machine_->Command("touch"), "ok");
  DWORD bytes = 0;
  EXPECT_TRUE(GetOverlappedResult(h, &touched.ov, &bytes, TRUE)) << GetLastError();
  EXPECT_EQ(bytes, 4u);
  EXPECT_NE(touched.code, 0xFFFFFFFFu);

  // Waits the driver completes the moment it has queued them, racing the call: pending all the same, as
  // the driver did not complete them in its dispatch routine. The helper signals only a queued wait.
  for (std::uint32_t event = 0; event < 8; ++event) {
    machine_->Send("signal " + std::to_string(event % 4));
    TouchWait raced;
    const BOOL atOnce = raced.Send(h);
    const DWORD error = GetLastError();
    if (atOnce || error != ERROR_IO_PENDING) {
      machine_->Kill();  // its signal would wait for a queued wait forever
      CloseHandle(h);
      FAIL() << "event " << event << ": returned " << atOnce << " with error " << error;
    }
    ASSERT_EQ(machine_->ReadLine(), "ok");
    EXPECT_TRUE(GetOverlappedResult(h, &raced.ov, &bytes, TRUE)) << GetLastError();
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(raced.code, event % 4);
  }

  // One cancelled with CancelIo. A wait that finds the event the driver keeps for a second completes at
  // once; the next one pends.
  TouchWait cancelled;
  while (cancelled.Send(h)) {
  }
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_EQ(machine_->Command("waits 1"), "ok");
  EXPECT_TRUE(CancelIo(h));
  EXPECT_FALSE(GetOverlappedResult(h, &cancelled.ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(machine_->Command("waits 0"), "ok");

  // A client that dies with a wait pending: the driver's wait goes with it.
  {
    kvdeviotest::HelperProcess client(DEVIO_TEST_SERVER, {"client", ControlName(), std::to_string(ControlCode(kWaitTouchEvent))},
                                      root_.path());
    ASSERT_EQ(client.ReadLine(), "pending");
    ASSERT_EQ(machine_->Command("waits 1"), "ok");
    client.Kill();
  }
  EXPECT_EQ(machine_->Command("waits 0"), "ok");

  // Removal: the pending wait fails, so does every later request, and the name no longer opens.
  TouchWait failed;
  while (failed.Send(h)) {
  }
  ASSERT_EQ(machine_->Command("waits 1"), "ok");
  ASSERT_EQ(machine_->Command("remove"), "ok");
  EXPECT_FALSE(GetOverlappedResult(h, &failed.ov, &bytes, TRUE));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(Parameter(h, kBeepFreq, &value, 0, false));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(CloseHandle(h));
}

}  // namespace
