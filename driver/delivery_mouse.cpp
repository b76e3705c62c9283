// Serial-mouse delivery: the mouse-port requests of the mouse class driver and the samples handed to its
// service callback.
#include "kvcomtch.h"

namespace {

// Returns null until a connect succeeds. The acquire read pairs with the exchange in
// KvMouseConnect, so a caller that sees the service also sees the ClassDeviceObject stored before
// it.
MOUSE_SERVICE_CALLBACK* KvConnectedService(PKV_DEVICE_EXTENSION DeviceExtension) {
  PVOID service = ReadPointerAcquire(&DeviceExtension->MouseConnectData.ClassService);
  return reinterpret_cast<MOUSE_SERVICE_CALLBACK*>(service);
}

// IOCTL_INTERNAL_MOUSE_CONNECT: the first connection stays for the life of the device.
NTSTATUS KvMouseConnect(PKV_DEVICE_EXTENSION DeviceExtension, PIO_STACK_LOCATION Stack) {
  // This is a quick refusal; the compare-exchange below settles two connects that race.
  if (DeviceExtension->MouseConnected) return STATUS_SHARING_VIOLATION;
  const auto* connect = static_cast<const CONNECT_DATA*>(Stack->Parameters.DeviceIoControl.Type3InputBuffer);
  if (Stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(CONNECT_DATA) || connect == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // Only one caller turns 0 into 1, and every other caller gets a sharing violation. The flag is
  // set before the service is published, so samples in that short gap find no service and are
  // dropped.
  if (InterlockedCompareExchange(&DeviceExtension->MouseConnected, 1, 0) != 0) return STATUS_SHARING_VIOLATION;
  DeviceExtension->MouseConnectData.ClassDeviceObject = connect->ClassDeviceObject;
  // The device object is stored first and the service pointer is published last with a full
  // barrier.
  InterlockedExchangePointer(&DeviceExtension->MouseConnectData.ClassService, connect->ClassService);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS KvMousePortIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_MOUSE_CONNECT:
      return KvMouseConnect(DeviceExtension, stack);

    // The connection holds until the device goes away.
    case IOCTL_INTERNAL_MOUSE_DISCONNECT:
      return STATUS_NOT_IMPLEMENTED;

    case IOCTL_INTERNAL_MOUSE_ENABLE:
    case IOCTL_INTERNAL_MOUSE_DISABLE:
      return STATUS_NOT_SUPPORTED;

    // The attributes were never filled: zeros.
    case IOCTL_MOUSE_QUERY_ATTRIBUTES:
      if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(MOUSE_ATTRIBUTES)) {
        return STATUS_BUFFER_TOO_SMALL;
      }
      RtlCopyMemory(Irp->AssociatedIrp.SystemBuffer, &DeviceExtension->MouseAttributes, sizeof(MOUSE_ATTRIBUTES));
      Irp->IoStatus.Information = sizeof(MOUSE_ATTRIBUTES);
      return STATUS_SUCCESS;

    // Anything else succeeds with no data.
    default:
      return STATUS_SUCCESS;
  }
}

// In serial-mouse mode the sample goes straight to the class service callback; in HID mode it
// becomes a queued mouse report.
VOID KvDeliverMouseSample(PKV_DEVICE_EXTENSION DeviceExtension, PMOUSE_INPUT_DATA Sample) {
  if (!DeviceExtension->HidMode) {
    MOUSE_INPUT_DATA data = *Sample;
    // Shifting by 4 scales by 16, so LastX 100 becomes 1600.
    data.LastX <<= 4;
    data.LastY <<= 4;
    KIRQL irql;
    // The mouse class service callback expects DISPATCH_LEVEL, so callers at a lower level are
    // raised here.
    KeRaiseIrql(DISPATCH_LEVEL, &irql);
    MOUSE_SERVICE_CALLBACK* service = KvConnectedService(DeviceExtension);
    if (service) {
      ULONG consumed = 0;
      // Exactly one sample is handed over, and consumed is not checked.
      service(DeviceExtension->MouseConnectData.ClassDeviceObject, &data, &data + 1, &consumed);
    }
    KeLowerIrql(irql);
    return;
  }

  UCHAR buttons = 0;
  // Only an exact match maps: both buttons down at once give 0.
  if (Sample->RawButtons == MOUSE_LEFT_BUTTON_DOWN) {
    buttons = 1;
  } else if (Sample->RawButtons == MOUSE_RIGHT_BUTTON_DOWN) {
    buttons = 2;
    KvDbgPrintRightButton(Sample->LastX, Sample->LastY);
  }
  // A failed allocation loses this sample, but the pairing below still serves a waiting read from
  // reports already queued.
  PKV_REPORT_RECORD record = KvAllocateReport(KV_REPORT_ID_MOUSE, buttons, Sample->LastX, Sample->LastY);
  if (record) KvReportQueuePut(&DeviceExtension->ReportQueue, record);
  KvReportQueuePair(&DeviceExtension->ReportQueue);
}
