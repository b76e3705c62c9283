// The Multiple Monitors page's window and the About page's website link.
#include <memory>

#include "DeviceListHold.h"
#include "Main.h"
#include "MainSettings.h"
#include "MultiMonForm.h"
#include "PanelGlobals.h"

namespace {

bool StartsWithNoCase(const String& text, const char* prefix) {
  return text.LowerCase().Pos(prefix) == 1;
}

}  // namespace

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

// The caption comes from Korvanta.ini: only a web address is opened, never a program or a file.
void TMainForm::WebsiteLabelClick(TObject* /*Sender*/) {
  const String address = WebsiteLabel->Caption;
  if (!StartsWithNoCase(address, "http://") && !StartsWithNoCase(address, "https://")) return;
  ShellExecuteA(Handle, "open", address.c_str(), nullptr, nullptr, SW_RESTORE);
}
