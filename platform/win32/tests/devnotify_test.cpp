// Device notifications from the machine's bus (a publisher in another process) to windows of this one:
// interface arrival and removal records, the handle query-remove answered by a window that closes its
// handle or vetoes, remove-complete, remove-cancelled, unregistering, registration errors.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "devio_test_driver.h"
#include "notify_fixture.h"

namespace kvwin32 {
namespace {

using testing::GuiWindow;
using testing::NotifyTest;
using testing::Seen;

constexpr GUID kClassA = {0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x01}};
constexpr GUID kClassB = {0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x02}};
// kA and kB must spell kClassA and kClassB, since NoteInterface labels what the machine sends by
// comparing against the GUIDs.
const std::string kA = "6a1e3c70-2b4d-4f18-9c31-5e07a2448101";
const std::string kB = "6a1e3c70-2b4d-4f18-9c31-5e07a2448102";

// Turns the wParam of WM_DEVICECHANGE into the word the tests' lines use; any code not listed
// reads "other".
const char* EventName(WPARAM event) {
  switch (event) {
    case DBT_DEVICEARRIVAL:
      return "arrival";
    case DBT_DEVICEQUERYREMOVE:
      return "query-remove";
    case DBT_DEVICEQUERYREMOVEFAILED:
      return "remove-failed";
    case DBT_DEVICEREMOVECOMPLETE:
      return "remove-complete";
    default:
      return "other";
  }
}

// Writes an interface broadcast as "<tag> <event> <class> <name>", checking the record's layout.
void NoteInterface(Seen& seen, const std::string& tag, WPARAM event, LPARAM lParam, bool wide) {
  // An ASSERT in a void function ends only this function; the failure stays recorded.
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(header->dbch_devicetype, DBT_DEVTYP_DEVICEINTERFACE);
  std::string name;
  GUID cls;
  if (wide) {
    const auto* r = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    name = WideToUtf8(r->dbcc_name);
    cls = r->dbcc_classguid;
    // The record must be sized to its name exactly: for the name "L1" the narrow record is the
    // name's offset plus 3 bytes, the wide one the offset plus 3 wide characters.
    EXPECT_EQ(r->dbcc_size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t));
  } else {
    const auto* r = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
    name = r->dbcc_name;
    cls = r->dbcc_classguid;
    EXPECT_EQ(r->dbcc_size, offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + name.size() + 1);
  }
  // Any class other than the two reads "?", so a wrong class shows in the line.
  const char* clsName = IsEqualGUID(cls, kClassA) ? "A" : IsEqualGUID(cls, kClassB) ? "B" : "?";
  seen.Add(tag + " " + EventName(event) + " " + clsName + " " + name);
}

// A filter for one interface class; its size is the full record, as the registration checks it.
DEV_BROADCAST_DEVICEINTERFACE_A InterfaceFilter(const GUID& cls) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = cls;
  return filter;
}

DEV_BROADCAST_HANDLE HandleFilter(HANDLE handle) {
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = sizeof(filter);
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = handle;
  return filter;
}

