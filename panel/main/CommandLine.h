// The main edition's command line: the options record that WinMain fills before any window exists and
// that the windows read afterwards, and the parsing of the arguments into it. What both editions keep
// program-wide beside it is in PanelCommon.h (the calibration's exit code, the machine-wide settings).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// Reads the arguments (the program's name not among them) into CmdLineOptions. Options are compared in
// lower case; a value is taken whenever another argument follows its option, whatever it looks like,
// and converted by StrToInt, whose EConvertError leaves here. Arguments that are no option, and an
// option with none of its values left on the line, are ignored.
void ParseCommandLine(const std::vector<std::string>& arguments);

// Back to the values at program start; for tests, which run many programs in one process.
void ResetPanelGlobals();
