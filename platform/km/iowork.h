// Work items: routines queued to run at PASSIVE_LEVEL on a worker thread.
#pragma once

#include "ntdef.h"

struct DEVICE_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;

struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;

using IO_WORKITEM_ROUTINE = VOID(PDEVICE_OBJECT DeviceObject, PVOID Context);
using PIO_WORKITEM_ROUTINE = IO_WORKITEM_ROUTINE*;

enum WORK_QUEUE_TYPE { CriticalWorkQueue, DelayedWorkQueue, HyperCriticalWorkQueue };

// A work item for DeviceObject, or NULL when out of memory. While queued, the item holds a reference to
// the device object. IRQL <= DISPATCH_LEVEL.
PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject);
// Frees an item that is not queued.
VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem);
// Queues the item: Routine(DeviceObject, Context) runs once at PASSIVE_LEVEL on a worker thread. Queuing
// an item that is already queued is reported as a failure.
VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE QueueType,
                     PVOID Context);
