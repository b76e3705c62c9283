// The kernel's registry routines on the registry store.
//
// A key handle holds the store it was opened in, the key and the access granted; the store stays open as
// long as a handle needs it, even when a test replaces the system root meanwhile.
#include "registry.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "failure.h"
#include "irql.h"
#include "ob.h"
#include "pool.h"
#include "regstore.h"

namespace kvplat::km {
namespace {

// StoreDirect allocates the buffer of an empty UNICODE_STRING with this tag. Freeing it through
// ExFreePoolWithTag with any other tag is reported as a tag mismatch.
constexpr ULONG kStringTag = PoolTag("Strg");  // the tag RtlFreeUnicodeString frees

// A registry transaction: the writes made through its keys, applied to the store when it commits.
struct TransactionObject {
  std::mutex lock;  // guards everything below
  // EndTransaction clears this once. After that, writes and a second commit or rollback get
  // STATUS_TRANSACTION_NOT_ACTIVE.
  bool active = true;
  std::shared_ptr<RegistryStore> store;  // of the first write; writes to another store are refused
  // Writes are queued in the order the ZwSetValueKey calls came, and the commit hands them to
  // SetValues as one batch.
  std::vector<RegistryStore::ValueWrite> writes;
};

// The shared_ptr keeps the store alive as long as the handle. access has already passed through
// MapKeyAccess, so checks test specific KEY_ bits only.
struct KeyObject {
  std::shared_ptr<RegistryStore> store;
  RegKey key;
  ACCESS_MASK access;
  std::shared_ptr<TransactionObject> transaction;  // null for a key opened outside a transaction
};

// Where a name resolves to: a store, the key names start from, and the path below it (UTF-8).
struct KeyLocation {
  std::shared_ptr<RegistryStore> store;
  RegKey base;
  std::string path;
};

// When the IRQL is above PASSIVE_LEVEL, the assertion reports it and the caller returns
// STATUS_INVALID_DEVICE_STATE without touching the store.
bool AtPassive(const char* routine) {
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) return true;
  AssertIrqlAtMost(PASSIVE_LEVEL, routine);
  return false;
}

NTSTATUS ToStatus(RegStatus status) {
  switch (status) {
    case RegStatus::Ok: return STATUS_SUCCESS;
    case RegStatus::NotFound: return STATUS_OBJECT_NAME_NOT_FOUND;
    case RegStatus::NoMoreItems: return STATUS_NO_MORE_ENTRIES;
    case RegStatus::KeyDeleted: return STATUS_KEY_DELETED;
    case RegStatus::HasSubkeys: return STATUS_CANNOT_DELETE;
    case RegStatus::InvalidName: return STATUS_OBJECT_NAME_INVALID;
    case RegStatus::AccessDenied: return STATUS_ACCESS_DENIED;
    case RegStatus::StoreError: return STATUS_REGISTRY_IO_FAILED;
  }
  // Reached only for a RegStatus outside the listed cases.
  return STATUS_UNSUCCESSFUL;
}

ACCESS_MASK MapKeyAccess(ACCESS_MASK access) {
  // Generic bits are kept, and the specific rights they stand for are added. For example,
  // GENERIC_READ gains KEY_READ and with it KEY_QUERY_VALUE, which ZwQueryValueKey checks.
  if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) access |= KEY_ALL_ACCESS;
  if (access & GENERIC_READ) access |= KEY_READ;
  if (access & GENERIC_WRITE) access |= KEY_WRITE;
  return access;
}

std::u16string_view View(PCUNICODE_STRING text) {
  if (!text || !text->Buffer) return {};
  // Length counts bytes, and the division drops an odd last byte: Length 10 gives 5 units. No
  // terminator is needed.
  return {text->Buffer, static_cast<std::size_t>(text->Length / sizeof(WCHAR))};
}

// Unlike the counted form, this one needs a terminated string.
std::u16string_view View(PCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // Both sides are folded in UTF-8 through FoldRegName, so the comparison ignores case the way the
  // store's names do.
  return FoldRegName(Utf16ToUtf8(text.substr(0, prefix.size()))) == FoldRegName(Utf16ToUtf8(prefix));
}

std::shared_ptr<KeyObject> KeyFromHandle(HANDLE handle) {
  // Callers treat a null result as STATUS_INVALID_HANDLE.
  return std::static_pointer_cast<KeyObject>(LookupHandle(handle, HandleKind::Key));
}

