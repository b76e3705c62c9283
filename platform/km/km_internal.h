// What the kernel-mode layer's translation units share; not for drivers.
#pragma once

#include <cstdarg>
#include <string>

#include "clock.h"
#include "ntdef.h"
#include "speaker.h"

struct DISPATCHER_HEADER;

struct OBJECT_TYPE {
  const char* name;
};

namespace kvplat::km {

// The dispatcher's lock and wait point: every dispatcher object's state changes under its mutex, and
// every wait on dispatcher objects (and every delay) waits on it.
ClockWaitPoint& Dispatcher();

// With the dispatcher lock held: wakes the threads waiting on the object (its wait list), no other.
void WakeObjectWaiters(DISPATCHER_HEADER* header);

// Sets the calling thread's IRQL without checks (threads of the layer set their starting level).
void SetThreadIrql(KIRQL irql);

// Marks the driver routine the calling thread runs (CurrentRoutineOrigin) for its lifetime; scopes nest.
class RoutineScope {
 public:
  RoutineScope(DEVICE_OBJECT* device, PVOID context);
  ~RoutineScope();
  RoutineScope(const RoutineScope&) = delete;
  RoutineScope& operator=(const RoutineScope&) = delete;

 private:
  RoutineOrigin outer_;
};

// Converts a kernel time-out or due time (negative relative, positive absolute system time, zero now)
// to a monotonic deadline.
Time100ns DeadlineFrom(LONGLONG dueTime);

// printf-style formatting with the kernel's extra conversions (%wZ, %Z, %ws, %S); wide selects the
// meaning of %s and %S of the wide routines. The result is in UTF-16 code units (narrow text keeps its
// bytes as units 0-255).
std::u16string FormatKernel(const char16_t* format16, const char* format8, bool wide, va_list args);
std::string NarrowBytes(const std::u16string& text);

// Per-subsystem resets, called by ResetForTest in this order.
void CancelAllTimers();
void FlushDpcQueue();
void WaitForSystemThreads();
void CloseAllHandles();
void ResetIoManager();
void ResetPool();
void ResetDebugOutput();

}  // namespace kvplat::km
