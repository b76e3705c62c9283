// Serial transport: the read loop and the stops.
//
// One read of one byte is outstanding at a time, always on ReadIrp. The issuer marks in ReadState that
// it is inside its call to the port; a completion that runs inside that call only flags that the next
// read is due and the issuer loops, so bytes already waiting never make the stack grow. Each byte goes
// to the parser under SampleLock and a complete packet on to touch processing. The loop ends exactly
// once (ReadStopped signalled, its remove-lock reference released) when asked to, when the device is
// gone or stopped, when a read is cancelled or the port is gone, or when reads keep failing. Every stop
// asks it to end and waits until it has, so ReadIrp is never reused or freed under a running loop.
#include "kvcomtch.h"

namespace {

constexpr USHORT KV_TOUCHING_COMMAND_TIMEOUT_MS = 600;
constexpr USHORT KV_RELEASED_COMMAND_TIMEOUT_MS = 250;
constexpr ULONG KV_TOUCHING_DETECT_PERIOD_MS = 400;
constexpr ULONG KV_RELEASED_DETECT_PERIOD_MS = 150;

// Ends the loop: ReadLoopActive cleared, ReadStopped signalled, the loop's remove-lock reference
// released. Called once per loop, by whichever path ends it. IRQL: up to DISPATCH_LEVEL.
VOID KvEndReadLoop(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ReadStopLock, &oldIrql);
  WriteUCharRelease(&DeviceExtension->ReadLoopActive, 0);
  KeReleaseSpinLock(&DeviceExtension->ReadStopLock, oldIrql);
  KeSetEvent(&DeviceExtension->ReadStopped, IO_NO_INCREMENT, FALSE);
  IoReleaseRemoveLock(&DeviceExtension->RemoveLock, DeviceExtension->ReadIrp);
}

BOOLEAN KvReadLoopActive(PKV_DEVICE_EXTENSION DeviceExtension) {
  return ReadUCharAcquire(&DeviceExtension->ReadLoopActive);
}

// Sets ReadIrp up as a read of one byte into ReadByte. Caller holds ReadStopLock or owns the request.
VOID KvPrepareRead(PKV_DEVICE_EXTENSION DeviceExtension) {
  PIRP irp = DeviceExtension->ReadIrp;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_READ;
  next->Parameters.Read.Length = 1;
  next->Parameters.Read.ByteOffset.QuadPart = 0;
  irp->AssociatedIrp.SystemBuffer = &DeviceExtension->ReadByte;
  IoSetCompletionRoutine(irp, KvReadComplete, DeviceExtension, TRUE, TRUE, TRUE);
}

}  // namespace

// A complete packet in the current record. Five sub-devices: only touching packets are processed, and
// the flush timer releases the contact 160 ms after the last one. IRQL: DISPATCH_LEVEL, holds SampleLock.
VOID KvHandOnPacket(PKV_DEVICE_EXTENSION DeviceExtension) {
  const BOOLEAN touching = DeviceExtension->CurrentSample.Touching != 0;
  if ((DeviceExtension->DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES) == 0) {
    WriteUCharRelease(&DeviceExtension->DetectionHold, touching ? 1 : 0);
    KvProcessCurrentSample(DeviceExtension);
    return;
  }

  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  DeviceExtension->LastSampleTime = now.QuadPart;
  if (!touching) {
    KvSetDetectPeriod(DeviceExtension, KV_RELEASED_DETECT_PERIOD_MS);
    WriteUShortRelease(&DeviceExtension->CommandTimeout, KV_RELEASED_COMMAND_TIMEOUT_MS);
    return;
  }
  WriteUShortRelease(&DeviceExtension->CommandTimeout, KV_TOUCHING_COMMAND_TIMEOUT_MS);
  KvSetDetectPeriod(DeviceExtension, KV_TOUCHING_DETECT_PERIOD_MS);
  KvProcessCurrentSample(DeviceExtension);
  KvArmSubDeviceFlush(DeviceExtension);
}

NTSTATUS KvStartReadLoop(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  NTSTATUS status = IoAcquireRemoveLock(&DeviceExtension->RemoveLock, DeviceExtension->ReadIrp);
  if (!NT_SUCCESS(status)) return status;

  KeClearEvent(&DeviceExtension->ReadStopped);
  InterlockedExchange(&DeviceExtension->ReadState, KV_READ_IDLE);
  DeviceExtension->ReadFailures = 0;
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ReadStopLock, &oldIrql);
  DeviceExtension->StopRequested = 0;
  WriteUCharRelease(&DeviceExtension->ReadLoopActive, 1);
  KeReleaseSpinLock(&DeviceExtension->ReadStopLock, oldIrql);
  WriteUCharRelease(&DeviceExtension->Started, 1);

  status = KvStartRead(DeviceExtension);
  if (status != STATUS_SUCCESS && status != STATUS_PENDING) {
    WriteUCharRelease(&DeviceExtension->Started, 0);
    KeAcquireSpinLock(&DeviceExtension->ReadStopLock, &oldIrql);
    DeviceExtension->StopRequested = 1;
    KeReleaseSpinLock(&DeviceExtension->ReadStopLock, oldIrql);
  }
  return status;
}

