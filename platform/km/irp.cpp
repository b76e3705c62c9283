// IRPs: allocation, stack locations, IoCallDriver, IoCompleteRequest, cancel, built requests and MDLs.
#include <algorithm>
#include <cstring>
#include <string>

#include "failure.h"
#include "io_internal.h"
#include "irql.h"
#include "km_internal.h"
#include "pool.h"

namespace kvplat::km {
namespace {

// Pool tags for the request blocks (record plus IRP), for the buffers the I/O manager allocates
// for the requests it builds, and for MDLs. Every free below uses the tag its allocation used.
constexpr ULONG kIrpTag = PoolTag("Irp ");
constexpr ULONG kBufferTag = PoolTag("IoBf");
constexpr ULONG kMdlTag = PoolTag("Mdl ");

// Formats a value for failure reports as "0x" and eight upper-case hex digits. For example, 255
// becomes "0x000000FF".
std::string Hex(ULONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Room for a request's record in front of it, keeping the request aligned.
constexpr std::size_t kRecordSpace =
    (sizeof(IrpRecord) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

// Steps back from an IRP to the record that IoAllocateIrp placed kRecordSpace bytes before it.
// kRecordSpace rounds sizeof(IrpRecord) up to a multiple of alignof(max_align_t): a 40-byte record
// with 16-byte alignment takes 48 bytes. The result is only meaningful for IRPs from
// IoAllocateIrp, so callers check magic before trusting it.
IrpRecord* RecordOf(PIRP irp) { return reinterpret_cast<IrpRecord*>(reinterpret_cast<char*>(irp) - kRecordSpace); }

// Zeroes the IRP and its stack locations, which follow it in memory (irp + 1), and leaves it
// unsent. CurrentLocation is StackCount + 1 and CurrentStackLocation points one past the last
// location, so the first IoCallDriver steps onto location StackCount. For stackSize 3,
// CurrentLocation is 4 and the pointer is at array index 3.
void InitializeIrp(PIRP irp, CCHAR stackSize) {
  std::memset(static_cast<void*>(irp), 0, IoSizeOfIrp(stackSize));
  irp->Type = 6;
  irp->Size = static_cast<USHORT>(IoSizeOfIrp(stackSize));
  irp->StackCount = stackSize;
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  InitializeListHead(&irp->ThreadListEntry);
}

// Reads Next before freeing each MDL, so the walk never touches freed memory. A NULL chain does
// nothing.
void FreeMdlChain(PMDL mdl) {
  while (mdl) {
    PMDL next = mdl->Next;
    IoFreeMdl(mdl);
    mdl = next;
  }
}

// With the record's lock held: whether the memory goes now (no reference left, and freed by its owner or
// an owned request that has completed); marks it going.
bool ShouldReleaseLocked(IrpRecord& record) {
  // A pin, or an IoCallDriver or IoCompleteRequest still under way, keeps the memory. The
  // releasing flag stops a second caller from releasing it again.
  if (record.refs > 0 || record.releasing) return false;
  // A request that is not owned lives until IoFreeIrp. An owned one lives until FinishCompletion
  // has marked it Completed.
  if (!record.freed && !(record.state.owned && record.state.phase == IrpState::Completed)) return false;
  record.releasing = true;
  return true;
}

// Frees a request whose record said so: leaves the live set, then its memory goes (with the buffer and
// MDLs the I/O manager gave an owned request that completed; one its owner freed took care of those).
void ReleaseIrp(PIRP irp) {
  IrpRecord* record = RecordOf(irp);
  {
    std::lock_guard guard(Io().lock);
    // Leaving the live set first makes PinIrp refuse the request before its memory goes. This
    // takes Io().lock, so it must run with no record lock held.
    Io().irps.erase(irp);
  }
  // Only an owned request that completed without IoFreeIrp frees its buffer and MDLs here. The
  // build routines free their own allocations before calling IoFreeIrp on failure.
  const bool ownedResources = !record->freed && record->state.owned;
  PVOID systemBuffer = ownedResources ? record->state.systemBuffer : nullptr;
  // The buffer pointer is read before the record is destroyed. The IRP's MdlAddress stays readable
  // until the whole block is freed at the end.
  record->magic = 0;
  record->~IrpRecord();
  if (systemBuffer) ExFreePoolWithTag(systemBuffer, kBufferTag);
  if (ownedResources) FreeMdlChain(irp->MdlAddress);
  ExFreePoolWithTag(record, kIrpTag);
}

// Drops a reference; the last one frees a request that is done with.
void DropReference(PIRP irp, IrpRecord* record) {
  bool release;
  {
    // The decision is made under the record's lock, and the release happens after the lock is let
    // go. ReleaseIrp takes Io().lock, which ranks before a record's lock, and it frees the lock's
    // own memory.
    std::lock_guard guard(record->lock);
    --record->refs;
    release = ShouldReleaseLocked(*record);
  }
  if (release) ReleaseIrp(irp);
}

// The end of a completion that was not stopped: owned requests deliver their results. Drops the
// reference the completion took.
void FinishCompletion(PIRP irp, IrpRecord* record) {
  std::unique_lock lock(record->lock);
  IrpState& state = record->state;
  // Completed lets ShouldReleaseLocked free an owned request once this completion's reference is
  // dropped.
  state.phase = IrpState::Completed;
  // A request from IoAllocateIrp only gets here when no completion routine stopped the walk before
  // it ran past the top location.
  if (!state.owned) {
    lock.unlock();
    ReportFailure("IoCompleteRequest: a request from IoAllocateIrp completed past its top location; its owner's "
                  "completion routine must return STATUS_MORE_PROCESSING_REQUIRED");
    DropReference(irp, record);
    return;
  }
  // The results are copied out under the lock and delivered after it is let go, because onFinished
  // and KeSetEvent may run other code.
  PVOID copyBackTo = state.copyBackTo;
  const ULONG copyBackLength = state.copyBackLength;
  PVOID systemBuffer = state.systemBuffer;
  PKEVENT event = state.event;
  PIO_STATUS_BLOCK iosb = state.iosb;
  std::function<void()> onFinished = std::move(state.onFinished);
  lock.unlock();
  // Buffered output is copied back only for a status that is not an error, capped at the output
  // length. Information 100 with length 64 copies 64 bytes, and Information 0 copies nothing.
  if (copyBackTo && systemBuffer && !NT_ERROR(irp->IoStatus.Status)) {
    const ULONG_PTR n = std::min<ULONG_PTR>(irp->IoStatus.Information, copyBackLength);
    if (n) std::memcpy(copyBackTo, systemBuffer, n);
  }
  // The status block is written before the event is set, so a waiter such as SendAndWait reads the
  // final status once it wakes. Its event and status block may live on the waiter's stack, so
  // nothing here touches them after KeSetEvent.
  if (iosb) *iosb = irp->IoStatus;
  if (onFinished) onFinished();
  if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
  DropReference(irp, record);
}

// "returned STATUS_PENDING without marking" is known once both the dispatch routine has returned and the
// completion has passed the location, whichever comes last. With the record's lock held; true when it is
// to be reported (after the lock is let go).
bool CheckPendingLocked(IrpState& state, int location) {
  // The flag is reset so that a location is reported once, by whichever of IoCallDriver or the
  // completion walk sees the second condition. For example, a dispatch routine at location 2
  // returns STATUS_PENDING without marking and completes the request later. IoCallDriver sets
  // returnedPending(2), and later the walk sets walkedPast(2) and reports it.
  if (state.returnedPending.Test(location) && state.walkedPast.Test(location) && !state.markedPending.Test(location)) {
    state.returnedPending.Reset(location);
    return true;
  }
  return false;
}

void ReportUnmarkedPending(const char* when) {
  ReportFailure(std::string("IoCallDriver: a dispatch routine returned STATUS_PENDING for a request it did not mark "
                            "with IoMarkIrpPending (") + when + ")");
}

}  // namespace

// A NULL irp also yields NULL with a report. Only the magic word decides whether the request is
// live.
IrpRecord* LiveRecord(PIRP irp, const char* routine) {
  IrpRecord* record = irp ? RecordOf(irp) : nullptr;
  if (!record || record->magic != IrpRecord::kLive) {
    ReportFailure(std::string(routine) + ": not a live request");
    return nullptr;
  }
  return record;
}

// The live-set lookup under Io().lock comes before the record is touched. ReleaseIrp erases a
// request from the set before freeing it, so a stale pointer is never dereferenced. The lock order
// is Io().lock, then the record's lock.
bool PinIrp(PIRP irp) {
  std::lock_guard guard(Io().lock);
  if (!Io().irps.contains(irp)) return false;
  IrpRecord* record = RecordOf(irp);
  std::lock_guard recordGuard(record->lock);
  // A request its owner has freed, or one whose memory is going, gets no new pin even while
  // references still keep it.
  if (record->freed || record->releasing) return false;
  ++record->refs;
  return true;
}

// Each PinIrp that returned true needs exactly one UnpinIrp. The last reference may free the
// request.
void UnpinIrp(PIRP irp) { DropReference(irp, RecordOf(irp)); }

// The request is sized by the given device's StackSize and marked owned, so it is freed after its
// completion. The event, status block and file go both into the record, for FinishCompletion, and
// into the IRP fields drivers see. The next location is the one the first IoCallDriver makes
// current. The result is NULL only when allocation fails.
PIRP BuildOwnedIrp(PDEVICE_OBJECT device, UCHAR major, UCHAR minor, PKEVENT event, PIO_STATUS_BLOCK iosb,
                   PFILE_OBJECT file) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return nullptr;
  {
    IrpRecord* record = RecordOf(irp);
    std::lock_guard guard(record->lock);
    record->state.owned = true;
    record->state.event = event;
    record->state.iosb = iosb;
    record->state.file = file;
  }
  irp->UserEvent = event;
  irp->UserIosb = iosb;
  irp->Tail.Overlay.Thread = KeGetCurrentThread();
  irp->Tail.Overlay.OriginalFileObject = file;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  next->FileObject = file;
  return irp;
}

NTSTATUS SendAndWait(PDEVICE_OBJECT device, UCHAR major, UCHAR minor,
                     const std::function<void(PIO_STACK_LOCATION)>& prepare, PFILE_OBJECT file,
                     ULONG_PTR* information, NTSTATUS initialStatus) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "sending a request and waiting for it");
  // The reference keeps the top device object alive while the request is out, and it is dropped on
  // both return paths.
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = BuildOwnedIrp(top, major, minor, &event, &iosb, file);
  if (!irp) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // initialStatus seeds IoStatus, so a driver that passes the request on without setting a status
  // leaves this value. PnP requests use STATUS_NOT_SUPPORTED, for example.
  irp->IoStatus.Status = initialStatus;
  if (prepare) prepare(IoGetNextIrpStackLocation(irp));
  // IoCallDriver's own result is not used. The final status comes from the status block, which
  // FinishCompletion fills before it sets the event.
  IoCallDriver(top, irp);
  // The wait happens even when the driver completed the request at once, because FinishCompletion
  // sets the event either way. The event and status block live in this frame, so returning before
  // the event is set would leave the request pointing at a dead stack.
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(top);
  if (information) *information = iosb.Information;
  return iosb.Status;
}

