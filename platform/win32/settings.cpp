// Reading the Win32 layer's settings from the root's registry.
#include "settings.h"

#include "regstore.h"

namespace kvwin32 {
namespace {

// Each failure along the way (no system registry, no settings key, no value of that name) becomes
// nullopt. Callers then see a missing setting and keep their built-in default.
std::optional<kvplat::RegValue> Setting(const char* name) {
  auto store = kvplat::SystemRegistry();
  if (!store) return std::nullopt;
  auto key = store->OpenKey(kvplat::RegistryStore::Root(kvplat::RegHive::LocalMachine), kWin32SettingsKey);
  if (!key.ok()) return std::nullopt;
  auto value = store->QueryValue(*key, name);
  if (!value.ok()) return std::nullopt;
  return *value;
}

}  // namespace

std::optional<DWORD> Win32SettingDword(const char* name) {
  auto value = Setting(name);
  if (!value) return std::nullopt;
  return kvplat::RegValueDword(*value);
}

std::optional<std::string> Win32SettingString(const char* name) {
  auto value = Setting(name);
  // Only string types are read. A DWORD or binary value under the same name counts as missing.
  if (!value || (value->type != kvplat::RegType::Sz && value->type != kvplat::RegType::ExpandSz)) return std::nullopt;
  return kvplat::RegDataToUtf8(value->data);
}

}  // namespace kvwin32
