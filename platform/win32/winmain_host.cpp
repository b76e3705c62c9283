// The host's entry of a narrow Windows program: keeps the arguments and runs its WinMain.
#include <string>

#include "program_entry.h"
#include "session_signals.h"
#include "wingui.h"

int main(int argc, char** argv) {
  kvwin32::SetProgramArguments(argc, argv);
  kvwin32::EndSessionOnSignals();
  std::string tail = kvwin32::CommandLineTail();
  return WinMain(kvwin32::ProgramInstance(), nullptr, tail.data(), SW_SHOWDEFAULT);
}
