// The string type, conversions, Format and the exception helpers.
#include "vcl/sysutils.h"

#include "paths.h"
#include "program_entry.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <ostream>

namespace {

// Only ASCII letters change case; other bytes, including UTF-8 sequences, pass through as they
// are.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Every byte up to space is trimmed, control characters included. The unsigned cast keeps bytes of
// 128 and above from counting as negative and being trimmed.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Two passes: the first measures with a copy, because a va_list can be walked only once. The
// buffer gets one extra byte for vsnprintf's terminator, which is then cut off. A format error or
// an empty result gives the empty string.
String VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return String();
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  return String(std::move(out));
}

// The strict integer parse of StrToInt.
bool ParseInt(std::string_view s, int& value) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  unsigned long long acc = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    acc = acc * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checking after each digit keeps acc below 2^32 before the next multiply, so it can't wrap in
    // 64 bits.
    if (acc > 0xFFFFFFFFull) return false;
  }
  if (base == 16) {
    // Hexadecimal gives the 32 bits as they are.
    const auto bits = static_cast<std::uint32_t>(acc);
    const auto v = static_cast<std::int32_t>(bits);
    // Hexadecimal keeps the bit pattern: "$FFFFFFFF" gives -1. A minus sign negates it in unsigned
    // arithmetic, so "-$1" also gives -1.
    value = negative ? static_cast<int>(0u - bits) : v;
    return true;
  }
  if (negative) {
    // The negative range is one larger: "-2147483648" parses, but "2147483648" fails at the check
    // below.
    if (acc > 2147483648ull) return false;
    value = static_cast<int>(-static_cast<long long>(acc));
  } else {
    if (acc > 2147483647ull) return false;
    value = static_cast<int>(acc);
  }
  return true;
}

}  // namespace

AnsiString::AnsiString(int v) : s_(std::to_string(v)) {}
AnsiString::AnsiString(unsigned v) : s_(std::to_string(v)) {}
AnsiString::AnsiString(long v) : s_(std::to_string(v)) {}
AnsiString::AnsiString(unsigned long v) : s_(std::to_string(v)) {}
AnsiString::AnsiString(long long v) : s_(std::to_string(v)) {}
AnsiString::AnsiString(unsigned long long v) : s_(std::to_string(v)) {}
// A double uses FloatToStr, so it gets 15 significant digits.
AnsiString::AnsiString(double v) : s_(FloatToStr(v).str()) {}

// Positions start at 1. An index below 1 shortens the count: SubString(0, 3) becomes SubString(1,
// 2), the first two characters. A count running past the end stops at the end.
AnsiString AnsiString::SubString(int index, int count) const {
  if (index < 1) {
    count += index - 1;
    index = 1;
  }
  if (count <= 0 || index > Length()) return AnsiString();
  return AnsiString(s_.substr(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count)));
}

// Gives the 1-based position of the first match, and 0 when there is none or sub is empty.
int AnsiString::Pos(const AnsiString& sub) const {
  if (sub.IsEmpty()) return 0;
  const auto p = s_.find(sub.s_);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

AnsiString AnsiString::UpperCase() const {
  std::string out = s_;
  for (auto& c : out) c = Upper(c);
  return AnsiString(std::move(out));
}

AnsiString AnsiString::LowerCase() const {
  std::string out = s_;
  for (auto& c : out) c = Lower(c);
  return AnsiString(std::move(out));
}

AnsiString AnsiString::TrimLeft() const {
  std::size_t b = 0;
  while (b < s_.size() && IsTrimmed(s_[b])) ++b;
  return AnsiString(s_.substr(b));
}

AnsiString AnsiString::TrimRight() const {
  std::size_t e = s_.size();
  while (e > 0 && IsTrimmed(s_[e - 1])) --e;
  return AnsiString(s_.substr(0, e));
}

AnsiString AnsiString::Trim() const { return TrimLeft().TrimRight(); }

int AnsiString::ToInt() const { return StrToInt(*this); }
int AnsiString::ToIntDef(int def) const { return StrToIntDef(*this, def); }

// The index is clamped to 1..Length()+1, so an index out of range inserts at the start or appends.
AnsiString& AnsiString::Insert(const AnsiString& s, int index) {
  if (index < 1) index = 1;
  if (index > Length() + 1) index = Length() + 1;
  s_.insert(static_cast<std::size_t>(index - 1), s.s_);
  return *this;
}

// An index out of range or a count of zero changes nothing. A count past the end erases up to the
// end.
AnsiString& AnsiString::Delete(int index, int count) {
  if (index < 1 || index > Length() || count <= 0) return *this;
  s_.erase(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
  return *this;
}

// A negative length empties the string; growing it pads with zero bytes.
void AnsiString::SetLength(int length) { s_.resize(static_cast<std::size_t>(length < 0 ? 0 : length)); }

AnsiString& AnsiString::sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  *this = VFormat(format, args);
  va_end(args);
  return *this;
}

AnsiString& AnsiString::cat_sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  *this += VFormat(format, args);
  va_end(args);
  return *this;
}

