// Device files against a driver loaded in the test process (the in-process route).
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "clock.h"
#include "devio_test_driver.h"
#include "sysroot.h"
#include "windows.h"

namespace {

using kvdeviotest::IOCTL_DEVIO_ECHO;
using kvdeviotest::IOCTL_DEVIO_FAIL;
using kvdeviotest::IOCTL_DEVIO_PEND;

// Each test gets a freshly reset kernel with the test driver loaded, and TearDown fails the test
// if the open-handle count differs from the start, so every test must close what it opens.
class DeviceIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handlesBefore_ = kvwin32::OpenHandleCount();
    // Resetting before loading clears devices and requests a previous test may have left behind.
    kvdeviotest::ResetKernel();
    ASSERT_TRUE(kvdeviotest::LoadDriver());
  }
  void TearDown() override {
    EXPECT_EQ(kvwin32::OpenHandleCount(), handlesBefore_);
    kvdeviotest::ResetKernel();
  }

  // Opens the test device; the default flag makes it overlapped, while 0 gives a handle whose
  // calls wait for completion.
  HANDLE Open(DWORD flags = FILE_FLAG_OVERLAPPED) {
    HANDLE h = CreateFileA(kvdeviotest::kDeviceName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, flags, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return h;
  }

  // Spins, yielding, until the driver holds at least n requests it has not completed.
  static void WaitUntilPending(int n) {
    while (kvdeviotest::PendingCount() < n) std::this_thread::yield();
  }

  // Members are constructed before SetUp runs and destroyed after TearDown, so they span the whole
  // test.
  kvplat::ScopedSystemRoot root_;
  kvplat::ScopedVirtualClock clock_;

 private:
  std::size_t handlesBefore_ = 0;
};

// An overlapped request with its own event and 4-byte result.
struct Pending {
  // Manual-reset and created signalled, so a test can see that issuing a request reset it.
  Pending() { ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr); }
  ~Pending() { CloseHandle(ov.hEvent); }
  // Value-initialised, so Internal and the offsets start at zero.
  OVERLAPPED ov{};
  std::uint32_t value = 0;
};

