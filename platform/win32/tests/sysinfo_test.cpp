/*
 * Tests the system-information calls against a private system root. Version and default locale
 * come from a built-in default or the environment, then from a value under the win32 settings key
 * in the root's registry, then from a scoped override set by a test, each later source winning.
 * Module file names come from a scoped path or the running program. Paths inside the root's
 * drive_c are shown as Windows paths, and other paths as host paths.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "regstore.h"
#include "sysroot.h"
#include "settings.h"
#include "windows.h"

namespace {

class SysInfoTest : public ::testing::Test {
 protected:
  kvplat::ScopedSystemRoot root_;

  // Writes one value under the settings key of the LocalMachine hive. An ASSERT failure here only
  // returns from this helper, so the calling test carries on.
  void SetSetting(const char* name, kvplat::RegType type, const kvplat::RegBytes& data) {
    auto store = kvplat::SystemRegistry();
    auto key = store->CreateKey(kvplat::RegistryStore::Root(kvplat::RegHive::LocalMachine), kvwin32::kWin32SettingsKey);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(store->SetValue(*key, name, type, data), kvplat::RegStatus::Ok);
  }
};

TEST_F(SysInfoTest, ProgramUnderDriveCIsNamedByItsWindowsPath) {
  // A path under root/drive_c is shown as C: followed by the rest of the path with backslashes.
  kvwin32::ScopedModulePath module(root_.path() / "drive_c" / "Program Files" / "Korvanta" / "Vexpanel.exe");
  char name[260];
  const DWORD n = GetModuleFileName(nullptr, name, sizeof name);
  EXPECT_EQ(std::string(name), "C:\\Program Files\\Korvanta\\Vexpanel.exe");
  // The count excludes the terminating null: 38 for this name.
  EXPECT_EQ(n, std::string(name).size());
  // The folder keeps its trailing separator.
  EXPECT_EQ(kvwin32::ModuleFolder(), "C:\\Program Files\\Korvanta\\");
  wchar_t wide[260];
  GetModuleFileNameW(nullptr, wide, 260);
  EXPECT_EQ(std::wstring(wide), L"C:\\Program Files\\Korvanta\\Vexpanel.exe");
}

TEST_F(SysInfoTest, ProgramElsewhereIsNamedByItsHostPath) {
  kvwin32::ScopedModulePath module("/opt/kv/bin/Primsel");
  char name[260];
  GetModuleFileNameA(nullptr, name, sizeof name);
  EXPECT_EQ(std::string(name), "/opt/kv/bin/Primsel");
  EXPECT_EQ(kvwin32::ModuleFolder(), "/opt/kv/bin/");
  // drive_cx only shares a text prefix with drive_c. The match goes by whole path component, so
  // the host path comes back unchanged.
  kvwin32::ScopedModulePath beside(root_.path() / "drive_cx" / "p.exe");  // not inside drive_c
  GetModuleFileNameA(nullptr, name, sizeof name);
  EXPECT_EQ(std::string(name), (root_.path() / "drive_cx" / "p.exe").string());
}

TEST_F(SysInfoTest, ModuleFileNameThatDoesNotFitIsCutAndTerminated) {
  kvwin32::ScopedModulePath module("/opt/kv/Primsel");
  char name[8];
  SetLastError(ERROR_SUCCESS);
  // "/opt/kv/Primsel" has 15 characters. With 8 bytes, the first 7 are copied and a null ends
  // them; the result is the buffer size, 8, with ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetModuleFileNameA(nullptr, name, sizeof name), sizeof name);
  EXPECT_EQ(std::string(name), "/opt/kv");
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Any module handle other than null is refused with 0 and ERROR_INVALID_HANDLE.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x1234), name, sizeof name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SysInfoTest, RealProgramIsNamed) {
  char name[4096];
  // Without a ScopedModulePath, the running program's own absolute host path is given.
  const DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(name[0], '/');
}

TEST_F(SysInfoTest, SystemDirectoryFollowsThePlatformsBufferRules) {
  const std::string expected = "C:\\Windows\\system32";
  char buffer[64];
  // "C:\Windows\system32" has 19 characters; when it fits, the result is that length without the
  // null.
  EXPECT_EQ(GetSystemDirectory(buffer, sizeof buffer), expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  char small[4] = "abc";
  // A buffer too small is left untouched, and the result is the size needed including the null,
  // 20; a null buffer of size 0 gives the same.
  EXPECT_EQ(GetSystemDirectoryA(small, sizeof small), expected.size() + 1);
  EXPECT_EQ(std::string(small), "abc");
  EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), expected.size() + 1);
  wchar_t wide[64];
  EXPECT_EQ(GetSystemDirectoryW(wide, 64), expected.size());
  EXPECT_EQ(std::wstring(wide), L"C:\\Windows\\system32");
  // The folder is the root's.
  EXPECT_EQ(*kvwin32::HostPath(buffer), root_.path() / "drive_c" / "Windows" / "system32");
}

TEST_F(SysInfoTest, VersionIsTheDefaultTheRootsSettingOrATestsChoice) {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionEx(&info));
  // With no setting, the version is 10.0 build 19045 on the NT platform.
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);

  // Each setting replaces one field; the build number has no setting here, so it stays 19045.
  SetSetting("VersionMajor", kvplat::RegType::Dword, kvplat::RegDwordData(4));
  SetSetting("VersionMinor", kvplat::RegType::Dword, kvplat::RegDwordData(10));
  SetSetting("VersionPlatformId", kvplat::RegType::Dword, kvplat::RegDwordData(VER_PLATFORM_WIN32_WINDOWS));
  SetSetting("VersionCSD", kvplat::RegType::Sz, kvplat::RegSzData(std::string_view("A")));
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(&ex));
  EXPECT_EQ(ex.dwMajorVersion, 4u);
  EXPECT_EQ(ex.dwMinorVersion, 10u);
  EXPECT_EQ(ex.dwBuildNumber, 19045u);
  EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
  EXPECT_EQ(std::wstring(ex.szCSDVersion), L"A");
  EXPECT_EQ(ex.wProductType, 1);

  // The scoped version overrides the settings just written, for as long as it exists.
  kvwin32::ScopedOsVersion test({5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 3"});
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwBuildNumber, 2600u);
  EXPECT_EQ(std::string(info.szCSDVersion), "Service Pack 3");
}

TEST_F(SysInfoTest, VersionStructureOfAnotherSizeIsRefused) {
  OSVERSIONINFOA info{};
  // The size field must match the structure exactly; one byte less is refused with
  // ERROR_INSUFFICIENT_BUFFER.
  info.dwOSVersionInfoSize = sizeof info - 1;
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(GetVersionExA(nullptr));
}

struct LocaleCase {
  const char* name;
  LCID lcid;  // 0: unknown
};

TEST(LocaleTest, LocaleNamesMapToTheirIdentifiers) {
  // Names take the form language_territory, optionally with .codeset and @modifier, which do not
  // change the result. A known language with a missing or unknown territory still maps, as de and
  // de_XX both give 0x0407. C, POSIX, C.UTF-8, an unknown language and the empty name give no
  // identifier.
  const LocaleCase cases[] = {
      {"de_DE.UTF-8", 0x0407}, {"de_CH.UTF-8", 0x0807}, {"en_US", 0x0409},        {"en_GB.UTF-8", 0x0809},
      {"es_ES.UTF-8", 0x0C0A}, {"es_MX", 0x080A},       {"fr_FR.UTF-8@euro", 0x040C}, {"ja_JP.eucJP", 0x0411},
      {"zh_CN.UTF-8", 0x0804}, {"zh_TW.UTF-8", 0x0404}, {"ru_RU.UTF-8", 0x0419},  {"sv_SE.UTF-8", 0x041D},
      {"ar_EG.UTF-8", 0x0C01}, {"de", 0x0407},          {"de_XX.UTF-8", 0x0407},  {"ko_KR.UTF-8", 0x0412},
      {"C", 0},                {"POSIX", 0},            {"C.UTF-8", 0},           {"xx_YY", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kvwin32::LcidOfLocaleName(c.name).value_or(0), c.lcid) << c.name;
  }
}

class LocaleEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are saved and unset, so each test starts with no locale in the environment.
    for (const char* v : {"LC_ALL", "LANG"}) {
      if (const char* value = std::getenv(v)) saved_.emplace_back(v, value);
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    ::unsetenv("LC_ALL");
    ::unsetenv("LANG");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  kvplat::ScopedSystemRoot root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(LocaleEnvTest, DefaultLocaleComesFromTheEnvironmentTheSettingOrATest) {
  // With neither variable set, the default is 0x0409.
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);
  ::setenv("LANG", "ja_JP.UTF-8", 1);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0411u);
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // LC_ALL takes precedence over LANG.
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0407u);
  ::setenv("LC_ALL", "C", 1);
  // LC_ALL=C maps to no identifier, and LANG (still ja_JP) is not consulted in its place; the
  // result falls back to 0x0409.
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0409u);

  auto store = kvplat::SystemRegistry();
  auto key = store->CreateKey(kvplat::RegistryStore::Root(kvplat::RegHive::LocalMachine), kvwin32::kWin32SettingsKey);
  store->SetValue(*key, "DefaultLCID", kvplat::RegType::Dword, kvplat::RegDwordData(0x0419));
  // The DefaultLCID setting overrides the environment, and ScopedSystemLocale in turn overrides
  // the setting.
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0419u);
  kvwin32::ScopedSystemLocale test(0x0804);
  EXPECT_EQ(GetSystemDefaultLCID(), 0x0804u);
}

}  // namespace
