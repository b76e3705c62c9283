// Settings in the registry: loading and saving the parameter set of a COM port and the calibration
// blocks, under the driver's service key. Every value is a REG_DWORD; a missing value, or one of
// another type or size, takes its default and never reaches beyond its 32-bit field. The rows of
// params.cpp say which values there are and where they live in the device extension.
//
//   kvcomtch\Parameters                 the shared values (read only)
//   kvcomtch\Parameters\<port>          the per-port values
//   kvcomtch\Parameters\<port>\<block>  the values of one calibration block
#include <cstddef>

#include "kvcomtch.h"

namespace {

constexpr SIZE_T KV_PATH_CHARS = 64;

// Values of the longest table, the block's.
constexpr ULONG KV_QUERY_VALUES =
    KV_CALIB_VALUE_COUNT > KV_PORT_PARAMETER_COUNT ? KV_CALIB_VALUE_COUNT : KV_PORT_PARAMETER_COUNT;

// A query table from paged pool: one entry per value, the entry that ends it, and each entry's field
// and default.
struct KV_QUERY_TABLE {
  RTL_QUERY_REGISTRY_TABLE Entries[KV_QUERY_VALUES + 1];
  KV_DWORD_QUERY Values[KV_QUERY_VALUES];
};
using PKV_QUERY_TABLE = KV_QUERY_TABLE*;

PKV_QUERY_TABLE AllocateQueryTable() {
  return static_cast<PKV_QUERY_TABLE>(ExAllocatePoolWithTag(PagedPool, sizeof(KV_QUERY_TABLE), KV_POOL_TAG));
}

const WCHAR kServiceKey[] = u"kvcomtch";
const WCHAR kParametersKey[] = u"kvcomtch\\Parameters";

VOID FormatPortKey(PWSTR Path, ULONG ComNumber) {
  RtlStringCchPrintfW(Path, KV_PATH_CHARS, u"kvcomtch\\Parameters\\%d", static_cast<int>(ComNumber));
}

VOID FormatBlockKey(PWSTR Path, ULONG ComNumber, ULONG BlockNumber) {
  RtlStringCchPrintfW(Path, KV_PATH_CHARS, u"kvcomtch\\Parameters\\%d\\%d", static_cast<int>(ComNumber),
                      static_cast<int>(BlockNumber));
}

// Creates the keys from the service key down to the port's key (ComNumber given) or the block's key
// (both given), each when missing; returns the status of the last one.
NTSTATUS CreateKeys(const ULONG* ComNumber, const ULONG* BlockNumber) {
  RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(kServiceKey));
  NTSTATUS status = RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(kParametersKey));
  if (ComNumber == nullptr) return status;
  WCHAR path[KV_PATH_CHARS];
  FormatPortKey(path, *ComNumber);
  status = RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, path);
  if (BlockNumber == nullptr) return status;
  FormatBlockKey(path, *ComNumber, *BlockNumber);
  return RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, path);
}

// A save of REG_DWORD values to one key, made in a registry transaction of its own so that a save cut
// off (the machine stopped or killed) leaves the values from before it or after it, never a mix.
struct KV_SAVE {
  HANDLE Transaction;
  HANDLE Key;
  NTSTATUS Status;  // bitwise OR of every step's status
};

// Opens the key at Path below the services key for the save. IRQL: PASSIVE_LEVEL.
VOID BeginSave(KV_SAVE* Save, PCWSTR Path) {
  Save->Transaction = nullptr;
  Save->Key = nullptr;
  Save->Status = ZwCreateTransaction(&Save->Transaction, TRANSACTION_ALL_ACCESS, nullptr, nullptr, nullptr, 0, 0, 0,
                                     nullptr, nullptr);
  if (!NT_SUCCESS(Save->Status)) return;
  WCHAR name[KV_PATH_CHARS + 64];
  RtlStringCchPrintfW(name, KV_PATH_CHARS + 64, u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\%ws",
                      Path);
  UNICODE_STRING keyName;
  RtlInitUnicodeString(&keyName, name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  Save->Status |= ZwOpenKeyTransacted(&Save->Key, KEY_SET_VALUE, &attributes, Save->Transaction);
}

// IRQL: PASSIVE_LEVEL.
VOID SaveDword(KV_SAVE* Save, PCWSTR Name, ULONG Value) {
  if (Save->Key == nullptr) return;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, Name);
  Save->Status |= ZwSetValueKey(Save->Key, &valueName, 0, REG_DWORD, &Value, sizeof(Value));
}

