// Run-time library: counted strings, integer conversion, bounded formatting, memory helpers.
#include "rtl.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "km_internal.h"
#include "pool.h"

namespace kvplat::km {
namespace {

// Pool tag for every string buffer this file allocates; RtlFreeUnicodeString and RtlFreeAnsiString
// free with the same tag, so buffers from RtlAnsiStringToUnicodeString,
// RtlUnicodeStringToAnsiString and RtlStringFromGUID must be released through them.
constexpr ULONG kStringTag = PoolTag("Strg");
// Largest even byte count a USHORT Length can hold; a terminated string may use at most this minus
// one WCHAR, so 0xFFFC bytes of text.
constexpr SIZE_T kMaxUnicodeBytes = 0xFFFE;

// Length is in bytes; an odd trailing byte is dropped, so a Length of 7 gives 3 characters.
std::size_t Chars(PCUNICODE_STRING s) { return s->Length / sizeof(WCHAR); }

// Copies up to the first NUL or maxChars units, whichever comes first; a null pointer yields the
// text (null), as printf-style output does.
std::u16string FromWide(PCWSTR text, std::size_t maxChars = std::u16string::npos) {
  std::u16string out;
  if (!text) return u"(null)";
  for (std::size_t i = 0; i < maxChars && text[i]; ++i) out += text[i];
  return out;
}

// Each byte is widened as an unsigned value, so bytes 0x80 to 0xFF become the code points U+0080
// to U+00FF rather than negative numbers.
std::u16string FromNarrow(PCSZ text, std::size_t maxChars = std::string::npos) {
  std::u16string out;
  if (!text) return u"(null)";
  for (std::size_t i = 0; i < maxChars && text[i]; ++i) out += static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  return out;
}

// One conversion of the format, parsed.
struct Conversion {
  // Any of -, +, space, # and 0, in the order met; passed through unchanged to snprintf for
  // numbers, while pad only looks for '-'.
  std::string flags;
  // -1 means no width was given; a negative '*' width is turned into a '-' flag and its magnitude.
  int width = -1;
  // -1 means no precision; a negative '*' precision stays negative and so also means none.
  int precision = -1;
  enum { None, Short, Long, LongLong, Size, Wide } size = None;
  char conversion = 0;
};

}  // namespace

// Code points above 0xFF become '?', so "é€" narrows to the byte 0xE9 followed by '?'.
std::string NarrowBytes(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out += c <= 0xFF ? static_cast<char>(c) : '?';
  return out;
}

// Exactly one of format16 and format8 is read, through at(); wide says whether the format is a
// wide one, which decides what plain %s and %c mean. Output is built as UTF-16 and narrowed later
// by the caller's store.
std::u16string FormatKernel(const char16_t* format16, const char* format8, bool wide, va_list args) {
  auto at = [&](std::size_t i) -> char16_t {
    return format16 ? format16[i] : static_cast<char16_t>(static_cast<unsigned char>(format8[i]));
  };
  std::u16string out;
  std::size_t i = 0;
  while (at(i)) {
    if (at(i) != u'%') {
      out += at(i++);
      continue;
    }
    ++i;
    if (at(i) == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    Conversion conv;
    while (at(i) && std::u16string_view(u"-+ #0").find(at(i)) != std::u16string_view::npos)
      conv.flags += static_cast<char>(at(i++));
    if (at(i) == u'*') {
      conv.width = va_arg(args, int);
      ++i;
      if (conv.width < 0) {
        conv.flags += '-';
        conv.width = -conv.width;
      }
    } else {
      while (at(i) >= u'0' && at(i) <= u'9') conv.width = std::max(conv.width, 0) * 10 + (at(i++) - u'0');
    }
    if (at(i) == u'.') {
      ++i;
      conv.precision = 0;
      if (at(i) == u'*') {
        conv.precision = va_arg(args, int);
        ++i;
      } else {
        while (at(i) >= u'0' && at(i) <= u'9') conv.precision = conv.precision * 10 + (at(i++) - u'0');
      }
    }
    switch (at(i)) {
      // hh is accepted and treated as h.
      case u'h': conv.size = Conversion::Short; ++i; if (at(i) == u'h') ++i; break;
      case u'l': conv.size = Conversion::Long; ++i; if (at(i) == u'l') { conv.size = Conversion::LongLong; ++i; } break;
      case u'w': conv.size = Conversion::Wide; ++i; break;
      case u'z': case u'j': case u't': conv.size = Conversion::Size; ++i; break;
      case u'I':
        if (at(i + 1) == u'6' && at(i + 2) == u'4') { conv.size = Conversion::LongLong; i += 3; }
        else if (at(i + 1) == u'3' && at(i + 2) == u'2') { conv.size = Conversion::None; i += 3; }
        else { conv.size = Conversion::Size; ++i; }
        break;
      default: break;
    }
    // A format that ends inside a conversion, such as "abc%-5l", stops here; the partial
    // conversion produces no output.
    if (!at(i)) break;
    conv.conversion = static_cast<char>(at(i++));

    // Used for characters and strings: precision cuts the text to that many units, then width pads
    // with spaces on the left, or on the right with '-'. "%-6.3s" of "abcdef" gives "abc   ".
    auto pad = [&](std::u16string text) {
      if (conv.precision >= 0 && text.size() > static_cast<std::size_t>(conv.precision)) text.resize(conv.precision);
      if (conv.width > 0 && text.size() < static_cast<std::size_t>(conv.width)) {
        const std::u16string fill(conv.width - text.size(), u' ');
        text = conv.flags.find('-') != std::string::npos ? text + fill : fill + text;
      }
      out += text;
    };
    // Rebuilds a narrow printf specification from the parsed parts and lets snprintf format the
    // number; snprintf keeps at most 127 characters of its output.
    auto printNumber = [&](auto value, const char* length) {
      std::string format(1, '%');
      format += conv.flags;
      if (conv.width >= 0) format += std::to_string(conv.width);
      if (conv.precision >= 0) {
        format += '.';
        format += std::to_string(conv.precision);
      }
      format += length;
      format += conv.conversion;
      char buffer[128];
      std::snprintf(buffer, sizeof buffer, format.c_str(), value);
      out += FromNarrow(buffer);
    };

    switch (conv.conversion) {
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
        const bool isSigned = conv.conversion == 'd' || conv.conversion == 'i';
        if (conv.size == Conversion::LongLong || conv.size == Conversion::Size) {
          if (isSigned) printNumber(va_arg(args, long long), "ll");
          else printNumber(va_arg(args, unsigned long long), "ll");
        } else if (conv.size == Conversion::Short) {
          // Short values are promoted to int through the variadic call, so they are read as int
          // and then narrowed.
          if (isSigned) printNumber(static_cast<short>(va_arg(args, int)), "h");
          else printNumber(static_cast<unsigned short>(va_arg(args, unsigned)), "h");
        } else {
          // LONG and ULONG are 32 bits, with or without 'l'.
          if (isSigned) printNumber(va_arg(args, int), "");
          else printNumber(va_arg(args, unsigned), "");
        }
        break;
      }
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        printNumber(va_arg(args, double), "");
        break;
      // The pointer goes to snprintf's %p, so its text follows the C library's style for pointers.
      case 'p':
        printNumber(va_arg(args, void*), "");
        break;
      case 'c': case 'C': {
        // In a narrow format %c reads a byte and %lc or %wc a WCHAR; in a wide format %c reads a
        // WCHAR and %hc a byte; the capital C swaps the outcome of the lower-case letter for the
        // same prefix.
        const bool wideChar = (conv.conversion == 'c') == (wide ? conv.size != Conversion::Short : (conv.size == Conversion::Long || conv.size == Conversion::Wide));
        const int c = va_arg(args, int);
        pad(std::u16string(1, wideChar ? static_cast<char16_t>(c) : static_cast<char16_t>(static_cast<unsigned char>(c))));
        break;
      }
      case 's': case 'S': {
        bool wideString;
        // l or w always means a wide string and h a narrow one; without a prefix, %s matches the
        // format's own width and %S takes the other.
        if (conv.size == Conversion::Long || conv.size == Conversion::Wide) wideString = true;
        else if (conv.size == Conversion::Short) wideString = false;
        else wideString = (conv.conversion == 's') == wide;
        if (wideString) pad(FromWide(va_arg(args, PCWSTR)));
        else pad(FromNarrow(va_arg(args, PCSZ)));
        break;
      }
      // %wZ and %lZ take a UNICODE_STRING and are bounded by its Length; any other %Z takes an
      // ANSI_STRING and stops at Length or at an earlier NUL.
      case 'Z': {
        if (conv.size == Conversion::Wide || conv.size == Conversion::Long) {
          PCUNICODE_STRING s = va_arg(args, PCUNICODE_STRING);
          pad(s && s->Buffer ? std::u16string(s->Buffer, Chars(s)) : u"(null)");
        } else {
          PCANSI_STRING s = va_arg(args, PCANSI_STRING);
          pad(s && s->Buffer ? FromNarrow(s->Buffer, s->Length) : u"(null)");
        }
        break;
      }
      // The pointer argument is taken off the list so later conversions read the right arguments;
      // nothing is stored through it.
      case 'n':
        va_arg(args, void*);
        break;
      // An unknown conversion is echoed as '%' and its letter, with flags, width and size dropped:
      // "%5q" prints "%q".
      default:
        out += u'%';
        out += static_cast<char16_t>(conv.conversion);
        break;
    }
  }
  return out;
}

namespace {

// Copies text into a buffer of cch units, always terminated; overflow when truncated.
template <typename Char>
NTSTATUS StoreBounded(Char* dest, SIZE_T cch, const std::u16string& text) {
  // With no room even for the terminator nothing is written.
  if (!dest || cch == 0) return STATUS_INVALID_PARAMETER;
  // Keeps one unit for the NUL: with cch 4 and text "hello", "hel" is stored and the result is
  // STATUS_BUFFER_OVERFLOW.
  const SIZE_T n = std::min<SIZE_T>(text.size(), cch - 1);
  for (SIZE_T k = 0; k < n; ++k) {
    // Narrow destinations get '?' for code points above 0xFF, as NarrowBytes does.
    if constexpr (sizeof(Char) == 1) dest[k] = text[k] <= 0xFF ? static_cast<Char>(text[k]) : '?';
    else dest[k] = text[k];
  }
  dest[n] = 0;
  return n < text.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace
}  // namespace kvplat::km

using namespace kvplat::km;

// Returns the number of leading bytes that match, not an ordering: for "abcd" and "abxd" with
// Length 4 it returns 2, and equal ranges return Length.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length) {
  auto a = static_cast<const UCHAR*>(Source1);
  auto b = static_cast<const UCHAR*>(Source2);
  SIZE_T n = 0;
  while (n < Length && a[n] == b[n]) ++n;
  return n;
}

VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
  SIZE_T length = 0;
  if (SourceString)
    while (SourceString[length]) ++length;
  // Length is capped at 0xFFFC bytes so that Length plus the terminator still fits MaximumLength's
  // USHORT.
  length = std::min<SIZE_T>(length * sizeof(WCHAR), kMaxUnicodeBytes - sizeof(WCHAR));
  DestinationString->Length = static_cast<USHORT>(length);
  // MaximumLength covers the terminator; a null source leaves an empty string with Buffer null and
  // MaximumLength 0.
  DestinationString->MaximumLength = SourceString ? static_cast<USHORT>(length + sizeof(WCHAR)) : 0;
  DestinationString->Buffer = const_cast<PWSTR>(SourceString);
}

VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString) {
  // Capped at 0xFFFE so that length + 1 fits MaximumLength.
  SIZE_T length = SourceString ? std::min<SIZE_T>(std::strlen(SourceString), 0xFFFE) : 0;
  DestinationString->Length = static_cast<USHORT>(length);
  DestinationString->MaximumLength = SourceString ? static_cast<USHORT>(length + 1) : 0;
  DestinationString->Buffer = const_cast<PCHAR>(SourceString);
}

VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString) {
  if (!SourceString) {
    DestinationString->Length = 0;
    return;
  }
  // Copies no more than the destination holds; a longer source is cut without an error.
  const USHORT bytes = std::min(SourceString->Length, DestinationString->MaximumLength);
  RtlMoveMemory(DestinationString->Buffer, SourceString->Buffer, bytes);
  // The Length is rounded down to whole characters in case MaximumLength is odd, and a NUL is
  // added only when one more WCHAR fits.
  DestinationString->Length = bytes & ~1;
  if (DestinationString->Length + sizeof(WCHAR) <= DestinationString->MaximumLength)
    DestinationString->Buffer[DestinationString->Length / sizeof(WCHAR)] = 0;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source) {
  // Summed in SIZE_T so two long strings cannot wrap the USHORT before the limit check: 40000 +
  // 40000 is rejected rather than read as 14464.
  const SIZE_T total = static_cast<SIZE_T>(Destination->Length) + Source->Length;
  if (total > Destination->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  RtlMoveMemory(reinterpret_cast<PUCHAR>(Destination->Buffer) + Destination->Length, Source->Buffer, Source->Length);
  Destination->Length = static_cast<USHORT>(total);
  // Terminated only when room remains: Length 10 plus 6 bytes into a MaximumLength of 16 gives
  // Length 16 and no NUL.
  if (total + sizeof(WCHAR) <= Destination->MaximumLength) Destination->Buffer[total / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source) {
  if (!Source) return STATUS_SUCCESS;
  UNICODE_STRING source;
  RtlInitUnicodeString(&source, Source);
  return RtlAppendUnicodeStringToString(Destination, &source);
}

WCHAR RtlUpcaseUnicodeChar(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - u'a' + u'A');
  // Latin-1 lower-case letters à to þ map 0x20 down; 0xF7 is the division sign and has no capital.
  // Other characters, including ÿ, are returned as they are.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<WCHAR>(c - 0x20);
  return c;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  const std::size_t n1 = Chars(String1), n2 = Chars(String2);
  for (std::size_t k = 0; k < std::min(n1, n2); ++k) {
    WCHAR a = String1->Buffer[k], b = String2->Buffer[k];
    if (CaseInSensitive) {
      a = RtlUpcaseUnicodeChar(a);
      b = RtlUpcaseUnicodeChar(b);
    }
    // The sign follows the first differing character after optional upcasing; when one string is a
    // prefix of the other, the shorter one sorts first.
    if (a != b) return static_cast<LONG>(a) - static_cast<LONG>(b);
  }
  return static_cast<LONG>(n1) - static_cast<LONG>(n2);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  // The Length test is a quick way out; equal lengths still need every character to match.
  return String1->Length == String2->Length && RtlCompareUnicodeString(String1, String2, CaseInSensitive) == 0;
}

BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive) {
  if (String1->Length > String2->Length) return FALSE;
  // head views String2's first String1->Length bytes, so the prefix test is an equality test on
  // that slice.
  UNICODE_STRING head{String1->Length, String1->Length, String2->Buffer};
  return RtlEqualUnicodeString(String1, &head, CaseInSensitive);
}

NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String) {
  // Base 0 means decimal here; only 2, 8, 10 and 16 are accepted.
  if (Base == 0) Base = 10;
  if (Base != 2 && Base != 8 && Base != 10 && Base != 16) return STATUS_INVALID_PARAMETER;
  std::u16string digits;
  do {
    const ULONG d = Value % Base;
    // Digits are produced least significant first and inserted at the front; letters are upper
    // case, so 255 in base 16 gives "FF".
    digits.insert(digits.begin(), static_cast<char16_t>(d < 10 ? u'0' + d : u'A' + d - 10));
    Value /= Base;
  } while (Value);
  const SIZE_T bytes = digits.size() * sizeof(WCHAR);
  // The digits alone must fit MaximumLength; the terminator is written only when a further WCHAR
  // fits.
  if (bytes > String->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  RtlCopyMemory(String->Buffer, digits.data(), bytes);
  String->Length = static_cast<USHORT>(bytes);
  if (bytes + sizeof(WCHAR) <= String->MaximumLength) String->Buffer[digits.size()] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value) {
  if (Base != 0 && Base != 2 && Base != 8 && Base != 10 && Base != 16) return STATUS_INVALID_PARAMETER;
  if (!Value) return STATUS_ACCESS_VIOLATION;
  const std::size_t n = Chars(String);
  std::size_t k = 0;
  while (k < n && String->Buffer[k] <= u' ') ++k;
  bool negative = false;
  if (k < n && (String->Buffer[k] == u'+' || String->Buffer[k] == u'-')) negative = String->Buffer[k++] == u'-';
  // With Base 0 a lower-case prefix 0x, 0o or 0b chooses the base, else decimal: "0x1F" gives 31.
  // An explicit base reads no prefix.
  if (Base == 0) {
    Base = 10;
    if (k + 1 < n && String->Buffer[k] == u'0') {
      switch (String->Buffer[k + 1]) {
        case u'x': Base = 16; k += 2; break;
        case u'o': Base = 8; k += 2; break;
        case u'b': Base = 2; k += 2; break;
        default: break;
      }
    }
  }
  ULONG result = 0;
  // Stops at the first character that is not a digit of the base, without an error: "12z" in base
  // 10 gives 12, and an empty string gives 0.
  for (; k < n; ++k) {
    const WCHAR c = RtlUpcaseUnicodeChar(String->Buffer[k]);
    ULONG digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'A' && c <= u'Z') digit = c - u'A' + 10;
    else break;
    if (digit >= Base) break;
    // Arithmetic is on ULONG, so values beyond 32 bits wrap modulo 2^32; a leading '-' negates the
    // same way, "-1" giving 0xFFFFFFFF.
    result = result * Base + digit;
  }
  *Value = negative ? 0u - result : result;
  return STATUS_SUCCESS;
}

NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
  const SIZE_T bytes = static_cast<SIZE_T>(SourceString->Length) * sizeof(WCHAR);
  // The widened text plus a terminator must fit a USHORT, so at most 32766 source bytes are
  // accepted.
  if (bytes > kMaxUnicodeBytes - sizeof(WCHAR)) return STATUS_INVALID_PARAMETER_2;
  if (AllocateDestinationString) {
    // The allocated buffer has room for the terminator; the caller frees it with
    // RtlFreeUnicodeString.
    auto buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    DestinationString->Buffer = buffer;
    DestinationString->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  } else if (bytes > DestinationString->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  // Each byte is widened as Latin-1, with no code page translation.
  for (USHORT k = 0; k < SourceString->Length; ++k)
    DestinationString->Buffer[k] = static_cast<WCHAR>(static_cast<unsigned char>(SourceString->Buffer[k]));
  DestinationString->Length = static_cast<USHORT>(bytes);
  if (bytes + sizeof(WCHAR) <= DestinationString->MaximumLength) DestinationString->Buffer[SourceString->Length] = 0;
  return STATUS_SUCCESS;
}

NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString) {
  const SIZE_T chars = Chars(SourceString);
  if (AllocateDestinationString) {
    // chars + 1 bytes leaves room for the terminator; free with RtlFreeAnsiString.
    auto buffer = static_cast<PCHAR>(ExAllocatePoolWithTag(PagedPool, chars + 1, kStringTag));
    if (!buffer) return STATUS_NO_MEMORY;
    DestinationString->Buffer = buffer;
    DestinationString->MaximumLength = static_cast<USHORT>(chars + 1);
  } else if (chars > DestinationString->MaximumLength) {
    return STATUS_BUFFER_OVERFLOW;
  }
  for (SIZE_T k = 0; k < chars; ++k) {
    const WCHAR c = SourceString->Buffer[k];
    // Characters above 0xFF cannot be stored in one byte and become '?'.
    DestinationString->Buffer[k] = c <= 0xFF ? static_cast<CHAR>(c) : '?';
  }
  DestinationString->Length = static_cast<USHORT>(chars);
  if (chars + 1 <= DestinationString->MaximumLength) DestinationString->Buffer[chars] = 0;
  return STATUS_SUCCESS;
}

VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
  // Resetting the fields afterwards makes a second free of the same string do nothing.
  if (UnicodeString->Buffer) ExFreePoolWithTag(UnicodeString->Buffer, kStringTag);
  UnicodeString->Buffer = nullptr;
  UnicodeString->Length = UnicodeString->MaximumLength = 0;
}

VOID RtlFreeAnsiString(PANSI_STRING AnsiString) {
  if (AnsiString->Buffer) ExFreePoolWithTag(AnsiString->Buffer, kStringTag);
  AnsiString->Buffer = nullptr;
  AnsiString->Length = AnsiString->MaximumLength = 0;
}

NTSTATUS RtlStringFromGUID(const GUID& Guid, PUNICODE_STRING GuidString) {
  // 38 characters of braces, hex digits and dashes plus the NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  ANSI_STRING ansi;
  RtlInitAnsiString(&ansi, text);
  // The result is allocated from paged pool and must be freed with RtlFreeUnicodeString.
  return RtlAnsiStringToUnicodeString(GuidString, &ansi, TRUE);
}

NTSTATUS RtlGUIDFromString(PCUNICODE_STRING GuidString, GUID* Guid) {
  // Only the braced 38-character form is accepted.
  if (Chars(GuidString) != 38) return STATUS_INVALID_PARAMETER;
  const std::string text = NarrowBytes(std::u16string(GuidString->Buffer, 38));
  unsigned d1, d2, d3, b[8];
  char close = 0;
  // The trailing %c must read the closing brace, so all twelve fields must convert and the last
  // must be '}'.
  if (std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7], &close) != 12 || close != '}')
    return STATUS_INVALID_PARAMETER;
  Guid->Data1 = d1;
  Guid->Data2 = static_cast<USHORT>(d2);
  Guid->Data3 = static_cast<USHORT>(d3);
  for (int k = 0; k < 8; ++k) Guid->Data4[k] = static_cast<UCHAR>(b[k]);
  return STATUS_SUCCESS;
}

