// The registry store on SQLite.
//
// Tables: keys (id, parent, name, fold, written) with the two hives as fixed rows 1 and 2 under parent 0;
// vals (seq, key, name, fold, type, data), seq giving the enumeration order; errlog, the error log.
// Ids come from AUTOINCREMENT and are never reused, so a stale RegKey can never reach a newer key.
#include "regstore.h"

#include "sysroot.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace kvplat {
namespace {

// Open sets this wait on file databases only, and then every statement waits up to this long for a
// lock before returning SQLITE_BUSY; OpenInMemory leaves SQLite's default, since its private
// database has no other connection.
constexpr int kBusyTimeoutMs = 5000;
constexpr int kBusyRetries = 12;  // on top of the time-out: a minute of contention before giving up

// The ids that the schema's INSERT OR IGNORE gives the two hive rows; Root maps LocalMachine to
// index 0 and CurrentUser to index 1, and DeleteKey refuses to delete either id.
constexpr std::int64_t kRootIds[] = {1, 2};

// The fold columns hold FoldRegName of the name, so UNIQUE(parent, fold) and UNIQUE(key, fold)
// keep names unique without regard to case, while name keeps the spelling as created. Every
// statement is IF NOT EXISTS or OR IGNORE, so running the script over an existing database keeps
// its rows.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  written INTEGER NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  key INTEGER NOT NULL,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
CREATE TABLE IF NOT EXISTS errlog(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  time INTEGER NOT NULL,
  source TEXT NOT NULL,
  major INTEGER NOT NULL,
  retry INTEGER NOT NULL,
  category INTEGER NOT NULL,
  error_code INTEGER NOT NULL,
  unique_value INTEGER NOT NULL,
  final_status INTEGER NOT NULL,
  sequence_number INTEGER NOT NULL,
  ioctl INTEGER NOT NULL,
  device_offset INTEGER NOT NULL,
  dump BLOB NOT NULL,
  strings BLOB NOT NULL);
INSERT OR IGNORE INTO keys(id, parent, name, fold, written) VALUES
  (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE', 0),
  (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER', 0);
)sql";

// The keys every machine has, created once with a new database.
constexpr const char* kStandardKeys[][2] = {
    {"HKLM", "SOFTWARE"},
    {"HKLM", "SYSTEM\\CurrentControlSet\\Control"},
    {"HKLM", "SYSTEM\\CurrentControlSet\\Enum"},
    {"HKLM", "SYSTEM\\CurrentControlSet\\Services"},
    {"HKCU", "Software"},
};
constexpr int kSchemaVersion = 1;

// Microseconds since the system clock's epoch, the unit kept in keys.written and errlog.time and
// read back by FromMicros.
std::int64_t NowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Converts microseconds back to the clock's duration. ToMicros truncates to whole microseconds, so
// a round trip loses any finer part.
std::chrono::system_clock::time_point FromMicros(std::int64_t micros) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(micros)));
}

std::int64_t ToMicros(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

// Name limits are counted in UTF-16 code units, not UTF-8 bytes. For example "é" is 2 bytes but 1
// unit, and a character outside the BMP is 4 bytes but 2 units.
std::uint32_t Utf16Length(std::string_view utf8) {
  return static_cast<std::uint32_t>(Utf8ToUtf16(utf8).size());
}

// Extended result codes keep the primary code in their low byte, so SQLITE_BUSY_SNAPSHOT (517, and
// 517 & 0xFF = 5) counts as SQLITE_BUSY and is retried.
bool IsBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// Splits a key path into its components; empty components and names that no key may have fail.
RegResult<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  // An empty path yields no parts, so Walk returns the base key itself.
  if (path.empty()) return parts;
  std::size_t start = 0;
  // For example "SYSTEM\\CurrentControlSet" splits into "SYSTEM" and "CurrentControlSet". A
  // doubled backslash, or a leading or trailing one, gives an empty part and fails with
  // InvalidName.
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    // kMaxRegKeyNameLength is checked for each component in UTF-16 units, not for the whole path.
    if (part.empty() || part.find('\0') != std::string_view::npos || Utf16Length(part) > kMaxRegKeyNameLength)
      return RegStatus::InvalidName;
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// Strings of an error-log entry, each zero-terminated, in one blob.
std::string JoinStrings(const std::vector<std::string>& strings) {
  // For example {"a","bc"} becomes a\0bc\0, 5 bytes; an empty list gives an empty blob.
  std::string out;
  for (const auto& text : strings) {
    out += text;
    out += '\0';
  }
  return out;
}

std::vector<std::string> SplitStrings(const void* data, int size) {
  std::vector<std::string> out;
  const char* text = static_cast<const char*>(data);
  std::string current;
  // Each zero byte ends one string, so a\0bc\0 gives {"a","bc"} and a\0\0 gives {"a",""}; bytes
  // after the last zero byte are not returned.
  for (int i = 0; i < size; ++i) {
    if (text[i] == '\0') {
      out.push_back(current);
      current.clear();
    } else {
      current += text[i];
    }
  }
  return out;
}

}  // namespace

