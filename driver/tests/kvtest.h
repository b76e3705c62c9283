// Helpers shared by the driver's tests: a zero-filled device extension with its defaults, and the
// per-port registry values as the tests expect them.
#pragma once

#include <memory>

#include "kvcomtch.h"

namespace kvtest {

// A registry value's name exactly as stored, with its default.
struct ExpectedValue {
  const char16_t* name;
  ULONG value;
};

// The per-port values in the order the save writes them, written out here rather than taken from the
// driver's table.
inline constexpr ExpectedValue kPortValues[] = {
    {u"DetectEnable", 0},           {u"XMinOffset", 5},
    {u"XMaxOffset", 5},             {u"YMinOffset", 5},
    {u"YMaxOffset", 5},             {u"CalibOffset", 2},
    {u"UART FIFO", 4},              {u"UART Wait Wake", 0},
    {u"JitterThreshold", 2},        {u"JitterEnable", 1},
    {u"EnableEEPROM", 1},           {u"XOFFSET", 0},
    {u"YOFFSET", 0},                {u"XSCALE", 1024},
    {u"YSCALE", 1024},              {u"RelRotationDegCCW", 0},
    {u"BeepMode", 5},               {u"BeepFreq", 1000},
    {u"BeepTime", 100},             {u"BeepType", 0},
    {u"OperationMode", 2},          {u"Touch MainButton", 1},
    {u"Touch Report Enable", 1},    {u"Touch Report Type", 0},
    {u"Touch Device Type", 1},      {u"Touch Auto Repeat", 1},
    {u"Touch Region", 65535},       {u"Touch Mode", 0},
    {u"Touch Check Enable", 0},     {u"Touch Check Offset", 40},
    {u"Touch Check Timeout", 10000}, {u"RightButton enable", 1},
    {u"RightButton Timeout", 2000000}, {u"RightButton Offset", 10},
    {u"DoubleClick enable", 0},     {u"DoubleClick timeout", 800000},
    {u"DoubleClick offset", 40},    {u"Smoothing enable", 1},
    {u"Smoothing offset", 8},       {u"Smoothing points", 10},
    {u"TouchScreen Width", 12000},  {u"TouchScreen Height", 9000},
    {u"TouchScreen Unit", 51},      {u"Error Logging", 1},
    {u"DriverFlags", 0},            {u"DbgLevel", 0},
    {u"MultiMonitorMode", 0},
};

// A device extension as AddDevice leaves it: zero-filled, the parameter set at its defaults, block 0
// current, output range 4096.
inline std::unique_ptr<KV_DEVICE_EXTENSION> MakeExtension() {
  auto extension = std::make_unique<KV_DEVICE_EXTENSION>();
  KvInitDefaults(extension.get());
  extension->CurrentBlock = &extension->CalibBlocks[0];
  extension->OutputRange = 4096;
  KvReportQueueInit(&extension->ReportQueue, nullptr);
  return extension;
}

inline void SetEdgeStrengths(KV_DEVICE_EXTENSION& e, ULONG xMin, ULONG xMax, ULONG yMin, ULONG yMax) {
  e.XMinOffset = xMin;
  e.XMaxOffset = xMax;
  e.YMinOffset = yMin;
  e.YMaxOffset = yMax;
}

}  // namespace kvtest
