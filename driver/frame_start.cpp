// The start sequence that brings a controller into service, the per-start initialisation of its state,
// and the frame's stop paths.
//
// StartStopLock serialises the start sequence with every path that stops the device (close, power-down,
// PnP stop, teardown): a stop never runs in the middle of a start, PortOpen tells exactly whether the
// driver holds the COM port open, and the teardown waits for a start in progress. TeardownBegun, set
// before the teardown takes the lock, refuses every later start.
#include "kvcomtch.h"

namespace {

volatile LONG* KvRunState(PKV_DEVICE_EXTENSION DeviceExtension) {
  return reinterpret_cast<volatile LONG*>(&DeviceExtension->RunState);
}

BOOLEAN KvLogAbove(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Level) { return DeviceExtension->DbgLevel > Level; }

// Opens the COM port with the request, at most two attempts; a failed open closes the port first (a port
// left open by a stop is thus closed and opened again). Holds StartStopLock.
BOOLEAN KvOpenComPort(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
    RtlZeroMemory(next, sizeof(*next));
    next->MajorFunction = IRP_MJ_CREATE;
    const NTSTATUS status = KvForwardAndWait(DeviceExtension->LowerDevice, Irp, FALSE);
    if (KvLogAbove(DeviceExtension, 1)) KvLogFormat("Open COM Port ... 0x%08X\r\n", static_cast<ULONG>(status));
    if (NT_SUCCESS(status)) {
      InterlockedExchange(&DeviceExtension->PortOpen, 1);
      return TRUE;
    }
    if (KvLogAbove(DeviceExtension, 1)) KvLog("Close COM port\r\n");
    KvCloseComPort(DeviceExtension, Irp);
    InterlockedExchange(&DeviceExtension->PortOpen, 0);
  }
  return FALSE;
}

// Holds StartStopLock.
BOOLEAN KvStartLocked(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  if (ReadAcquire(&DeviceExtension->TeardownBegun) ||
      InterlockedCompareExchange(KvRunState(DeviceExtension), KV_RUN_STARTING, KV_RUN_STOPPED) != KV_RUN_STOPPED) {
    if (KvLogAbove(DeviceExtension, 1)) KvLog("Starting Device ... [ABORT]\r\n");
    return FALSE;
  }

  // A start without a request runs on the port the driver still holds open (the return to D0).
  const BOOLEAN portReady = Irp != nullptr ? KvOpenComPort(DeviceExtension, Irp) : DeviceExtension->PortOpen != 0;
  if (!portReady) {
    if (KvLogAbove(DeviceExtension, 1)) KvLogFormat("Starting Device ... [LEAVE] (%d)\r\n", 0);
    InterlockedExchange(KvRunState(DeviceExtension), KV_RUN_STOPPED);
    return FALSE;
  }

  DeviceExtension->UartFifo = 255;
  // The engine opens for this start; a teardown that began meanwhile closes it again at once, so that
  // the rest of this start does not wait on a controller that is gone.
  KvOpenCommands(DeviceExtension);
  if (ReadAcquire(&DeviceExtension->TeardownBegun)) KvCloseCommands(DeviceExtension);
  // No read loop runs now (a power-down left Started at 1 without one): the device information is read
  // by polling the port, and the read loop's start below sets Started again.
  WriteUCharRelease(&DeviceExtension->Started, 0);
  const BOOLEAN info = KvGetDeviceInfo(DeviceExtension);
  if (KvLogAbove(DeviceExtension, 1)) KvLogFormat("Get Device Info ... %d\r\n", info ? 1 : 0);
  KvInitDeviceState(DeviceExtension);

  // Takes the read loop's remove-lock reference (tagged ReadIrp); Started is 0 again when the first read
  // could not be issued.
  KvStartReadLoop(DeviceExtension);
  if (KvLogAbove(DeviceExtension, 1)) KvLogFormat("Start reading ... %d\r\n", 1);
  KeClearEvent(&DeviceExtension->CommandDone);
  // Vega and Nash only, and never a second thread: every stop path stopped the last one.
  KvStartDetection(DeviceExtension);

  InterlockedExchange(KvRunState(DeviceExtension), KV_RUN_RUNNING);
  if (KvLogAbove(DeviceExtension, 1)) KvLogFormat("Starting Device ... [LEAVE] (%d)\r\n", 1);
  return TRUE;
}

}  // namespace

VOID KvAcquireStartStop(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  KeWaitForSingleObject(&DeviceExtension->StartStopLock, Executive, KernelMode, FALSE, nullptr);
}

VOID KvReleaseStartStop(PKV_DEVICE_EXTENSION DeviceExtension) {
  KeSetEvent(&DeviceExtension->StartStopLock, IO_NO_INCREMENT, FALSE);
}

