/*
 * Exercises RegistryStore: in-memory stores for the rules of keys and values, and the file-backed
 * store under a ScopedSystemRoot for persistence, scoped replacement of SystemRegistry, batched
 * writes against a second connection, and writers in several processes. Keys are RegKey handles
 * from CreateKey or OpenKey relative to a hive root or another key, and calls return a status or a
 * result with ok() and status(). A handle to a deleted key keeps reporting KeyDeleted, even once a
 * new key exists at its path. The process tests fork children that each open their own connection
 * to the database file and report by exit code or a pipe.
 */
#include "regstore.h"

#include "sysroot.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvplat {
namespace {

const RegKey kHklm = RegistryStore::Root(RegHive::LocalMachine);
const RegKey kHkcu = RegistryStore::Root(RegHive::CurrentUser);

class RegStoreTest : public ::testing::Test {
 protected:
  // Each test gets a fresh in-memory store, which already holds the standard keys.
  std::shared_ptr<RegistryStore> store_ = RegistryStore::OpenInMemory();

  // Uses EXPECT_TRUE because gtest's ASSERT macros only work in functions returning void.
  RegKey Create(std::string_view path, RegKey base = kHklm) {
    auto key = store_->CreateKey(base, path);
    EXPECT_TRUE(key.ok()) << RegStatusText(key.status());
    return *key;
  }
  void SetDword(RegKey key, std::string_view name, std::uint32_t value) {
    ASSERT_EQ(store_->SetValue(key, name, RegType::Dword, RegDwordData(value)), RegStatus::Ok);
  }
};

TEST_F(RegStoreTest, KeysKeepTheirCaseAndOpenWithoutIt) {
  bool created = false;
  // created reports whether this call made the key or found it.
  auto key = store_->CreateKey(kHklm, "SYSTEM\\CurrentControlSet\\Services\\kvComTch", &created);
  ASSERT_TRUE(key.ok());
  EXPECT_TRUE(created);
  // A differently cased path finds the same key: created is false and the handle is equal.
  auto again = store_->CreateKey(kHklm, "system\\currentcontrolset\\SERVICES\\KVCOMTCH", &created);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(created);
  EXPECT_EQ(*again, *key);
  auto opened = store_->OpenKey(kHklm, "System\\CurrentControlSet\\services\\kvcomtch");
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, *key);
  // The name keeps the spelling it was created with.
  EXPECT_EQ(*store_->KeyName(*key), "kvComTch");
  EXPECT_EQ(*store_->KeyPath(*key), "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\kvComTch");
  EXPECT_EQ(store_->OpenKey(kHkcu, "SYSTEM\\CurrentControlSet").status(), RegStatus::NotFound);  // hives are separate
  // An empty path opens the base key itself.
  EXPECT_EQ(*store_->OpenKey(*key, ""), *key);
}

TEST_F(RegStoreTest, ANewStoreHasTheStandardKeys) {
  for (const char* path : {"SOFTWARE", "SYSTEM\\CurrentControlSet\\Services", "SYSTEM\\CurrentControlSet\\Enum",
                           "SYSTEM\\CurrentControlSet\\Control"})
    EXPECT_TRUE(store_->OpenKey(kHklm, path).ok()) << path;
  EXPECT_TRUE(store_->OpenKey(kHkcu, "Software").ok());
}

TEST_F(RegStoreTest, BadPathsAreRejected) {
  const std::string tooLong(kMaxRegKeyNameLength + 1, 'k');
  // A doubled backslash, a leading one, a trailing one, a name one longer than the limit, and an
  // embedded NUL (the view's length 3 keeps it).
  const std::string_view paths[] = {"a\\\\b", "\\a", "a\\", tooLong, std::string_view("a\0b", 3)};
  for (std::string_view path : paths) {
    EXPECT_EQ(store_->CreateKey(kHklm, path).status(), RegStatus::InvalidName) << path;
    EXPECT_EQ(store_->OpenKey(kHklm, path).status(), RegStatus::InvalidName) << path;
  }
  // A name of exactly the limit is accepted.
  EXPECT_TRUE(store_->CreateKey(kHklm, std::string(kMaxRegKeyNameLength, 'k')).ok());
}

