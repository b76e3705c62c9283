// The device settings window's calibration runs: the device's modes switched and restored around the
// calibration windows, the chain of five behind a screen switch, and the hidden Reset Calibration.
// A modal hook ends each calibration window with Esc as a user would, records what it was given and
// the device's state at that moment, and presses Next on the switch prompt.
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaliForm.h"
#include "NextCalib.h"
#include "CommandLine.h"
#include "Companions.h"
#include "launch.h"
#include "settings_test_support.h"
#include "stand_in_window.h"

namespace kvpaneltest {
namespace {

using kvvcl::test::ScopedModalHook;
using kvvcl::test::UserClick;

// What one calibration window was given, and the device's state while it was open.
struct Seen {
  int mode;
  bool plot;
  KorvantaDevice* device;
  std::uint32_t actDeviceId, operationMode, longClickMode, deviceDet;
};

const std::set<std::string> kRunParameters = {"OperationMode", "LongClickMode", "DeviceDet", "ActDeviceID"};

class CalibrationRunTest : public SettingsTest {
 protected:
  // The device of a run: Mouse Emulation off, press and hold on, device-change detection on.
  KorvantaDevice* AddRunDevice(std::map<std::string, std::uint32_t> values = {}) {
    values.emplace("OperationMode", 1);
    values.emplace("LongClickMode", 1);
    values.emplace("DeviceDet", 1);
    values.emplace("CalibInit", 1);
    return AddDevice(values);
  }

  // Plays every modal window of a run: calibration windows end with Esc (or throw), prompts get Next.
  // Failures of parameters listed in healInCalibration end while the first calibration window is open,
  // so that a write of theirs afterwards would reach the log.
  std::unique_ptr<ScopedModalHook> Play(bool throwInCalibration = false, std::vector<std::string> healInCalibration = {}) {
    return std::make_unique<ScopedModalHook>([this, throwInCalibration, healInCalibration](TCustomForm& f) {
      for (const std::string& name : healInCalibration) usb().FailCode("KVUVega_API0", ParameterCode(name), 0);
      if (auto* calibration = dynamic_cast<TCalibrateForm*>(&f)) {
        EXPECT_EQ(calibration->Tag, 0) << "a calibration window is shown once";
        calibration->Tag = 1;
        seen_.push_back({calibration->CalibMode, calibration->PlotRequested, calibration->Device,
                         Value("ActDeviceID"), Value("OperationMode"), Value("LongClickMode"), Value("DeviceDet")});
        sequence_.push_back("calibration");
        if (throwInCalibration) throw std::runtime_error("calibration window failed");
        kvvcl::test::UserKey(calibration, VK_ESCAPE, 27);
      } else if (auto* next = dynamic_cast<TNextButtonForm*>(&f)) {
        sequence_.push_back("prompt");
        UserClick(next->Button1);
      }
    });
  }

  // The run's writes of the parameters it switches, in order.
  Writes RunWrites() {
    Writes writes;
    for (const Write& w : WritesSinceMark()) {
      if (kRunParameters.count(w.first)) writes.push_back(w);
    }
    return writes;
  }

  // Calibration windows still owned by the settings window.
  static int CalibrationWindows(TDeviceSettingForm* form) {
    int count = 0;
    for (int i = 0; i < form->ComponentCount; ++i) {
      if (dynamic_cast<TCalibrateForm*>(form->GetComponent(i))) ++count;
    }
    return count;
  }

