// The system's locale and the program's folder, as the language layer sees them.
#include "LangSystem.h"

#include <string>

namespace kvlang {
namespace {

LocaleProvider& Locale() {
  static LocaleProvider provider;
  return provider;
}

ProgramFolderProvider& Folder() {
  static ProgramFolderProvider provider;
  return provider;
}

// The folder of the running program as GetModuleFileName names it, with its trailing separator.
String ExecutableFolder() {
  std::string name(4096, '\0');
  const DWORD length = GetModuleFileNameA(nullptr, name.data(), static_cast<DWORD>(name.size()));
  if (length == 0 || length >= name.size()) return String();
  name.resize(length);
  const auto cut = name.find_last_of(name.front() == '/' ? "/" : "\\");
  return cut == std::string::npos ? String() : String(name.substr(0, cut + 1));
}

}  // namespace

void SetLocaleProvider(LocaleProvider provider) { Locale() = std::move(provider); }

void SetProgramFolderProvider(ProgramFolderProvider provider) { Folder() = std::move(provider); }

LCID SystemDefaultLocale() { return Locale() ? Locale()() : GetSystemDefaultLCID(); }

String ProgramFolder() { return Folder() ? Folder()() : ExecutableFolder(); }

}  // namespace kvlang
