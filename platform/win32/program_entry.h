// The program's entry and end: the host's main keeps the arguments and calls the program's WinMain or
// wWinMain (link kv_winmain or kv_wwinmain); GetCommandLine gives them back as one Windows command
// line, and ExitProcess ends the program at once.
//
// GetCommandLineA/W quote each argument that needs it by the rules SplitCommandLine (command_line.h)
// reads, so splitting the line gives the arguments back. A program whose main is its own gets the
// arguments the kernel started it with. The text stays valid until the arguments are set anew.
//
// ExitProcess flushes the standard streams, runs the layers' exit routines (a published window's
// entries go) and ends the process without running static destructors, so threads still running
// never meet a destroyed object.
#pragma once

#include <string>
#include <vector>

#include "windef.h"

using HINSTANCE = HANDLE;

#ifndef WINAPI
#define WINAPI
#endif

// The program's entry: one of them, as the program is a narrow or a wide one.
int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nShowCmd);
int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

LPSTR GetCommandLineA();
LPWSTR GetCommandLineW();
[[noreturn]] void ExitProcess(UINT uExitCode);

namespace kvwin32 {

// The host's main: keeps argc/argv as the program's arguments.
void SetProgramArguments(int argc, const char* const* argv);
// The program's arguments, the program's name first.
std::vector<std::string> ProgramArguments();
// The command line after the program's name, as WinMain gets it.
std::string CommandLineTail();
// The instance handle WinMain gets.
HINSTANCE ProgramInstance();

// Registers a routine ExitProcess runs before the process ends (for the life of the program).
void AddExitRoutine(void (*routine)());

// Tests: the program's arguments for the lifetime of the object (name first); the previous ones come
// back when it goes.
class ScopedCommandLine {
 public:
  explicit ScopedCommandLine(std::vector<std::string> arguments);
  ~ScopedCommandLine();
  ScopedCommandLine(const ScopedCommandLine&) = delete;
  ScopedCommandLine& operator=(const ScopedCommandLine&) = delete;

 private:
  std::vector<std::string> previous_;
  bool hadPrevious_;
};

}  // namespace kvwin32
