// The registry store: one SQLite database in the system root that holds the hives
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, and the system error log beside them.
//
// Keys keep the case they were created with; lookups of key and value names ignore case (FoldRegName).
// Value data is kept in the byte form described in regdata.h. The default value of a key is the value
// with the empty name. Several processes may use one database at once: it runs in WAL mode with a busy
// time-out and retries; every write is one transaction, committed before the call returns, so a process
// that is killed loses nothing that a call had acknowledged (a power failure may lose the last ones).
//
// A RegistryStore object is safe to share between threads. A RegKey is a plain reference to a key; when
// the key is deleted (by anyone) the reference goes stale and every use answers RegStatus::KeyDeleted.
#pragma once

#include "regdata.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kvplat {

enum class RegHive { LocalMachine, CurrentUser };

enum class RegStatus {
  Ok,
  NotFound,      // the key or value does not exist
  NoMoreItems,   // an enumeration index past the end
  KeyDeleted,    // the referenced key was deleted after it was opened
  HasSubkeys,    // a non-recursive delete of a key that has subkeys
  InvalidName,   // an empty path component, a name too long, a NUL in a key name
  AccessDenied,  // deleting a hive's root
  StoreError,    // the database failed: cannot open, I/O error, still busy after the retries
};

// A short English text for messages ("the key or value does not exist").
const char* RegStatusText(RegStatus status);

// A result or the status that prevented it.
template <class T>
class RegResult {
 public:
  RegResult(T value) : status_(RegStatus::Ok), value_(std::move(value)) {}
  RegResult(RegStatus status) : status_(status) {}

  bool ok() const { return status_ == RegStatus::Ok; }
  RegStatus status() const { return status_; }
  T& value() { return value_; }
  const T& value() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }

 private:
  RegStatus status_;
  T value_{};
};

// A reference to a key of a store.
struct RegKey {
  std::int64_t id = 0;
  bool operator==(const RegKey&) const = default;
};

struct RegKeyInfo {
  std::uint32_t subkeys = 0;
  std::uint32_t maxSubkeyNameLength = 0;  // in UTF-16 units, without a terminator
  std::uint32_t values = 0;
  std::uint32_t maxValueNameLength = 0;   // in UTF-16 units, without a terminator
  std::uint32_t maxValueDataSize = 0;     // in bytes
  std::chrono::system_clock::time_point lastWrite;
};

// One entry of the system error log, as a driver wrote it.
struct ErrorLogRecord {
  std::int64_t sequence = 0;  // assigned by the store, rising
  std::chrono::system_clock::time_point time;
  std::string source;  // the driver's name
  std::uint8_t majorFunctionCode = 0;
  std::uint8_t retryCount = 0;
  std::uint16_t eventCategory = 0;
  std::uint32_t errorCode = 0;
  std::uint32_t uniqueErrorValue = 0;
  std::int32_t finalStatus = 0;
  std::uint32_t sequenceNumber = 0;
  std::uint32_t ioControlCode = 0;
  std::int64_t deviceOffset = 0;
  std::vector<std::uint32_t> dumpData;
  std::vector<std::string> strings;  // UTF-8

  bool operator==(const ErrorLogRecord&) const = default;
};

// Limits of names, as Windows has them (in UTF-16 units).
inline constexpr std::size_t kMaxRegKeyNameLength = 255;
inline constexpr std::size_t kMaxRegValueNameLength = 16383;

class RegistryStore {
 public:
  // Opens (and creates when missing, with its folder and the standard keys below) the database at path.
  static RegResult<std::shared_ptr<RegistryStore>> Open(const std::filesystem::path& path);
  // A private store in memory, for tests. Like a new database it holds the two hives and the standard
  // keys HKLM\SOFTWARE, HKLM\SYSTEM\CurrentControlSet\{Control,Enum,Services} and HKCU\Software.
  static std::shared_ptr<RegistryStore> OpenInMemory();

  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  static RegKey Root(RegHive hive);

