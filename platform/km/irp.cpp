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

constexpr ULONG kIrpTag = PoolTag("Irp ");
constexpr ULONG kBufferTag = PoolTag("IoBf");
constexpr ULONG kMdlTag = PoolTag("Mdl ");

std::string Hex(ULONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

void InitializeIrp(PIRP irp, CCHAR stackSize) {
  std::memset(static_cast<void*>(irp), 0, IoSizeOfIrp(stackSize));
  irp->Type = 6;
  irp->Size = static_cast<USHORT>(IoSizeOfIrp(stackSize));
  irp->StackCount = stackSize;
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  InitializeListHead(&irp->ThreadListEntry);
}

void FreeMdlChain(PMDL mdl) {
  while (mdl) {
    PMDL next = mdl->Next;
    IoFreeMdl(mdl);
    mdl = next;
  }
}

// Frees an owned request once it has completed and nobody holds it.
void FreeIfDoneLocked(std::unique_lock<std::mutex>& lock, PIRP irp) {
  auto it = Io().irps.find(irp);
  if (it == Io().irps.end()) return;
  IrpState& state = it->second;
  if (!state.owned || state.phase != IrpState::Completed || state.holds > 0) return;
  PVOID systemBuffer = state.systemBuffer;
  Io().irps.erase(it);
  lock.unlock();
  if (systemBuffer) ExFreePoolWithTag(systemBuffer, kBufferTag);
  FreeMdlChain(irp->MdlAddress);
  ExFreePoolWithTag(irp, kIrpTag);
  lock.lock();
}

// The end of a completion that was not stopped: owned requests deliver their results.
void FinishCompletion(PIRP irp) {
  std::unique_lock lock(Io().lock);
  auto it = Io().irps.find(irp);
  if (it == Io().irps.end()) return;
  IrpState& state = it->second;
  state.phase = IrpState::Completed;
  if (!state.owned) {
    lock.unlock();
    ReportFailure("IoCompleteRequest: a request from IoAllocateIrp completed past its top location; its owner's "
                  "completion routine must return STATUS_MORE_PROCESSING_REQUIRED");
    return;
  }
  PVOID copyBackTo = state.copyBackTo;
  const ULONG copyBackLength = state.copyBackLength;
  PVOID systemBuffer = state.systemBuffer;
  PKEVENT event = state.event;
  PIO_STATUS_BLOCK iosb = state.iosb;
  std::function<void()> onFinished = std::move(state.onFinished);
  ++state.holds;
  lock.unlock();
  if (copyBackTo && systemBuffer && !NT_ERROR(irp->IoStatus.Status)) {
    const ULONG_PTR n = std::min<ULONG_PTR>(irp->IoStatus.Information, copyBackLength);
    if (n) std::memcpy(copyBackTo, systemBuffer, n);
  }
  if (iosb) *iosb = irp->IoStatus;
  if (onFinished) onFinished();
  if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
  lock.lock();
  auto again = Io().irps.find(irp);
  if (again != Io().irps.end()) --again->second.holds;
  FreeIfDoneLocked(lock, irp);
}

// "returned STATUS_PENDING without marking" is known once both the dispatch routine has returned and the
// completion has passed the location, whichever comes last.
void CheckPendingLocked(IrpState& state, int location, const char* when) {
  if (state.returnedPending.Test(location) && state.walkedPast.Test(location) && !state.markedPending.Test(location)) {
    state.returnedPending.Reset(location);
    ReportFailure(std::string("IoCallDriver: a dispatch routine returned STATUS_PENDING for a request it did not mark "
                              "with IoMarkIrpPending (") + when + ")");
  }
}

}  // namespace

bool PinIrp(PIRP irp) {
  std::lock_guard guard(Io().lock);
  auto it = Io().irps.find(irp);
  if (it == Io().irps.end()) return false;
  ++it->second.holds;
  return true;
}

void UnpinIrp(PIRP irp) {
  std::unique_lock lock(Io().lock);
  auto it = Io().irps.find(irp);
  if (it == Io().irps.end()) return;
  --it->second.holds;
  FreeIfDoneLocked(lock, irp);
}

