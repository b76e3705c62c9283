// Settings in the registry: loading and saving the parameter set of a COM port and the calibration
// blocks, under the driver's service key. Every value is a REG_DWORD; a missing value, or one of
// another type, takes its default. The rows of params.cpp say which values there are and where they
// live in the device extension.
//
//   kvcomtch\Parameters                 the shared values (read only)
//   kvcomtch\Parameters\<port>          the per-port values
//   kvcomtch\Parameters\<port>\<block>  the values of one calibration block
#include <cstddef>

#include "kvcomtch.h"

namespace {

constexpr SIZE_T KV_PATH_CHARS = 64;

// Room for the longer table (the per-port values) and the entry that ends it.
constexpr ULONG KV_QUERY_ENTRIES = KV_PORT_PARAMETER_COUNT + 1;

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

// A direct REG_DWORD entry: a stored value of another type counts as missing and takes the default.
VOID FillEntry(PRTL_QUERY_REGISTRY_TABLE Entry, PCWSTR Name, PVOID Field, const ULONG* Default) {
  RtlZeroMemory(Entry, sizeof(*Entry));
  Entry->Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
  Entry->Name = const_cast<PWSTR>(Name);
  Entry->EntryContext = Field;
  Entry->DefaultType = REG_DWORD | (REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT);
  Entry->DefaultData = const_cast<PULONG>(Default);
  Entry->DefaultLength = sizeof(ULONG);
}

// Reads the values of Parameters (Count rows) into the extension; the table has room for Count + 1.
NTSTATUS QueryParameters(PKV_DEVICE_EXTENSION DeviceExtension, PCWSTR Path, const KV_PARAMETER* Parameters,
                         ULONG Count, PRTL_QUERY_REGISTRY_TABLE Table) {
  for (ULONG i = 0; i < Count; ++i)
    FillEntry(&Table[i], Parameters[i].Name, KvParameterField(DeviceExtension, Parameters[i]),
              &Parameters[i].Default);
  RtlZeroMemory(&Table[Count], sizeof(Table[Count]));
  return RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, Path, Table, nullptr, nullptr);
}

}  // namespace

// Loads the shared values and the per-port values of ComNumber, creating their keys when missing,
// then switches an invalid custom active rectangle off in memory. Returns the status of the per-port
// query, or 0 when the query table cannot be allocated (then nothing is loaded). The decision between
// mouse and touch reports (KvDecideTouchReporting, which needs the diagnostics' version query) belongs
// right after the per-port query. IRQL: PASSIVE_LEVEL.
NTSTATUS KvLoadParameters(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber) {
  PAGED_CODE();
  auto table = static_cast<PRTL_QUERY_REGISTRY_TABLE>(
      ExAllocatePoolWithTag(PagedPool, KV_QUERY_ENTRIES * sizeof(RTL_QUERY_REGISTRY_TABLE), KV_POOL_TAG));
  if (table == nullptr) return 0;

  CreateKeys(nullptr, nullptr);
  QueryParameters(DeviceExtension, kParametersKey, KvSharedParameters, KV_SHARED_PARAMETER_COUNT, table);

  WCHAR path[KV_PATH_CHARS];
  FormatPortKey(path, ComNumber);
  CreateKeys(&ComNumber, nullptr);
  const NTSTATUS status = QueryParameters(DeviceExtension, path, KvPortParameters, KV_PORT_PARAMETER_COUNT, table);

  KvCheckActiveRect(DeviceExtension);
  ExFreePoolWithTag(table, KV_POOL_TAG);
  return status;
}

// Writes the per-port values of ComNumber in table order, creating the key when missing. Returns the
// bitwise OR of the key check's status and every write's status. IRQL: PASSIVE_LEVEL.
NTSTATUS KvSaveParameters(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber) {
  PAGED_CODE();
  WCHAR path[KV_PATH_CHARS];
  FormatPortKey(path, ComNumber);
  NTSTATUS status = RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, path);
  if (!NT_SUCCESS(status)) CreateKeys(&ComNumber, nullptr);

  for (const KV_PARAMETER& parameter : KvPortParameters) {
    ULONG value = *KvParameterField(DeviceExtension, parameter);
    status |= RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, path, parameter.Name, REG_DWORD, &value, sizeof(value));
  }
  return status;
}

// Loads calibration block BlockNumber of ComNumber, creating its key when missing. The default of the
// right corners follows the block's ADbit before the load. FALSE when the query table cannot be
// allocated or the block number is not one of the five; the block is then unchanged.
// IRQL: PASSIVE_LEVEL.
BOOLEAN KvLoadCalibBlock(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber, ULONG BlockNumber) {
  PAGED_CODE();
  if (BlockNumber >= KV_CALIB_BLOCK_COUNT) return FALSE;
  auto table = static_cast<PRTL_QUERY_REGISTRY_TABLE>(
      ExAllocatePoolWithTag(PagedPool, (KV_CALIB_VALUE_COUNT + 1) * sizeof(RTL_QUERY_REGISTRY_TABLE), KV_POOL_TAG));
  if (table == nullptr) return FALSE;

  const PKV_CALIB_BLOCK block = &DeviceExtension->CalibBlocks[BlockNumber];
  const ULONG rightDefault = KvCalibRightDefault(block->ADbit);
  for (ULONG i = 0; i < KV_CALIB_VALUE_COUNT; ++i) {
    const KV_CALIB_VALUE& value = KvCalibValues[i];
    FillEntry(&table[i], value.Name, KvCalibField(block, value), value.AdcDefault ? &rightDefault : &value.Default);
  }
  RtlZeroMemory(&table[KV_CALIB_VALUE_COUNT], sizeof(table[KV_CALIB_VALUE_COUNT]));

  WCHAR path[KV_PATH_CHARS];
  FormatBlockKey(path, ComNumber, BlockNumber);
  CreateKeys(&ComNumber, &BlockNumber);
  RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, path, table, nullptr, nullptr);

  ExFreePoolWithTag(table, KV_POOL_TAG);
  return TRUE;
}

// Writes calibration block BlockNumber of ComNumber, creating the keys on the path when the block key is
// missing. Its CalibOffset is written from the port's CalibOffset setting, which the next load of the
// block puts into the block. Returns the bitwise OR of every write's status. IRQL: PASSIVE_LEVEL.
NTSTATUS KvSaveCalibBlock(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ComNumber, ULONG BlockNumber) {
  PAGED_CODE();
  if (BlockNumber >= KV_CALIB_BLOCK_COUNT) return STATUS_INVALID_PARAMETER;
  WCHAR path[KV_PATH_CHARS];
  FormatBlockKey(path, ComNumber, BlockNumber);
  if (!NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, path))) CreateKeys(&ComNumber, &BlockNumber);

  const PKV_CALIB_BLOCK block = &DeviceExtension->CalibBlocks[BlockNumber];
  NTSTATUS status = STATUS_SUCCESS;
  for (const KV_CALIB_VALUE& value : KvCalibValues) {
    ULONG data = value.Offset == offsetof(KV_CALIB_BLOCK, CalibOffset) ? DeviceExtension->CalibOffset
                                                                         : *KvCalibField(block, value);
    status |= RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, path, value.Name, REG_DWORD, &data, sizeof(data));
  }
  return status;
}