// A real device to open: the device-I/O test driver, loaded in this process.
HANDLE OpenTestDevice() {
  // Opened with no sharing; tests pass this handle to a handle filter.
  HANDLE h = CreateFileA(kvdeviotest::kDeviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  return h;
}

class DevNotifyTest : public NotifyTest {
 protected:
  void SetUp() override {
    NotifyTest::SetUp();
    // The driver is loaded after NotifyTest's setup so OpenTestDevice finds its device.
    kvdeviotest::ResetKernel();
    ASSERT_TRUE(kvdeviotest::LoadDriver());
  }
  void TearDown() override {
    NotifyTest::TearDown();
    kvdeviotest::ResetKernel();
  }
};

TEST_F(DevNotifyTest, InterfaceArrivalAndRemovalReachTheWindowsOfTheirClass) {
  Seen seen;
  GuiWindow narrow([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_DEVICECHANGE) NoteInterface(seen, "narrow", w, l, false);
    return TRUE;
  });
  GuiWindow wide([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_DEVICECHANGE) NoteInterface(seen, "wide", w, l, true);
    return TRUE;
  });
  StartMachine();
  auto filterA = InterfaceFilter(kClassA);
  // narrow registers for class A only; wide passes DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, which
  // makes its filter's class irrelevant, as its hearing class B below shows.
  HDEVNOTIFY a = RegisterDeviceNotificationA(narrow.hwnd(), &filterA, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(a, nullptr);
  HDEVNOTIFY all = RegisterDeviceNotificationW(wide.hwnd(), &filterA, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
  ASSERT_NE(all, nullptr);
  // Two registrations yet one subscriber: the process subscribes to the machine once.
  EXPECT_EQ(Machine("subscribers 1"), "ok");

  const std::string linkA = "\\\\?\\SERENUM#KVT0001#5&1A2B&0&0000#{" + kA + "}";
  const std::string linkB = "\\\\?\\USB#VID_1234#7&22&0&1#{" + kB + "}";
  EXPECT_EQ(Machine("arrival " + kA + " " + linkA), "ok");
  EXPECT_EQ(seen.Next(), "narrow arrival A " + linkA);
  EXPECT_EQ(seen.Next(), "wide arrival A " + linkA);
  EXPECT_EQ(Machine("arrival " + kB + " " + linkB), "ok");
  // Only wide hears B, since narrow's filter names class A.
  EXPECT_EQ(seen.Next(), "wide arrival B " + linkB);
  EXPECT_EQ(Machine("removal " + kA + " " + linkA), "ok");
  // An interface removal reaches windows as remove-complete.
  EXPECT_EQ(seen.Next(), "narrow remove-complete A " + linkA);
  EXPECT_EQ(seen.Next(), "wide remove-complete A " + linkA);

  EXPECT_EQ(UnregisterDeviceNotification(a), TRUE);
  EXPECT_EQ(UnregisterDeviceNotification(all), TRUE);
  // With every registration gone, none is left live.
  EXPECT_EQ(LiveDeviceNotifications(), 0u);
}

TEST_F(DevNotifyTest, UnregisterStopsDelivery) {
  Seen seen;
  GuiWindow window([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_DEVICECHANGE) NoteInterface(seen, "w", w, l, false);
    return TRUE;
  });
  StartMachine();
  auto filterA = InterfaceFilter(kClassA);
  auto filterB = InterfaceFilter(kClassB);
  HDEVNOTIFY a = RegisterDeviceNotificationA(window.hwnd(), &filterA, DEVICE_NOTIFY_WINDOW_HANDLE);
  HDEVNOTIFY b = RegisterDeviceNotificationA(window.hwnd(), &filterB, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Machine("subscribers 1"), "ok");
  EXPECT_EQ(UnregisterDeviceNotification(a), TRUE);
  // Published in order, so had A's arrival been delivered it would be the next line instead of
  // B's.
  EXPECT_EQ(Machine("arrival " + kA + " LA"), "ok");
  EXPECT_EQ(Machine("arrival " + kB + " LB"), "ok");
  EXPECT_EQ(seen.Next(), "w arrival B LB");  // published after A's: A's would have come first

  SetLastError(0);
  // A second unregister fails because the handle is no longer known.
  EXPECT_EQ(UnregisterDeviceNotification(a), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(UnregisterDeviceNotification(nullptr), FALSE);
  EXPECT_EQ(UnregisterDeviceNotification(b), TRUE);
}

// The main window's handling: on query-remove the device's handle is closed, on remove-complete the
// notification is unregistered; or the window refuses the removal.
TEST_F(DevNotifyTest, HandleQueryRemoveThenRemoveCompleteOrCancel) {
  struct Case {
    bool veto;
    const char* afterwards;  // the publisher's next command
    const char* queryResult;
    const char* lastEvent;
  };
  const Case cases[] = {
      {false, "complete \\\\.\\KvDevioTest0", "query vetoed=0 asked=1 answered=1 timedout=0", "remove-complete"},
      {true, "cancel \\\\.\\KvDevioTest0", "query vetoed=1 asked=1 answered=1 timedout=0", "remove-failed"},
  };
  for (const auto& c : cases) {
    // Each case runs with its own SetUp and TearDown so the driver, the device handle and the
    // machine start fresh.
    SetUp();
    Seen seen;
    HANDLE device = OpenTestDevice();
    // Assigned after the window exists and read by its procedure to check the record's
    // dbch_hdevnotify.
    std::atomic<HDEVNOTIFY> registered = nullptr;
    GuiWindow window([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg != WM_DEVICECHANGE) return 0;
      const auto* r = reinterpret_cast<const DEV_BROADCAST_HANDLE*>(l);
      if (r->dbch_devicetype != DBT_DEVTYP_HANDLE || r->dbch_size != sizeof(DEV_BROADCAST_HANDLE)) {
        seen.Add("bad record");
        return 0;
      }
      // Noted once the window has acted, so the test sees the action's effect with the line.
      const std::string line = std::string(EventName(w)) + (r->dbch_handle == device ? " device" : " ?") +
                               (r->dbch_hdevnotify == registered ? " notification" : " ?");
      LRESULT answer = TRUE;
      // A veto answers deny; otherwise the window closes the device's handle, which is what lets
      // the removal go on.
      if (w == DBT_DEVICEQUERYREMOVE && c.veto) answer = BROADCAST_QUERY_DENY;
      if (w == DBT_DEVICEQUERYREMOVE && !c.veto) CloseHandle(r->dbch_handle);
      // The window unregisters from inside its own handling of remove-complete.
      if (w == DBT_DEVICEREMOVECOMPLETE) UnregisterDeviceNotification(r->dbch_hdevnotify);
      seen.Add(line);
      return answer;
    });
    StartMachine();
    auto filter = HandleFilter(device);
    registered = RegisterDeviceNotificationA(window.hwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(registered, nullptr);
    EXPECT_EQ(Machine("subscribers 1"), "ok");

    // The machine names the device in another form of its name.
    EXPECT_EQ(Machine("query 60000 \\\\?\\kvdeviotest0 \\\\?\\ROOT#X"), c.queryResult);
    EXPECT_EQ(seen.Next(), "query-remove device notification");
    EXPECT_EQ(CloseHandle(device), c.veto ? TRUE : FALSE) << "the handle was closed once, by the window";
    // The machine then finishes or abandons the removal; the veto case hears remove-failed.
    EXPECT_EQ(Machine(c.afterwards), "ok");
    EXPECT_EQ(seen.Next(), std::string(c.lastEvent) + " device notification");
    // Without a veto the window's own unregister leaves no registration; with one it stays until
    // the test drops it below.
    EXPECT_EQ(LiveDeviceNotifications(), c.veto ? 1u : 0u);
    EXPECT_TRUE(seen.Empty());
    if (c.veto) {
      EXPECT_EQ(UnregisterDeviceNotification(registered), TRUE);
    }
    TearDown();
  }
}

TEST_F(DevNotifyTest, SilentWhenNoWindowIsRegisteredForTheDevice) {
  StartMachine();
  Seen seen;
  GuiWindow window([&](HWND, UINT msg, WPARAM w, LPARAM) -> LRESULT {
    if (msg == WM_DEVICECHANGE) seen.Add(EventName(w));
    return TRUE;
  });
  auto filterB = InterfaceFilter(kClassB);
  ASSERT_NE(RegisterDeviceNotificationA(window.hwnd(), &filterB, 0), nullptr);
  EXPECT_EQ(Machine("subscribers 1"), "ok");
  // A query for a device nobody registered for is not vetoed, and no window is sent query-remove.
  EXPECT_EQ(Machine("query 60000 \\\\.\\KVSVega_API0"), "query vetoed=0 asked=1 answered=1 timedout=0");
  EXPECT_EQ(Machine("arrival " + kB + " LB"), "ok");
  // The first line is the arrival, showing the query sent this window nothing.
  EXPECT_EQ(seen.Next(), "arrival");
}

TEST_F(DevNotifyTest, MachineStartedAfterTheFirstRegistrationIsReachedByTheNext) {
  Seen seen;
  GuiWindow window([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_DEVICECHANGE) NoteInterface(seen, "w", w, l, false);
    return TRUE;
  });
  auto filterA = InterfaceFilter(kClassA);
  // Made before any machine runs.
  HDEVNOTIFY early = RegisterDeviceNotificationA(window.hwnd(), &filterA, 0);
  ASSERT_NE(early, nullptr);
  StartMachine();
  auto filterB = InterfaceFilter(kClassB);
  // Registering once the machine runs brings the earlier class A registration into effect too, as
  // the arrival below shows.
  ASSERT_NE(RegisterDeviceNotificationA(window.hwnd(), &filterB, 0), nullptr);
  EXPECT_EQ(Machine("subscribers 1"), "ok");
  EXPECT_EQ(Machine("arrival " + kA + " LA"), "ok");
  EXPECT_EQ(seen.Next(), "w arrival A LA");
}

