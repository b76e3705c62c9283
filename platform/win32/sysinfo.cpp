// The program's file, the system folder, the system's version and default locale.
#include "sysinfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include "settings.h"
#include "sysroot.h"
#include "winuser.h"
#include "winerror.h"

namespace kvwin32 {
namespace {

// Test overrides shared by the three Scoped classes and read by ModuleHostPath, ConfiguredVersion
// and GetSystemDefaultLCID; an empty optional means the normal source is used.
struct Overrides {
  std::mutex lock;  // guards every member
  std::optional<std::filesystem::path> modulePath;
  std::optional<OsVersionInfo> version;
  std::optional<LCID> lcid;
};

// A function-local static, so the single instance is built on first use, whichever caller comes
// first, and lives to the end of the program.
Overrides& State() {
  static Overrides state;
  return state;
}

// One row of kLocales; LcidOfLocaleName compares the text before any '.' or '@' of a POSIX name
// with name.
struct LocaleEntry {
  std::string_view name;  // language_TERRITORY or a language alone, for its main country
  LCID lcid;
};

// Locales of the languages the package's programs translate to, with their country variants, and a
// few others. The first entry of a language is the one a bare language name means.
constexpr LocaleEntry kLocales[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
    {"en_IE", 0x1809}, {"ar_SA", 0x0401}, {"ar_IQ", 0x0801}, {"ar_EG", 0x0C01}, {"ar_LY", 0x1001},
    {"ar_DZ", 0x1401}, {"ar_MA", 0x1801}, {"ar_TN", 0x1C01}, {"ar_OM", 0x2001}, {"ar_YE", 0x2401},
    {"ar_SY", 0x2801}, {"ar_JO", 0x2C01}, {"ar_LB", 0x3001}, {"ar_KW", 0x3401}, {"ar_AE", 0x3801},
    {"ar_BH", 0x3C01}, {"ar_QA", 0x4001}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04},
    {"zh_SG", 0x1004}, {"zh_MO", 0x1404}, {"de_DE", 0x0407}, {"de_CH", 0x0807}, {"de_AT", 0x0C07},
    {"de_LU", 0x1007}, {"de_LI", 0x1407}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_GT", 0x100A},
    {"es_CR", 0x140A}, {"es_PA", 0x180A}, {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A},
    {"es_PE", 0x280A}, {"es_AR", 0x2C0A}, {"es_EC", 0x300A}, {"es_CL", 0x340A}, {"es_UY", 0x380A},
    {"es_PY", 0x3C0A}, {"es_BO", 0x400A}, {"es_SV", 0x440A}, {"es_HN", 0x480A}, {"es_NI", 0x4C0A},
    {"es_PR", 0x500A}, {"es_US", 0x540A}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C},
    {"fr_CH", 0x100C}, {"fr_LU", 0x140C}, {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"ja_JP", 0x0411},
    {"ko_KR", 0x0412}, {"ru_RU", 0x0419}, {"sv_SE", 0x041D}, {"sv_FI", 0x081D}, {"nl_NL", 0x0413},
    {"nl_BE", 0x0813}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"pl_PL", 0x0415}, {"tr_TR", 0x041F},
    {"cs_CZ", 0x0405}, {"da_DK", 0x0406}, {"fi_FI", 0x040B}, {"el_GR", 0x0408}, {"he_IL", 0x040D},
    {"hu_HU", 0x040E}, {"nb_NO", 0x0414}, {"uk_UA", 0x0422},
};

constexpr LCID kEnglishUnitedStates = 0x0409;

// Consults LC_ALL before LANG and stops at the first one that is set and non-empty, so an unknown
// value there gives kEnglishUnitedStates without looking at LANG. Example: LC_ALL unset and LANG
// "fr_CA.UTF-8" give fr_CA's identifier; LC_ALL "C" gives kEnglishUnitedStates even when LANG is
// "de_DE".
LCID LocaleFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    return LcidOfLocaleName(value).value_or(kEnglishUnitedStates);
  }
  return kEnglishUnitedStates;
}