// A prepared statement of the store, taken from the store's idle ones of the same text (or prepared
// when none is idle) and handed back, reset, when it goes.
class RegistryStore::Statement {
 public:
  // Pooled by SQL text in idleStatements_. Only one idle handle is taken, so two live Statements
  // with the same text get separate sqlite3_stmt handles, and both go back to the pool. Every
  // caller holds the store's lock_, which also guards the pool.
  Statement(RegistryStore& store, const char* sql) : store_(store), sql_(sql) {
    auto idle = store.idleStatements_.find(sql_);
    if (idle != store.idleStatements_.end() && !idle->second.empty()) {
      stmt_ = idle->second.back();
      idle->second.pop_back();
      return;
    }
    // On a pool miss the statement is prepared as persistent, a hint that it will be reused. A
    // failed prepare leaves stmt_ null and rc_ not OK, so Step returns that code and the
    // destructor pools nothing.
    rc_ = sqlite3_prepare_v3(store.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  }
  ~Statement() {
    if (stmt_ == nullptr) return;
    // Resetting ends any unfinished step before the handle is pooled. Clearing the bindings means
    // a later user that binds fewer parameters does not inherit old ones.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    store_.idleStatements_[sql_].push_back(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool prepared() const { return rc_ == SQLITE_OK; }

  Statement& Bind(int index, std::int64_t value) {
    // Bind errors are kept by Check instead of being returned, so calls can be chained; Step then
    // reports the first failing code without running the SQL.
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a view into a temporary,
    // such as a FoldRegName result, can be bound.
    Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBlob(int index, const void* data, std::size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    static const std::uint8_t kEmpty = 0;
    Check(sqlite3_bind_blob(stmt_, index, size ? data : &kEmpty, static_cast<int>(size), SQLITE_TRANSIENT));
    return *this;
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    // A failed prepare or bind stops here, so the SQL never runs with missing parameters.
    if (rc_ != SQLITE_OK) return rc_;
    return sqlite3_step(stmt_);
  }
  // Runs a statement that returns no rows.
  RegStatus Run() {
    const int rc = Step();
    // Only SQLITE_DONE maps to Ok, so a statement that yields a row also counts as a failure here.
    return rc == SQLITE_DONE ? RegStatus::Ok : RegStatus::StoreError;
  }

  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // A NULL column gives an empty string. The length comes from sqlite3_column_bytes, so embedded
    // zero bytes are kept.
    return text ? std::string(text, sqlite3_column_bytes(stmt_, column)) : std::string();
  }
  RegBytes Blob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    // A zero-length blob comes back as a null pointer, so both empty data and NULL give an empty
    // RegBytes.
    return data ? RegBytes(data, data + size) : RegBytes();
  }

 private:
  void Check(int rc) {
    // Only the first error is kept; later ones cannot overwrite it.
    if (rc_ == SQLITE_OK && rc != SQLITE_OK) rc_ = rc;
  }

  RegistryStore& store_;
  std::string sql_;
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// One transaction: BEGIN IMMEDIATE for writes (so a writer never has to upgrade a read lock and
// deadlock), a deferred BEGIN for reads. Rolled back unless committed.
class RegistryStore::Transaction {
 public:
  Transaction(sqlite3* db, bool write) : db_(db) {
    const char* begin = write ? "BEGIN IMMEDIATE" : "BEGIN";
    // Each BEGIN may itself wait up to the busy timeout. A busy result is retried up to
    // kBusyRetries times; any other failure gives up at once and leaves open_ false.
    for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
      const int rc = sqlite3_exec(db_, begin, nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) {
        open_ = true;
        return;
      }
      if (!IsBusy(rc)) return;
    }
  }
  ~Transaction() {
    // Runs on every early return, so a method that leaves before Commit undoes all of its writes.
    // A failed ROLLBACK is ignored.
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  bool open() const { return open_; }

  RegStatus Commit() {
    // After a failure that is not busy, or after the retries run out, open_ stays true and the
    // destructor rolls the transaction back.
    for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
      const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) {
        open_ = false;
        return RegStatus::Ok;
      }
      if (!IsBusy(rc)) break;
    }
    return RegStatus::StoreError;
  }

 private:
  sqlite3* db_;
  bool open_ = false;
};

const char* RegStatusText(RegStatus status) {
  switch (status) {
    case RegStatus::Ok: return "the operation completed";
    case RegStatus::NotFound: return "the key or value does not exist";
    case RegStatus::NoMoreItems: return "no more entries";
    case RegStatus::KeyDeleted: return "the key was deleted";
    case RegStatus::HasSubkeys: return "the key has subkeys";
    case RegStatus::InvalidName: return "the name is not valid";
    case RegStatus::AccessDenied: return "access is denied";
    case RegStatus::StoreError: return "the registry store failed";
  }
  // Every RegStatus enumerator has a case above; this text is for numbers outside the enumeration.
  return "unknown status";
}