TEST_F(RegStoreTest, ValuesIgnoreCaseAndKeepTheirFirstName) {
  const RegKey key = Create("Software\\Korvanta");
  SetDword(key, "DbgLevel", 1);
  SetDword(key, "Other", 5);
  // DBGLEVEL overwrites DbgLevel: the value becomes 3 but the name keeps its first spelling.
  SetDword(key, "DBGLEVEL", 3);
  auto value = store_->QueryValue(key, "dbglevel");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->name, "DbgLevel");
  EXPECT_EQ(RegValueDword(*value), 3u);
  // Overwriting keeps the place in the enumeration order.
  auto values = store_->Values(key);
  ASSERT_TRUE(values.ok());
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0].name, "DbgLevel");
  EXPECT_EQ((*values)[1].name, "Other");
  // Index 1 is the second value in the order set; an index equal to the count gives NoMoreItems.
  EXPECT_EQ(store_->EnumValue(key, 1)->name, "Other");
  EXPECT_EQ(store_->EnumValue(key, 2).status(), RegStatus::NoMoreItems);

  // Deleting also matches without case; a second delete finds nothing.
  ASSERT_EQ(store_->DeleteValue(key, "OTHER"), RegStatus::Ok);
  EXPECT_EQ(store_->QueryValue(key, "Other").status(), RegStatus::NotFound);
  EXPECT_EQ(store_->DeleteValue(key, "Other"), RegStatus::NotFound);
}

TEST_F(RegStoreTest, EveryTypeRoundTripsWithItsBytes) {
  const RegKey key = Create("Types");
  // Includes the default value (empty name), empty data, and an undefined type 0x99 whose bytes
  // must come back unchanged.
  const std::vector<RegValue> values{
      {"", RegType::Sz, RegSzData(std::string_view("default"))},
      {"none", RegType::None, {}},
      {"sz", RegType::Sz, RegSzData(std::string_view("text"))},
      {"expand", RegType::ExpandSz, RegSzData(std::string_view("%SystemRoot%\\x"))},
      {"bin", RegType::Binary, {0, 1, 2, 0xFF}},
      {"empty bin", RegType::Binary, {}},
      {"dword", RegType::Dword, RegDwordData(0xDEADBEEF)},
      {"multi", RegType::MultiSz, RegMultiSzData({"a", "b"})},
      {"qword", RegType::Qword, RegQwordData(1ull << 40)},
      {"odd type", static_cast<RegType>(0x99), {7}},
  };
  for (const auto& value : values) ASSERT_EQ(store_->SetValue(key, value.name, value.type, value.data), RegStatus::Ok);
  for (const auto& value : values) {
    auto stored = store_->QueryValue(key, value.name);
    ASSERT_TRUE(stored.ok()) << value.name;
    EXPECT_EQ(*stored, value) << value.name;
  }
  // Values lists them in the order they were first set.
  EXPECT_EQ(*store_->Values(key), values);
}

TEST_F(RegStoreTest, SubkeysEnumerateInCaseInsensitiveOrder) {
  const RegKey key = Create("Parent");
  for (const char* name : {"beta", "Alpha", "GAMMA", "_under"}) Create(name, key);
  // Compared without case Alpha, beta, GAMMA; "_under" sorts last, which fits comparing
  // upper-cased names, where '_' (0x5F) follows 'Z' (0x5A).
  const std::vector<std::string> expected{"Alpha", "beta", "GAMMA", "_under"};
  EXPECT_EQ(*store_->SubkeyNames(key), expected);
  for (std::uint32_t i = 0; i < expected.size(); ++i) EXPECT_EQ(*store_->EnumSubkey(key, i), expected[i]);
  // Index 4 equals the count of subkeys.
  EXPECT_EQ(store_->EnumSubkey(key, 4).status(), RegStatus::NoMoreItems);
}

