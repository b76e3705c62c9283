// Serial transport: port setup, baud-rate detection and close.
//
// The device-information query sets the port up at every start and at every read of BaudRate: basic
// settings (or their pieces when the port does not take the request), no wait mask, the FIFO, 8N1, the
// baud rate (fixed by the enumerator, the family's 38400, or probed at 9600 and 19200) and a purge. The
// settings the port had before the first setup after it was opened are kept and put back at its close.
// IRQL: PASSIVE_LEVEL throughout.
#include "kvcomtch.h"

namespace {

constexpr ULONG KV_DEFAULT_BAUD_RATE = 19200;
constexpr ULONG KV_FAMILY_BAUD_RATE = 38400;  // Atik and Ross, never probed
constexpr ULONG KV_PROBED_RATES[] = {9600, 19200};
constexpr int KV_FIXED_RATE_END_COMMANDS = 3;

NTSTATUS KvPortIoctl(PKV_DEVICE_EXTENSION DeviceExtension, BOOLEAN Internal, ULONG IoControlCode, PVOID Input,
                     ULONG InputLength, PVOID Output, ULONG OutputLength) {
  KEVENT event;
  IO_STATUS_BLOCK ioStatus{};
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  return KvSendIoctlSync(Internal, IoControlCode, DeviceExtension->LowerDevice, &event, &ioStatus, Input,
                         InputLength, Output, OutputLength);
}

// Basic settings; when the port refuses them, the time-outs and hand flow one by one. The previous
// settings land in SavedPortSettings only at the first setup of this open of the port.
VOID KvEnterBasicSettings(PKV_DEVICE_EXTENSION DeviceExtension) {
  SERIAL_BASIC_SETTINGS previous{};
  const NTSTATUS status = KvPortIoctl(DeviceExtension, TRUE, IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, nullptr, 0,
                                      &previous, sizeof(previous));
  if (!NT_SUCCESS(status)) {
    KvPortIoctl(DeviceExtension, FALSE, IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, &previous.Timeouts,
                sizeof(previous.Timeouts));
    SERIAL_TIMEOUTS none{};
    KvPortIoctl(DeviceExtension, FALSE, IOCTL_SERIAL_SET_TIMEOUTS, &none, sizeof(none), nullptr, 0);
    KvPortIoctl(DeviceExtension, FALSE, IOCTL_SERIAL_GET_HANDFLOW, nullptr, 0, &previous.HandFlow,
                sizeof(previous.HandFlow));
    SERIAL_HANDFLOW handFlow{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 0, 0};
    KvPortIoctl(DeviceExtension, FALSE, IOCTL_SERIAL_SET_HANDFLOW, &handFlow, sizeof(handFlow), nullptr, 0);
  }
  if (!DeviceExtension->PortSettingsSaved) {
    DeviceExtension->SavedPortSettings = previous;
    DeviceExtension->PortSettingsSaved = 1;
  }
}

// The end command until it succeeds, at most Attempts times.
VOID KvSendEndCommands(PKV_DEVICE_EXTENSION DeviceExtension, int Attempts) {
  for (int i = 0; i < Attempts; ++i) {
    if (KvCmdEnd(DeviceExtension)) return;
  }
}

}  // namespace

BOOLEAN KvSetupComPort(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  if (const KV_PORT_OPS* ops = DeviceExtension->PortOps) return ops->SetupComPort(DeviceExtension->PortContext);

  KvEnterBasicSettings(DeviceExtension);
  ULONG waitMask = 0;
  KvPortIoctl(DeviceExtension, FALSE, IOCTL_SERIAL_SET_WAIT_MASK, &waitMask, sizeof(waitMask), nullptr, 0);
  KvSetFifoControl(DeviceExtension, DeviceExtension->UartFifo);
  SERIAL_LINE_CONTROL line{STOP_BIT_1, NO_PARITY, 8};
  KvPortIoctl(DeviceExtension, FALSE, IOCTL_SERIAL_SET_LINE_CONTROL, &line, sizeof(line), nullptr, 0);
  const BOOLEAN detected = KvDetectBaudRate(DeviceExtension);
  KvPurgeRx(DeviceExtension);
  return detected;
}

