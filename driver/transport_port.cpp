// Serial transport: the requests to the port's stack.
//
// The synchronous device-control request every serial setting goes through, the COM port number from
// the enumerator's port name, the writes of command frames, the engine's polled one-byte reads, the
// small setting requests (purge, read time-outs, baud rate, FIFO) and the enumerator's two private
// baud-rate requests with the registry fallback under its key. Everything here waits, at PASSIVE_LEVEL.
// A device without a lower device (not attached) has no port: its requests fail with
// STATUS_DEVICE_NOT_CONNECTED.
#include "kvcomtch.h"

namespace {

// Characters of the enumerator's port name the driver accepts: "COM" and at most four digits.
constexpr ULONG KV_COM_DIGITS_MAX = 4;
// Buffers of the port-name requests: 128 bytes for the COM number, 64 for the registry fallback.
constexpr ULONG KV_PORT_NAME_CHARS = 64;
constexpr ULONG KV_BUS_PORT_NAME_CHARS = 32;
// Wide characters of the fallback's key path.
constexpr ULONG KV_BUS_KEY_CHARS = 64;
constexpr ULONG KV_DEFAULT_BAUD_RATE = 19200;

inline constexpr WCHAR kBusServiceKey[] = u"kvBusScan";
inline constexpr WCHAR kBusParametersKey[] = u"kvBusScan\\parameters";
inline constexpr WCHAR kBusBaudRateValue[] = u"BaudRate";

LARGE_INTEGER RelativeMs(ULONG Milliseconds) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -static_cast<LONGLONG>(Milliseconds) * 10000;
  return timeout;
}

