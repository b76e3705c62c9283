// Basic kernel types and status values, under the kernel's own names.
//
// Sizes follow 64-bit Windows (LLP64): LONG and ULONG are 32 bits, pointers and ULONG_PTR 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

using VOID = void;
using PVOID = void*;
using CHAR = char;
using PCHAR = char*;
using PCSTR = const char*;
using UCHAR = std::uint8_t;
using PUCHAR = UCHAR*;
using BOOLEAN = UCHAR;
using PBOOLEAN = BOOLEAN*;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using PUSHORT = USHORT*;
using LONG = std::int32_t;
using PLONG = LONG*;
using ULONG = std::uint32_t;
using PULONG = ULONG*;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using PULONG_PTR = ULONG_PTR*;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using PWCHAR = WCHAR*;
using PWCH = WCHAR*;
using PCWCH = const WCHAR*;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using KAFFINITY = ULONG_PTR;
using ACCESS_MASK = ULONG;
using NTSTATUS = LONG;
using PNTSTATUS = NTSTATUS*;
using CCHAR = char;
using CSHORT = std::int16_t;
using PSTR = char*;
using PCSZ = const char*;
using PCVOID = const void*;
using ULONG64 = std::uint64_t;
using LONG64 = std::int64_t;
using PULONG64 = ULONG64*;
using PLONGLONG = LONGLONG*;
using PULONGLONG = ULONGLONG*;
using PSIZE_T = SIZE_T*;
using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using KPROCESSOR_MODE = CCHAR;
using KPRIORITY = LONG;

#ifndef TRUE
// Guarded so a definition from another header wins; both are plain int literals that convert into
// BOOLEAN.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define IN
#define OUT
#define OPTIONAL
// Casting to void marks the parameter as used without generating code.
#define UNREFERENCED_PARAMETER(P) ((void)(P))

// QuadPart shares storage with the two halves; LowPart and HighPart line up with its low and high
// 32 bits only on a little-endian target. HighPart is signed, so the sign of QuadPart lives in it.
union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// The unsigned counterpart: both halves are ULONG, so QuadPart holds values up to 2^64 - 1.
union ULARGE_INTEGER {
  struct {
    ULONG LowPart;
    ULONG HighPart;
  } u;
  ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
};
using LPGUID = GUID*;
using LPCGUID = const GUID*;

// Compares every field; Data4 is checked byte by byte, and the first difference ends the
// comparison.
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

// Success is the sign test alone: informational values such as STATUS_TIMEOUT (0x102) and
// STATUS_PENDING pass, while warnings like STATUS_BUFFER_OVERFLOW (0x80000005) are negative as
// NTSTATUS and fail.
#define NT_SUCCESS(Status) (((NTSTATUS)(Status)) >= 0)