// Counts requests allocated and not yet released. This includes owned requests still completing
// and freed ones still held by a reference.
std::size_t LiveIrps() {
  std::lock_guard guard(Io().lock);
  return Io().irps.size();
}

// Clears the live set so that PinIrp refuses these requests and LiveIrps counts none. The records'
// magic words are not cleared.
void DestroyIrpRecords() {
  std::lock_guard guard(Io().lock);
  for (PIRP irp : Io().irps) RecordOf(irp)->~IrpRecord();  // their memory is pool memory, released with the pool
  Io().irps.clear();
}

}  // namespace kvplat::km

using namespace kvplat::km;
using kvplat::ReportFailure;

// StackSize is a CCHAR, so at most 127 locations, which fits LocationMarks. One pool block holds
// the record at its start and the IRP kRecordSpace bytes in. The charge-quota argument is ignored.
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
  if (StackSize < 1) {
    ReportFailure("IoAllocateIrp: stack size " + std::to_string(StackSize));
    return nullptr;
  }
  void* block = ExAllocatePoolWithTag(NonPagedPoolNx, kRecordSpace + IoSizeOfIrp(StackSize), kIrpTag);
  if (!block) return nullptr;
  auto* record = new (block) IrpRecord;
  // Serial starts at 1, and IoReuseIrp bumps it through Renew.
  record->state.serial = 1;
  auto irp = reinterpret_cast<PIRP>(static_cast<char*>(block) + kRecordSpace);
  InitializeIrp(irp, StackSize);
  std::lock_guard guard(Io().lock);
  // Entering the live set makes the request pinnable and counted by LiveIrps.
  Io().irps.insert(irp);
  return irp;
}

