// The two values the driver reads from the device's own hardware key (its Device Parameters key under
// the device instance): TabletPC, read when the device is added and at every start, and CalibOffset,
// read at every start. The driver never writes this key. Both are checked REG_DWORD reads: a value of
// another type or size counts as missing.
#include "devregkey.h"
#include "kvcomtch.h"

ULONG KvTabletPC = 0;

namespace {

// Reads Name from the PDO's hardware key into *Value, which keeps Missing when the value is not there
// (or not a 4-byte REG_DWORD). FALSE when the key cannot be opened; *Value is then unchanged.
// IRQL: PASSIVE_LEVEL.
BOOLEAN KvReadHardwareDword(PDEVICE_OBJECT Pdo, PCWSTR Name, ULONG Missing, PULONG Value) {
  HANDLE key = nullptr;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(Pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key))) return FALSE;

  ULONG value = Missing;
  KV_DWORD_QUERY query;
  RTL_QUERY_REGISTRY_TABLE table[2];
  KvFillDwordQuery(&table[0], &query, Name, &value, Missing);
  RtlZeroMemory(&table[1], sizeof(table[1]));
  RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, nullptr, nullptr);
  ZwClose(key);
  *Value = value;
  return TRUE;
}

}  // namespace

// Nonzero: the device is a Tablet PC digitizer. 2 when the key has no TabletPC, 0 when the key cannot
// be opened. IRQL: PASSIVE_LEVEL.
ULONG KvReadTabletPC(PDEVICE_OBJECT Pdo) {
  PAGED_CODE();
  ULONG value = 0;
  KvReadHardwareDword(Pdo, u"TabletPC", 2, &value);
  return value;
}

// The device's own margin of the calibration targets, or KV_NO_DEVICE_CALIB_OFFSET when it has none
// or its key cannot be opened. The caller takes only 0 to 15. IRQL: PASSIVE_LEVEL.
ULONG KvReadDeviceCalibOffset(PDEVICE_OBJECT Pdo) {
  PAGED_CODE();
  ULONG value = KV_NO_DEVICE_CALIB_OFFSET;
  KvReadHardwareDword(Pdo, u"CalibOffset", KV_NO_DEVICE_CALIB_OFFSET, &value);
  return value;
}
