// The Multiple Monitors page's window.
#include <memory>

#include "DeviceListHold.h"
#include "Main.h"
#include "MainSettings.h"
#include "MultiMonForm.h"
#include "PanelGlobals.h"

void TMainForm::MultiMonTabSheetShow(TObject* /*Sender*/) {
  BackToDefaultButton->Visible = false;
  // A change of the box runs EnableMultiMonCheckBoxClick, which applies and stores the state.
  const int enabled = ReadUserInteger("MultiMonitorEnable").value_or(CustomID == 2 ? 1 : 0);
  EnableMultiMonCheckBox->Checked = enabled != 0;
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
