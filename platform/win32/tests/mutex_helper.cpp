// Helper process of the mutex tests: creates a named mutex in the root given by the environment and
// prints "new" or "exists"; with "hold" it then keeps the handle until its standard input closes.
#include <cstdio>
#include <cstring>

#include "windows.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[1]);
  if (!mutex) return 3;
  std::printf("%s\n", GetLastError() == ERROR_ALREADY_EXISTS ? "exists" : "new");
  std::fflush(stdout);
  if (std::strcmp(argv[2], "hold") == 0) {
    char buffer[16];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
  }
  CloseHandle(mutex);
  return 0;
}