TEST_F(RegStoreTest, KeyInfoCountsAndMeasures) {
  const RegKey key = Create("Info");
  Create("short", key);
  Create("a longer name", key);
  SetDword(key, "v", 1);
  // "\xC3\xA4name" is ä followed by "name": 6 bytes of UTF-8 but 5 UTF-16 units.
  ASSERT_EQ(store_->SetValue(key, "\xC3\xA4name", RegType::Binary, RegBytes(10)), RegStatus::Ok);
  auto info = store_->QueryKeyInfo(key);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->subkeys, 2u);
  // "a longer name" has 13 characters.
  EXPECT_EQ(info->maxSubkeyNameLength, 13u);
  EXPECT_EQ(info->values, 2u);
  EXPECT_EQ(info->maxValueNameLength, 5u);  // counted in UTF-16 units, not bytes
  // The largest data is the 10-byte binary; the dword holds only 4.
  EXPECT_EQ(info->maxValueDataSize, 10u);
  EXPECT_GT(info->lastWrite.time_since_epoch().count(), 0);
}

TEST_F(RegStoreTest, DeletingKeys) {
  const RegKey parent = Create("Services\\kvComTch\\Parameters");
  const RegKey child = Create("3\\0", parent);
  SetDword(child, "Valid", 1);

  // A delete without recursion refuses a key that has subkeys and leaves the whole tree in place.
  EXPECT_EQ(store_->DeleteKey(kHklm, "Services\\kvComTch", false), RegStatus::HasSubkeys);
  EXPECT_TRUE(store_->OpenKey(parent, "3\\0").ok());
  EXPECT_EQ(store_->DeleteKey(kHklm, "services\\missing", false), RegStatus::NotFound);
  // An empty path from a hive root names the hive itself, which cannot be deleted even
  // recursively.
  EXPECT_EQ(store_->DeleteKey(kHklm, "", true), RegStatus::AccessDenied);

  // 3\0 has no subkeys, so it goes without recursion, and its values with it.
  EXPECT_EQ(store_->DeleteKey(parent, "3\\0", false), RegStatus::Ok);  // no subkeys: values go with it
  EXPECT_EQ(store_->QueryValue(child, "Valid").status(), RegStatus::KeyDeleted);
  EXPECT_EQ(store_->SetValue(child, "Valid", RegType::Dword, RegDwordData(1)), RegStatus::KeyDeleted);
  EXPECT_EQ(store_->CreateKey(child, "x").status(), RegStatus::KeyDeleted);

  // A stale reference never reaches a key created later at the same path.
  const RegKey recreated = Create("3\\0", parent);
  // The new key at the same path gets a new handle; the old one stays dead.
  EXPECT_NE(recreated, child);
  EXPECT_EQ(store_->QueryKeyInfo(child).status(), RegStatus::KeyDeleted);

  // A recursive delete by upper-cased name; handles to its descendants then report KeyDeleted.
  EXPECT_EQ(store_->DeleteKey(kHklm, "SERVICES", true), RegStatus::Ok);
  EXPECT_EQ(store_->OpenKey(kHklm, "Services").status(), RegStatus::NotFound);
  EXPECT_EQ(store_->QueryKeyInfo(recreated).status(), RegStatus::KeyDeleted);
  // Services was made under the hive root by this test, so removing it leaves the two standard
  // top-level keys.
  EXPECT_EQ(*store_->SubkeyNames(kHklm), (std::vector<std::string>{"SOFTWARE", "SYSTEM"}));
}