// A request still on its way through IoCallDriver or IoCompleteRequest keeps its memory until they return.
VOID IoFreeIrp(PIRP Irp) {
  // The magic check catches a pointer that never was a request and one whose memory is already
  // gone. The freed check under the lock catches a second IoFreeIrp while references still keep
  // the memory.
  IrpRecord* record = Irp ? RecordOf(Irp) : nullptr;
  if (!record || record->magic != IrpRecord::kLive) {
    ReportFailure("IoFreeIrp: not a request of the I/O manager, or freed twice");
    return;
  }
  bool twice = false;
  bool release = false;
  {
    std::lock_guard guard(record->lock);
    if (record->freed) {
      twice = true;
    } else {
      record->freed = true;
      // While IoCallDriver or IoCompleteRequest still holds a reference, the memory stays, and
      // their last DropReference frees it.
      release = ShouldReleaseLocked(*record);
    }
  }
  if (twice) ReportFailure("IoFreeIrp: not a request of the I/O manager, or freed twice");
  if (release) ReleaseIrp(Irp);
}

// Keeps the stack count and AllocationFlags, rebuilds the IRP as unsent and seeds its status.
// Renew bumps serial, so an IoCallDriver or IoCompleteRequest still returning from the earlier
// send skips its checks. Ownership, refs and freed are left alone.
VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
  IrpRecord* record = LiveRecord(Irp, "IoReuseIrp");
  if (!record) return;
  const CCHAR stackSize = Irp->StackCount;
  const UCHAR allocationFlags = Irp->AllocationFlags;
  InitializeIrp(Irp, stackSize);
  Irp->AllocationFlags = allocationFlags;
  Irp->IoStatus.Status = Iostatus;
  std::lock_guard guard(record->lock);
  record->state.Renew();
}

