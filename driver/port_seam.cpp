// Port routines of the command engine, through the device's KV_PORT_OPS.
//
// The command engine and the device information reach the serial port only through these routines.
// Each hands the call to the table in PortOps (with PortContext): the serial transport fills it with
// routines that send requests down the port's stack, tests with a port of their own. A device without
// a table has no port: writes, purges and reads fail with STATUS_DEVICE_NOT_CONNECTED, no baud rate is
// detected and the rate does not count as fixed.
#include "kvcomtch.h"

NTSTATUS KvWritePort(PKV_DEVICE_EXTENSION DeviceExtension, const UCHAR* Buffer, ULONG Length) {
  PAGED_CODE();
  const KV_PORT_OPS* ops = DeviceExtension->PortOps;
  if (ops == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  return ops->WritePort(DeviceExtension->PortContext, Buffer, Length);
}

NTSTATUS KvPurgeRx(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  const KV_PORT_OPS* ops = DeviceExtension->PortOps;
  if (ops == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  return ops->PurgeRx(DeviceExtension->PortContext);
}

VOID KvSetReadTimeouts(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Milliseconds) {
  PAGED_CODE();
  const KV_PORT_OPS* ops = DeviceExtension->PortOps;
  if (ops != nullptr) ops->SetReadTimeouts(DeviceExtension->PortContext, Milliseconds);
}

// One byte, waited for at most CommandTimeout.
NTSTATUS KvReadPortByte(PKV_DEVICE_EXTENSION DeviceExtension, PUCHAR Byte, PULONG BytesRead) {
  PAGED_CODE();
  *BytesRead = 0;
  const KV_PORT_OPS* ops = DeviceExtension->PortOps;
  if (ops == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  return ops->ReadByte(DeviceExtension->PortContext, Byte, BytesRead, DeviceExtension->CommandTimeout);
}

BOOLEAN KvSetupComPort(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  const KV_PORT_OPS* ops = DeviceExtension->PortOps;
  return ops != nullptr && ops->SetupComPort(DeviceExtension->PortContext);
}

BOOLEAN KvQueryBaudFixed(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Fixed) {
  PAGED_CODE();
  const KV_PORT_OPS* ops = DeviceExtension->PortOps;
  return ops != nullptr && ops->QueryBaudFixed(DeviceExtension->PortContext, Fixed);
}