TEST_F(RegStoreTest, ErrorLogKeepsEntriesInOrder) {
  ErrorLogRecord first;
  first.source = "kvComTch";
  first.errorCode = 0xC005001C;
  first.finalStatus = static_cast<std::int32_t>(0xC000009D);
  // Extreme dump words and an empty string must come back exactly.
  first.dumpData = {1, 0xFFFFFFFF};
  first.strings = {"COM3", ""};
  ErrorLogRecord second;
  second.source = "kvComTch";
  second.errorCode = 0x4005001E;
  ASSERT_EQ(store_->AppendErrorLog(first), RegStatus::Ok);
  ASSERT_EQ(store_->AppendErrorLog(second), RegStatus::Ok);
  auto log = store_->ErrorLog();
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->size(), 2u);
  // The store assigns sequence numbers in increasing order; they are copied into the expected
  // records so whole records can be compared.
  EXPECT_LT((*log)[0].sequence, (*log)[1].sequence);
  first.sequence = (*log)[0].sequence;
  second.sequence = (*log)[1].sequence;
  EXPECT_EQ((*log)[0], first);
  EXPECT_EQ((*log)[1], second);
  ASSERT_EQ(store_->ClearErrorLog(), RegStatus::Ok);
  EXPECT_TRUE(store_->ErrorLog()->empty());
}

TEST(RegStorePaths, RootedPathsNameTheirHive) {
  struct Case {
    const char* path;
    std::optional<RegHive> hive;
    const char* rest;
  };
  const Case cases[] = {
      {"HKLM\\SYSTEM\\CurrentControlSet", RegHive::LocalMachine, "SYSTEM\\CurrentControlSet"},
      {"hkey_local_machine\\Software", RegHive::LocalMachine, "Software"},
      {"HKCU", RegHive::CurrentUser, ""},
      {"HKEY_CURRENT_USER\\Software\\Korvanta", RegHive::CurrentUser, "Software\\Korvanta"},
      {"HKCR\\x", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseRootedRegPath(c.path);
    ASSERT_EQ(parsed.has_value(), c.hive.has_value()) << c.path;
    if (!parsed) continue;
    EXPECT_EQ(parsed->first, *c.hive) << c.path;
    EXPECT_EQ(parsed->second, c.rest) << c.path;
  }
}

// SystemRegistry returns the same store while the root stays, the data reaches the file, and a
// nested root gives a separate, empty store.
TEST(RegStoreFile, SystemRegistryFollowsTheRootAndPersists) {
  ScopedSystemRoot root;
  auto store = SystemRegistry();
  ASSERT_NE(store, nullptr);
  auto key = store->CreateKey(kHklm, "Software\\Korvanta");
  ASSERT_TRUE(key.ok());
  ASSERT_EQ(store->SetValue(*key, "Language", RegType::Sz, RegSzData(std::string_view("en"))), RegStatus::Ok);
  EXPECT_EQ(SystemRegistry(), store);
  EXPECT_TRUE(std::filesystem::exists(RegistryPath()));

  // A separate connection to the file finds the value, so it was written to disk.
  auto reopened = RegistryStore::Open(RegistryPath());
  ASSERT_TRUE(reopened.ok());
  auto value = (*reopened)->QueryValue(*(*reopened)->OpenKey(kHklm, "SOFTWARE\\KORVANTA"), "language");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(RegDataToUtf8(value->data), "en");

  ScopedSystemRoot other;
  auto fresh = SystemRegistry();
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, store);
  EXPECT_EQ(fresh->OpenKey(kHklm, "Software\\Korvanta").status(), RegStatus::NotFound);
}

// An installed store stands for the root's database while it lives (nested ones too); nothing written
// through it reaches the disk, and the root's database is back when it goes.
TEST(RegStoreFile, AnInstalledStoreStandsForTheRootsDatabaseWhileItLives) {
  ScopedSystemRoot root;
  auto onDisk = SystemRegistry();
  ASSERT_NE(onDisk, nullptr);
  auto memory = RegistryStore::OpenInMemory();
  {
    // While installed, memory is what SystemRegistry returns; a nested installation takes over
    // and, on leaving, gives the previous one back.
    ScopedRegistryStore installed(memory);
    EXPECT_EQ(SystemRegistry(), memory);
    auto key = SystemRegistry()->CreateKey(kHklm, "Software\Korvanta");
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(SystemRegistry()->SetValue(*key, "Language", RegType::Sz, RegSzData(std::string_view("de"))),
              RegStatus::Ok);
    {
      auto inner = RegistryStore::OpenInMemory();
      ScopedRegistryStore nested(inner);
      EXPECT_EQ(SystemRegistry(), inner);
    }
    EXPECT_EQ(SystemRegistry(), memory);
  }
  EXPECT_EQ(SystemRegistry(), onDisk);
  // The key written through the installed store never reached the on-disk database.
  EXPECT_EQ(onDisk->OpenKey(kHklm, "Software\Korvanta").status(), RegStatus::NotFound);
  // The memory store still holds its data after being uninstalled, as the test keeps its own
  // reference.
  auto kept = memory->QueryValue(*memory->OpenKey(kHklm, "Software\Korvanta"), "Language");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(RegDataToUtf8(kept->data), "de");
}