TEST_F(DeviceIoTest, OpenSendCloseInOrder) {
  HANDLE h = Open(0);
  const char in[] = "hello";
  char out[16] = {};
  // 99 is a marker that shows whether the call wrote the count.
  DWORD bytes = 99;
  EXPECT_TRUE(DeviceIoControl(h, IOCTL_DEVIO_ECHO, const_cast<char*>(in), sizeof in, out, sizeof out, &bytes, nullptr));
  // The echo returns the whole input, terminator included: 6 bytes.
  EXPECT_EQ(bytes, sizeof in);
  EXPECT_STREQ(out, "hello");
  EXPECT_TRUE(CloseHandle(h));
  // The driver saw create, then cleanup and close during CloseHandle, in that order.
  EXPECT_EQ(kvdeviotest::TakeLog(), (std::vector<std::string>{"create", "cleanup", "close"}));
  // A closed handle is rejected before anything reaches the driver.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_DEVIO_ECHO, nullptr, 0, nullptr, 0, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceIoTest, NamesThatDoNotOpen) {
  struct Case {
    const char* name;
    DWORD disposition;
    DWORD error;
  };
  const Case cases[] = {
      {"\\\\.\\NoSuchDevice0", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},  // neither here nor at a server
      {"C:\\file.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"\\\\.\\", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {kvdeviotest::kDeviceName, CREATE_ALWAYS, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateFileA(c.name, GENERIC_READ, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  HANDLE wide = CreateFileW(L"\\\\?\\KvDevioTest0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(wide, INVALID_HANDLE_VALUE);
  CloseHandle(wide);
}

// A device file keeps the name it was opened by, as given; other handles have none.
TEST_F(DeviceIoTest, DeviceFilesKnowTheNameTheyWereOpenedBy) {
  HANDLE narrow = Open(0);
  HANDLE wide = CreateFileW(L"\\\\?\\kvdeviotest0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(wide, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(kvwin32::DeviceNameOfHandle(narrow), std::optional<std::string>(kvdeviotest::kDeviceName));
  // The name is kept exactly as typed, case and prefix included, not replaced by the form used at
  // load.
  EXPECT_EQ(kvwin32::DeviceNameOfHandle(wide), std::optional<std::string>("\\\\?\\kvdeviotest0"));
  EXPECT_EQ(kvwin32::DeviceNameOfHandle(event), std::nullopt);
  CloseHandle(event);
  CloseHandle(wide);
  CloseHandle(narrow);
  // Once closed the handle is unknown, so it has no name.
  EXPECT_EQ(kvwin32::DeviceNameOfHandle(narrow), std::nullopt);
}

TEST_F(DeviceIoTest, DriverFailuresBecomeLastErrors) {
  HANDLE h = Open(0);
  struct Case {
    DWORD code;
    std::uint32_t input;  // the status IOCTL_DEVIO_FAIL completes with
    DWORD inputSize;
    DWORD outputSize;
    DWORD error;
  };
  const Case cases[] = {
      {IOCTL_DEVIO_FAIL, 0xC0000120, 4, 0, ERROR_OPERATION_ABORTED},
      {IOCTL_DEVIO_FAIL, 0xC00000BB, 4, 0, ERROR_NOT_SUPPORTED},
      {IOCTL_DEVIO_FAIL, 0xC0000001, 4, 0, ERROR_GEN_FAILURE},
      {IOCTL_DEVIO_ECHO, 0, 4, 2, ERROR_INSUFFICIENT_BUFFER},   // STATUS_BUFFER_TOO_SMALL
      {IOCTL_DEVIO_PEND, 0, 0, 2, ERROR_INSUFFICIENT_BUFFER},   // STATUS_INVALID_BUFFER_SIZE
      {0x00220000, 0, 0, 0, ERROR_INVALID_FUNCTION},            // STATUS_INVALID_DEVICE_REQUEST
  };
  for (const auto& c : cases) {
    std::uint32_t input = c.input;
    std::uint8_t out[8] = {};
    DWORD bytes = 99;
    // Cleared so each expected error must come from this call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DeviceIoControl(h, c.code, &input, c.inputSize, out, c.outputSize, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), c.error) << std::hex << c.code << " " << c.input;
    // A failure also resets the count from the 99 marker to 0.
    EXPECT_EQ(bytes, 0u);
  }
  CloseHandle(h);
}

// A request the driver kept and completed a moment later, racing the call, is still pending to the
// caller: "completed at once" means completed by the dispatch routine. Whichever side wins the race, the
// call reports ERROR_IO_PENDING and the event carries the result.
TEST_F(DeviceIoTest, RequestKeptThenCompletedRacingTheCallIsPending) {
  HANDLE h = Open();
  // Twenty rounds give both orders of the race a chance; each round completes with its own number
  // so a value left from an earlier round is caught.
  for (std::uint32_t round = 1; round <= 20; ++round) {
    Pending p;
    auto completer = std::async(std::launch::async, [round] {
      WaitUntilPending(1);
      // Returns how many pending requests it completed; exactly one is expected.
      return kvdeviotest::CompletePending(round);
    });
    // With an OVERLAPPED the byte count may be null; the count is read later through
    // GetOverlappedResult.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_DEVIO_PEND, nullptr, 0, &p.value, 4, nullptr, &p.ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(completer.get(), 1);
    DWORD bytes = 0;
    // Waits (TRUE), so the round ends only after the result is in p.value.
    EXPECT_TRUE(GetOverlappedResult(h, &p.ov, &bytes, TRUE));
    EXPECT_EQ(p.value, round);
  }
  CloseHandle(h);
}

TEST_F(DeviceIoTest, OverlappedPendingThenCompleted) {
  HANDLE h = Open();
  Pending p;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_DEVIO_PEND, nullptr, 0, &p.value, 4, nullptr, &p.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(p.ov.hEvent, 0), WAIT_TIMEOUT) << "the event is reset when the request is issued";
  DWORD bytes = 99;
  // Asking without waiting while the request is still pending gives ERROR_IO_INCOMPLETE instead of
  // a result.
  EXPECT_FALSE(GetOverlappedResult(h, &p.ov, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  // The panel's pattern: a stop event first, then the request's event; timeouts on the virtual clock.
  HANDLE stop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE both[2] = {stop, p.ov.hEvent};
  auto waiter = std::async(std::launch::async, [&both] { return WaitForMultipleObjects(2, both, FALSE, 500); });
  // Waits until the waiter thread is inside its timed wait, so the clock advance below counts
  // against its 500 ms.
  kvplat::WaitForTimedWaiters(1);
  // One millisecond short of the timeout, so only the completion can end the wait.
  clock_.AdvanceMs(499);
  EXPECT_EQ(kvdeviotest::CompletePending(0x1234), 1);
  // Index 1 is the request's event; the stop event was never signalled.
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0 + 1);
  EXPECT_TRUE(GetOverlappedResult(h, &p.ov, &bytes, FALSE));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(p.value, 0x1234u);
  CloseHandle(stop);
  CloseHandle(h);
}

// Completed by the dispatch routine: a success signals the event, a failure returns its error and leaves
// the event unsignalled (it was reset when the request was issued), as the system does.
TEST_F(DeviceIoTest, OverlappedCompletedAtOnceSignalsTheEventOnlyOnSuccess) {
  HANDLE h = Open();
  struct Case {
    DWORD code;
    std::uint32_t input;
    BOOL result;
    DWORD error;
    DWORD signalled;  // WaitForSingleObject(event, 0) afterwards
  };
  // Each case gets a fresh Pending whose event starts signalled, so an unsignalled event
  // afterwards shows the call reset it.
  for (const Case c : {Case{IOCTL_DEVIO_ECHO, 7, TRUE, ERROR_SUCCESS, WAIT_OBJECT_0},
                       Case{IOCTL_DEVIO_FAIL, 0xC00000BB, FALSE, ERROR_NOT_SUPPORTED, WAIT_TIMEOUT},
                       Case{0x00220000, 0, FALSE, ERROR_INVALID_FUNCTION, WAIT_TIMEOUT}}) {
    SCOPED_TRACE(c.code);
    Pending p;  // its event starts signalled
    DWORD bytes = 99;
    std::uint32_t input = c.input;
    EXPECT_EQ(DeviceIoControl(h, c.code, &input, 4, &p.value, 4, &bytes, &p.ov), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(WaitForSingleObject(p.ov.hEvent, 0), c.signalled);
    // The OVERLAPPED keeps the outcome the call returned, so querying it without waiting agrees,
    // last error included.
    EXPECT_EQ(GetOverlappedResult(h, &p.ov, &bytes, FALSE), c.result);
    EXPECT_EQ(GetLastError(), c.error);
  }
  CloseHandle(h);
}

TEST_F(DeviceIoTest, CancelIoAbortsTheThreadsRequests) {
  HANDLE h = Open();
  Pending mine, other;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_DEVIO_PEND, nullptr, 0, &mine.value, 4, nullptr, &mine.ov));
  // The other thread issues its request and has ended by the time join returns.
  std::thread([&] { DeviceIoControl(h, IOCTL_DEVIO_PEND, nullptr, 0, &other.value, 4, nullptr, &other.ov); }).join();
  EXPECT_EQ(kvdeviotest::TakeLog(), (std::vector<std::string>{"create", "cancel"}))
      << "the other thread's request went when the thread ended";
  EXPECT_TRUE(CancelIo(h));
  DWORD bytes = 99;
  // Waits for the cancellation to land before reading the error.
  EXPECT_FALSE(GetOverlappedResult(h, &mine.ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(kvdeviotest::TakeLog(), (std::vector<std::string>{"cancel"}));
  EXPECT_EQ(other.value, 0u) << "nothing is written for a thread that ended";
  CloseHandle(h);
}

TEST_F(DeviceIoTest, ClosingWithARequestPendingCancelsItFirst) {
  HANDLE h = Open();
  Pending p;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_DEVIO_PEND, nullptr, 0, &p.value, 4, nullptr, &p.ov));
  EXPECT_TRUE(CloseHandle(h));
  // Closing with a request outstanding cancels it before cleanup and close reach the driver.
  EXPECT_EQ(kvdeviotest::TakeLog(), (std::vector<std::string>{"create", "cancel", "cleanup", "close"}));
  EXPECT_EQ(WaitForSingleObject(p.ov.hEvent, 0), WAIT_OBJECT_0);
  // Internal keeps the status the request ended with, the one the first DriverFailures case turns
  // into ERROR_OPERATION_ABORTED; both sides are cast to 32 bits so the check does not depend on
  // how that status fills a wider field.
  EXPECT_EQ(static_cast<std::int32_t>(p.ov.Internal), static_cast<std::int32_t>(0xC0000120));
}

TEST_F(DeviceIoTest, SynchronousCallWaitsForALaterCompletion) {
  HANDLE h = Open(0);
  std::uint32_t value = 0;
  DWORD bytes = 0;
  // A handle opened without the overlapped flag blocks its caller, so the call runs on another
  // thread while this one completes the request.
  auto call = std::async(std::launch::async,
                         [&] { return DeviceIoControl(h, IOCTL_DEVIO_PEND, nullptr, 0, &value, 4, &bytes, nullptr); });
  WaitUntilPending(1);
  kvdeviotest::CompletePending(77);
  EXPECT_TRUE(call.get());
  EXPECT_EQ(value, 77u);
  EXPECT_EQ(bytes, 4u);
  CloseHandle(h);
}

TEST_F(DeviceIoTest, RemovedDeviceFailsPendingAndLaterRequestsAndNoLongerOpens) {
  HANDLE h = Open();
  Pending p;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_DEVIO_PEND, nullptr, 0, &p.value, 4, nullptr, &p.ov));
  // Removal ends the pending request with an error rather than leaving it waiting forever.
  kvdeviotest::RemoveDevice();
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &p.ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
  std::uint32_t value = 0;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_DEVIO_ECHO, &value, 4, &value, 4, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
  EXPECT_EQ(CreateFileA(kvdeviotest::kDeviceName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // The handle still has to be closed for TearDown's handle count.
  CloseHandle(h);
}

}  // namespace
