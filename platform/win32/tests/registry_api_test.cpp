/*
 * Exercises the Win32 registry functions (create, open, set, query, delete, close, in ANSI and
 * wide forms) against the store behind kvplat::SystemRegistry, and checks results, error codes and
 * sizes as the Windows API defines them. Some tests read the same values back through
 * kvplat::RegistryStore to check the form in which they are kept. The fixture records the number
 * of open registry keys before each test and expects the same number afterwards, so every test
 * must close each handle it opens, including handles to deleted keys. Key and value names are
 * matched without regard to case throughout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "regstore.h"
#include "sysroot.h"
#include "windows.h"

namespace {

class RegistryApiTest : public ::testing::Test {
 protected:
  // Taken before the test body, so handles left over from other tests do not count against this
  // one.
  void SetUp() override { keysBefore_ = kvwin32::OpenRegistryKeyCount(); }
  void TearDown() override { EXPECT_EQ(kvwin32::OpenRegistryKeyCount(), keysBefore_); }

  // Expects the create to succeed, with KEY_ALL_ACCESS by default; the caller owns the returned
  // handle and must close it.
  HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    return key;
  }

  // A member, so it lives for the whole test and is destroyed after TearDown has counted the keys.
  kvplat::ScopedSystemRoot root_;
  std::size_t keysBefore_ = 0;
};

TEST_F(RegistryApiTest, ToolStoresItsMainDeviceIdUnderTheServicesKey) {
  const wchar_t* path = L"SYSTEM\\CurrentControlSet\\Services\\kvtchdrv\\Parameters";
  HKEY key = nullptr;
  // The key does not exist yet: the open fails and must leave the result handle null.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const DWORD id = 7;
  EXPECT_EQ(RegSetValueExW(key, L"MainDeviceID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&id), sizeof id), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

  // Different casing of the path and the value name still finds the value written through the wide
  // functions.
  auto store = kvplat::SystemRegistry();
  auto stored = store->OpenKey(kvplat::RegistryStore::Root(kvplat::RegHive::LocalMachine),
                               "system\\currentcontrolset\\services\\KVTCHDRV\\parameters");
  ASSERT_TRUE(stored.ok());
  auto value = store->QueryValue(*stored, "maindeviceid");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(kvplat::RegValueDword(*value), 7u);
}

struct TypedValue {
  DWORD type;
  // The store's expected bytes follow in stored; ansi holds both what is written and what must
  // come back.
  std::vector<BYTE> ansi;  // what the ANSI functions write and read back
  kvplat::RegBytes stored;
};

std::vector<BYTE> Bytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

TEST_F(RegistryApiTest, AnsiValuesOfEachTypeAreStoredAsTheRegistryKeepsThem) {
  // The REG_MULTI_SZ bytes are built with an explicit length of 6, because a std::string taken
  // from the literal alone would stop at the first NUL and lose "bc".
  const TypedValue cases[] = {
      {REG_DWORD, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {REG_BINARY, {0, 0xFF, 7}, {0, 0xFF, 7}},
      {REG_BINARY, {}, {}},
      {REG_SZ, Bytes(std::string("C:\\K\xC3\xA4se.ini") + '\0'), kvplat::RegSzData(std::string_view("C:\\K\xC3\xA4se.ini"))},
      {REG_EXPAND_SZ, Bytes(std::string("%x%") + '\0'), kvplat::RegSzData(std::string_view("%x%"))},
      {REG_MULTI_SZ, Bytes(std::string("a\0bc\0\0", 6)), kvplat::RegMultiSzData({"a", "bc"})},
  };
  HKEY key = Create(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta");
  // The value is written as "V" and read as "v", so each round also checks that value names ignore
  // case.
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueExA(key, "V", 0, c.type, c.ansi.data(), static_cast<DWORD>(c.ansi.size())), ERROR_SUCCESS);
    auto store = kvplat::SystemRegistry();
    auto stored = store->QueryValue(*store->OpenKey(kvplat::RegistryStore::Root(kvplat::RegHive::CurrentUser), "Software\\Korvanta"), "v");
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(static_cast<DWORD>(stored->type), c.type);
    EXPECT_EQ(stored->data, c.stored) << c.type;

    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.ansi.size());
    // The buffer is 4 bytes larger and filled with 0xCC, so room must come back as the bytes
    // written, not the buffer size.
    std::vector<BYTE> back(size + 4, 0xCC);
    DWORD room = static_cast<DWORD>(back.size());
    ASSERT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, back.data(), &room), ERROR_SUCCESS);
    EXPECT_EQ(room, c.ansi.size());
    back.resize(room);
    EXPECT_EQ(back, c.ansi) << c.type;
  }
  RegCloseKey(key);
}

TEST_F(RegistryApiTest, WideStringsAreWcharUnitsAndStoredAsUtf16) {
  HKEY key = Create(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta");
  const std::wstring text = L"Gr\u00FC\u00DFe";
  ASSERT_EQ(RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"Text", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // Six characters plus the terminator, each sizeof(wchar_t) bytes, so the size follows the
  // platform's wchar_t width.
  EXPECT_EQ(size, (text.size() + 1) * sizeof(wchar_t));
  std::vector<wchar_t> back(text.size() + 1);
  ASSERT_EQ(RegQueryValueExW(key, L"Text", nullptr, nullptr, reinterpret_cast<LPBYTE>(back.data()), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(back.data()), text);
  char ansi[16];
  DWORD ansiSize = sizeof ansi;
  ASSERT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, reinterpret_cast<LPBYTE>(ansi), &ansiSize), ERROR_SUCCESS);
  // The literal is split so that "e" is not read as part of the \x9F hex escape; its 7 bytes plus
  // the terminator give the 8 checked below.
  EXPECT_EQ(std::string(ansi), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(ansiSize, 8u);
  // Text written without a terminator reads back terminated.
  ASSERT_EQ(RegSetValueExA(key, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
  ansiSize = sizeof ansi;
  ASSERT_EQ(RegQueryValueExA(key, "Bare", nullptr, nullptr, reinterpret_cast<LPBYTE>(ansi), &ansiSize), ERROR_SUCCESS);
  // Three bytes written without a terminator come back as 4, with the NUL added.
  EXPECT_EQ(ansiSize, 4u);
  EXPECT_EQ(std::string(ansi), "abc");
  RegCloseKey(key);
}

TEST_F(RegistryApiTest, ShortBufferGetsMoreDataAndTheSizeNeeded) {
  HKEY key = Create(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta");
  // Nine bytes: the eight characters of the path plus its terminator.
  ASSERT_EQ(RegSetValueExA(key, "AppDataPath", 0, REG_SZ, reinterpret_cast<const BYTE*>("C:\\x.ini"), 9), ERROR_SUCCESS);
  char buffer[4] = "zzz";
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(key, "AppDataPath", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size), ERROR_MORE_DATA);
  // On ERROR_MORE_DATA the size is set to the 9 bytes needed and the 4-byte buffer is left
  // untouched, as the "zzz" check shows.
  EXPECT_EQ(size, 9u);
  EXPECT_EQ(std::string(buffer), "zzz");
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "AppDataPath", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // A data buffer without a size pointer is rejected; so is a non-null reserved pointer in the
  // next call.
  EXPECT_EQ(RegQueryValueExA(key, "AppDataPath", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), nullptr),
            ERROR_INVALID_PARAMETER);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key, "AppDataPath", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryApiTest, AccessAndHandlesAreCheckedAsThePlatformChecksThem) {
  HKEY writable = Create(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta\\Sub");
  RegCloseKey(writable);
  HKEY reader = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", 0, KEY_READ, &reader), ERROR_SUCCESS);
  const DWORD one = 1;
  // A KEY_READ handle may not set or delete values or create subkeys; a KEY_WRITE handle may not
  // query values.
  EXPECT_EQ(RegSetValueExA(reader, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(reader, "x"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  EXPECT_EQ(RegCreateKeyExA(reader, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
  HKEY writer = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", 0, KEY_WRITE, &writer), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(writer, "x", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);

  EXPECT_EQ(RegCloseKey(reader), ERROR_SUCCESS);
  // Once closed, the handle is stale: closing it again or writing through it gives
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegCloseKey(reader), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetValueExA(reader, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "x", 0, KEY_READ, &sub), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // Closing a predefined root succeeds and leaves the open key count unchanged.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(writer), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, KeysAndValuesAreDeletedAndOpenHandlesGoStale) {
  HKEY parent = Create(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta\\Parent");
  HKEY child = Create(parent, "Child");
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueExA(child, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(child, "V"), ERROR_SUCCESS);
  // The value was already deleted under the name "V", so the wide overload finds nothing.
  EXPECT_EQ(RegDeleteValue(child, L"V"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta\\Parent"), ERROR_ACCESS_DENIED);  // has a subkey
  EXPECT_EQ(RegDeleteKey(parent, L"Child"), ERROR_SUCCESS);
  // A handle to a deleted key fails with ERROR_KEY_DELETED but still has to be closed below for
  // the teardown count to match.
  EXPECT_EQ(RegSetValueExA(child, "v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKey(parent, "Child"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(parent, ""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta\\Parent"), ERROR_SUCCESS);
  RegCloseKey(child);
  RegCloseKey(parent);
}

TEST_F(RegistryApiTest, OpeningAnExistingKeyByCreateSaysSo) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Korvanta");
  RegCloseKey(key);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\KORVANTA", 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // The existing key is found despite different casing, and the disposition reports that it was
  // opened rather than created.
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  HKEY same = nullptr;
  // A null subkey name opens the same key again under a new handle, which is closed on its own.
  EXPECT_EQ(RegOpenKeyExA(key, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
  EXPECT_NE(same, key);
  RegCloseKey(same);
  RegCloseKey(key);
}

}  // namespace
