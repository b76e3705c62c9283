// Run-time library: counted strings, integer conversion, bounded formatting, memory helpers.
//
// Strings are UTF-16 (WCHAR is char16_t); ANSI strings are treated as Latin-1 when converted. Routines
// that allocate use paged pool with the tag 'Strg' and are freed by RtlFreeUnicodeString or
// RtlFreeAnsiString.
#pragma once

#include <cstdarg>
#include <cstring>

#include "ntdef.h"

// ---- Memory --------------------------------------------------------------------------------------------
inline VOID RtlZeroMemory(PVOID Destination, SIZE_T Length) { std::memset(Destination, 0, Length); }
inline VOID RtlFillMemory(PVOID Destination, SIZE_T Length, UCHAR Fill) { std::memset(Destination, Fill, Length); }
inline VOID RtlCopyMemory(PVOID Destination, const VOID* Source, SIZE_T Length) {
  if (Length) std::memcpy(Destination, Source, Length);
}
inline VOID RtlMoveMemory(PVOID Destination, const VOID* Source, SIZE_T Length) {
  if (Length) std::memmove(Destination, Source, Length);
}
// The number of leading bytes that are equal.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length);
#define RtlEqualMemory(a, b, n) (RtlCompareMemory((a), (b), (n)) == (n))

// ---- Counted strings -----------------------------------------------------------------------------------
// Points the string at a terminated buffer (NULL gives an empty string).
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
VOID RtlInitAnsiString(PANSI_STRING DestinationString, PCSZ SourceString);
inline VOID RtlInitEmptyUnicodeString(PUNICODE_STRING s, PWCHAR buffer, USHORT bufferSize) {
  s->Length = 0;
  s->MaximumLength = bufferSize;
  s->Buffer = buffer;
}

// Copies as much of Source as fits in Destination's buffer; terminates when room remains.
VOID RtlCopyUnicodeString(PUNICODE_STRING DestinationString, PCUNICODE_STRING SourceString);

// Append; STATUS_BUFFER_TOO_SMALL (nothing appended) when the result would not fit.
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING Destination, PCUNICODE_STRING Source);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING Destination, PCWSTR Source);

// <0, 0, >0 like memcmp on characters; case-insensitive compares upper-cased characters.
LONG RtlCompareUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
BOOLEAN RtlPrefixUnicodeString(PCUNICODE_STRING String1, PCUNICODE_STRING String2, BOOLEAN CaseInSensitive);
WCHAR RtlUpcaseUnicodeChar(WCHAR SourceCharacter);

// Value in Base 2, 8, 10 or 16 (0 means 10); STATUS_BUFFER_OVERFLOW when the digits do not fit,
// STATUS_INVALID_PARAMETER for another base.
NTSTATUS RtlIntegerToUnicodeString(ULONG Value, ULONG Base, PUNICODE_STRING String);

// Parses leading blanks, an optional sign, an optional 0x/0o/0b prefix when Base is 0, then digits;
// stops at the first non-digit. STATUS_INVALID_PARAMETER for a bad base.
NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING String, ULONG Base, PULONG Value);

// Conversions; with AllocateDestinationString the destination buffer is allocated (terminated) and must be
// freed, otherwise it must be large enough (STATUS_BUFFER_OVERFLOW).
NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING DestinationString, PCANSI_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING DestinationString, PCUNICODE_STRING SourceString,
                                      BOOLEAN AllocateDestinationString);
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString);
VOID RtlFreeAnsiString(PANSI_STRING AnsiString);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in upper case, allocated; free with RtlFreeUnicodeString.
NTSTATUS RtlStringFromGUID(const GUID& Guid, PUNICODE_STRING GuidString);
NTSTATUS RtlGUIDFromString(PCUNICODE_STRING GuidString, GUID* Guid);

// ---- Bounded formatting --------------------------------------------------------------------------------
// printf-style into a buffer of cb bytes or cch characters; the result is always terminated (when the
// buffer has room for a terminator at all). STATUS_BUFFER_OVERFLOW when the text was truncated,
// STATUS_INVALID_PARAMETER for an empty buffer. Conversions: the C ones (flags, width, precision, h/l/ll/
// I64/z sizes) plus %wZ (PUNICODE_STRING) and %Z (PANSI_STRING). In the narrow forms %s is a narrow string
// and %S/%ls/%ws a wide one; in the wide forms %s/%ls/%ws is wide and %S/%hs narrow.
NTSTATUS RtlStringCbPrintfA(PSTR Dest, SIZE_T cbDest, PCSZ Format, ...);
NTSTATUS RtlStringCchPrintfA(PSTR Dest, SIZE_T cchDest, PCSZ Format, ...);
NTSTATUS RtlStringCbVPrintfA(PSTR Dest, SIZE_T cbDest, PCSZ Format, va_list Args);
NTSTATUS RtlStringCchPrintfW(PWSTR Dest, SIZE_T cchDest, PCWSTR Format, ...);
NTSTATUS RtlStringCbPrintfW(PWSTR Dest, SIZE_T cbDest, PCWSTR Format, ...);
NTSTATUS RtlStringCchVPrintfW(PWSTR Dest, SIZE_T cchDest, PCWSTR Format, va_list Args);

// Bounded copy, concatenation and length; STATUS_BUFFER_OVERFLOW on truncation.
NTSTATUS RtlStringCbCopyA(PSTR Dest, SIZE_T cbDest, PCSZ Src);
NTSTATUS RtlStringCchCopyW(PWSTR Dest, SIZE_T cchDest, PCWSTR Src);
NTSTATUS RtlStringCbCopyW(PWSTR Dest, SIZE_T cbDest, PCWSTR Src);
NTSTATUS RtlStringCchCatW(PWSTR Dest, SIZE_T cchDest, PCWSTR Src);
NTSTATUS RtlStringCbCatW(PWSTR Dest, SIZE_T cbDest, PCWSTR Src);
NTSTATUS RtlStringCchLengthW(PCWSTR Psz, SIZE_T cchMax, SIZE_T* pcchLength);
NTSTATUS RtlStringCbLengthA(PCSZ Psz, SIZE_T cbMax, SIZE_T* pcbLength);
