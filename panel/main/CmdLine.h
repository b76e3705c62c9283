// The control panel's command line: the options after the program's name, read into CmdLineOptions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PanelCommon.h"

// Reads the arguments (the program's name not among them) into CmdLineOptions. Options are compared in
// lower case; a value is taken whenever another argument follows its option, whatever it looks like,
// and converted by StrToInt, whose EConvertError leaves here. Arguments that are no option, and an
// option with none of its values left on the line, are ignored.
void ParseCommandLine(const std::vector<std::string>& arguments);
