// Device files across processes: this process is the client (the Win32 layer's calls), a helper
// process runs the device server with the test driver.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "devio_test_driver.h"
#include "helper_process.h"
#include "protocol.h"
#include "sysroot.h"
#include "windows.h"

namespace {

using kvdeviotest::HelperProcess;

// Each test starts a helper in "serve" mode under its own system root. TearDown expects the Win32
// layer's handle count back at its value after start-up, so every path, failing ones included,
// must close what it opened. It also expects the helper to exit with status 0 once its stdin is
// closed.
class CrossProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // root_ is declared before server_, so it is built first and, by reverse destruction order,
    // outlives the helper.
    server_ = std::make_unique<HelperProcess>(DEVIO_TEST_SERVER, std::vector<std::string>{"serve"}, root_.path());
    ASSERT_TRUE(server_->Running());
    // No test step runs until the helper prints "ready", so the first CreateFileA does not race
    // the server's start.
    ASSERT_EQ(server_->ReadLine(), "ready");
    handlesBefore_ = kvwin32::OpenHandleCount();
  }
  void TearDown() override {
    EXPECT_EQ(kvwin32::OpenHandleCount(), handlesBefore_);
    // After Kill, pid_ is -1 and Finish returns 0 without waiting, so a test that killed its
    // helper on failure still passes here.
    EXPECT_EQ(server_->Finish(), 0);
  }

  HANDLE Open() {
    // Every request on this handle goes the overlapped path. A failed open is recorded with its
    // error, but the invalid handle is still returned and the test goes on.
    HANDLE h = CreateFileA(kvdeviotest::kDeviceName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    return h;
  }

  kvplat::ScopedSystemRoot root_;
  std::unique_ptr<HelperProcess> server_;

 private:
  std::size_t handlesBefore_ = 0;
};