  // Keys. path is relative to base: components separated by single backslashes; an empty path means
  // base itself. CreateKey creates every missing key on the way; created tells whether the last one
  // was new. DeleteKey removes the key with its values; with recursive false a key with subkeys is
  // left alone (HasSubkeys).
  RegResult<RegKey> OpenKey(RegKey base, std::string_view path);
  RegResult<RegKey> CreateKey(RegKey base, std::string_view path, bool* created = nullptr);
  RegStatus DeleteKey(RegKey base, std::string_view path, bool recursive);

  // The key's own name as created, and its full path from the hive ("HKEY_LOCAL_MACHINE\\SYSTEM\\...").
  RegResult<std::string> KeyName(RegKey key);
  RegResult<std::string> KeyPath(RegKey key);
  RegResult<RegKeyInfo> QueryKeyInfo(RegKey key);

  // Subkeys in case-insensitive name order; values in the order they were first set.
  RegResult<std::vector<std::string>> SubkeyNames(RegKey key);
  RegResult<std::string> EnumSubkey(RegKey key, std::uint32_t index);
  RegResult<std::vector<RegValue>> Values(RegKey key);
  RegResult<RegValue> EnumValue(RegKey key, std::uint32_t index);

  // Values. A name that differs only in case addresses the same value; overwriting keeps the name's
  // original case and the value's place in the enumeration order.
  RegResult<RegValue> QueryValue(RegKey key, std::string_view name);
  RegStatus SetValue(RegKey key, std::string_view name, RegType type, std::span<const std::uint8_t> data);
  // One write of SetValues.
  struct ValueWrite {
    RegKey key;
    std::string name;
    RegType type = RegType::None;
    RegBytes data;
  };
  // Sets the values in one transaction: every one of them, or (with the status of the first that
  // fails) none. A process killed meanwhile leaves all of them or none.
  RegStatus SetValues(std::span<const ValueWrite> writes);
  RegStatus DeleteValue(RegKey key, std::string_view name);

  // The system error log.
  RegStatus AppendErrorLog(const ErrorLogRecord& record);
  RegResult<std::vector<ErrorLogRecord>> ErrorLog();
  RegStatus ClearErrorLog();

 private:
  class Statement;
  class Transaction;

  explicit RegistryStore(sqlite3* db);
  RegStatus Initialise();
  RegStatus Exec(const char* sql);
  RegStatus KeyExists(RegKey key);
  RegResult<RegKey> Walk(RegKey base, std::string_view path, bool create, bool* created);
  RegResult<RegKey> FindChild(RegKey parent, const std::string& fold);
  RegStatus Touch(RegKey key);
  RegStatus Upsert(RegKey key, std::string_view name, RegType type, std::span<const std::uint8_t> data);

  std::mutex lock_;  // guards db_, idleStatements_ and every statement run on it
  sqlite3* db_;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idleStatements_;  // prepared, by SQL text
};

// Splits "HKLM\\SYSTEM\\..." (or HKEY_LOCAL_MACHINE, HKCU, HKEY_CURRENT_USER; any case) into the hive
// and the path below it. nullopt for an unknown hive.
std::optional<std::pair<RegHive, std::string>> ParseRootedRegPath(std::string_view path);
// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER".
const char* RegHiveName(RegHive hive);

// The store of the system root in force (RegistryPath()), opened once and reopened when the root
// changes (a test's ScopedSystemRoot) and in a child made by fork, which never uses the parent's
// connection. Null when the database cannot be opened.
std::shared_ptr<RegistryStore> SystemRegistry();

// While it lives, SystemRegistry() returns store (for example one from RegistryStore::OpenInMemory())
// in place of the system root's database: for a test or fuzz process whose runs need no registry on
// disk. The store installed before comes back when it goes; they nest like scopes.
class ScopedRegistryStore {
 public:
  explicit ScopedRegistryStore(std::shared_ptr<RegistryStore> store);
  ~ScopedRegistryStore();
  ScopedRegistryStore(const ScopedRegistryStore&) = delete;
  ScopedRegistryStore& operator=(const ScopedRegistryStore&) = delete;

 private:
  std::shared_ptr<RegistryStore> previous_;
};

}  // namespace kvplat
