// Registry value types and the byte form of their data.
//
// Value data is kept exactly as the Windows registry keeps it, so that every API reads it unchanged:
//   REG_SZ, REG_EXPAND_SZ  UTF-16LE code units followed by one terminating zero unit (2 bytes);
//   REG_MULTI_SZ           UTF-16LE strings, each zero-terminated, then one more zero unit;
//   REG_DWORD              4 bytes little-endian; REG_QWORD 8 bytes little-endian;
//   REG_BINARY, REG_NONE   the bytes as given.
// The kernel side hands these bytes out as they are (UNICODE_STRING-ready), the wide Win32 API too;
// the ANSI Win32 API converts them with Utf16ToUtf8 / Utf8ToUtf16 below. Key and value names travel
// through the C++ API as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kvplat {

// The type numbers are Windows' own, so that the Win32 and kernel layers pass them through unchanged.
enum class RegType : std::uint32_t {
  None = 0,
  Sz = 1,
  ExpandSz = 2,
  Binary = 3,
  Dword = 4,
  MultiSz = 7,
  Qword = 11,
};

using RegBytes = std::vector<std::uint8_t>;

// A value as stored: its name (as created), type and data bytes.
struct RegValue {
  std::string name;
  RegType type = RegType::None;
  RegBytes data;

  bool operator==(const RegValue&) const = default;
};

// True for the types above; the store accepts other numbers too (Windows does), this tells the
// command-line tool and the tests which types have a known form.
bool IsKnownRegType(std::uint32_t type);
// "REG_SZ" for RegType::Sz and so on; "REG_0x<hex>" for an unknown number.
std::string RegTypeName(std::uint32_t type);
// The inverse of RegTypeName for the known types (case-insensitive); nullopt otherwise.
std::optional<RegType> ParseRegTypeName(std::string_view name);

// UTF-8 <-> UTF-16. Invalid input (broken sequences, lone surrogates) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Data bytes of the common types.
RegBytes RegSzData(std::u16string_view text);
RegBytes RegSzData(std::string_view utf8);
RegBytes RegMultiSzData(const std::vector<std::string>& utf8Strings);
RegBytes RegDwordData(std::uint32_t value);
RegBytes RegQwordData(std::uint64_t value);

// Reading data back. The string readers stop at the first zero unit (or the end of the data) and
// ignore a trailing odd byte; they accept data of any length, as stored by a careless writer.
std::u16string RegDataToU16(std::span<const std::uint8_t> data);
std::string RegDataToUtf8(std::span<const std::uint8_t> data);
std::vector<std::string> RegMultiSzToUtf8(std::span<const std::uint8_t> data);
// The DWORD or QWORD of a value of exactly that type and size; nullopt otherwise.
std::optional<std::uint32_t> RegValueDword(const RegValue& value);
std::optional<std::uint64_t> RegValueQword(const RegValue& value);

// Case folding used for key and value names: ASCII and the Latin-1 letters compare without case.
std::string FoldRegName(std::string_view utf8);

}  // namespace kvplat