// Indexes from 1 and throws ERangeError outside 1..Length(), in both the const and the writable
// form.
char AnsiString::operator[](int index) const {
  if (index < 1 || index > Length()) throw ERangeError("String index out of range");
  return s_[static_cast<std::size_t>(index - 1)];
}

char& AnsiString::operator[](int index) {
  if (index < 1 || index > Length()) throw ERangeError("String index out of range");
  return s_[static_cast<std::size_t>(index - 1)];
}

std::ostream& operator<<(std::ostream& out, const AnsiString& s) { return out << s.str(); }

void Abort() { throw EAbort("Operation aborted"); }

String IntToStr(int value) { return String(value); }
String IntToStr(long long value) { return String(value); }

// digits is a minimum width clamped to 0..16. The value is printed as its unsigned 64 bits, so
// IntToHex(-1, 4) gives sixteen F's.
String IntToHex(long long value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", digits < 0 ? 0 : (digits > 16 ? 16 : digits), static_cast<unsigned long long>(value));
  return String(buf);
}

int StrToInt(const String& s) {
  int v = 0;
  if (!ParseInt(s.str(), v)) throw EConvertError("'" + s + "' is not a valid integer value");
  return v;
}

int StrToIntDef(const String& s, int def) {
  int v = 0;
  return ParseInt(s.str(), v) ? v : def;
}

bool TryStrToInt(const String& s, int& value) { return ParseInt(s.str(), value); }

String FloatToStr(double value) {
  char buf[64];
  // %.15g drops trailing zeros and switches to an exponent for large values: 0.1 gives "0.1", 1e20
  // gives "1e+20".
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return String(buf);
}

String LowerCase(const String& s) { return s.LowerCase(); }
String UpperCase(const String& s) { return s.UpperCase(); }
String Trim(const String& s) { return s.Trim(); }
String TrimLeft(const String& s) { return s.TrimLeft(); }
String TrimRight(const String& s) { return s.TrimRight(); }