// Commits the values when every step succeeded (else none is written) and closes the handles.
// Returns the bitwise OR of every step's status. IRQL: PASSIVE_LEVEL.
NTSTATUS EndSave(KV_SAVE* Save) {
  if (Save->Key != nullptr) {
    if (NT_SUCCESS(Save->Status)) Save->Status |= ZwCommitTransaction(Save->Transaction, TRUE);
    ZwClose(Save->Key);
  }
  if (Save->Transaction != nullptr) ZwClose(Save->Transaction);
  return Save->Status;
}

// Query routine of a checked REG_DWORD entry: gets the stored value, or the entry's default when none
// is stored, and keeps it only when it is a REG_DWORD of exactly 4 bytes. Never fails, so the query
// goes on to the next value.
NTSTATUS KvQueryDwordRoutine(PWSTR ValueName, ULONG ValueType, PVOID ValueData, ULONG ValueLength, PVOID Context,
                             PVOID EntryContext) {
  UNREFERENCED_PARAMETER(ValueName);
  UNREFERENCED_PARAMETER(Context);
  const auto query = static_cast<PKV_DWORD_QUERY>(EntryContext);
  if (ValueType == REG_DWORD && ValueLength == sizeof(ULONG) && ValueData != nullptr)
    RtlCopyMemory(query->Field, ValueData, sizeof(ULONG));
  else
    *query->Field = query->Default;
  return STATUS_SUCCESS;
}

// Ends a table after Count entries and runs the query on Path.
NTSTATUS RunQuery(PCWSTR Path, PKV_QUERY_TABLE Table, ULONG Count) {
  RtlZeroMemory(&Table->Entries[Count], sizeof(Table->Entries[Count]));
  return RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, Path, Table->Entries, nullptr, nullptr);
}

// Reads the values of Parameters (Count rows) into the extension.
NTSTATUS QueryParameters(PKV_DEVICE_EXTENSION DeviceExtension, PCWSTR Path, const KV_PARAMETER* Parameters,
                         ULONG Count, PKV_QUERY_TABLE Table) {
  for (ULONG i = 0; i < Count; ++i)
    KvFillDwordQuery(&Table->Entries[i], &Table->Values[i], Parameters[i].Name,
                     KvParameterField(DeviceExtension, Parameters[i]), Parameters[i].Default);
  return RunQuery(Path, Table, Count);
}

}  // namespace

// The entry gives the routine every value, of whatever type, whole (a REG_MULTI_SZ too, so that one with
// no strings still reaches it); a missing value reaches it as the default.
VOID KvFillDwordQuery(PRTL_QUERY_REGISTRY_TABLE Entry, PKV_DWORD_QUERY Query, PCWSTR Name, PULONG Field,
                      ULONG Default) {
  Query->Field = Field;
  Query->Default = Default;
  RtlZeroMemory(Entry, sizeof(*Entry));
  Entry->QueryRoutine = KvQueryDwordRoutine;
  Entry->Flags = RTL_QUERY_REGISTRY_NOEXPAND;
  Entry->Name = const_cast<PWSTR>(Name);
  Entry->EntryContext = Query;
  Entry->DefaultType = REG_DWORD;
  Entry->DefaultData = &Query->Default;
  Entry->DefaultLength = sizeof(ULONG);
}

