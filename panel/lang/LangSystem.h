// What the language layer asks of the system: its default locale identifier and the folder of the
// running program. Both come from providers that a test (or the start-up code) may replace; an empty
// provider restores the built-in one.
//
// The built-in providers ask the Win32 layer: GetSystemDefaultLCID for the locale, GetModuleFileName
// for the program's folder.
#pragma once

#include <functional>

#include "vcl.h"

namespace kvlang {

using LocaleProvider = std::function<LCID()>;
using ProgramFolderProvider = std::function<String()>;

void SetLocaleProvider(LocaleProvider provider);
void SetProgramFolderProvider(ProgramFolderProvider provider);

// The system's default locale identifier.
LCID SystemDefaultLocale();
// The folder of the program's executable with its trailing separator: a Windows path ("C:\...\") or
// a host path ("/.../").
String ProgramFolder();

}  // namespace kvlang
