// The tablet edition's command-line options: a shorter record than the main edition's, read only from
// a command line of at least two arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PanelCommon.h"

// Set by WinMain from the command line before any window exists, read-only afterwards.
struct TCmdLineOptions {
  std::uint8_t calibrate = 0;          // 1: calibrate all devices ("-calibration" with a valid mode)
  std::uint8_t showCursor = 0;         // 1: the calibration window keeps the mouse cursor ("showcursor")
  std::int32_t calibrationMode = -1;   // 0, 4, 9, 16 or 25 ("-calibration")
  std::int32_t timeout = -1;           // the calibration window's idle time-out in seconds, used above 0
  std::int32_t portrait = 0;           // orientation code of "-portrait", acted on above 0
};
extern TCmdLineOptions CmdLineOptions;

// Parses the arguments after the program's name into CmdLineOptions. Fewer than two leave it alone.
// Options compare without regard to case; a value is taken only when an argument follows the option,
// whatever it looks like; a value that is no decimal integer raises the VCL's conversion error. Other
// arguments are ignored ("-showcursor" and the main edition's other options among them).
void ParseCommandLine(const std::vector<std::string>& arguments);

// Back to the values at program start; for tests, which run many programs in one process.
void ResetPanelGlobals();
