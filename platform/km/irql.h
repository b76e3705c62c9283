// IRQL and spin locks.
//
// Each thread has its own IRQL, PASSIVE_LEVEL when it starts; DPCs run at DISPATCH_LEVEL, work items and
// system threads at PASSIVE_LEVEL. Acquiring a spin lock raises the IRQL to DISPATCH_LEVEL and releasing
// it lowers it back. Misuse (raising to a lower level, lowering to a higher one, acquiring a spin lock
// above DISPATCH_LEVEL or twice on one thread, releasing one not held, calling a routine that may block
// above the level it allows) is reported through the failure hook (platform/failure.h). Under the virtual
// clock, spinning on a lock for longer than the watchdog limit is reported as a deadlock.
#pragma once

#include "ntdef.h"

namespace kvplat::km {

// Reports "<routine> called at IRQL n, above m" through the failure hook when the calling thread's IRQL
// is above level.
void AssertIrqlAtMost(KIRQL level, const char* routine);

}  // namespace kvplat::km

// Marks a routine that may block or touch pageable memory: the caller must be at or below APC_LEVEL.
#define PAGED_CODE() ::kvplat::km::AssertIrqlAtMost(APC_LEVEL, __func__)

// The calling thread's IRQL.
KIRQL KeGetCurrentIrql();

// Raises the IRQL to NewIrql (not below the current level) and stores the previous level.
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);

// Lowers the IRQL back to NewIrql (not above the current level).
VOID KeLowerIrql(KIRQL NewIrql);

// Raises to DISPATCH_LEVEL and returns the previous level.
KIRQL KeRaiseIrqlToDpcLevel();

// A spin lock: zero when free. Guard the data it protects from every thread and DPC that touches it.
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock);

// Acquires at IRQL <= DISPATCH_LEVEL, raising to DISPATCH_LEVEL; OldIrql receives the previous level.
VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);

// Releases a lock this thread holds and lowers the IRQL to NewIrql.
VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);

// The same as KeAcquireSpinLock, returning the previous level.
KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock);

// Acquire and release for code already at DISPATCH_LEVEL; the IRQL does not change.
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

// TRUE when the lock is free right now (a snapshot).
BOOLEAN KeTestSpinLock(PKSPIN_LOCK SpinLock);