const char* RegHiveName(RegHive hive) {
  // Any value other than LocalMachine names the current-user hive.
  return hive == RegHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::optional<std::pair<RegHive, std::string>> ParseRootedRegPath(std::string_view path) {
  struct Alias {
    const char* name;
    RegHive hive;
  };
  static constexpr Alias kAliases[] = {{"HKLM", RegHive::LocalMachine},
                                       {"HKEY_LOCAL_MACHINE", RegHive::LocalMachine},
                                       {"HKCU", RegHive::CurrentUser},
                                       {"HKEY_CURRENT_USER", RegHive::CurrentUser}};
  // For example "HKLM\\Software\\X" gives {LocalMachine, "Software\\X"}, and "HKCU" alone gives
  // {CurrentUser, ""}. The rest of the path is not checked here.
  const std::size_t slash = path.find('\\');
  const std::string head = FoldRegName(path.substr(0, slash));
  for (const auto& alias : kAliases) {
    if (head != alias.name) continue;
    return std::pair{alias.hive, slash == std::string_view::npos ? std::string() : std::string(path.substr(slash + 1))};
  }
  // A head that matches no alias, such as "HKEY_USERS" or an empty path, gives nullopt.
  return std::nullopt;
}

namespace {

// EROFS counts as access denied because a read-only file system cannot hold a store that must also
// be written.
bool IsAccessError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The database is its user's alone: made with mode 0600 (SQLite gives its -wal and -shm files the mode of
// the database), and an older one of this user, with its companions, closed to others.
RegStatus MakePrivate(const std::filesystem::path& path) {
  // If the file is absent, O_CREAT makes it with mode 0600, less any umask bits; an existing file
  // keeps its mode at this point.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return IsAccessError(errno) ? RegStatus::AccessDenied : RegStatus::StoreError;
  struct stat info {};
  // Permissions are narrowed only on files owned by the effective user. A file with another owner
  // is left as it is and Ok is still returned, so sqlite3_open_v2 decides access.
  const bool mine = ::fstat(fd, &info) == 0 && info.st_uid == ::geteuid();
  // For example a 0644 database has bits 044 inside 0077 and becomes 0600, while a 0600 file is
  // not touched. A failed fchmod is ignored.
  if (mine && (info.st_mode & 0077) != 0) ::fchmod(fd, 0600);
  ::close(fd);
  if (mine) {
    for (const char* suffix : {"-wal", "-shm"}) {
      const std::string companion = path.string() + suffix;
      // lstat does not follow a -wal or -shm that is a symbolic link, and only regular files with
      // the same owner are narrowed.
      if (::lstat(companion.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
          (info.st_mode & 0077) != 0)
        ::chmod(companion.c_str(), 0600);
    }
  }
  return RegStatus::Ok;
}

}  // namespace

// The store owns db from here on; its destructor closes the handle even when Open or OpenInMemory
// return early on a failure.
RegistryStore::RegistryStore(sqlite3* db) : db_(db) {}

RegistryStore::~RegistryStore() {
  // Pooled statements are finalized before the close. sqlite3_close_v2 postpones the close while
  // any statement is still unfinalized, rather than failing.
  for (auto& [sql, statements] : idleStatements_)
    for (sqlite3_stmt* statement : statements) sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

RegResult<std::shared_ptr<RegistryStore>> RegistryStore::Open(const std::filesystem::path& path) {
  std::error_code error;
  // A failure to create the directory is not reported here; MakePrivate's open then fails and
  // reports it.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  if (const RegStatus status = MakePrivate(path); status != RegStatus::Ok) return status;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  // Wrapped before rc is checked because sqlite3_open_v2 can return a handle even when it fails,
  // and the store's destructor must close that handle.
  std::shared_ptr<RegistryStore> store(new RegistryStore(db));
  // sqlite3_system_errno gives the OS errno of the failed open, which tells a permission problem
  // apart from other failures.
  if (rc != SQLITE_OK) return IsAccessError(sqlite3_system_errno(db)) ? RegStatus::AccessDenied : RegStatus::StoreError;
  // SQLite falls back to reading a database it may not write; a store is for writing too.
  if (sqlite3_db_readonly(db, "main") == 1) return RegStatus::AccessDenied;
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (store->Initialise() != RegStatus::Ok) return RegStatus::StoreError;
  return store;
}

// Each call gives a private, empty database with the same schema and standard keys, or null on any
// failure.
std::shared_ptr<RegistryStore> RegistryStore::OpenInMemory() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  std::shared_ptr<RegistryStore> store(new RegistryStore(db));
  if (store->Initialise() != RegStatus::Ok) return nullptr;
  return store;
}

RegStatus RegistryStore::Exec(const char* sql) {
  for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return RegStatus::Ok;
    if (!IsBusy(rc)) break;
  }
  return RegStatus::StoreError;
}

RegStatus RegistryStore::Initialise() {
  std::lock_guard guard(lock_);
  // WAL lets readers run beside a writer; NORMAL syncing keeps every commit once the call returns,
  // whatever happens to the process.
  if (Exec("PRAGMA journal_mode=WAL") != RegStatus::Ok) return RegStatus::StoreError;
  if (Exec("PRAGMA synchronous=NORMAL") != RegStatus::Ok) return RegStatus::StoreError;
  Transaction transaction(db_, true);
  if (!transaction.open()) return RegStatus::StoreError;
  {
    // The inner scope returns the statement to the pool before the script runs.
    Statement version(*this, "PRAGMA user_version");
    if (version.Step() != SQLITE_ROW) return RegStatus::StoreError;
    if (version.Int(0) >= kSchemaVersion) return transaction.Commit();
  }
  // Plain sqlite3_exec because the script holds several statements; it runs inside the open
  // transaction.
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return RegStatus::StoreError;
  for (const auto& [hive, path] : kStandardKeys) {
    // The hive rows exist only after the script's INSERT OR IGNORE, so this loop must follow it.
    // Walk creates each missing component in turn, for example SYSTEM, then CurrentControlSet,
    // then Control.
    const RegKey root = Root(std::string_view(hive) == "HKLM" ? RegHive::LocalMachine : RegHive::CurrentUser);
    if (!Walk(root, path, true, nullptr).ok()) return RegStatus::StoreError;
  }
  // Runs in the same transaction, so a crash before Commit leaves the version unchanged and the
  // next open repeats the whole setup.
  const std::string setVersion = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
  if (Exec(setVersion.c_str()) != RegStatus::Ok) return RegStatus::StoreError;
  return transaction.Commit();
}

// Reads nothing from the database, because the hive ids are fixed.
RegKey RegistryStore::Root(RegHive hive) { return RegKey{kRootIds[hive == RegHive::LocalMachine ? 0 : 1]}; }

RegStatus RegistryStore::KeyExists(RegKey key) {
  Statement query(*this, "SELECT 1 FROM keys WHERE id = ?1");
  query.Bind(1, key.id);
  const int rc = query.Step();
  if (rc == SQLITE_ROW) return RegStatus::Ok;
  // A missing row is reported as KeyDeleted, not NotFound.
  return rc == SQLITE_DONE ? RegStatus::KeyDeleted : RegStatus::StoreError;
}

RegResult<RegKey> RegistryStore::FindChild(RegKey parent, const std::string& fold) {
  // fold must already be FoldRegName of the name. UNIQUE(parent, fold) lets at most one row match.
  Statement query(*this, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  query.Bind(1, parent.id).Bind(2, fold);
  const int rc = query.Step();
  if (rc == SQLITE_ROW) return RegKey{query.Int(0)};
  return rc == SQLITE_DONE ? RegStatus::NotFound : RegStatus::StoreError;
}

RegStatus RegistryStore::Touch(RegKey key) {
  // A key with no row makes this UPDATE change nothing, and the call still returns Ok.
  Statement update(*this, "UPDATE keys SET written = ?2 WHERE id = ?1");
  update.Bind(1, key.id).Bind(2, NowMicros());
  return update.Run();
}

RegResult<RegKey> RegistryStore::Walk(RegKey base, std::string_view path, bool create, bool* created) {
  // Callers hold lock_ and an open transaction, and Walk commits nothing itself. The base is
  // checked first, so a deleted base gives KeyDeleted even for an empty path. For example, base
  // HKLM with path "SOFTWARE\\New" finds SOFTWARE, inserts New, stamps SOFTWARE and sets *created
  // to true.
  if (created) *created = false;
  auto parts = SplitKeyPath(path);
  if (!parts.ok()) return parts.status();
  if (const RegStatus status = KeyExists(base); status != RegStatus::Ok) return status;
  RegKey current = base;
  for (const auto& part : *parts) {
    const std::string fold = FoldRegName(part);
    auto child = FindChild(current, fold);
    if (child.ok()) {
      current = *child;
      // *created describes only the last component: it is false if that component already existed.
      if (created) *created = false;
      continue;
    }
    // With create false, a missing component gives NotFound; store errors are returned unchanged.
    if (child.status() != RegStatus::NotFound || !create) return child.status();
    Statement insert(*this, "INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
    insert.Bind(1, current.id).Bind(2, part).Bind(3, fold).Bind(4, NowMicros());
    if (insert.Run() != RegStatus::Ok) return RegStatus::StoreError;
    if (Touch(current) != RegStatus::Ok) return RegStatus::StoreError;
    // Read after Touch on purpose: an UPDATE leaves sqlite3_last_insert_rowid unchanged, so this
    // is still the new key's id.
    current = RegKey{sqlite3_last_insert_rowid(db_)};
    if (created) *created = true;
  }
  return current;
}

RegResult<RegKey> RegistryStore::OpenKey(RegKey base, std::string_view path) {
  std::lock_guard guard(lock_);
  // A read transaction lets every component lookup see one snapshot of the keys.
  Transaction transaction(db_, false);
  if (!transaction.open()) return RegStatus::StoreError;
  return Walk(base, path, false, nullptr);
}

RegResult<RegKey> RegistryStore::CreateKey(RegKey base, std::string_view path, bool* created) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, true);
  if (!transaction.open()) return RegStatus::StoreError;
  bool wasCreated = false;
  auto key = Walk(base, path, true, &wasCreated);
  if (!key.ok()) return key;
  if (const RegStatus status = transaction.Commit(); status != RegStatus::Ok) return status;
  // Copied out only after Commit succeeds, so *created is left untouched on any failure.
  if (created) *created = wasCreated;
  return key;
}

RegStatus RegistryStore::DeleteKey(RegKey base, std::string_view path, bool recursive) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, true);
  if (!transaction.open()) return RegStatus::StoreError;
  auto key = Walk(base, path, false, nullptr);
  if (!key.ok()) return key.status();
  if (std::find(std::begin(kRootIds), std::end(kRootIds), key->id) != std::end(kRootIds))
    return RegStatus::AccessDenied;
  // Without recursive, any child key makes the call fail before anything is removed; values alone
  // do not block the delete.
  if (!recursive) {
    Statement children(*this, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    children.Bind(1, key->id);
    const int rc = children.Step();
    if (rc == SQLITE_ROW) return RegStatus::HasSubkeys;
    if (rc != SQLITE_DONE) return RegStatus::StoreError;
  }
  // Read before the delete so the parent's write time can be stamped afterwards.
  Statement parent(*this, "SELECT parent FROM keys WHERE id = ?1");
  parent.Bind(1, key->id);
  if (parent.Step() != SQLITE_ROW) return RegStatus::StoreError;
  const RegKey parentKey{parent.Int(0)};

  // The CTE collects the key and all its descendants by following parent links. Values are deleted
  // first, while the key rows can still be walked, and then the keys. For example, deleting A with
  // child B and grandchild C removes the values of all three, then the three key rows.
  static const char* const kDeletes[] = {
      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
      "DELETE FROM vals WHERE key IN tree",
      "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) "
      "DELETE FROM keys WHERE id IN tree",
  };
  for (const char* sql : kDeletes) {
    Statement remove(*this, sql);
    remove.Bind(1, key->id);
    if (remove.Run() != RegStatus::Ok) return RegStatus::StoreError;
  }
  if (Touch(parentKey) != RegStatus::Ok) return RegStatus::StoreError;
  return transaction.Commit();
}