// Copies every field before CompletionRoutine, which relies on the field order of
// IO_STACK_LOCATION. Control, the routine and the context are then cleared, so the lower location
// starts without this driver's pending mark, invoke flags or completion routine.
VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  std::memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
}

// Undoes one step, so the next IoCallDriver decrements back onto the current location. The lower
// driver then sees these parameters and any completion routine the driver above set for this
// location.
VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
  Irp->CurrentLocation++;
  Irp->Tail.Overlay.CurrentStackLocation++;
}

// The routine goes on the next location, the one the lower driver will use. The completion walk
// calls it as it passes that location when the status or cancel flags match Control, which is
// rebuilt from zero here.
VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context, BOOLEAN InvokeOnSuccess,
                            BOOLEAN InvokeOnError, BOOLEAN InvokeOnCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  next->CompletionRoutine = CompletionRoutine;
  next->Context = Context;
  next->Control = 0;
  if (InvokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (InvokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (InvokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

// SL_PENDING_RETURNED on the current location becomes PendingReturned when the completion walk
// passes it. The location number is also recorded for IoCallDriver's checks.
VOID IoMarkIrpPending(PIRP Irp) {
  IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
  IrpRecord* record = LiveRecord(Irp, "IoMarkIrpPending");
  if (!record) return;
  std::lock_guard guard(record->lock);
  record->state.markedPending.Set(Irp->CurrentLocation);
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
  // CurrentLocation 1 means the last location is already in use, and another step would go below
  // location 1.
  if (Irp->CurrentLocation <= 1) {
    ReportFailure("IoCallDriver: no stack location left for the device (its StackSize is too small)");
    return STATUS_INVALID_PARAMETER;
  }
  IrpRecord* record = LiveRecord(Irp, "IoCallDriver");
  if (!record) return STATUS_INVALID_PARAMETER;
  std::uint64_t serial;
  {
    // Under the record's lock, a freed or completed request is refused and the serial is
    // remembered. The reference taken here keeps the memory until this call returns, even if the
    // driver completes and frees the request inside its dispatch routine.
    std::unique_lock guard(record->lock);
    if (record->freed) {
      guard.unlock();
      ReportFailure("IoCallDriver: not a live request");
      return STATUS_INVALID_PARAMETER;
    }
    if (record->state.phase == IrpState::Completed) {
      guard.unlock();
      ReportFailure("IoCallDriver: the request was already completed");
      return STATUS_INVALID_PARAMETER;
    }
    serial = record->state.serial;
    ++record->refs;
  }
  // Steps down one location. The device is stored there so the completion walk and IoCancelIrp can
  // name it.
  Irp->CurrentLocation--;
  PIO_STACK_LOCATION stack = --Irp->Tail.Overlay.CurrentStackLocation;
  stack->DeviceObject = DeviceObject;
  const int location = Irp->CurrentLocation;
  const UCHAR major = stack->MajorFunction;

  // A major function beyond the table, a device without a driver object, or an empty table entry
  // is completed at once with STATUS_INVALID_DEVICE_REQUEST.
  PDRIVER_DISPATCH dispatch =
      major <= IRP_MJ_MAXIMUM_FUNCTION && DeviceObject->DriverObject ? DeviceObject->DriverObject->MajorFunction[major]
                                                                      : nullptr;
  NTSTATUS status;
  if (!dispatch) {
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    status = STATUS_INVALID_DEVICE_REQUEST;
  } else {
    RoutineScope routine(DeviceObject, nullptr);
    status = dispatch(DeviceObject, Irp);
  }

  bool unmarked = false;
  bool markedNotPending = false;
  bool release;
  {
    std::lock_guard guard(record->lock);
    --record->refs;
    IrpState& state = record->state;
    // When the request was freed or reused during the call, its current state says nothing about
    // this send, so the checks are skipped.
    if (!record->freed && state.serial == serial) {  // else freed or reused by its owner meanwhile
      // A pending return is recorded once per location, with its device. If the completion has
      // already walked past the location, the unmarked check runs now; otherwise the walk runs it
      // later.
      if (status == STATUS_PENDING) {
        if (!state.returnedPending.Test(location)) {
          state.returnedPending.Set(location);
          state.pendedOn[static_cast<std::size_t>(location)] = DeviceObject;
        }
        unmarked = CheckPendingLocked(state, location);
      } else {
        // A location that was marked pending but whose routine returned another status is reported
        // below.
        markedNotPending = state.markedPending.Test(location);
      }
    }
    // The request may have been freed, or owned and completed, during dispatch, so this call's
    // reference may be the last.
    release = ShouldReleaseLocked(*record);
  }
  if (unmarked) ReportUnmarkedPending("the request was completed before the routine returned");
  if (markedNotPending)
    ReportFailure("IoCallDriver: a dispatch routine marked the request pending but returned " + Hex(status));
  if (release) ReleaseIrp(Irp);
  return status;
}

namespace {

// One stack location as the completion passes it.
struct LocationStep {
  // A snapshot of one location, taken before the walk zeroes that location.
  int location;
  bool invoke;
  PIO_COMPLETION_ROUTINE routine;
  PVOID context;
};

// The routine runs on success with SL_INVOKE_ON_SUCCESS, on failure with SL_INVOKE_ON_ERROR, or
// for a cancelled request with SL_INVOKE_ON_CANCEL. For example, a failed status with only
// SL_INVOKE_ON_SUCCESS set means no call.
LocationStep NextStep(PIRP irp) {
  PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
  const NTSTATUS status = irp->IoStatus.Status;
  const bool invoke = (NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                      (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                      (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL));
  return {irp->CurrentLocation, invoke, stack->CompletionRoutine, stack->Context};
}

// With the record's lock held: the completion passes step's location. While its routine runs the request
// belongs to that driver: when the routine returns STATUS_MORE_PROCESSING_REQUIRED, the driver may
// complete it again, even before the routine has returned. True when an unmarked pending return is to be
// reported.
bool WalkPastLocked(IrpState& state, const LocationStep& step) {
  // Setting the phase to Idle before a routine runs lets that routine, or its driver, complete the
  // request again without being reported as completing twice.
  state.walkedPast.Set(step.location);
  const bool unmarked = CheckPendingLocked(state, step.location);
  if (step.invoke && step.routine) state.phase = IrpState::Idle;
  return unmarked;
}

}  // namespace

// The completion holds a reference on the request while it walks up the stack, so that a completion
// routine may free the request (or reuse and send it again) and the walk still finds its record. The
// checks at the start and the first location share one hold of the record's lock.
VOID IoCompleteRequest(PIRP Irp, CCHAR) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
  // A completion with STATUS_PENDING as its final status is reported and does not happen.
  if (Irp->IoStatus.Status == STATUS_PENDING) {
    ReportFailure("IoCompleteRequest: completed with STATUS_PENDING");
    return;
  }
  // The read is atomic because IoCancelIrp or a driver may change the routine on another thread.
  // It is cleared so that no cancel can reach the request during completion.
  if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_SEQ_CST)) {
    ReportFailure("IoCompleteRequest: completed with its cancel routine still set");
    IoSetCancelRoutine(Irp, nullptr);
  }
  IrpRecord* record = Irp ? RecordOf(Irp) : nullptr;
  if (!record || record->magic != IrpRecord::kLive) {
    ReportFailure("IoCompleteRequest: not a live request (freed, or completed and gone)");
    return;
  }
  std::uint64_t serial;
  std::uint64_t pass;
  bool walked = false;  // the first location is passed already
  bool unmarked = false;
  // Past StackCount there is no driver location to walk, so the request goes straight to
  // FinishCompletion.
  const bool atTop = Irp->CurrentLocation > Irp->StackCount;
  const LocationStep first = atTop ? LocationStep{} : NextStep(Irp);
  {
    std::unique_lock guard(record->lock);
    if (record->freed) {
      guard.unlock();
      ReportFailure("IoCompleteRequest: not a live request (freed, or completed and gone)");
      return;
    }
    // Only an Idle request may start a completion. Completing means another walk is under way, and
    // Completed means the request is done.
    if (record->state.phase != IrpState::Idle) {
      guard.unlock();
      ReportFailure("IoCompleteRequest: the request was completed twice");
      return;
    }
    record->state.phase = IrpState::Completing;
    serial = record->state.serial;
    // pass lets the walk tell, after a routine returns, whether a new completion started while
    // that routine ran.
    pass = ++record->state.pass;
    ++record->refs;
    if (!atTop) {
      unmarked = WalkPastLocked(record->state, first);
      walked = true;
    }
  }
  // Each iteration pops one location, from the completing driver's location up to StackCount.
  while (Irp->CurrentLocation <= Irp->StackCount) {
    const LocationStep step = walked ? first : NextStep(Irp);
    PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
    // PendingReturned carries the passed location's pending mark to the routine that runs next.
    Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    // Zeroing the passed location keeps its parameters and routine from surviving into a reuse or
    // resend.
    std::memset(static_cast<void*>(stack), 0, sizeof *stack);
    if (!walked) {
      std::lock_guard guard(record->lock);
      unmarked = WalkPastLocked(record->state, step);
    }
    walked = false;
    if (unmarked) ReportUnmarkedPending("seen when the request completed");
    unmarked = false;
    if (step.invoke && step.routine) {
      // The routine receives the device of the now-current location, which belongs to the driver
      // that set the routine. It receives NULL when the walk passes the last location, where the
      // request's creator set the routine.
      PDEVICE_OBJECT device = Irp->CurrentLocation == Irp->StackCount + 1
                                  ? nullptr
                                  : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
      NTSTATUS routineStatus;
      {
        RoutineScope routine(device, step.context);
        routineStatus = step.routine(device, Irp, step.context);
      }
      // STATUS_MORE_PROCESSING_REQUIRED ends the walk and leaves the phase Idle, so the request
      // belongs to that driver again. Only this walk's reference is dropped.
      if (routineStatus == STATUS_MORE_PROCESSING_REQUIRED) {
        DropReference(Irp, record);
        return;
      }
      std::unique_lock guard(record->lock);
      // If the routine freed or reused the request, the walk ends without touching it further.
      if (record->freed || record->state.serial != serial) {
        guard.unlock();
        DropReference(Irp, record);
        return;
      }
      // The request was completed again while the routine ran, and the routine then let the walk
      // go on.
      if (record->state.phase != IrpState::Idle || record->state.pass != pass) {
        guard.unlock();
        ReportFailure("IoCompleteRequest: the request was completed twice (completed again while a completion "
                      "routine that let the completion go on was running)");
        DropReference(Irp, record);
        return;
      }
      record->state.phase = IrpState::Completing;
    } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
      IoMarkIrpPending(Irp);
    }
  }
  FinishCompletion(Irp, record);
}

