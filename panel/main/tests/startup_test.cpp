// The control panel's start-up run in this process: WinMain with a command line against USB stand-in
// controllers, what each controller was sent, the exit code the command line ended with and whether
// the main window opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CaliForm.h"
#include "CommandLine.h"
#include "DrawFormUnit.h"
#include "MainForm.h"
#include "MonitorAreas.h"
#include "device_test_support.h"
#include "kvshared.h"
#include "panel_form_test.h"
#include "paths.h"
#include "program_entry.h"
#include "vcl/vcltest.h"

namespace kvpaneltest {
namespace {

constexpr std::int32_t kStatusUnsuccessful = static_cast<std::int32_t>(0xC0000001);
const char* const kVega = "KVUVega_API0";
const char* const kAtik = "KVUAtik_API0";

// Looks the parameter's code up by name; an unknown name fails the test without stopping it and
// gives 0.
DWORD Code(const char* name) {
  DWORD code = 0;
  EXPECT_TRUE(translateParameterName(name, &code)) << name;
  return code;
}

std::string NameOf(std::uint32_t code) {
  // Walks the name table until the row whose name is null. Codes with no row come back as their
  // decimal number, so unknown writes still show up in Writes().
  for (const KorvantaParameterName* row = KorvantaParameterNames; row->name; ++row) {
    if (row->code == code) return row->name;
  }
  return std::to_string(code);
}

std::optional<DWORD> UserValue(const char* name) {
  HKEY key = nullptr;
  // A missing key, a missing value or a value longer than four bytes all give nullopt, so tests
  // can compare against an exact number or an absent value.
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0;
  DWORD size = sizeof value;
  const LSTATUS status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

void SetMachineValue(const char* name, DWORD value) {
  HKEY key = nullptr;
  // Creates the machine key when it does not exist yet. A failed create ends only this helper, not
  // the test that called it.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvanta", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

// What the calibration window was asked for, seen from inside its modal loop.
struct CalibrationSeen {
  // Counts the calibration windows that reached their modal loop. It stays 0 when a window failed
  // before showing.
  int runs = 0;
  // -1 and a true plotRequested are the opposite of what the tests expect, so an unseen window
  // cannot pass by chance.
  std::int32_t mode = -1;
  bool plotRequested = true;
  KorvantaDevice* device = nullptr;
};

// Closes the main window once WinMain's message loop runs with it shown: a message posted before the
// start reaches this window from the first message loop; only the loop after the main window showed
// finds it showing.
class MainWindowWatch {
 public:
  MainWindowWatch() {
    window_ = kvwin32::CreateLocalWindow("TStartupWatch", "", [this](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
      // Only the WM_APP posted by the constructor acts. Any other message returns 0.
      if (msg != WM_APP) return 0;
      TCustomForm* main = Application->MainForm;
      // When the main form is not showing yet, the message is used up and nothing is posted again,
      // so Shown() stays false for that run.
      if (main && main->Showing) {
        shown_ = true;
        // Closing the main form ends the application's message loop, which lets WinMain return to
        // Run().
        main->Close();
      }
      return 0;
    });
    // Posted once, before WinMain starts, so the first message loop that pumps this thread
    // delivers it.
    PostMessageA(window_, WM_APP, 0, 0);
  }
  ~MainWindowWatch() { DestroyWindow(window_); }
  MainWindowWatch(const MainWindowWatch&) = delete;
  MainWindowWatch& operator=(const MainWindowWatch&) = delete;
  bool Shown() const { return shown_; }

 private:
  HWND window_ = nullptr;
  bool shown_ = false;
};

class StartupTest : public DeviceAccessTest {
 protected:
  // The base fixture comes first and Application->Initialize last, so the program globals and
  // monitor areas are cleared before the toolkit starts.
  void SetUp() override {
    DeviceAccessTest::SetUp();
    ResetPanelGlobals();
    ResetMonitorAreas();
    Application->Initialize();
  }
  void TearDown() override {
    // Torn down in reverse order. The form globals are nulled so a later test's MainForm checks
    // never see a form from this run.
    kvvcl::test::ResetApplication();
    MainForm = nullptr;
    DrawForm = nullptr;
    ResetPanelGlobals();
    ResetMonitorAreas();
    DeviceAccessTest::TearDown();
  }

  // The Vega first, then the Atik (the kinds' order), with the Atik's product number.
  void AddDevices() {
    kvusbstub::DeviceConfig vega;
    vega.apiName = "KVUVega_API";
    ASSERT_TRUE(usb().AddDevice(vega));
    kvusbstub::DeviceConfig atik;
    atik.apiName = "KVUAtik_API";
    // The model number goes in the high 16 bits and 7 in the low 16 bits of ProductNumber.
    atik.values[Code("ProductNumber")] = kvusbstub::Value32(DWORD(KV_MODEL_NUMBER_ATIK) << 16 | 7);
    ASSERT_TRUE(usb().AddDevice(atik));
  }

  // WinMain with these arguments. Every calibration window is ended by the user's Esc when exitCode is
  // 27, else closed with exitCode as its result.
  int Run(const std::vector<std::string>& arguments, std::int32_t exitCode = 0) {
    // The program name fills the first slot of the argument list, so the arguments follow it as
    // the real command line would.
    std::vector<std::string> line{"kvpanel"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    kvwin32::ScopedCommandLine commandLine(line);
    // The hook acts only on the calibration form. It records the window's state, then ends the
    // window, so no test ever waits on a modal loop.
    kvvcl::test::ScopedModalHook modal([this, exitCode](TCustomForm& form) {
      auto* calibration = dynamic_cast<TCalibrateForm*>(&form);
      if (!calibration) return;
      ++seen_.runs;
      seen_.mode = calibration->CalibMode;
      seen_.plotRequested = calibration->PlotRequested;
      seen_.device = calibration->Device;
      // Reads every device's OperationMode while the window is open. 99 stays in the list if the
      // read does not write the value.
      for (KorvantaDevice* device : DeviceManager->devices) {
        DWORD mode = 99;
        device->getParameter("OperationMode", &mode);
        modesDuring_.push_back(mode);
      }
      // 27 stands for the user's Esc. Any other value becomes the calibration's exit code, and the
      // window is cancelled.
      if (exitCode == 27) {
        kvvcl::test::UserKey(calibration, VK_ESCAPE);
      } else {
        CalibExitCode = exitCode;
        calibration->ModalResult = mrCancel;
      }
    });
    // Created after the hook and just before WinMain, so its posted message is already queued when
    // the program's first loop runs.
    MainWindowWatch watch;
    const int result = WinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
    // WinMain's own return value is handed back. The exit code the command line asked for is read
    // from halt_ instead.
    shown_ = watch.Shown();
    return result;
  }

  // The values each device was sent, as "Name=value", without the click behaviour every start sets.
  std::vector<std::string> Writes(const char* device) {
    std::vector<std::string> writes;
    for (const kvusbstub::LogEntry& entry : usb().Log(device)) {
      // Entries without a value are skipped, so only values sent to the device remain, in the
      // order they were sent.
      if (!entry.value) continue;
      const std::string name = NameOf(entry.code);
      if (name == "DoubleClickEnable") continue;
      writes.push_back(name + "=" + std::to_string(*entry.value));
    }
    return writes;
  }

  CalibrationSeen seen_;
  std::vector<DWORD> modesDuring_;
  bool shown_ = false;
  // Holds the exit code the program asked for. ExitCode() is empty when the run ended without
  // asking for one.
  kvvcl::test::ScopedHalt halt_;
};

using Strings = std::vector<std::string>;
using Setup = std::function<void(kvusbstub::UsbStub&)>;

Setup AtikValue(const char* name, DWORD value) {
  // Changes the value device 1 answers for name before WinMain runs.
  return [name, value](kvusbstub::UsbStub& usb) { usb.SetValue(kAtik, Code(name), kvusbstub::Value32(value)); };
}
// Device 1 answers the rotation as degrees but fails name. For example, AtikFails("ProductNumber",
// 90) makes the rotation readable while the model cannot be read.
Setup AtikFails(const char* name, DWORD degrees) {
  return [name, degrees](kvusbstub::UsbStub& usb) {
    usb.SetValue(kAtik, Code("RotateDegsCCW"), kvusbstub::Value32(degrees));
    usb.FailCode(kAtik, Code(name), kStatusUnsuccessful);
  };
}

struct CommandLineCase {
  const char* label;
  Strings arguments;
  Setup setup;
  // 2 writes two side-by-side monitors to the display ini; any other value writes one.
  int monitors = 1;
  // True writes TabletPC=1 under the machine key before the run.
  bool tabletPC = false;
  Strings vega;                 // what the Vega (device 0) was sent
  Strings atik;                 // what the Atik (device 1) was sent
  std::optional<int> exitCode;  // none: the command line did not end the program
  // True only when the command line fell through to the main window, which then opened.
  bool mainWindowShown = false;
};

class CommandLineTable : public StartupTest, public ::testing::WithParamInterface<CommandLineCase> {};

// The click behaviour a calibration switches and gives back (both devices read 0 before, unless set),
// around what the window's Esc leaves on every device: the pointer free of its monitor again.
Strings Calibrated(const std::string& operationModeBefore = "0") {
  // Seven writes in order: the mode is set to 0 and then 2, long clicks are switched off, Esc
  // writes MultiMonCalibMode=0 twice, and then the mode and long-click values read before are
  // given back.
  return {"OperationMode=0",      "OperationMode=2",      "LongClickMode=0", "MultiMonCalibMode=0",
          "MultiMonCalibMode=0", "OperationMode=" + operationModeBefore, "LongClickMode=0"};
}
// The same when the window shows its first target at once (its device given): drawing it asks every
// controller to keep the pointer inside its monitor during the run.
Strings CalibratedFromFirstTarget(const std::string& operationModeBefore = "0") {
  Strings writes = Calibrated(operationModeBefore);
  // Index 3 falls just after "LongClickMode=0". The result reads OperationMode=0, OperationMode=2,
  // LongClickMode=0, MultiMonCalibMode=1, MultiMonCalibMode=0 twice, OperationMode=before,
  // LongClickMode=0.
  writes.insert(writes.begin() + 3, "MultiMonCalibMode=1");
  return writes;
}
Strings Concat(Strings a, const Strings& b) {
  // a is taken by value, so the caller's list is never changed and nested Concat calls can build
  // on temporaries.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Area 1 of two 1024 x 768 monitors side by side, in the 10-bit arithmetic (the stand-in's version 0);
// only the mapped device gets the count, the other keeps the whole screen.
const Strings kMappedToArea1 = {"X_Offset=512", "Y_Offset=0", "X_ScaleFactor=512", "Y_ScaleFactor=1024",
                                "MultiMonitor=2"};

// Every row runs with 27, so any calibration it starts ends by Esc. Rows such as OpselMode4,
// OpselNegativeMode or OpselDeviceBeyondList send nothing yet still end with exit code 0. Rows
// with no exit code and the main window shown are the command lines that fall through to the main
// window.
const CommandLineCase kCases[] = {
    {"NoOption", {}, nullptr, 1, false, {}, {}, std::nullopt, true},
    {"CalibrationWithInvalidMode", {"-calibration", "5"}, nullptr, 1, false, {}, {}, std::nullopt, true},
    {"CalibrationAsLastArgument", {"-calibration"}, nullptr, 1, false, {}, {}, std::nullopt, true},
    {"TimeoutAlone", {"-timeout", "30"}, nullptr, 1, false, {}, {}, std::nullopt, true},
    {"OpselMode1", {"-opsel", "1", "0"}, nullptr, 1, false, {"OperationMode=1"}, {}, 0, false},
    {"OpselOnSecondDevice", {"-opsel", "3", "1"}, nullptr, 1, false, {}, {"OperationMode=3"}, 0, false},
    {"OpselMode4", {"-opsel", "4", "0"}, nullptr, 1, false, {}, {}, 0, false},
    {"OpselNegativeMode", {"-opsel", "-1", "0"}, nullptr, 1, false, {}, {}, 0, false},
    {"OpselDeviceBeyondList", {"-opsel", "1", "2"}, nullptr, 1, false, {}, {}, 0, false},
    {"OpselThenNegativePortrait", {"-opsel", "1", "0", "-portrait", "-1"}, nullptr, 1, false, {"OperationMode=1"}, {},
     std::nullopt, true},
    {"PortraitAtik90", {"-portrait", "7"}, AtikValue("RotateDegsCCW", 90), 1, false, {}, {"Rotate=4"}, 0, false},
    {"PortraitAtik270", {"-portrait", "7"}, AtikValue("RotateDegsCCW", 270), 1, false, {}, {"Rotate=1"}, 0, false},
    {"PortraitAtik0", {"-portrait", "1"}, nullptr, 1, false, {}, {"Rotate=1"}, 0, false},
    {"PortraitNotInTable", {"-portrait", "2"}, AtikValue("RotateDegsCCW", 90), 1, false, {}, {}, 0, false},
    {"PortraitRotationUnread", {"-portrait", "7"}, AtikFails("RotateDegsCCW", 90), 1, false, {}, {}, 0, false},
    {"PortraitProductUnread", {"-portrait", "7"}, AtikFails("ProductNumber", 90), 1, false, {}, {}, 0, false},
    {"EnableAndDisableTouch", {"-enabletouch", "-disabletouch"}, nullptr, 1, false, {"EnableDevice=1"},
     {"EnableDevice=1"}, 0, false},
    {"EnableTouchOnTabletPC", {"-enabletouch"}, nullptr, 1, true, {"EnableDevice=2"}, {"EnableDevice=2"}, 0, false},
    {"DisableTouchOnTabletPC", {"-disabletouch"}, nullptr, 1, true, {"EnableDevice=0"}, {"EnableDevice=0"}, 0, false},
    {"CalibrationInCapitals", {"-CALIBRATION", "4"}, nullptr, 1, false, Calibrated(), Calibrated(), 27, false},
    {"OpselThenCalibration", {"-calibration", "9", "-opsel", "2", "0"}, nullptr, 1, false,
     Concat({"OperationMode=2"}, Calibrated("2")), Calibrated(), 27, false},
    {"MapOnOneMonitor", {"-mmondev", "1", "0"}, nullptr, 1, false, {}, {}, 0, false},
    {"MapToAreaBeyondTwo", {"-mmondev", "2", "0"}, nullptr, 2, false, {}, {}, 0, false},
    {"MapToArea1", {"-mmondev", "1", "0"}, nullptr, 2, false, kMappedToArea1, {}, 0, false},
    {"OpselMapAndCalibrate", {"-opsel", "1", "0", "-calibmmon", "4", "1", "0"}, nullptr, 2, false,
     Concat(Concat({"OperationMode=1"}, kMappedToArea1), CalibratedFromFirstTarget("1")), CalibratedFromFirstTarget(),
     27, false},
    {"MonitorMappingOnOneMonitor", {"-mmon"}, nullptr, 1, false, {"MultiMonitor=0"}, {"MultiMonitor=0"}, 0, false},
    {"BadValue", {"-calibration", "-timeout", "5"}, nullptr, 1, false, {}, {}, std::nullopt, false},
};

TEST_P(CommandLineTable, DevicesExitCodeAndMainWindow) {
  const CommandLineCase& c = GetParam();
  AddDevices();
  // The row's setup changes the device answers after both devices are added and before WinMain
  // opens them.
  if (c.setup) c.setup(usb());
  if (c.monitors == 2) {
    // Both monitors are 1024 x 768, and the first one, at the origin, is the primary.
    WriteDisplayIni({{0, 0, 1024, 768, true}, {1024, 0, 1024, 768, false}});
  } else {
    WriteDisplayIni({{0, 0, 1024, 768, true}});
  }
  if (c.tabletPC) SetMachineValue("TabletPC", 1);

  // WinMain returns 0 in every row. What the command line decided is checked through halt_ and
  // shown_ below.
  EXPECT_EQ(Run(c.arguments, 27), 0);

  EXPECT_EQ(Writes(kVega), c.vega);
  EXPECT_EQ(Writes(kAtik), c.atik);
  EXPECT_EQ(halt_.ExitCode(), c.exitCode);
  EXPECT_EQ(shown_, c.mainWindowShown);
}

INSTANTIATE_TEST_SUITE_P(StartupTest, CommandLineTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.label; });

TEST_F(StartupTest, CalibrationOfEveryDeviceRunsWithTheirClicksSwitched) {
  AddDevices();
  WriteDisplayIni({{0, 0, 1024, 768, true}});
  // With 10, the window sets the calibration exit code to 10 and is cancelled. The program then
  // halts with that code.
  EXPECT_EQ(Run({"-calibration", "9"}, 10), 0);
  EXPECT_EQ(seen_.runs, 1);
  EXPECT_EQ(seen_.mode, 9);
  EXPECT_FALSE(seen_.plotRequested);
  // Without -calibmmon the window gets no device.
  EXPECT_EQ(seen_.device, nullptr);
  // Both devices were in mode 2 while the window was open, not only the first one.
  EXPECT_EQ(modesDuring_, (std::vector<DWORD>{2, 2}));
  EXPECT_EQ(halt_.ExitCode(), 10);
}

TEST_F(StartupTest, MappedDeviceIsRecordedAndCalibratedAlone) {
  AddDevices();
  // Device_Id 5 gives device 0 an id for the registry to record the mapping under.
  usb().SetValue(kVega, Code("Device_Id"), kvusbstub::Value32(5));
  WriteDisplayIni({{0, 0, 1024, 768, true}, {1024, 0, 1024, 768, false}});
  // -calibmmon 4 1 0 asks for mode 4 on area 1 for device 0. The 3 becomes the exit code the
  // program halts with.
  EXPECT_EQ(Run({"-opsel", "1", "0", "-calibmmon", "4", "1", "0"}, 3), 0);

  EXPECT_EQ(seen_.runs, 1);
  EXPECT_EQ(seen_.mode, 4);
  ASSERT_NE(DeviceManager, nullptr);
  EXPECT_EQ(seen_.device, DeviceManager->devices.at(0));
  EXPECT_EQ(halt_.ExitCode(), 3);
  EXPECT_EQ(UserValue("MultiMonitorMode"), 2u);
  EXPECT_EQ(UserValue("MultiMonitorEnable"), 1u);
  // The recorded name is the driver's service name, then " Device_Id ", then the id. Its value, 1,
  // is the mapped area.
  const std::string recorded = std::string(DeviceManager->devices.at(0)->driver->serviceName) + " Device_Id 5";
  EXPECT_EQ(UserValue(recorded.c_str()), 1u);
}

TEST_F(StartupTest, MappingWithoutDeviceIdRecordsNoArea) {
  AddDevices();
  // With Device_Id unreadable the mapping is still sent to the device, as the next check shows,
  // but it is not recorded.
  usb().FailCode(kVega, Code("Device_Id"), kStatusUnsuccessful);
  WriteDisplayIni({{0, 0, 1024, 768, true}, {1024, 0, 1024, 768, false}});
  EXPECT_EQ(Run({"-mmondev", "1", "0"}), 0);

  EXPECT_EQ(Writes(kVega), kMappedToArea1);
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  ASSERT_TRUE(registry.OpenKeyReadOnly("SOFTWARE\\Korvanta"));
  TStringList names;
  registry.GetValueNames(&names);
  // The key counts exactly two values, so no per-device name was written.
  EXPECT_EQ(names.Count, 2) << "only MultiMonitorMode and MultiMonitorEnable";
}

// Only the values a device answered are given back after the calibration.
TEST_F(StartupTest, CalibrationGivesBackOnlyWhatWasRead) {
  AddDevices();
  // Device 0 reads mode 3 and long clicks 1 before the window opens, so these are the values it
  // should get back.
  usb().SetValue(kVega, Code("OperationMode"), kvusbstub::Value32(3));
  usb().SetValue(kVega, Code("LongClickMode"), kvusbstub::Value32(1));
  usb().FailCode(kAtik, Code("LongClickMode"), kStatusUnsuccessful);
  WriteDisplayIni({{0, 0, 1024, 768, true}});
  // The default exit code closes the window without Esc, so no MultiMonCalibMode writes appear,
  // unlike in Calibrated().
  EXPECT_EQ(Run({"-calibration", "4"}), 0);

  EXPECT_EQ(Writes(kVega), (Strings{"OperationMode=0", "OperationMode=2", "LongClickMode=0", "OperationMode=3",
                                    "LongClickMode=1"}));
  // Device 1's long-click read failed, so only its mode 0 is given back. No LongClickMode write
  // follows.
  EXPECT_EQ(Writes(kAtik), (Strings{"OperationMode=0", "OperationMode=2", "LongClickMode=0", "OperationMode=0"}));
}

// A calibration window that cannot open (MultiMonitorEnable of the wrong type) is a failed calibration:
// each device's click behaviour is back before the error box shows, and the program ends with 3
// instead of opening the main window.
TEST_F(StartupTest, ACalibrationWindowThatCannotOpenGivesTheClicksBackAndEndsAsFailed) {
  AddDevices();
  usb().SetValue(kVega, Code("OperationMode"), kvusbstub::Value32(3));
  usb().SetValue(kVega, Code("LongClickMode"), kvusbstub::Value32(1));
  WriteDisplayIni({{0, 0, 1024, 768, true}});
  {
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
    // A string where a number is read makes the calibration window fail while opening.
    registry.WriteString("MultiMonitorEnable", "x");
  }
  std::vector<std::string> boxTexts;
  std::vector<DWORD> modesAtBox;
  kvwin32::ScopedMessageBoxHook box([&](const kvwin32::MessageBoxRequest& request) {
    boxTexts.push_back(request.text);
    DWORD mode = 99;
    // Reads device 0's mode at the moment the box shows. Mode 3 here means the old value was given
    // back before the error was reported.
    DeviceManager->devices.at(0)->getParameter("OperationMode", &mode);
    modesAtBox.push_back(mode);
    return IDOK;
  });

  EXPECT_EQ(Run({"-calibration", "4", "-timeout", "2"}), 0);

  // 0 runs means the window never reached its modal loop.
  EXPECT_EQ(seen_.runs, 0);
  ASSERT_EQ(boxTexts.size(), 1u);
  EXPECT_NE(boxTexts[0].find("Invalid data type"), std::string::npos) << boxTexts[0];
  EXPECT_EQ(modesAtBox, (std::vector<DWORD>{3}));
  EXPECT_EQ(Writes(kVega), (Strings{"OperationMode=0", "OperationMode=2", "LongClickMode=0", "OperationMode=3",
                                    "LongClickMode=1"}));
  EXPECT_EQ(Writes(kAtik), (Strings{"OperationMode=0", "OperationMode=2", "LongClickMode=0", "OperationMode=0",
                                    "LongClickMode=0"}));
  EXPECT_EQ(halt_.ExitCode(), 3);
  EXPECT_FALSE(shown_);
}

// The same with "-calibmmon": the mapping is written, the clicks come back, and the program ends as
// after a failed calibration.
TEST_F(StartupTest, AMappedCalibrationThatCannotOpenEndsAsFailed) {
  AddDevices();
  usb().SetValue(kVega, Code("OperationMode"), kvusbstub::Value32(1));
  WriteDisplayIni({{0, 0, 1024, 768, true}, {1024, 0, 1024, 768, false}});
  {
    TRegistry registry;
    registry.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
    // The calibration timeout stored as a string makes the mapped calibration window fail while
    // opening.
    registry.WriteString("CalibrationTimeOut", "30");
  }
  EXPECT_EQ(Run({"-calibmmon", "4", "1", "0"}), 0);

  EXPECT_EQ(seen_.runs, 0);
  // The mapping is already recorded even though the window never opened.
  EXPECT_EQ(UserValue("MultiMonitorMode"), 2u);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_NE(boxes()[0].text.find("Invalid data type"), std::string::npos) << boxes()[0].text;
  DWORD mode = 99;
  ASSERT_NE(DeviceManager, nullptr);
  DeviceManager->devices.at(0)->getParameter("OperationMode", &mode);
  // With no -opsel, device 0 is back at the mode 1 it read before.
  EXPECT_EQ(mode, 1u);
  EXPECT_EQ(halt_.ExitCode(), 3);
  EXPECT_FALSE(shown_);
}

TEST_F(StartupTest, BadValueShowsTheConversionErrorAndOpensNothing) {
  AddDevices();
  // "-calibration" takes "-timeout" as its number, and the conversion fails before any window is
  // made.
  EXPECT_EQ(Run({"-calibration", "-timeout", "5"}), 0);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, "'-timeout' is not a valid integer value.");
  EXPECT_EQ(Application->MainForm, nullptr);
  EXPECT_EQ(seen_.runs, 0);
}

TEST_F(StartupTest, SecondInstanceEndsAtOnce) {
  AddDevices();
  // The named mutex is held before WinMain starts, so the program finds another instance already
  // running.
  HANDLE running = CreateMutexA(nullptr, FALSE, "KorvantaUSBControlPanelMutex");
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(Run({"-opsel", "1", "0"}), 0);
  CloseHandle(running);

  EXPECT_EQ(Application->MainForm, nullptr);
  // The program ends before any device is opened, shows no box and asks for no exit code.
  EXPECT_EQ(usb().Opens(kVega), 0u);
  EXPECT_TRUE(boxes().empty());
  EXPECT_FALSE(halt_.ExitCode().has_value());
}

// The About page: the version, and the support links from Korvanta.ini, the defaults, or hidden.
// What this process writes to its standard error while it lives (the toolkit's warnings go there).
class StandardErrorCapture {
 public:
  StandardErrorCapture() : file_(std::tmpfile()) {
    // Flushes first so text already buffered for the real stderr does not end up in the capture.
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    // If tmpfile failed, stderr is left alone and Text() returns an empty string.
    if (file_) ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorCapture() {
    Restore();
    if (file_) std::fclose(file_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // Ends the capture: what was written.
  std::string Text() {
    // Restores stderr first, so the flush moves the captured text into the file and later writes
    // go to the real stream.
    Restore();
    std::string text;
    if (!file_) return text;
    std::rewind(file_);
    char buffer[4096];
    // Reads the whole file in 4096-byte chunks until fread returns 0.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    // saved_ at -1 makes a second Restore do nothing, so Text() followed by the destructor
    // restores only once.
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

TEST_F(StartupTest, TheMainWindowStartsWithoutWarnings) {
  AddDevices();
  StandardErrorCapture captured;
  EXPECT_EQ(Run({}), 0);
  const std::string text = captured.Text();
  EXPECT_TRUE(shown_);
  // The check is only for painter warnings. Other text on stderr does not fail the test.
  EXPECT_EQ(text.find("QPainter"), std::string::npos) << text;
}

struct AboutCase {
  const char* label;
  bool linksInIni;
  // 0 leaves CustomID unwritten; any other value is stored under the machine key.
  DWORD customId;
  bool linksShown;
  const char* email;
  // A null email or website means the captions are not checked.
  const char* website;
};

class AboutTable : public StartupTest, public ::testing::WithParamInterface<AboutCase> {};

const AboutCase kAboutCases[] = {
    {"Defaults", false, 0, true, "support@korvanta.com", "http://www.korvanta.com"},
    {"FromIni", true, 0, true, "help@example.org", "https://example.org/help"},
    {"HiddenForCustomer1", true, 1, false, nullptr, nullptr},
};

TEST_P(AboutTable, VersionAndSupportLinks) {
  const AboutCase& c = GetParam();
  // CustomID 1 hides the links even when the ini provides them.
  if (c.customId) SetMachineValue("CustomID", c.customId);
  if (c.linksInIni) {
    char directory[260] = {};
    GetSystemDirectoryA(directory, sizeof directory);
    const std::string ini = std::string(directory) + "\\Korvanta.ini";
    // The ini goes in the system directory. HostPath gives that directory's path on the host, so
    // it can be created before the profile strings are written.
    std::filesystem::create_directories(kvwin32::HostPath(directory).value());
    WritePrivateProfileStringA("Link", "Email", "help@example.org", ini.c_str());
    WritePrivateProfileStringA("Link", "Website", "https://example.org/help", ini.c_str());
  }
  EXPECT_EQ(Run({}), 0);
  ASSERT_TRUE(shown_);
  ASSERT_NE(MainForm, nullptr);
  EXPECT_EQ(MainForm->APVERSION->Caption, "1.0.0.69");
  // All four support controls, the headings as well as the values, must share one visibility.
  for (TControl* link : {static_cast<TControl*>(MainForm->EmailHeadingLabel), static_cast<TControl*>(MainForm->EmailLabel),
                         static_cast<TControl*>(MainForm->Label5), static_cast<TControl*>(MainForm->WebsiteLabel)}) {
    EXPECT_EQ(link->Visible, c.linksShown) << link->Name;
  }
  if (c.email) {
    EXPECT_EQ(MainForm->EmailLabel->Caption, c.email);
    EXPECT_EQ(MainForm->WebsiteLabel->Caption, c.website);
  }
}

INSTANTIATE_TEST_SUITE_P(StartupTest, AboutTable, ::testing::ValuesIn(kAboutCases),
                         [](const ::testing::TestParamInfo<AboutCase>& info) { return info.param.label; });

}  // namespace

}  // namespace kvpaneltest
