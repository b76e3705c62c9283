// The host's entry of a wide Windows program: keeps the arguments and runs its wWinMain.
#include <string>

#include "program_entry.h"
#include "session_signals.h"
#include "wingui.h"
#include "winuser.h"

int main(int argc, char** argv) {
  kvwin32::SetProgramArguments(argc, argv);
  kvwin32::EndSessionOnSignals();
  std::wstring tail = kvwin32::Utf8ToWide(kvwin32::CommandLineTail());
  return wWinMain(kvwin32::ProgramInstance(), nullptr, tail.data(), SW_SHOWDEFAULT);
}
