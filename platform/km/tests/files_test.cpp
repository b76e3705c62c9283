/*
 * Checks how the emulated ZwCreateFile and ZwWriteFile map NT names under the `\DosDevices\C:`
 * drive onto a host directory, reached through DriveC() from the StoreKmTest fixture. The
 * fixture's Open helper drives every call with synchronous I/O and checks that the IO_STATUS_BLOCK
 * agrees with the returned status. Write wraps ZwWriteFile, and Contents reads back the host file
 * behind the NT name, so each test compares NT-level calls with what lands on disk. Most tests
 * call CreateFolders first, because the log's parent folders must exist before the file can be
 * opened.
 */
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "failure.h"
#include "store_km_fixture.h"

namespace kvplat::km {
namespace {

namespace fs = std::filesystem;

// NT-namespace path of the log's folder; LogPath() gives the host path of the same file below
// DriveC().
const std::u16string kFolder = u"\\DosDevices\\C:\\Program Files\\Korvanta Pellavon";
const std::u16string kLog = kFolder + u"\\kvDbgLogCOM.txt";

class FilesTest : public StoreKmTest {
 protected:
  // Always adds FILE_SYNCHRONOUS_IO_NONALERT, so a later write with a null offset uses and
  // advances the handle's file position. It passes no allocation size or extended attributes.
  // Callers that pass information get io.Information, for example FILE_CREATED or FILE_OPENED. The
  // share mode defaults to read-only sharing, which ShareAccessIsEnforced relies on.
  NTSTATUS Open(const std::u16string& name, ACCESS_MASK access, ULONG disposition, ULONG options, HANDLE* handle,
                ULONG_PTR* information = nullptr, ULONG share = FILE_SHARE_READ) {
    UNICODE_STRING text = Str(name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ZwCreateFile(handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                         disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    // Whatever the outcome, the status block must carry the same status the call returns.
    EXPECT_EQ(io.Status, status);
    if (information) *information = io.Information;
    return status;
  }

  // Opens (creating when missing) each folder of the log's path, as a driver does before its first line.
  void CreateFolders() {
    // Opens the parent first, because FILE_OPEN_IF only creates the last component and fails with
    // a path error when a parent is absent (see WithoutDriveCNothingIsCreated).
    for (const std::u16string& folder : {std::u16string(u"\\DosDevices\\C:\\Program Files"), kFolder}) {
      HANDLE handle = nullptr;
      ASSERT_EQ(Open(folder, SYNCHRONIZE | FILE_TRAVERSE | FILE_LIST_DIRECTORY, FILE_OPEN_IF, FILE_DIRECTORY_FILE,
                     &handle),
                STATUS_SUCCESS);
      EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    }
  }

  // A null offset writes at the handle's current position. On success the byte count reported in
  // the status block must equal the whole text.
  NTSTATUS Write(HANDLE handle, const std::string& text, LARGE_INTEGER* offset) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = ZwWriteFile(handle, nullptr, nullptr, nullptr, &io, const_cast<char*>(text.data()),
                                        static_cast<ULONG>(text.size()), offset, nullptr);
    if (NT_SUCCESS(status)) { EXPECT_EQ(io.Information, text.size()); }
    return status;
  }

  // Reads the host file in binary mode, so the CRLF line ends are compared exactly as written.
  std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path LogPath() const { return DriveC() / "Program Files" / "Korvanta Pellavon" / "kvDbgLogCOM.txt"; }
};

TEST_F(FilesTest, LogFileIsCreatedOverwrittenAndAppended) {
  CreateFolders();
  EXPECT_TRUE(fs::is_directory(DriveC() / "Program Files" / "Korvanta Pellavon"));

  // The first FILE_OVERWRITE_IF finds no file and reports FILE_CREATED. The second finds it and
  // truncates it, reporting FILE_OVERWRITTEN. Either way the two writes leave exactly the same 16
  // bytes.
  for (const ULONG_PTR expected : {FILE_CREATED, FILE_OVERWRITTEN}) {
    HANDLE handle = nullptr;
    ULONG_PTR information = 0;
    ASSERT_EQ(Open(kLog, GENERIC_WRITE | SYNCHRONIZE, FILE_OVERWRITE_IF, FILE_NON_DIRECTORY_FILE, &handle,
                   &information),
              STATUS_SUCCESS);
    EXPECT_EQ(information, expected);
    ASSERT_EQ(Write(handle, "[Header]\r\n", nullptr), STATUS_SUCCESS);  // at the current position
    ASSERT_EQ(Write(handle, "next\r\n", nullptr), STATUS_SUCCESS);      // the position moved on
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(Contents(LogPath()), "[Header]\r\nnext\r\n");
  }

  // FILE_OPEN_IF on the existing file reports FILE_OPENED and keeps the contents. A fresh handle
  // starts at position 0, so appending needs the special offset below.
  for (const char* line : {"one\r\n", "two\r\n"}) {
    HANDLE handle = nullptr;
    ULONG_PTR information = 0;
    ASSERT_EQ(Open(kLog, GENERIC_WRITE | SYNCHRONIZE, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, &handle, &information),
              STATUS_SUCCESS);
    EXPECT_EQ(information, FILE_OPENED);
    LARGE_INTEGER end;
    // HighPart -1 with LowPart FILE_WRITE_TO_END_OF_FILE is the documented offset meaning "write
    // at the current end of file", whatever the handle's position.
    end.u.HighPart = -1;
    end.u.LowPart = FILE_WRITE_TO_END_OF_FILE;
    ASSERT_EQ(Write(handle, line, &end), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  }
  EXPECT_EQ(Contents(LogPath()), "[Header]\r\nnext\r\none\r\ntwo\r\n");

  // An explicit offset overwrites in place.
  HANDLE handle = nullptr;
  ASSERT_EQ(Open(kLog, GENERIC_WRITE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &handle), STATUS_SUCCESS);
  LARGE_INTEGER at;
  // Offset 1 lands on the 'H' of "[Header]". Writing "h" there gives "[header]" and leaves the
  // length and the rest unchanged.
  at.QuadPart = 1;
  ASSERT_EQ(Write(handle, "h", &at), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  EXPECT_EQ(Contents(LogPath()).substr(0, 8), "[header]");
}

TEST_F(FilesTest, NamesIgnoreCase) {
  CreateFolders();
  HANDLE handle = nullptr;
  ASSERT_EQ(Open(u"\\??\\c:\\PROGRAM FILES\\korvanta pellavon\\kvDbgLogCOM.txt", GENERIC_WRITE, FILE_OPEN_IF,
                 FILE_NON_DIRECTORY_FILE, &handle),
            STATUS_SUCCESS);
  ZwClose(handle);
  EXPECT_TRUE(fs::exists(LogPath()));
  // Exactly one entry under the drive root shows that the differently cased name reused the
  // existing "Program Files" folder instead of creating a second one.
  EXPECT_EQ(std::distance(fs::directory_iterator(DriveC()), fs::directory_iterator()), 1);
}

TEST_F(FilesTest, DispositionsAndKindsFailAsTheKernelDoes) {
  CreateFolders();
  HANDLE handle = nullptr;
  // FILE_CREATE succeeds only because the log does not exist yet; the first table case repeats it
  // to get the collision.
  ASSERT_EQ(Open(kLog, GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE, &handle), STATUS_SUCCESS);
  ZwClose(handle);
  struct Case {
    std::u16string name;
    ULONG disposition;
    ULONG options;
    NTSTATUS status;
  };
  // A missing last component gives a NAME error, and a missing or non-folder parent gives a PATH
  // error. A file/folder kind mismatch has its own status. FILE_OVERWRITE_IF on a folder and both
  // kind flags at once are invalid parameters. A drive other than C: behaves like a missing
  // parent. The last case uses a `\Device` name with no kind option.
  const Case cases[] = {
      {kLog, FILE_CREATE, FILE_NON_DIRECTORY_FILE, STATUS_OBJECT_NAME_COLLISION},
      {kFolder + u"\\missing.txt", FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_OBJECT_NAME_NOT_FOUND},
      {kFolder + u"\\missing.txt", FILE_OVERWRITE, FILE_NON_DIRECTORY_FILE, STATUS_OBJECT_NAME_NOT_FOUND},
      {kFolder + u"\\No Such Folder\\x.txt", FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, STATUS_OBJECT_PATH_NOT_FOUND},
      {kLog + u"\\below a file", FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, STATUS_OBJECT_PATH_NOT_FOUND},
      {kFolder, FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_FILE_IS_A_DIRECTORY},
      {kLog, FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_NOT_A_DIRECTORY},
      {kFolder, FILE_OVERWRITE_IF, FILE_DIRECTORY_FILE, STATUS_INVALID_PARAMETER},
      {kLog, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE, STATUS_INVALID_PARAMETER},
      {u"\\DosDevices\\D:\\x.txt", FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\Device\\HarddiskVolume1\\x.txt", FILE_OPEN_IF, 0, STATUS_OBJECT_NAME_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // The wide name is narrowed code unit by code unit only to label a failing case.
    EXPECT_EQ(Open(c.name, GENERIC_WRITE, c.disposition, c.options, &handle), c.status)
        << std::string(c.name.begin(), c.name.end());
  }
}

TEST_F(FilesTest, NamesCannotLeaveTheDrive) {
  // The link inside the drive points at a host directory outside it.
  const fs::path outside = root_->path() / "outside";
  fs::create_directory(outside);
  fs::create_directory_symlink(outside, DriveC() / "link");
  struct Case {
    std::u16string name;
    NTSTATUS status;
  };
  // Any `.` or `..` component, a forward slash, an empty component, a colon in a component and a
  // drive-relative name are all rejected as invalid names. A path through the symlink counts as
  // missing, and opening the symlink itself is denied.
  const Case cases[] = {
      {u"\\??\\C:\\..\\escape.txt", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\a\\..\\..\\escape.txt", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\.\\escape.txt", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\../escape.txt", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\x\\\\y", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\a:b", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:escape.txt", STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\link\\escape.txt", STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\??\\C:\\link", STATUS_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    HANDLE handle = nullptr;
    EXPECT_EQ(Open(c.name, GENERIC_WRITE, FILE_OPEN_IF, 0, &handle), c.status)
        << std::string(c.name.begin(), c.name.end());
  }
  // Neither the link's target nor the root's parent gains a file, whichever case ran.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(root_->path() / "escape.txt"));
}

TEST_F(FilesTest, WithoutDriveCNothingIsCreated) {
  // Rebuilds the fixture's root with the flag false; the test expects no drive C directory under
  // it afterwards.
  root_.reset();
  root_.emplace(false);
  HANDLE handle = nullptr;
  // Without the drive, even the volume name itself is not found, and every deeper name fails as a
  // missing path.
  EXPECT_EQ(Open(u"\\DosDevices\\C:", READ_CONTROL | SYNCHRONIZE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &handle),
            STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(Open(u"\\DosDevices\\C:\\Program Files", SYNCHRONIZE | FILE_LIST_DIRECTORY, FILE_OPEN_IF,
                 FILE_DIRECTORY_FILE, &handle),
            STATUS_OBJECT_PATH_NOT_FOUND);
  EXPECT_EQ(Open(kLog, GENERIC_WRITE, FILE_OVERWRITE_IF, FILE_NON_DIRECTORY_FILE, &handle),
            STATUS_OBJECT_PATH_NOT_FOUND);
  // None of the failed FILE_OPEN_IF or FILE_OVERWRITE_IF calls created the drive directory as a
  // side effect.
  EXPECT_FALSE(fs::exists(DriveC()));
}

TEST_F(FilesTest, TheVolumeOpensButCannotBeWritten) {
  HANDLE handle = nullptr;
  // The bare drive name opens the volume with FILE_NON_DIRECTORY_FILE, but a write on that handle
  // is refused as an invalid device request.
  ASSERT_EQ(Open(u"\\DosDevices\\C:", READ_CONTROL | SYNCHRONIZE, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &handle),
            STATUS_SUCCESS);
  EXPECT_EQ(Write(handle, "x", nullptr), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
  // With a trailing backslash the same name opens the drive's root folder as a directory.
  ASSERT_EQ(Open(u"\\??\\C:\\", FILE_LIST_DIRECTORY, FILE_OPEN, FILE_DIRECTORY_FILE, &handle), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

TEST_F(FilesTest, ShareAccessIsEnforced) {
  CreateFolders();
  HANDLE first = nullptr;
  // The first handle writes and shares only reading.
  ASSERT_EQ(Open(kLog, GENERIC_WRITE, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, &first), STATUS_SUCCESS);
  HANDLE second = nullptr;
  // A second writer conflicts with the first handle's share mode.
  EXPECT_EQ(Open(kLog, GENERIC_WRITE, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, &second), STATUS_SHARING_VIOLATION);
  // Reading is shared by the first handle, but the reader must let the writer go on writing.
  EXPECT_EQ(Open(kLog, GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &second, nullptr, FILE_SHARE_READ),
            STATUS_SHARING_VIOLATION);
  // Sharing write lets the reader coexist with the existing writer, but the handle still has only
  // GENERIC_READ access, so its write is denied.
  ASSERT_EQ(Open(kLog, GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, &second, nullptr,
                 FILE_SHARE_READ | FILE_SHARE_WRITE),
            STATUS_SUCCESS);
  EXPECT_EQ(Write(second, "x", nullptr), STATUS_ACCESS_DENIED);
  EXPECT_EQ(ZwClose(second), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(first), STATUS_SUCCESS);
  // Once both handles are closed, their share claims are gone and a new writer opens.
  ASSERT_EQ(Open(kLog, GENERIC_WRITE, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, &second), STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(second), STATUS_SUCCESS);
}

TEST_F(FilesTest, RoutinesRefuseToRunAbovePassiveLevel) {
  // Records reported failures instead of letting them fail the test, so the check below can look
  // for the routine's name.
  ScopedFailureRecorder failures;
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  HANDLE handle = nullptr;
  // At DISPATCH_LEVEL the call fails with STATUS_INVALID_DEVICE_STATE and opens nothing.
  EXPECT_EQ(Open(kLog, GENERIC_WRITE, FILE_OPEN_IF, FILE_NON_DIRECTORY_FILE, &handle), STATUS_INVALID_DEVICE_STATE);
  // Returns to the saved IRQL before checking, so the recorder and the fixture's teardown run at
  // PASSIVE_LEVEL.
  KeLowerIrql(old);
  EXPECT_TRUE(failures.Saw("ZwCreateFile"));
}

}  // namespace
}  // namespace kvplat::km