// A version set by ScopedOsVersion wins whole; otherwise each field starts from OsVersionInfo's
// defaults and is replaced only when its setting exists, so setting just VersionBuild keeps major
// 10 and minor 0. The settings are read again on every call.
OsVersionInfo ConfiguredVersion() {
  {
    // The lock covers only the override check; the settings below are read after it is released.
    std::lock_guard guard(State().lock);
    if (State().version) return *State().version;
  }
  OsVersionInfo version;
  version.major = Win32SettingDword("VersionMajor").value_or(version.major);
  version.minor = Win32SettingDword("VersionMinor").value_or(version.minor);
  version.build = Win32SettingDword("VersionBuild").value_or(version.build);
  version.platformId = Win32SettingDword("VersionPlatformId").value_or(version.platformId);
  version.csdVersion = Win32SettingString("VersionCSD").value_or(version.csdVersion);
  return version;
}

// Copies text into a buffer of size units as GetModuleFileName does: cut and terminated when it does
// not fit, reporting size and ERROR_INSUFFICIENT_BUFFER.
template <class Char>
DWORD CopyCut(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  // A null or zero-sized buffer cannot hold even the terminator, so nothing is written and 0 is
  // returned.
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Example: "C:\a" (4 characters) fits a size of 5 and returns 4; with a size of 4 it is cut to
  // "C:\" plus terminator and returns 4 with ERROR_INSUFFICIENT_BUFFER.
  if (text.size() < size) {
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = Char{};
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
  }
  std::copy_n(text.begin(), size - 1, buffer);
  buffer[size - 1] = Char{};
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

// Copies text as GetSystemDirectory does: whole, or nothing and the size needed.
template <class Char>
UINT CopyWhole(const std::basic_string<Char>& text, Char* buffer, UINT size) {
  // For kSystemDirectory (19 characters) a size of 19 returns 20 and leaves the buffer untouched,
  // while 20 writes all of it and returns 19; a null buffer gets the size needed whatever uSize
  // is.
  if (!buffer || text.size() >= size) return static_cast<UINT>(text.size() + 1);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = Char{};
  return static_cast<UINT>(text.size());
}

template <std::size_t N>
void CopyCsd(const std::string& text, CHAR (&out)[N]) {
  // Zero-filling first leaves the text terminated, since copy writes at most N - 1 units and adds
  // no terminator.
  std::memset(out, 0, sizeof out);
  text.copy(out, N - 1);
}

template <std::size_t N>
void CopyCsd(const std::string& text, WCHAR (&out)[N]) {
  std::fill(std::begin(out), std::end(out), WCHAR{});
  // The configured text is UTF-8; the cut to N - 1 counts wide units after conversion.
  const std::wstring wide = Utf8ToWide(text);
  wide.copy(out, N - 1);
}

template <class Info, class InfoEx>
BOOL FillVersion(Info* info) {
  // Only the two exact sizes are accepted, so the larger structure is recognised by
  // dwOSVersionInfoSize alone.
  if (!info || (info->dwOSVersionInfoSize != sizeof(Info) && info->dwOSVersionInfoSize != sizeof(InfoEx))) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const OsVersionInfo version = ConfiguredVersion();
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = version.platformId;
  CopyCsd(version.csdVersion, info->szCSDVersion);
  // The EX fields are written only when the caller declared the larger structure; the static_cast
  // relies on that declared size.
  if (info->dwOSVersionInfoSize == sizeof(InfoEx)) {
    auto* ex = static_cast<InfoEx*>(info);
    ex->wServicePackMajor = 0;
    ex->wServicePackMinor = 0;
    ex->wSuiteMask = 0;
    ex->wProductType = 1;  // a workstation
    ex->wReserved = 0;
  }
  return TRUE;
}

}  // namespace

// The override first, else the target of /proc/self/exe; a failed read gives an empty path. The
// lock is released before touching the file system.
std::filesystem::path ModuleHostPath() {
  {
    std::lock_guard guard(State().lock);
    if (State().modulePath) return *State().modulePath;
  }
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

// Both paths go through weakly_canonical so links and "." or ".." parts compare alike. Example:
// with drive_c at /r/drive_c, /r/drive_c/Apps/p.exe gives "C:\Apps\p.exe", while a file outside it
// gives a relative path beginning with "..", hence nullopt.
std::optional<std::string> WindowsPathOf(const std::filesystem::path& hostPath) {
  std::error_code ec;
  const auto drive = std::filesystem::weakly_canonical(kvplat::DriveC(), ec);
  if (ec) return std::nullopt;
  const auto file = std::filesystem::weakly_canonical(hostPath, ec);
  if (ec) return std::nullopt;
  const auto relative = file.lexically_relative(drive);
  // An empty result means lexically_relative found no relative path from the drive to the file.
  if (relative.empty()) return std::nullopt;
  std::string out = "C:";
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name == "..") return std::nullopt;
    // A trailing separator yields an empty element and the drive itself yields "."; both add
    // nothing.
    if (name == "." || name.empty()) continue;
    out += '\\';
    out += name;
  }
  // The drive itself maps to "C:\" rather than the bare "C:".
  if (out == "C:") out += '\\';
  return out;
}

