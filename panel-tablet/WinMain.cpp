// The tablet edition's entry: the language, one control panel of either edition at a time (a second
// one is told so), the command line, then the application with its main window.
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Lang.h"
#include "MainForm.h"
#include "vcl.h"
#include "windows.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  LoadLanguage();

  // The main edition uses the same name.
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "KorvantaUSBControlPanelMutex");
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    MessageBoxA(nullptr, TranslateString(MsgAlreadyRunning).c_str(), TranslateString(MsgInfoCaption).c_str(), MB_OK);
    if (mutex) CloseHandle(mutex);
    return 0;
  }

  try {
    std::vector<std::string> arguments = kvwin32::ProgramArguments();
    if (!arguments.empty()) arguments.erase(arguments.begin());
    ParseCommandLine(arguments);

    RunPanelApplication([] { Application->CreateForm(MainForm); });
  } catch (...) {
    Application->HandleException(Application);
  }

  if (mutex) {
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  return 0;
}
