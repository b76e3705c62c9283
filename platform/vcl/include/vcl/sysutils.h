// The string type, its conversions and the exception classes of the VCL layer.
//
// AnsiString (also String) holds bytes as the platform's ANSI strings do (the package's texts are
// UTF-8); its character positions count from 1, as the VCL's do.
#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <type_traits>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class AnsiString {
 public:
  AnsiString() = default;
  AnsiString(const char* s) : s_(s ? s : "") {}
  AnsiString(const char* s, int length) : s_(s ? std::string(s, static_cast<std::size_t>(length < 0 ? 0 : length)) : "") {}
  AnsiString(std::string s) : s_(std::move(s)) {}
  AnsiString(std::string_view s) : s_(s) {}
  explicit AnsiString(char c) : s_(1, c) {}
  explicit AnsiString(int v);
  explicit AnsiString(unsigned v);
  explicit AnsiString(long v);
  explicit AnsiString(unsigned long v);
  explicit AnsiString(long long v);
  explicit AnsiString(unsigned long long v);
  explicit AnsiString(double v);

  const char* c_str() const { return s_.c_str(); }
  int Length() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  // The count characters from the 1-based position index (cut to what exists).
  AnsiString SubString(int index, int count) const;
  // 1-based position of sub, 0 when absent.
  int Pos(const AnsiString& sub) const;
  AnsiString UpperCase() const;
  AnsiString LowerCase() const;
  AnsiString Trim() const;
  AnsiString TrimLeft() const;
  AnsiString TrimRight() const;
  int ToInt() const;               // raises EConvertError
  int ToIntDef(int def) const;
  AnsiString& Insert(const AnsiString& s, int index);
  AnsiString& Delete(int index, int count);
  void SetLength(int length);
  // printf-style formatting into this string.
  AnsiString& sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  AnsiString& cat_sprintf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // 1-based character access; out of range raises ERangeError.
  char operator[](int index) const;
  char& operator[](int index);

  const std::string& str() const { return s_; }
  operator std::string_view() const { return s_; }

  AnsiString& operator+=(const AnsiString& o) {
    s_ += o.s_;
    return *this;
  }
  friend AnsiString operator+(const AnsiString& a, const AnsiString& b) { return AnsiString(a.s_ + b.s_); }
  friend AnsiString operator+(const AnsiString& a, const char* b) { return AnsiString(a.s_ + (b ? b : "")); }
  friend AnsiString operator+(const char* a, const AnsiString& b) { return AnsiString((a ? a : "") + b.s_); }
  friend bool operator==(const AnsiString& a, const AnsiString& b) { return a.s_ == b.s_; }
  friend bool operator==(const AnsiString& a, const char* b) { return a.s_ == (b ? b : ""); }
  friend bool operator!=(const AnsiString& a, const AnsiString& b) { return a.s_ != b.s_; }
  friend bool operator!=(const AnsiString& a, const char* b) { return a.s_ != (b ? b : ""); }
  friend bool operator<(const AnsiString& a, const AnsiString& b) { return a.s_ < b.s_; }

 private:
  std::string s_;
};

using String = AnsiString;
using UnicodeString = AnsiString;

std::ostream& operator<<(std::ostream& out, const AnsiString& s);

// Exceptions. Message is the text the application's exception box shows.
class Exception : public std::exception {
 public:
  explicit Exception(const String& message) : Message(message) {}
  const char* what() const noexcept override { return Message.c_str(); }
  virtual const char* ClassName() const { return "Exception"; }
  String Message;
};

#define KV_VCL_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                           \
   public:                                                             \
    using Base::Base;                                                  \
    const char* ClassName() const override { return #Name; }           \
  }

KV_VCL_EXCEPTION(EConvertError, Exception);
KV_VCL_EXCEPTION(ERangeError, Exception);
KV_VCL_EXCEPTION(EListError, Exception);
KV_VCL_EXCEPTION(EInvalidOperation, Exception);
KV_VCL_EXCEPTION(ERegistryException, Exception);
KV_VCL_EXCEPTION(EOutOfResources, Exception);
// Ends the current operation silently: the application's handler does not show it.
KV_VCL_EXCEPTION(EAbort, Exception);

[[noreturn]] void Abort();

// Conversions.
String IntToStr(int value);
String IntToStr(long long value);
String IntToHex(long long value, int digits);
// Decimal with an optional sign, or hexadecimal after "$" or "0x"; leading blanks are allowed,
// anything else (trailing blanks, other characters, values outside 32 bits) raises EConvertError.
int StrToInt(const String& s);
int StrToIntDef(const String& s, int def);
bool TryStrToInt(const String& s, int& value);
String FloatToStr(double value);
String LowerCase(const String& s);
String UpperCase(const String& s);
String Trim(const String& s);
String TrimLeft(const String& s);
String TrimRight(const String& s);
int CompareText(const String& a, const String& b);
bool SameText(const String& a, const String& b);
// The folder part of a path with its trailing separator ("\" or "/"), or "" without one.
String ExtractFilePath(const String& path);
String ExtractFileName(const String& path);
String ExtractFileExt(const String& path);
bool FileExists(const String& path);

// The program's arguments as the host's main kept them: ParamCount is their number after the
// program's name; ParamStr(0) is the name, ParamStr(i) the i-th argument, "" outside that range.
int ParamCount();
String ParamStr(int Index);

// Format with the VCL's directives (%d %u %x %X %s %f %e %g %c %p %%, with flags, width and precision);
// an argument of the wrong kind for its directive raises EConvertError.
namespace kvvcl {
using FormatArg = std::variant<long long, unsigned long long, double, String, const void*>;
String FormatArgs(const String& format, const std::vector<FormatArg>& args);

inline FormatArg ToFormatArg(const String& s) { return s; }
inline FormatArg ToFormatArg(const char* s) { return String(s); }
inline FormatArg ToFormatArg(char* s) { return String(s); }
inline FormatArg ToFormatArg(const std::string& s) { return String(s); }
inline FormatArg ToFormatArg(char c) { return String(c); }
inline FormatArg ToFormatArg(bool v) { return static_cast<long long>(v); }
inline FormatArg ToFormatArg(float v) { return static_cast<double>(v); }
inline FormatArg ToFormatArg(double v) { return v; }
inline FormatArg ToFormatArg(long double v) { return static_cast<double>(v); }
inline FormatArg ToFormatArg(const void* p) { return p; }
template <class T>
  requires std::is_integral_v<T> && std::is_signed_v<T>
FormatArg ToFormatArg(T v) {
  return static_cast<long long>(v);
}
template <class T>
  requires std::is_integral_v<T> && std::is_unsigned_v<T>
FormatArg ToFormatArg(T v) {
  return static_cast<unsigned long long>(v);
}
template <class T>
  requires std::is_enum_v<T>
FormatArg ToFormatArg(T v) {
  return static_cast<long long>(v);
}
template <class T>
  requires(std::is_class_v<T> && std::is_convertible_v<const T&, String> && !std::is_same_v<T, String>)
FormatArg ToFormatArg(const T& v) {
  return static_cast<String>(v);
}
template <class T>
  requires(std::is_class_v<T> && !std::is_convertible_v<const T&, String> && std::is_convertible_v<const T&, long long>)
FormatArg ToFormatArg(const T& v) {
  return static_cast<long long>(v);
}
}  // namespace kvvcl

template <class... Args>
String Format(const String& format, const Args&... args) {
  return kvvcl::FormatArgs(format, {kvvcl::ToFormatArg(args)...});
}