// The next N lines, sorted: lines whose order depends on when the subscription came back.
std::vector<std::string> NextSorted(Seen& seen, std::size_t n) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; ++i) lines.push_back(seen.Next());
  // Sorted so lines that may come in either order compare against a fixed list.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The machine goes (killed) and a new one serves the root: the registration hears it again without
// registering anew, beginning with what the new machine announced before this program was back, and
// the interface of the killed machine that the new one does not have is heard removed.
TEST_F(DevNotifyTest, AMachineThatRestartsIsHeardAgainFromWhatItAnnouncedMeanwhile) {
  Seen seen;
  GuiWindow window([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_DEVICECHANGE) NoteInterface(seen, "w", w, l, false);
    return TRUE;
  });
  StartMachine();
  auto filterA = InterfaceFilter(kClassA);
  ASSERT_NE(RegisterDeviceNotificationA(window.hwnd(), &filterA, 0), nullptr);
  EXPECT_EQ(Machine("subscribers 1"), "ok");
  EXPECT_EQ(Machine("arrival " + kA + " L1"), "ok");
  EXPECT_EQ(seen.Next(), "w arrival A L1");

  // Starting a machine again replaces the running one; L2 is announced before this process has
  // subscribed to the new machine.
  StartMachine();
  EXPECT_EQ(Machine("arrival " + kA + " L2"), "ok");
  // The arrival of L2 and the removal of L1, which the new machine lacks, can come in either
  // order.
  EXPECT_EQ(NextSorted(seen, 2), (std::vector<std::string>{"w arrival A L2", "w remove-complete A L1"}));
  // The process has subscribed again on its own, with no new registration.
  EXPECT_EQ(Machine("subscribers 1"), "ok");
  EXPECT_TRUE(DeviceNotificationsSubscribed());
  EXPECT_EQ(Machine("removal " + kA + " L2"), "ok");
  EXPECT_EQ(seen.Next(), "w remove-complete A L2");
  EXPECT_TRUE(seen.Empty());
}

