// The device settings window's Setting page as far as it is this edition's own: the operation mode box and
// Back to default from the system folder's Korvanta.ini.
//
// Positions computed from device values use unsigned arithmetic and are clamped by their bars, so a
// value below a bar's base lands on the bar's maximum.
#include <algorithm>
#include <string>

#include "SettingForm.h"
#include "SettingFormShared.h"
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

void TDeviceSettingForm::SettingTabSheetShow(TObject*) {
  if (!device) return;
  BackToDefaultButton->Visible = true;
  cbOpMode->ItemIndex = static_cast<int>(ReadOr("OperationMode", 0));
  SettingPageShown();
}

void TDeviceSettingForm::cbOpModeChange(TObject*) {
  if (device) device->setParameter("OperationMode", static_cast<DWORD>(cbOpMode->ItemIndex));
}

// ---- Back to default --------------------------------------------------------------------------------

void TDeviceSettingForm::SettingPageToDefault() {
  // A mode outside the list counts as the first one, so the box never writes an index of no item.
  int operation = ReadKorvantaIniInteger("Operation", "0");
  if (operation < 0 || operation >= cbOpMode->Items->Count) operation = 0;
  cbOpMode->ItemIndex = operation;
  device->setParameter("OperationMode", static_cast<DWORD>(cbOpMode->ItemIndex));
  SettingPageRestToDefault(ReadKorvantaIniInteger("RBtnPressNHold", "1"), kAreaPreviewLeft, kAreaPreviewTop);
}
