// OutputDebugStringA: the text goes to the debug log of the system root, "<root>/log/debug-output.log",
// one entry per call, "[<process id>] <text>", a line feed added when the text has none. A test may
// capture the texts instead.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "windef.h"

void OutputDebugStringA(LPCSTR lpOutputString);

namespace kvwin32 {

// The debug log file of the root in force.
std::filesystem::path DebugLogPath();

// Collects the texts of this process for its lifetime instead of writing them to the log.
class ScopedDebugOutputCapture {
 public:
  ScopedDebugOutputCapture();
  ~ScopedDebugOutputCapture();
  ScopedDebugOutputCapture(const ScopedDebugOutputCapture&) = delete;
  ScopedDebugOutputCapture& operator=(const ScopedDebugOutputCapture&) = delete;

  std::vector<std::string> texts() const;

  struct Sink;

 private:
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<Sink> previous_;
};

}  // namespace kvwin32