// Loads the shared values and the per-port values of ComNumber, creating their keys when missing,
// decides between mouse and touch reports, then switches an invalid custom active rectangle off in
// memory. Returns the status of the per-port query, or STATUS_INSUFFICIENT_RESOURCES when the query
// table cannot be allocated: then nothing is loaded and every field keeps its value. IRQL: PASSIVE_LEVEL.
NTSTATUS KvLoadParameters(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber) {
  PAGED_CODE();
  const PKV_QUERY_TABLE table = AllocateQueryTable();
  if (table == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

  CreateKeys(nullptr, nullptr);
  QueryParameters(DeviceExtension, kParametersKey, KvSharedParameters, KV_SHARED_PARAMETER_COUNT, table);

  WCHAR path[KV_PATH_CHARS];
  FormatPortKey(path, ComNumber);
  CreateKeys(&ComNumber, nullptr);
  const NTSTATUS status = QueryParameters(DeviceExtension, path, KvPortParameters, KV_PORT_PARAMETER_COUNT, table);

  KvDecideTouchReporting(DeviceExtension);
  KvCheckActiveRect(DeviceExtension);
  ExFreePoolWithTag(table, KV_POOL_TAG);
  return status;
}

// Writes the per-port values of ComNumber in table order, creating the key when missing. The values are
// taken together under SampleLock (the read path and the Touch Check DPC change "Touch Region" under
// it) and written after it is released, all in one registry transaction. Returns the bitwise OR of the key check's status and every
// write's status. IRQL: PASSIVE_LEVEL.
NTSTATUS KvSaveParameters(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber) {
  PAGED_CODE();
  WCHAR path[KV_PATH_CHARS];
  FormatPortKey(path, ComNumber);
  NTSTATUS status = RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, path);
  if (!NT_SUCCESS(status)) CreateKeys(&ComNumber, nullptr);

  ULONG values[KV_PORT_PARAMETER_COUNT];
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->SampleLock, &oldIrql);
  for (ULONG i = 0; i < KV_PORT_PARAMETER_COUNT; ++i) {
    values[i] = *KvParameterField(DeviceExtension, KvPortParameters[i]);
  }
  KeReleaseSpinLock(&DeviceExtension->SampleLock, oldIrql);

  KV_SAVE save;
  BeginSave(&save, path);
  for (ULONG i = 0; i < KV_PORT_PARAMETER_COUNT; ++i) SaveDword(&save, KvPortParameters[i].Name, values[i]);
  return status | EndSave(&save);
}

// Loads calibration block BlockNumber of ComNumber, creating its key when missing. The default of the
// right corners follows the block's ADbit before the load. FALSE when the query table cannot be
// allocated or the block number is not one of the five; the block is then unchanged.
// IRQL: PASSIVE_LEVEL.
BOOLEAN KvLoadCalibBlock(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber, ULONG BlockNumber) {
  PAGED_CODE();
  if (BlockNumber >= KV_CALIB_BLOCK_COUNT) return FALSE;
  const PKV_QUERY_TABLE table = AllocateQueryTable();
  if (table == nullptr) return FALSE;

  const PKV_CALIB_BLOCK block = &DeviceExtension->CalibBlocks[BlockNumber];
  const ULONG rightDefault = KvCalibRightDefault(block->ADbit);
  for (ULONG i = 0; i < KV_CALIB_VALUE_COUNT; ++i) {
    const KV_CALIB_VALUE& value = KvCalibValues[i];
    KvFillDwordQuery(&table->Entries[i], &table->Values[i], value.Name, KvCalibField(block, value),
                     value.AdcDefault ? rightDefault : value.Default);
  }

  WCHAR path[KV_PATH_CHARS];
  FormatBlockKey(path, ComNumber, BlockNumber);
  CreateKeys(&ComNumber, &BlockNumber);
  RunQuery(path, table, KV_CALIB_VALUE_COUNT);

  ExFreePoolWithTag(table, KV_POOL_TAG);
  return TRUE;
}

// Writes calibration block BlockNumber of ComNumber, creating the keys on the path when the block key is
// missing. Its CalibOffset is written from the port's CalibOffset setting, which the next load of the
// block puts into the block. The values are written in one registry transaction. Returns the bitwise OR
// of every step's status. IRQL: PASSIVE_LEVEL.
NTSTATUS KvSaveCalibBlock(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber, ULONG BlockNumber) {
  PAGED_CODE();
  if (BlockNumber >= KV_CALIB_BLOCK_COUNT) return STATUS_INVALID_PARAMETER;
  WCHAR path[KV_PATH_CHARS];
  FormatBlockKey(path, ComNumber, BlockNumber);
  if (!NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, path))) CreateKeys(&ComNumber, &BlockNumber);

  const PKV_CALIB_BLOCK block = &DeviceExtension->CalibBlocks[BlockNumber];
  KV_SAVE save;
  BeginSave(&save, path);
  for (const KV_CALIB_VALUE& value : KvCalibValues) {
    const ULONG data = value.Offset == offsetof(KV_CALIB_BLOCK, CalibOffset) ? DeviceExtension->CalibOffset
                                                                               : *KvCalibField(block, value);
    SaveDword(&save, value.Name, data);
  }
  return EndSave(&save);
}