RegResult<std::string> RegistryStore::KeyName(RegKey key) {
  std::lock_guard guard(lock_);
  // A single query with no transaction; a missing key gives KeyDeleted.
  Statement query(*this, "SELECT name FROM keys WHERE id = ?1");
  query.Bind(1, key.id);
  const int rc = query.Step();
  if (rc == SQLITE_ROW) return query.Text(0);
  return rc == SQLITE_DONE ? RegStatus::KeyDeleted : RegStatus::StoreError;
}

RegResult<std::string> RegistryStore::KeyPath(RegKey key) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, false);
  if (!transaction.open()) return RegStatus::StoreError;
  std::string path;
  std::int64_t id = key.id;
  // For example a key SOFTWARE under hive row 1 gives "HKEY_LOCAL_MACHINE\\SOFTWARE". The hive
  // rows have parent 0, which ends the loop, and names are joined as created, not folded.
  while (id != 0) {
    Statement query(*this, "SELECT name, parent FROM keys WHERE id = ?1");
    query.Bind(1, id);
    const int rc = query.Step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? RegStatus::KeyDeleted : RegStatus::StoreError;
    path = path.empty() ? query.Text(0) : query.Text(0) + "\\" + path;
    id = query.Int(1);
  }
  return path;
}

RegResult<RegKeyInfo> RegistryStore::QueryKeyInfo(RegKey key) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, false);
  if (!transaction.open()) return RegStatus::StoreError;
  // Counts and maxima come from full scans of the key's subkeys and values. Lengths are in UTF-16
  // units and data size is in bytes; a key with no entries keeps RegKeyInfo's defaults.
  Statement self(*this, "SELECT written FROM keys WHERE id = ?1");
  self.Bind(1, key.id);
  const int rc = self.Step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? RegStatus::KeyDeleted : RegStatus::StoreError;
  RegKeyInfo info;
  info.lastWrite = FromMicros(self.Int(0));

  Statement subkeys(*this, "SELECT name FROM keys WHERE parent = ?1");
  subkeys.Bind(1, key.id);
  int step;
  while ((step = subkeys.Step()) == SQLITE_ROW) {
    ++info.subkeys;
    info.maxSubkeyNameLength = std::max(info.maxSubkeyNameLength, Utf16Length(subkeys.Text(0)));
  }
  if (step != SQLITE_DONE) return RegStatus::StoreError;

  Statement values(*this, "SELECT name, length(data) FROM vals WHERE key = ?1");
  values.Bind(1, key.id);
  while ((step = values.Step()) == SQLITE_ROW) {
    ++info.values;
    info.maxValueNameLength = std::max(info.maxValueNameLength, Utf16Length(values.Text(0)));
    // length() of a BLOB is its byte count, and Upsert always binds data as a blob, so for example
    // a REG_SZ "ab" stored as 6 bytes counts as 6.
    info.maxValueDataSize = std::max(info.maxValueDataSize, static_cast<std::uint32_t>(values.Int(1)));
  }
  if (step != SQLITE_DONE) return RegStatus::StoreError;
  return info;
}

