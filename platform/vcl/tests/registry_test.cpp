/*
 * Exercises TRegistry and TIniFile, each test under its own system root. Registry values are
 * written with a type and read back, and a mismatched type, a missing integer or a closed key
 * raises ERegistryException. Ini reads of missing or unparsable entries fall back to the caller's
 * default. Key, section and value names match without regard to case, and the RootKey set on
 * TRegistry picks a separate hive. An ini write that cannot reach its file, or would make the file
 * too large, raises EInvalidOperation and leaves what was written before.
 */
#include <string>

#include "profile.h"
#include "sysroot.h"
#include "vcl_fixture.h"

namespace {

class RegistryTest : public VclTest {
 protected:
  kvplat::ScopedSystemRoot root_;
};

TEST_F(RegistryTest, WritesAndReadsTypedValues) {
  TRegistry reg;
  // A new TRegistry starts on HKEY_CURRENT_USER, so the keys below land in that hive unless
  // RootKey is changed.
  EXPECT_EQ(reg.RootKey.Get(), HKEY_CURRENT_USER);
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Korvanta", true));
  reg.WriteInteger("MultiMonitorMode", 2);
  reg.WriteBool("Ctrl_RightPanel", true);
  reg.WriteString("AppDataPath", "C:\\Users\\me\\Swipetool.ini");
  reg.CloseKey();
  // The key is reopened read-only and in a different case, so the lookups below match
  // case-insensitively and any write now raises.
  ASSERT_TRUE(reg.OpenKeyReadOnly("software\\korvanta"));
  EXPECT_TRUE(reg.ValueExists("multimonitormode"));
  EXPECT_FALSE(reg.ValueExists("CustomID"));
  EXPECT_EQ(reg.ReadInteger("MultiMonitorMode"), 2);
  EXPECT_TRUE(reg.ReadBool("Ctrl_RightPanel"));
  EXPECT_EQ(reg.ReadString("AppDataPath"), "C:\\Users\\me\\Swipetool.ini");
  // A missing string reads as empty, whereas ReadInteger on a missing value raises, as the next
  // test shows.
  EXPECT_EQ(reg.ReadString("Missing"), "");
  EXPECT_THROW(reg.WriteInteger("x", 1), ERegistryException);
}

TEST_F(RegistryTest, WrongTypeOrMissingIntegerRaises) {
  TRegistry reg;
  // A leading backslash is accepted and names the same key as the plain path.
  ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Korvanta", true));
  reg.WriteString("CustomID", "1");
  reg.WriteInteger("DefaultCalibMode", 9);
  EXPECT_THROW(reg.ReadInteger("CustomID"), ERegistryException);
  EXPECT_THROW(reg.ReadBool("CustomID"), ERegistryException);
  // Values are not converted between types: a string holding "1" is neither an integer nor a bool,
  // and an integer is not a string.
  EXPECT_THROW(reg.ReadString("DefaultCalibMode"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Absent"), ERegistryException);
  reg.CloseKey();
  EXPECT_THROW(reg.ReadInteger("CustomID"), ERegistryException);
}

TEST_F(RegistryTest, HivesAreSeparateAndKeysOpenOnlyWhenAllowed) {
  TRegistry reg;
  reg.RootKey = HKEY_LOCAL_MACHINE;
  // Both opens without create fail because the key does not yet exist in this hive; only
  // create=true makes it.
  EXPECT_FALSE(reg.OpenKeyReadOnly("SOFTWARE\\Korvanta"));
  EXPECT_FALSE(reg.OpenKey("SOFTWARE\\Korvanta", false));
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Korvanta", true));
  reg.WriteInteger("CustomID", 3);
  reg.RootKey = HKEY_CURRENT_USER;
  EXPECT_TRUE(reg.OpenKey("SOFTWARE\\Korvanta", true));
  EXPECT_FALSE(reg.ValueExists("CustomID"));
  reg.RootKey = HKEY_CLASSES_ROOT;
  // HKEY_CLASSES_ROOT refuses the open even with create set.
  EXPECT_FALSE(reg.OpenKey("x", true));
}

TEST_F(RegistryTest, DeletesValuesAndKeysWithTheirSubkeys) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Korvanta\\Sub\\Deeper", true));
  reg.WriteInteger("v", 1);
  EXPECT_TRUE(reg.DeleteValue("v"));
  EXPECT_FALSE(reg.DeleteValue("v"));
  reg.CloseKey();
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Korvanta\\Sub"));
  // DeleteKey removes Sub together with Deeper below it but leaves the parent in place.
  EXPECT_TRUE(reg.DeleteKey("SOFTWARE\\Korvanta\\Sub"));
  EXPECT_FALSE(reg.KeyExists("SOFTWARE\\Korvanta\\Sub"));
  EXPECT_TRUE(reg.KeyExists("SOFTWARE\\Korvanta"));
}

TEST_F(RegistryTest, IniFileReadsAndWritesThroughTheProfileFunctions) {
  TIniFile ini("C:\\Korvanta.ini");
  ini.WriteString("Option", "Operation", "2");
  ini.WriteInteger("Option", "RBtnPressNHold", 0);
  ini.WriteBool("Gesture Enable", "Enable", true);
  EXPECT_EQ(ini.ReadInteger("option", "operation", 0), 2);
  EXPECT_EQ(ini.ReadInteger("Option", "RBtnPressNHold", 1), 0);
  EXPECT_TRUE(ini.ReadBool("Gesture Enable", "Enable", false));
  EXPECT_EQ(ini.ReadString("Link", "Email", "none"), "none");
  ini.WriteString("Option", "Bad", "x1");
  // "x1" does not parse as an integer, so ReadInteger returns the default 7 instead of raising.
  EXPECT_EQ(ini.ReadInteger("Option", "Bad", 7), 7);
  EXPECT_TRUE(ini.SectionExists("OPTION"));
  EXPECT_TRUE(ini.ValueExists("Option", "Bad"));
  ini.WriteString("Option", "Empty", "");
  EXPECT_TRUE(ini.ValueExists("OPTION", "empty"));
  EXPECT_FALSE(ini.ValueExists("Option", "Missing"));
  ini.DeleteKey("Option", "Empty");
  TStringList keys;
  ini.ReadSection("Option", &keys);
  // Operation, RBtnPressNHold and Bad remain after Empty was deleted, giving three keys.
  EXPECT_EQ(keys.Count, 3);
  ini.DeleteKey("Option", "Bad");
  EXPECT_FALSE(ini.ValueExists("Option", "Bad"));
  ini.EraseSection("Option");
  EXPECT_FALSE(ini.SectionExists("Option"));
  TIniFile missing("C:\\Lang\\GER.lng");
  EXPECT_EQ(missing.ReadString("VEXPANEL", "MainForm.btnOK.Caption", "OK"), "OK");
  TIniFile unwritable("C:\\no\\such\\folder\\x.ini");
  // A write into a folder that does not exist raises EInvalidOperation.
  EXPECT_THROW(unwritable.WriteString("a", "b", "c"), EInvalidOperation);
}

TEST_F(RegistryTest, IniFileWriteThatWouldPassTheBoundRaisesAndKeepsTheFile) {
  TIniFile ini("C:\\Korvanta.ini");
  ini.WriteString("Option", "Operation", "2");
  const String big(std::string(kvwin32::kMaxProfileFileBytes, 'x').c_str());
  // A value of kMaxProfileFileBytes on its own passes the bound once it joins the existing
  // entries, so the write is refused as a whole.
  EXPECT_THROW(ini.WriteString("Option", "Big", big), EInvalidOperation);
  EXPECT_EQ(ini.ReadInteger("Option", "Operation", 0), 2);
  EXPECT_FALSE(ini.ValueExists("Option", "Big"));
  ini.WriteString("Option", "Operation", "3");  // the file still takes writes
  EXPECT_EQ(ini.ReadInteger("Option", "Operation", 0), 3);
}

}  // namespace