// A machine killed with three interfaces, started again with one of them and another: once the window
// hears the new machine, what it was told adds up to the new machine's interfaces; the two that are
// gone were heard removed, whenever the subscription came back.
TEST_F(DevNotifyTest, AMachineRestartedAfterACrashWithFewerInterfacesHasTheirRemovalsHeard) {
  Seen seen;
  GuiWindow window([&](HWND, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_DEVICECHANGE) NoteInterface(seen, "w", w, l, true);
    return TRUE;
  });
  StartMachine();
  auto filter = InterfaceFilter(kClassA);
  ASSERT_NE(RegisterDeviceNotificationW(window.hwnd(), &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES), nullptr);
  EXPECT_EQ(Machine("subscribers 1"), "ok");
  // Each arrival's line is read and dropped; only what follows the restart is checked.
  for (const std::string& arrival : {kA + " LA1", kA + " LKEPT", kB + " LB1"}) {
    EXPECT_EQ(Machine("arrival " + arrival), "ok");
    seen.Next();
  }

  StartMachine();
  EXPECT_EQ(Machine("arrival " + kA + " LKEPT"), "ok");
  EXPECT_EQ(Machine("arrival " + kB + " LB2"), "ok");
  EXPECT_EQ(Machine("subscribers 1"), "ok");
  // LEND marks the end: every line before it belongs to the restart.
  EXPECT_EQ(Machine("arrival " + kA + " LEND"), "ok");

  // What the window was told was present before the restart.
  std::set<std::string> present = {"A LA1", "A LKEPT", "B LB1"};
  std::set<std::string> removed;
  for (std::string line = seen.Next(); line != "w arrival A LEND"; line = seen.Next()) {
    const std::string arrival = "w arrival ";
    const std::string removal = "w remove-complete ";
    if (line.rfind(arrival, 0) == 0) {
      // A set, so hearing LKEPT arrive again leaves it counted once.
      present.insert(line.substr(arrival.size()));
    } else {
      ASSERT_EQ(line.rfind(removal, 0), 0u) << line;
      const std::string name = line.substr(removal.size());
      // Each removal must be of an interface heard present, and removes it.
      EXPECT_EQ(present.erase(name), 1u) << "removal of an interface not present: " << line;
      removed.insert(name);
    }
  }
  // What the window was told adds up to exactly the new machine's interfaces.
  EXPECT_EQ(present, (std::set<std::string>{"A LKEPT", "B LB2"}));
  EXPECT_TRUE(removed.count("A LA1") && removed.count("B LB1"));
  EXPECT_TRUE(seen.Empty());
}