RegResult<std::vector<std::string>> RegistryStore::SubkeyNames(RegKey key) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, false);
  if (!transaction.open()) return RegStatus::StoreError;
  if (const RegStatus status = KeyExists(key); status != RegStatus::Ok) return status;
  // Sorted by fold, so case does not affect the order; EnumSubkey uses the same order.
  Statement query(*this, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
  query.Bind(1, key.id);
  std::vector<std::string> names;
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) names.push_back(query.Text(0));
  if (rc != SQLITE_DONE) return RegStatus::StoreError;
  return names;
}

RegResult<std::string> RegistryStore::EnumSubkey(RegKey key, std::uint32_t index) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, false);
  if (!transaction.open()) return RegStatus::StoreError;
  if (const RegStatus status = KeyExists(key); status != RegStatus::Ok) return status;
  // Each call is its own transaction, so keys added or removed between calls can shift the
  // indices. An index at or past the count gives NoMoreItems.
  Statement query(*this, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  query.Bind(1, key.id).Bind(2, static_cast<std::int64_t>(index));
  const int rc = query.Step();
  if (rc == SQLITE_ROW) return query.Text(0);
  return rc == SQLITE_DONE ? RegStatus::NoMoreItems : RegStatus::StoreError;
}

RegResult<std::vector<RegValue>> RegistryStore::Values(RegKey key) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, false);
  if (!transaction.open()) return RegStatus::StoreError;
  if (const RegStatus status = KeyExists(key); status != RegStatus::Ok) return status;
  // seq follows insertion order. An upsert of an existing name updates that row in place and keeps
  // its seq, so rewriting a value keeps its position.
  Statement query(*this, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq");
  query.Bind(1, key.id);
  std::vector<RegValue> values;
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW)
    values.push_back(RegValue{query.Text(0), static_cast<RegType>(query.Int(1)), query.Blob(2)});
  if (rc != SQLITE_DONE) return RegStatus::StoreError;
  return values;
}

