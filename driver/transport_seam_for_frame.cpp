// Stand-in for the serial transport's routines the frame calls, until the transport lands: the COM
// number from the enumerator, the port close with the request's next stack location, and a read loop
// that only holds its remove-lock reference while it runs.
#include <map>
#include <mutex>

#include "seams_for_frame.h"
#include "serialio.h"

namespace {

// Per device extension: the request from KvAllocateReadIrp, and whether a loop currently holds its
// remove-lock reference.
struct ReadLoop {
  PIRP Irp = nullptr;
  bool Active = false;
};

std::mutex gMutex;
// Keyed by extension; operator[] makes an empty entry (null Irp, inactive) on first use, so
// EndLoop, KvStartRead and KvReadIrp can add entries too.
std::map<PKV_DEVICE_EXTENSION, ReadLoop> gLoops;
// One-shot: set by FailNextReadIrpAllocation, cleared by the next KvAllocateReadIrp, which then
// fails.
bool gFailReadIrp = false;

// Ends the loop: its remove-lock reference is dropped once.
void EndLoop(PKV_DEVICE_EXTENSION DeviceExtension) {
  PIRP irp = nullptr;
  {
    std::lock_guard lock(gMutex);
    ReadLoop& loop = gLoops[DeviceExtension];
    // An inactive loop returns without releasing, so several stops in a row (KvStopDevice,
    // KvStopReading, KvRequestReadStop) drop the reference at most once per KvStartRead.
    if (!loop.Active) return;
    loop.Active = false;
    irp = loop.Irp;
  }
  // Released after gMutex is let go, tagged with the stored request.
  IoReleaseRemoveLock(&DeviceExtension->RemoveLock, irp);
}

NTSTATUS SendDown(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, UCHAR Major) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  // Zeroed because KvCloseComPort sends the same request twice, so parameters from the cleanup
  // must not carry into the close.
  RtlZeroMemory(next, sizeof(*next));
  next->MajorFunction = Major;
  return KvForwardAndWait(DeviceExtension->LowerDevice, Irp, FALSE);
}

}  // namespace

namespace kvseam::frame {
bool ReadLoopActive(PKV_DEVICE_EXTENSION DeviceExtension) {
  std::lock_guard lock(gMutex);
  auto it = gLoops.find(DeviceExtension);
  return it != gLoops.end() && it->second.Active;
}
void FailNextReadIrpAllocation() { gFailReadIrp = true; }
}  // namespace kvseam::frame

NTSTATUS KvGetComNumber(PKV_DEVICE_EXTENSION DeviceExtension, PULONG ComNumber) {
  WCHAR name[64] = {};
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus = {};
  PIRP request = IoBuildDeviceIoControlRequest(IOCTL_SERENUM_GET_PORT_NAME, DeviceExtension->LowerDevice, nullptr, 0,
                                               name, sizeof(name), FALSE, &event, &ioStatus);
  if (request == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = IoCallDriver(DeviceExtension->LowerDevice, request);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  if (!NT_SUCCESS(status)) return status;
  ULONG number = 0;
  // Reads decimal digits from index 3 until a non-digit: "COM12" gives 1, then 12. A name with no
  // digits there yields 0 with success; i < 63 leaves the last element as a bound.
  for (ULONG i = 3; i < 63 && name[i] >= u'0' && name[i] <= u'9'; ++i) number = number * 10 + (name[i] - u'0');
  *ComNumber = number;
  return STATUS_SUCCESS;
}

NTSTATUS KvCloseComPort(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  if (Irp == nullptr) return STATUS_SUCCESS;
  // The cleanup's status is ignored; only the close's is returned.
  SendDown(DeviceExtension, Irp, IRP_MJ_CLEANUP);
  return SendDown(DeviceExtension, Irp, IRP_MJ_CLOSE);
}

NTSTATUS KvStopDevice(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  volatile LONG* runState = reinterpret_cast<volatile LONG*>(&DeviceExtension->RunState);
  // Only a running device proceeds; any other state returns success and changes nothing.
  if (InterlockedCompareExchange(runState, KV_RUN_STOPPING, KV_RUN_RUNNING) != KV_RUN_RUNNING) return STATUS_SUCCESS;
  NTSTATUS status = STATUS_SUCCESS;
  if (Irp != nullptr) status = KvCloseComPort(DeviceExtension, Irp);
  // No cancel or wait: the loop ends at once by dropping its reference.
  EndLoop(DeviceExtension);
  InterlockedExchange(runState, KV_RUN_STOPPED);
  return status;
}

VOID KvStopReading(PKV_DEVICE_EXTENSION DeviceExtension) {
  volatile LONG* runState = reinterpret_cast<volatile LONG*>(&DeviceExtension->RunState);
  // Goes straight from running to stopped, so a later KvStopDevice returns at once.
  if (InterlockedCompareExchange(runState, KV_RUN_STOPPED, KV_RUN_RUNNING) != KV_RUN_RUNNING) return;
  DeviceExtension->Started = 0;
  EndLoop(DeviceExtension);
}

NTSTATUS KvStartRead(PKV_DEVICE_EXTENSION DeviceExtension) {
  std::lock_guard lock(gMutex);
  // No read is issued; the loop only becomes active, and the pending status tells the caller it is
  // running.
  gLoops[DeviceExtension].Active = true;
  return STATUS_PENDING;
}

NTSTATUS KvSetFifoControl(PKV_DEVICE_EXTENSION DeviceExtension, ULONG Setting) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  UNREFERENCED_PARAMETER(Setting);
  return STATUS_SUCCESS;
}

BOOLEAN KvAllocateReadIrp(PKV_DEVICE_EXTENSION DeviceExtension) {
  if (gFailReadIrp) {
    gFailReadIrp = false;
    return FALSE;
  }
  PIRP irp = IoAllocateIrp(DeviceExtension->FunctionDevice->StackSize, FALSE);
  if (irp == nullptr) return FALSE;
  std::lock_guard lock(gMutex);
  // The new entry starts inactive with the fresh request.
  gLoops[DeviceExtension] = ReadLoop{irp, false};
  return TRUE;
}

VOID KvFreeReadIrp(PKV_DEVICE_EXTENSION DeviceExtension) {
  PIRP irp = nullptr;
  {
    std::lock_guard lock(gMutex);
    auto it = gLoops.find(DeviceExtension);
    if (it == gLoops.end()) return;
    irp = it->second.Irp;
    gLoops.erase(it);
  }
  // Freed after the mutex is released; an entry made only by a lookup has no request to free.
  if (irp != nullptr) IoFreeIrp(irp);
}

PIRP KvReadIrp(PKV_DEVICE_EXTENSION DeviceExtension) {
  std::lock_guard lock(gMutex);
  // Null when no request was allocated for this extension.
  return gLoops[DeviceExtension].Irp;
}

VOID KvPrepareReadLoop(PKV_DEVICE_EXTENSION DeviceExtension) { UNREFERENCED_PARAMETER(DeviceExtension); }

VOID KvRequestReadStop(PKV_DEVICE_EXTENSION DeviceExtension) { EndLoop(DeviceExtension); }