// The event is manual-reset and starts unsignalled, so once signalled it stays so for both
// WaitForSingleObject and GetOverlappedResult. A Pending must outlive its request, because the
// completion writes ov and value.
struct Pending {
  Pending() { ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
  ~Pending() { CloseHandle(ov.hEvent); }
  OVERLAPPED ov{};
  std::uint32_t value = 0;
};

TEST_F(CrossProcessTest, SocketIsPrivateToTheRootsOwner) {
  struct stat st {};
  ASSERT_EQ(::stat(kvplat::RunDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(kvplat::devio::SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CrossProcessTest, RequestsCompleteAtOnceAndLater) {
  HANDLE h = Open();
  const char in[] = "across";
  char out[16] = {};
  DWORD bytes = 0;
  EXPECT_TRUE(DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_ECHO, const_cast<char*>(in), sizeof in, out, sizeof out,
                              &bytes, nullptr));
  EXPECT_EQ(bytes, sizeof in);
  EXPECT_STREQ(out, "across");
  std::uint32_t status = 0xC00000BB;
  EXPECT_FALSE(DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_FAIL, &status, 4, nullptr, 0, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  // Failed at once on an overlapped handle: the error, and the event left unsignalled.
  Pending failed;
  // Signalled beforehand, so the check below shows the call reset the event even though it failed
  // without pending.
  SetEvent(failed.ov.hEvent);
  EXPECT_FALSE(DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_FAIL, &status, 4, nullptr, 0, nullptr, &failed.ov));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(WaitForSingleObject(failed.ov.hEvent, 0), WAIT_TIMEOUT);

  Pending p;
  EXPECT_FALSE(DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_PEND, nullptr, 0, &p.value, 4, nullptr, &p.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // The helper answers "ok" once the driver holds one request, so the incomplete check and the
  // later "complete" both act on a request the server has.
  EXPECT_EQ(server_->Command("wait-pending 1"), "ok");
  EXPECT_FALSE(GetOverlappedResult(h, &p.ov, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  // The answer is the number of requests the helper completed; 4242 is the value the test then
  // expects in p.value.
  EXPECT_EQ(server_->Command("complete 4242"), "1");
  EXPECT_EQ(WaitForSingleObject(p.ov.hEvent, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(h, &p.ov, &bytes, FALSE));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(p.value, 4242u);
  EXPECT_TRUE(CloseHandle(h));
  // The kept request leaves no entry of its own; CloseHandle yields cleanup, then close.
  EXPECT_EQ(server_->Command("log"), "create,cleanup,close");
}

// A request the driver kept and completed the moment it had it, racing the call and the server's frames,
// is still pending to the caller: the server tells it kept before its completion, whichever comes first
// to the client. The helper completes only a request the driver holds, so every round takes that path.
TEST_F(CrossProcessTest, RequestKeptThenCompletedRacingTheCallIsPending) {
  HANDLE h = Open();
  // Twenty rounds give the race many chances to land either way.
  for (std::uint32_t round = 1; round <= 20; ++round) {
    // Send, not Command: the helper answers only after it has completed the request, so the answer
    // is read after the call. round is the value the completion writes.
    server_->Send("complete-when-pending " + std::to_string(round));
    Pending p;
    const BOOL atOnce = DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_PEND, nullptr, 0, &p.value, 4, nullptr, &p.ov);
    const DWORD error = GetLastError();
    if (atOnce || error != ERROR_IO_PENDING) {
      server_->Kill();  // it would wait for a kept request forever
      CloseHandle(h);
      // The handle is closed before FAIL returns, so TearDown's handle count still matches.
      FAIL() << "round " << round << ": returned " << atOnce << " with error " << error;
    }
    EXPECT_EQ(server_->ReadLine(), "1");
    DWORD bytes = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &p.ov, &bytes, TRUE)) << GetLastError();
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(p.value, round);
  }
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(CrossProcessTest, CancelIoAndCloseWithAPendingRequest) {
  HANDLE h = Open();
  Pending cancelled, closed;
  EXPECT_FALSE(DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_PEND, nullptr, 0, &cancelled.value, 4, nullptr, &cancelled.ov));
  EXPECT_TRUE(CancelIo(h));
  // Starts at 99, so the check below shows the call wrote a count of zero.
  DWORD bytes = 99;
  EXPECT_FALSE(GetOverlappedResult(h, &cancelled.ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(bytes, 0u);

  EXPECT_FALSE(DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_PEND, nullptr, 0, &closed.value, 4, nullptr, &closed.ov));
  EXPECT_EQ(server_->Command("wait-pending 1"), "ok");
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(WaitForSingleObject(closed.ov.hEvent, 0), WAIT_OBJECT_0) << "completed before CloseHandle returned";
  // Internal holds the completion's status; both sides are cast to a signed 32-bit value, so the
  // comparison does not depend on the field's width.
  EXPECT_EQ(static_cast<std::int32_t>(closed.ov.Internal), static_cast<std::int32_t>(0xC0000120));
  // One cancel comes from CancelIo and one from the request outstanding at CloseHandle, then
  // cleanup and close.
  EXPECT_EQ(server_->Command("log"), "create,cancel,cancel,cleanup,close");
}

TEST_F(CrossProcessTest, AClientThatDiesHasItsRequestsCancelledAndItsFileClosed) {
  {
    HelperProcess client(DEVIO_TEST_SERVER, {"client"}, root_.path());
    ASSERT_EQ(client.ReadLine(), "pending");
    EXPECT_EQ(server_->Command("wait-pending 1"), "ok");
    // Kill sends SIGKILL and reaps, so the server sees the connection end without any close from
    // the client.
    client.Kill();
  }
  EXPECT_EQ(server_->Command("wait-log close"), "ok");
  EXPECT_EQ(server_->Command("pending"), "0");
}

TEST_F(CrossProcessTest, RemovedDeviceFailsAndNoLongerOpens) {
  HANDLE h = Open();
  Pending p;
  EXPECT_FALSE(DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_PEND, nullptr, 0, &p.value, 4, nullptr, &p.ov));
  EXPECT_EQ(server_->Command("wait-pending 1"), "ok");
  EXPECT_EQ(server_->Command("remove"), "ok");
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &p.ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
  std::uint32_t value = 1;
  EXPECT_FALSE(DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_ECHO, &value, 4, &value, 4, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST);
  EXPECT_EQ(CreateFileA(kvdeviotest::kDeviceName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  CloseHandle(h);
}

TEST_F(CrossProcessTest, ServerGoneFailsOutstandingAndLaterRequests) {
  HANDLE h = Open();
  Pending p;
  EXPECT_FALSE(DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_PEND, nullptr, 0, &p.value, 4, nullptr, &p.ov));
  EXPECT_EQ(server_->Command("wait-pending 1"), "ok");
  server_->Kill();
  DWORD bytes = 0;
  EXPECT_FALSE(GetOverlappedResult(h, &p.ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(DeviceIoControl(h, kvdeviotest::IOCTL_DEVIO_ECHO, nullptr, 0, nullptr, 0, &bytes, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(CloseHandle(h));
  server_ = std::make_unique<HelperProcess>(DEVIO_TEST_SERVER, std::vector<std::string>{"serve"}, root_.path());
  // The fresh helper also gives TearDown's Finish a process to end.
  EXPECT_EQ(server_->ReadLine(), "ready") << "a new server takes over the stale socket";
}

TEST_F(CrossProcessTest, PeerOfAnotherUserIsTurnedAway) {
  // The fixture's server ends first, since a second server is refused while one runs.
  EXPECT_EQ(server_->Finish(), 0);
  server_ = std::make_unique<HelperProcess>(DEVIO_TEST_SERVER,
                                            std::vector<std::string>{"serve", std::to_string(::getuid() + 1)}, root_.path());
  ASSERT_EQ(server_->ReadLine(), "ready");
  EXPECT_EQ(CreateFileA(kvdeviotest::kDeviceName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(server_->Command("log"), "") << "the driver never saw an open";
}

}  // namespace