TEST(RegStoreFile, ABatchOfValuesChecksEachKeyAgainstOtherConnections) {
  ScopedSystemRoot root;
  auto mine = RegistryStore::Open(RegistryPath());
  // A second connection to the same file, changing the database behind the first one's back.
  auto other = RegistryStore::Open(RegistryPath());  // as another process would have it
  ASSERT_TRUE(mine.ok() && other.ok());
  RegistryStore& store = **mine;
  const RegKey a = *store.CreateKey(kHklm, "Batch\A");
  const RegKey b = *store.CreateKey(kHklm, "Batch\B");
  auto write = [](RegKey key, const char* name, std::uint32_t value) {
    return RegistryStore::ValueWrite{key, name, RegType::Dword, RegDwordData(value)};
  };

  // One batch spans two keys and writes to a twice, giving a two values and b one.
  const std::vector<RegistryStore::ValueWrite> both{write(a, "x", 1), write(b, "y", 2), write(a, "z", 3)};
  ASSERT_EQ(store.SetValues(both), RegStatus::Ok);
  EXPECT_EQ(store.Values(a)->size(), 2u);
  EXPECT_EQ(store.Values(b)->size(), 1u);

  // The other connection deletes B and makes a new key at its path: the batch fails whole.
  ASSERT_EQ((*other)->DeleteKey(kHklm, "Batch\B", true), RegStatus::Ok);
  ASSERT_TRUE((*other)->CreateKey(kHklm, "Batch\B").ok());
  // Writes to a come first and a is still alive, yet the batch fails with KeyDeleted because b's
  // handle points to the deleted key, and a keeps 1.
  const std::vector<RegistryStore::ValueWrite> stale{write(a, "x", 10), write(b, "y", 20)};
  EXPECT_EQ(store.SetValues(stale), RegStatus::KeyDeleted);
  EXPECT_EQ(RegValueDword(*store.QueryValue(a, "x")), 1u) << "nothing of a failed batch is written";
  // The new key at b's old path has no values, so the stale write did not land on it.
  EXPECT_TRUE((*other)->Values(*(*other)->OpenKey(kHklm, "Batch\B"))->empty());
}

TEST(RegStoreFile, OpenFailsCleanlyOnAnUnusablePath) {
  ScopedSystemRoot root;
  std::filesystem::create_directory(root.path() / "adir");
  // A directory in place of the database file gives StoreError.
  EXPECT_EQ(RegistryStore::Open(root.path() / "adir").status(), RegStatus::StoreError);
}

// Runs body in a child process and returns its exit status; the child opens its own connection.
template <class Body>
pid_t Spawn(Body body) {
  const pid_t pid = fork();
  // The child ends with _exit, so it runs no atexit handlers or static destructors of the test
  // process; body's return value becomes the exit code.
  if (pid == 0) _exit(body());
  return pid;
}

