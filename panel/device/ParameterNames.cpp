// The named-parameter table and the lookup of a name's device-control code.
//
// Every code is 0x223C00 + 4 x index; the driver owns what each one means. Row order is not code
// order, and names match exactly, with case.
#include <cstdio>
#include <cstring>

#include "DeviceAccess.h"

// One row per named parameter, plus a final {nullptr, 0} row that ends the lookup scan, which is
// why the array holds KorvantaParameterCount + 1 entries.
const KorvantaParameterName KorvantaParameterNames[KorvantaParameterCount + 1] = {
    {"MajorVersion", 0x223C00},
    {"MinorVersion", 0x223C04},
    {"BuildNumber", 0x223C80},
    {"Cal_Left_X", 0x223C08},
    {"Cal_Left_Y", 0x223C0C},
    {"Cal_Right_X", 0x223C10},
    {"Cal_Right_Y", 0x223C14},
    {"Last_Raw_X", 0x223C18},
    {"Last_Raw_Y", 0x223C1C},
    {"Button", 0x223C20},
    {"BeepMode", 0x223C24},
    {"Packet_Error", 0x223C28},
    {"Pen_Down", 0x223C2C},
    {"Pen_Up", 0x223C30},
    {"Rotate", 0x223C34},
    {"Calib_X", 0x223C38},
    {"Calib_Y", 0x223C3C},
    {"Device_Id", 0x223C40},
    {"Just_Pressed", 0x223C44},
    {"Portrait", 0x223C4C},
    {"JitterThreshold", 0x223C9C},
    {"RebuildInterpolationTable", 0x223C50},
    {"ReloadCalibPoints", 0x223C54},
    {"DisableInterpolation", 0x223C58},
    {"RotateDegsCCW", 0x223C5C},
    {"BeepFrequency", 0x223C60},
    {"BeepDuration", 0x223C64},
    {"SoundType", 0x223C68},
    {"OperationMode", 0x223C6C},
    {"LongClickMode", 0x223C70},
    {"RightClickTimeout", 0x223C74},
    {"RightClickAreaWidth", 0x223C78},
    {"RightClickAreaHeight", 0x223C7C},
    {"MultiMonitor", 0x223C94},
    {"X_Offset", 0x223C8C},
    {"X_ScaleFactor", 0x223C84},
    {"Y_Offset", 0x223C90},
    {"Y_ScaleFactor", 0x223C88},
    {"MultiMonCalibMode", 0x223C98},
    {"SaveCalibToEEPROM", 0x223CA0},
    {"EEPROM", 0x223CA4},
    {"ProductNumber", 0x223CA8},
    {"DevelopmentNumber", 0x223CAC},
    {"BaudRate", 0x223CB4},
    {"FirmwareJitterConfig", 0x223CB8},
    {"FirmwareSSDConfig", 0x223CC0},
    {"FirmwareZConfig", 0x223CBC},
    {"FirmwarePenupConfig", 0x223CC4},
    {"FirmwareDigitalFilterConfig", 0x223CC8},
    {"FirmwareOuter", 0x223CF0},
    {"FirmwareAdjoin", 0x223CF4},
    {"ADCBits", 0x223CCC},
    {"EEPROMNotSupported", 0x223CD0},
    {"CustomActiveRegion", 0x223CD4},
    {"CustomActiveRegionLeft", 0x223CE0},
    {"CustomActiveRegionRight", 0x223CE4},
    {"CustomActiveRegionTop", 0x223CD8},
    {"CustomActiveRegionButtom", 0x223CDC},
    {"ActualScreenWidth", 0x223CE8},
    {"ActualScreenHeight", 0x223CEC},
    {"DoubleClickTimeout", 0x223D08},
    {"DoubleClickDist", 0x223D04},
    {"DoubleClickEnable", 0x223D0C},
    {"XMinOffset", 0x223D10},
    {"XMaxOffset", 0x223D14},
    {"YMinOffset", 0x223D18},
    {"YMaxOffset", 0x223D1C},
    {"RefScreenOrientation", 0x223D40},
    {"SmoothingEnable", 0x223D28},
    {"SmoothingNumber", 0x223D30},
    {"SmoothingOffset", 0x223D2C},
    {"EnableDevice", 0x223D20},
    {"Last_Raw_X1", 0x223D38},
    {"Last_Raw_Y1", 0x223D3C},
    {"SetFeature", 0x223D48},
    {"CalibOffset", 0x223DA4},
    {"EdgeOffset", 0x223DA8},
    {"MonitorID", 0x223DAC},
    {"CalibInit", 0x223DC0},
    {"DeviceDet", 0x223DC4},
    {"ActDeviceID", 0x223DC8},
    {"HalBeep", 0x223DCC},
    {nullptr, 0},
};

// Sets *code and returns 1 on a match; otherwise shows a modal error box and returns 0 with *code
// untouched. For example, "BeepMode" yields 0x223C24, while "beepmode" fails because the match is
// case-sensitive.
int translateParameterName(const char* name, DWORD* code) {
  // Walks the rows up to the null-name terminator, so the first row whose name matches wins.
  for (const KorvantaParameterName* row = KorvantaParameterNames; row->name; ++row) {
    // A null name never matches, so it scans every row and ends in the error box, which then reads
    // "cannot translate []".
    if (name && std::strcmp(row->name, name) == 0) {
      *code = row->code;
      return 1;
    }
  }
  // snprintf cuts an overlong name to fit the 300 bytes, so the text is always terminated.
  char text[300];
  std::snprintf(text, sizeof(text), "cannot translate [%s]", name ? name : "");
  // With no owner window the box blocks the calling thread until the user dismisses it.
  MessageBoxA(nullptr, text, "Error", MB_OK | MB_ICONINFORMATION);
  return 0;
}
