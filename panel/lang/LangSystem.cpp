// The system's locale and the program's folder, as the language layer sees them.
#include "LangSystem.h"

#include <filesystem>
#include <system_error>

namespace kvlang {
namespace {

constexpr LCID kEnglishUnitedStates = 0x0409;

LocaleProvider& Locale() {
  static LocaleProvider provider;
  return provider;
}

ProgramFolderProvider& Folder() {
  static ProgramFolderProvider provider;
  return provider;
}

String ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return String();
  return String(exe.parent_path().string() + "/");
}

}  // namespace

void SetLocaleProvider(LocaleProvider provider) { Locale() = std::move(provider); }

void SetProgramFolderProvider(ProgramFolderProvider provider) { Folder() = std::move(provider); }

LCID SystemDefaultLocale() { return Locale() ? Locale()() : kEnglishUnitedStates; }

String ProgramFolder() { return Folder() ? Folder()() : ExecutableFolder(); }

}  // namespace kvlang
