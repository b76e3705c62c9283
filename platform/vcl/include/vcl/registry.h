// TRegistry over the platform's registry store.
//
// Keys open relative to the current key, or to RootKey when the path starts with "\" or no key is
// open. Reading a value of another type than asked raises ERegistryException, as does reading a
// missing integer or boolean; a missing string reads empty.
#pragma once

#include <cstdint>
#include <memory>

#include "vcl/classes.h"
#include "windows.h"

namespace kvplat {
class RegistryStore;
}

class TRegistry : public TObject {
  VCL_DECLARE_CLASS(TRegistry, TObject)
 public:
  TRegistry();
  ~TRegistry() override;

  HKEY GetRootKey() const { return rootKey_; }
  void SetRootKey(const HKEY& v);
  String GetCurrentPath() const { return currentPath_; }
  bool GetHasCurrentKey() const { return open_; }

  kvvcl::Property<TRegistry, HKEY, &TRegistry::GetRootKey, &TRegistry::SetRootKey> RootKey{this};
  kvvcl::Property<TRegistry, String, &TRegistry::GetCurrentPath> CurrentPath{this};

  bool OpenKey(const String& Key, bool CanCreate);
  bool OpenKeyReadOnly(const String& Key);
  bool KeyExists(const String& Key);
  void CloseKey();
  bool DeleteKey(const String& Key);
  bool DeleteValue(const String& Name);
  bool ValueExists(const String& Name);
  void GetValueNames(TStrings* Strings);
  void GetKeyNames(TStrings* Strings);

  int ReadInteger(const String& Name);
  bool ReadBool(const String& Name);
  String ReadString(const String& Name);
  void WriteInteger(const String& Name, int Value);
  void WriteBool(const String& Name, bool Value);
  void WriteString(const String& Name, const String& Value);

 private:
  bool Open(const String& Key, bool create, bool readOnly);
  // The base and path a key name refers to.
  std::pair<std::int64_t, std::string> Base(const String& Key) const;
  std::int64_t CurrentKeyOrThrow(const String& Name) const;

  std::shared_ptr<kvplat::RegistryStore> store_;
  HKEY rootKey_ = HKEY_CURRENT_USER;
  bool open_ = false;
  bool readOnly_ = false;
  std::int64_t currentKey_ = 0;
  String currentPath_;
};
