/*
 * Tests the session-ending and debug-output calls. ExitWindowsEx records each request with its
 * flags, reason and outcome, and the tests read these back through SessionEndRequests. By default
 * the request is refused with ERROR_PRIVILEGE_NOT_HELD; a test hook can grant log-off requests
 * only. OutputDebugStringA writes to a capture object while one exists, and otherwise to a log
 * under the system root.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "regstore.h"
#include "sysroot.h"
#include "settings.h"
#include "windows.h"

namespace {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Requests are kept across calls, so the list is emptied first to make each test's counts
    // start at zero.
    kvwin32::ClearSessionEndRequests();
    // Saved here and restored in TearDown, so later tests in the same process see the variable
    // unchanged.
    if (const char* id = std::getenv("XDG_SESSION_ID")) savedSession_ = id;
    ::unsetenv("XDG_SESSION_ID");  // whatever happens, no test ends the session it runs in
  }
  void TearDown() override {
    if (savedSession_) ::setenv("XDG_SESSION_ID", savedSession_->c_str(), 1);
  }
  kvplat::ScopedSystemRoot root_;
  std::optional<std::string> savedSession_;
};

TEST_F(SessionTest, LogOffIsRefusedAndRecordedByDefault) {
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(ExitWindowsEx(EWX_LOGOFF, 0xFFFFFFFF));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
  const auto requests = kvwin32::SessionEndRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].flags, EWX_LOGOFF);
  EXPECT_EQ(requests[0].reason, 0xFFFFFFFFu);
  EXPECT_FALSE(requests[0].granted);
}

TEST_F(SessionTest, SettingAloneEndsNoSessionOffTheDesktop) {
  auto store = kvplat::SystemRegistry();
  auto key = store->CreateKey(kvplat::RegistryStore::Root(kvplat::RegHive::LocalMachine), kvwin32::kWin32SettingsKey);
  store->SetValue(*key, "AllowSessionEnd", kvplat::RegType::Dword, kvplat::RegDwordData(1));
  // AllowSessionEnd is 1, yet with no session id in the environment the log-off is still refused.
  EXPECT_FALSE(ExitWindowsEx(EWX_LOGOFF, 0));
  EXPECT_EQ(GetLastError(), ERROR_PRIVILEGE_NOT_HELD);
}

struct HookCase {
  UINT flags;
  BOOL expected;
};

TEST_F(SessionTest, TestHookGrantsLogOffOnly) {
  int asked = 0;
  // The hook is asked only about log-off requests. Three of the six cases are log-offs, hence
  // asked == 3. Shutdown, reboot and power-off are refused without asking, but all six are
  // recorded.
  kvwin32::ScopedSessionEndHook hook([&](UINT, DWORD) {
    ++asked;
    return TRUE;
  });
  const HookCase cases[] = {
      {EWX_LOGOFF, TRUE},      {EWX_LOGOFF | EWX_FORCE, TRUE}, {EWX_LOGOFF | EWX_FORCEIFHUNG, TRUE},
      {EWX_SHUTDOWN, FALSE},   {EWX_REBOOT, FALSE},            {EWX_POWEROFF | EWX_FORCE, FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(ExitWindowsEx(c.flags, 0), c.expected) << c.flags;
  EXPECT_EQ(asked, 3);
  const auto requests = kvwin32::SessionEndRequests();
  ASSERT_EQ(requests.size(), std::size(cases));
  EXPECT_TRUE(requests[0].granted);
  EXPECT_FALSE(requests[3].granted);
}

TEST(DebugOutputTest, TextsGoToTheRootsLogOrToACapture) {
  kvplat::ScopedSystemRoot root;
  {
    kvwin32::ScopedDebugOutputCapture capture;
    OutputDebugStringA("GetRawInputData doesn't return correct size !\n");
    // While a capture exists, texts go to it unchanged, newline included, and the log file is not
    // created.
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"GetRawInputData doesn't return correct size !\n"}));
  }
  EXPECT_FALSE(std::filesystem::exists(kvwin32::DebugLogPath()));
  OutputDebugStringA("first\n");
  OutputDebugStringA("second");
  // A null text still writes a line holding only the prefix. "second" has no newline, yet the test
  // expects it on a line of its own.
  OutputDebugStringA(nullptr);
  std::ifstream log(kvwin32::DebugLogPath());
  const std::string pid = "[" + std::to_string(::getpid()) + "] ";
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{pid + "first", pid + "second", pid}));
  EXPECT_EQ(kvwin32::DebugLogPath().parent_path().parent_path(), root.path());
}

}  // namespace