// One cancel spin lock, in the I/O manager's state, serves every request.
VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&Io().cancelLock, Irql); }

VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&Io().cancelLock, Irql); }

BOOLEAN IoCancelIrp(PIRP Irp) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp");
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // Cancel is set before the routine is taken, so a driver that sets a cancel routine afterwards
  // can see it.
  Irp->Cancel = TRUE;
  // Exchanging the routine for NULL lets only one caller get it: this cancel, a driver clearing
  // it, or IoCompleteRequest.
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  Irp->CancelIrql = irql;
  PDEVICE_OBJECT device =
      Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
  // The cancel routine is entered with the cancel spin lock held and CancelIrql set, so that the
  // routine releases the lock.
  routine(device, Irp);
  return TRUE;
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                   ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
  PIRP irp = BuildOwnedIrp(DeviceObject,
                           InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL, 0, Event,
                           IoStatusBlock, nullptr);
  if (!irp) return nullptr;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
  next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
  PVOID systemBuffer = nullptr;
  PVOID copyBackTo = nullptr;
  bool failed = false;
  // METHOD_BUFFERED uses one zeroed buffer of the larger length with the input copied in, and
  // output is copied back at completion. For input 8 and output 32, the buffer is 32 bytes with 8
  // of input. The direct methods buffer the input and describe the output with an MDL.
  // METHOD_NEITHER passes both pointers through.
  switch (METHOD_FROM_CTL_CODE(IoControlCode)) {
    case METHOD_BUFFERED: {
      const ULONG length = std::max(InputBufferLength, OutputBufferLength);
      if (length) {
        systemBuffer = ExAllocatePoolWithTag(NonPagedPoolNx, length, kBufferTag);
        if (!systemBuffer) {
          failed = true;
          break;
        }
        std::memset(systemBuffer, 0, length);
        if (InputBuffer && InputBufferLength) std::memcpy(systemBuffer, InputBuffer, InputBufferLength);
      }
      copyBackTo = OutputBuffer;
      irp->UserBuffer = OutputBuffer;
      break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
      if (InputBufferLength) {
        systemBuffer = ExAllocatePoolWithTag(NonPagedPoolNx, InputBufferLength, kBufferTag);
        if (!systemBuffer) {
          failed = true;
          break;
        }
        std::memcpy(systemBuffer, InputBuffer, InputBufferLength);
      }
      if (OutputBufferLength && !IoAllocateMdl(OutputBuffer, OutputBufferLength, FALSE, FALSE, irp)) failed = true;
      break;
    case METHOD_NEITHER:
      next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
      irp->UserBuffer = OutputBuffer;
      break;
  }
  irp->AssociatedIrp.SystemBuffer = systemBuffer;
  {
    IrpRecord* record = RecordOf(irp);
    std::lock_guard guard(record->lock);
    record->state.systemBuffer = systemBuffer;
    record->state.copyBackTo = copyBackTo;
    record->state.copyBackLength = OutputBufferLength;
  }
  // MdlAddress is cleared after the chain is freed. IoFreeIrp releases the request at once,
  // because nothing holds a reference yet.
  if (failed) {
    if (systemBuffer) ExFreePoolWithTag(systemBuffer, kBufferTag);
    FreeMdlChain(irp->MdlAddress);
    irp->MdlAddress = nullptr;
    IoFreeIrp(irp);
    return nullptr;
  }
  return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID Buffer, ULONG Length,
                                  PLARGE_INTEGER StartingOffset, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "IoBuildSynchronousFsdRequest");
  PIRP irp = BuildOwnedIrp(DeviceObject, static_cast<UCHAR>(MajorFunction), 0, Event, IoStatusBlock, nullptr);
  if (!irp) return nullptr;
  // Majors other than read and write get no parameters or buffers.
  if (MajorFunction != IRP_MJ_READ && MajorFunction != IRP_MJ_WRITE) return irp;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  // Length and offset go through Parameters.Read for both read and write. The offset is 0 when
  // StartingOffset is NULL.
  next->Parameters.Read.Length = Length;
  next->Parameters.Read.ByteOffset.QuadPart = StartingOffset ? StartingOffset->QuadPart : 0;
  // With buffered I/O, a write's data is copied into the pool buffer now, and a read's data is
  // copied back into Buffer at completion. Direct I/O gets an MDL, and otherwise the driver sees
  // Buffer itself.
  if (DeviceObject->Flags & DO_BUFFERED_IO) {
    PVOID systemBuffer = nullptr;
    if (Length) {
      systemBuffer = ExAllocatePoolWithTag(NonPagedPoolNx, Length, kBufferTag);
      if (!systemBuffer) {
        IoFreeIrp(irp);
        return nullptr;
      }
      if (MajorFunction == IRP_MJ_WRITE) std::memcpy(systemBuffer, Buffer, Length);
    }
    irp->AssociatedIrp.SystemBuffer = systemBuffer;
    irp->UserBuffer = Buffer;
    IrpRecord* record = RecordOf(irp);
    std::lock_guard guard(record->lock);
    record->state.systemBuffer = systemBuffer;
    if (MajorFunction == IRP_MJ_READ) {
      record->state.copyBackTo = Buffer;
      record->state.copyBackLength = Length;
    }
  } else if (DeviceObject->Flags & DO_DIRECT_IO) {
    if (Length && !IoAllocateMdl(Buffer, Length, FALSE, FALSE, irp)) {
      IoFreeIrp(irp);
      return nullptr;
    }
  } else {
    irp->UserBuffer = Buffer;
  }
  return irp;
}

