/*
 * Tests a profile layer built on GetPrivateProfileStringA, GetPrivateProfileIntA and
 * WritePrivateProfileStringA. It maps C: paths onto drive_c under a scoped system root and parses
 * INI text leniently. It keeps a file's content until the file changes and writes through a
 * temporary file. The fixture resets that cache around each test. Its helpers write raw content,
 * backdate stamps, read through a guarded buffer and list the folder so leftover temporaries show.
 * Later tests cover non-regular or oversized files, changes by other programs, concurrent writers
 * in threads and processes, modes, failed flushes and symbolic links.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <signal.h>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "paths.h"
#include "profile.h"
#include "sysroot.h"
#include "winerror.h"

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps content cached by one test from answering another.
  void SetUp() override { kvwin32::ResetProfileCache(); }
  void TearDown() override { kvwin32::ResetProfileCache(); }

  // The host location of kFile: drive C maps onto drive_c under the root.
  std::filesystem::path FilePath() const { return root_.path() / "drive_c" / "test.ini"; }
  void WriteIni(const std::string& content) {
    std::ofstream out(FilePath(), std::ios::binary);
    out << content;
  }
  // Dates the file back: its stamps then tell every later change apart.
  void Settle(const std::filesystem::path& path, time_t seconds = 1'600'000'000) {
    // Access and modification times are both set to a whole second in the past. A later write at
    // the current clock then gets a different stamp, and two files can be made to share one.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::string Read(const char* section, const char* key, const char* def = "DEF", DWORD size = 256) {
    // The buffer is 8 bytes longer than the size passed and filled with 'X'. The checks then
    // require a count below size with the terminator right at it.
    std::string buf(size + 8, 'X');
    const DWORD n = GetPrivateProfileStringA(section, key, def, buf.data(), size, kFile);
    EXPECT_LT(n, size);
    EXPECT_EQ(buf[n], '\0');
    return buf.substr(0, n);
  }
  std::string FileContent() {
    std::ifstream in(root_.path() / "drive_c" / "test.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The names in the file's folder.
  std::set<std::string> FolderNames() const {
    std::set<std::string> names;
    // Compared before and after a write, this set reveals temporary files left in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(FilePath().parent_path())) names.insert(entry.path().filename());
    return names;
  }

  static constexpr const char* kFile = "C:\\test.ini";
  kvplat::ScopedSystemRoot root_;
};

struct ReadCase {
  const char* name;
  const char* content;
  const char* section;
  const char* key;
  const char* expected;
};

TEST_F(ProfileTest, FindsValuesByTheRules) {
  // Some traced rules: blanks around names and values are trimmed. One pair of matching quotes is
  // stripped, and a lone quote is kept. The first matching key wins. Only the first [a] counts, so
  // j in the second one is not found. A key without '=' has an empty value.
  const ReadCase cases[] = {
        {"Plain", "[Option]\r\nOperation=2\r\n", "Option", "Operation", "2"},
        {"SectionCase", "[OPTION]\nOperation=2\n", "option", "Operation", "2"},
        {"KeyCase", "[Option]\nOPERATION=2\n", "Option", "operation", "2"},
        {"Blanks", "  [ Option ]  \n  Operation   =   two words  \n", "Option", "Operation", "two words"},
        {"DoubleQuotes", "[a]\nk=\" spaced \"\n", "a", "k", " spaced "},
        {"SingleQuotes", "[a]\nk='x'\n", "a", "k", "x"},
        {"UnmatchedQuote", "[a]\nk=\"x\n", "a", "k", "\"x"},
        {"FirstKeyWins", "[a]\nk=1\nk=2\n", "a", "k", "1"},
        {"FirstSectionWins", "[a]\nk=1\n[a]\nk=2\nj=3\n", "a", "j", "DEF"},
        {"OtherSectionIgnored", "[b]\nk=1\n[a]\nk=2\n", "a", "k", "2"},
        {"MissingKey", "[a]\nk=1\n", "a", "x", "DEF"},
        {"MissingSection", "[a]\nk=1\n", "b", "k", "DEF"},
        {"BeforeAnySection", "k=1\n[a]\n", "a", "k", "DEF"},
        {"EmptyValue", "[a]\nk=\n", "a", "k", ""},
        {"NoEquals", "[a]\nk\n", "a", "k", ""},
        {"EqualsInValue", "[a]\nk=x=y\n", "a", "k", "x=y"},
        {"NonAscii", "[a]\nk=Gr\xC3\xBC\xC3\x9F\xFF\n", "a", "k", "Gr\xC3\xBC\xC3\x9F\xFF"},
        {"ByteOrderMark", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "1"},
        {"UnclosedSection", "[a\nk=1\n", "a", "k", "1"},
        {"NoTrailingNewline", "[a]\nk=1", "a", "k", "1"},
        {"Garbage", "\x01\x02]]==[[\n=\n[\n[]\n=x\n", "a", "k", "DEF"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(c.content);
    EXPECT_EQ(Read(c.section, c.key), c.expected);
  }
}

TEST_F(ProfileTest, MalformedFilesNeverBreakReadsOrWrites) {
  // Deterministic noise made of the characters that matter to the parser.
  const char alphabet[] = "[]=\"' \t\r\nab;\xC3\xFF\0";
  std::uint32_t seed = 12345;
  for (int round = 0; round < 200; ++round) {
    std::string content;
    // Lengths run 0, 7, 14 and on, modulo 300. Round 0 writes an empty file and round 43 a
    // one-byte one.
    const int length = round * 7 % 300;
    for (int i = 0; i < length; ++i) {
      // A 32-bit linear congruential step. Bits 16 and up pick one of the 15 alphabet bytes,
      // embedded NUL included. The -1 drops only the literal's implicit terminator.
      seed = seed * 1103515245u + 12345u;
      content += alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    WriteIni(content);
    // Four bytes force truncation on every listing call. However broken the file, the write must
    // succeed and read back.
    char small[4];
    GetPrivateProfileStringA("a", "b", "d", small, sizeof small, kFile);
    GetPrivateProfileStringA(nullptr, nullptr, "", small, sizeof small, kFile);
    GetPrivateProfileStringA("a", nullptr, "", small, sizeof small, kFile);
    GetPrivateProfileIntA("a", "b", 1, kFile);
    ASSERT_TRUE(WritePrivateProfileStringA("a", "b", "v", kFile));
    EXPECT_EQ(Read("a", "b"), "v");
  }
}

TEST_F(ProfileTest, MissingFileGivesDefaultWithoutTrailingBlanks) {
  // The default loses its trailing blanks, and a null default reads as empty.
  EXPECT_EQ(Read("a", "k", "abc  "), "abc");
  EXPECT_EQ(Read("a", "k", nullptr), "");
  EXPECT_EQ(GetPrivateProfileIntA("a", "k", 42, kFile), 42u);
}

TEST_F(ProfileTest, LongValueIsCutToTheBuffer) {
  WriteIni("[a]\nk=" + std::string(5000, 'v') + "\n");
  // Size 10 leaves room for 9 characters and the terminator, and size 1 for the terminator alone.
  // At size 0 nothing is written and 0 is returned.
  EXPECT_EQ(Read("a", "k", "", 10), std::string(9, 'v'));
  EXPECT_EQ(Read("a", "k", "", 1), "");
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetPrivateProfileStringA("a", "k", "", buf, 0, kFile), 0u);
  EXPECT_EQ(buf[0], 'x');
}

TEST_F(ProfileTest, ListsSectionsAndKeys) {
  WriteIni("[One]\na=1\nb=2\nA=3\n[two]\n[ONE]\nc=4\n");
  char buf[64];
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, sizeof buf, kFile);
  // Sections come in file order, compared without case and with the first spelling kept, so [ONE]
  // is not listed again. A second NUL ends the list.
  EXPECT_EQ(std::string(buf, n + 1), std::string("One\0two\0\0", 9));
  n = GetPrivateProfileStringA("one", nullptr, "", buf, sizeof buf, kFile);
  // Only the first [One] is listed: A repeats a and is dropped, and c in the later [ONE] is not
  // reached.
  EXPECT_EQ(std::string(buf, n + 1), std::string("a\0b\0\0", 5));
  n = GetPrivateProfileStringA(nullptr, nullptr, "", buf, 5, kFile);
  // "One\0" fits in 5 bytes but "two\0" does not. The result stops at 3 and is still closed by two
  // NULs.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buf, 5), std::string("One\0\0", 5));
}

struct IntCase {
  const char* value;
  UINT expected;
};

TEST_F(ProfileTest, ReadsIntegers) {
  // Leading blanks and a sign are accepted and digits are read until the first other character. No
  // hex prefix is understood. 4294967297 is 2^32 + 1 and wraps to 1.
  const IntCase cases[] = {{"12", 12},        {"  7  ", 7},     {"-3", static_cast<UINT>(-3)},
                           {"+4", 4},          {"12abc", 12},    {"abc", 0},
                           {"", 0},            {"0x10", 0},      {"4294967297", 1}};
  for (const auto& c : cases) {
    WriteIni(std::string("[a]\nk=") + c.value + "\n");
    EXPECT_EQ(GetPrivateProfileIntA("a", "k", 99, kFile), c.expected) << c.value;
  }
  EXPECT_EQ(GetPrivateProfileIntA("a", "missing", 99, kFile), 99u);
}

TEST_F(ProfileTest, WritesCreateReplaceAndDelete) {
  ASSERT_TRUE(WritePrivateProfileStringA("Gesture Enable", "Enable", "1", kFile));
  // A new file gets the section and key with CRLF endings.
  EXPECT_EQ(FileContent(), "[Gesture Enable]\r\nEnable=1\r\n");
  // Section and key match without case, so the existing Enable is replaced.
  ASSERT_TRUE(WritePrivateProfileStringA("gesture enable", "ENABLE", "0", kFile));
  EXPECT_EQ(Read("Gesture Enable", "Enable"), "0");
  ASSERT_TRUE(WritePrivateProfileStringA("Gesture Enable", "Other", "x", kFile));
  ASSERT_TRUE(WritePrivateProfileStringA("Second", "k", "v", kFile));
  EXPECT_EQ(Read("Gesture Enable", "Other"), "x");
  EXPECT_EQ(Read("Second", "k"), "v");
  // A null value deletes the key, and a null key then deletes the whole section.
  ASSERT_TRUE(WritePrivateProfileStringA("Gesture Enable", "Other", nullptr, kFile));
  EXPECT_EQ(Read("Gesture Enable", "Other"), "DEF");
  ASSERT_TRUE(WritePrivateProfileStringA("Gesture Enable", nullptr, nullptr, kFile));
  EXPECT_EQ(Read("Gesture Enable", "Enable"), "DEF");
  EXPECT_EQ(Read("Second", "k"), "v");
}

TEST_F(ProfileTest, WriteKeepsOtherLines) {
  WriteIni("; comment\n[a]\nx=1\n\n[b]\ny=2\n");
  ASSERT_TRUE(WritePrivateProfileStringA("a", "z", "3", kFile));
  // The new key goes after the last key of [a] and before the blank line, with CRLF. The comment
  // and the LF lines stay byte for byte.
  EXPECT_EQ(FileContent(), "; comment\n[a]\nx=1\nz=3\r\n\n[b]\ny=2\n");
}

TEST_F(ProfileTest, WriteRefusesWhatWouldBreakLines) {
  // Refused: a line break in a value, '=' in a key, ']' in a section, a null section, a missing
  // folder and a drive other than C.
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k", "1\r\n[evil]", kFile));
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k=x", "1", kFile));
  EXPECT_FALSE(WritePrivateProfileStringA("a]b", "k", "1", kFile));
  EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "k", "1", kFile));
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k", "1", "C:\\no\\such\\dir\\x.ini"));
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k", "1", "D:\\x.ini"));
}

TEST_F(ProfileTest, PathsMapOntoDriveCWithoutCase) {
  std::filesystem::create_directories(root_.path() / "drive_c" / "Windows" / "System32");
  std::ofstream(root_.path() / "drive_c" / "Windows" / "System32" / "Korvanta.ini") << "[Option]\nOperation=3\n";
  // Path parts match without case. The .. above the drive root stays at drive_c, and a bare name
  // lands in the Windows folder.
  EXPECT_EQ(GetPrivateProfileIntA("Option", "Operation", 0, "c:\\windows\\system32\\KORVANTA.INI"), 3u);
  EXPECT_EQ(GetPrivateProfileIntA("Option", "Operation", 0, "C:\\..\\..\\Windows\\System32\\Korvanta.ini"), 3u);
  ASSERT_TRUE(WritePrivateProfileStringA("a", "k", "1", "plain.ini"));
  EXPECT_TRUE(std::filesystem::exists(root_.path() / "drive_c" / "Windows" / "plain.ini"));
  EXPECT_FALSE(kvwin32::HostPath("\\\\.\\COM1"));
}

struct RefusedCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;
};

TEST_F(ProfileTest, WhatIsNoRegularFileOfBoundedSizeReadsAsMissingAndIsNotWritten) {
  const std::string section = "[a]\r\nk=1\r\n";
  const RefusedCase cases[] = {
      {"missing", [](const auto&) {}},
      {"FIFO", [](const auto& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const auto& path) { std::filesystem::create_symlink("/dev/zero", path); }},
      {"directory", [](const auto& path) { std::filesystem::create_directory(path); }},
      {"over the bound",
       [&](const auto& path) {
         // The section plus kMaxProfileFileBytes semicolons is larger than the bound.
         std::ofstream(path, std::ios::binary) << section << std::string(kvwin32::kMaxProfileFileBytes, ';');
       }},
      {"a terabyte, sparse",
       [&](const auto& path) {
         std::ofstream(path, std::ios::binary) << section;
         // Extends the file to 2^40 bytes without writing them.
         ASSERT_EQ(::truncate(path.c_str(), off_t{1} << 40), 0);
       }},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a name of its own, so no case's leftover affects the next.
    const auto path = root_.path() / "drive_c" / ("case" + std::to_string(++number) + ".ini");
    c.make(path);
    const auto kind = std::filesystem::symlink_status(path).type();
    // Size is kept only for regular files and compared only for them.
    const auto size = kind == std::filesystem::file_type::regular ? std::filesystem::file_size(path) : 0;
    const std::string file = "C:\\" + path.filename().string();
    // Calls that wait on a FIFO are let go by a writer, so that the case fails instead of hanging.
    auto calls = std::async(std::launch::async, [&] {
      char text[16];
      GetPrivateProfileStringA("a", "k", "DEF", text, sizeof text, file.c_str());
      char sections[16];
      const DWORD listed = GetPrivateProfileStringA(nullptr, nullptr, "", sections, sizeof sections, file.c_str());
      const UINT number = GetPrivateProfileIntA("a", "k", 42, file.c_str());
      // In the missing case no write is tried, because a write there would rightly create the
      // file.
      const bool written = kind != std::filesystem::file_type::not_found && WritePrivateProfileStringA("a", "k", "2", file.c_str());
      return std::make_tuple(std::string(text), listed, number, written);
    });
    if (calls.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "a call waits on what stands under the name";
      // A non-blocking open for writing lets a reader stuck opening a FIFO go on. If it fails,
      // close(-1) only returns an error. The loop repeats until the calls finish.
      do ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
      while (calls.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready);
    }
    // Every kind reads like a missing file: the default, nothing listed, 42 and no write.
    EXPECT_EQ(calls.get(), std::make_tuple(std::string("DEF"), DWORD{0}, 42u, false));
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), kind);
    if (kind == std::filesystem::file_type::regular) {
      EXPECT_EQ(std::filesystem::file_size(path), size);
    }
  }
}

TEST_F(ProfileTest, AFileOfExactlyTheBoundIsRead) {
  const std::string section = "[a]\r\nk=1\r\n";
  // The bound minus the section size fills the file to exactly kMaxProfileFileBytes.
  WriteIni(section + std::string(kvwin32::kMaxProfileFileBytes - section.size(), ';'));
  EXPECT_EQ(Read("a", "k"), "1");
}

TEST_F(ProfileTest, AnUnchangedFileIsReadOnce) {
  std::string content = "[VEXPANEL]\r\n";
  for (int i = 0; i < 1000; ++i) content += "Key" + std::to_string(i) + "=Text " + std::to_string(i) + "\r\n";
  WriteIni(content);
  Settle(FilePath());
  // Eleven keys, 0 to 990, are read with the case changed. With the later miss, they must all come
  // from one read of the file.
  for (int i = 0; i < 1000; i += 99) EXPECT_EQ(Read("vexpanel", ("KEY" + std::to_string(i)).c_str()), "Text " + std::to_string(i));
  EXPECT_EQ(Read("VEXPANEL", "Key1000"), "DEF");
  EXPECT_EQ(kvwin32::ProfileFileReads(), 1u);
}

TEST_F(ProfileTest, AWriteIsSeenByTheNextRead) {
  WriteIni("[a]\r\nk=1\r\n");
  Settle(FilePath());
  EXPECT_EQ(Read("a", "k"), "1");
  ASSERT_TRUE(WritePrivateProfileStringA("a", "k", "2", kFile));
  EXPECT_EQ(Read("a", "k"), "2");
  EXPECT_EQ(GetPrivateProfileIntA("a", "k", 0, kFile), 2u);
  ASSERT_TRUE(WritePrivateProfileStringA("a", "j", "3", kFile));
  char keys[16];
  const DWORD n = GetPrivateProfileStringA("a", nullptr, "", keys, sizeof keys, kFile);
  // The list keeps file order, so the key written later follows k.
  EXPECT_EQ(std::string(keys, n + 1), std::string("k\0j\0\0", 5));
}

struct ChangeCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> change;
};

TEST_F(ProfileTest, AFileChangedByAnotherProgramIsReadAgain) {
  // Each change defeats a different test. The first is a new stamp. The second is a new size with
  // the old stamp restored. The third is a file of identical size and stamp renamed over the old
  // one, which only the file's identity tells apart.
  const ChangeCase cases[] = {
      {"rewritten in place with another time stamp",
       [](const auto& path) { std::ofstream(path, std::ios::binary) << "[a]\r\nk=2\r\n"; }},
      {"rewritten in place to another size, its time stamp kept",
       [this](const auto& path) {
         std::ofstream(path, std::ios::binary) << "[a]\r\nk=2\r\nj=3\r\n";
         Settle(path);
       }},
      {"replaced by another file of the same size and time stamp",
       [this](const auto& path) {
         auto other = path;
         other += ".new";
         std::ofstream(other, std::ios::binary) << "[a]\r\nk=2\r\n";
         Settle(other);
         std::filesystem::rename(other, path);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni("[a]\r\nk=1\r\n");
    Settle(FilePath());
    ASSERT_EQ(Read("a", "k"), "1");
    c.change(FilePath());
    EXPECT_EQ(Read("a", "k"), "2");
  }
}

TEST_F(ProfileTest, AChangeByAnotherProcessIsSeen) {
  WriteIni("[a]\r\nk=1\r\n");
  Settle(FilePath());
  ASSERT_EQ(Read("a", "k"), "1");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves with _exit so no test teardown runs in it. Its exit code reports the write.
  if (child == 0) _exit(WritePrivateProfileStringA("a", "k", "2", kFile) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read("a", "k"), "2");
}

// Writers that each set keys of their own in one file, some in a shared section and some in a section
// of their own, beside a key none of them touches.
class ConcurrentWriters : public ProfileTest {
 protected:
  static constexpr int kKeysPerWriter = 40;

  static bool WriteKeys(int writer) {
    // The call comes before && all, so every key is still tried after a failure.
    bool all = true;
    for (int i = 0; i < kKeysPerWriter; ++i) {
      const std::string key = "W" + std::to_string(writer) + "K" + std::to_string(i);
      // Odd keys go to Shared and even keys to Own<writer>. Each value is its key's name, so a
      // read that differs shows a lost key.
      const std::string section = i % 2 ? "Shared" : "Own" + std::to_string(writer);
      all = WritePrivateProfileStringA(section.c_str(), key.c_str(), key.c_str(), kFile) && all;
    }
    return all;
  }
  void ExpectEveryKey(int writers) {
    EXPECT_EQ(Read("Shared", "Untouched"), "kept");
    int lost = 0;
    for (int writer = 0; writer < writers; ++writer) {
      for (int i = 0; i < kKeysPerWriter; ++i) {
        const std::string key = "W" + std::to_string(writer) + "K" + std::to_string(i);
        const std::string section = i % 2 ? "Shared" : "Own" + std::to_string(writer);
        lost += Read(section.c_str(), key.c_str()) != key;
      }
    }
    EXPECT_EQ(lost, 0) << FileContent();
    // Unchanged folder names show that no writer left a temporary file behind.
    EXPECT_EQ(FolderNames(), namesBefore_) << "temporary files left";
  }

  std::set<std::string> namesBefore_;
};

TEST_F(ConcurrentWriters, ThreadsLoseNoKey) {
  WriteIni("[Shared]\r\nUntouched=kept\r\n");
  namesBefore_ = FolderNames();
  constexpr int kWriters = 4;
  std::vector<std::future<bool>> writers;
  for (int w = 0; w < kWriters; ++w) writers.push_back(std::async(std::launch::async, WriteKeys, w));
  for (auto& w : writers) EXPECT_TRUE(w.get());
  ExpectEveryKey(kWriters);
}

TEST_F(ConcurrentWriters, ProcessesLoseNoKey) {
  WriteIni("[Shared]\r\nUntouched=kept\r\n");
  namesBefore_ = FolderNames();
  constexpr int kChildren = 3;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int w = 1; w <= kChildren; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      char go;
      ::close(start[1]);
      // Each child closes its copy of the write end first. read then returns 0 only once the
      // parent closes its own, so all writers start together.
      const bool started = ::read(start[0], &go, 1) == 0;  // every writer starts when the pipe closes
      _exit(started && WriteKeys(w) ? 0 : 1);
    }
    children.push_back(child);
  }
  ::close(start[0]);
  ::close(start[1]);
  // The parent writes as writer 0, alongside the children.
  EXPECT_TRUE(WriteKeys(0));
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectEveryKey(kChildren + 1);
}

TEST_F(ProfileTest, AWriteThatWouldPassTheBoundFailsAndLeavesTheFile) {
  const std::string head = "[a]\r\nk=1\r\n";
  // The file is 10 bytes below the bound, and adding j=0123456789 with CRLF, 14 bytes, would pass
  // it.
  WriteIni(head + std::string(kvwin32::kMaxProfileFileBytes - head.size() - 10, ';'));
  const std::string before = FileContent();
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(WritePrivateProfileStringA("a", "j", "0123456789", kFile));
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  EXPECT_TRUE(FileContent() == before) << "the file changed";
  EXPECT_EQ(Read("a", "k"), "1");
  // Replacing 1 with 2 keeps the size, so this write fits.
  ASSERT_TRUE(WritePrivateProfileStringA("a", "k", "2", kFile));  // one that stays within it still works
  EXPECT_EQ(Read("a", "k"), "2");
}

TEST_F(ProfileTest, ARewriteKeepsTheMode) {
  // Even the read-only 0444 file is rewritten, and it keeps its mode.
  for (const mode_t mode : {0600, 0640, 0444}) {
    SCOPED_TRACE(mode);
    WriteIni("[a]\r\nk=1\r\n");
    ASSERT_EQ(::chmod(FilePath().c_str(), mode), 0);
    ASSERT_TRUE(WritePrivateProfileStringA("a", "k", "2", kFile));
    struct stat st {};
    ASSERT_EQ(::stat(FilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(Read("a", "k"), "2");
  }
}

TEST_F(ProfileTest, AFailedFlushLeavesTheFileAndNoTemporary) {
  WriteIni("[a]\r\nk=1\r\n");
  const std::string before = FileContent();
  const auto names = FolderNames();
  // A child whose files may not grow past 64 bytes: writing the temporary file fails part way.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {64, 64};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    const bool written = WritePrivateProfileStringA("a", "k", std::string(200, 'v').c_str(), kFile);
    // Exit 0 means the expected ERROR_FILE_TOO_LARGE, 2 that the limit could not be set, 3 an
    // unexpected success and 4 another error.
    _exit(written ? 3 : GetLastError() == ERROR_FILE_TOO_LARGE ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(FileContent(), before);
  EXPECT_EQ(FolderNames(), names);
}

// A profile name that is a symbolic link: the write reaches the file at the end of the links, which
// stay links.
struct LinkCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> links;  // name in drive_c -> what it points to
  const char* target;                                      // the file written, in drive_c
  // When false, the write creates the target at the end of a dangling link.
  bool targetExists;
};

// Lets gtest print a case by its name.
void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }

class ProfileLinkTest : public ProfileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ProfileLinkTest, AWriteReachesTheTargetAndKeepsTheLink) {
  const auto& c = GetParam();
  const auto drive = root_.path() / "drive_c";
  std::filesystem::create_directories(drive / "conf");
  if (c.targetExists) std::ofstream(drive / c.target, std::ios::binary) << "[a]\r\nold=1\r\n";
  // Relative link targets resolve from the link's own folder. So conf/hop.ini -> real.ini means
  // conf/real.ini, and ../real.ini from conf means drive_c/real.ini.
  for (const auto& [name, to] : c.links) std::filesystem::create_symlink(to, drive / name);
  ASSERT_TRUE(WritePrivateProfileStringA("a", "k", "2", kFile));
  for (const auto& [name, to] : c.links) {
    EXPECT_TRUE(std::filesystem::is_symlink(drive / name)) << name;
    EXPECT_EQ(std::filesystem::read_symlink(drive / name), to) << name;
  }
  std::ifstream in(drive / c.target, std::ios::binary);
  const std::string target(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(target, c.targetExists ? "[a]\r\nold=1\r\nk=2\r\n" : "[a]\r\nk=2\r\n");
  EXPECT_EQ(Read("a", "k"), "2");
}

INSTANTIATE_TEST_SUITE_P(
    Links, ProfileLinkTest,
    ::testing::Values(LinkCase{"ToAFile", {{"test.ini", "conf/real.ini"}}, "conf/real.ini", true},
                      LinkCase{"Dangling", {{"test.ini", "conf/real.ini"}}, "conf/real.ini", false},
                      LinkCase{"Chain", {{"test.ini", "conf/hop.ini"}, {"conf/hop.ini", "real.ini"}}, "conf/real.ini", true},
                      LinkCase{"DanglingChain", {{"test.ini", "conf/hop.ini"}, {"conf/hop.ini", "../real.ini"}}, "real.ini", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTest, ALoopOfLinksIsRefused) {
  const auto drive = root_.path() / "drive_c";
  std::filesystem::create_symlink("loop.ini", drive / "test.ini");
  std::filesystem::create_symlink("test.ini", drive / "loop.ini");
  SetLastError(ERROR_SUCCESS);
  // Two links that point at each other can never reach a file. The write fails with
  // ERROR_CANT_RESOLVE_FILENAME and leaves the link in place.
  EXPECT_FALSE(WritePrivateProfileStringA("a", "k", "2", kFile));
  EXPECT_EQ(GetLastError(), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_TRUE(std::filesystem::is_symlink(drive / "test.ini"));
}

}  // namespace