// TRUE when the rate was found by probing, or is the family's 38400.
BOOLEAN KvDetectBaudRate(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  ULONG fixed = 0;
  DeviceExtension->BusAnswered = KvQueryBaudFixed(DeviceExtension, &fixed) ? 1 : 0;
  if (DeviceExtension->BaudRate == 0) DeviceExtension->BaudRate = KV_DEFAULT_BAUD_RATE;

  if (fixed != 0) {
    ULONG rate = KV_DEFAULT_BAUD_RATE;
    KvQueryBusBaudRate(DeviceExtension, &rate);
    DeviceExtension->BaudRate = rate;
    KvSetBaudRate(DeviceExtension, rate);
    KvSendEndCommands(DeviceExtension, KV_FIXED_RATE_END_COMMANDS);
    if (DeviceExtension->DbgLevel > 0) KvLogFormat("Using fixed baud rate : %d\r\n", DeviceExtension->BaudRate);
    return FALSE;
  }

  const KV_FAMILY family = KvGetFamily(DeviceExtension);
  if (family == KvFamilyAtik || family == KvFamilyRoss) {
    KvSetBaudRate(DeviceExtension, KV_FAMILY_BAUD_RATE);
    DeviceExtension->BaudRate = KV_FAMILY_BAUD_RATE;
    KvSetReadTimeouts(DeviceExtension, 0);
    return TRUE;
  }

  for (ULONG rate : KV_PROBED_RATES) {
    KvSetBaudRate(DeviceExtension, rate);
    KvCmdBegin(DeviceExtension);
    if (KvCmdEnd(DeviceExtension)) {
      DeviceExtension->BaudRate = rate;
      if (DeviceExtension->DbgLevel > 0) KvLogFormat("Detected baud rate : %d\r\n", rate);
      KvSetReadTimeouts(DeviceExtension, 0);
      return TRUE;
    }
  }

  KvSetBaudRate(DeviceExtension, DeviceExtension->BaudRate);
  if (DeviceExtension->DbgLevel > 0) KvLogFormat("Using default baud rate : %d\r\n", DeviceExtension->BaudRate);
  return FALSE;
}

VOID KvRestorePortSettings(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  if (!DeviceExtension->PortSettingsSaved) return;
  PSERIAL_BASIC_SETTINGS saved = &DeviceExtension->SavedPortSettings;
  const NTSTATUS status = KvPortIoctl(DeviceExtension, TRUE, IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS, saved,
                                      sizeof(*saved), nullptr, 0);
  if (NT_SUCCESS(status)) return;
  KvPortIoctl(DeviceExtension, FALSE, IOCTL_SERIAL_SET_TIMEOUTS, &saved->Timeouts, sizeof(saved->Timeouts), nullptr, 0);
  KvPortIoctl(DeviceExtension, FALSE, IOCTL_SERIAL_SET_HANDFLOW, &saved->HandFlow, sizeof(saved->HandFlow), nullptr, 0);
}

// With a request, the port is closed on it: its next stack location carries the cleanup (which makes
// the port complete a pending read as cancelled) and then the close. The next open saves anew.
NTSTATUS KvCloseComPort(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  PAGED_CODE();
  KvRestorePortSettings(DeviceExtension);
  if (Irp == nullptr) return STATUS_SUCCESS;

  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  RtlZeroMemory(next, sizeof(*next));
  next->MajorFunction = IRP_MJ_CLEANUP;
  KvForwardAndWait(DeviceExtension->LowerDevice, Irp, FALSE);

  next = IoGetNextIrpStackLocation(Irp);
  RtlZeroMemory(next, sizeof(*next));
  next->MajorFunction = IRP_MJ_CLOSE;
  const NTSTATUS status = KvForwardAndWait(DeviceExtension->LowerDevice, Irp, FALSE);
  DeviceExtension->PortSettingsSaved = 0;
  return status;
}
