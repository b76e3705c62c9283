// Registry handles of this process and the Reg* functions on the store.
#include "registry_api.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winuser.h"

namespace kvwin32 {
namespace {

// One opened key: the store it lives in, the store's key within it, and the access requested when
// it was opened. Copies share the store through the shared_ptr.
struct OpenedKey {
  std::shared_ptr<kvplat::RegistryStore> store;
  kvplat::RegKey key;
  REGSAM access = 0;
};

// A process-wide table that maps the handles given out by RegOpenKeyEx and RegCreateKeyEx to their
// opened keys. The predefined root keys are never entered in it.
class KeyTable {
 public:
  static KeyTable& Get() {
    static KeyTable table;
    return table;
  }

  // Handles step by 4 from 0x100, so the first is 0x104 and the next 0x108. The value serves only
  // as a map key and is never dereferenced.
  HKEY Insert(OpenedKey key) {
    std::lock_guard guard(lock_);
    next_ += 4;
    const HKEY handle = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(next_));
    keys_[handle] = std::move(key);
    return handle;
  }

  std::optional<OpenedKey> Find(HKEY handle) {
    // A predefined root key gets a fresh entry on each lookup, with full access, from the store of
    // the current system root. When there is no such store the result is nullopt, which callers
    // report as ERROR_INVALID_HANDLE.
    if (auto hive = HiveOfPredefinedKey(handle)) {
      auto store = kvplat::SystemRegistry();
      if (!store) return std::nullopt;
      return OpenedKey{store, kvplat::RegistryStore::Root(*hive), KEY_ALL_ACCESS};
    }
    std::lock_guard guard(lock_);
    auto it = keys_.find(handle);
    if (it == keys_.end()) return std::nullopt;
    // Returns a copy, so the caller keeps working on the key after the lock is released.
    return it->second;
  }

  bool Erase(HKEY handle) {
    std::lock_guard guard(lock_);
    return keys_.erase(handle) != 0;
  }

  std::size_t Count() {
    std::lock_guard guard(lock_);
    return keys_.size();
  }

