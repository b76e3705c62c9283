// The control panel's entry: the language, one running panel at a time, the command line, then the
// main window, whose OnCreate carries the command line's actions out, and the drawing test's window.
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Lang.h"
#include "MainForm.h"
#include "program_entry.h"
#include "vcl.h"

namespace {

// Shared with the tablet edition: only one control panel of either edition runs.
constexpr const char* kPanelMutexName = "KorvantaUSBControlPanelMutex";

}  // namespace

int WINAPI WinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, LPSTR /*lpCmdLine*/, int /*nShowCmd*/) {
  LoadLanguage();

  HANDLE mutex = nullptr;
  try {
    mutex = CreateMutexA(nullptr, FALSE, kPanelMutexName);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mutex);
      return 0;
    }

    std::vector<std::string> arguments;
    for (int i = 1; i <= ParamCount(); ++i) arguments.push_back(ParamStr(i).c_str());
    ParseCommandLine(arguments);

    RunPanelApplication([] { Application->CreateForm(MainForm); });
  } catch (...) {
    Application->HandleException(Application);
  }

  if (mutex) CloseHandle(mutex);
  return 0;
}