RegResult<RegValue> RegistryStore::EnumValue(RegKey key, std::uint32_t index) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, false);
  if (!transaction.open()) return RegStatus::StoreError;
  if (const RegStatus status = KeyExists(key); status != RegStatus::Ok) return status;
  Statement query(*this, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY seq LIMIT 1 OFFSET ?2");
  query.Bind(1, key.id).Bind(2, static_cast<std::int64_t>(index));
  const int rc = query.Step();
  if (rc == SQLITE_ROW) return RegValue{query.Text(0), static_cast<RegType>(query.Int(1)), query.Blob(2)};
  return rc == SQLITE_DONE ? RegStatus::NoMoreItems : RegStatus::StoreError;
}

RegResult<RegValue> RegistryStore::QueryValue(RegKey key, std::string_view name) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, false);
  if (!transaction.open()) return RegStatus::StoreError;
  if (const RegStatus status = KeyExists(key); status != RegStatus::Ok) return status;
  Statement query(*this, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
  // The folded name makes the lookup ignore case; the returned name is the spelling stored when
  // the value was created.
  query.Bind(1, key.id).Bind(2, FoldRegName(name));
  const int rc = query.Step();
  if (rc == SQLITE_ROW) return RegValue{query.Text(0), static_cast<RegType>(query.Int(1)), query.Blob(2)};
  return rc == SQLITE_DONE ? RegStatus::NotFound : RegStatus::StoreError;
}