// IRQL: PASSIVE_LEVEL (blocks in the command engine).
BOOLEAN KvStartDevice(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  PAGED_CODE();
  if (KvLogAbove(DeviceExtension, 1)) KvLog("Starting Device ... [ENTER]\r\n");
  KvAcquireStartStop(DeviceExtension);
  const BOOLEAN started = KvStartLocked(DeviceExtension, Irp);
  KvReleaseStartStop(DeviceExtension);
  return started;
}

// IRQL: PASSIVE_LEVEL.
ULONG KvInitDeviceState(PKV_DEVICE_EXTENSION DeviceExtension) {
  PAGED_CODE();
  DeviceExtension->MajorVersion = 2;
  DeviceExtension->MinorVersion = 4;
  DeviceExtension->BuildNumber = 1;
  DeviceExtension->CurrentSample.TouchRegion = 65535;
  if (DeviceExtension->CurrentBlock == nullptr) DeviceExtension->CurrentBlock = &DeviceExtension->CalibBlocks[0];
  DeviceExtension->TabletPC = KvReadTabletPC(DeviceExtension->Pdo);
  KvTabletPC = DeviceExtension->TabletPC;
  KvReloadSettings(DeviceExtension);
  DeviceExtension->PenDown = 0;

  PKV_CALIB_BLOCK block = DeviceExtension->CurrentBlock;
  LONG left = 0;
  LONG right = 0;
  KvDefaultCorners(block->ADbit, &left, &right);
  if (block->Cal_Right_X == block->Cal_Left_X) {
    block->Cal_Left_X = static_cast<ULONG>(left);
    block->Cal_Right_X = static_cast<ULONG>(right);
  }
  if (block->Cal_Right_Y == block->Cal_Left_Y) {
    block->Cal_Left_Y = static_cast<ULONG>(left);
    block->Cal_Right_Y = static_cast<ULONG>(right);
  }

  // The long-press timer and DPC, set up at AddDevice, start this run disarmed and idle.
  KvCancelLongPress(DeviceExtension);
  KvPatchReportDescriptors(DeviceExtension);
  KvSetButtonMap(DeviceExtension, DeviceExtension->TouchMainButton);
  DeviceExtension->OutputRange = KV_SCREEN_MAX;
  KvSetFifoControl(DeviceExtension, DeviceExtension->UartFifo);
  // The beep timer (set up at AddDevice with the DPC that ends a beep) starts this run disarmed.
  KeCancelTimer(&DeviceExtension->BeepTimer);
  return 0;
}

// The stop of a close (with the close request: the COM port is closed, also when the device was no
// longer running) and of a power-down (without a request: the read ends, the port stays open). Both stop
// the device-change detection. The status is KvStopDevice's. IRQL: PASSIVE_LEVEL.
NTSTATUS KvFrameStopDevice(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  PAGED_CODE();
  KvAcquireStartStop(DeviceExtension);
  KvStopDetection(DeviceExtension);
  const BOOLEAN wasRunning = ReadULongAcquire(&DeviceExtension->RunState) == KV_RUN_RUNNING;
  const NTSTATUS status = KvStopDevice(DeviceExtension, Irp);
  if (Irp != nullptr) {
    if (!wasRunning && DeviceExtension->PortOpen) KvCloseComPort(DeviceExtension, Irp);
    InterlockedExchange(&DeviceExtension->PortOpen, 0);
  }
  KvReleaseStartStop(DeviceExtension);
  return status;
}

// Surprise removal, or removal without one before it. Runs once. IRQL: PASSIVE_LEVEL.
VOID KvTeardown(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  PAGED_CODE();
  if (InterlockedExchange(&DeviceExtension->TeardownBegun, 1) != 0) return;
  KvCloseCommands(DeviceExtension);
  KvAcquireStartStop(DeviceExtension);
  KvStopDetection(DeviceExtension);
  KvFailPendingWaits(DeviceExtension);
  KvReportQueueFlush(&DeviceExtension->ReportQueue);
  KvReportQueueCancelReads(&DeviceExtension->ReportQueue);
  KvCancelAutoRepeat(DeviceExtension);
  const BOOLEAN wasRunning = ReadULongAcquire(&DeviceExtension->RunState) == KV_RUN_RUNNING;
  KvStopDevice(DeviceExtension, Irp);
  // A port left open by a PnP stop or a power-down is closed too.
  if (!wasRunning && DeviceExtension->PortOpen) KvCloseComPort(DeviceExtension, Irp);
  InterlockedExchange(&DeviceExtension->PortOpen, 0);
  KvCancelTouchTimers(DeviceExtension);
  // No read loop runs any more: the tracked contacts go with their slots.
  KvFreeContacts(DeviceExtension);
  KvReleaseStartStop(DeviceExtension);
}
