// The worker threads: touch events reported, the event kept from before the first wait dropped and one
// kept between two waits reported, failed waits ending the worker unreported, stopping, and giving a
// device's handle and notification up once.
#include <cstring>

#include "device_test_support.h"
#include "kvshared.h"

namespace kvpaneltest {
namespace {

constexpr const char* kUsb0 = "KVUVega_API0";
constexpr const char* kUsb1 = "KVUVega_API1";
constexpr const char* kSerial0 = "KVSVega_API0";

kvusbstub::DeviceConfig UsbDevice(int number) {
  kvusbstub::DeviceConfig config;
  config.apiName = KV_API_VEGA_USB;
  config.number = number;
  return config;
}

// A registration of the window for the maker's interface class A: the layer gives handle registrations
// only for the device files it knows by name, so the test hands each device one of these to release.
HDEVNOTIFY RegisterForInterfaces(HWND window) {
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  std::memcpy(&filter.dbcc_classguid, &KV_INTERFACE_CLASS_A, sizeof(GUID));
  return RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

class WorkerTest : public DeviceAccessTest {};

TEST_F(WorkerTest, RegisterAllStartsOneWorkerPerDevice) {
  ASSERT_TRUE(usb().AddDevice(UsbDevice(0)));
  ASSERT_TRUE(usb().AddDevice(UsbDevice(1)));
  KorvantaDeviceManager* manager = MakeManager();
  manager->registerAll(Window());
  std::size_t registered = 0;
  for (KorvantaDevice* device : manager->devices) {
    EXPECT_NE(device->thread, INVALID_HANDLE_VALUE);
    if (device->notification) ++registered;
  }
  // Whatever the layer could register is held by the devices, once each.
  EXPECT_EQ(kvwin32::LiveDeviceNotifications(), registered);
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb1, 1));
  // A second start keeps the one worker.
  KorvantaDevice* device = manager->devices[0];
  const HANDLE thread = device->thread;
  device->startThread();
  EXPECT_EQ(device->thread, thread);
  EXPECT_EQ(usb().PendingWaits(kUsb0), 1u);
}

TEST_F(WorkerTest, TwoControllersTouchedInTurnEndWithTheLastAsLastDevice) {
  ASSERT_TRUE(usb().AddDevice(UsbDevice(0)));
  rig().AddSerialController(KV_API_VEGA_SERIAL, 0, 3);
  KorvantaDeviceManager* manager = MakeManager();
  ASSERT_EQ(manager->devices.size(), 2u);
  KorvantaDevice* usbDevice = manager->devices[0];
  KorvantaDevice* serialDevice = manager->devices[1];
  manager->registerAll(Window());
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));
  ASSERT_TRUE(rig().AwaitSerialWaits(kSerial0, 1));
  EXPECT_EQ(manager->lastDevice.load(), nullptr);

  ASSERT_TRUE(TouchUntilReported([&] { rig().TouchSerial(kSerial0, 1); }));
  EXPECT_EQ(Reports::Get().LastEvent(), std::make_pair(serialDevice, DWORD(1)));
  EXPECT_EQ(manager->lastDevice.load(), serialDevice);
  ASSERT_TRUE(TouchUntilReported([&] { usb().Touch(kUsb0, 3); }));
  EXPECT_EQ(Reports::Get().LastEvent(), std::make_pair(usbDevice, DWORD(3)));
  EXPECT_EQ(manager->lastDevice.load(), usbDevice);

  // Each worker waits again.
  EXPECT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));
  EXPECT_TRUE(rig().AwaitSerialWaits(kSerial0, 1));
}

TEST_F(WorkerTest, AnEventKeptBeforeTheWaitIsDroppedAndTheNextReported) {
  rig().AddSerialController(KV_API_VEGA_SERIAL, 0, 3);
  KorvantaDeviceManager* manager = MakeManager();
  rig().TouchSerial(kSerial0, 1);  // no wait yet: the driver keeps it for a second
  manager->registerAll(Window());
  // The first wait takes the kept event at once; the worker drops it and waits again.
  ASSERT_TRUE(rig().AwaitSerialWaits(kSerial0, 1));
  EXPECT_EQ(Reports::Get().EventCount(), 0u);
  EXPECT_EQ(manager->lastDevice.load(), nullptr);

  ASSERT_TRUE(TouchUntilReported([&] { rig().TouchSerial(kSerial0, 0); }));
  EXPECT_EQ(Reports::Get().events[0], std::make_pair(manager->devices[0], DWORD(0)));
  EXPECT_EQ(manager->lastDevice.load(), manager->devices[0]);
}

