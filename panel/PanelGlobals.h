// The control panel's program-wide data: the options of the command line, the exit code that a
// calibration leaves, and the machine-wide settings the main window reads once at construction and
// the other windows test.
#pragma once

#include <cstdint>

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

// What the last calibration of the run left: 3 failed, 10 idle time-out, 27 Esc, else 0. It is the
// process exit code whenever the command line ends the program.
extern std::int32_t CalibExitCode;

// The machine-wide customer variant (low 16 bits of the registry value, 0 when absent).
extern std::uint16_t CustomID;
// The standard calibration's mode: 4 at start, the machine-wide default when that is 4, 9 or 16.
extern std::int32_t DefaultCalibrationMode;

// Back to the values at program start; for tests, which run many programs in one process.
void ResetPanelGlobals();
