// TRegistry and the Win32 registry API read and write the same values.
#include "sysroot.h"
#include "vcl_fixture.h"

namespace {

class RegistryWin32Test : public VclTest {
 protected:
  kvplat::ScopedSystemRoot root_;
};

TEST_F(RegistryWin32Test, ValuesWrittenByOneAreReadByTheOther) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Korvanta", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  const DWORD tray = 1;
  // The Win32 writes take raw byte counts: the DWORD as 4 bytes, and the narrow string with its
  // terminator, which sizeof counts.
  RegSetValueExA(key, "SystemTrayIcon", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&tray), sizeof tray);
  const char path[] = "C:\\Users\\me\\Swipetool.ini";
  RegSetValueExA(key, "AppDataPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path), sizeof path);
  const std::wstring wide = L"\u00C9cran";
  // The wide write's length also counts the terminating wide character.
  RegSetValueExW(key, L"Caption", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));

  struct Expected {
    const char* name;
    const char* text;  // nullptr: an integer
    int number;
  };
  const Expected expected[] = {
      {"SystemTrayIcon", nullptr, 1}, {"AppDataPath", path, 0}, {"Caption", "\xC3\x89" "cran", 0}};
  TRegistry reg;
  // The key is opened in a different case than it was created in, so TRegistry and the Win32 calls
  // share case-insensitive key names.
  ASSERT_TRUE(reg.OpenKeyReadOnly("Software\\Korvanta"));
  for (const auto& e : expected) {
    if (e.text) {
      EXPECT_EQ(reg.ReadString(e.name), e.text) << e.name;
    } else {
      EXPECT_EQ(reg.ReadInteger(e.name), e.number) << e.name;
    }
  }
  reg.CloseKey();

  ASSERT_TRUE(reg.OpenKey("Software\\Korvanta", false));
  reg.WriteInteger("DisableDisplayChange", -2);
  reg.WriteBool("Ctrl_RightPanel", true);
  reg.WriteString("Website", "https://example.com");
  reg.CloseKey();
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(key, "DisableDisplayChange", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  // The negative int is stored as a REG_DWORD and casts back to -2 unchanged.
  EXPECT_EQ(static_cast<int>(value), -2);
  // size still holds 4 from the previous query. The lower-case name finds the value that WriteBool
  // stored as 1.
  EXPECT_EQ(RegQueryValueExA(key, "ctrl_rightpanel", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 1u);
  char text[64];
  // size is reset because each query overwrites it with the length of the value it returned.
  size = sizeof text;
  EXPECT_EQ(RegQueryValueExA(key, "Website", nullptr, &type, reinterpret_cast<LPBYTE>(text), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_STREQ(text, "https://example.com");

  // A key deleted through one is gone for the other.
  EXPECT_TRUE(reg.DeleteKey("\\Software\\Korvanta"));
  // The handle opened before the deletion is still held but now answers ERROR_KEY_DELETED.
  EXPECT_EQ(RegQueryValueExA(key, "Website", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(key);
}

}  // namespace