// IRQL: up to DISPATCH_LEVEL (the start sequence, or a read completion on another path).
NTSTATUS KvStartRead(PKV_DEVICE_EXTENSION DeviceExtension) {
  for (;;) {
    if (ReadUCharAcquire(&DeviceExtension->Removed) || !ReadUCharAcquire(&DeviceExtension->Started) ||
        ReadULongAcquire(&DeviceExtension->RunState) == KV_RUN_STOPPED) {
      KvEndReadLoop(DeviceExtension);
      return STATUS_UNSUCCESSFUL;
    }

    KIRQL oldIrql;
    KeAcquireSpinLock(&DeviceExtension->ReadStopLock, &oldIrql);
    if (DeviceExtension->StopRequested) {
      KeReleaseSpinLock(&DeviceExtension->ReadStopLock, oldIrql);
      KvEndReadLoop(DeviceExtension);
      return STATUS_SUCCESS;
    }
    IoReuseIrp(DeviceExtension->ReadIrp, STATUS_SUCCESS);
    KvPrepareRead(DeviceExtension);
    KeReleaseSpinLock(&DeviceExtension->ReadStopLock, oldIrql);

    WriteRelease(&DeviceExtension->ReadState, KV_READ_ISSUING);
    const NTSTATUS status = IoCallDriver(DeviceExtension->LowerDevice, DeviceExtension->ReadIrp);
    const LONG completed = InterlockedExchange(&DeviceExtension->ReadState, KV_READ_IDLE);
    if (completed == KV_READ_ENDED_IN_CALL) {
      // The completion left the end to this call, which still uses the extension.
      KvEndReadLoop(DeviceExtension);
      return status;
    }
    if (completed != KV_READ_COMPLETED_IN_CALL) return status;
    // The read completed inside the call; its completion left the next one to this loop.
    if (!KvReadLoopActive(DeviceExtension)) return status;
  }
}

// IRQL: up to DISPATCH_LEVEL, in the port's completion path.
//
// The byte is handed on before the issuer learns that the read completed: from then on the issuer may
// reuse ReadIrp and ReadByte. When the issuer is still inside its call (on this thread or another), the
// next read or the end of the loop is left to it; a completion never touches the extension after that.
NTSTATUS KvReadComplete(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context) {
  UNREFERENCED_PARAMETER(DeviceObject);
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(Context);

  BOOLEAN ended = FALSE;
  const NTSTATUS status = Irp->IoStatus.Status;
  if (status == STATUS_DELETE_PENDING || status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_CANCELLED) {
    ended = TRUE;
  } else if (NT_SUCCESS(status) && Irp->IoStatus.Information == 1) {
    extension->ReadFailures = 0;
    KIRQL oldIrql;
    KeAcquireSpinLock(&extension->SampleLock, &oldIrql);
    if (KvParseByte(extension, &extension->CurrentSample, extension->ReadByte)) KvHandOnPacket(extension);
    KeReleaseSpinLock(&extension->SampleLock, oldIrql);
  } else if (++extension->ReadFailures >= KV_READ_MAX_FAILURES) {
    ended = TRUE;
  }

  const LONG inCall = ended ? KV_READ_ENDED_IN_CALL : KV_READ_COMPLETED_IN_CALL;
  if (InterlockedCompareExchange(&extension->ReadState, inCall, KV_READ_ISSUING) == KV_READ_ISSUING) {
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  if (ended) {
    KvEndReadLoop(extension);
  } else {
    KvStartRead(extension);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// The port stays open; the next start closes and reopens it.
VOID KvStopReading(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ReadStopLock, &oldIrql);
  DeviceExtension->StopRequested = 1;
  const BOOLEAN active = DeviceExtension->ReadLoopActive;
  KeReleaseSpinLock(&DeviceExtension->ReadStopLock, oldIrql);

  InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&DeviceExtension->RunState), KV_RUN_STOPPED,
                             KV_RUN_RUNNING);
  WriteUCharRelease(&DeviceExtension->Started, 0);
  if (!active) return;
  // A read issued after StopRequested was set cannot exist; one reused just before keeps the cancel
  // flag and is cancelled by the port as it queues it.
  IoCancelIrp(DeviceExtension->ReadIrp);
  KeWaitForSingleObject(&DeviceExtension->ReadStopped, Executive, KernelMode, FALSE, nullptr);
}

// Only from running. With a request the port is closed on it (the pending read completes as cancelled)
// and the status is the close's; without one the status is 1 when the cancel of the read took, else 0.
NTSTATUS KvStopDevice(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  PAGED_CODE();
  auto* runState = reinterpret_cast<volatile LONG*>(&DeviceExtension->RunState);
  if (InterlockedCompareExchange(runState, KV_RUN_STOPPING, KV_RUN_RUNNING) != KV_RUN_RUNNING) return STATUS_SUCCESS;

  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ReadStopLock, &oldIrql);
  DeviceExtension->StopRequested = 1;
  const BOOLEAN active = DeviceExtension->ReadLoopActive;
  KeReleaseSpinLock(&DeviceExtension->ReadStopLock, oldIrql);

  NTSTATUS status = STATUS_SUCCESS;
  if (Irp != nullptr) status = KvCloseComPort(DeviceExtension, Irp);
  if (active) {
    const BOOLEAN took = IoCancelIrp(DeviceExtension->ReadIrp);
    if (Irp == nullptr) status = took ? 1 : 0;
    KeWaitForSingleObject(&DeviceExtension->ReadStopped, Executive, KernelMode, FALSE, nullptr);
  } else if (Irp == nullptr) {
    status = 0;
  }

  InterlockedExchange(runState, KV_RUN_STOPPED);
  return status;
}
