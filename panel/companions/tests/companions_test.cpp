// The panel's side of its companions, across processes with the stand-ins that lie beside this test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Companions.h"
#include "companion_window.h"
#include "sysroot.h"
#include "windows.h"

namespace {

// Waits for a state another process brings about; false after a long bound (a broken test, not a
// timing).
bool WaitFor(const std::function<bool()>& done) {
  // Polls every 5 ms until done holds or 30 seconds have gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> RecordOf(const std::string& name) {
  std::vector<std::string> lines;
  std::ifstream in(kvcompanions::RecordPath(name));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Only a whole line matches; a record line reads "message wParam lParam".
bool Recorded(const std::string& name, const std::string& line) {
  for (const auto& l : RecordOf(name))
    if (l == line) return true;
  return false;
}

class CompanionsTest : public ::testing::Test {
 protected:
  // Closes any companion still up and waits for all three to go, so the next test's expectation of
  // no window holds.
  void TearDown() override {
    // Stand-ins a failed test left running end here.
    for (HWND w : {FindRightButtonTool(), FindGestureTool(), FindRotationMonitor()})
      if (w) PostMessageA(w, WM_CLOSE, 0, 0);
    WaitFor([] { return !FindRightButtonTool() && !FindGestureTool() && !FindRotationMonitor(); });
  }

  kvplat::ScopedSystemRoot root_;
};

// Window procedure that answers 0 to every message.
LRESULT Ignore(HWND, UINT, WPARAM, LPARAM) { return 0; }

TEST_F(CompanionsTest, RightButtonToolIsFoundByClassAndEmptyTitleAndQuitsOn1470) {
  EXPECT_EQ(FindRightButtonTool(), nullptr);
  // A window of the class with a title is not the tool.
  HWND titled = kvwin32::CreateLocalWindow("TRightButton", "Right Button", Ignore);
  EXPECT_EQ(FindRightButtonTool(), nullptr);

  // WinExec answers above 31 on success.
  EXPECT_GT(StartRightButtonTool(), 31u);
  ASSERT_TRUE(WaitFor([] { return FindRightButtonTool() != nullptr; }));
  HWND tool = FindRightButtonTool();
  EXPECT_NE(tool, titled);
  // Recorded by the tool as "1473 1 0".
  EXPECT_TRUE(PostToCompanion(tool, WM_RIGHTBUTTON_ICON, 1, 0));
  EXPECT_TRUE(PostToCompanion(tool, WM_RIGHTBUTTON_QUIT, 0, 0));
  // The tool's window going away shows that the quit message was handled.
  ASSERT_TRUE(WaitFor([] { return FindRightButtonTool() == nullptr; }));
  EXPECT_TRUE(Recorded("Holdkey", "1473 1 0"));
  EXPECT_TRUE(Recorded("Holdkey", "1470 0 0"));
  DestroyWindow(titled);
}

TEST_F(CompanionsTest, RotationMonitorIsFoundByClassAndTitle) {
  EXPECT_EQ(FindRotationMonitor(), nullptr);
  ASSERT_GT(WinExec("RotationMonitor", SW_SHOWNORMAL), 31u);
  ASSERT_TRUE(WaitFor([] { return FindRotationMonitor() != nullptr; }));
  EXPECT_EQ(FindWindowA("TForm1", "Another Monitor"), nullptr);
  EXPECT_TRUE(PostToCompanion(FindRotationMonitor(), WM_GESTURE_STATE, 0, 1));
  // WM_DISPLAYCHANGE is 126. It is posted last, so once "126 0 0" is in the record, the earlier
  // 1477 message is in it too.
  EXPECT_TRUE(PostToCompanion(FindRotationMonitor(), WM_DISPLAYCHANGE, 0, 0));
  ASSERT_TRUE(WaitFor([] { return Recorded("RotationMonitor", "126 0 0"); }));
  EXPECT_TRUE(Recorded("RotationMonitor", "1477 0 1"));
}

TEST_F(CompanionsTest, GestureToolIsStartedWhenAbsentAndNothingPostedWhileItStillMisses) {
  {
    // Records each start request and starts nothing, so no window appears.
    kvwin32::ScopedLaunchHook launches;  // answers as a start that brings up no window
    EXPECT_EQ(FindOrStartGestureTool(), nullptr);
    ASSERT_EQ(launches.requests().size(), 1u);
    EXPECT_EQ(launches.requests()[0].api, "WinExec");
    EXPECT_EQ(launches.requests()[0].file, "Swipetool.exe");
    EXPECT_EQ(launches.requests()[0].show, SW_SHOWNORMAL);
    // With no window, PostToCompanion returns FALSE without posting.
    EXPECT_FALSE(PostToCompanion(nullptr, WM_GESTURE_SETTING, 0, 0));
  }
  // The real start: the window comes a moment later; once there it is found without a new start.
  FindOrStartGestureTool();
  ASSERT_TRUE(WaitFor([] { return FindGestureTool() != nullptr; }));
  {
    kvwin32::ScopedLaunchHook launches;
    HWND tool = FindOrStartGestureTool();
    ASSERT_NE(tool, nullptr);
    // The window was found, so no start was requested.
    EXPECT_TRUE(launches.requests().empty());
    EXPECT_TRUE(PostToCompanion(tool, WM_GESTURE_SETTING, 0, 0));
    EXPECT_TRUE(PostToCompanion(tool, WM_GESTURE_STATE, 0, 0));
  }
  // 1477 is posted after 1476, so waiting for it means both are recorded.
  ASSERT_TRUE(WaitFor([] { return Recorded("Swipetool", "1477 0 0"); }));
  EXPECT_TRUE(Recorded("Swipetool", "1476 0 0"));
}

struct InstallerCase {
  const char* name;
  std::vector<UINT> answers;  // what the shell answers to each start
  std::vector<std::string> verbs;
  // The value StartInstaller is expected to return.
  std::intptr_t result;
};

class InstallerTest : public CompanionsTest, public ::testing::WithParamInterface<InstallerCase> {};

TEST_P(InstallerTest, StartsFromTheProgramFolderAndRetriesAsAdministratorOnAccessDenied) {
  const InstallerCase& c = GetParam();
  std::size_t calls = 0;
  // Each request gets the next answer in order; calls counts them.
  kvwin32::ScopedLaunchHook launches([&](const kvwin32::LaunchRequest&) { return c.answers[calls++]; });
  EXPECT_EQ(reinterpret_cast<std::intptr_t>(StartInstaller()), c.result);
  const auto requests = launches.requests();
  // One request, or two when the first answer was access denied.
  ASSERT_EQ(requests.size(), c.verbs.size());
  const std::string expected = kvwin32::ModuleFolder() + "install.exe";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].api, "ShellExecuteA");
    EXPECT_EQ(requests[i].verb, c.verbs[i]);
    EXPECT_EQ(requests[i].file, expected);
    EXPECT_EQ(requests[i].parameters, "-s");
    EXPECT_EQ(requests[i].show, SW_SHOWNORMAL);
  }
  EXPECT_EQ(requests[0].lookupResult, 0u) << "the stand-in lies beside the program";
}

