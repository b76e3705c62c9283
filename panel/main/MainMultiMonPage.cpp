// The Multiple Monitors page: multi-monitor support switched on or off for every device and stored for
// the user, and Map Touch Screens, which opens the monitor mapping.
#include <memory>

#include "DeviceListHold.h"
#include "MainForm.h"
#include "MultiMonForm.h"
#include "PanelCommon.h"
#include "PanelRegistry.h"

void TMainForm::MultiMonTabSheetShow(TObject* /*Sender*/) {
  BackToDefaultButton->Visible = false;
  // A change of the box runs EnableMultiMonCheckBoxClick, which applies and stores the state.
  const int enabled = ReadUserInteger("MultiMonitorEnable").value_or(CustomID == 2 ? 1 : 0);
  EnableMultiMonCheckBox->Checked = enabled != 0;
}

void TMainForm::EnableMultiMonCheckBoxClick(TObject* /*Sender*/) {
  TPanelKey key(PanelScope::kUser);
  // The open is not checked: where the key cannot be created, the first write raises the registry error.
  if (EnableMultiMonCheckBox->Checked) {
    MapTouchScreenButton->Enabled = true;
    if (key->ValueExists("MultiMonitorMode")) {
      const int monitors = key->ReadInteger("MultiMonitorMode");
      DeviceManager->setParameterAll("MultiMonitor", static_cast<DWORD>(monitors));
      key->WriteInteger("MultiMonitorMode", monitors);
    }
    key->WriteInteger("MultiMonitorEnable", 1);
  } else {
    MapTouchScreenButton->Enabled = false;
    DeviceManager->setParameterAll("MultiMonitor", 0);
    key->WriteInteger("MultiMonitorEnable", 0);
  }
}

void TMainForm::MapTouchScreenButtonClick(TObject* /*Sender*/) {
  MapTouchScreenButton->Enabled = false;
  {
    // The mapping writes to the devices it lists until it closes.
    TDeviceListHold hold(this);
    std::unique_ptr<TMultiMon> mapping(new TMultiMon(this));
    mapping->ShowModal();
  }
  if (EnableMultiMonCheckBox->Checked) MapTouchScreenButton->Enabled = true;
}