  std::vector<Seen> seen_;
  std::vector<std::string> sequence_;
};

const Writes kSwitch = {{"OperationMode", 0}, {"OperationMode", 2}, {"LongClickMode", 0}, {"DeviceDet", 0}};
const Writes kRestore = {{"DeviceDet", 1}, {"OperationMode", 1}, {"LongClickMode", 1}};

Writes Join(std::initializer_list<Writes> parts) {
  Writes all;
  for (const Writes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(CalibrationRunTest, ACalibInitOfZeroChainsFiveScreens) {
  KorvantaDevice* device = AddRunDevice({{"CalibInit", 0}});
  TDeviceSettingForm* form = Open(device);
  Mark();
  auto hook = Play();
  UserClick(form->StandardCalibrationButton);

  // Each ActDeviceID write is logged with its sub-device in the low 16 bits.
  EXPECT_EQ(RunWrites(), Join({kSwitch,
                               {{"ActDeviceID", 0}, {"ActDeviceID", 1}, {"ActDeviceID", 2}, {"ActDeviceID", 3},
                                {"ActDeviceID", 4}},
                               kRestore}));
  EXPECT_EQ(sequence_, (std::vector<std::string>{"calibration", "prompt", "calibration", "prompt", "calibration",
                                                 "prompt", "calibration", "prompt", "calibration"}));
  ASSERT_EQ(seen_.size(), 5u);
  for (std::uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(seen_[i].actDeviceId, i);
    EXPECT_EQ(seen_[i].mode, 4);
    EXPECT_EQ(seen_[i].device, device);
    EXPECT_EQ(seen_[i].operationMode, 2u);
    EXPECT_EQ(seen_[i].longClickMode, 0u);
    EXPECT_EQ(seen_[i].deviceDet, 0u);
  }
  EXPECT_EQ(Value("ActDeviceID"), 4u) << "the fifth screen stays selected";
  EXPECT_EQ(CalibrationWindows(form), 0);
  EXPECT_TRUE(form->StandardCalibrationButton->Enabled);
}

struct RunCase {
  const char* name;
  std::map<std::string, std::uint32_t> values;
  std::vector<std::string> failing;
  Writes writes;
};

class RunWritesTest : public CalibrationRunTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(RunWritesTest, SwitchesAndRestoresWhatItRead) {
  const RunCase& c = GetParam();
  KorvantaDevice* device = AddRunDevice(c.values);
  for (const std::string& name : c.failing) Fail(name);
  TDeviceSettingForm* form = Open(device);
  Mark();
  auto hook = Play(false, c.failing);
  UserClick(form->StandardCalibrationButton);
  EXPECT_EQ(seen_.size(), 1u);
  EXPECT_EQ(RunWrites(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RunWritesTest,
    ::testing::Values(
        RunCase{"OneCalibration", {}, {}, Join({kSwitch, kRestore})},
        RunCase{"CalibInitFails", {{"CalibInit", 0}}, {"CalibInit"}, Join({kSwitch, kRestore})},
        RunCase{"DetectionWasOff", {{"DeviceDet", 0}}, {}, Join({kSwitch, {{"OperationMode", 1}, {"LongClickMode", 1}}})},
        RunCase{"DetectionNonzero", {{"DeviceDet", 7}}, {}, Join({kSwitch, kRestore})},
        // Reads that failed leave nothing to restore: their parameters are not written back (the
        // failure ends during the calibration, so a write back would be logged).
        RunCase{"OperationModeFails", {}, {"OperationMode"},
                Join({kSwitch, {{"DeviceDet", 1}, {"LongClickMode", 1}}})},
        RunCase{"LongClickModeFails", {}, {"LongClickMode"},
                Join({kSwitch, {{"DeviceDet", 1}, {"OperationMode", 1}}})},
        RunCase{"DeviceDetFails", {}, {"DeviceDet"}, Join({kSwitch, {{"OperationMode", 1}, {"LongClickMode", 1}}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibrationRunTest, AStandardRunTakesTheDefaultMode) {
  DefaultCalibrationMode = 9;
  TDeviceSettingForm* form = Open(AddRunDevice());
  auto hook = Play();
  UserClick(form->StandardCalibrationButton);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].mode, 9);
}

TEST_F(CalibrationRunTest, AnAdvancedRunTakesTheTextTheComboShows) {
  SetUserInteger("AdvancedCalibrationIndex", 0);
  TDeviceSettingForm* form = Open(AddRunDevice());
  form->AdvancedModeComboBox->Text = "16";
  auto hook = Play();
  UserClick(form->AdvancedCalibrationBitBtn);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].mode, 16);
  EXPECT_FALSE(seen_[0].plot);
  EXPECT_TRUE(form->AdvancedCalibrationBitBtn->Enabled);
}

TEST_F(CalibrationRunTest, ACheckedPlotBoxAsksForThePlotAlsoWhenHidden) {
  TDeviceSettingForm* form = Open(AddRunDevice());
  form->PlotDataCheckBox->Checked = true;
  form->ShowAdvancedCalibration(false);
  ASSERT_FALSE(form->PlotDataCheckBox->Visible);
  auto hook = Play();
  UserClick(form->StandardCalibrationButton);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(seen_[0].plot);
}

class BadModeTest : public CalibrationRunTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadModeTest, EndsTheRunBeforeAnyRequest) {
  TDeviceSettingForm* form = Open(AddRunDevice());
  form->AdvancedModeComboBox->Text = GetParam();
  const std::size_t requests = usb().Requests("KVUVega_API0");
  auto hook = Play();
  UserClick(form->AdvancedCalibrationBitBtn);
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(usb().Requests("KVUVega_API0"), requests) << "no request at all";
  EXPECT_TRUE(form->AdvancedCalibrationBitBtn->Enabled);
}

INSTANTIATE_TEST_SUITE_P(Texts, BadModeTest, ::testing::Values("abc", "", "7", "-4", "100"),
                         [](const auto& info) {
                           const std::string text = info.param;
                           return text.empty() ? std::string("Empty") : "Text" + std::to_string(info.index);
                         });

TEST_F(CalibrationRunTest, ACalibrationWindowThatRaisesStillRestores) {
  TDeviceSettingForm* form = Open(AddRunDevice({{"CalibInit", 0}}));
  Mark();
  auto hook = Play(true);
  // The exception reaches the application's handler, which reports it in a box.
  std::vector<std::string> boxes;
  kvwin32::ScopedMessageBoxHook box([&](const kvwin32::MessageBoxRequest& request) {
    boxes.push_back(request.text);
    return IDOK;
  });
  UserClick(form->StandardCalibrationButton);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].rfind("calibration window failed", 0), 0u) << boxes[0];
  EXPECT_EQ(RunWrites(), Join({kSwitch, {{"ActDeviceID", 0}}, kRestore}));
  EXPECT_TRUE(form->StandardCalibrationButton->Enabled);
  EXPECT_EQ(CalibrationWindows(form), 0);
}

// A calibration window that cannot open (MultiMonitorEnable of the wrong type) ends the chain; the
// device has its modes back before the error box shows.
TEST_F(CalibrationRunTest, ACalibrationWindowThatCannotOpenStillRestores) {
  TDeviceSettingForm* form = Open(AddRunDevice({{"CalibInit", 0}}));
  {
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
    registry.WriteString("MultiMonitorEnable", "x");
  }
  Mark();
  auto hook = Play();
  std::vector<std::string> boxes;
  std::vector<std::uint32_t> modesAtBox;
  kvwin32::ScopedMessageBoxHook box([&](const kvwin32::MessageBoxRequest& request) {
    boxes.push_back(request.text);
    modesAtBox.push_back(Value("OperationMode"));
    return IDOK;
  });
  UserClick(form->StandardCalibrationButton);
  EXPECT_TRUE(seen_.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Invalid data type"), std::string::npos) << boxes[0];
  EXPECT_EQ(modesAtBox, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(RunWrites(), Join({kSwitch, {{"ActDeviceID", 0}}, kRestore}));
  EXPECT_TRUE(form->StandardCalibrationButton->Enabled);
  EXPECT_EQ(CalibrationWindows(form), 0);
}

// The right-click tool, running when the run starts, is told to quit and is started again once,
// whether the window ends by the user's Esc, raises in its loop or cannot open at all.
enum class RunEnd { kEscape, kRaises, kCannotOpen };

std::string NameOf(RunEnd end) {
  switch (end) {
    case RunEnd::kEscape: return "Escape";
    case RunEnd::kRaises: return "Raises";
    case RunEnd::kCannotOpen: return "CannotOpen";
  }
  return "Unknown";
}
void PrintTo(RunEnd end, std::ostream* os) { *os << NameOf(end); }

class RightButtonToolTest : public CalibrationRunTest, public ::testing::WithParamInterface<RunEnd> {};

TEST_P(RightButtonToolTest, IsStartedAgainOnceHoweverTheRunEnds) {
  TDeviceSettingForm* form = Open(AddRunDevice());
  if (GetParam() == RunEnd::kCannotOpen) {
    TRegistry registry;
    registry.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Korvanta", true));
    registry.WriteString("MultiMonitorEnable", "x");
  }
  StandInWindow tool("TRightButton", "");
  int toolStarts = 0;
  kvwin32::ScopedLaunchHook launches([&](const kvwin32::LaunchRequest& request) -> UINT {
    toolStarts += request.file == "Holdkey.exe";
    return 33;
  });
  kvwin32::ScopedMessageBoxHook box([](const kvwin32::MessageBoxRequest&) { return IDOK; });
  auto hook = Play(GetParam() == RunEnd::kRaises);

  UserClick(form->StandardCalibrationButton);

  EXPECT_EQ(seen_.size(), GetParam() == RunEnd::kCannotOpen ? 0u : 1u);
  EXPECT_EQ(tool.received(), (std::vector<Received>{{WM_RIGHTBUTTON_QUIT, 0, 0}}));
  EXPECT_EQ(toolStarts, 1);
}

INSTANTIATE_TEST_SUITE_P(Ends, RightButtonToolTest,
                         ::testing::Values(RunEnd::kEscape, RunEnd::kRaises, RunEnd::kCannotOpen),
                         [](const ::testing::TestParamInfo<RunEnd>& info) { return NameOf(info.param); });

TEST_F(CalibrationRunTest, ResetCalibrationWritesTheRawRangeInOrder) {
  TDeviceSettingForm* form = Open(AddRunDevice());
  Mark();
  form->Button1Click(form->Button1);
  EXPECT_EQ(WritesSinceMark(), (Writes{{"DisableInterpolation", 0},
                                       {"Cal_Left_X", 0},
                                       {"Cal_Left_Y", 0},
                                       {"Cal_Right_X", 1023},
                                       {"Cal_Right_Y", 1023},
                                       {"SaveCalibToEEPROM", 0}}));
}

}  // namespace
}  // namespace kvpaneltest