// The caller has checked that the key exists and stamps its write time.
RegStatus RegistryStore::Upsert(RegKey key, std::string_view name, RegType type, std::span<const std::uint8_t> data) {
  // Checked in UTF-16 units; an empty name has length 0 and passes.
  if (Utf16Length(name) > kMaxRegValueNameLength) return RegStatus::InvalidName;
  // On a conflict only type and data change: name, fold and seq keep the values of the first
  // write.
  Statement upsert(*this,
                   "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                   "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  upsert.Bind(1, key.id).Bind(2, name).Bind(3, FoldRegName(name)).Bind(4, static_cast<std::int64_t>(type));
  upsert.BindBlob(5, data.data(), data.size());
  return upsert.Run() == RegStatus::Ok ? RegStatus::Ok : RegStatus::StoreError;
}

RegStatus RegistryStore::SetValue(RegKey key, std::string_view name, RegType type,
                                  std::span<const std::uint8_t> data) {
  // The data is copied into a batch of one, so a single write gets the same checks and transaction
  // as SetValues.
  const ValueWrite write{key, std::string(name), type, RegBytes(data.begin(), data.end())};
  return SetValues(std::span(&write, 1));
}

RegStatus RegistryStore::SetValues(std::span<const ValueWrite> writes) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, true);
  if (!transaction.open()) return RegStatus::StoreError;
  // Each key is looked up and stamped once per call: the write transaction holds the database's write
  // lock, so no process can delete a key between its check here and the commit.
  std::vector<RegKey> keys;
  // All writes commit together or none do: a failed check or upsert returns before Commit, and the
  // Transaction destructor rolls back the upserts already made.
  for (const ValueWrite& write : writes) {
    // The keys list gives one existence check and one Touch per distinct key; for example, three
    // writes to two keys cost two checks and two stamps.
    if (std::find(keys.begin(), keys.end(), write.key) == keys.end()) {
      if (const RegStatus status = KeyExists(write.key); status != RegStatus::Ok) return status;
      keys.push_back(write.key);
    }
    if (const RegStatus status = Upsert(write.key, write.name, write.type, write.data); status != RegStatus::Ok)
      return status;
  }
  for (const RegKey key : keys) {
    if (Touch(key) != RegStatus::Ok) return RegStatus::StoreError;
  }
  return transaction.Commit();
}

RegStatus RegistryStore::DeleteValue(RegKey key, std::string_view name) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, true);
  if (!transaction.open()) return RegStatus::StoreError;
  if (const RegStatus status = KeyExists(key); status != RegStatus::Ok) return status;
  Statement remove(*this, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  remove.Bind(1, key.id).Bind(2, FoldRegName(name));
  if (remove.Run() != RegStatus::Ok) return RegStatus::StoreError;
  // sqlite3_changes counts the rows removed by this DELETE. With none removed, NotFound is
  // returned and the key's write time is not changed.
  if (sqlite3_changes(db_) == 0) return RegStatus::NotFound;
  if (Touch(key) != RegStatus::Ok) return RegStatus::StoreError;
  return transaction.Commit();
}

RegStatus RegistryStore::AppendErrorLog(const ErrorLogRecord& record) {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, true);
  if (!transaction.open()) return RegStatus::StoreError;
  Statement insert(*this,
                   "INSERT INTO errlog(time, source, major, retry, category, error_code, unique_value, "
                   "final_status, sequence_number, ioctl, device_offset, dump, strings) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
  // record.sequence is not stored; seq comes from AUTOINCREMENT.
  const std::string strings = JoinStrings(record.strings);
  insert.Bind(1, ToMicros(record.time)).Bind(2, record.source).Bind(3, record.majorFunctionCode);
  insert.Bind(4, record.retryCount).Bind(5, record.eventCategory).Bind(6, record.errorCode);
  insert.Bind(7, record.uniqueErrorValue).Bind(8, record.finalStatus).Bind(9, record.sequenceNumber);
  insert.Bind(10, record.ioControlCode).Bind(11, record.deviceOffset);
  // dumpData is stored as raw 32-bit words in host byte order; for example three words give a
  // 12-byte blob.
  insert.BindBlob(12, record.dumpData.data(), record.dumpData.size() * sizeof(std::uint32_t));
  insert.BindBlob(13, strings.data(), strings.size());
  if (insert.Run() != RegStatus::Ok) return RegStatus::StoreError;
  return transaction.Commit();
}