int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that died by signal yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Four children each make 40 writes to a key all of them share and to one of their own; every
// write must survive.
TEST(RegStoreProcesses, WritersInSeveralProcessesLoseNothing) {
  ScopedSystemRoot root;
  const auto path = RegistryPath();
  constexpr int kChildren = 4;
  constexpr int kWrites = 40;
  std::vector<pid_t> children;
  for (int child = 0; child < kChildren; ++child) {
    children.push_back(Spawn([&] {
      auto store = RegistryStore::Open(path);
      if (!store.ok()) return 2;
      for (int i = 0; i < kWrites; ++i) {
        // Every child creates the shared key too, and each its own.
        auto shared = (*store)->CreateKey(kHklm, "Shared");
        auto own = (*store)->CreateKey(kHklm, "Child" + std::to_string(child));
        if (!shared.ok() || !own.ok()) return 3;
        // Names are unique per child and per iteration, so the count of values equals the count of
        // writes.
        const std::string name = "c" + std::to_string(child) + "_" + std::to_string(i);
        if ((*store)->SetValue(*shared, name, RegType::Dword, RegDwordData(i)) != RegStatus::Ok) return 4;
        if ((*store)->SetValue(*own, name, RegType::Dword, RegDwordData(i)) != RegStatus::Ok) return 5;
      }
      return 0;
    }));
  }
  for (pid_t pid : children) EXPECT_EQ(ExitCode(pid), 0);

  auto store = RegistryStore::Open(path);
  ASSERT_TRUE(store.ok());
  // Opened in lower case, matching the key made as "Shared".
  auto shared = (*store)->OpenKey(kHklm, "shared");
  ASSERT_TRUE(shared.ok());
  // 4 children times 40 writes is 160 values.
  EXPECT_EQ((*store)->Values(*shared)->size(), static_cast<std::size_t>(kChildren * kWrites));
  for (int child = 0; child < kChildren; ++child) {
    auto own = (*store)->OpenKey(kHklm, "child" + std::to_string(child));
    ASSERT_TRUE(own.ok());
    EXPECT_EQ((*store)->Values(*own)->size(), static_cast<std::size_t>(kWrites));
  }
}

TEST(RegStoreProcesses, AKilledWriterLosesNothingAcknowledged) {
  ScopedSystemRoot root;
  const auto path = RegistryPath();
  // The child writes the index of each value to this pipe only after SetValue has returned Ok.
  int acks[2];
  ASSERT_EQ(pipe(acks), 0);
  const pid_t pid = Spawn([&] {
    close(acks[0]);
    auto store = RegistryStore::Open(path);
    if (!store.ok()) return 2;
    auto key = (*store)->CreateKey(kHklm, "Killed");
    if (!key.ok()) return 3;
    // The loop has no end; the child writes until it is killed.
    for (std::uint32_t i = 0;; ++i) {
      if ((*store)->SetValue(*key, "v" + std::to_string(i), RegType::Binary, RegBytes(256, i & 0xFF)) !=
          RegStatus::Ok)
        return 4;
      if (write(acks[1], &i, sizeof i) != sizeof i) return 5;
    }
  });
  close(acks[1]);
  std::uint32_t acknowledged = 0;
  std::uint32_t index = 0;
  while (acknowledged < 100 && read(acks[0], &index, sizeof index) == sizeof index) acknowledged = index + 1;
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(acks[0]);
  // Asserted only after the child is killed and reaped, so it is never left running.
  ASSERT_EQ(acknowledged, 100u);

  auto store = RegistryStore::Open(path);
  ASSERT_TRUE(store.ok());
  auto key = (*store)->OpenKey(kHklm, "Killed");
  ASSERT_TRUE(key.ok());
  // For these indices i & 0xFF is i itself, so v42 must hold 256 bytes of 42.
  for (std::uint32_t i = 0; i < acknowledged; ++i) {
    auto value = (*store)->QueryValue(*key, "v" + std::to_string(i));
    ASSERT_TRUE(value.ok()) << i;
    EXPECT_EQ(value->data, RegBytes(256, i & 0xFF));
  }
  // The store is still fully usable, and the standard keys were not made again.
  EXPECT_EQ((*store)->SubkeyNames(RegistryStore::Root(RegHive::LocalMachine))->size(), 3u);
  EXPECT_EQ((*store)->SetValue(*key, "after", RegType::Dword, RegDwordData(1)), RegStatus::Ok);
}

}  // namespace
}  // namespace kvplat