// Status values, as the kernel numbers them.
constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
// Equal to STATUS_SUCCESS, so a WaitAny satisfied by object 0 returns the same value as a
// satisfied WaitAll.
constexpr NTSTATUS STATUS_WAIT_0 = 0x00000000;
constexpr NTSTATUS STATUS_WAIT_1 = 0x00000001;
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
constexpr NTSTATUS STATUS_PENDING = 0x00000103;
// STATUS_WAIT_0 + 63, the last index of a 64-object wait.
constexpr NTSTATUS STATUS_WAIT_63 = 0x0000003F;
constexpr NTSTATUS STATUS_ABANDONED = 0x00000080;
constexpr NTSTATUS STATUS_USER_APC = 0x000000C0;
constexpr NTSTATUS STATUS_ALERTED = 0x00000101;
constexpr NTSTATUS STATUS_REPARSE = 0x00000104;
constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = 0x40000000;
// Values with the top bit set exceed the range of a 32-bit signed int, so the hexadecimal literal
// is unsigned and the cast converts it to the negative NTSTATUS with the same bits.
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = static_cast<NTSTATUS>(0xC0000024);
constexpr NTSTATUS STATUS_OBJECT_NAME_INVALID = static_cast<NTSTATUS>(0xC0000033);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS STATUS_OBJECT_PATH_NOT_FOUND = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS STATUS_SHARING_VIOLATION = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS STATUS_DELETE_PENDING = static_cast<NTSTATUS>(0xC0000056);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = static_cast<NTSTATUS>(0xC0000206);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = static_cast<NTSTATUS>(0x8000001A);
constexpr NTSTATUS STATUS_WMI_GUID_NOT_FOUND = static_cast<NTSTATUS>(0xC0000295);
constexpr NTSTATUS STATUS_WMI_INSTANCE_NOT_FOUND = static_cast<NTSTATUS>(0xC0000296);
constexpr NTSTATUS STATUS_WMI_ITEMID_NOT_FOUND = static_cast<NTSTATUS>(0xC0000297);
constexpr NTSTATUS STATUS_WMI_READ_ONLY = static_cast<NTSTATUS>(0xC00002C6);
constexpr NTSTATUS STATUS_WMI_SET_FAILURE = static_cast<NTSTATUS>(0xC00002C7);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = static_cast<NTSTATUS>(0xC0000005);
constexpr NTSTATUS STATUS_INVALID_PARAMETER_2 = static_cast<NTSTATUS>(0xC00000F0);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184);
constexpr NTSTATUS STATUS_DEVICE_BUSY = static_cast<NTSTATUS>(0x80000011);
constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5);
constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225);
constexpr NTSTATUS STATUS_INTEGER_OVERFLOW = static_cast<NTSTATUS>(0xC0000095);
constexpr NTSTATUS STATUS_DEVICE_DOES_NOT_EXIST = static_cast<NTSTATUS>(0xC00000C0);
constexpr NTSTATUS STATUS_DEVICE_REMOVED = static_cast<NTSTATUS>(0xC00002B6);
constexpr NTSTATUS STATUS_END_OF_FILE = static_cast<NTSTATUS>(0xC0000011);

// The top two bits give the severity: 0 success, 1 information, 2 warning, 3 error. Example:
// STATUS_OBJECT_NAME_EXISTS 0x40000000 shifts to 1, STATUS_DEVICE_BUSY 0x80000011 to 2,
// STATUS_UNSUCCESSFUL 0xC0000001 to 3. The cast to ULONG keeps the shift from carrying in the sign
// bit.
#define NT_INFORMATION(Status) ((((ULONG)(Status)) >> 30) == 1)
#define NT_WARNING(Status) ((((ULONG)(Status)) >> 30) == 2)
#define NT_ERROR(Status) ((((ULONG)(Status)) >> 30) == 3)

// IRQL levels of the kernel this layer models.
constexpr KIRQL PASSIVE_LEVEL = 0;
// Same value as PASSIVE_LEVEL; the levels are ordered so IRQL checks are plain numeric
// comparisons, e.g. APC_LEVEL (1) passes a check for at most DISPATCH_LEVEL (2).
constexpr KIRQL LOW_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

// Processor modes.
constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;

