// The remove lock: counted, tagged references that hold off a device's removal.
#include <string>

#include "failure.h"
#include "interlocked.h"
#include "io_internal.h"
#include "irql.h"

namespace kvplat::km {

std::vector<std::pair<PVOID, LONG>> RemoveLockReferences(PIO_REMOVE_LOCK lock) {
  std::lock_guard guard(Io().lock);
  std::vector<std::pair<PVOID, LONG>> references;
  auto it = Io().removeLockTags.find(lock);
  if (it != Io().removeLockTags.end())
    for (auto& [tag, count] : it->second) references.emplace_back(tag, count);
  return references;
}

}  // namespace kvplat::km

using kvplat::km::Io;

VOID IoInitializeRemoveLock(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG MaxLockedMinutes, ULONG HighWatermark) {
  Lock->Common.Removed = FALSE;
  Lock->Common.IoCount = 1;
  KeInitializeEvent(&Lock->Common.RemoveEvent, NotificationEvent, FALSE);
  Lock->Dbg.Signature = 0x6B636F4C;
  Lock->Dbg.HighWatermark = HighWatermark;
  Lock->Dbg.MaxLockedTicks = static_cast<LONGLONG>(MaxLockedMinutes) * 60 * 10'000'000;
  Lock->Dbg.AllocateTag = static_cast<LONG>(AllocateTag);
  std::lock_guard guard(Io().lock);
  Io().removeLockTags.erase(Lock);
}

NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK RemoveLock, PVOID Tag) {
  InterlockedIncrement(&RemoveLock->Common.IoCount);
  // Removed is read after the count is raised and written before the removal drops its reference (both
  // sequentially consistent): either this reference holds the removal off or it sees Removed.
  if (__atomic_load_n(&RemoveLock->Common.Removed, __ATOMIC_SEQ_CST)) {
    if (InterlockedDecrement(&RemoveLock->Common.IoCount) == 0)
      KeSetEvent(&RemoveLock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_DELETE_PENDING;
  }
  std::lock_guard guard(Io().lock);
  ++Io().removeLockTags[RemoveLock][Tag];
  return STATUS_SUCCESS;
}

VOID IoReleaseRemoveLock(PIO_REMOVE_LOCK RemoveLock, PVOID Tag) {
  {
    std::unique_lock lock(Io().lock);
    auto& tags = Io().removeLockTags[RemoveLock];
    auto it = tags.find(Tag);
    if (it == tags.end()) {
      lock.unlock();
      kvplat::ReportFailure("IoReleaseRemoveLock: released with a tag that holds no reference");
      return;
    }
    if (--it->second == 0) tags.erase(it);
    if (tags.empty()) Io().removeLockTags.erase(RemoveLock);  // no record kept for a lock without references
  }
  const LONG count = InterlockedDecrement(&RemoveLock->Common.IoCount);
  if (count < 0) kvplat::ReportFailure("IoReleaseRemoveLock: released more often than acquired");
  if (count == 0) KeSetEvent(&RemoveLock->Common.RemoveEvent, IO_NO_INCREMENT, FALSE);
}

VOID IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK RemoveLock, PVOID Tag) {
  kvplat::km::AssertIrqlAtMost(PASSIVE_LEVEL, "IoReleaseRemoveLockAndWait");
  __atomic_store_n(&RemoveLock->Common.Removed, TRUE, __ATOMIC_SEQ_CST);
  InterlockedDecrement(&RemoveLock->Common.IoCount);  // the lock's own reference
  IoReleaseRemoveLock(RemoveLock, Tag);
  KeWaitForSingleObject(&RemoveLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}
