// What both editions of the control panel keep program-wide: the exit code that a calibration leaves,
// and the machine-wide settings the main window reads once at construction and the other windows test.
// Each edition has its own command-line option record beside it.
#pragma once

#include <cstdint>

// What the last calibration of the run left: 3 failed, 10 idle time-out, 27 Esc, else 0. It is the
// process exit code whenever the command line ends the program.
extern std::int32_t CalibExitCode;

// The machine-wide customer variant (low 16 bits of the registry value, 0 when absent).
extern std::uint16_t CustomID;
// The standard calibration's mode: 4 at start, the machine-wide default when that is 4, 9 or 16.
extern std::int32_t DefaultCalibrationMode;

// A calibration mode: 0 (the four edge targets), or a grid of 4, 9, 16 or 25 points.
bool IsCalibrationMode(std::int32_t mode);

// The panel's registry key, under the local machine (the installer's settings) and under the current
// user (the user's). The panel opens it through TPanelKey (PanelRegistry.h).
inline constexpr const char* kPanelKeyPath = "SOFTWARE\\Korvanta";

// Back to the values at program start; for tests, which run many programs in one process.
void ResetPanelCommon();
