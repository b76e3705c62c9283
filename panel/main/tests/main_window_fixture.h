// What the main window's tests share: the device rig (system root, virtual clock, serial controllers
// and the USB stand-in in this process), a fresh application, recorded message boxes and program
// starts, and windows that stand in for the companion programs and record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "DeviceAccess.h"
#include "MainForm.h"
#include "device_rig.h"
#include "kvshared.h"
#include "devnotify.h"
#include "launch.h"
#include "stand_in_window.h"
#include "vcl/vcltest.h"

namespace kvpaneltest {

// An interface broadcast of a watched class as Windows sends it.
struct InterfaceBroadcast {
  DEV_BROADCAST_DEVICEINTERFACE_A record{};
  char name[64] = "\\\\?\\SERENUM#ZRT6000#1#{class}";
  explicit InterfaceBroadcast(const GUID& guid) {
    record.dbcc_size = sizeof(record) + sizeof(name);
    record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record.dbcc_classguid = guid;
  }
};

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest();
  ~MainWindowTest() override;

  DeviceRig& rig() { return *rig_; }
  // A USB Vega controller "KVUVega_API<number>" whose ProductNumber has this model number.
  void AddUsbDevice(int number, std::uint16_t model = KV_MODEL_NUMBER_VEGA);
  // How often the USB stand-in device "KVUVega_API<number>" was opened: each rebuild of the device list
  // opens every device afresh, so this counts rebuilds (a new device manager may well sit at the old
  // one's address).
  std::size_t UsbOpens(int number) { return rig().usb().Opens("KVUVega_API" + std::to_string(number)); }
  // The main window as start-up creates it.
  TMainForm* CreateMainForm();
  TMainForm* form() { return form_; }
  // The window shown (its pages' show handlers run from now on).
  TMainForm* CreateShownMainForm();
  // The window destroyed, and the device list it left (which outlives it in a program).
  void DestroyMainForm();

  // A value of the local machine's or the user's SOFTWARE\Korvanta.
  static void SetMachineInteger(const char* name, int value);
  static void SetMachineString(const char* name, const std::string& value);
  static void SetUserInteger(const char* name, int value);
  static std::optional<int> UserInteger(const char* name);

  // True when the button shows the window's on (or off) glyph.
  bool ShowsLamp(TBitBtn* button, bool on);

  std::vector<kvwin32::LaunchRequest> launches() const { return launch_.requests(); }
  const std::vector<kvwin32::MessageBoxRequest>& boxes() const { return boxes_; }

  // Answers of the launch hook, by file name (lower case); others answer 33.
  std::vector<std::pair<std::string, UINT>> launchAnswers_;

 private:
  std::unique_ptr<DeviceRig> rig_;
  kvwin32::ScopedLaunchHook launch_;
  std::vector<kvwin32::MessageBoxRequest> boxes_;
  kvwin32::ScopedMessageBoxHook boxHook_;
  TMainForm* form_ = nullptr;
};

}  // namespace kvpaneltest
