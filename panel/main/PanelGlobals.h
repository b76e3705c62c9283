// The main edition's program-wide data: the options of its command line, beside what both editions
// keep (PanelCommon.h: the calibration's exit code and the machine-wide settings).
#pragma once

#include <cstdint>

#include "PanelCommon.h"

// Set by WinMain from the command line before any window exists, read-only afterwards.
struct TCmdLineOptions {
  std::int32_t calibrate = 0;
  std::int32_t showCursor = 0;
  std::int32_t mmon = 0;
  std::int32_t calibrationMode = -1;
  std::int32_t timeout = -1;
  std::int32_t enableTouch = 0;
  std::int32_t disableTouch = 0;
  std::int32_t portrait = 0;
  std::int32_t mmonMonitor = 0;
  std::int32_t mmonDevice = 0;
  std::int32_t mmonDev = 0;
  std::int32_t opselMode = 0;
  std::int32_t opselDevice = 0;
  std::int32_t opsel = 0;
  std::int32_t calibMmon = 0;
};
extern TCmdLineOptions CmdLineOptions;

// Back to the values at program start; for tests, which run many programs in one process.
void ResetPanelGlobals();