NTSTATUS RtlStringCbVPrintfA(PSTR Dest, SIZE_T cbDest, PCSZ Format, va_list Args) {
  return StoreBounded(Dest, cbDest, FormatKernel(nullptr, Format, false, Args));
}

NTSTATUS RtlStringCbPrintfA(PSTR Dest, SIZE_T cbDest, PCSZ Format, ...) {
  va_list args;
  va_start(args, Format);
  const NTSTATUS status = RtlStringCbVPrintfA(Dest, cbDest, Format, args);
  va_end(args);
  return status;
}

// A count of characters equals a count of bytes for narrow text, so the byte-counted routine
// serves both.
NTSTATUS RtlStringCchPrintfA(PSTR Dest, SIZE_T cchDest, PCSZ Format, ...) {
  va_list args;
  va_start(args, Format);
  const NTSTATUS status = RtlStringCbVPrintfA(Dest, cchDest, Format, args);
  va_end(args);
  return status;
}

NTSTATUS RtlStringCchVPrintfW(PWSTR Dest, SIZE_T cchDest, PCWSTR Format, va_list Args) {
  return StoreBounded(Dest, cchDest, FormatKernel(Format, nullptr, true, Args));
}

NTSTATUS RtlStringCchPrintfW(PWSTR Dest, SIZE_T cchDest, PCWSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  const NTSTATUS status = RtlStringCchVPrintfW(Dest, cchDest, Format, args);
  va_end(args);
  return status;
}

NTSTATUS RtlStringCbPrintfW(PWSTR Dest, SIZE_T cbDest, PCWSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  // Bytes become whole WCHARs; an odd last byte is left unused.
  const NTSTATUS status = RtlStringCchVPrintfW(Dest, cbDest / sizeof(WCHAR), Format, args);
  va_end(args);
  return status;
}

NTSTATUS RtlStringCbCopyA(PSTR Dest, SIZE_T cbDest, PCSZ Src) { return StoreBounded(Dest, cbDest, FromNarrow(Src)); }

NTSTATUS RtlStringCchCopyW(PWSTR Dest, SIZE_T cchDest, PCWSTR Src) { return StoreBounded(Dest, cchDest, FromWide(Src)); }

NTSTATUS RtlStringCbCopyW(PWSTR Dest, SIZE_T cbDest, PCWSTR Src) {
  return RtlStringCchCopyW(Dest, cbDest / sizeof(WCHAR), Src);
}

NTSTATUS RtlStringCchCatW(PWSTR Dest, SIZE_T cchDest, PCWSTR Src) {
  SIZE_T length = 0;
  // Dest must already hold a NUL within cchDest units; its length decides where the new text goes
  // and how much room is left.
  if (!NT_SUCCESS(RtlStringCchLengthW(Dest, cchDest, &length))) return STATUS_INVALID_PARAMETER;
  // With cchDest 8 and Dest "abc", 5 units remain, so at most 4 characters are appended before the
  // terminator.
  return StoreBounded(Dest + length, cchDest - length, FromWide(Src));
}

NTSTATUS RtlStringCbCatW(PWSTR Dest, SIZE_T cbDest, PCWSTR Src) {
  return RtlStringCchCatW(Dest, cbDest / sizeof(WCHAR), Src);
}

NTSTATUS RtlStringCchLengthW(PCWSTR Psz, SIZE_T cchMax, SIZE_T* pcchLength) {
  if (!Psz) return STATUS_INVALID_PARAMETER;
  SIZE_T n = 0;
  while (n < cchMax && Psz[n]) ++n;
  // A string with no NUL in the first cchMax units is rejected, so the reported length is always
  // less than cchMax.
  if (n == cchMax) return STATUS_INVALID_PARAMETER;
  if (pcchLength) *pcchLength = n;
  return STATUS_SUCCESS;
}

NTSTATUS RtlStringCbLengthA(PCSZ Psz, SIZE_T cbMax, SIZE_T* pcbLength) {
  if (!Psz) return STATUS_INVALID_PARAMETER;
  SIZE_T n = 0;
  while (n < cbMax && Psz[n]) ++n;
  // As in the wide routine, the NUL must lie within cbMax bytes.
  if (n == cbMax) return STATUS_INVALID_PARAMETER;
  if (pcbLength) *pcbLength = n;
  return STATUS_SUCCESS;
}
