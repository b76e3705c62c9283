// What another local user meets: the root a program settles on when nothing names one, the check of a
// root someone else laid out, and the registry database's file modes.
//
// Another user is played by a forked child that switches to uid and gid 65534; only root can do that, so
// the cases that need it are skipped with the reason elsewhere.
#include "regstore.h"
#include "sysroot.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvplat {
namespace {

constexpr uid_t kOtherUser = 65534;

bool CanSwitchUser() { return ::geteuid() == 0; }

// Runs body in a forked child (as kOtherUser when asUser) and returns the text it produced; nullopt when
// the child could not run or switch.
std::optional<std::string> InChild(bool asUser, const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    if (asUser && (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)) _exit(2);
    const std::string text = body();
    const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(written ? 0 : 3);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

// A fresh folder like the temporary one (anyone may add to it, the sticky bit keeping each one's own),
// removed with what it holds.
class OpenFolder {
 public:
  OpenFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvother-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
    ::chmod(path_.c_str(), 01777);
  }
  ~OpenFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string Mode(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  char text[16];
  std::snprintf(text, sizeof text, "%04o uid %u", static_cast<unsigned>(info.st_mode & 07777),
                static_cast<unsigned>(info.st_uid));
  return text;
}

struct RootCase {
  const char* what;
  // Lays out the folder (as the test's user) before the child runs; the child's root is then expected at
  // folder/expectedRoot.
  std::function<void(const std::filesystem::path& folder, uid_t user)> layOut;
  std::vector<std::pair<const char*, const char*>> environment;  // set under the folder; the others unset
  const char* expectedRoot;
  const char* refusal;  // part of the message, or nullptr when the root is accepted
  bool needsOtherOwner = false;
};

void MakeDirectory(const std::filesystem::path& path, mode_t mode, uid_t owner) {
  ::mkdir(path.c_str(), mode);
  ::chmod(path.c_str(), mode);
  if (::geteuid() == 0) ::chown(path.c_str(), owner, owner);
}

TEST(PrivateRoot, APredictableRootMustBeTheUsersOwnAndClosedAndAChosenOneTheUsersOwn) {
  const bool asOther = CanSwitchUser();
  const uid_t user = asOther ? kOtherUser : ::geteuid();
  const std::string fallback = "korvanta-" + std::to_string(user);
  const RootCase cases[] = {
      {"the fallback is made when missing", [](const auto&, uid_t) {}, {}, fallback.c_str(), nullptr},
      {"the fallback made first by another user",
       [&](const auto& folder, uid_t) { MakeDirectory(folder / fallback, 0777, 0); }, {}, fallback.c_str(),
       "it belongs to another user (uid 0)", true},
      {"the user's own fallback open to others",
       [&](const auto& folder, uid_t owner) { MakeDirectory(folder / fallback, 0755, owner); }, {}, fallback.c_str(),
       "other users may reach it (mode 0755); chmod 700"},
      {"a link in the fallback's place",
       [&](const auto& folder, uid_t owner) {
         MakeDirectory(folder / "elsewhere", 0700, owner);
         std::filesystem::create_symlink(folder / "elsewhere", folder / fallback);
       },
       {}, fallback.c_str(), "it is a link"},
      {"a file in the fallback's place",
       [&](const auto& folder, uid_t owner) {
         ::close(::open((folder / fallback).c_str(), O_CREAT | O_WRONLY, 0600));
         if (::geteuid() == 0) ::chown((folder / fallback).c_str(), owner, owner);
       },
       {}, fallback.c_str(), "it is not a directory"},
      {"the runtime folder before the temporary one",
       [](const auto& folder, uid_t owner) { MakeDirectory(folder / "runtime", 0700, owner); },
       {{"XDG_RUNTIME_DIR", "runtime"}}, "runtime/korvanta", nullptr},
      {"a chosen root of another user",
       [](const auto& folder, uid_t) { MakeDirectory(folder / "chosen", 0700, 0); }, {{"KORVANTA_ROOT", "chosen"}},
       "chosen", "it belongs to another user (uid 0)", true},
      {"a chosen root anyone may change",
       [](const auto& folder, uid_t owner) { MakeDirectory(folder / "chosen", 0777, owner); },
       {{"KORVANTA_ROOT", "chosen"}}, "chosen", "other users may change it (mode 0777); chmod o-w"},
      {"a chosen root others may read", [](const auto& folder, uid_t owner) { MakeDirectory(folder / "chosen", 0755, owner); },
       {{"KORVANTA_ROOT", "chosen"}}, "chosen", nullptr},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsOtherOwner && !asOther) {
      std::printf("skipped \"%s\": laying out a directory of another user needs root\n", c.what);
      continue;
    }
    OpenFolder folder;
    ASSERT_FALSE(folder.path().empty());
    c.layOut(folder.path(), user);
    const std::optional<std::string> outcome = InChild(asOther, [&] {
      for (const char* name : {"KORVANTA_ROOT", "XDG_DATA_HOME", "HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
      ::setenv("TMPDIR", folder.path().c_str(), 1);
      for (const auto& [name, under] : c.environment) ::setenv(name, (folder.path() / under).c_str(), 1);
      std::string error;
      return CheckSystemRoot(true, &error) ? "ok " + SystemRoot().string() : error;
    });
    ASSERT_TRUE(outcome) << "the child did not run";
    const std::filesystem::path root = folder.path() / c.expectedRoot;
    if (!c.refusal) {
      EXPECT_EQ(*outcome, "ok " + root.string());
      if (c.environment.empty() || std::string(c.environment[0].first) != "KORVANTA_ROOT") {
        EXPECT_EQ(Mode(root), "0700 uid " + std::to_string(user));
      }
      continue;
    }
    EXPECT_EQ(outcome->rfind("refusing the system root " + root.string() + ": ", 0), 0u) << *outcome;
    EXPECT_NE(outcome->find(c.refusal), std::string::npos) << *outcome;
    EXPECT_NE(outcome->find("choose a root of your own with --root DIR or KORVANTA_ROOT"), std::string::npos)
        << *outcome;
  }
}

TEST(PrivateRoot, TheRegistryDatabaseAndItsCompanionsAreTheUsersAlone) {
  ScopedSystemRoot root;
  {
    auto store = SystemRegistry();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->SetValue(*store->CreateKey(RegistryStore::Root(RegHive::CurrentUser), "Software\\Korvanta"), "Secret",
                              RegType::Dword, RegDwordData(7)),
              RegStatus::Ok);
    const std::string user = " uid " + std::to_string(::geteuid());
    for (const char* file : {"registry.db", "registry.db-wal", "registry.db-shm"})
      EXPECT_EQ(Mode(root.path() / file), "0600" + user) << file;
  }

  // A database an older version left readable is closed when it is opened.
  OpenFolder folder;
  const std::filesystem::path older = folder.path() / "older.db";
  ASSERT_TRUE(RegistryStore::Open(older).ok());
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path file = older.string() + suffix;
    if (std::filesystem::exists(file)) ::chmod(file.c_str(), 0644);
  }
  if (CanSwitchUser()) {
    // Another user may not write to it, and is told so.
    const std::optional<std::string> outcome = InChild(true, [&] {
      auto opened = RegistryStore::Open(older);
      return std::string(opened.ok() ? "opened" : RegStatusText(opened.status()));
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, RegStatusText(RegStatus::AccessDenied));
  } else {
    std::printf("skipped another user's open of the database: switching users needs root\n");
  }
  ASSERT_TRUE(RegistryStore::Open(older).ok());
  EXPECT_EQ(Mode(older).substr(0, 4), "0600");
}

}  // namespace
}  // namespace kvplat
