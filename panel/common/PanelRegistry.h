// The panel's registry key, SOFTWARE\Korvanta, and its values. TPanelKey is the one way the panel opens
// the key: the local machine's read-only (the installer's settings), the current user's for reading and
// writing, created when missing. The Read and Write functions below take one value each through a key of
// their own; a value of another type than asked raises the registry exception, an absent value reads as
// nothing.
#pragma once

#include <memory>
#include <optional>

#include "PanelCommon.h"
#include "vcl.h"

enum class PanelScope { kMachine, kUser };

// The panel's key of the scope, opened for as long as the object lives.
class TPanelKey {
 public:
  explicit TPanelKey(PanelScope scope);
  TPanelKey(const TPanelKey&) = delete;
  TPanelKey& operator=(const TPanelKey&) = delete;

  // Whether the key could be opened; a key that could not is read as empty and takes no writes.
  bool IsOpen() const { return open_; }
  TRegistry* operator->() const { return registry_.get(); }
  TRegistry& Registry() const { return *registry_; }

 private:
  std::unique_ptr<TRegistry> registry_;
  bool open_ = false;
};

std::optional<int> ReadMachineInteger(const char* name);
std::optional<bool> ReadMachineBool(const char* name);
std::optional<String> ReadMachineString(const char* name);

std::optional<int> ReadUserInteger(const char* name);
void WriteUserInteger(const char* name, int value);
void WriteUserBool(const char* name, bool value);
