// The device access layer against controllers of the serial driver proper, started by the Plug and
// Play manager on simulated serial ports, beside devices of the USB stand-in.
#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "device_test_support.h"
#include "kvshared.h"
#include "pointer.h"
#include "windisplay.h"

namespace kvpaneltest {
namespace {

class SimulatedControllerTest : public DeviceAccessTest {};

// The mouse messages a window got: message, client x, client y.
std::vector<std::array<int, 3>>* g_mouse = nullptr;

// Records left button down and up with their client coordinates while g_mouse is set; every
// message still goes on to DefWindowProcW.
LRESULT MouseProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_mouse && (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONUP)) {
    g_mouse->push_back({static_cast<int>(msg), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

TEST_F(SimulatedControllerTest, StartedControllersAreListedAfterTheUsbKindsBefore) {
  kvusbstub::DeviceConfig vegaUsb;
  vegaUsb.apiName = KV_API_VEGA_USB;
  ASSERT_TRUE(usb().AddDevice(vegaUsb));
  kvusbstub::DeviceConfig rossUsb;
  rossUsb.apiName = KV_API_ROSS_USB;
  ASSERT_TRUE(usb().AddDevice(rossUsb));
  // The simulated controller's number 5 comes back as its Device_Id.
  rig().StartSimulatedVega(5);

  KorvantaDeviceManager* manager = MakeManager();
  // USB Vega (row 1), serial Vega (row 3), USB Ross (row 10): table order, whichever bus a device
  // is on.
  ASSERT_EQ(manager->devices.size(), 3u);
  const char* kinds[] = {"KVUVega_API", "KVSVega_API", "KVURoss_API"};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_STREQ(manager->devices[i]->driver->apiName, kinds[i]) << i;
  DWORD com = 0;
  EXPECT_EQ(manager->devices[1]->getParameter("Device_Id", &com), 1);
  EXPECT_EQ(com, 5u);
  DWORD product = 0;
  EXPECT_EQ(manager->devices[1]->getParameter("ProductNumber", &product), 1);
  // The model number is the high 16 bits of ProductNumber.
  EXPECT_EQ(product >> 16, KV_MODEL_NUMBER_VEGA);
}

TEST_F(SimulatedControllerTest, ATouchOnTheControllerNamesItAsLastDevice) {
  kvusbstub::DeviceConfig vegaUsb;
  vegaUsb.apiName = KV_API_VEGA_USB;
  ASSERT_TRUE(usb().AddDevice(vegaUsb));
  rig().StartSimulatedVega(3);
  KorvantaDeviceManager* manager = MakeManager();
  ASSERT_EQ(manager->devices.size(), 2u);
  manager->registerAll(Window());
  // Waits until the USB worker's wait is pending, so the first touch is not dropped before the
  // worker listens.
  ASSERT_TRUE(usb().AwaitPendingWaits("KVUVega_API0", 1));
  ASSERT_TRUE(TouchUntilReported([&] { usb().Touch("KVUVega_API0", 1); }));
  EXPECT_EQ(manager->lastDevice.load(), manager->devices[0]);

  std::size_t touches = 0;
  // Alternates the down flag true, false, true… so each attempt changes contact 0's state.
  ASSERT_TRUE(TouchUntilReported([&] { rig().TouchSimulated(0, (touches++ % 2) == 0); }));
  EXPECT_EQ(manager->lastDevice.load(), manager->devices[1]);
  const DWORD code = Reports::Get().LastEvent().second;
  EXPECT_TRUE(code == 1 || code == 0) << code;  // contact 0 down or up
}

// The rig's view of the controller's EEPROM shows the calibration copy the driver writes on request.
TEST_F(SimulatedControllerTest, TheEepromViewShowsTheCopyTheDriverSaves) {
  rig().StartSimulatedVega(3);
  KorvantaDeviceManager* manager = MakeManager();
  ASSERT_EQ(manager->devices.size(), 1u);
  KorvantaDevice* device = manager->devices[0];
  const auto before = rig().SimulatedEeprom(0);
  ASSERT_EQ(device->setParameter("EEPROM", DWORD(1)), 1);
  ASSERT_EQ(device->setParameter("Cal_Left_X", DWORD(111)), 1);
  // The save does not finish on its own: it runs on another thread while this one advances the
  // rig's clock 10 ms per real millisecond until the save returns.
  auto saved = std::async(std::launch::async, [device] { return device->setParameter("SaveCalibToEEPROM", DWORD(1)); });
  while (saved.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) rig().AdvanceMs(10);
  EXPECT_EQ(saved.get(), 1);
  // Compared with the copy taken before EEPROM was set to 1 and Cal_Left_X written.
  EXPECT_NE(rig().SimulatedEeprom(0), before);
}

TEST_F(SimulatedControllerTest, AControllerRemovedWhileItsWorkerWaitsEndsTheWorkerUnreported) {
  rig().StartSimulatedVega(3);
  KorvantaDeviceManager* manager = MakeManager();
  ASSERT_EQ(manager->devices.size(), 1u);
  manager->registerAll(Window());
  // Removal while the worker waits on a touch makes the worker call the failure callback once and
  // report no event.
  rig().RemoveSimulated(0);
  ASSERT_TRUE(Reports::Get().AwaitFailures(1));
  EXPECT_EQ(Reports::Get().EventCount(), 0u);
  EXPECT_EQ(manager->lastDevice.load(), nullptr);
  DWORD value = 7;
  // The removed device answers no request, so the output keeps its preset 7.
  EXPECT_EQ(manager->devices[0]->getParameter("BeepMode", &value), 0);
  EXPECT_EQ(value, 7u);
}

TEST_F(SimulatedControllerTest, ATouchAtAScreenPointReachesTheWindowThereAsThePointer) {
  kvwin32::MonitorLayout left, primary;
  // The left monitor lies left of the primary, so the virtual screen spans x -640 to 800 and y 0
  // to 600.
  left.rect = RECT{-640, 0, 0, 480};
  primary.rect = RECT{0, 0, 800, 600};
  primary.primary = true;
  kvwin32::ScopedMonitors monitors({left, primary});
  kvwin32::ResetPointerForTest();
  std::vector<std::array<int, 3>> seen;
  g_mouse = &seen;
  WNDCLASSW wc;
  wc.lpfnWndProc = MouseProc;
  wc.lpszClassName = L"RigPointerTest";
  RegisterClassW(&wc);
  // A borderless popup at screen (-600, 50), wholly on the left monitor, so its client area starts
  // at that point.
  HWND window = CreateWindowExW(0, L"RigPointerTest", L"", WS_POPUP | WS_VISIBLE, -600, 50, 300, 200, nullptr, nullptr,
                                nullptr, nullptr);
  rig().StartSimulatedVega(3);

  // Screen (-500, 100) minus the client origin (-600, 50) gives client (100, 50); the lift at
  // (-450, 120) gives (150, 70).
  rig().TouchSimulatedAt(0, -500, 100);
  rig().LiftSimulatedAt(0, -450, 120);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Pumps this thread's messages until a button-up arrives or ten seconds pass.
  while ((seen.empty() || seen.back()[0] != WM_LBUTTONUP) && std::chrono::steady_clock::now() < limit) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&msg);
    } else {
      std::this_thread::yield();
    }
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0][0], static_cast<int>(WM_LBUTTONDOWN));
  // Three pixels of slack for the rounding of the point to a fraction of the virtual screen and
  // back.
  EXPECT_NEAR(seen[0][1], 100, 3);
  EXPECT_NEAR(seen[0][2], 50, 3);
  EXPECT_EQ(seen[1][0], static_cast<int>(WM_LBUTTONUP));
  EXPECT_NEAR(seen[1][1], 150, 3);
  EXPECT_NEAR(seen[1][2], 70, 3);

  // Unsets g_mouse and resets the pointer, so later tests see neither this window nor its samples.
  DestroyWindow(window);
  UnregisterClassW(L"RigPointerTest", nullptr);
  g_mouse = nullptr;
  kvwin32::ResetPointerForTest();
}

}  // namespace
}  // namespace kvpaneltest
