// The panel's registry values under SOFTWARE\Korvanta (see the header).
#include "PanelRegistry.h"

namespace {

// The key read under the local machine and written under the current user; both hives use the same
// path.
constexpr const char* kPanelKey = "SOFTWARE\\Korvanta";

// Returns nothing when the key cannot be opened or the value is absent, so callers can tell a
// missing value from a stored zero. Otherwise it returns whatever the read lambda returns.
template <class T, class Read>
std::optional<T> ReadValue(HKEY root, const char* name, Read read) {
  TRegistry registry;
  registry.RootKey = root;
  // The machine key is opened read-only. The user key is opened with creation, so even a read of a
  // user value can create the key.
  const bool open = root == HKEY_LOCAL_MACHINE ? registry.OpenKeyReadOnly(kPanelKey) : registry.OpenKey(kPanelKey, true);
  if (!open || !registry.ValueExists(name)) return std::nullopt;
  return read(registry);
}

template <class Write>
void WriteUserValue(Write write) {
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  // When the key cannot be opened, the write is skipped without any report to the caller.
  if (registry.OpenKey(kPanelKey, true)) write(registry);
}

}  // namespace

std::optional<int> ReadMachineInteger(const char* name) {
  return ReadValue<int>(HKEY_LOCAL_MACHINE, name, [name](TRegistry& r) { return r.ReadInteger(name); });
}

std::optional<bool> ReadMachineBool(const char* name) {
  return ReadValue<bool>(HKEY_LOCAL_MACHINE, name, [name](TRegistry& r) { return r.ReadBool(name); });
}

std::optional<String> ReadMachineString(const char* name) {
  return ReadValue<String>(HKEY_LOCAL_MACHINE, name, [name](TRegistry& r) { return r.ReadString(name); });
}

std::optional<int> ReadUserInteger(const char* name) {
  return ReadValue<int>(HKEY_CURRENT_USER, name, [name](TRegistry& r) { return r.ReadInteger(name); });
}

void WriteUserInteger(const char* name, int value) {
  WriteUserValue([&](TRegistry& r) { r.WriteInteger(name, value); });
}

void WriteUserBool(const char* name, bool value) {
  WriteUserValue([&](TRegistry& r) { r.WriteBool(name, value); });
}