// The MDL only records the address and length. Its mapped address is the buffer itself, so
// MmGetSystemAddressForMdlSafe returns that buffer. With an IRP, a primary MDL becomes MdlAddress,
// and a secondary one is appended to the end of the chain, or becomes MdlAddress when there is
// none.
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp) {
  auto mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(MDL), kMdlTag));
  if (!mdl) return nullptr;
  std::memset(static_cast<void*>(mdl), 0, sizeof *mdl);
  mdl->Size = sizeof(MDL);
  mdl->StartVa = VirtualAddress;
  mdl->MappedSystemVa = VirtualAddress;
  mdl->ByteCount = Length;
  if (Irp) {
    if (!SecondaryBuffer || !Irp->MdlAddress) {
      Irp->MdlAddress = mdl;
    } else {
      PMDL last = Irp->MdlAddress;
      while (last->Next) last = last->Next;
      last->Next = mdl;
    }
  }
  return mdl;
}

VOID IoFreeMdl(PMDL Mdl) { ExFreePoolWithTag(Mdl, kMdlTag); }
// No pages are built, locked or unlocked, because every MDL points straight at its buffer.
VOID MmBuildMdlForNonPagedPool(PMDL) {}
VOID MmProbeAndLockPages(PMDL, KPROCESSOR_MODE, LOCK_OPERATION) {}
VOID MmUnlockPages(PMDL) {}
// Returns NULL for a NULL MDL.
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG) { return Mdl ? Mdl->MappedSystemVa : nullptr; }