// A touch that comes while the worker is between two waits (still reporting the previous one) finds no
// wait; the driver keeps it and hands it to the next wait at once. It is reported, so lastDevice names
// the controller touched last even when another one reported in between.
TEST_F(WorkerTest, ATouchWhileTheWorkerReportsThePreviousOneIsReported) {
  ASSERT_TRUE(usb().AddDevice(UsbDevice(0)));
  ASSERT_TRUE(usb().AddDevice(UsbDevice(1)));
  KorvantaDeviceManager* manager = MakeManager();
  KorvantaDevice* first = manager->devices.at(0);
  KorvantaDevice* second = manager->devices.at(1);
  static HANDLE gate;
  static KorvantaDevice* held;
  gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  held = second;
  manager->eventCallback = [](KorvantaDevice* reporter, DWORD code) {
    Reports::OnEvent(reporter, code);
    if (reporter == held && code == 1) WaitForSingleObject(gate, INFINITE);  // still reporting the press
  };
  manager->registerAll(Window());
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb1, 1));

  usb().Touch(kUsb1, 1);
  ASSERT_TRUE(Reports::Get().AwaitEvents(1));
  EXPECT_EQ(usb().PendingWaits(kUsb1), 0u);
  usb().Touch(kUsb0, 1);
  ASSERT_TRUE(Reports::Get().AwaitEvents(2));
  EXPECT_EQ(manager->lastDevice.load(), first);
  usb().Touch(kUsb1, 0);  // the lift, while the second worker is between its waits
  SetEvent(gate);

  ASSERT_TRUE(Reports::Get().AwaitEvents(3));
  EXPECT_EQ(Reports::Get().LastEvent(), std::make_pair(second, DWORD(0)));
  EXPECT_EQ(manager->lastDevice.load(), second);
  EXPECT_TRUE(usb().AwaitPendingWaits(kUsb1, 1));
  CloseHandle(gate);
}

TEST_F(WorkerTest, AControllerRemovedWhileItsWorkerWaitsIsNotReportedAsATouch) {
  rig().AddSerialController(KV_API_VEGA_SERIAL, 0, 3);
  ASSERT_TRUE(usb().AddDevice(UsbDevice(0)));
  KorvantaDeviceManager* manager = MakeManager();
  manager->registerAll(Window());
  ASSERT_TRUE(rig().AwaitSerialWaits(kSerial0, 1));
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));

  // Both waits complete with STATUS_CANCELLED: each worker ends through its failure callback.
  rig().RemoveSerialController(kSerial0);
  ASSERT_TRUE(usb().RemoveDevice(kUsb0));
  ASSERT_TRUE(Reports::Get().AwaitFailures(2));
  EXPECT_EQ(Reports::Get().EventCount(), 0u);
  EXPECT_EQ(manager->lastDevice.load(), nullptr);

  // Later requests fail quietly.
  DWORD value = 5;
  EXPECT_EQ(manager->devices[0]->getParameter("BeepMode", &value), 0);
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(manager->devices[1]->setParameter("BeepMode", DWORD(1)), 0);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(WorkerTest, StopThreadAfterAnErrorAndTwice) {
  ASSERT_TRUE(usb().AddDevice(UsbDevice(0)));
  KorvantaDeviceManager* manager = MakeManager();
  KorvantaDevice* device = manager->devices.at(0);
  manager->registerAll(Window());
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));
  ASSERT_TRUE(usb().RemoveDevice(kUsb0));
  ASSERT_TRUE(Reports::Get().AwaitFailures(1));

  // The ended thread's handle is still held until stopThread, which returns at once.
  EXPECT_NE(device->thread, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(device->thread, INFINITE), WAIT_OBJECT_0);
  DWORD exitCode = STILL_ACTIVE;
  EXPECT_TRUE(GetExitCodeThread(device->thread, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  device->stopThread();
  EXPECT_EQ(device->thread, INVALID_HANDLE_VALUE);
  device->stopThread();
  EXPECT_EQ(device->thread, INVALID_HANDLE_VALUE);
  // The stop event is reset: a new worker would not end at once.
  EXPECT_EQ(WaitForSingleObject(device->stopEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(Reports::Get().EventCount(), 0u);
}

TEST_F(WorkerTest, StopThreadEndsAWaitingWorkerAndItsRequest) {
  ASSERT_TRUE(usb().AddDevice(UsbDevice(0)));
  KorvantaDeviceManager* manager = MakeManager();
  KorvantaDevice* device = manager->devices.at(0);
  manager->registerAll(Window());
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));
  device->stopThread();
  EXPECT_EQ(device->thread, INVALID_HANDLE_VALUE);
  // The worker took its request with it; a touch now is kept by the driver, not reported.
  EXPECT_EQ(usb().PendingWaits(kUsb0), 0u);
  usb().Touch(kUsb0, 1);
  EXPECT_EQ(Reports::Get().EventCount(), 0u);
  EXPECT_EQ(Reports::Get().failures, 0);
  // Started again, the kept event is dropped and the next one reported.
  device->startThread();
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));
  EXPECT_EQ(Reports::Get().EventCount(), 0u);
  ASSERT_TRUE(TouchUntilReported([&] { usb().Touch(kUsb0, 2); }));
  EXPECT_EQ(Reports::Get().events[0].second, 2u);
}