 private:
  std::mutex lock_;  // guards every member
  std::map<HKEY, OpenedKey> keys_;
  std::uintptr_t next_ = 0x100;  // handle values are never reused
};

LSTATUS StatusOf(kvplat::RegStatus status) {
  switch (status) {
    case kvplat::RegStatus::Ok: return ERROR_SUCCESS;
    case kvplat::RegStatus::NotFound: return ERROR_FILE_NOT_FOUND;
    case kvplat::RegStatus::NoMoreItems: return ERROR_NO_MORE_ITEMS;
    case kvplat::RegStatus::KeyDeleted: return ERROR_KEY_DELETED;
    case kvplat::RegStatus::HasSubkeys: return ERROR_ACCESS_DENIED;
    case kvplat::RegStatus::InvalidName: return ERROR_BAD_PATHNAME;
    case kvplat::RegStatus::AccessDenied: return ERROR_ACCESS_DENIED;
    case kvplat::RegStatus::StoreError: return ERROR_REGISTRY_IO_FAILED;
  }
  return ERROR_REGISTRY_IO_FAILED;
}

// How string data travels through a family of functions.
enum class Form { Ansi, Wide };

std::string NameOf(LPCSTR name) { return name ? std::string(name) : std::string(); }
std::string NameOf(LPCWSTR name) { return name ? WideToUtf8(name) : std::string(); }

// Data of these three types is converted between the caller's form and the store's; every other
// type passes as raw bytes.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

template <class Char>
std::vector<BYTE> BytesOf(const std::basic_string<Char>& text) {
  std::vector<BYTE> out(text.size() * sizeof(Char));
  if (!out.empty()) std::memcpy(out.data(), text.data(), out.size());
  return out;
}

std::basic_string<wchar_t> WideOf(const std::string& utf8) { return Utf8ToWide(utf8); }

// Stored string data in the caller's form, terminators included.
std::vector<BYTE> StringDataFor(const kvplat::RegValue& value, Form form) {
  std::vector<std::string> strings;
  if (value.type == kvplat::RegType::MultiSz) {
    strings = kvplat::RegMultiSzToUtf8(value.data);
  } else {
    strings.push_back(kvplat::RegDataToUtf8(value.data));
  }
  // Each string gets its terminator, and REG_MULTI_SZ gets one more. For example, {"a","bc"}
  // becomes "a\0bc\0\0": 6 bytes in ANSI form, or 6 wchar_t units in wide form.
  if (form == Form::Ansi) {
    std::string out;
    for (const auto& s : strings) out += s + '\0';
    if (value.type == kvplat::RegType::MultiSz) out += '\0';
    return BytesOf(out);
  }
  std::wstring out;
  for (const auto& s : strings) out += WideOf(s) + L'\0';
  if (value.type == kvplat::RegType::MultiSz) out += L'\0';
  return BytesOf(out);
}

// The caller's string data in the store's form: each string up to its terminator within size.
template <class Char>
kvplat::RegBytes StoreStringData(DWORD type, const BYTE* data, DWORD size) {
  // A size that is not a whole number of units drops its last partial unit; with 2-byte units, 5
  // bytes keep 2 units.
  const std::size_t units = size / sizeof(Char);
  std::basic_string<Char> text(units, Char{});
  if (units) std::memcpy(text.data(), data, units * sizeof(Char));
  auto toUtf8 = [](const std::basic_string<Char>& s) {
    if constexpr (sizeof(Char) == 1) return std::string(s.begin(), s.end());
    else return WideToUtf8(s.c_str());
  };
  // A single string stops at its first terminator, or takes every unit when there is none, so
  // "ab\0cd" is stored as "ab".
  if (type != REG_MULTI_SZ) return kvplat::RegSzData(std::string_view(toUtf8(text.substr(0, text.find(Char{})))));
  std::vector<std::string> strings;
  std::size_t start = 0;
  // Splits at terminators and stops at the first empty string, so "a\0b\0\0junk" gives {"a","b"}.
  // Data that ends without a terminator keeps its last string.
  while (start < text.size()) {
    const auto end = std::min(text.find(Char{}, start), text.size());
    if (end == start) break;
    strings.push_back(toUtf8(text.substr(start, end - start)));
    start = end + 1;
  }
  return kvplat::RegMultiSzData(strings);
}

LSTATUS OpenKey(HKEY hKey, const std::string& path, REGSAM access, bool create, PHKEY result, LPDWORD disposition) {
  // Once result is known to be non-null, it is cleared so that every later failure leaves it NULL.
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto base = KeyTable::Get().Find(hKey);
  if (!base) return ERROR_INVALID_HANDLE;
  // Creating needs KEY_CREATE_SUB_KEY on the base handle, except with an empty path, which only
  // reopens the base key. Plain opening checks no access bit of the base.
  if (create && !path.empty() && !(base->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
  bool created = false;
  auto key = create ? base->store->CreateKey(base->key, path, &created) : base->store->OpenKey(base->key, path);
  if (!key.ok()) return StatusOf(key.status());
  *result = KeyTable::Get().Insert(OpenedKey{base->store, *key, access});
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS QueryValue(HKEY hKey, const std::string& name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD size, Form form) {
  // A reserved pointer must be NULL, and a buffer needs a size pointer to say how big it is.
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  auto key = KeyTable::Get().Find(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  auto value = key->store->QueryValue(key->key, name);
  if (!value.ok()) return StatusOf(value.status());
  const auto typeNumber = static_cast<DWORD>(value->type);
  // The type is reported even when the data then does not fit.
  if (type) *type = typeNumber;
  const std::vector<BYTE> bytes = IsStringType(typeNumber) ? StringDataFor(*value, form) : value->data;
  // With no size pointer, only the type is asked for and no data is copied.
  if (!size) return ERROR_SUCCESS;
  const auto needed = static_cast<DWORD>(bytes.size());
  if (!data) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  // A buffer that is too small gets nothing copied, only the needed size. For example, a REG_SZ
  // "hi" read as ANSI needs 3 bytes, so *size 2 returns ERROR_MORE_DATA with *size set to 3.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

LSTATUS SetValue(HKEY hKey, const std::string& name, DWORD reserved, DWORD type, const BYTE* data, DWORD size,
                 Form form) {
  // Reserved must be 0, and a nonzero size needs data; NULL data with size 0 stores an empty
  // value.
  if (reserved || (!data && size)) return ERROR_INVALID_PARAMETER;
  auto key = KeyTable::Get().Find(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  kvplat::RegBytes stored;
  if (IsStringType(type)) {
    stored = form == Form::Ansi ? StoreStringData<char>(type, data, size) : StoreStringData<wchar_t>(type, data, size);
  } else if (size) {
    stored.assign(data, data + size);
  }
  // The type number goes to the store unchecked, cast to its RegType.
  return StatusOf(key->store->SetValue(key->key, name, static_cast<kvplat::RegType>(type), stored));
}

// Needs no access bit on the handle. An empty path, which would name the handle's own key, is
// refused.
LSTATUS DeleteKey(HKEY hKey, const std::string& path) {
  auto key = KeyTable::Get().Find(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  return StatusOf(key->store->DeleteKey(key->key, path, false));
}

LSTATUS DeleteValue(HKEY hKey, const std::string& name) {
  auto key = KeyTable::Get().Find(hKey);
  if (!key) return ERROR_INVALID_HANDLE;
  if (!(key->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return StatusOf(key->store->DeleteValue(key->key, name));
}

}  // namespace

// Only these two roots map to hives; every other handle falls through to the handle table.
std::optional<kvplat::RegHive> HiveOfPredefinedKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return kvplat::RegHive::LocalMachine;
  if (key == HKEY_CURRENT_USER) return kvplat::RegHive::CurrentUser;
  return std::nullopt;
}

// Counts table entries only; the predefined roots are never in the table.
std::size_t OpenRegistryKeyCount() { return KeyTable::Get().Count(); }

}  // namespace kvwin32

using kvwin32::NameOf;

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  // ulOptions is ignored. A NULL subkey opens the base key again as a new handle, which must be
  // closed like any other.
  return kvwin32::OpenKey(hKey, NameOf(lpSubKey), samDesired, false, phkResult, nullptr);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  return kvwin32::OpenKey(hKey, NameOf(lpSubKey), samDesired, false, phkResult, nullptr);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  // Unlike opening, creating refuses a NULL subkey; an empty subkey reopens the base key.
  if (!lpSubKey || Reserved) return ERROR_INVALID_PARAMETER;
  return kvwin32::OpenKey(hKey, NameOf(lpSubKey), samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!lpSubKey || Reserved) return ERROR_INVALID_PARAMETER;
  return kvwin32::OpenKey(hKey, NameOf(lpSubKey), samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return kvwin32::QueryValue(hKey, NameOf(lpValueName), lpReserved, lpType, lpData, lpcbData, kvwin32::Form::Ansi);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  return kvwin32::QueryValue(hKey, NameOf(lpValueName), lpReserved, lpType, lpData, lpcbData, kvwin32::Form::Wide);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  return kvwin32::SetValue(hKey, NameOf(lpValueName), Reserved, dwType, lpData, cbData, kvwin32::Form::Ansi);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
  return kvwin32::SetValue(hKey, NameOf(lpValueName), Reserved, dwType, lpData, cbData, kvwin32::Form::Wide);
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) { return kvwin32::DeleteKey(hKey, NameOf(lpSubKey)); }
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) { return kvwin32::DeleteKey(hKey, NameOf(lpSubKey)); }
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return kvwin32::DeleteValue(hKey, NameOf(lpValueName)); }
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return kvwin32::DeleteValue(hKey, NameOf(lpValueName)); }

LSTATUS RegCloseKey(HKEY hKey) {
  // Closing a predefined root succeeds and has no effect. Any other handle is removed once; a
  // second close gives ERROR_INVALID_HANDLE.
  if (kvwin32::HiveOfPredefinedKey(hKey)) return ERROR_SUCCESS;
  return kvwin32::KeyTable::Get().Erase(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