TEST_F(DevNotifyTest, BadRegistrationsAreRefused) {
  GuiWindow window([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  HANDLE device = OpenTestDevice();
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  auto goodInterface = InterfaceFilter(kClassA);
  auto shortInterface = goodInterface;
  // Ends eight bytes into the class GUID.
  shortInterface.dbcc_size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_classguid) + 8;
  auto unknownType = goodInterface;
  // A record type the registration does not accept.
  unknownType.dbcc_devicetype = 3;
  auto tinyHeader = goodInterface;
  // Smaller than the record's header.
  tinyHeader.dbcc_size = 8;
  auto goodHandle = HandleFilter(device);
  auto shortHandle = goodHandle;
  // Ends before the handle field.
  shortHandle.dbch_size = offsetof(DEV_BROADCAST_HANDLE, dbch_handle);
  auto eventHandle = HandleFilter(event);
  // A value that is not an open handle.
  auto closedHandle = HandleFilter(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xDEAD0)));
  struct Case {
    const char* what;
    HANDLE recipient;
    void* filter;
    DWORD flags;
    DWORD error;
  };
  const HWND hwnd = window.hwnd();
  const Case cases[] = {
      {"no filter", hwnd, nullptr, 0, ERROR_INVALID_DATA},
      {"header too small", hwnd, &tinyHeader, 0, ERROR_INVALID_DATA},
      {"interface filter without its GUID", hwnd, &shortInterface, 0, ERROR_INVALID_DATA},
      {"unknown record type", hwnd, &unknownType, 0, ERROR_INVALID_DATA},
      {"handle filter without its handle", hwnd, &shortHandle, 0, ERROR_INVALID_DATA},
      {"handle that is no device file", hwnd, &eventHandle, 0, ERROR_INVALID_HANDLE},
      {"handle that is not open", hwnd, &closedHandle, 0, ERROR_INVALID_HANDLE},
      {"no window", nullptr, &goodInterface, 0, ERROR_INVALID_HANDLE},
      {"a window that does not exist", reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x77)), &goodInterface, 0,
       ERROR_INVALID_HANDLE},
      {"service recipient", hwnd, &goodInterface, DEVICE_NOTIFY_SERVICE_HANDLE, ERROR_INVALID_PARAMETER},
      {"unknown flag", hwnd, &goodInterface, 0x10, ERROR_INVALID_PARAMETER},
      {"all classes with a handle filter", hwnd, &goodHandle, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES,
       ERROR_INVALID_PARAMETER},
  };
  // Each refusal returns null and sets the case's error; clearing the error first makes sure it
  // comes from this call.
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(RegisterDeviceNotificationA(c.recipient, c.filter, c.flags), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // No refused attempt leaves a registration behind.
  EXPECT_EQ(LiveDeviceNotifications(), 0u);
  CloseHandle(event);
  CloseHandle(device);
}

}  // namespace
}  // namespace kvwin32