// Both strings are lowered in ASCII and compared byte by byte, giving -1, 0 or 1.
int CompareText(const String& a, const String& b) {
  const auto la = a.LowerCase().str();
  const auto lb = b.LowerCase().str();
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

bool SameText(const String& a, const String& b) { return CompareText(a, b) == 0; }

// ':' counts as a separator too. The result keeps the separator: "dir/a.txt" gives "dir/", and
// "C:file" gives "C:".
String ExtractFilePath(const String& path) {
  const auto p = path.str().find_last_of("\\/:");
  return p == std::string::npos ? String() : String(path.str().substr(0, p + 1));
}

String ExtractFileName(const String& path) {
  const auto p = path.str().find_last_of("\\/:");
  return p == std::string::npos ? path : String(path.str().substr(p + 1));
}

// Searches only the file name, so a dot in a directory is ignored. The dot is included: "a.tar.gz"
// gives ".gz", and no dot gives "".
String ExtractFileExt(const String& path) {
  const String name = ExtractFileName(path);
  const auto p = name.str().find_last_of('.');
  return p == std::string::npos ? String() : String(name.str().substr(p));
}

namespace kvvcl {

// Copies the format, turning "%%" into "%". For each directive it collects the flags, width and
// precision, skips any length modifier because the argument's own type decides the size, and
// formats the next argument. A directive cut off at the end, a missing argument or a mismatched
// type throws EConvertError; extra arguments are ignored.
String FormatArgs(const String& format, const std::vector<FormatArg>& args) {
  const std::string& f = format.str();
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') {
      out += f[i];
      continue;
    }
    std::size_t j = i + 1;
    if (j < f.size() && f[j] == '%') {
      out += '%';
      i = j;
      continue;
    }
    std::string directive = "%";
    while (j < f.size() && std::string_view("-+ #0").find(f[j]) != std::string_view::npos) directive += f[j++];
    while (j < f.size() && f[j] >= '0' && f[j] <= '9') directive += f[j++];
    if (j < f.size() && f[j] == '.') {
      directive += f[j++];
      while (j < f.size() && f[j] >= '0' && f[j] <= '9') directive += f[j++];
    }
    while (j < f.size() && std::string_view("hlLqjzt").find(f[j]) != std::string_view::npos) ++j;
    if (j >= f.size()) throw EConvertError("Format '" + format + "' invalid or incompatible with argument");
    const char conv = f[j];
    if (next >= args.size()) throw EConvertError("No argument for format '" + format + "'");
    const FormatArg& arg = args[next++];
    char buf[512];
    auto bad = [&] { return EConvertError("Format '" + format + "' invalid or incompatible with argument"); };
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        unsigned long long bits;
        if (auto* s = std::get_if<long long>(&arg)) {
          bits = static_cast<unsigned long long>(*s);
        } else if (auto* u = std::get_if<unsigned long long>(&arg)) {
          bits = *u;
        } else {
          throw bad();
        }
        const bool isSigned = conv == 'd' || conv == 'i';
        // %x of a negative 32-bit value shows its 32 bits, as the VCL does.
        if (!isSigned && std::holds_alternative<long long>(arg) && static_cast<long long>(bits) < 0 &&
            static_cast<long long>(bits) >= std::numeric_limits<std::int32_t>::min()) {
          bits &= 0xFFFFFFFFull;
        }
        const std::string s = directive + "ll" + (isSigned ? 'd' : conv);
        if (isSigned) {
          std::snprintf(buf, sizeof buf, s.c_str(), static_cast<long long>(bits));
        } else {
          std::snprintf(buf, sizeof buf, s.c_str(), bits);
        }
        out += buf;
        break;
      }
      // Float conversions also take integer arguments, turned into double first.
      case 'f':
      case 'e':
      case 'E':
      case 'g':
      case 'G': {
        double v;
        if (auto* d = std::get_if<double>(&arg)) {
          v = *d;
        } else if (auto* s = std::get_if<long long>(&arg)) {
          v = static_cast<double>(*s);
        } else if (auto* u = std::get_if<unsigned long long>(&arg)) {
          v = static_cast<double>(*u);
        } else {
          throw bad();
        }
        std::snprintf(buf, sizeof buf, (directive + conv).c_str(), v);
        out += buf;
        break;
      }
      case 's': {
        auto* s = std::get_if<String>(&arg);
        if (!s) throw bad();
        std::string text = s->str();
        // Precision cuts, width pads; done here so that long texts are not limited by a buffer.
        const auto dot = directive.find('.');
        if (dot != std::string::npos) {
          std::string digits = "0";
          digits.append(directive, dot + 1);
          const auto prec = std::stoul(digits);
          if (text.size() > prec) text.resize(prec);
        }
        const bool left = directive.find('-') != std::string::npos;
        std::size_t width = 0;
        // The width is the first run of digits that starts with 1-9 before the '.', which skips a
        // '0' flag: "%05s" pads to 5, with spaces.
        for (std::size_t k = 1; k < directive.size() && directive[k] != '.'; ++k) {
          if (directive[k] >= '1' && directive[k] <= '9') {
            width = std::stoul(directive.substr(k));
            break;
          }
        }
        if (text.size() < width) text = left ? text + std::string(width - text.size(), ' ') : std::string(width - text.size(), ' ') + text;
        out += text;
        break;
      }
      case 'c': {
        // Takes a character code or a string of exactly one character.
        if (auto* s = std::get_if<long long>(&arg)) {
          out += static_cast<char>(*s);
        } else if (auto* str = std::get_if<String>(&arg); str && str->Length() == 1) {
          out += (*str)[1];
        } else {
          throw bad();
        }
        break;
      }
      case 'p': {
        auto* p = std::get_if<const void*>(&arg);
        if (!p) throw bad();
        std::snprintf(buf, sizeof buf, "%p", *p);
        out += buf;
        break;
      }
      default:
        throw bad();
    }
    // i moves to the conversion character; the loop's increment then steps past it.
    i = j;
  }
  return String(std::move(out));
}

}  // namespace kvvcl

// A path with no host mapping gives false. Directories give false, and the error_code makes a
// filesystem error give false instead of throwing.
bool FileExists(const String& path) {
  const auto host = kvwin32::HostPath(path.str());
  std::error_code ec;
  return host && std::filesystem::is_regular_file(*host, ec);
}

// Argument 0 is the program itself, so it isn't counted.
int ParamCount() {
  const auto arguments = kvwin32::ProgramArguments();
  return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1;
}

// ParamStr(0) is the program itself; any index outside the arguments gives the empty string.
String ParamStr(int Index) {
  const auto arguments = kvwin32::ProgramArguments();
  if (Index < 0 || static_cast<std::size_t>(Index) >= arguments.size()) return String();
  return String(arguments[static_cast<std::size_t>(Index)]);
}