PIRP BuildOwnedIrp(PDEVICE_OBJECT device, UCHAR major, UCHAR minor, PKEVENT event, PIO_STATUS_BLOCK iosb,
                   PFILE_OBJECT file) {
  PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
  if (!irp) return nullptr;
  {
    std::lock_guard guard(Io().lock);
    IrpState& state = Io().irps.at(irp);
    state.owned = true;
    state.event = event;
    state.iosb = iosb;
    state.file = file;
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
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = BuildOwnedIrp(top, major, minor, &event, &iosb, file);
  if (!irp) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  irp->IoStatus.Status = initialStatus;
  if (prepare) prepare(IoGetNextIrpStackLocation(irp));
  IoCallDriver(top, irp);
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(top);
  if (information) *information = iosb.Information;
  return iosb.Status;
}

std::size_t LiveIrps() {
  std::lock_guard guard(Io().lock);
  return Io().irps.size();
}

}  // namespace kvplat::km

using namespace kvplat::km;
using kvplat::ReportFailure;

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
  if (StackSize < 1) {
    ReportFailure("IoAllocateIrp: stack size " + std::to_string(StackSize));
    return nullptr;
  }
  auto irp = static_cast<PIRP>(ExAllocatePoolWithTag(NonPagedPoolNx, IoSizeOfIrp(StackSize), kIrpTag));
  if (!irp) return nullptr;
  InitializeIrp(irp, StackSize);
  std::lock_guard guard(Io().lock);
  IrpState& state = Io().irps[irp];
  state = IrpState{};
  state.serial = Io().nextSerial++;
  return irp;
}

VOID IoFreeIrp(PIRP Irp) {
  {
    std::lock_guard guard(Io().lock);
    auto it = Io().irps.find(Irp);
    if (it == Io().irps.end()) {
      ReportFailure("IoFreeIrp: not a request of the I/O manager, or freed twice");
      return;
    }
    Io().irps.erase(it);  // a completion in progress (its owner's routine frees it) looks no further
  }
  ExFreePoolWithTag(Irp, kIrpTag);
}

VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
  const CCHAR stackSize = Irp->StackCount;
  const UCHAR allocationFlags = Irp->AllocationFlags;
  InitializeIrp(Irp, stackSize);
  Irp->AllocationFlags = allocationFlags;
  Irp->IoStatus.Status = Iostatus;
  std::lock_guard guard(Io().lock);
  IrpState& state = Io().irps[Irp];
  const bool owned = state.owned;
  state = IrpState{};
  state.owned = owned;
  state.serial = Io().nextSerial++;
}

VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  std::memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
}

VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
  Irp->CurrentLocation++;
  Irp->Tail.Overlay.CurrentStackLocation++;
}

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

VOID IoMarkIrpPending(PIRP Irp) {
  IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
  std::lock_guard guard(Io().lock);
  auto it = Io().irps.find(Irp);
  if (it != Io().irps.end()) it->second.markedPending.Set(Irp->CurrentLocation);
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
  if (Irp->CurrentLocation <= 1) {
    ReportFailure("IoCallDriver: no stack location left for the device (its StackSize is too small)");
    return STATUS_INVALID_PARAMETER;
  }
  std::uint64_t serial;
  {
    std::lock_guard guard(Io().lock);
    auto it = Io().irps.find(Irp);
    if (it == Io().irps.end()) {
      ReportFailure("IoCallDriver: not a live request");
      return STATUS_INVALID_PARAMETER;
    }
    if (it->second.phase == IrpState::Completed) {
      ReportFailure("IoCallDriver: the request was already completed");
      return STATUS_INVALID_PARAMETER;
    }
    serial = it->second.serial;
    ++it->second.holds;
  }
  Irp->CurrentLocation--;
  PIO_STACK_LOCATION stack = --Irp->Tail.Overlay.CurrentStackLocation;
  stack->DeviceObject = DeviceObject;
  const int location = Irp->CurrentLocation;
  const UCHAR major = stack->MajorFunction;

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
    status = dispatch(DeviceObject, Irp);
  }

  std::unique_lock lock(Io().lock);
  auto it = Io().irps.find(Irp);
  if (it == Io().irps.end() || it->second.serial != serial) return status;  // freed by its owner
  IrpState& state = it->second;
  --state.holds;
  if (status == STATUS_PENDING) {
    if (!state.returnedPending.Test(location)) {
      state.returnedPending.Set(location);
      state.pendedOn[static_cast<std::size_t>(location)] = DeviceObject;
    }
    CheckPendingLocked(state, location, "the request was completed before the routine returned");
  } else if (state.markedPending.Test(location)) {
    ReportFailure("IoCallDriver: a dispatch routine marked the request pending but returned " + Hex(status));
  }
  FreeIfDoneLocked(lock, Irp);
  return status;
}

