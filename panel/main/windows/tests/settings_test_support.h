// What the device settings window's tests share: a fresh application, system root and virtual clock
// with the USB stand-in (values, failed codes, the write log), devices opened on it under any kind, the
// program's folder in the root, and the window opened as the main window's Configure opens it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceAccess.h"
#include "SettingForm.h"
#include "device_rig.h"
#include "vcl.h"
#include "vcl/vcltest.h"

namespace kvpaneltest {

// A parameter write as the stand-in logged it: the parameter's name and the value.
using Write = std::pair<std::string, std::uint32_t>;
using Writes = std::vector<Write>;

// The device-control code of a named parameter.
DWORD ParameterCode(const std::string& name);

// While it lives, the platform clock moves on 10 ms at a time whenever a thread waits on it: for the
// serial driver's own controllers, whose requests may wait on the clock (a BaudRate read detects the
// rate) while the window's thread is blocked in them.
class MovingClock {
 public:
  explicit MovingClock(DeviceRig& rig);
  ~MovingClock();
  MovingClock(const MovingClock&) = delete;
  MovingClock& operator=(const MovingClock&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  DeviceRig& rig() { return *rig_; }
  kvusbstub::UsbStub& usb() { return rig_->usb(); }

  // A stand-in device "<apiName><number>" with these values, opened as a device of a kind with the
  // given service and display names. Returns the device; its stand-in name is kept for the log.
  KorvantaDevice* AddDevice(const std::map<std::string, std::uint32_t>& values,
                            const char* serviceName = "kvusbvega", const char* displayName = "Korvanta Vega USB",
                            const char* apiName = "KVUVega_API", int number = 0);
  // A device of the serial driver itself: the simulated Vega started on COM<com>.
  KorvantaDevice* OpenSimulatedVega(std::uint32_t com);

  void SetValue(const std::string& name, std::uint32_t value, const std::string& device = "KVUVega_API0");
  std::uint32_t Value(const std::string& name, const std::string& device = "KVUVega_API0");
  // Reads and writes of the parameter fail from now on.
  void Fail(const std::string& name, const std::string& device = "KVUVega_API0");

  // The writes the device received since the last Mark (or since it was added).
  Writes WritesSinceMark(const std::string& device = "KVUVega_API0");
  void Mark(const std::string& device = "KVUVega_API0");
  // The clock times (ms) of those writes.
  std::vector<std::int64_t> WriteTimesSinceMark(const std::string& device = "KVUVega_API0");

  // The window of the device as Configure opens it: constructed with no main window, captioned,
  // on the given page, shown.
  TDeviceSettingForm* Open(KorvantaDevice* device, TTabSheet* (*page)(TDeviceSettingForm&) = nullptr);
  TDeviceSettingForm* Construct(KorvantaDevice* device);

  // Files the window reads: beside the program, and the system folder's Korvanta.ini.
  void WriteProgramFile(const std::string& name, const std::string& text);
  void WriteKorvantaIni(const std::string& text);
  // HKCU / HKLM SOFTWARE\Korvanta values.
  void SetUserInteger(const char* name, int value);
  void SetMachineInteger(const char* name, int value);
  void SetMachineBool(const char* name, bool value);

  std::filesystem::path programFolder_;

 private:
  struct Opened {
    std::unique_ptr<KorvantaDriver> kind;
    std::unique_ptr<KorvantaDevice> device;
  };
  std::unique_ptr<DeviceRig> rig_;
  std::vector<Opened> opened_;
  std::map<std::string, std::size_t> marks_;
  std::vector<TDeviceSettingForm*> forms_;
  std::unique_ptr<kvwin32::ScopedMessageBoxHook> boxes_;
};

}  // namespace kvpaneltest
