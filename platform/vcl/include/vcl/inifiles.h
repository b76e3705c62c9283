// INI files through the platform's private-profile functions.
#pragma once

#include "vcl/classes.h"

class TIniFile : public TObject {
  VCL_DECLARE_CLASS(TIniFile, TObject)
 public:
  explicit TIniFile(const String& FileName) : fileName_(FileName) {}

  String GetFileName() const { return fileName_; }
  kvvcl::Property<TIniFile, String, &TIniFile::GetFileName> FileName{this};

  // Values of up to 2047 characters; longer ones are cut.
  String ReadString(const String& Section, const String& Ident, const String& Default);
  // The value as StrToInt reads it (decimal or hexadecimal); Default when absent or not a number.
  int ReadInteger(const String& Section, const String& Ident, int Default);
  bool ReadBool(const String& Section, const String& Ident, bool Default);
  // Raises EInvalidOperation when the file cannot be written.
  void WriteString(const String& Section, const String& Ident, const String& Value);
  void WriteInteger(const String& Section, const String& Ident, int Value);
  void WriteBool(const String& Section, const String& Ident, bool Value);
  bool SectionExists(const String& Section);
  bool ValueExists(const String& Section, const String& Ident);
  void ReadSection(const String& Section, TStrings* Strings);
  void ReadSections(TStrings* Strings);
  void EraseSection(const String& Section);
  void DeleteKey(const String& Section, const String& Ident);
  void UpdateFile() {}

 private:
  String fileName_;
};
