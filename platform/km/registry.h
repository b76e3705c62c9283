// The kernel's registry routines, on the registry store of the system root in force (kvplat::SystemRegistry).
//
// Key names: absolute names begin with \Registry\Machine (HKEY_LOCAL_MACHINE) or \Registry\User
// (HKEY_CURRENT_USER; this system has one user); names with a RootDirectory key handle are relative to
// that key. Names ignore case. As in the kernel, ZwCreateKey creates the last key of the name only: a
// missing parent gives STATUS_OBJECT_NAME_NOT_FOUND. A new store holds the standard keys, among them
// \Registry\Machine\SYSTEM\CurrentControlSet\Services (RTL_REGISTRY_SERVICES).
//
// Every routine here runs at PASSIVE_LEVEL only; a call above it is reported through the failure hook and
// fails with STATUS_INVALID_DEVICE_STATE. Registry handles are closed with ZwClose.
#pragma once

#include "iostatus.h"
#include "ntdef.h"

// ---- Value types --------------------------------------------------------------------------------------------
constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_EXPAND_SZ = 2;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;
constexpr ULONG REG_MULTI_SZ = 7;
constexpr ULONG REG_QWORD = 11;

// ---- Access rights of keys ----------------------------------------------------------------------------------
constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
constexpr ACCESS_MASK KEY_SET_VALUE = 0x0002;
constexpr ACCESS_MASK KEY_CREATE_SUB_KEY = 0x0004;
constexpr ACCESS_MASK KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr ACCESS_MASK KEY_NOTIFY = 0x0010;
constexpr ACCESS_MASK KEY_CREATE_LINK = 0x0020;
constexpr ACCESS_MASK KEY_READ = (STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) & ~SYNCHRONIZE;
constexpr ACCESS_MASK KEY_WRITE = (STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & ~SYNCHRONIZE;
constexpr ACCESS_MASK KEY_ALL_ACCESS = (STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |
                                        KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &
                                       ~SYNCHRONIZE;
constexpr ACCESS_MASK MAXIMUM_ALLOWED = 0x02000000;

// ---- Keys and values ----------------------------------------------------------------------------------------
constexpr ULONG REG_OPTION_NON_VOLATILE = 0x0;
constexpr ULONG REG_OPTION_VOLATILE = 0x1;
constexpr ULONG REG_CREATED_NEW_KEY = 1;
constexpr ULONG REG_OPENED_EXISTING_KEY = 2;

enum KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};

struct KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
using PKEY_VALUE_BASIC_INFORMATION = KEY_VALUE_BASIC_INFORMATION*;

struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;  // from the start of the structure
  ULONG DataLength;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
using PKEY_VALUE_FULL_INFORMATION = KEY_VALUE_FULL_INFORMATION*;

struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;

// Opens an existing key: STATUS_OBJECT_NAME_NOT_FOUND when it does not exist.
NTSTATUS ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);

// Opens the key, or creates it when its parent exists; Disposition (optional) receives
// REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. Volatile keys are kept like any other.
NTSTATUS ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                     ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition);

// Reads a value in the given layout. ResultLength always receives the size the whole answer needs.
// A buffer smaller than the fixed part gives STATUS_BUFFER_TOO_SMALL and nothing is written; one that
// holds the fixed part but not the name or data gives STATUS_BUFFER_OVERFLOW with the fixed part filled.
// Needs KEY_QUERY_VALUE.
NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass, PVOID KeyValueInformation,
                         ULONG Length, PULONG ResultLength);

// Writes a value (one transaction of the store; through a key opened in a transaction, kept by the
// transaction until it commits). Needs KEY_SET_VALUE.
NTSTATUS ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type, PVOID Data,
                       ULONG DataSize);

// Removes a value: STATUS_OBJECT_NAME_NOT_FOUND when it does not exist. Needs KEY_SET_VALUE.
NTSTATUS ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName);

// ---- Registry transactions -----------------------------------------------------------------------------
// Values written through a key opened in a transaction are kept by the transaction and reach the store
// together when it commits, in one transaction of the store: a process killed before or during the
// commit leaves none of them, one killed after leaves all of them. Reads through such a key see what
// was committed before. Closing a transaction that was not committed rolls it back.
constexpr ACCESS_MASK TRANSACTION_COMMIT = 0x0008;
constexpr ACCESS_MASK TRANSACTION_ROLLBACK = 0x0010;
constexpr ACCESS_MASK TRANSACTION_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3F;
constexpr NTSTATUS STATUS_TRANSACTION_NOT_ACTIVE = static_cast<NTSTATUS>(0xC0190003);

// A new transaction; every parameter but TransactionHandle and DesiredAccess is accepted and ignored.
NTSTATUS ZwCreateTransaction(PHANDLE TransactionHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                             LPGUID Uow, HANDLE TmHandle, ULONG CreateOptions, ULONG IsolationLevel,
                             ULONG IsolationFlags, PLARGE_INTEGER Timeout, PUNICODE_STRING Description);
