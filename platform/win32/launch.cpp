// WinExec and ShellExecuteA: program lookup, the desktop's opener, the test hook.
#include "launch.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "command_line.h"
#include "paths.h"
#include "process_spawn.h"

namespace kvwin32 {

// Shared by the ScopedLaunchHook and the function it installs, so a copy of that function still
// running in Run keeps the requests and the answer alive after the ScopedLaunchHook goes.
struct ScopedLaunchHook::Recorder {
  mutable std::mutex lock;  // guards requests
  std::vector<LaunchRequest> requests;
  LaunchHook answer;
};

namespace {

// The result of a successful start, above both 31 and 32.
constexpr UINT kStarted = 33;

std::mutex g_hookLock;  // guards g_hook
LaunchHook g_hook;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The extension of the last component, lower case, without the dot; empty when there is none.
std::string Extension(const std::string& name) {
  const auto slash = name.find_last_of("\\/");
  const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  const auto dot = last.find_last_of('.');
  // A leading dot, as in ".profile", is no extension: "a/b.EXE" gives "exe", while "dir.x/prog"
  // and "a/.rc" give an empty string.
  return dot == std::string::npos || dot == 0 ? std::string() : Lower(last.substr(dot + 1));
}

// The given name comes first; "tool" also tries "tool.exe", "Tool.EXE" also tries "Tool" by
// cutting four characters, and "a.txt" tries only itself.
std::vector<std::string> Candidates(const std::string& name) {
  std::vector<std::string> out{name};
  const std::string ext = Extension(name);
  if (ext.empty()) out.push_back(name + ".exe");
  if (ext == "exe") out.push_back(name.substr(0, name.size() - 4));
  return out;
}

bool HasFolder(const std::string& name) {
  // A slash, a backslash or a drive letter as in "C:prog.exe" counts as a folder.
  return name.find_first_of("\\/") != std::string::npos || (name.size() >= 2 && name[1] == ':');
}

bool IsFile(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

bool IsFolder(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

ProgramLookup Found(const std::filesystem::path& p) {
  // An existing file this process may not execute fails with SE_ERR_ACCESSDENIED and no path.
  if (::access(p.c_str(), X_OK) != 0) return ProgramLookup{std::nullopt, SE_ERR_ACCESSDENIED};
  return ProgramLookup{p, 0};
}

// "scheme:" of a link; nullopt for a drive letter or no scheme.
std::optional<std::string> LinkScheme(const std::string& file) {
  const auto colon = file.find(':');
  if (colon == std::string::npos || colon < 2 || !std::isalpha(static_cast<unsigned char>(file[0]))) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(file[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return Lower(file.substr(0, colon));
}

UINT ResultOfSpawnError(int error) {
  // 0 means started; an error not listed becomes 0, the platform's out-of-resources result.
  switch (error) {
    case 0: return kStarted;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return SE_ERR_ACCESSDENIED;
    case ENOEXEC: return ERROR_BAD_FORMAT;
    default: return 0;
  }
}

UINT Run(const LaunchRequest& request, const std::optional<std::filesystem::path>& directory) {
  LaunchHook hook;
  {
    // The hook is copied under the lock and called after it is released; it answers every request,
    // failed lookups included, and nothing is spawned.
    std::lock_guard guard(g_hookLock);
    hook = g_hook;
  }
  if (hook) return hook(request);
  if (request.lookupResult != 0) return request.lookupResult;
  // Each request whose lookupResult is 0 was given an argv by its caller, so front() is the
  // program or the opener.
  return ResultOfSpawnError(SpawnDetached(request.argv.front(), request.argv, directory));
}

HINSTANCE AsInstance(UINT result) { return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(result)); }

}  // namespace

ProgramLookup FindProgram(const std::string& name, const std::string& baseFolder) {
  if (name.empty()) return ProgramLookup{std::nullopt, ERROR_FILE_NOT_FOUND};
  if (HasFolder(name)) {
    const std::string base = baseFolder.empty() ? ModuleFolder() : baseFolder;
    bool folderExists = false;
    for (const auto& candidate : Candidates(name)) {
      const auto p = HostPath(candidate, base);
      if (!p) continue;
      if (IsFile(*p)) return Found(*p);
      // Any candidate's existing folder makes the result ERROR_FILE_NOT_FOUND; "sub/tool" with no
      // "sub" folder gives ERROR_PATH_NOT_FOUND.
      folderExists = folderExists || IsFolder(p->parent_path());
    }
    return ProgramLookup{std::nullopt, folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND};
  }
  std::vector<std::string> folders;
  // The folders are searched in order: ShellExecuteA's when given, the module's, the system's,
  // then the Windows one, with all candidates tried in a folder before the next.
  if (!baseFolder.empty()) folders.push_back(baseFolder);
  folders.push_back(ModuleFolder());
  folders.emplace_back(kSystemDirectory);
  folders.emplace_back(kWindowsDirectory);
  for (const auto& folder : folders) {
    for (const auto& candidate : Candidates(name)) {
      const auto p = HostPath(candidate, folder);
      // The first existing file ends the search, even when Found refuses it for permission.
      if (p && IsFile(*p)) return Found(*p);
    }
  }
  return ProgramLookup{std::nullopt, ERROR_FILE_NOT_FOUND};
}

ScopedLaunchHook::ScopedLaunchHook(LaunchHook answer) : recorder_(std::make_shared<Recorder>()) {
  recorder_->answer = std::move(answer);
  auto recorder = recorder_;
  std::lock_guard guard(g_hookLock);
  // The previous hook comes back in the destructor, so nested hooks unwind in reverse order.
  previous_ = std::exchange(g_hook, [recorder](const LaunchRequest& request) {
    {
      std::lock_guard recordGuard(recorder->lock);
      recorder->requests.push_back(request);
    }
    if (recorder->answer) return recorder->answer(request);
    // Without an answer function, a failed lookup answers with its own result and anything else
    // with 33.
    return request.lookupResult != 0 ? request.lookupResult : kStarted;
  });
}

ScopedLaunchHook::~ScopedLaunchHook() {
  std::lock_guard guard(g_hookLock);
  g_hook = std::move(previous_);
}

// A copy taken under the lock, while other threads may keep recording.
std::vector<LaunchRequest> ScopedLaunchHook::requests() const {
  std::lock_guard guard(recorder_->lock);
  return recorder_->requests;
}

}  // namespace kvwin32

UINT WinExec(LPCSTR lpCmdLine, UINT uCmdShow) {
  kvwin32::LaunchRequest request;
  request.api = "WinExec";
  request.show = static_cast<int>(uCmdShow);
  // A null line counts as empty: there is no program, so the result is ERROR_FILE_NOT_FOUND.
  const auto words = kvwin32::SplitCommandLine(lpCmdLine ? lpCmdLine : "");
  if (words.empty()) {
    request.lookupResult = ERROR_FILE_NOT_FOUND;
  } else {
    request.file = words.front();
    const std::string line = lpCmdLine;
    // What follows the program name, as written.
    const auto programEnd = line.find(words.front()) + words.front().size();
    // With the line "\"a b.exe\" -v", whose first word is a b.exe, the word ends before the
    // closing quote; skipping quotes, spaces and tabs leaves "-v".
    const auto rest = line.find_first_not_of("\" \t", programEnd);
    request.parameters = rest == std::string::npos ? std::string() : line.substr(rest);
    const auto program = kvwin32::FindProgram(words.front());
    request.lookupResult = program.result;
    if (program.path) {
      request.argv.push_back(program.path->string());
      request.argv.insert(request.argv.end(), words.begin() + 1, words.end());
    }
  }
  return kvwin32::Run(request, std::nullopt);
}

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        INT nShowCmd) {
  kvwin32::LaunchRequest request;
  request.api = "ShellExecuteA";
  request.verb = lpOperation ? lpOperation : "";
  request.file = lpFile ? lpFile : "";
  request.parameters = lpParameters ? lpParameters : "";
  request.directory = lpDirectory ? lpDirectory : "";
  request.show = nShowCmd;

  std::optional<std::filesystem::path> workingFolder;
  const std::string verb = kvwin32::Lower(request.verb);
  const auto scheme = kvwin32::LinkScheme(request.file);
  const std::string ext = kvwin32::Extension(request.file);
  if (scheme) request.kind = kvwin32::LaunchKind::Link;
  else if (ext.empty() || ext == "exe" || ext == "com") request.kind = kvwin32::LaunchKind::Program;
  else request.kind = kvwin32::LaunchKind::Document;

  // The verb compares without regard to case, and empty stands for NULL.
  if (!verb.empty() && verb != "open" && verb != "runas") {
    request.lookupResult = SE_ERR_NOASSOC;
  } else if (request.file.empty()) {
    request.lookupResult = SE_ERR_FNF;
  } else if (!request.directory.empty() &&
             !((workingFolder = kvwin32::HostPath(request.directory)) && kvwin32::IsFolder(*workingFolder))) {
    request.lookupResult = SE_ERR_PNF;
  } else if (request.kind == kvwin32::LaunchKind::Program) {
    const auto program = kvwin32::FindProgram(request.file, request.directory);
    request.lookupResult = program.result;
    if (program.path) {
      request.argv.push_back(program.path->string());
      const auto arguments = kvwin32::SplitArguments(request.parameters);
      request.argv.insert(request.argv.end(), arguments.begin(), arguments.end());
    }
  } else {
    std::optional<std::string> target;
    if (request.kind == kvwin32::LaunchKind::Link) {
      // Only addresses a browser or mail program takes: other schemes may make the desktop run things.
      if (*scheme == "http" || *scheme == "https" || *scheme == "mailto") target = request.file;
      else request.lookupResult = SE_ERR_NOASSOC;
    } else {
      // A relative document counts from lpDirectory or else the module folder; when it is missing,
      // the result is SE_ERR_FNF if its folder exists and SE_ERR_PNF if not.
      const auto base = request.directory.empty() ? kvwin32::ModuleFolder() : request.directory;
      const auto document = kvwin32::HostPath(request.file, base);
      if (document && kvwin32::IsFile(*document)) target = document->string();
      else request.lookupResult = document && kvwin32::IsFolder(document->parent_path()) ? SE_ERR_FNF : SE_ERR_PNF;
    }
    if (target) {
      // Without xdg-open on PATH there is no association.
      if (const auto opener = kvwin32::FindInSearchPath("xdg-open")) {
        request.argv = {opener->string(), *target};
      } else {
        request.lookupResult = SE_ERR_NOASSOC;
      }
    }
  }
  return kvwin32::AsInstance(kvwin32::Run(request, workingFolder));
}
