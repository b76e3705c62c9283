// Starting programs and opening documents: WinExec and ShellExecuteA.
//
// A program named without a folder is looked up in the program's own folder (GetModuleFileName's),
// then in the system folder and the Windows folder of the root; a name with a folder is a Windows path
// (paths.h; a relative one counts from the program's folder) or a host path. "X.exe" also finds a host
// program called "X", and "X" also finds "X.exe"; names compare without regard to case.
// The command line is split by the Windows rules (command_line.h) and the program is started with its
// arguments one by one, never through a shell; it gets the system root in force (KORVANTA_ROOT).
//
// ShellExecuteA with the verb NULL, "open" or "runas" (there is no higher right to ask for: "runas"
// starts the program as "open" does): a name ending in ".exe" or ".com", or without an extension, is a
// program, started with lpParameters in lpDirectory (when given); another existing file is a document
// and an "http:", "https:" or "mailto:" address a link, both handed to the desktop's opener
// (xdg-open from PATH) as its one argument. Other verbs and other address schemes have no association.
//
// Results are the platform's: above 31 (WinExec) or 32 (ShellExecuteA, as an HINSTANCE) on success;
// otherwise 0 (out of resources), ERROR_FILE_NOT_FOUND 2, ERROR_PATH_NOT_FOUND 3, SE_ERR_ACCESSDENIED 5
// (a program the user may not run), ERROR_BAD_FORMAT 11 (not a program), SE_ERR_NOASSOC 31.
//
// Tests install a launch hook: it sees each request with what the lookup found and answers it; nothing
// is started while it is installed.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sysinfo.h"
#include "windef.h"
#include "winerror.h"

constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr UINT SE_ERR_FNF = 2;
constexpr UINT SE_ERR_PNF = 3;
constexpr UINT SE_ERR_ACCESSDENIED = 5;
constexpr UINT SE_ERR_OOM = 8;
constexpr UINT SE_ERR_NOASSOC = 31;

UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow);
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT nShowCmd);

namespace kvwin32 {

enum class LaunchKind { Program, Document, Link };

struct LaunchRequest {
  std::string api;         // "WinExec" or "ShellExecuteA"
  std::string verb;        // as given; empty for NULL
  std::string file;        // the program, document or link as the caller named it
  std::string parameters;  // ShellExecuteA's parameters; WinExec's arguments after the program name
  std::string directory;   // ShellExecuteA's folder, as given
  int show = 0;
  LaunchKind kind = LaunchKind::Program;
  // What would run: the program's host path and its arguments, or the opener and its one argument.
  // Empty when the lookup failed.
  std::vector<std::string> argv;
  // 0 when the lookup found what to run, else the result the caller gets for it (2, 3, 5, 11, 31).
  UINT lookupResult = 0;
};

// Answers with the result the caller gets (the platform's numbers, above).
using LaunchHook = std::function<UINT(const LaunchRequest&)>;

// Installs a hook for its lifetime and records every request; the previous hook comes back when it
// goes. Without an answer function, a request is answered as the platform would answer after a
// successful start (33), or with its lookup result.
class ScopedLaunchHook {
 public:
  explicit ScopedLaunchHook(LaunchHook answer = nullptr);
  ~ScopedLaunchHook();
  ScopedLaunchHook(const ScopedLaunchHook&) = delete;
  ScopedLaunchHook& operator=(const ScopedLaunchHook&) = delete;

  std::vector<LaunchRequest> requests() const;

 private:
  struct Recorder;
  std::shared_ptr<Recorder> recorder_;
  LaunchHook previous_;
};

// The host file a program name finds (see above), or the lookup result that says why none.
struct ProgramLookup {
  std::optional<std::filesystem::path> path;
  UINT result = 0;
};
ProgramLookup FindProgram(const std::string& name, const std::string& baseFolder = {});

}  // namespace kvwin32