// Counted strings. Length and MaximumLength are byte counts; Buffer need not be terminated.
struct UNICODE_STRING {
  // Counted in bytes, not characters, with no terminator: u"abc" has Length 6. Being a USHORT caps
  // it at 65535 bytes.
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

// The narrow form; its Length also counts bytes, one per CHAR.
struct ANSI_STRING {
  USHORT Length;
  USHORT MaximumLength;
  PCHAR Buffer;
};
using PANSI_STRING = ANSI_STRING*;
using PCANSI_STRING = const ANSI_STRING*;
using STRING = ANSI_STRING;
using PSTRING = ANSI_STRING*;

// A UNICODE_STRING over a literal: DECLARE_CONST_UNICODE_STRING(name, u"text").
#define DECLARE_CONST_UNICODE_STRING(_var, _string)                                                  \
  const WCHAR _var##_buffer[] = _string;                                                            \
  const UNICODE_STRING _var = {sizeof(_string) - sizeof(WCHAR), sizeof(_string),                    \
                               const_cast<PWCH>(_var##_buffer)}
// Takes an array, not a pointer, since sizeof must see the whole literal: for u"ab" sizeof is 6,
// so Length is 4 and MaximumLength 6. The element type's const is removed so Buffer gets the
// non-const pointer the structs hold; it works for both char and WCHAR arrays.
#define RTL_CONSTANT_STRING(s) \
  { sizeof(s) - sizeof((s)[0]), sizeof(s), const_cast<std::remove_const_t<std::remove_reference_t<decltype((s)[0])>>*>(s) }

// Object attributes: the name (and root) of an object to open or create.
constexpr ULONG OBJ_INHERIT = 0x00000002;
// Each attribute is a single bit, so they combine with |.
constexpr ULONG OBJ_PERMANENT = 0x00000010;
constexpr ULONG OBJ_EXCLUSIVE = 0x00000020;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
constexpr ULONG OBJ_OPENIF = 0x00000080;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;

// Fills every field; Length records the structure size and SecurityQualityOfService is always
// cleared.
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES p, PUNICODE_STRING name, ULONG attributes,
                                       HANDLE root, PVOID securityDescriptor) {
  p->Length = sizeof(OBJECT_ATTRIBUTES);
  p->RootDirectory = root;
  p->Attributes = attributes;
  p->ObjectName = name;
  p->SecurityDescriptor = securityDescriptor;
  p->SecurityQualityOfService = nullptr;
}

// The final status of a request and its result (usually a byte count).
struct IO_STATUS_BLOCK {
  // Status and Pointer share storage, so writing one overwrites the other.
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// Access rights.
constexpr ACCESS_MASK DELETE = 0x00010000;
constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
// Covers bits 16 to 19, which include DELETE and READ_CONTROL.
constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;
constexpr ACCESS_MASK STANDARD_RIGHTS_READ = READ_CONTROL;
constexpr ACCESS_MASK STANDARD_RIGHTS_WRITE = READ_CONTROL;
constexpr ACCESS_MASK STANDARD_RIGHTS_ALL = 0x001F0000;
constexpr ACCESS_MASK GENERIC_READ = 0x80000000;
constexpr ACCESS_MASK GENERIC_WRITE = 0x40000000;
constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
// Expands to 0x000F0000 | 0x00100000 | 0xFFFF = 0x001FFFFF: the four standard bits, SYNCHRONIZE
// and all 16 specific bits.
constexpr ACCESS_MASK THREAD_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;

// Doubly linked lists with a sentinel head.
struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

// Steps back from a member's address by its offset: a field at offset 16 found at address 0x1010
// gives a record at 0x1000. The result is correct only when address really points at that field of
// a type object.
#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
// An empty list is the head linked to itself, the state InitializeListHead sets.
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }

// Unlinks entry; returns TRUE when the list is empty afterwards.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
  // The removed entry's own links are left unchanged and still point at its old neighbours.
  PLIST_ENTRY flink = entry->Flink;
  PLIST_ENTRY blink = entry->Blink;
  blink->Flink = flink;
  flink->Blink = blink;
  // After unlinking, the two neighbours are equal only when the head is the sole node left, so
  // TRUE means the list is now empty.
  return flink == blink;
}

// Unlinks and returns the first entry; on an empty list returns the head itself.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  // On an empty list Flink is the head itself; unlinking the head from itself changes nothing, and
  // the head is returned.
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}

// Mirror of RemoveHeadList from the tail: an empty list also returns the head.
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Blink;
  RemoveEntryList(entry);
  return entry;
}

inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  // The new entry's links are set first, then the old last entry and the head are pointed at it,
  // so it goes in between the former tail and the head.
  PLIST_ENTRY blink = head->Blink;
  entry->Flink = head;
  entry->Blink = blink;
  blink->Flink = entry;
  head->Blink = entry;
}

inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  // Links entry between the head and the former first entry; on an empty list flink is the head,
  // so both head links end up on entry.
  PLIST_ENTRY flink = head->Flink;
  entry->Flink = flink;
  entry->Blink = head;
  flink->Blink = entry;
  head->Flink = entry;
}
