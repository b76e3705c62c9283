// Stand-in for the control device's dispatch until it lands: every device-control request on the control
// device holds a reference on the function device while it runs (KvReferenceFromControl); the
// touch-event wait stays pending, cancelable, until the teardown fails it. Any other code completes with
// success and no data; on the function device, STATUS_UNSUCCESSFUL.
#include <map>
#include <memory>
#include <mutex>

#include "seams_for_frame.h"

namespace {

// Per-device list of pended touch-event waits. Closed and Count change only under Lock, and Count
// always matches the number of entries in Waits.
struct WaitList {
  KSPIN_LOCK Lock;
  LIST_ENTRY Waits;  // under Lock
  bool Closed = false;
  ULONG Count = 0;
};

// gMutex guards only the map, not the lists' contents, which their own spin locks guard.
std::mutex gMutex;
std::map<PKV_DEVICE_EXTENSION, std::unique_ptr<WaitList>> gLists;

// Returns nullptr when KvInitControlLists was never called for this extension.
WaitList* ListOf(PKV_DEVICE_EXTENSION DeviceExtension) {
  std::lock_guard lock(gMutex);
  auto it = gLists.find(DeviceExtension);
  return it == gLists.end() ? nullptr : it->second.get();
}

// The cancel spin lock is released first, then the request is unlinked under the list lock.
// Completion and the dereference come after that lock is dropped, and they undo the reference
// KvDispatchDeviceControl took.
VOID WaitCancel(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  IoReleaseCancelSpinLock(Irp->CancelIrql);
  auto* control = static_cast<PKV_CONTROL_EXTENSION>(DeviceObject->DeviceExtension);
  PKV_DEVICE_EXTENSION extension = control->DeviceExtension;
  WaitList* list = ListOf(extension);
  KIRQL oldIrql;
  KeAcquireSpinLock(&list->Lock, &oldIrql);
  RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
  --list->Count;
  KeReleaseSpinLock(&list->Lock, oldIrql);
  KvCompleteRequest(Irp, STATUS_CANCELLED, 0);
  KvDereferenceFromControl(extension, Irp);
}

}  // namespace

namespace kvseam::frame {
ULONG PendingControlWaits(PKV_DEVICE_EXTENSION DeviceExtension) {
  WaitList* list = ListOf(DeviceExtension);
  return list == nullptr ? 0 : list->Count;
}
}  // namespace kvseam::frame

// Calling this twice for the same extension replaces the earlier list.
VOID KvInitControlLists(PKV_DEVICE_EXTENSION DeviceExtension) {
  auto list = std::make_unique<WaitList>();
  KeInitializeSpinLock(&list->Lock);
  InitializeListHead(&list->Waits);
  std::lock_guard lock(gMutex);
  gLists[DeviceExtension] = std::move(list);
}

VOID KvFailPendingWaits(PKV_DEVICE_EXTENSION DeviceExtension) {
  WaitList* list = ListOf(DeviceExtension);
  LIST_ENTRY failed;
  InitializeListHead(&failed);
  KIRQL oldIrql;
  KeAcquireSpinLock(&list->Lock, &oldIrql);
  // Closed is set under the same lock that dispatch holds while queueing, so a wait arriving after
  // this point completes with STATUS_DELETE_PENDING instead of being queued.
  list->Closed = true;
  PLIST_ENTRY entry = list->Waits.Flink;
  while (entry != &list->Waits) {
    PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
    entry = entry->Flink;
    // A null result means WaitCancel is already running, so that request stays linked for
    // WaitCancel to unlink and complete.
    if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
      RemoveEntryList(&irp->Tail.Overlay.ListEntry);
      --list->Count;
      InsertTailList(&failed, &irp->Tail.Overlay.ListEntry);
    }
  }
  KeReleaseSpinLock(&list->Lock, oldIrql);
  // Requests are completed only after the spin lock is released.
  while (!IsListEmpty(&failed)) {
    PIRP irp = CONTAINING_RECORD(RemoveHeadList(&failed), IRP, Tail.Overlay.ListEntry);
    KvCompleteRequest(irp, STATUS_DELETE_PENDING, 0);
    KvDereferenceFromControl(DeviceExtension, irp);
  }
}

NTSTATUS KvDispatchDeviceControl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* control = static_cast<PKV_CONTROL_EXTENSION>(DeviceObject->DeviceExtension);
  // A missing tag marks a request on the function device, which gets STATUS_UNSUCCESSFUL.
  if (control->ExtensionTag != KV_CONTROL_EXTENSION_TAG) return KvCompleteRequest(Irp, STATUS_UNSUCCESSFUL, 0);
  PKV_DEVICE_EXTENSION extension = KvReferenceFromControl(control, Irp);
  if (extension == nullptr) return KvCompleteRequest(Irp, STATUS_UNSUCCESSFUL, 0);

  if (IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.IoControlCode != kvseam::frame::kWaitCode) {
    KvCompleteRequest(Irp, STATUS_SUCCESS, 0);
    KvDereferenceFromControl(extension, Irp);
    return STATUS_SUCCESS;
  }

  WaitList* list = ListOf(extension);
  KIRQL oldIrql;
  KeAcquireSpinLock(&list->Lock, &oldIrql);
  if (!list->Closed) {
    IoSetCancelRoutine(Irp, WaitCancel);
    // The request is queued if it is not cancelled, or if its cancel routine is already running;
    // queueing it lets that routine's unlink and Count decrement find it.
    if (!Irp->Cancel || IoSetCancelRoutine(Irp, nullptr) == nullptr) {
      IoMarkIrpPending(Irp);
      InsertTailList(&list->Waits, &Irp->Tail.Overlay.ListEntry);
      ++list->Count;
      KeReleaseSpinLock(&list->Lock, oldIrql);
      return STATUS_PENDING;
    }
  }
  // A closed list gives STATUS_DELETE_PENDING. An open list reaches this line only when
  // cancellation won the race, giving STATUS_CANCELLED.
  const NTSTATUS status = list->Closed ? STATUS_DELETE_PENDING : STATUS_CANCELLED;
  KeReleaseSpinLock(&list->Lock, oldIrql);
  KvCompleteRequest(Irp, status, 0);
  KvDereferenceFromControl(extension, Irp);
  return status;
}