// Started: 33, no retry, 33 returned. AccessDeniedThenStarted: 5 leads to a "runas" retry, and its
// 42 is returned. AccessDeniedTwice: the retry's 5 is returned. NotFound: 2 is returned with no
// retry.
INSTANTIATE_TEST_SUITE_P(Answers, InstallerTest,
                         ::testing::Values(InstallerCase{"Started", {33}, {""}, 33},
                                           InstallerCase{"AccessDeniedThenStarted", {5, 42}, {"", "runas"}, 42},
                                           InstallerCase{"AccessDeniedTwice", {5, 5}, {"", "runas"}, 5},
                                           InstallerCase{"NotFound", {2}, {""}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CompanionsTest, InstallerRunsWithItsSwitchAndTellsTheMainWindowItFinished) {
  std::vector<MSG> received;
  HWND main = kvwin32::CreateLocalWindow("TMainForm", "Korvanta Control Panel", [&](HWND h, UINT m, WPARAM w, LPARAM l) {
    received.push_back(MSG{h, m, w, l, 0, POINT{}});
    return LRESULT{0};
  });
  EXPECT_GT(reinterpret_cast<std::intptr_t>(StartInstaller()), 32);
  // The window belongs to this thread, so its messages have to be pumped here before its procedure
  // sees them.
  ASSERT_TRUE(WaitFor([&] {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    return !received.empty();
  }));
  EXPECT_EQ(received[0].hwnd, main);
  EXPECT_EQ(received[0].message, WM_INSTALL_FINISHED);
  EXPECT_EQ(RecordOf("install"), std::vector<std::string>{"args -s"});
  DestroyWindow(main);
}

}  // namespace