RegResult<std::vector<ErrorLogRecord>> RegistryStore::ErrorLog() {
  std::lock_guard guard(lock_);
  // A single SELECT with no explicit transaction.
  Statement query(*this,
                  "SELECT seq, time, source, major, retry, category, error_code, unique_value, final_status, "
                  "sequence_number, ioctl, device_offset, dump, strings FROM errlog ORDER BY seq");
  std::vector<ErrorLogRecord> records;
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    ErrorLogRecord record;
    record.sequence = query.Int(0);
    record.time = FromMicros(query.Int(1));
    record.source = query.Text(2);
    // Each column was bound as int64 from a field of this record and is narrowed back to that
    // field's width.
    record.majorFunctionCode = static_cast<std::uint8_t>(query.Int(3));
    record.retryCount = static_cast<std::uint8_t>(query.Int(4));
    record.eventCategory = static_cast<std::uint16_t>(query.Int(5));
    record.errorCode = static_cast<std::uint32_t>(query.Int(6));
    record.uniqueErrorValue = static_cast<std::uint32_t>(query.Int(7));
    record.finalStatus = static_cast<std::int32_t>(query.Int(8));
    record.sequenceNumber = static_cast<std::uint32_t>(query.Int(9));
    record.ioControlCode = static_cast<std::uint32_t>(query.Int(10));
    record.deviceOffset = query.Int(11);
    const RegBytes dump = query.Blob(12);
    // The byte count divided by 4 rounds down, so for example a 10-byte dump gives 2 words.
    record.dumpData.resize(dump.size() / sizeof(std::uint32_t));
    if (!record.dumpData.empty()) std::memcpy(record.dumpData.data(), dump.data(), record.dumpData.size() * 4);
    const RegBytes strings = query.Blob(13);
    record.strings = SplitStrings(strings.data(), static_cast<int>(strings.size()));
    records.push_back(std::move(record));
  }
  if (rc != SQLITE_DONE) return RegStatus::StoreError;
  return records;
}

RegStatus RegistryStore::ClearErrorLog() {
  std::lock_guard guard(lock_);
  Transaction transaction(db_, true);
  if (!transaction.open()) return RegStatus::StoreError;
  // AUTOINCREMENT does not reuse seq numbers, so entries logged after a clear continue the old
  // sequence.
  Statement remove(*this, "DELETE FROM errlog");
  if (remove.Run() != RegStatus::Ok) return RegStatus::StoreError;
  return transaction.Commit();
}

namespace {

// The store SystemRegistry() returns: the system root's database, opened once, or one installed.
struct SystemStore {
  std::mutex lock;  // guards everything below
  std::shared_ptr<RegistryStore> cached;
  std::filesystem::path cachedPath;
  // The pid of the process that opened cached; a different getpid() means this process is a child
  // made by fork.
  pid_t cachedPid = 0;
  std::shared_ptr<RegistryStore> installed;  // a ScopedRegistryStore's
};

SystemStore& TheSystemStore() {
  // Allocated and never freed, so it outlives static destructors and stays usable during exit.
  static auto* store = new SystemStore;
  return *store;
}

}  // namespace

ScopedRegistryStore::ScopedRegistryStore(std::shared_ptr<RegistryStore> store) {
  SystemStore& s = TheSystemStore();
  std::lock_guard guard(s.lock);
  // The previous store is saved and restored by the destructor, so nested scopes unwind in reverse
  // order. A null store turns installation off for the scope, and SystemRegistry falls back to its
  // cached store.
  previous_ = std::exchange(s.installed, std::move(store));
}

ScopedRegistryStore::~ScopedRegistryStore() {
  SystemStore& s = TheSystemStore();
  std::lock_guard guard(s.lock);
  s.installed = std::move(previous_);
}

std::shared_ptr<RegistryStore> SystemRegistry() {
  SystemStore& s = TheSystemStore();
  auto& cached = s.cached;
  auto& cachedPath = s.cachedPath;
  auto& cachedPid = s.cachedPid;
  // A connection must not be used, nor closed, in a child made by fork: the child keeps the parent's
  // one alive and untouched and opens its own.
  static auto* inherited = new std::vector<std::shared_ptr<RegistryStore>>;
  std::unique_lock guard(s.lock);
  if (s.installed) return s.installed;
  // RegistryPath runs without the lock held, so installed is checked again after relocking in case
  // a scope changed it meanwhile.
  guard.unlock();
  const std::filesystem::path path = RegistryPath();
  guard.lock();
  if (s.installed) return s.installed;
  // In a fork child the parent's store moves to inherited, which leaves cached null, so a new
  // store is opened below.
  if (cached && cachedPid != getpid()) inherited->push_back(std::move(cached));
  // Reuse needs the same path and the file still in place; if the database file was removed, a new
  // one is opened.
  if (cached && cachedPath == path && std::filesystem::exists(path)) return cached;
  cachedPid = getpid();
  // Nothing is read from or written to a root another user could have laid out.
  if (std::string error; !CheckSystemRoot(true, &error)) {
    std::fprintf(stderr, "registry: %s\n", error.c_str());
    // A failed root check drops the cached store and returns null; the next call tries again.
    cached = nullptr;
    cachedPath.clear();
    return nullptr;
  }
  auto opened = RegistryStore::Open(path);
  // A failed open caches null; because cached is then null, the next call tries to open the store
  // again.
  cached = opened.ok() ? *opened : nullptr;
  cachedPath = path;
  return cached;
}

}  // namespace kvplat