// Sends a request the driver owns (its next stack location filled in) to the lower device and waits at
// most Milliseconds for it; a request still pending then is cancelled and its completion awaited, so
// that the caller may free or reuse it. Returns the request's final status.
NTSTATUS KvCallOwnedAndWait(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG Milliseconds) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(Irp, KvSyncCompletion, &done, TRUE, TRUE, TRUE);
  IoCallDriver(DeviceExtension->LowerDevice, Irp);
  LARGE_INTEGER timeout = RelativeMs(Milliseconds);
  if (KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT) {
    IoCancelIrp(Irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  return Irp->IoStatus.Status;
}

// A device-control request with a u32 (or no) input and no output, on an event of its own; the status
// block's status when that is an error, else the call's result.
NTSTATUS KvSendSmallIoctl(PKV_DEVICE_EXTENSION DeviceExtension, ULONG IoControlCode, PVOID Input, ULONG InputLength) {
  KEVENT event;
  IO_STATUS_BLOCK ioStatus{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  const NTSTATUS status = KvSendIoctlSync(FALSE, IoControlCode, DeviceExtension->LowerDevice, &event, &ioStatus,
                                          Input, InputLength, nullptr, 0);
  return NT_ERROR(ioStatus.Status) ? ioStatus.Status : status;
}

// The port name into a zero-filled buffer of Chars wide characters.
NTSTATUS KvQueryPortName(PKV_DEVICE_EXTENSION DeviceExtension, PWCHAR Name, ULONG Chars) {
  KEVENT event;
  IO_STATUS_BLOCK ioStatus{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  RtlZeroMemory(Name, Chars * sizeof(WCHAR));
  return KvSendIoctlSync(FALSE, IOCTL_SERENUM_GET_PORT_NAME, DeviceExtension->LowerDevice, &event, &ioStatus,
                         nullptr, 0, Name, Chars * sizeof(WCHAR));
}

// A u32 answer of one of the enumerator's private requests.
NTSTATUS KvQueryBusValue(PKV_DEVICE_EXTENSION DeviceExtension, ULONG IoControlCode, PULONG Value) {
  KEVENT event;
  IO_STATUS_BLOCK ioStatus{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  ULONG answer = 0;
  const NTSTATUS status = KvSendIoctlSync(FALSE, IoControlCode, DeviceExtension->LowerDevice, &event, &ioStatus,
                                          nullptr, 0, &answer, sizeof(answer));
  if (NT_SUCCESS(status) && ioStatus.Information >= sizeof(answer)) {
    *Value = answer;
    return status;
  }
  return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
}

}  // namespace

NTSTATUS KvSendIoctlSync(BOOLEAN Internal, ULONG IoControlCode, PDEVICE_OBJECT Device, PKEVENT Event,
                         PIO_STATUS_BLOCK IoStatus, PVOID InputBuffer, ULONG InputLength, PVOID OutputBuffer,
                         ULONG OutputLength) {
  PAGED_CODE();
  if (Device == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  KeResetEvent(Event);
  PIRP irp = IoBuildDeviceIoControlRequest(IoControlCode, Device, InputBuffer, InputLength, OutputBuffer,
                                           OutputLength, Internal, Event, IoStatus);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = IoCallDriver(Device, irp);
  if (status == STATUS_PENDING) status = KeWaitForSingleObject(Event, Executive, KernelMode, FALSE, nullptr);
  if (NT_SUCCESS(status)) status = IoStatus->Status;
  return status;
}

BOOLEAN KvParseComName(PCWSTR Name, SIZE_T MaxChars, PULONG Number) {
  if (MaxChars < 5 || Name[0] != u'C' || Name[1] != u'O' || Name[2] != u'M') return FALSE;
  ULONG value = 0;
  SIZE_T i = 3;
  for (; i < MaxChars && Name[i] >= u'0' && Name[i] <= u'9'; ++i) {
    if (i - 3 == KV_COM_DIGITS_MAX) return FALSE;
    value = value * 10 + static_cast<ULONG>(Name[i] - u'0');
  }
  if (i == 3 || i == MaxChars || Name[i] != 0 || value == 0) return FALSE;
  *Number = value;
  return TRUE;
}

NTSTATUS KvGetComNumber(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Number) {
  PAGED_CODE();
  WCHAR name[KV_PORT_NAME_CHARS];
  const NTSTATUS status = KvQueryPortName(DeviceExtension, name, KV_PORT_NAME_CHARS);
  if (!NT_SUCCESS(status)) return status;
  return KvParseComName(name, KV_PORT_NAME_CHARS, Number) ? status : STATUS_OBJECT_NAME_INVALID;
}

NTSTATUS KvWritePort(PKV_DEVICE_EXTENSION DeviceExtension, const UCHAR* Buffer, ULONG Length) {
  PAGED_CODE();
  if (const KV_PORT_OPS* ops = DeviceExtension->PortOps) return ops->WritePort(DeviceExtension->PortContext, Buffer, Length);

  if (DeviceExtension->LowerDevice == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  PIRP irp = IoAllocateIrp(DeviceExtension->LowerDevice->StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_WRITE;
  next->Parameters.Write.Length = Length;
  next->Parameters.Write.ByteOffset.QuadPart = 0;
  irp->AssociatedIrp.SystemBuffer = const_cast<PUCHAR>(Buffer);
  const NTSTATUS status = KvCallOwnedAndWait(DeviceExtension, irp, ReadUShortAcquire(&DeviceExtension->CommandTimeout));
  IoFreeIrp(irp);
  return status;
}

NTSTATUS KvReadPortByte(PKV_DEVICE_EXTENSION DeviceExtension, PUCHAR Byte, PULONG BytesRead) {
  PAGED_CODE();
  *BytesRead = 0;
  if (const KV_PORT_OPS* ops = DeviceExtension->PortOps) {
    return ops->ReadByte(DeviceExtension->PortContext, Byte, BytesRead,
                         ReadUShortAcquire(&DeviceExtension->CommandTimeout));
  }

  if (DeviceExtension->LowerDevice == nullptr || DeviceExtension->ReadIrp == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  PIRP irp = DeviceExtension->ReadIrp;
  IoReuseIrp(irp, STATUS_SUCCESS);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_READ;
  next->Parameters.Read.Length = 1;
  next->Parameters.Read.ByteOffset.QuadPart = 0;
  irp->AssociatedIrp.SystemBuffer = &DeviceExtension->ReadByte;
  const NTSTATUS status = KvCallOwnedAndWait(DeviceExtension, irp, ReadUShortAcquire(&DeviceExtension->CommandTimeout));
  if (NT_SUCCESS(status) && irp->IoStatus.Information == 1) {
    *Byte = DeviceExtension->ReadByte;
    *BytesRead = 1;
  }
  return status;
}

NTSTATUS KvPurgeRx(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  if (const KV_PORT_OPS* ops = DeviceExtension->PortOps) return ops->PurgeRx(DeviceExtension->PortContext);
  ULONG mask = SERIAL_PURGE_RXCLEAR;
  return KvSendSmallIoctl(DeviceExtension, IOCTL_SERIAL_PURGE, &mask, sizeof(mask));
}

VOID KvSetReadTimeouts(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Milliseconds) {
  PAGED_CODE();
  if (const KV_PORT_OPS* ops = DeviceExtension->PortOps) {
    ops->SetReadTimeouts(DeviceExtension->PortContext, Milliseconds);
    return;
  }
  SERIAL_TIMEOUTS timeouts{};
  if (Milliseconds != 0) timeouts = {MAXULONG, MAXULONG, Milliseconds, 0, 0};
  KvSendSmallIoctl(DeviceExtension, IOCTL_SERIAL_SET_TIMEOUTS, &timeouts, sizeof(timeouts));
}

NTSTATUS KvSetBaudRate(PKV_DEVICE_EXTENSION DeviceExtension, ULONG BaudRate) {
  PAGED_CODE();
  SERIAL_BAUD_RATE rate{BaudRate};
  return KvSendSmallIoctl(DeviceExtension, IOCTL_SERIAL_SET_BAUD_RATE, &rate, sizeof(rate));
}

// Bit 0 enables the FIFO; bits 6-7 give the receive trigger level (1, 4, 8 or 14 bytes). A setting of 0
// leaves the FIFO off with the highest trigger bits.
UCHAR KvFifoControlByte(ULONG Setting) {
  const UCHAR v = static_cast<UCHAR>(Setting & 0xFF);
  const UCHAR enable = v > 0 ? SERIAL_FCR_ENABLE : 0;
  UCHAR trigger;
  if (v == 0 || v >= 14) trigger = 0xC0;
  else if (v >= 8) trigger = 0x80;
  else if (v >= 4) trigger = 0x40;
  else trigger = 0x00;
  return static_cast<UCHAR>(trigger | enable);
}

NTSTATUS KvSetFifoControl(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Setting) {
  PAGED_CODE();
  ULONG control = KvFifoControlByte(Setting);
  return KvSendSmallIoctl(DeviceExtension, IOCTL_SERIAL_SET_FIFO_CONTROL, &control, sizeof(control));
}

BOOLEAN KvQueryBaudFixed(PKV_DEVICE_EXTENSION DeviceExtension, PULONG Fixed) {
  PAGED_CODE();
  if (const KV_PORT_OPS* ops = DeviceExtension->PortOps) return ops->QueryBaudFixed(DeviceExtension->PortContext, Fixed);
  return NT_SUCCESS(KvQueryBusValue(DeviceExtension, IOCTL_KVBUS_BAUD_RATE_FIXED, Fixed)) ? TRUE : FALSE;
}

// The enumerator's rate, else "BaudRate" under its key for the port (19200 when missing or not a
// REG_DWORD), each missing key on the path created. FALSE, the rate unchanged, only when the enumerator did not
// answer and the port name could not be read or is not a COM port's.
BOOLEAN KvQueryBusBaudRate(PKV_DEVICE_EXTENSION DeviceExtension, PULONG BaudRate) {
  PAGED_CODE();
  if (NT_SUCCESS(KvQueryBusValue(DeviceExtension, IOCTL_KVBUS_BAUD_RATE, BaudRate))) return TRUE;

  WCHAR name[KV_BUS_PORT_NAME_CHARS];
  ULONG number = 0;
  if (!NT_SUCCESS(KvQueryPortName(DeviceExtension, name, KV_BUS_PORT_NAME_CHARS))) return FALSE;
  if (!KvParseComName(name, KV_BUS_PORT_NAME_CHARS, &number)) return FALSE;

  WCHAR path[KV_BUS_KEY_CHARS];
  if (!NT_SUCCESS(RtlStringCchPrintfW(path, KV_BUS_KEY_CHARS, u"%s\\%s", kBusParametersKey, name))) return FALSE;
  if (!NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, path))) {
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(kBusServiceKey));
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(kBusParametersKey));
    RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, path);
  }

  ULONG rate = KV_DEFAULT_BAUD_RATE;
  KV_DWORD_QUERY query;
  RTL_QUERY_REGISTRY_TABLE table[2];
  RtlZeroMemory(table, sizeof(table));
  KvFillDwordQuery(&table[0], &query, kBusBaudRateValue, &rate, KV_DEFAULT_BAUD_RATE);
  RtlQueryRegistryValues(RTL_REGISTRY_SERVICES, path, table, nullptr, nullptr);
  *BaudRate = rate;
  return TRUE;
}
