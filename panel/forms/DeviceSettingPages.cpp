// The device settings window's Calibrate, Setting and Edge Compensation pages and Back to default, as
// far as they are this edition's own.
//
// Positions computed from device values use unsigned arithmetic and are clamped by their bars, so a
// value below a bar's base lands on the bar's maximum.
#include <algorithm>
#include <cstdio>
#include <string>

#include "DeviceSettingForm.h"
#include "DeviceSettingShared.h"
#include "windows.h"

using namespace kvsettings;

namespace {

// Back to default's preview of the press-and-hold area.
constexpr int kAreaPreviewLeft = 422;
constexpr int kAreaPreviewTop = 273;

// A key of the system folder's Korvanta.ini, section Option, read as a decimal integer: leading blanks
// and one sign skipped, digits up to the first other character, no digits 0.
int ReadKorvantaIniInteger(const char* key, const char* fallback) {
  char folder[260] = {};
  GetSystemDirectoryA(folder, sizeof folder);
  const std::string file = std::string(folder) + "\\Korvanta.ini";
  char text[260] = {};
  GetPrivateProfileStringA("Option", key, fallback, text, sizeof text, file.c_str());
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value < 0x80000000LL) value = value * 10 + (*p - '0');
  }
  if (negative) value = -value;
  return static_cast<int>(std::max<long long>(-0x7FFFFFFFLL - 1, std::min<long long>(value, 0x7FFFFFFF)));
}

}  // namespace

// ---- Advanced panel ----------------------------------------------------------------------------------

void TDeviceSettingForm::ShowAdvancedCalibration(bool shown) {
  PlotDataCheckBox->Visible = shown;
  auto machine = std::make_unique<TRegistry>();
  machine->RootKey = HKEY_LOCAL_MACHINE;
  if (machine->OpenKeyReadOnly(kKorvantaKey) && machine->ValueExists("VisiblePlotcalibrationdata")) {
    try {
      PlotDataCheckBox->Visible = machine->ReadBool("VisiblePlotcalibrationdata");
    } catch (const ERegistryException&) {
      // A value of another type decides nothing.
    }
  }

  AdvancedCalibrationBevel->Visible = shown;
  AdvancedModeHeadingLabel->Visible = shown;
  AdvancedModeComboBox->Visible = shown;
  AdvancedCalibrationBitBtn->Visible = shown;

  StandardCalibrationBevel->Left = shown ? 16 : 144;
  StandardCalibrationButton->Left = shown ? 34 : 162;

  if (!shown && PageControl1->ActivePage == EdgeTabSheet) PageControl1->ActivePageIndex = 1;
  EdgeTabSheet->TabVisible = shown;
}

// ---- Calibrate page ---------------------------------------------------------------------------------

void TDeviceSettingForm::OffsetButtonClick(TObject*) { WriteIniOffsets(); }

// ---- Setting page -----------------------------------------------------------------------------------

void TDeviceSettingForm::SettingTabSheetShow(TObject*) {
  if (!device) return;
  BackToDefaultButton->Visible = true;
  cbOpMode->ItemIndex = static_cast<int>(ReadOr("OperationMode", 0));
  SettingPageShown();
}

void TDeviceSettingForm::cbOpModeChange(TObject*) {
  if (device) device->setParameter("OperationMode", static_cast<DWORD>(cbOpMode->ItemIndex));
}

// ---- Edge Compensation page --------------------------------------------------------------------------

void TDeviceSettingForm::RefreshEdgePage() {
  if (!device) return;
  DWORD offsets[4];
  ReadEdgeOffsets(device, offsets);
  const DWORD rotation = ReadOr("RotateDegsCCW", 0);
  if (rotation % 90u != 0 || rotation > 270u) return;
  ShowEdgeOffsets(offsets, rotation / 90u);
}

void TDeviceSettingForm::WriteEdgeOffset(int bar, unsigned value) {
  if (!device) return;
  WriteEdgeOffsetInRow(device, ReadOr("RotateDegsCCW", 0) / 90u, bar, value);
}

// ---- Back to default --------------------------------------------------------------------------------

void TDeviceSettingForm::BackToDefaultButtonClick(TObject*) {
  if (!device) return;
  if (PageControl1->ActivePage == SettingTabSheet) SettingPageToDefault();
  else if (PageControl1->ActivePage == EdgeTabSheet) EdgePageToDefault();
}

void TDeviceSettingForm::SettingPageToDefault() {
  // A mode outside the list counts as the first one, so the box never writes an index of no item.
  int operation = ReadKorvantaIniInteger("Operation", "0");
  if (operation < 0 || operation >= cbOpMode->Items->Count) operation = 0;
  cbOpMode->ItemIndex = operation;
  device->setParameter("OperationMode", static_cast<DWORD>(cbOpMode->ItemIndex));
  SettingPageRestToDefault(ReadKorvantaIniInteger("RBtnPressNHold", "1"), kAreaPreviewLeft, kAreaPreviewTop);
}
