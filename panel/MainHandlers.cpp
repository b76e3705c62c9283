// The main window's handlers, message handlers and later construction steps that have no behaviour
// yet: each leaves the window as it is.
#include "Main.h"

bool InstallerBusy = false;
char GestureIniPath[260] = {};
HDEVNOTIFY InterfaceNotifyHandles[kNotifyInterfaceCount] = {};

void TMainForm::FinishConstruction() {}

void TMainForm::FormDestroy(TObject*) {}
void TMainForm::btnOKClick(TObject*) { Close(); }
void TMainForm::DeviceTabSheetShow(TObject*) {}
void TMainForm::DeviceListViewSelectItem(TObject*, TListItem*, bool) {}
void TMainForm::btnDeviceSetupClick(TObject*) {}
void TMainForm::DeviceListViewDblClick(TObject*) {}
void TMainForm::btnDeviceRefreshClick(TObject*) {}
void TMainForm::MultiMonTabSheetShow(TObject*) {}
void TMainForm::MapTouchScreenButtonClick(TObject*) {}
void TMainForm::ToolsTabSheetShow(TObject*) {}
void TMainForm::DrawButtonClick(TObject*) {}
void TMainForm::BitBtnRightButtonIconClick(TObject*) {}
void TMainForm::DesktopRadioButtonClick(TObject*) {}
void TMainForm::SystemTrayRadioButtonClick(TObject*) {}
void TMainForm::BitBtnGestureEnableClick(TObject*) {}
void TMainForm::GSettingButtonClick(TObject*) {}
void TMainForm::TrackBar1Change(TObject*) {}
void TMainForm::BackToDefaultButtonClick(TObject*) {}
void TMainForm::AboutTabSheetShow(TObject*) {}
void TMainForm::FirmwareVerListBoxEnter(TObject*) {}
void TMainForm::EmailLabelClick(TObject*) {}
void TMainForm::WebsiteLabelClick(TObject*) {}
void TMainForm::BitBtnRotationDetectionClick(TObject*) {}
void TMainForm::BitBtnAdvancedCalibrationClick(TObject*) {}

void TMainForm::RemoveSettingForm(TDeviceSettingForm*) {}
void TMainForm::UpdateRightButtonIcon(unsigned) {}
void TMainForm::RebuildDeviceList() {}
void TMainForm::FillFirmwareList() {}

void TMainForm::WMDeviceChange(TMessage&) {}
void TMainForm::WMBeepChanged(TMessage&) {}
void TMainForm::WMRightButtonIcon(TMessage&) {}
void TMainForm::WMEdgeChanged(TMessage&) {}
void TMainForm::WMInstallFinished(TMessage&) {}
void TMainForm::WMGestureState(TMessage&) {}
