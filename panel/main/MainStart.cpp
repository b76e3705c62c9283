// The main window's OnCreate: its translation, the command line's actions in their fixed order (the
// program ends after the last one requested), and the About page's version and support links.
#include <memory>

#include "AboutData.h"
#include "CommandLine.h"
#include "DeviceListHold.h"
#include "Lang.h"
#include "MainForm.h"
#include "MonitorAreas.h"
#include "MultiMonForm.h"
#include "PanelRegistry.h"
#include "PortraitAction.h"

namespace {

// The device at an index taken unsigned, or none beyond the list.
KorvantaDevice* DeviceAt(std::int32_t index) {
  const auto position = static_cast<std::uint32_t>(index);
  return position < DeviceManager->devices.size() ? DeviceManager->devices[position] : nullptr;
}

// The command line's actions in the order they run.
enum Action { kOpsel, kMapDevice, kPortrait, kTouch, kMultiMon, kCalibration, kActionCount };

bool Requested(Action action) {
  const TCmdLineOptions& o = CmdLineOptions;
  switch (action) {
    case kOpsel:
      return o.opsel != 0;
    case kMapDevice:
      return o.mmonDev != 0 || o.calibMmon != 0;
    case kPortrait:
      return o.portrait != 0;
    case kTouch:
      return o.enableTouch != 0 || o.disableTouch != 0;
    case kMultiMon:
      return o.mmon != 0;
    case kCalibration:
      return o.calibrate != 0 && IsCalibrationMode(o.calibrationMode);
    default:
      return false;
  }
}

// True when no action after this one was requested: the program ends here.
bool LastRequested(Action action) {
  for (int later = action + 1; later < kActionCount; ++later) {
    if (Requested(static_cast<Action>(later))) return false;
  }
  return true;
}

// The device's operation mode, for modes 0 to 3 only.
void SetOperationMode() {
  const TCmdLineOptions& o = CmdLineOptions;
  KorvantaDevice* device = DeviceAt(o.opselDevice);
  if (device && o.opselMode >= 0 && o.opselMode < 4) {
    device->setParameter("OperationMode", static_cast<DWORD>(o.opselMode));
  }
}

// Touch reports on (1, or 2 on a machine that says it is a Tablet PC) or off, on every device.
void SetTouchReports() {
  DWORD value = 0;
  if (CmdLineOptions.enableTouch) value = ReadMachineInteger("TabletPC").value_or(0) != 0 ? 2 : 1;
  for (KorvantaDevice* device : DeviceManager->devices) device->setParameter("EnableDevice", value);
}

}  // namespace

void TMainForm::FormCreate(TObject* /*Sender*/) {
  TranslateForm(this);
  if (RunCommandLine()) return;
  ShowAboutData();
}

bool TMainForm::RunCommandLine() {
  const TCmdLineOptions& o = CmdLineOptions;
  const auto endsAfter = [this](Action action) {
    if (!LastRequested(action)) return false;
    EndCommandLine();
    return true;
  };

  if (Requested(kOpsel)) {
    SetOperationMode();
    if (endsAfter(kOpsel)) return true;
  }
  if (Requested(kMapDevice)) {
    MapDeviceToMonitor();
    if (endsAfter(kMapDevice)) return true;
  }
  if (o.portrait > 0) {
    RotateAtikDevices(o.portrait);
    if (endsAfter(kPortrait)) return true;
  }
  if (Requested(kTouch)) {
    SetTouchReports();
    if (endsAfter(kTouch)) return true;
  }
  if (Requested(kMultiMon)) {
    RunMonitorMapping();
    if (endsAfter(kMultiMon)) return true;
  }
  if (Requested(kCalibration)) {
    CalibrateAllDevices(this, o.calibrationMode, nullptr);
    Release();
    EndCommandLine();
    return true;
  }
  return false;
}

void TMainForm::MapDeviceToMonitor() {
  const TCmdLineOptions& o = CmdLineOptions;
  KorvantaDevice* device = DeviceAt(o.mmonDevice);
  if (!device) return;
  MonitorAreaCount = 0;
  EnumDisplayMonitors(nullptr, nullptr, MultiMonEnumProc, 0);
  if (MonitorAreaCount < 2 || o.mmonMonitor < 0 || o.mmonMonitor >= MonitorAreaCount) return;

  RecordDeviceArea(device, o.mmonMonitor);
  WriteAreaMapping(device, o.mmonMonitor);
  // As after a monitor mapping: only the mapped device is switched to its area; the others keep theirs.
  device->setParameter("MultiMonitor", static_cast<DWORD>(MonitorAreaCount));
  WriteKorvantaUserValue("MultiMonitorMode", static_cast<DWORD>(MonitorAreaCount));
  WriteKorvantaUserValue("MultiMonitorEnable", 1);
  if (o.calibMmon) CalibrateAllDevices(this, o.calibrationMode, device);
}

void TMainForm::RunMonitorMapping() {
  EnableMultiMonCheckBox->Checked = true;
  {
    TDeviceListHold hold(this);
    std::unique_ptr<TMultiMon> mapping(new TMultiMon(this));
    mapping->ShowModal();
  }
  if (EnableMultiMonCheckBox->Checked) MapTouchScreenButton->Enabled = true;
}

void TMainForm::EndCommandLine() {
  DeviceManager->stopAll();
  Application->Terminate();
  Halt(CalibExitCode);
}

void TMainForm::ShowAboutData() { FillAboutData(APVERSION, EmailHeadingLabel, EmailLabel, Label5, WebsiteLabel); }
