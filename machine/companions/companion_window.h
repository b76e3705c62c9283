// The companion stand-ins: small programs that play the panel's companion programs (the right-click
// tool, the gesture tool, the rotation monitor, the installer) for tests and demonstrations. Each
// records what reaches it, one line at a time, in RunDir()/companions/<name>.log of the system root
// in force: "<message> <wParam> <lParam>" for a message, "args ..." for the installer's arguments.
#pragma once

#include <filesystem>
#include <string>

#include "windows.h"

namespace kvcompanions {

// The record file of a stand-in.
std::filesystem::path RecordPath(const std::string& name);

// Appends one line to the stand-in's record file.
void Record(const std::string& name, const std::string& line);

// Makes a top-level window of the class and title, records every message it receives, and runs until
// WM_CLOSE or, when quitMessage is not 0, until that message arrives. The program's exit code.
int RunCompanionWindow(const std::string& name, const std::string& className, const std::string& title,
                       UINT quitMessage);

}  // namespace kvcompanions
