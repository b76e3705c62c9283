// System threads.
//
// A system thread starts at PASSIVE_LEVEL and runs its start routine until it returns or calls
// PsTerminateSystemThread. Its thread object (ObReferenceObjectByHandle with *PsThreadType) is signaled
// when the thread ends, so KeWaitForSingleObject on it waits for the end.
#pragma once

#include "ke.h"
#include "ob.h"

struct KTHREAD {
  DISPATCHER_HEADER Header;
};
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;

struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;

using KSTART_ROUTINE = VOID(PVOID StartContext);
using PKSTART_ROUTINE = KSTART_ROUTINE*;

constexpr KPRIORITY LOW_PRIORITY = 0;
constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
constexpr KPRIORITY HIGH_PRIORITY = 31;

// Starts a thread (IRQL PASSIVE_LEVEL) and opens a handle to it; close the handle with ZwClose.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);

// Ends the calling system thread; only a system thread may call it.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);

// The calling thread's object; on a thread the layer did not start, an object of that thread that is
// never signaled.
PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();

// Recorded and returned; the layer does not schedule by priority.
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