// A file outside drive_c is named by its host path, as the header describes.
std::string ModuleFileName() {
  const auto host = ModuleHostPath();
  if (auto windows = WindowsPathOf(host)) return *windows;
  return host.string();
}

std::string ModuleFolder() {
  std::string file = ModuleFileName();
  // The separator is chosen by the form: a host path starts with "/", a Windows one does not.
  // "C:\Apps\p.exe" gives "C:\Apps\"; a name with no separator, such as an empty one, gives an
  // empty folder.
  const auto cut = file.find_last_of(file.starts_with("/") ? "/" : "\\");
  return cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
}

std::optional<LCID> LcidOfLocaleName(const std::string& name) {
  std::string_view tag = name;
  // Drops the codeset and modifier: "de_DE.UTF-8" and "de_DE@euro" both become "de_DE".
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (const auto& entry : kLocales) {
    if (entry.name == tag) return entry.lcid;
  }
  // Then by language alone, taking the first row whose language part matches, so "de_BE" or a bare
  // "de" both give de_DE's identifier; the table's order decides which country a language means.
  const auto language = tag.substr(0, tag.find('_'));
  for (const auto& entry : kLocales) {
    if (entry.name.substr(0, entry.name.find('_')) == language) return entry.lcid;
  }
  return std::nullopt;
}

// Keeps the previous override so nested scopes restore in reverse order; copying is deleted so
// each restore runs once.
ScopedModulePath::ScopedModulePath(std::filesystem::path hostPath) {
  std::lock_guard guard(State().lock);
  previous_ = State().modulePath;
  State().modulePath = std::move(hostPath);
}

ScopedModulePath::~ScopedModulePath() {
  std::lock_guard guard(State().lock);
  State().modulePath = previous_;
}

ScopedOsVersion::ScopedOsVersion(OsVersionInfo version) {
  std::lock_guard guard(State().lock);
  previous_ = State().version;
  State().version = std::move(version);
}

ScopedOsVersion::~ScopedOsVersion() {
  std::lock_guard guard(State().lock);
  State().version = previous_;
}

ScopedSystemLocale::ScopedSystemLocale(LCID lcid) {
  std::lock_guard guard(State().lock);
  previous_ = State().lcid;
  State().lcid = lcid;
}

ScopedSystemLocale::~ScopedSystemLocale() {
  std::lock_guard guard(State().lock);
  State().lcid = previous_;
}

}  // namespace kvwin32

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  // Only the calling program itself, a null handle, can be named.
  if (hModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return kvwin32::CopyCut(kvwin32::ModuleFileName(), lpFilename, nSize);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (hModule) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Converted before copying, so nSize and the result count wide units rather than UTF-8 bytes.
  return kvwin32::CopyCut(kvwin32::Utf8ToWide(kvwin32::ModuleFileName()), lpFilename, nSize);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return kvwin32::CopyWhole(std::string(kvwin32::kSystemDirectory), lpBuffer, uSize);
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return kvwin32::CopyWhole(kvwin32::Utf8ToWide(kvwin32::kSystemDirectory), lpBuffer, uSize);
}

BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
  return kvwin32::FillVersion<OSVERSIONINFOA, OSVERSIONINFOEXA>(lpVersionInformation);
}

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  return kvwin32::FillVersion<OSVERSIONINFOW, OSVERSIONINFOEXW>(lpVersionInformation);
}

// Precedence: a ScopedSystemLocale override, then the DefaultLCID setting, then the process
// environment.
LCID GetSystemDefaultLCID() {
  {
    std::lock_guard guard(kvwin32::State().lock);
    if (kvwin32::State().lcid) return *kvwin32::State().lcid;
  }
  if (auto configured = kvwin32::Win32SettingDword("DefaultLCID")) return *configured;
  return kvwin32::LocaleFromEnvironment();
}