VOID IoCompleteRequest(PIRP Irp, CCHAR) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
  if (Irp->IoStatus.Status == STATUS_PENDING) {
    ReportFailure("IoCompleteRequest: completed with STATUS_PENDING");
    return;
  }
  if (__atomic_load_n(&Irp->CancelRoutine, __ATOMIC_SEQ_CST)) {
    ReportFailure("IoCompleteRequest: completed with its cancel routine still set");
    IoSetCancelRoutine(Irp, nullptr);
  }
  std::uint64_t serial;
  std::uint64_t pass;
  {
    std::lock_guard guard(Io().lock);
    auto it = Io().irps.find(Irp);
    if (it == Io().irps.end()) {
      ReportFailure("IoCompleteRequest: not a live request (freed, or completed and gone)");
      return;
    }
    if (it->second.phase != IrpState::Idle) {
      ReportFailure("IoCompleteRequest: the request was completed twice");
      return;
    }
    it->second.phase = IrpState::Completing;
    serial = it->second.serial;
    pass = ++it->second.pass;
  }
  while (Irp->CurrentLocation <= Irp->StackCount) {
    PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
    const int location = Irp->CurrentLocation;
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
    Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    {
      std::lock_guard guard(Io().lock);
      auto it = Io().irps.find(Irp);
      if (it != Io().irps.end()) {
        it->second.walkedPast.Set(location);
        CheckPendingLocked(it->second, location, "seen when the request completed");
      }
    }
    const NTSTATUS status = Irp->IoStatus.Status;
    const bool invoke = (NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_SUCCESS)) ||
                        (!NT_SUCCESS(status) && (stack->Control & SL_INVOKE_ON_ERROR)) ||
                        (Irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL));
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    std::memset(static_cast<void*>(stack), 0, sizeof *stack);
    if (invoke && routine) {
      PDEVICE_OBJECT device = Irp->CurrentLocation == Irp->StackCount + 1
                                  ? nullptr
                                  : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
      // While its routine runs the request belongs to that driver: when the routine returns
      // STATUS_MORE_PROCESSING_REQUIRED, the driver may complete it again, even before the routine has returned.
      {
        std::lock_guard guard(Io().lock);
        auto it = Io().irps.find(Irp);
        if (it != Io().irps.end()) it->second.phase = IrpState::Idle;
      }
      if (routine(device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
      std::unique_lock lock(Io().lock);
      auto it = Io().irps.find(Irp);
      if (it == Io().irps.end() || it->second.serial != serial) return;
      if (it->second.phase != IrpState::Idle || it->second.pass != pass) {
        lock.unlock();
        ReportFailure("IoCompleteRequest: the request was completed twice (completed again while a completion "
                      "routine that let the completion go on was running)");
        return;
      }
      it->second.phase = IrpState::Completing;
    } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
      IoMarkIrpPending(Irp);
    }
  }
  FinishCompletion(Irp);
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&Io().cancelLock, Irql); }

VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&Io().cancelLock, Irql); }

BOOLEAN IoCancelIrp(PIRP Irp) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp");
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  Irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  Irp->CancelIrql = irql;
  PDEVICE_OBJECT device =
      Irp->CurrentLocation <= Irp->StackCount ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject : nullptr;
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
    std::lock_guard guard(Io().lock);
    IrpState& state = Io().irps.at(irp);
    state.systemBuffer = systemBuffer;
    state.copyBackTo = copyBackTo;
    state.copyBackLength = OutputBufferLength;
  }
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
  if (MajorFunction != IRP_MJ_READ && MajorFunction != IRP_MJ_WRITE) return irp;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->Parameters.Read.Length = Length;
  next->Parameters.Read.ByteOffset.QuadPart = StartingOffset ? StartingOffset->QuadPart : 0;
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
    std::lock_guard guard(Io().lock);
    IrpState& state = Io().irps.at(irp);
    state.systemBuffer = systemBuffer;
    if (MajorFunction == IRP_MJ_READ) {
      state.copyBackTo = Buffer;
      state.copyBackLength = Length;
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
VOID MmBuildMdlForNonPagedPool(PMDL) {}
VOID MmProbeAndLockPages(PMDL, KPROCESSOR_MODE, LOCK_OPERATION) {}
VOID MmUnlockPages(PMDL) {}
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG) { return Mdl ? Mdl->MappedSystemVa : nullptr; }