// Opens an existing key (as ZwOpenKey) whose value writes go to the transaction.
NTSTATUS ZwOpenKeyTransacted(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                             HANDLE TransactionHandle);
// Writes every value the transaction holds, all or none; STATUS_TRANSACTION_NOT_ACTIVE once it has been
// committed or rolled back. Wait is accepted and ignored (the commit is always synchronous).
NTSTATUS ZwCommitTransaction(HANDLE TransactionHandle, BOOLEAN Wait);
// Drops the values the transaction holds.
NTSTATUS ZwRollbackTransaction(HANDLE TransactionHandle, BOOLEAN Wait);

// ---- Run-time library routines -----------------------------------------------------------------------------
// Where Path starts (RelativeTo); the flags may be added to one of the bases.
constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;    // a full \Registry\... name
constexpr ULONG RTL_REGISTRY_SERVICES = 1;    // \Registry\Machine\SYSTEM\CurrentControlSet\Services
constexpr ULONG RTL_REGISTRY_CONTROL = 2;     // \Registry\Machine\SYSTEM\CurrentControlSet\Control
constexpr ULONG RTL_REGISTRY_WINDOWS_NT = 3;  // \Registry\Machine\SOFTWARE\Microsoft\Windows NT\CurrentVersion
constexpr ULONG RTL_REGISTRY_DEVICEMAP = 4;   // \Registry\Machine\HARDWARE\DEVICEMAP
constexpr ULONG RTL_REGISTRY_USER = 5;        // \Registry\User
constexpr ULONG RTL_REGISTRY_MAXIMUM = 6;
constexpr ULONG RTL_REGISTRY_HANDLE = 0x40000000;    // Path is an open key handle
constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;  // a missing key is not an error

using RTL_QUERY_REGISTRY_ROUTINE = NTSTATUS(PWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength,
                                            PVOID Context, PVOID EntryContext);
using PRTL_QUERY_REGISTRY_ROUTINE = RTL_QUERY_REGISTRY_ROUTINE*;

// Flags of a query table entry.
constexpr ULONG RTL_QUERY_REGISTRY_SUBKEY = 0x00000001;   // Name is a subkey; later entries read it
constexpr ULONG RTL_QUERY_REGISTRY_TOPKEY = 0x00000002;   // later entries read the key of Path again
constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004; // a missing value fails the query
constexpr ULONG RTL_QUERY_REGISTRY_NOVALUE = 0x00000008;  // call the routine once without a value
constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x00000010; // REG_MULTI_SZ whole, not string by string
constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;   // store into EntryContext, no routine
constexpr ULONG RTL_QUERY_REGISTRY_DELETE = 0x00000040;   // delete the value after reading it
constexpr ULONG RTL_QUERY_REGISTRY_NOSTRING = 0x00000080; // direct entries take no string types
constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK = 0x00000100;
constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK_SHIFT = 24;  // the expected type sits in DefaultType's top byte

struct RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
};
using PRTL_QUERY_REGISTRY_TABLE = RTL_QUERY_REGISTRY_TABLE*;

// Reads the values a table names, entry by entry, until an entry with neither a routine nor the SUBKEY or
// DIRECT flag. For each named value:
//  - A direct entry stores the value into EntryContext: a number of at most 4 bytes is copied there; a
//    longer non-string value needs a buffer whose first LONG holds minus its size; strings go to the
//    UNICODE_STRING EntryContext points to (allocated from paged pool when its Buffer is NULL, free it
//    with RtlFreeUnicodeString; STATUS_BUFFER_TOO_SMALL when a given buffer is too short).
//  - A direct entry expects the type in DefaultType's top byte with RTL_QUERY_REGISTRY_TYPECHECK, else
//    the type of its default (DefaultType, when not REG_NONE). A stored value of another type is never
//    written into the caller's field: it counts as missing.
//  - A missing value fails the query with STATUS_OBJECT_NAME_NOT_FOUND when the entry is REQUIRED, takes
//    the entry's default when it has one (DefaultType not REG_NONE; DefaultLength 0 with a string type
//    means the terminated string's length), and is skipped otherwise.
//  - An entry with a routine gets the value (REG_MULTI_SZ string by string unless NOEXPAND); an entry with
//    a routine and no Name gets every value of the key; a routine's error ends the query with it.
// A missing key gives STATUS_OBJECT_NAME_NOT_FOUND, or STATUS_SUCCESS with RTL_REGISTRY_OPTIONAL.
NTSTATUS RtlQueryRegistryValues(ULONG RelativeTo, PCWSTR Path, PRTL_QUERY_REGISTRY_TABLE QueryTable, PVOID Context,
                                PVOID Environment);

// Writes a value, creating the key of Path when its parent exists.
NTSTATUS RtlWriteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName, ULONG ValueType, PVOID ValueData,
                               ULONG ValueLength);

// STATUS_SUCCESS when the key exists.
NTSTATUS RtlCheckRegistryKey(ULONG RelativeTo, PWSTR Path);

// Creates the key of Path (its parent must exist); an existing key is success.
NTSTATUS RtlCreateRegistryKey(ULONG RelativeTo, PWSTR Path);

NTSTATUS RtlDeleteRegistryValue(ULONG RelativeTo, PCWSTR Path, PCWSTR ValueName);
