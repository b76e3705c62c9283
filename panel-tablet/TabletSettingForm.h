// TabletSettingForm: the tablet edition's device settings window, one per device, owned by the main
// window. For now the window with what the main window uses: its device and index, the close that
// leaves the main window's list, and the edge page's refresh after a display change, which reads the
// device's four edge offsets.
#pragma once

#include <cstdint>

#include "DeviceAccess.h"
#include "vcl.h"

class TMainForm;

class TDeviceSettingForm : public TForm {
  VCL_DECLARE_CLASS(TDeviceSettingForm, TForm)
 public:
  TDeviceSettingForm(TMainForm* Owner, int deviceIndex, KorvantaDevice* device);

  TPageControl* PageControl1;
  TTabSheet* CalibrateTabSheet;
  TTabSheet* SettingTabSheet;
  TTabSheet* EdgeTabSheet;
  TTabSheet* AboutTabSheet;

  // Hidden, not destroyed: the main window keeps it until it is destroyed itself.
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Reads XMinOffset, XMaxOffset, YMinOffset and YMaxOffset (10 each when a read fails).
  void RefreshEdgePage();

  KorvantaDevice* device = nullptr;  // the window's device
  std::int32_t deviceIndex = 0;      // the device's index in DeviceManager's list when opened
  TMainForm* mainForm = nullptr;     // the main window that created the window
  DWORD edgeOffsets[4] = {10, 10, 10, 10};  // XMin, XMax, YMin, YMax as last read
};
