#include "TabletSettingForm.h"

#include "TabletMain.h"

TDeviceSettingForm::TDeviceSettingForm(TMainForm* Owner, int deviceIndex, KorvantaDevice* device)
    : TForm(Owner), device(device), deviceIndex(deviceIndex), mainForm(Owner) {
  Name = "DeviceSettingForm";
  BorderStyle = bsSingle;
  BorderIcons = TBorderIcons{biSystemMenu, biMinimize};
  ClientWidth = 407;
  ClientHeight = 386;
  Font->Name = "Tahoma";
  Font->Height = -11;

  PageControl1 = new TPageControl(this);
  PageControl1->Name = "PageControl1";
  PageControl1->Parent = this;
  PageControl1->SetBounds(8, 8, 391, 370);
  const struct {
    TTabSheet** sheet;
    const char* name;
    const char* caption;
  } pages[] = {
      {&CalibrateTabSheet, "CalibrateTabSheet", "Calibrate"},
      {&SettingTabSheet, "SettingTabSheet", "Setting"},
      {&EdgeTabSheet, "EdgeTabSheet", "Edge Compensation"},
      {&AboutTabSheet, "AboutTabSheet", "About"},
  };
  for (const auto& page : pages) {
    *page.sheet = new TTabSheet(this);
    (*page.sheet)->Name = page.name;
    (*page.sheet)->Caption = page.caption;
    (*page.sheet)->PageControl = PageControl1;
  }
  SettingTabSheet->TabVisible = false;

  OnClose = TCloseEvent(this, &TDeviceSettingForm::FormClose);
  RefreshEdgePage();
}

void TDeviceSettingForm::FormClose(TObject*, TCloseAction& Action) {
  Action = caHide;
  if (mainForm) mainForm->RemoveSettingForm(this);
}

void TDeviceSettingForm::RefreshEdgePage() {
  static const char* const kOffsets[4] = {"XMinOffset", "XMaxOffset", "YMinOffset", "YMaxOffset"};
  for (int i = 0; i < 4; ++i) {
    DWORD value = 10;
    if (!device || !device->getParameter(kOffsets[i], &value)) value = 10;
    edgeOffsets[i] = value;
  }
}
