/*
 * Exercises the kernel-mode registry routines against the system registry store. Each test builds
 * keys under the kvComTch service key with the CreateKey, OpenKey and Write helpers, drives the Zw
 * and Rtl routines, and often reads back through SystemRegistry() to check that the kernel view
 * and the store agree. The tests cover case-insensitive names, one-level key creation,
 * RtlQueryRegistryValues tables, the buffer-size rules of ZwQueryValueKey, access rights and
 * deleted keys, writers in forked processes, transactions, and the IRQL check.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "failure.h"
#include "store_km_fixture.h"

namespace kvplat::km {
namespace {

using namespace std::string_literals;

// Absolute kernel path of the service key; RTL_REGISTRY_SERVICES paths such as
// u"kvComTch\\Parameters" are relative to its parent.
const std::u16string kServiceKey = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\kvComTch";

class RegistryTest : public StoreKmTest {
 protected:
  // Creates or opens a key with full access and records a non-fatal failure on any status but
  // success, so a failed call returns whatever handle ZwCreateKey left. Pass root to resolve name
  // relative to an open key; disposition, when given, receives whether the key was new.
  HANDLE CreateKey(const std::u16string& name, HANDLE root = nullptr, ULONG* disposition = nullptr) {
    UNICODE_STRING text = Str(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    HANDLE key = nullptr;
    const NTSTATUS status = ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        disposition);
    EXPECT_EQ(status, STATUS_SUCCESS) << std::hex << status;
    return key;
  }

  // Opens without creating and returns the status, so callers can expect failures; access defaults
  // to read-only.
  NTSTATUS OpenKey(const std::u16string& name, HANDLE* key, ACCESS_MASK access = KEY_READ, HANDLE root = nullptr) {
    UNICODE_STRING text = Str(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
    return ZwOpenKey(key, access, &attributes);
  }

  // Creates the driver's keys down to Parameters\3.
  void CreateDriverKeys() {
    // Created parent first, because ZwCreateKey adds only one level per call; each handle is
    // closed at once and only the keys remain.
    for (const std::u16string& name : {kServiceKey, kServiceKey + u"\\Parameters", kServiceKey + u"\\Parameters\\3"})
      ASSERT_EQ(ZwClose(CreateKey(name)), STATUS_SUCCESS);
  }

  // Writes through the run-time library relative to the services key; a failed write ends the
  // calling test with a fatal assertion.
  void Write(const std::u16string& path, const std::u16string& name, ULONG type, const void* data, ULONG size) {
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, path.c_str(), name.c_str(), type, const_cast<void*>(data),
                                    size),
              STATUS_SUCCESS);
  }
};

// Checks the default-value path of direct DWORD entries: only a real REG_DWORD value is copied,
// anything else or a missing name yields the 99 default.
TEST_F(RegistryTest, DirectDwordEntriesTakeTheDefaultForMissingOrMistypedValues) {
  CreateDriverKeys();
  const ULONG dword = 7;
  const std::u16string text = u"7";
  const ULONGLONG qword = 7;
  const UCHAR binary[4] = {7, 0, 0, 0};
  Write(u"kvComTch\\Parameters\\3", u"AsDword", REG_DWORD, &dword, sizeof dword);
  // Four bytes are u"7" plus its terminator: two UTF-16 characters of two bytes each.
  Write(u"kvComTch\\Parameters\\3", u"AsString", REG_SZ, text.c_str(), 4);
  Write(u"kvComTch\\Parameters\\3", u"AsQword", REG_QWORD, &qword, sizeof qword);
  Write(u"kvComTch\\Parameters\\3", u"AsBinary", REG_BINARY, binary, sizeof binary);

  struct Case {
    const char16_t* name;
    ULONG expected;
  };
  // "asdword" proves value names match regardless of case; every other name exists with the wrong
  // type or not at all.
  const Case cases[] = {{u"AsDword", 7}, {u"asdword", 7}, {u"AsString", 99}, {u"AsQword", 99},
                        {u"AsBinary", 99}, {u"Missing", 99}};
  // Runs the same table twice, once plain and once with type checking, and expects the same
  // results both times.
  for (const ULONG flags : {RTL_QUERY_REGISTRY_DIRECT, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK}) {
    // Each entry writes its own field, so one entry cannot mask another; zero start values show
    // whether anything was written.
    std::vector<ULONG> fields(std::size(cases), 0);
    // One extra entry so the table ends with an all-zero terminator entry.
    std::vector<RTL_QUERY_REGISTRY_TABLE> table(std::size(cases) + 1);
    // Shared by all entries; each missing or mistyped value gets a copy of these four bytes in its
    // field.
    ULONG defaultValue = 99;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      ULONG defaultType = REG_DWORD;
      // With type checking the expected type is carried in the upper bits of DefaultType, above
      // the shift, beside the default's own type in the lower bits.
      if (flags & RTL_QUERY_REGISTRY_TYPECHECK) defaultType |= REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
      table[i] = {nullptr, flags, const_cast<PWSTR>(cases[i].name), &fields[i], defaultType, &defaultValue,
                  sizeof(ULONG)};
    }
    table.back() = {};
    // The key path is given in other casing than it was created with, so this also checks
    // case-insensitive key lookup.
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"KVCOMTCH\\parameters\\3", table.data(), nullptr,
                                     nullptr),
              STATUS_SUCCESS);
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(fields[i], cases[i].expected) << "flags " << flags << " entry " << i;
  }
}

// Covers the other RtlQueryRegistryValues modes: an allocated string target, a per-string callback
// for a multi-string, required entries, optional keys, and the absolute and handle-relative path
// forms.
TEST_F(RegistryTest, QueryRegistryValuesEdgeCases) {
  CreateDriverKeys();
  const std::u16string multi = u"one\0two\0"s;
  // multi holds 8 characters ("one", NUL, "two", NUL); adding the c_str terminator gives 9
  // characters, 18 bytes, ending in the double NUL a multi-string needs.
  Write(u"kvComTch", u"List", REG_MULTI_SZ, multi.c_str(), static_cast<ULONG>((multi.size() + 1) * 2));
  // "COM3" plus terminator is 5 characters, 10 bytes.
  Write(u"kvComTch", u"Name", REG_SZ, u"COM3", 10);

  // A string into a UNICODE_STRING the routine allocates.
  UNICODE_STRING name{};
  // Unused as output by the successful queries; it serves as a dummy target for the required entry
  // and later as the zero default of the DbgLevel entry.
  ULONG required = 0;
  RTL_QUERY_REGISTRY_TABLE table[] = {
      {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Name"), &name, REG_NONE, nullptr, 0},
      {},
  };
  // A direct REG_SZ entry into a UNICODE_STRING with a null Buffer makes the routine allocate the
  // buffer, which RtlFreeUnicodeString below releases.
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"kvComTch", table, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(name.Buffer, name.Length / 2), u"COM3");
  RtlFreeUnicodeString(&name);

  // A routine gets a list string by string, with its context.
  std::vector<std::u16string> seen;
  // Gets value name, type, data, length, the query context and the entry context; any type but
  // REG_SZ fails the query, so the test also proves each multi-string element arrives as its own
  // REG_SZ.
  auto collect = [](PWSTR, ULONG type, PVOID data, ULONG, PVOID context, PVOID) -> NTSTATUS {
    if (type != REG_SZ) return STATUS_OBJECT_TYPE_MISMATCH;
    static_cast<std::vector<std::u16string>*>(context)->push_back(static_cast<PWSTR>(data));
    return STATUS_SUCCESS;
  };
  // Flags 0 means a callback entry; the lowercase name again relies on case-insensitive value
  // lookup.
  RTL_QUERY_REGISTRY_TABLE listTable[] = {{collect, 0, const_cast<PWSTR>(u"list"), nullptr, REG_NONE, nullptr, 0}, {}};
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"kvComTch", listTable, &seen, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"one", u"two"}));

  // A required value that is missing fails the query; a missing key fails unless optional.
  RTL_QUERY_REGISTRY_TABLE requiredTable[] = {
      {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"Nope"), &required,
       REG_NONE, nullptr, 0},
      {}};
  // The required value is absent though the key exists.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"kvComTch", requiredTable, nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // The key itself is missing, which fails even before the required entry is looked at.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, u"kvComTch\\Missing", requiredTable, nullptr, nullptr),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // RTL_REGISTRY_OPTIONAL turns the missing key into success with nothing queried.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_SERVICES | RTL_REGISTRY_OPTIONAL, u"kvComTch\\Missing",
                                   requiredTable, nullptr, nullptr),
            STATUS_SUCCESS);

  // An absolute path and a handle reach the same key.
  ULONG dword = 0;
  const ULONG five = 5;
  // Writes 5 so the two reads below can each be told apart from the zero that dword is reset to.
  Write(u"kvComTch\\Parameters", u"DbgLevel", REG_DWORD, &five, 4);
  RTL_QUERY_REGISTRY_TABLE dwordTable[] = {
      {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"DbgLevel"), &dword, REG_DWORD, &required, 4}, {}};
  // RTL_REGISTRY_ABSOLUTE takes the full kernel path instead of one relative to the services key.
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, (kServiceKey + u"\\Parameters").c_str(), dwordTable,
                                   nullptr, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(dword, 5u);
  dword = 0;
  HANDLE key = nullptr;
  ASSERT_EQ(OpenKey(kServiceKey + u"\\PARAMETERS", &key), STATUS_SUCCESS);
  // With RTL_REGISTRY_HANDLE the Path argument carries the open key handle itself, cast to the
  // string type.
  ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), dwordTable, nullptr, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(dword, 5u);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
}

// Checks case-insensitive key names, that ZwCreateKey reports new versus existing keys and builds
// one level only, the open failures for bad paths, and that Rtl key helpers see the same tree.
TEST_F(RegistryTest, KeysIgnoreCaseAndCreateOneLevelAtATime) {
  ULONG disposition = 0;
  HANDLE key = CreateKey(kServiceKey, nullptr, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ZwClose(key);
  // Same key in different case must come back as existing, not as a second key.
  key = CreateKey(u"\\REGISTRY\\MACHINE\\system\\currentcontrolset\\services\\KVCOMTCH", nullptr, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  // A relative name below an open key; a missing parent is not created.
  HANDLE child = CreateKey(u"Parameters", key, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ZwClose(child);
  const std::u16string deepName = u"A\\B";
  UNICODE_STRING deep = Str(deepName);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &deep, OBJ_KERNEL_HANDLE, key, nullptr);
  // "A" does not exist below the key, so creating "A\\B" fails instead of making both levels.
  EXPECT_EQ(ZwCreateKey(&child, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr), STATUS_OBJECT_NAME_NOT_FOUND);
  ZwClose(key);

  struct Case {
    std::u16string name;
    NTSTATUS status;
  };
  // Each case pairs a path with its expected status: a near-miss root name or a non-registry
  // object is not found, a path without the leading backslash is a syntax error, and an empty
  // component from a doubled backslash is an invalid name.
  const Case cases[] = {
      {kServiceKey + u"\\parameters", STATUS_SUCCESS},
      {u"\\Registry\\User\\Software", STATUS_SUCCESS},
      {u"\\Registry\\Machine", STATUS_SUCCESS},
      {kServiceKey + u"\\Missing", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\Registry\\Machines\\SYSTEM", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\Device\\Serial0", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"Registry\\Machine", STATUS_OBJECT_PATH_SYNTAX_BAD},
      {kServiceKey + u"\\\\Parameters", STATUS_OBJECT_NAME_INVALID},
  };
  for (const auto& c : cases) {
    HANDLE opened = nullptr;
    EXPECT_EQ(OpenKey(c.name, &opened), c.status) << std::string(c.name.begin(), c.name.end());
    // Only successful opens produced a handle to close.
    if (NT_SUCCESS(c.status)) { EXPECT_EQ(ZwClose(opened), STATUS_SUCCESS); }
  }
  EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"KvComTch\\Parameters")), STATUS_SUCCESS);
  EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvComTch\\Nope")),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // Creating an existing key succeeds too, as the repeated call below shows.
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvComTch\\Parameters\\3")),
            STATUS_SUCCESS);
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvComTch\\Parameters\\3")),
            STATUS_SUCCESS);
  // X is missing, so the two-level path fails like ZwCreateKey above.
  EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvComTch\\X\\Y")),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // The key the kernel created is the key the rest of the system sees.
  auto store = SystemRegistry();
  EXPECT_TRUE(store->OpenKey(RegistryStore::Root(RegHive::LocalMachine),
                             "SYSTEM\\CurrentControlSet\\Services\\kvComTch\\Parameters\\3")
                  .ok());
}

// Checks the sizes ZwQueryValueKey reports for each information class and how much it writes when
// the buffer is short.
TEST_F(RegistryTest, QueryValueKeyReportsSizesAsTheKernelDoes) {
  HANDLE key = CreateKey(kServiceKey);
  UNICODE_STRING name = Str(u"BaudRate");
  const ULONG baud = 9600;
  ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, const_cast<ULONG*>(&baud), sizeof baud), STATUS_SUCCESS);
  // Queries use other casing than the value was set with.
  UNICODE_STRING queried = Str(u"BAUDRATE");

  const ULONG partialFixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
  const ULONG fullFixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
  // Name bytes are added to the fixed part and rounded up to a multiple of 8 for the data; e.g. a
  // 20-byte fixed part gives 20 + 16 = 36, rounded to 40.
  const ULONG fullDataOffset = (fullFixed + 16 + 7) & ~7u;  // "BaudRate" is 16 bytes
  struct Case {
    KEY_VALUE_INFORMATION_CLASS kind;
    ULONG length;
    NTSTATUS status;
    ULONG total;
  };
  // Below the fixed part the result is too small and nothing is written; at least the fixed part
  // but short of the data gives overflow with the header filled; enough room gives success. Every
  // case reports the full size needed.
  const Case cases[] = {
      {KeyValuePartialInformation, 0, STATUS_BUFFER_TOO_SMALL, partialFixed + 4},
      {KeyValuePartialInformation, partialFixed - 1, STATUS_BUFFER_TOO_SMALL, partialFixed + 4},
      {KeyValuePartialInformation, partialFixed, STATUS_BUFFER_OVERFLOW, partialFixed + 4},
      {KeyValuePartialInformation, partialFixed + 4, STATUS_SUCCESS, partialFixed + 4},
      {KeyValueFullInformation, fullFixed - 1, STATUS_BUFFER_TOO_SMALL, fullDataOffset + 4},
      {KeyValueFullInformation, fullFixed + 4, STATUS_BUFFER_OVERFLOW, fullDataOffset + 4},
      {KeyValueFullInformation, 256, STATUS_SUCCESS, fullDataOffset + 4},
      {KeyValueBasicInformation, 256, STATUS_SUCCESS, offsetof(KEY_VALUE_BASIC_INFORMATION, Name) + 16},
  };
  for (const auto& c : cases) {
    // Aligned so the information structures read back from it below are properly aligned.
    alignas(8) UCHAR buffer[256];
    // Filled with a marker so bytes the routine did not write can be recognised.
    std::memset(buffer, 0xCC, sizeof buffer);
    ULONG result = 0;
    // A zero length passes a null buffer, checking that the routine reports the size without
    // touching memory.
    EXPECT_EQ(ZwQueryValueKey(key, &queried, c.kind, c.length ? buffer : nullptr, c.length, &result), c.status)
        << c.kind << "/" << c.length;
    EXPECT_EQ(result, c.total) << c.kind << "/" << c.length;
    if (c.status == STATUS_BUFFER_TOO_SMALL) {
      EXPECT_EQ(buffer[0], 0xCC);  // nothing written
      continue;
    }
    if (c.kind == KeyValuePartialInformation) {
      const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
      EXPECT_EQ(info->Type, REG_DWORD);
      EXPECT_EQ(info->DataLength, 4u);
      // The data itself is present only when the whole record fit.
      if (c.status == STATUS_SUCCESS) { EXPECT_EQ(*reinterpret_cast<const ULONG*>(info->Data), 9600u); }
    } else if (c.kind == KeyValueFullInformation) {
      const auto* info = reinterpret_cast<const KEY_VALUE_FULL_INFORMATION*>(buffer);
      EXPECT_EQ(info->NameLength, 16u);
      EXPECT_EQ(info->DataOffset, fullDataOffset);
      if (c.status == STATUS_SUCCESS) {
        // The name comes back as it was set, not as it was queried.
        EXPECT_EQ(std::u16string(info->Name, 8), u"BaudRate");  // the stored name, as created
        EXPECT_EQ(*reinterpret_cast<const ULONG*>(buffer + info->DataOffset), 9600u);
      }
    }
  }

  UNICODE_STRING missing = Str(u"Missing");
  ULONG result = 0;
  alignas(8) UCHAR buffer[64];
  EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, buffer, sizeof buffer, &result),
            STATUS_OBJECT_NAME_NOT_FOUND);
  // The second delete proves the first removed the value.
  EXPECT_EQ(ZwDeleteValueKey(key, &queried), STATUS_SUCCESS);
  EXPECT_EQ(ZwDeleteValueKey(key, &queried), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  // The handle was closed above, so its value is stale.
  EXPECT_EQ(ZwQueryValueKey(key, &queried, KeyValuePartialInformation, buffer, sizeof buffer, &result),
            STATUS_INVALID_HANDLE);
}

// Checks that a read-only handle cannot change values and that a handle to a key deleted
// underneath it reports the deletion.
TEST_F(RegistryTest, AccessAndStaleHandles) {
  ZwClose(CreateKey(kServiceKey));
  HANDLE readOnly = nullptr;
  ASSERT_EQ(OpenKey(kServiceKey, &readOnly, KEY_READ), STATUS_SUCCESS);
  UNICODE_STRING name = Str(u"X");
  ULONG one = 1;
  EXPECT_EQ(ZwSetValueKey(readOnly, &name, 0, REG_DWORD, &one, 4), STATUS_ACCESS_DENIED);
  EXPECT_EQ(ZwDeleteValueKey(readOnly, &name), STATUS_ACCESS_DENIED);

  // Deleted by someone else (here the store directly): the handle reports it.
  HANDLE writable = nullptr;
  ASSERT_EQ(OpenKey(kServiceKey, &writable, KEY_ALL_ACCESS), STATUS_SUCCESS);
  // Deletes the key through the store while the writable handle stays open; true is passed as the
  // last argument.
  ASSERT_EQ(SystemRegistry()->DeleteKey(RegistryStore::Root(RegHive::LocalMachine),
                                        "SYSTEM\\CurrentControlSet\\Services\\kvComTch", true),
            RegStatus::Ok);
  EXPECT_EQ(ZwSetValueKey(writable, &name, 0, REG_DWORD, &one, 4), STATUS_KEY_DELETED);
  // Handles to a deleted key still close normally.
  EXPECT_EQ(ZwClose(readOnly), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(writable), STATUS_SUCCESS);
}

// Checks that RtlWriteRegistryValue creates the last key of its path but no deeper ones, and that
// RtlDeleteRegistryValue matches names regardless of case.
TEST_F(RegistryTest, WriteAndDeleteThroughTheRunTimeLibrary) {
  ZwClose(CreateKey(kServiceKey));
  const ULONG value = 3;
  // The key of Path is created when its parent exists.
  Write(u"kvComTch\\Parameters", u"DbgLevel", REG_DWORD, &value, 4);
  auto store = SystemRegistry();
  const auto key = store->OpenKey(RegistryStore::Root(RegHive::LocalMachine),
                                  "system\\currentcontrolset\\services\\kvcomtch\\parameters");
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(RegValueDword(*store->QueryValue(*key, "dbglevel")), 3u);
  // A is missing, so B cannot be created and the write fails.
  EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"kvComTch\\A\\B", u"X", REG_DWORD,
                                  const_cast<ULONG*>(&value), 4),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"kvComTch\\Parameters", u"DBGLEVEL"), STATUS_SUCCESS);
  EXPECT_EQ(store->QueryValue(*key, "DbgLevel").status(), RegStatus::NotFound);
  // The value was removed by the case-different delete above.
  EXPECT_EQ(RtlDeleteRegistryValue(RTL_REGISTRY_SERVICES, u"kvComTch\\Parameters", u"DbgLevel"),
            STATUS_OBJECT_NAME_NOT_FOUND);
}

// Forks three children that write to the same key as the parent; the count at the end shows that
// no process's writes were lost.
TEST_F(RegistryTest, ProcessesWriteAtOnce) {
  ZwClose(CreateKey(kServiceKey));  // this process has the store open before it forks
  constexpr int kChildren = 3;
  constexpr ULONG kWrites = 30;
  // Each writer uses its own name prefix, so all 30 values per process are distinct and none
  // overwrites another.
  auto writeAll = [](const std::string& prefix) {
    for (ULONG i = 0; i < kWrites; ++i) {
      const std::u16string name = Utf8ToUtf16(prefix + std::to_string(i));
      if (RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, u"kvComTch", name.c_str(), REG_DWORD, &i, sizeof i) !=
          STATUS_SUCCESS)
        return false;
    }
    return true;
  };
  std::vector<pid_t> children;
  for (int child = 0; child < kChildren; ++child) {
    const pid_t pid = fork();
    // _exit skips atexit handlers and static destructors the child inherited from the parent; its
    // exit code carries the result back.
    if (pid == 0) _exit(writeAll("child" + std::to_string(child) + "_") ? 0 : 1);
    children.push_back(pid);
  }
  EXPECT_TRUE(writeAll("parent_"));
  for (const pid_t pid : children) {
    int status = 0;
    // Waits for every child before counting, so all writes have finished.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = SystemRegistry();
  const auto key =
      store->OpenKey(RegistryStore::Root(RegHive::LocalMachine), "SYSTEM\\CurrentControlSet\\Services\\kvComTch");
  ASSERT_TRUE(key.ok());
  // Four writers of 30 values each: 120 values.
  EXPECT_EQ(store->Values(*key)->size(), (kChildren + 1) * kWrites);
}

// Values written through a key opened in a transaction reach the store together at the commit; a
// rollback, or closing the transaction without committing, drops them; a finished transaction takes no
// more writes.
TEST_F(RegistryTest, TransactionsWriteAllValuesAtTheCommitOrNone) {
  // Each pass recreates Parameters\3, since the end of every pass deletes it.
  CreateDriverKeys();
  const std::u16string port = kServiceKey + u"\\Parameters\\3";
  enum class End { Commit, Rollback, Close };
  const struct {
    const char* name;
    End end;
    bool stored;
  } cases[] = {{"commit", End::Commit, true}, {"rollback", End::Rollback, false}, {"close", End::Close, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(ZwClose(CreateKey(port)), STATUS_SUCCESS);
    HANDLE transaction = nullptr;
    ASSERT_EQ(ZwCreateTransaction(&transaction, TRANSACTION_ALL_ACCESS, nullptr, nullptr, nullptr, 0, 0, 0, nullptr,
                                  nullptr),
              STATUS_SUCCESS);
    UNICODE_STRING text = Str(port);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    // The key is bound to the transaction, so its writes are held until the transaction ends.
    ASSERT_EQ(ZwOpenKeyTransacted(&key, KEY_SET_VALUE, &attributes, transaction), STATUS_SUCCESS);
    for (ULONG i = 0; i < 3; ++i) {
      const std::u16string text = u"V" + Utf8ToUtf16(std::to_string(i));
      UNICODE_STRING name = Str(text);
      ASSERT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &i, sizeof i), STATUS_SUCCESS);
    }
    auto store = SystemRegistry();
    const auto stored = store->OpenKey(RegistryStore::Root(RegHive::LocalMachine),
                                       "SYSTEM\\CurrentControlSet\\Services\\kvComTch\\Parameters\\3");
    ASSERT_TRUE(stored.ok());
    // The store sees nothing while the transaction is still open.
    EXPECT_TRUE(store->Values(*stored)->empty()) << "nothing before the transaction ends";
    switch (c.end) {
      case End::Commit: EXPECT_EQ(ZwCommitTransaction(transaction, TRUE), STATUS_SUCCESS); break;
      case End::Rollback: EXPECT_EQ(ZwRollbackTransaction(transaction, TRUE), STATUS_SUCCESS); break;
      // Close ends the transaction only by closing its handle below, without commit or rollback.
      case End::Close: break;
    }
    // After commit or rollback the transaction is finished: a further write and a second commit
    // both fail.
    if (c.end != End::Close) {
      ULONG late = 9;
      UNICODE_STRING name = Str(u"Late");
      EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_DWORD, &late, sizeof late), STATUS_TRANSACTION_NOT_ACTIVE);
      EXPECT_EQ(ZwCommitTransaction(transaction, TRUE), STATUS_TRANSACTION_NOT_ACTIVE);
    }
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(transaction), STATUS_SUCCESS);
    // Committed writes reach the store as all three values; rollback and plain close leave none.
    EXPECT_EQ(store->Values(*stored)->size(), c.stored ? 3u : 0u);
    HANDLE other = nullptr;
    // The transaction handle is closed, so it can no longer be used to open keys.
    EXPECT_EQ(ZwOpenKeyTransacted(&other, KEY_SET_VALUE, &attributes, transaction), STATUS_INVALID_HANDLE);
    // Deletes the key with its values so the next pass starts from an empty key.
    ASSERT_EQ(store->DeleteKey(*stored, "", true), RegStatus::Ok);
  }
}

// Registry routines called above passive level must fail and report the call to the failure
// recorder.
TEST_F(RegistryTest, RoutinesRefuseToRunAbovePassiveLevel) {
  ScopedFailureRecorder failures;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  // The path is null, yet the expected status is the IRQL error, so the level is checked before
  // the arguments.
  EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, nullptr), STATUS_INVALID_DEVICE_STATE);
  // Restores the earlier level before the recorder is checked and the test ends.
  KeLowerIrql(old);
  EXPECT_TRUE(failures.Saw("RtlCheckRegistryKey"));
}

}  // namespace
}  // namespace kvplat::km
