// Test support of the kernel-mode layer: reset, pool accounting and failure injection, captured output.
// The gtest fixture in tests/km_fixture.h (library kv_km_testing) puts these together.
#pragma once

#include <string>
#include <vector>

#include "clock.h"
#include "ntdef.h"

namespace kvplat::km {

// Brings the layer back to its start: waits for queued DPCs and work items and for system threads to end
// (the watchdog reports one that does not), drops open handles, pool counts and failure injection,
// captured DbgPrint output and beeps, the I/O manager's namespace and WMI registrations. Call between
// tests.
void ResetForTest();

// Sets the calling thread's IRQL without any check (to recover after provoking an IRQL failure).
void SetThreadIrqlForTest(KIRQL irql);

// ---- Pool ------------------------------------------------------------------------------------------------
// Live blocks with this tag / with any tag.
std::size_t LivePoolBlocks(ULONG tag);
std::size_t LivePoolBlocks();
// Makes the nth allocation from now fail (1 = the next one), counting only allocations with tag when tag
// is non-zero. Later allocations succeed again. n = 0 cancels.
void FailNthPoolAllocation(ULONG n, ULONG tag = 0);
// Makes every allocation (with tag, when non-zero) fail until cancelled with FailNthPoolAllocation(0).
void FailAllPoolAllocations(ULONG tag = 0);

// ---- Captured output -------------------------------------------------------------------------------------
// What DbgPrint printed since the last reset or clear: all of it, or at least its newest 64 KiB.
std::string DbgPrintOutput();
void ClearDbgPrintOutput();

struct BeepRecord {
  ULONG frequency;
  Time100ns when;  // MonotonicNow() at the call
  bool operator==(const BeepRecord&) const = default;
};
// The beeps since the last reset, the newest 1024 at most.
std::vector<BeepRecord> Beeps();

// ---- Threads -----------------------------------------------------------------------------------------------
// Returns once every queued work item has run.
void FlushWorkItems();
// Number of system threads still running.
std::size_t RunningSystemThreads();

}  // namespace kvplat::km