// Resolves an absolute \Registry\Machine\... or \Registry\User\... name.
NTSTATUS ResolveAbsolute(std::u16string_view name, KeyLocation& location) {
  struct Hive {
    std::u16string_view prefix;
    RegHive hive;
  };
  static constexpr Hive kHives[] = {{u"\\Registry\\Machine", RegHive::LocalMachine},
                                    {u"\\Registry\\User", RegHive::CurrentUser}};
  if (name.empty() || name[0] != u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  for (const auto& hive : kHives) {
    if (!StartsWithNoCase(name, hive.prefix)) continue;
    std::u16string_view rest = name.substr(hive.prefix.size());
    // The prefix must end at a component boundary: "\Registry\Machinery" matches the text
    // "\Registry\Machine", but its rest "ry" does not start with a backslash, so it is skipped.
    if (!rest.empty() && rest[0] != u'\\') continue;
    // "\Registry\Machine\SYSTEM" gives the path "SYSTEM". "\Registry\Machine" alone gives an empty
    // path, which names the hive root.
    if (!rest.empty()) rest.remove_prefix(1);
    // The current system store is captured here, and the handle then made from this location keeps
    // using it even if the root is replaced.
    location.store = SystemRegistry();
    if (!location.store) return STATUS_REGISTRY_IO_FAILED;
    location.base = RegistryStore::Root(hive.hive);
    location.path = Utf16ToUtf8(rest);
    return STATUS_SUCCESS;
  }
  // A rooted name that lies under neither hive.
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ResolveAttributes(POBJECT_ATTRIBUTES attributes, KeyLocation& location) {
  if (!attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
  // An odd byte length is refused here, where View would silently drop the last byte.
  if (attributes->ObjectName->Length % sizeof(WCHAR)) return STATUS_OBJECT_NAME_INVALID;
  const std::u16string_view name = View(attributes->ObjectName);
  if (!attributes->RootDirectory) return ResolveAbsolute(name, location);
  const auto root = KeyFromHandle(attributes->RootDirectory);
  if (!root) return STATUS_INVALID_HANDLE;
  // A name relative to a root key may not itself be rooted.
  if (!name.empty() && name[0] == u'\\') return STATUS_OBJECT_PATH_SYNTAX_BAD;
  // Relative names resolve in the root key's own store rather than SystemRegistry, so they follow
  // the store that handle was opened in.
  location = KeyLocation{root->store, root->key, Utf16ToUtf8(name)};
  return STATUS_SUCCESS;
}

HANDLE InsertKeyHandle(const KeyLocation& location, RegKey key, ACCESS_MASK access,
                       std::shared_ptr<TransactionObject> transaction = nullptr) {
  // The close routine only reports success. The KeyObject, with its store and transaction, lives
  // as long as the handle table holds it.
  return InsertHandle(HandleKind::Key,
                      std::make_shared<KeyObject>(KeyObject{location.store, key, MapKeyAccess(access), std::move(transaction)}),
                      [] { return STATUS_SUCCESS; });
}

std::shared_ptr<TransactionObject> TransactionFromHandle(HANDLE handle) {
  return std::static_pointer_cast<TransactionObject>(LookupHandle(handle, HandleKind::Transaction));
}

// Splits "a\b\c" into "a\b" and "c"; a name without a backslash has an empty parent.
std::pair<std::string, std::string> SplitLast(const std::string& path) {
  // A trailing backslash gives an empty leaf: "a\" splits into "a" and "".
  const std::size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Opens the key of location; with create, creates its last component when the parent exists.
NTSTATUS OpenLocation(const KeyLocation& location, bool create, RegKey& key, bool* created) {
  if (created) *created = false;
  auto existing = location.store->OpenKey(location.base, location.path);
  if (existing.ok()) {
    key = *existing;
    return STATUS_SUCCESS;
  }
  // Only a NotFound with create goes on. Other errors, such as KeyDeleted, are returned as they
  // are.
  if (!create || existing.status() != RegStatus::NotFound) return ToStatus(existing.status());
  // Only the last component is created. For "a\b" with "a" missing, the parent open fails and
  // ZwCreateKey returns STATUS_OBJECT_NAME_NOT_FOUND.
  const auto [parentPath, leaf] = SplitLast(location.path);
  auto parent = location.store->OpenKey(location.base, parentPath);
  if (!parent.ok()) return ToStatus(parent.status());
  auto made = location.store->CreateKey(*parent, leaf, created);
  if (!made.ok()) return ToStatus(made.status());
  key = *made;
  return STATUS_SUCCESS;
}

// ---- The RtlXxxRegistry routines' base keys ----------------------------------------------------------------
NTSTATUS ResolveRelative(ULONG relativeTo, PCWSTR path, KeyLocation& location) {
  // The low part chooses the base, while HANDLE and OPTIONAL are flags.
  const ULONG base = relativeTo & ~(RTL_REGISTRY_HANDLE | RTL_REGISTRY_OPTIONAL);
  // With RTL_REGISTRY_HANDLE, path carries a key handle, not text, and the location is that key
  // itself with an empty path.
  if (relativeTo & RTL_REGISTRY_HANDLE) {
    const auto key = KeyFromHandle(const_cast<PWSTR>(path));
    if (!key) return STATUS_INVALID_HANDLE;
    location = KeyLocation{key->store, key->key, std::string()};
    return STATUS_SUCCESS;
  }
  // Indexed by the base value, in the order of the RTL_REGISTRY_ constants. Entry 0 is
  // RTL_REGISTRY_ABSOLUTE, which is handled before the table is read.
  static constexpr std::u16string_view kBases[] = {
      u"",
      u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services",
      u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control",
      u"\\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
      u"\\Registry\\Machine\\HARDWARE\\DEVICEMAP",
      u"\\Registry\\User",
  };
  if (base >= RTL_REGISTRY_MAXIMUM) return STATUS_INVALID_PARAMETER;
  const std::u16string_view relative = View(path);
  if (base == RTL_REGISTRY_ABSOLUTE) return ResolveAbsolute(relative, location);
  std::u16string full(kBases[base]);
  if (!relative.empty()) {
    // Relative to RTL_REGISTRY_SERVICES, both "Drv" and "\Drv" give
    // "\Registry\Machine\SYSTEM\CurrentControlSet\Services\Drv".
    if (relative[0] != u'\\') full += u'\\';
    full += relative;
  }
  return ResolveAbsolute(full, location);
}

NTSTATUS OpenRelative(ULONG relativeTo, PCWSTR path, bool create, KeyLocation& location, RegKey& key) {
  const NTSTATUS status = ResolveRelative(relativeTo, path, location);
  if (!NT_SUCCESS(status)) return status;
  return OpenLocation(location, create, key, nullptr);
}

// ---- RtlQueryRegistryValues ---------------------------------------------------------------------------------
bool IsStringType(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The length of default data given with DefaultLength 0: a terminated string, or a double-terminated list.
ULONG DefaultDataLength(ULONG type, PVOID data) {
  if (!data) return 0;
  const auto* text = static_cast<const WCHAR*>(data);
  // "ab" gives (2 + 1) * 2 = 6 bytes, terminator included.
  if (type == REG_SZ || type == REG_EXPAND_SZ) return static_cast<ULONG>((std::u16string_view(text).size() + 1) * sizeof(WCHAR));
  if (type == REG_MULTI_SZ) {
    std::size_t units = 0;
    while (text[units] != 0 || text[units + 1] != 0) ++units;
    // The scan stops at the first pair of zero units. For "a\0b\0\0" it stops at units 3, giving
    // (3 + 2) * 2 = 10 bytes, which is the whole list.
    return static_cast<ULONG>((units + 2) * sizeof(WCHAR));
  }
  return 0;
}

// The type a direct entry expects, or REG_NONE when it names none.
ULONG ExpectedType(const RTL_QUERY_REGISTRY_TABLE& entry) {
  // With TYPECHECK, the expected type sits in the high bits. Otherwise it is the default's own
  // type, so a stored value of another type is treated as missing and the default applies.
  // REG_NONE accepts any type.
  if (entry.Flags & RTL_QUERY_REGISTRY_TYPECHECK) return entry.DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
  return entry.DefaultType & 0x00FFFFFF;
}

NTSTATUS StoreDirect(const RTL_QUERY_REGISTRY_TABLE& entry, ULONG type, const void* data, ULONG length) {
  // Every direct entry writes through EntryContext.
  if (!entry.EntryContext) return STATUS_INVALID_PARAMETER;
  if (IsStringType(type)) {
    if (entry.Flags & RTL_QUERY_REGISTRY_NOSTRING) return STATUS_OBJECT_TYPE_MISMATCH;
    auto* target = static_cast<PUNICODE_STRING>(entry.EntryContext);
    // The counted string leaves out the terminating zero the data carries.
    ULONG bytes = length & ~1u;
    // bytes is the length rounded down to even. For data "ab\0" of length 6, the last unit is
    // zero, so bytes becomes 4. REG_MULTI_SZ keeps its terminators.
    if (type != REG_MULTI_SZ && bytes >= sizeof(WCHAR) && static_cast<const WCHAR*>(data)[bytes / 2 - 1] == 0)
      bytes -= sizeof(WCHAR);
    // Length and MaximumLength are USHORT, so the text plus a terminator must fit in 0xFFFF.
    if (bytes + sizeof(WCHAR) > 0xFFFF) return STATUS_BUFFER_TOO_SMALL;
    // A null Buffer asks for an allocation sized to the text plus a terminator; the caller frees
    // it with the string tag.
    if (!target->Buffer) {
      auto* buffer = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
      if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
      target->Buffer = buffer;
      target->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes > target->MaximumLength) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(target->Buffer, data, bytes);
    target->Length = static_cast<USHORT>(bytes);
    if (bytes + sizeof(WCHAR) <= target->MaximumLength) target->Buffer[bytes / 2] = 0;
    return STATUS_SUCCESS;
  }
  // Data of up to 4 bytes, such as a REG_DWORD, is copied straight into EntryContext. Zero-length
  // data leaves it untouched.
  if (length <= sizeof(ULONG)) {
    if (length) std::memcpy(entry.EntryContext, data, length);
    return STATUS_SUCCESS;
  }
  // Longer data needs the first LONG of EntryContext to hold the negated buffer size: -16 allows
  // up to 16 bytes, and zero or a positive value is too small. The data then overwrites that size
  // field.
  LONG room = 0;
  std::memcpy(&room, entry.EntryContext, sizeof room);
  if (room >= 0 || static_cast<ULONG>(-static_cast<LONGLONG>(room)) < length) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(entry.EntryContext, data, length);
  return STATUS_SUCCESS;
}

// name is taken by value, so name.data() yields a writable, terminated PWSTR for the routine.
NTSTATUS CallRoutine(const RTL_QUERY_REGISTRY_TABLE& entry, std::u16string name, ULONG type, const void* data,
                     ULONG length, PVOID context) {
  auto* mutableData = const_cast<void*>(data);
  // Apart from REG_MULTI_SZ without NOEXPAND, the routine gets the value in one call with its type
  // as stored.
  if (type != REG_MULTI_SZ || (entry.Flags & RTL_QUERY_REGISTRY_NOEXPAND))
    return entry.QueryRoutine(name.data(), type, mutableData, length, context, entry.EntryContext);
  // One call per string of the list, each with its terminator.
  const auto* text = static_cast<const WCHAR*>(data);
  const std::size_t units = length / sizeof(WCHAR);
  // The loop stops at an empty string or at the end of the data. For "a\0bc\0\0" (12 bytes), the
  // calls get "a" with 4 bytes and "bc" with 6, and then index 5 holds zero.
  for (std::size_t start = 0; start < units && text[start] != 0;) {
    std::size_t end = start;
    while (end < units && text[end] != 0) ++end;
    // A copy gives each string a terminator even when the list's last string has none.
    std::u16string one(text + start, end - start);
    const NTSTATUS status = entry.QueryRoutine(name.data(), REG_SZ, one.data(),
                                               static_cast<ULONG>((one.size() + 1) * sizeof(WCHAR)), context,
                                               entry.EntryContext);
    // The first failing call ends the list and the query.
    if (!NT_SUCCESS(status)) return status;
    start = end + 1;
  }
  return STATUS_SUCCESS;
}

// Gives one value (stored or default) to the entry.
NTSTATUS Deliver(const RTL_QUERY_REGISTRY_TABLE& entry, std::u16string name, ULONG type, const void* data,
                 ULONG length, PVOID context) {
  if (entry.Flags & RTL_QUERY_REGISTRY_DIRECT) return StoreDirect(entry, type, data, length);
  return CallRoutine(entry, std::move(name), type, data, length, context);
}

NTSTATUS QueryEntry(RegistryStore& store, RegKey key, const RTL_QUERY_REGISTRY_TABLE& entry, PVOID context) {
  const bool direct = entry.Flags & RTL_QUERY_REGISTRY_DIRECT;
  // A NOVALUE entry calls its routine once, without reading any value.
  if (!direct && (entry.Flags & RTL_QUERY_REGISTRY_NOVALUE))
    return entry.QueryRoutine(entry.Name, REG_NONE, nullptr, 0, context, entry.EntryContext);

  // An unnamed entry enumerates every value of the current key. A direct entry has a single
  // target, so it cannot take them.
  if (!entry.Name) {
    if (direct) return STATUS_INVALID_PARAMETER;
    auto values = store.Values(key);
    if (!values.ok()) return ToStatus(values.status());
    for (const auto& value : *values) {
      const NTSTATUS status = Deliver(entry, Utf8ToUtf16(value.name), static_cast<ULONG>(value.type),
                                      value.data.data(), static_cast<ULONG>(value.data.size()), context);
      if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
  }

  const std::string name = Utf16ToUtf8(View(entry.Name));
  auto value = store.QueryValue(key, name);
  // Only NotFound falls through to the default. Any other store error fails the whole query.
  if (!value.ok() && value.status() != RegStatus::NotFound) return ToStatus(value.status());
  bool found = value.ok();
  if (found && direct) {
    const ULONG expected = ExpectedType(entry);
    // A type mismatch counts as not found, so REQUIRED or the default applies.
    if (expected != REG_NONE && static_cast<ULONG>(value->type) != expected) found = false;
  }
  if (found) {
    const NTSTATUS status = Deliver(entry, std::u16string(View(entry.Name)), static_cast<ULONG>(value->type),
                                    value->data.data(), static_cast<ULONG>(value->data.size()), context);
    if (!NT_SUCCESS(status)) return status;
    // The value is deleted only after it was delivered. A failed deletion still fails the query.
    if (entry.Flags & RTL_QUERY_REGISTRY_DELETE) return ToStatus(store.DeleteValue(key, name));
    return STATUS_SUCCESS;
  }
  if (entry.Flags & RTL_QUERY_REGISTRY_REQUIRED) return STATUS_OBJECT_NAME_NOT_FOUND;
  const ULONG defaultType = entry.DefaultType & 0x00FFFFFF;
  // With no default type, a missing value is skipped without a call.
  if (defaultType == REG_NONE) return STATUS_SUCCESS;
  // DefaultLength 0 is computed only for string types. Other types then get length 0, and
  // StoreDirect copies nothing for them.
  const ULONG length = entry.DefaultLength ? entry.DefaultLength : DefaultDataLength(defaultType, entry.DefaultData);
  return Deliver(entry, std::u16string(View(entry.Name)), defaultType, entry.DefaultData, length, context);
}

bool IsTerminator(const RTL_QUERY_REGISTRY_TABLE& entry) {
  // The table must end in such an entry, since the loop has no count.
  return !entry.QueryRoutine && !(entry.Flags & (RTL_QUERY_REGISTRY_SUBKEY | RTL_QUERY_REGISTRY_DIRECT));
}

// Opens an existing key of attributes as a handle; its value writes go to transaction when one is given.
NTSTATUS OpenKeyHandle(PHANDLE keyHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                       std::shared_ptr<TransactionObject> transaction) {
  if (!keyHandle) return STATUS_INVALID_PARAMETER;
  KeyLocation location;
  NTSTATUS status = ResolveAttributes(attributes, location);
  if (!NT_SUCCESS(status)) return status;
  RegKey key;
  status = OpenLocation(location, false, key, nullptr);
  if (!NT_SUCCESS(status)) return status;
  *keyHandle = InsertKeyHandle(location, key, access, std::move(transaction));
  return STATUS_SUCCESS;
}

// Ends the transaction of handle: with commit its writes go to the store in one transaction of it,
// without they are dropped.
NTSTATUS EndTransaction(HANDLE handle, bool commit) {
  const auto transaction = TransactionFromHandle(handle);
  if (!transaction) return STATUS_INVALID_HANDLE;
  // The lock is held through the commit. A concurrent ZwSetValueKey waits and then finds the
  // transaction inactive.
  std::lock_guard guard(transaction->lock);
  if (!transaction->active) return STATUS_TRANSACTION_NOT_ACTIVE;
  transaction->active = false;
  // active is cleared before SetValues runs, so a failed commit cannot be retried. A rollback just
  // drops the moved-out writes.
  const auto writes = std::move(transaction->writes);
  // With no writes, store may still be null, since only the first write sets it; this returns
  // before it is used.
  if (!commit || writes.empty()) return STATUS_SUCCESS;
  return ToStatus(transaction->store->SetValues(writes));
}

}  // namespace
}  // namespace kvplat::km

using namespace kvplat;
using namespace kvplat::km;

NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
  if (!AtPassive("ZwOpenKey")) return STATUS_INVALID_DEVICE_STATE;
  return OpenKeyHandle(KeyHandle, DesiredAccess, ObjectAttributes, nullptr);
}

NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition) {
  UNREFERENCED_PARAMETER(TitleIndex);
  UNREFERENCED_PARAMETER(Class);
  UNREFERENCED_PARAMETER(CreateOptions);
  if (!AtPassive("ZwCreateKey")) return STATUS_INVALID_DEVICE_STATE;
  if (!KeyHandle) return STATUS_INVALID_PARAMETER;
  KeyLocation location;
  NTSTATUS status = ResolveAttributes(ObjectAttributes, location);
  if (!NT_SUCCESS(status)) return status;
  RegKey key;
  bool created = false;
  // Only the key's last component may be created; created tells which disposition to report.
  status = OpenLocation(location, true, key, &created);
  if (!NT_SUCCESS(status)) return status;
  *KeyHandle = InsertKeyHandle(location, key, DesiredAccess);
  if (Disposition) *Disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength) {
  if (!AtPassive("ZwQueryValueKey")) return STATUS_INVALID_DEVICE_STATE;
  // A zero Length with no buffer is allowed, so a caller can learn the size from ResultLength.
  if (!ResultLength || (Length && !KeyValueInformation)) return STATUS_INVALID_PARAMETER;
  const auto key = KeyFromHandle(KeyHandle);
  if (!key) return STATUS_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return STATUS_ACCESS_DENIED;
  auto value = key->store->QueryValue(key->key, Utf16ToUtf8(View(ValueName)));
  if (!value.ok()) return ToStatus(value.status());

  const std::u16string name = Utf8ToUtf16(value->name);
  const auto nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  const auto dataBytes = static_cast<ULONG>(value->data.size());
  const auto type = static_cast<ULONG>(value->type);
  auto* out = static_cast<PUCHAR>(KeyValueInformation);

  ULONG fixed = 0;
  ULONG total = 0;
  ULONG dataOffset = 0;
  switch (KeyValueInformationClass) {
    case KeyValueBasicInformation:
      fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
      total = fixed + nameBytes;
      break;
    case KeyValueFullInformation:
      fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
      // fixed is 20, five ULONGs. A name "abc" (6 bytes) gives (20 + 6 + 7) & ~7 = 32, so the data
      // starts at 32 after 6 zeroed padding bytes.
      dataOffset = (fixed + nameBytes + 7) & ~7u;  // data starts aligned for any type
      total = dataOffset + dataBytes;
      break;
    case KeyValuePartialInformation:
      fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
      total = fixed + dataBytes;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  *ResultLength = total;
  // ResultLength is set in both cases. Below fixed nothing is written, and between fixed and total
  // only the header is, with STATUS_BUFFER_OVERFLOW.
  if (Length < fixed) return STATUS_BUFFER_TOO_SMALL;

  const bool whole = Length >= total;
  switch (KeyValueInformationClass) {
    case KeyValueBasicInformation: {
      KEY_VALUE_BASIC_INFORMATION header{0, type, nameBytes, {0}};
      // Only the fixed part is copied, not the placeholder array element of the struct.
      std::memcpy(out, &header, fixed);
      if (whole) std::memcpy(out + fixed, name.data(), nameBytes);
      break;
    }
    case KeyValueFullInformation: {
      KEY_VALUE_FULL_INFORMATION header{0, type, dataOffset, dataBytes, nameBytes, {0}};
      std::memcpy(out, &header, fixed);
      if (whole) {
        std::memcpy(out + fixed, name.data(), nameBytes);
        std::memset(out + fixed + nameBytes, 0, dataOffset - fixed - nameBytes);
        if (dataBytes) std::memcpy(out + dataOffset, value->data.data(), dataBytes);
      }
      break;
    }
    default: {
      KEY_VALUE_PARTIAL_INFORMATION header{0, type, dataBytes, {0}};
      std::memcpy(out, &header, fixed);
      if (whole && dataBytes) std::memcpy(out + fixed, value->data.data(), dataBytes);
      break;
    }
  }
  return whole ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize) {
  UNREFERENCED_PARAMETER(TitleIndex);
  if (!AtPassive("ZwSetValueKey")) return STATUS_INVALID_DEVICE_STATE;
  if (DataSize && !Data) return STATUS_INVALID_PARAMETER;
  const auto key = KeyFromHandle(KeyHandle);
  if (!key) return STATUS_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return STATUS_ACCESS_DENIED;
  const auto* bytes = static_cast<const std::uint8_t*>(Data);
  // With a transaction, the write is only queued. Reads through the store do not see it until
  // ZwCommitTransaction.
  if (const auto& transaction = key->transaction) {
    std::string name = Utf16ToUtf8(View(ValueName));
    // The name length is checked now, because queued writes reach the store only at commit.
    if (Utf8ToUtf16(name).size() > kMaxRegValueNameLength) return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard guard(transaction->lock);
    if (!transaction->active) return STATUS_TRANSACTION_NOT_ACTIVE;
    // The first write binds the transaction to its key's store. Keys of any other store are then
    // refused.
    if (!transaction->store) transaction->store = key->store;
    if (transaction->store != key->store) return STATUS_INVALID_PARAMETER;
    transaction->writes.push_back(RegistryStore::ValueWrite{key->key, std::move(name), static_cast<RegType>(Type),
                                                            RegBytes(bytes, bytes + DataSize)});
    return STATUS_SUCCESS;
  }
  return ToStatus(key->store->SetValue(key->key, Utf16ToUtf8(View(ValueName)), static_cast<RegType>(Type),
                                       std::span<const std::uint8_t>(bytes, DataSize)));
}

NTSTATUS ZwCreateTransaction(PHANDLE TransactionHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                             LPGUID Uow, HANDLE TmHandle, ULONG CreateOptions, ULONG IsolationLevel,
                             ULONG IsolationFlags, PLARGE_INTEGER Timeout, PUNICODE_STRING Description) {
  UNREFERENCED_PARAMETER(DesiredAccess);
  UNREFERENCED_PARAMETER(ObjectAttributes);
  UNREFERENCED_PARAMETER(Uow);
  UNREFERENCED_PARAMETER(TmHandle);
  UNREFERENCED_PARAMETER(CreateOptions);
  UNREFERENCED_PARAMETER(IsolationLevel);
  UNREFERENCED_PARAMETER(IsolationFlags);
  UNREFERENCED_PARAMETER(Timeout);
  UNREFERENCED_PARAMETER(Description);
  if (!AtPassive("ZwCreateTransaction")) return STATUS_INVALID_DEVICE_STATE;
  // The transaction starts with no store and no writes, and it is active.
  if (!TransactionHandle) return STATUS_INVALID_PARAMETER;
  *TransactionHandle = InsertHandle(HandleKind::Transaction, std::make_shared<TransactionObject>(),
                                    [] { return STATUS_SUCCESS; });
  return STATUS_SUCCESS;
}

NTSTATUS ZwOpenKeyTransacted(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                             HANDLE TransactionHandle) {
  if (!AtPassive("ZwOpenKeyTransacted")) return STATUS_INVALID_DEVICE_STATE;
  // The transaction may already have ended. Writes through the key then get
  // STATUS_TRANSACTION_NOT_ACTIVE.
  auto transaction = TransactionFromHandle(TransactionHandle);
  if (!transaction) return STATUS_INVALID_HANDLE;
  return OpenKeyHandle(KeyHandle, DesiredAccess, ObjectAttributes, std::move(transaction));
}

NTSTATUS ZwCommitTransaction(HANDLE TransactionHandle, BOOLEAN Wait) {
  UNREFERENCED_PARAMETER(Wait);
  if (!AtPassive("ZwCommitTransaction")) return STATUS_INVALID_DEVICE_STATE;
  // Wait is ignored, and the commit finishes before the call returns.
  return EndTransaction(TransactionHandle, true);
}

NTSTATUS ZwRollbackTransaction(HANDLE TransactionHandle, BOOLEAN Wait) {
  UNREFERENCED_PARAMETER(Wait);
  if (!AtPassive("ZwRollbackTransaction")) return STATUS_INVALID_DEVICE_STATE;
  return EndTransaction(TransactionHandle, false);
}

NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName) {
  if (!AtPassive("ZwDeleteValueKey")) return STATUS_INVALID_DEVICE_STATE;
  const auto key = KeyFromHandle(KeyHandle);
  if (!key) return STATUS_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return STATUS_ACCESS_DENIED;
  return ToStatus(key->store->DeleteValue(key->key, Utf16ToUtf8(View(ValueName))));
}

NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment) {
  UNREFERENCED_PARAMETER(Environment);
  if (!AtPassive("RtlQueryRegistryValues")) return STATUS_INVALID_DEVICE_STATE;
  if (!QueryTable) return STATUS_INVALID_PARAMETER;
  KeyLocation location;
  RegKey top;
  NTSTATUS status = OpenRelative(RelativeTo, Path, false, location, top);
  // OPTIONAL turns only a missing key into success with nothing delivered. Other errors are still
  // returned.
  if (status == STATUS_OBJECT_NAME_NOT_FOUND && (RelativeTo & RTL_REGISTRY_OPTIONAL)) return STATUS_SUCCESS;
  if (!NT_SUCCESS(status)) return status;

  // current is the key entries read from. A SUBKEY entry changes it for that entry and the ones
  // after, until a TOPKEY entry.
  RegKey current = top;
  for (PRTL_QUERY_REGISTRY_TABLE entry = QueryTable; !IsTerminator(*entry); ++entry) {
    if (entry->Flags & RTL_QUERY_REGISTRY_TOPKEY) current = top;
    if (entry->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
      if (!entry->Name) return STATUS_INVALID_PARAMETER;
      // Subkeys open relative to top, not current, so successive SUBKEY entries do not nest.
      auto subkey = location.store->OpenKey(top, Utf16ToUtf8(View(entry->Name)));
      if (!subkey.ok()) return ToStatus(subkey.status());
      current = *subkey;
      if (!entry->QueryRoutine) continue;  // the entry only selects the subkey
    }
    // Entries that neither store directly nor have a routine, such as a TOPKEY-only entry, only
    // move current.
    if (!(entry->Flags & RTL_QUERY_REGISTRY_DIRECT) && !entry->QueryRoutine) continue;
    status = QueryEntry(*location.store, current, *entry, Context);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength) {
  if (!AtPassive("RtlWriteRegistryValue")) return STATUS_INVALID_DEVICE_STATE;
  if (ValueLength && !ValueData) return STATUS_INVALID_PARAMETER;
  KeyLocation location;
  RegKey key;
  // Unlike the query and check routines, this one creates the key's last component when it is
  // missing.
  const NTSTATUS status = OpenRelative(RelativeTo, Path, true, location, key);
  if (!NT_SUCCESS(status)) return status;
  const auto* bytes = static_cast<const std::uint8_t*>(ValueData);
  return ToStatus(location.store->SetValue(key, Utf16ToUtf8(View(ValueName)), static_cast<RegType>(ValueType),
                                           std::span<const std::uint8_t>(bytes, ValueLength)));
}

NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path) {
  if (!AtPassive("RtlCheckRegistryKey")) return STATUS_INVALID_DEVICE_STATE;
  KeyLocation location;
  RegKey key;
  // Only the status matters: the key is opened and not kept.
  return OpenRelative(RelativeTo, Path, false, location, key);
}

NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path) {
  if (!AtPassive("RtlCreateRegistryKey")) return STATUS_INVALID_DEVICE_STATE;
  KeyLocation location;
  RegKey key;
  // Creates only the last component; a missing parent fails with its status.
  return OpenRelative(RelativeTo, Path, true, location, key);
}

NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName) {
  if (!AtPassive("RtlDeleteRegistryValue")) return STATUS_INVALID_DEVICE_STATE;
  KeyLocation location;
  RegKey key;
  const NTSTATUS status = OpenRelative(RelativeTo, Path, false, location, key);
  if (!NT_SUCCESS(status)) return status;
  // The key must already exist, and the store's status for a missing value is mapped by ToStatus.
  return ToStatus(location.store->DeleteValue(key, Utf16ToUtf8(View(ValueName))));
}
