// The panel's registry key and its values (see the header).
#include "PanelRegistry.h"

// The machine key opens read-only, so reading works without write rights. The user key is created
// when missing, and open_ records whether opening succeeded.
TPanelKey::TPanelKey(PanelScope scope) : registry_(std::make_unique<TRegistry>()) {
  if (scope == PanelScope::kMachine) {
    registry_->RootKey = HKEY_LOCAL_MACHINE;
    open_ = registry_->OpenKeyReadOnly(kPanelKeyPath);
  } else {
    registry_->RootKey = HKEY_CURRENT_USER;
    open_ = registry_->OpenKey(kPanelKeyPath, true);
  }
}

namespace {

template <class T, class Read>
std::optional<T> ReadValue(PanelScope scope, const char* name, Read read) {
  TPanelKey key(scope);
  // A closed key or an absent value gives nullopt without calling read, so only a present value
  // can raise the registry exception.
  if (!key.IsOpen() || !key->ValueExists(name)) return std::nullopt;
  return read(key.Registry());
}

template <class Write>
void WriteUserValue(Write write) {
  TPanelKey key(PanelScope::kUser);
  // A key that failed to open drops the write, and the caller gets no report of it.
  if (key.IsOpen()) write(key.Registry());
}

}  // namespace

std::optional<int> ReadMachineInteger(const char* name) {
  return ReadValue<int>(PanelScope::kMachine, name, [name](TRegistry& r) { return r.ReadInteger(name); });
}

std::optional<bool> ReadMachineBool(const char* name) {
  return ReadValue<bool>(PanelScope::kMachine, name, [name](TRegistry& r) { return r.ReadBool(name); });
}

std::optional<String> ReadMachineString(const char* name) {
  return ReadValue<String>(PanelScope::kMachine, name, [name](TRegistry& r) { return r.ReadString(name); });
}

std::optional<int> ReadUserInteger(const char* name) {
  return ReadValue<int>(PanelScope::kUser, name, [name](TRegistry& r) { return r.ReadInteger(name); });
}

// Each write opens and closes its own user key through TPanelKey.
void WriteUserInteger(const char* name, int value) {
  WriteUserValue([&](TRegistry& r) { r.WriteInteger(name, value); });
}

void WriteUserBool(const char* name, bool value) {
  WriteUserValue([&](TRegistry& r) { r.WriteBool(name, value); });
}
