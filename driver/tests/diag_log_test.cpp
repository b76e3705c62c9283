// The log file on drive C: started by AddDevice with DbgLevel above 0, appended line by line,
// created on the way when folders are missing, silent without drive C or above PASSIVE_LEVEL.
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "failure.h"
#include "kvcomtch.h"
#include "kvtest.h"
#include "store_km_fixture.h"

namespace {

namespace fs = std::filesystem;

// The first content KvStartDeviceLog writes, with CRLF line ends.
const std::string kHeader = "[Korvanta Device Driver Log]\r\n";

class LogTest : public kvplat::km::StoreKmTest {
 protected:
  static fs::path Folder() { return kvplat::DriveC() / "Program Files" / "Korvanta Pellavon"; }
  static fs::path LogPath() { return Folder() / "kvDbgLogCOM.txt"; }

  // The file is read in binary, so the CRLF line ends are compared as written.
  static std::string LogContents() {
    std::ifstream in(LogPath(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static bool DriveCIsEmpty() { return fs::is_empty(kvplat::DriveC()); }

  // A device as AddDevice sees it, with its DbgLevel; the log is started as AddDevice starts it.
  static BOOLEAN AddDevice(ULONG dbgLevel) {
    auto extension = kvtest::MakeExtension();
    extension->DbgLevel = dbgLevel;
    return KvStartDeviceLog(extension.get());
  }
};

TEST_F(LogTest, DbgLevelZeroCreatesNothing) {
  EXPECT_FALSE(AddDevice(0));
  EXPECT_TRUE(DriveCIsEmpty());
}

// DbgLevel 0 leaves an existing log untouched, while any DbgLevel above 0 rewrites it to the
// header alone.
TEST_F(LogTest, EveryDeviceWithDbgLevelStartsTheLogAnew) {
  ASSERT_TRUE(AddDevice(1));
  EXPECT_EQ(LogContents(), kHeader);
  ASSERT_TRUE(KvLog("first device\r\n"));
  ASSERT_TRUE(KvLogFormat("port %d\r\n", 3));
  EXPECT_EQ(LogContents(), kHeader + "first device\r\nport 3\r\n");

  EXPECT_FALSE(AddDevice(0));
  EXPECT_EQ(LogContents(), kHeader + "first device\r\nport 3\r\n");

  ASSERT_TRUE(AddDevice(2));
  EXPECT_EQ(LogContents(), kHeader);
}

TEST_F(LogTest, MissingFoldersAreCreatedByTheFirstLine) {
  struct Case {
    const char* name;
    fs::path existing;  // relative to drive C, empty for none
  };
  const Case cases[] = {
      {"no folder", {}},
      {"only Program Files", "Program Files"},
      {"both folders", fs::path("Program Files") / "Korvanta Pellavon"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are removed before each case. The first KvLog then creates what is missing and
    // writes only its line, with no header.
    fs::remove_all(kvplat::DriveC() / "Program Files");
    if (!c.existing.empty()) fs::create_directories(kvplat::DriveC() / c.existing);

    ASSERT_TRUE(KvLog("line\r\n"));
    EXPECT_TRUE(fs::is_directory(Folder()));
    EXPECT_EQ(LogContents(), "line\r\n");
  }
}

TEST_F(LogTest, NoDriveCIsNotAnError) {
  // Drive C is rebuilt absent. Every call must fail quietly, without recording a failure or
  // creating the drive.
  root_.reset();
  root_.emplace(/*withDriveC=*/false);
  kvplat::ScopedFailureRecorder failures;

  EXPECT_FALSE(KvCheckSystemDrive(KV_SYSTEM_DRIVE));
  EXPECT_FALSE(AddDevice(2));
  EXPECT_FALSE(KvLog("line\r\n"));
  EXPECT_FALSE(KvLogFormat("%s\r\n", "formatted"));
  EXPECT_EQ(KvOpenLogFile(KV_LOG_FILE_NAME), nullptr);

  EXPECT_FALSE(fs::exists(kvplat::DriveC()));
  EXPECT_TRUE(failures.messages().empty());
}

TEST_F(LogTest, NothingIsWrittenAbovePassiveLevel) {
  ASSERT_TRUE(AddDevice(1));
  kvplat::ScopedFailureRecorder failures;
  // KvCreateLogFolders writes the folder path into this buffer.
  WCHAR buffer[KV_LOG_PATH_CHARS];
  UNICODE_STRING path;
  RtlInitEmptyUnicodeString(&path, buffer, sizeof(buffer));

  KIRQL oldIrql;
  // At DISPATCH_LEVEL every routine returns false or null, so the log still holds only the header
  // afterwards.
  KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
  EXPECT_FALSE(KvLog("dropped\r\n"));
  EXPECT_FALSE(KvLogFormat("dropped %d\r\n", 1));
  EXPECT_FALSE(KvCreateLogFile(KV_LOG_FILE_NAME));
  EXPECT_EQ(KvOpenLogFile(KV_LOG_FILE_NAME), nullptr);
  EXPECT_FALSE(KvCheckSystemDrive(KV_SYSTEM_DRIVE));
  EXPECT_FALSE(KvCreateLogFolders(KV_SYSTEM_DRIVE, &path));
  KeLowerIrql(oldIrql);

  EXPECT_EQ(LogContents(), kHeader);
  EXPECT_TRUE(failures.messages().empty()) << "no file routine was called at DISPATCH_LEVEL";
}

TEST_F(LogTest, FoldersGiveTheLogFolderPath) {
  WCHAR buffer[KV_LOG_PATH_CHARS];
  UNICODE_STRING path;
  RtlInitEmptyUnicodeString(&path, buffer, sizeof(buffer));
  ASSERT_TRUE(KvCreateLogFolders(KV_SYSTEM_DRIVE, &path));
  // Length is in bytes, so dividing by sizeof(WCHAR) gives the character count.
  EXPECT_EQ(std::u16string_view(path.Buffer, path.Length / sizeof(WCHAR)),
            u"\\DosDevices\\C:\\Program Files\\Korvanta Pellavon");
  EXPECT_TRUE(fs::is_directory(Folder()));
}

TEST_F(LogTest, MessagesAreBoundTo255Characters) {
  const std::string longest(255, 'a');
  std::array<char, KV_LOG_MESSAGE_SIZE> unterminated;
  unterminated.fill('b');
  const std::string tooLong(300, 'c');

  struct Case {
    const char* name;
    std::function<BOOLEAN()> log;
    BOOLEAN written;
    std::string appended;
  };
  // Plain lines over 255 characters are refused whole, while formatted output is cut to 255
  // characters.
  const Case cases[] = {
      {"255 characters are written whole", [&] { return KvLog(longest.c_str()); }, TRUE, longest},
      {"256 bytes without a zero are refused", [&] { return KvLog(unterminated.data()); }, FALSE, ""},
      {"longer formatted output is cut at 255", [&] { return KvLogFormat("%s", tooLong.c_str()); }, TRUE,
       tooLong.substr(0, 255)},
      {"conversions", [] { return KvLogFormat("%d %X 0x%08X %s\r\n", -5, 0xABu, 0x1Fu, "COM3"); }, TRUE,
       "-5 AB 0x0000001F COM3\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only what each case appends is compared.
    const std::string before = LogContents();
    EXPECT_EQ(c.log(), c.written);
    EXPECT_EQ(LogContents(), before + c.appended);
  }
}

TEST_F(LogTest, ALineMeetingAnotherWritersOpenIsLost) {
  ASSERT_TRUE(AddDevice(1));
  // While another handle is open, the line is lost rather than queued. After the close, the next
  // line is appended.
  const HANDLE other = KvOpenLogFile(KV_LOG_FILE_NAME);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(KvLog("lost\r\n"));
  ZwClose(other);
  EXPECT_TRUE(KvLog("kept\r\n"));
  EXPECT_EQ(LogContents(), kHeader + "kept\r\n");
}

}  // namespace
