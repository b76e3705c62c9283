// The main window's construction steps after the device list and the user's key: its place, the
// machine-wide settings, the companions' states, the device notifications, Refresh and the
// double-click speed.
#include <cstring>

#include "Main.h"
#include "MainSettings.h"
#include "PanelGlobals.h"

namespace {

// A path of more characters does not fit the gesture path and counts as absent.
constexpr int kMaxPathLength = 259;

// The double-click time of a track bar position: 900 ms at 0 down to 200 ms at 10.
constexpr int kSlowestDoubleClick = 900;
constexpr int kDoubleClickStep = 70;

bool IsStandardCalibrationMode(int mode) { return mode == 4 || mode == 9 || mode == 16; }

}  // namespace

void TMainForm::FinishConstruction() {
  CentreOnScreen();

  advancedCalibration = true;

  if (ReadMachineInteger("GestureInstalled").value_or(0) != 0) {
    Bevel2->Visible = true;
    BitBtnGestureEnable->Visible = true;
    GSettingButton->Visible = true;
  }
  isXP64 = ReadMachineBool("IsXP64").value_or(false);
  if (ReadMachineInteger("SerEnumInstalled").value_or(0) != 0) btnDeviceRefresh->Visible = false;
  if (const auto path = ReadMachineString("AppDataPath"); path && path->Length() <= kMaxPathLength) {
    std::memcpy(GestureIniPath, path->c_str(), path->Length() + 1);
  }
  if (const auto mode = ReadMachineInteger("DefaultCalibMode"); mode && IsStandardCalibrationMode(*mode)) {
    DefaultCalibrationMode = *mode;
  }

  gestureOn = ReadGestureSwitch();
  SetLamp(BitBtnGestureEnable, gestureOn);

  UpdateRightButtonIcon(static_cast<unsigned>(-1));

  WatchDeviceInterfaces(NotifyInterfaceGuids, InterfaceNotifyHandles);

  if (CustomID == 3) btnDeviceRefresh->Visible = false;

  // Any position but 0 runs TrackBar1Change, which snaps the system's time to the bar's step.
  TrackBar1->Position = (kSlowestDoubleClick - static_cast<int>(GetDoubleClickTime())) / kDoubleClickStep;
}

void TMainForm::TrackBar1Change(TObject* /*Sender*/) {
  const int milliseconds = kSlowestDoubleClick - kDoubleClickStep * TrackBar1->Position;
  SystemParametersInfoA(SPI_SETDOUBLECLICKTIME, static_cast<UINT>(milliseconds), nullptr, SPIF_UPDATEINIFILE);
}
