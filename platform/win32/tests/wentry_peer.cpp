// A program with a wWinMain, for the tests of the program's entry: writes "tail <lpCmdLine>" and
// "line <GetCommandLineW>" (as UTF-8) and ends with exit code 3.
#include <cstdio>

#include "windows.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR lpCmdLine, int) {
  std::printf("tail %s\n", kvwin32::WideToUtf8(lpCmdLine).c_str());
  std::printf("line %s\n", kvwin32::WideToUtf8(GetCommandLineW()).c_str());
  return 3;
}
