// Runs the built kvreg against a temporary system root.
#include "regstore.h"
#include "sysroot.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace kvplat {
namespace {

// Root handle of the local-machine hive, used to open keys straight in the store and check what
// kvreg wrote or will find.
const RegKey kHklm = RegistryStore::Root(RegHive::LocalMachine);
// Mixed-case key path given on kvreg's command line; later checks open or query it in other cases,
// so they also rely on names matching without case.
constexpr const char* kParameters = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvComTch\\Parameters";

// exitCode stays -1 when the command could not be started or did not end with a normal exit, so
// any assertion of a real code fails.
struct Outcome {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

class KvregTest : public ::testing::Test {
 protected:
  // Runs kvreg with args (each single-quoted for the shell) and --root of the test's root.
  Outcome Run(const std::vector<std::string>& args, bool useEnvironment = false) {
    std::string command;
    // With useEnvironment the root reaches kvreg only through KORVANTA_ROOT in the command's
    // environment, and no --root is passed.
    if (useEnvironment) command = "KORVANTA_ROOT='" + root_.path().string() + "' ";
    command += std::string("'") + KVREG_PATH + "'";
    if (!useEnvironment) command += " --root '" + root_.path().string() + "'";
    for (const auto& arg : args) command += " '" + arg + "'";
    // Merging stderr into the pipe puts error messages into output where tests search for them;
    // stdin from /dev/null means kvreg can never wait for input.
    command += " 2>&1 </dev/null";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return outcome;
    char buffer[512];
    std::size_t size;
    while ((size = fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, size);
    // pclose waits for the command and returns its wait status; a normal exit yields its code, a
    // death by signal becomes -1.
    const int status = pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
  }

  // A connection of the test's own to the database file under root_, for reading what kvreg wrote
  // or seeding what it should meet; it assumes Open succeeds.
  std::shared_ptr<RegistryStore> Store() { return *RegistryStore::Open(RegistryPath()); }

  // Gives each test its own system root, so nothing one test writes is seen by another.
  ScopedSystemRoot root_;
};

// The type and data as typed on the command line, with the RegType and bytes the store must then
// hold.
struct AddCase {
  const char* type;
  const char* data;
  RegType expectedType;
  RegBytes expectedData;
};

// Lets gtest show a failing case as its command-line text instead of raw bytes.
void PrintTo(const AddCase& c, std::ostream* out) { *out << c.type << " " << c.data; }

class KvregAddTest : public KvregTest, public ::testing::WithParamInterface<AddCase> {};

TEST_P(KvregAddTest, StoresTheValueWithItsType) {
  const AddCase& c = GetParam();
  const Outcome outcome = Run({"add", kParameters, "/v", "Value", "/t", c.type, "/d", c.data, "/f"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  auto store = Store();
  // The key and value are opened in lower case, so this also depends on the store matching names
  // without case.
  auto value =
      store->QueryValue(*store->OpenKey(kHklm, "system\\currentcontrolset\\services\\kvcomtch\\parameters"), "value");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value->type, c.expectedType);
  EXPECT_EQ(value->data, c.expectedData);
}

// Cases cover a lower-case type name, 0xFFFFFFFF as the largest dword, 0x100000000 which only fits
// a qword, text taken as-is for the string types, hex pairs for binary, "a\\0b" (a backslash-zero
// in kvreg's input) splitting into two strings, and REG_NONE with no bytes; cases are named by
// index.
INSTANTIATE_TEST_SUITE_P(
    Types, KvregAddTest,
    ::testing::Values(AddCase{"REG_DWORD", "2", RegType::Dword, RegDwordData(2)},
                      AddCase{"reg_dword", "0xFFFFFFFF", RegType::Dword, RegDwordData(0xFFFFFFFF)},
                      AddCase{"REG_QWORD", "0x100000000", RegType::Qword, RegQwordData(0x100000000ull)},
                      AddCase{"REG_SZ", "hello world", RegType::Sz, RegSzData(std::string_view("hello world"))},
                      AddCase{"REG_EXPAND_SZ", "%X%", RegType::ExpandSz, RegSzData(std::string_view("%X%"))},
                      AddCase{"REG_BINARY", "00ff10", RegType::Binary, RegBytes{0, 0xFF, 0x10}},
                      AddCase{"REG_MULTI_SZ", "a\\0b", RegType::MultiSz, RegMultiSzData({"a", "b"})},
                      AddCase{"REG_NONE", "", RegType::None, {}}),
    [](const auto& info) { return std::to_string(info.index); });

// An argument list kvreg must reject, and a fragment of the message it must print.
struct BadCase {
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.message; }

class KvregBadInputTest : public KvregTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(KvregBadInputTest, FailsWithAClearMessage) {
  const BadCase& c = GetParam();
  const Outcome outcome = Run(c.args);
  // Each rejection must exit with 1, not merely non-zero.
  EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
  EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
}

// 4294967296 is one past the largest 32-bit value and -1 is negative; abc is an odd count of hex
// digits; HKCR is not an accepted hive; a doubled backslash makes an empty key name; a bare HKLM
// names the hive itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, KvregBadInputTest,
    ::testing::Values(
        BadCase{{"add", kParameters, "/v", "DbgLevel", "/t", "REG_DWORD", "/d", "4294967296"}, "32-bit number"},
        BadCase{{"add", kParameters, "/v", "DbgLevel", "/t", "REG_DWORD", "/d", "-1"}, "32-bit number"},
        BadCase{{"add", kParameters, "/v", "Blob", "/t", "REG_BINARY", "/d", "abc"}, "hex digits"},
        BadCase{{"add", kParameters, "/v", "X", "/t", "REG_LINK"}, "unknown type"},
        BadCase{{"add", "HKCR\\Something"}, "must begin with HKLM or HKCU"},
        BadCase{{"add", "HKLM\\a\\\\b"}, "not valid"},
        BadCase{{"query", "HKLM\\Missing"}, "not found"},
        BadCase{{"delete", "HKLM"}, "hive cannot be deleted"},
        BadCase{{"frobnicate", "HKLM"}, "unknown command 'frobnicate'"},
        BadCase{{"query"}, "exactly one key"},
        BadCase{{"query", kParameters, "/x"}, "unknown switch"}),
    [](const auto& info) { return std::to_string(info.index); });

// A wrong verb is named with every verb's usage; a known verb used wrongly gets its own usage only.
struct UsageCase {
  std::vector<std::string> args;  // after --root
  const char* message;
  const char* usage;       // a usage line that must show
  const char* notShown;    // one that must not, or nullptr
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.message; }

class KvregUsageTest : public KvregTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(KvregUsageTest, NamesTheWrongVerbAndShowsTheMeantUsage) {
  const UsageCase& c = GetParam();
  const Outcome outcome = Run(c.args);
  EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
  // rfind at position 0 checks that the output begins with the error line followed directly by the
  // Usage header.
  EXPECT_EQ(outcome.output.rfind(std::string("ERROR: ") + c.message + "\nUsage:\n", 0), 0u) << outcome.output;
  EXPECT_NE(outcome.output.find(c.usage), std::string::npos) << outcome.output;
  if (c.notShown) {
    // Shows the usage is limited to the one verb: another verb's usage line must be absent.
    EXPECT_EQ(outcome.output.find(c.notShown), std::string::npos) << outcome.output;
  }
}

// The leading "] " ties each fragment to the start of a usage line after "[--root DIR]", so a verb
// word appearing elsewhere in the text does not count.
INSTANTIATE_TEST_SUITE_P(
    Cases, KvregUsageTest,
    ::testing::Values(UsageCase{{"frob", "HKLM\\Software"}, "unknown command 'frob'", "kvreg [--root DIR] errlog", nullptr},
                      UsageCase{{"query"}, "give exactly one key", "kvreg [--root DIR] query  KEY", "] add "},
                      UsageCase{{"delete", kParameters, "/x"}, "unknown switch /x", "] delete KEY", "] query "},
                      UsageCase{{"errlog", "HKLM"}, "errlog takes no key", "] errlog [/clear]", "] delete "}),
    [](const auto& info) { return std::to_string(info.index); });

TEST_F(KvregTest, QueryShowsValuesAndSubkeys) {
  ASSERT_EQ(Run({"add", kParameters, "/v", "DbgLevel", "/t", "REG_DWORD", "/d", "3"}).exitCode, 0);
  ASSERT_EQ(Run({"add", kParameters, "/ve", "/d", "default text"}).exitCode, 0);
  // A path with no /v creates keys only, here Parameters\3 and Parameters\3\0.
  ASSERT_EQ(Run({"add", std::string(kParameters) + "\\3\\0"}).exitCode, 0);

  // Queried in other cases; the output prints the stored spelling under the long hive name.
  Outcome outcome = Run({"query", "hklm\\system\\currentcontrolset\\services\\KVCOMTCH\\parameters"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string path = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\kvComTch\\Parameters";
  EXPECT_NE(outcome.output.find(path + "\n    DbgLevel    REG_DWORD    0x3\n"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("    (Default)    REG_SZ    default text\n"), std::string::npos);
  // Without /s only the direct subkey 3 is listed, not 3\0.
  EXPECT_NE(outcome.output.find(path + "\\3\n"), std::string::npos);
  EXPECT_EQ(outcome.output.find(path + "\\3\\0"), std::string::npos);

  // /s recurses, so the grandchild 3\0 appears too.
  outcome = Run({"query", kParameters, "/s"});
  ASSERT_EQ(outcome.exitCode, 0);
  EXPECT_NE(outcome.output.find(path + "\\3\\0\n"), std::string::npos) << outcome.output;

  // /v shows the one value whose name matches without case, and the default value is then left
  // out.
  outcome = Run({"query", kParameters, "/v", "dbglevel"}, true);  // the root from the environment
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("DbgLevel    REG_DWORD    0x3"), std::string::npos);
  EXPECT_EQ(outcome.output.find("(Default)"), std::string::npos);
  // Querying a value that does not exist exits with 1.
  EXPECT_EQ(Run({"query", kParameters, "/v", "Missing"}).exitCode, 1);
}

TEST_F(KvregTest, OverwritingAndDeletingNeedForce) {
  auto store = Store();
  // The value is written through the store before kvreg runs, so kvreg meets an existing value.
  const RegKey key = *store->CreateKey(kHklm, "SYSTEM\\CurrentControlSet\\Services\\kvComTch\\Parameters");
  ASSERT_EQ(store->SetValue(key, "DbgLevel", RegType::Dword, RegDwordData(1)), RegStatus::Ok);

  // Without /f both overwriting and deleting are refused with exit 1, and the message mentions /f;
  // the stored value stays 1.
  const Outcome outcome = Run({"add", kParameters, "/v", "DbgLevel", "/t", "REG_DWORD", "/d", "2"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.output.find("/f"), std::string::npos);
  EXPECT_EQ(Run({"delete", kParameters, "/v", "DbgLevel"}).exitCode, 1);
  EXPECT_EQ(RegValueDword(*store->QueryValue(key, "DbgLevel")), 1u);

  // With /f the same add succeeds and replaces 1 with 2.
  ASSERT_EQ(Run({"add", kParameters, "/v", "DbgLevel", "/t", "REG_DWORD", "/d", "2", "/f"}).exitCode, 0);
  EXPECT_EQ(RegValueDword(*store->QueryValue(key, "DbgLevel")), 2u);
}

TEST_F(KvregTest, DeletesValuesAndKeys) {
  auto store = Store();
  const RegKey subkey = *store->CreateKey(kHklm, "SYSTEM\\CurrentControlSet\\Services\\kvComTch\\Parameters\\3");
  const RegKey parent = *store->OpenKey(kHklm, "SYSTEM\\CurrentControlSet\\Services\\kvComTch\\Parameters");
  for (const char* name : {"DbgLevel", "Other"})
    ASSERT_EQ(store->SetValue(parent, name, RegType::Dword, RegDwordData(1)), RegStatus::Ok);

  // The value name is matched without case; Other stays.
  ASSERT_EQ(Run({"delete", kParameters, "/v", "DBGLEVEL", "/f"}).exitCode, 0);
  EXPECT_EQ(store->QueryValue(parent, "DbgLevel").status(), RegStatus::NotFound);
  // A second delete of the same value fails, since it is gone.
  EXPECT_EQ(Run({"delete", kParameters, "/v", "DbgLevel", "/f"}).exitCode, 1);

  // /va removes every value of the key but leaves its subkey 3.
  ASSERT_EQ(Run({"delete", kParameters, "/va", "/f"}).exitCode, 0);
  EXPECT_TRUE(store->Values(parent)->empty());
  EXPECT_EQ(store->SubkeyNames(parent)->size(), 1u);

  // Deleting the service key takes its whole tree; the handle to the subkey then reports
  // KeyDeleted, not NotFound.
  ASSERT_EQ(Run({"delete", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\kvComTch", "/f"}).exitCode, 0);
  EXPECT_EQ(store->OpenKey(kHklm, "SYSTEM\\CurrentControlSet\\Services\\kvComTch").status(), RegStatus::NotFound);
  EXPECT_EQ(store->QueryKeyInfo(subkey).status(), RegStatus::KeyDeleted);
}

TEST_F(KvregTest, ListsAndClearsTheErrorLog) {
  ErrorLogRecord record;
  record.source = "kvComTch";
  record.errorCode = 0xC005001C;
  // finalStatus is signed, so the code is cast; the listing prints its bits as unsigned hex.
  record.finalStatus = static_cast<std::int32_t>(0xC000009D);
  record.dumpData = {0x12};
  ASSERT_EQ(Store()->AppendErrorLog(record), RegStatus::Ok);
  Outcome outcome = Run({"errlog"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(outcome.output.find("kvComTch ErrorCode=0xC005001C FinalStatus=0xC000009D"), std::string::npos)
      << outcome.output;
  // Dump data is printed as eight-digit hex words.
  EXPECT_NE(outcome.output.find("DumpData=0x00000012"), std::string::npos);
  // /clear empties the log, as read back through a fresh connection.
  ASSERT_EQ(Run({"errlog", "/clear"}).exitCode, 0);
  EXPECT_TRUE(Store()->ErrorLog()->empty());
}

}  // namespace
}  // namespace kvplat