// A worker that does not end within 1000 ms is terminated, and stopThread waits for its end before it
// closes the thread's handle.
TEST_F(WorkerTest, AWorkerThatDoesNotEndIsTerminatedAndWaitedFor) {
  ASSERT_TRUE(usb().AddDevice(UsbDevice(0)));
  KorvantaDeviceManager* manager = MakeManager();
  KorvantaDevice* device = manager->devices.at(0);
  static HANDLE never;
  static std::atomic<bool> returned;
  never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  returned = false;
  AllowLeakedHandles();
  manager->eventCallback = [](KorvantaDevice* reporter, DWORD code) {
    Reports::OnEvent(reporter, code);
    WaitForSingleObject(never, INFINITE);  // stuck in the report
    returned = true;
  };
  manager->registerAll(Window());
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));
  ASSERT_TRUE(TouchUntilReported([&] { usb().Touch(kUsb0, 1); }));

  // stopThread waits 1000 ms on the clock, then terminates the worker and waits for its end.
  std::thread stopper([&] { device->stopThread(); });
  rig().AdvanceMsAfterTimedWaiters(1, 1000);
  stopper.join();
  EXPECT_EQ(device->thread, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(returned);
  CloseHandle(never);
}

TEST_F(WorkerTest, ReleaseHandleStopsTheWorkerThenClosesTheHandleOnce) {
  ASSERT_TRUE(usb().AddDevice(UsbDevice(0)));
  ASSERT_TRUE(usb().AddDevice(UsbDevice(1)));
  KorvantaDeviceManager* manager = MakeManager();
  KorvantaDevice* device = manager->devices.at(0);
  manager->registerAll(Window());
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb1, 1));

  // As the main window does on a query-remove: the handle is given up while the worker waits on it.
  device->releaseHandle();
  EXPECT_EQ(device->thread, INVALID_HANDLE_VALUE);
  EXPECT_EQ(device->handle.load(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(usb().PendingWaits(kUsb0), 0u);
  EXPECT_EQ(usb().Closes(kUsb0), 1u);
  EXPECT_EQ(Reports::Get().failures, 0);
  device->releaseHandle();
  EXPECT_EQ(usb().Closes(kUsb0), 1u);

  // Later requests fail; the other device goes on.
  DWORD value = 9;
  EXPECT_EQ(device->getParameter("BeepMode", &value), 0);
  ASSERT_TRUE(TouchUntilReported([&] { usb().Touch(kUsb1, 1); }));
  EXPECT_EQ(manager->lastDevice.load(), manager->devices[1]);
}

TEST_F(WorkerTest, AManagerDestroyedAfterTheOwnerReleasedAHandleReleasesNothingTwice) {
  ASSERT_TRUE(usb().AddDevice(UsbDevice(0)));
  ASSERT_TRUE(usb().AddDevice(UsbDevice(1)));
  KorvantaDeviceManager* manager = MakeManager();
  manager->registerAll(Window());
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb0, 1));
  ASSERT_TRUE(usb().AwaitPendingWaits(kUsb1, 1));
  // Each device holds a registered notification.
  for (KorvantaDevice* device : manager->devices) {
    device->releaseNotification();
    device->notification = RegisterForInterfaces(Window());
    ASSERT_NE(device->notification, nullptr);
  }
  EXPECT_EQ(kvwin32::LiveDeviceNotifications(), 2u);

  // Query-remove, the removal, then remove-complete, as the main window handles them.
  KorvantaDevice* device = manager->devices[0];
  device->releaseHandle();
  ASSERT_TRUE(usb().RemoveDevice(kUsb0));
  device->releaseNotification();
  EXPECT_EQ(device->notification, nullptr);
  EXPECT_EQ(kvwin32::LiveDeviceNotifications(), 1u);
  device->releaseNotification();
  EXPECT_EQ(kvwin32::LiveDeviceNotifications(), 1u);

  // The manager releases only what the other device still holds.
  delete DeviceManager;
  DeviceManager = nullptr;
  EXPECT_EQ(kvwin32::LiveDeviceNotifications(), 0u);
  EXPECT_EQ(usb().Closes(kUsb1), 1u);
  EXPECT_EQ(usb().PendingWaits(kUsb1), 0u);
  EXPECT_EQ(Reports::Get().failures, 0);
}

}  // namespace
}  // namespace kvpaneltest
