// TRegistry over the registry store.
#include "vcl/registry.h"

#include <optional>

#include "regstore.h"

namespace {

// String indexes from 1, so key[1] is the first character. An empty key, or one not starting with
// a backslash, is relative; the IsEmpty test keeps the index from throwing on "".
bool IsRelative(const String& key) { return key.IsEmpty() || key[1] != '\\'; }

// Trims backslashes only at the ends: "\\Software\\App\\" becomes "Software\\App", and the inner
// separators stay.
std::string StripSlashes(const String& key) {
  std::string s = key.str();
  while (!s.empty() && s.front() == '\\') s.erase(s.begin());
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

}  // namespace

TRegistry::TRegistry() : store_(kvplat::SystemRegistry()) {}

TRegistry::~TRegistry() { CloseKey(); }

// A different root closes the open key, since currentKey_ was found under the old root. Setting
// the same root again leaves the key open.
void TRegistry::SetRootKey(const HKEY& v) {
  if (v == rootKey_) return;
  CloseKey();
  rootKey_ = v;
}

// Picks where a path starts. A relative Key, with a key open, starts at currentKey_; anything else
// starts at the root's id, which is 0 when rootKey_ is no predefined key. With "Software\\A" open,
// "B" gives {currentKey_, "B"} and "\\Software\\C" gives {root, "Software\\C"}.
std::pair<std::int64_t, std::string> TRegistry::Base(const String& Key) const {
  const auto hive = kvwin32::HiveOfPredefinedKey(rootKey_);
  const std::int64_t root = hive ? kvplat::RegistryStore::Root(*hive).id : 0;
  const bool relative = IsRelative(Key) && open_;
  return {relative ? currentKey_ : root, StripSlashes(Key)};
}

// A failed open or create returns false and leaves the previous key, path and read-only flag as
// they were.
bool TRegistry::Open(const String& Key, bool create, bool readOnly) {
  if (!store_ || !kvwin32::HiveOfPredefinedKey(rootKey_)) return false;
  const auto [base, path] = Base(Key);
  const auto result = create ? store_->CreateKey(kvplat::RegKey{base}, path) : store_->OpenKey(kvplat::RegKey{base}, path);
  if (!result.ok()) return false;
  const bool relative = IsRelative(Key) && open_;
  const String previous = currentPath_;
  currentKey_ = result->id;
  open_ = true;
  readOnly_ = readOnly;
  // With "Software\\A" open, Key "B" gives "Software\\A\\B" and Key "" keeps "Software\\A". An
  // absolute Key gives its stripped path.
  currentPath_ = relative && !previous.IsEmpty() ? (path.empty() ? previous : previous + "\\" + path) : String(path);
  return true;
}

bool TRegistry::OpenKey(const String& Key, bool CanCreate) { return Open(Key, CanCreate, false); }

bool TRegistry::OpenKeyReadOnly(const String& Key) { return Open(Key, false, true); }

bool TRegistry::KeyExists(const String& Key) {
  if (!store_ || !kvwin32::HiveOfPredefinedKey(rootKey_)) return false;
  const auto [base, path] = Base(Key);
  return store_->OpenKey(kvplat::RegKey{base}, path).ok();
}

void TRegistry::CloseKey() {
  open_ = false;
  readOnly_ = false;
  currentKey_ = 0;
  currentPath_ = String();
}

// An empty path would name the base key itself (the root or the open key), so it is refused. A
// read-only key refuses deletion too.
bool TRegistry::DeleteKey(const String& Key) {
  if (!store_ || !kvwin32::HiveOfPredefinedKey(rootKey_) || readOnly_) return false;
  const auto [base, path] = Base(Key);
  if (path.empty()) return false;
  return store_->DeleteKey(kvplat::RegKey{base}, path, true) == kvplat::RegStatus::Ok;
}

// The shared check of the value readers and writers. With no store or no open key it throws before
// the store is asked.
std::int64_t TRegistry::CurrentKeyOrThrow(const String& Name) const {
  if (!store_ || !open_) throw ERegistryException("Failed to get data for '" + Name + "'");
  return currentKey_;
}

bool TRegistry::DeleteValue(const String& Name) {
  if (!store_ || !open_ || readOnly_) return false;
  return store_->DeleteValue(kvplat::RegKey{currentKey_}, Name.str()) == kvplat::RegStatus::Ok;
}

bool TRegistry::ValueExists(const String& Name) {
  if (!store_ || !open_) return false;
  return store_->QueryValue(kvplat::RegKey{currentKey_}, Name.str()).ok();
}

// The list is emptied first, so with no key open or a failed listing the caller gets an empty
// list.
void TRegistry::GetValueNames(TStrings* Strings) {
  if (!Strings) return;
  Strings->Clear();
  if (!store_ || !open_) return;
  const auto values = store_->Values(kvplat::RegKey{currentKey_});
  if (!values.ok()) return;
  for (const auto& v : *values) Strings->Add(String(v.name));
}

void TRegistry::GetKeyNames(TStrings* Strings) {
  if (!Strings) return;
  Strings->Clear();
  if (!store_ || !open_) return;
  const auto names = store_->SubkeyNames(kvplat::RegKey{currentKey_});
  if (!names.ok()) return;
  for (const auto& n : *names) Strings->Add(String(n));
}

// A missing value throws "Failed to get data", unlike ReadString. A value that isn't a DWORD
// throws "Invalid data type". The 32 bits come back as an int, so 0xFFFFFFFF reads as -1.
int TRegistry::ReadInteger(const String& Name) {
  const auto value = store_ ? store_->QueryValue(kvplat::RegKey{CurrentKeyOrThrow(Name)}, Name.str())
                            : kvplat::RegResult<kvplat::RegValue>(kvplat::RegStatus::StoreError);
  if (!value.ok()) throw ERegistryException("Failed to get data for '" + Name + "'");
  const auto dword = kvplat::RegValueDword(*value);
  if (!dword) throw ERegistryException("Invalid data type for '" + Name + "'");
  return static_cast<int>(*dword);
}

bool TRegistry::ReadBool(const String& Name) { return ReadInteger(Name) != 0; }

// A missing value reads as the empty string. Only Sz and ExpandSz values are accepted.
String TRegistry::ReadString(const String& Name) {
  const auto value = store_->QueryValue(kvplat::RegKey{CurrentKeyOrThrow(Name)}, Name.str());
  if (!value.ok()) return String();
  if (value->type != kvplat::RegType::Sz && value->type != kvplat::RegType::ExpandSz) {
    throw ERegistryException("Invalid data type for '" + Name + "'");
  }
  return String(kvplat::RegDataToUtf8(value->data));
}

// Throws when no key is open, on a read-only key (without asking the store), or when the store
// refuses. A negative Value keeps its 32 bits: -1 is stored as 0xFFFFFFFF, which ReadInteger turns
// back into -1.
void TRegistry::WriteInteger(const String& Name, int Value) {
  const auto key = CurrentKeyOrThrow(Name);
  const auto data = kvplat::RegDwordData(static_cast<std::uint32_t>(Value));
  if (readOnly_ || store_->SetValue(kvplat::RegKey{key}, Name.str(), kvplat::RegType::Dword, data) != kvplat::RegStatus::Ok) {
    throw ERegistryException("Failed to set data for '" + Name + "'");
  }
}

void TRegistry::WriteBool(const String& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }

void TRegistry::WriteString(const String& Name, const String& Value) {
  const auto key = CurrentKeyOrThrow(Name);
  const auto data = kvplat::RegSzData(std::string_view(Value.str()));
  if (readOnly_ || store_->SetValue(kvplat::RegKey{key}, Name.str(), kvplat::RegType::Sz, data) != kvplat::RegStatus::Ok) {
    throw ERegistryException("Failed to set data for '" + Name + "'");
  }
}
