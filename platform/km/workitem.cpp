// Work items: a queue served by two worker threads at PASSIVE_LEVEL.
#include <condition_variable>
#include <deque>
#include <new>
#include <string>
#include <thread>

#include "failure.h"
#include "iowork.h"
#include "irql.h"
#include "km_internal.h"
#include "ob.h"
#include "pool.h"
#include "testing.h"

// Lives in pool memory, built by placement new. queued blocks queueing an item twice and freeing
// an item that is still queued.
struct IO_WORKITEM {
  PDEVICE_OBJECT device;
  PIO_WORKITEM_ROUTINE routine = nullptr;
  PVOID context = nullptr;
  bool queued = false;  // under the work queue's lock
};

namespace kvplat::km {
namespace {

constexpr ULONG kWorkItemTag = PoolTag("IoWk");
constexpr int kWorkerThreads = 2;

struct WorkQueue {
  ClockWaitPoint idlePoint;        // its mutex guards everything below; FlushWorkItems waits on it
  std::condition_variable work;    // the workers wait on it
  std::deque<PIO_WORKITEM> queue;
  int active = 0;                  // items running now
  bool started = false;
};

WorkQueue& Work() {
  // Allocated once and never destroyed, so the detached workers never reach a destroyed queue,
  // even during process exit.
  static WorkQueue* queue = new WorkQueue;
  return *queue;
}

// Counted devices are kept alive while an item of theirs is queued or running.
bool IsCounted(PDEVICE_OBJECT device) { return device && ObjectTypeOf(device) != nullptr; }

// Runs forever. It copies the item's fields and clears queued before unlocking, so the routine may
// requeue or free its own item.
void Worker() {
  WorkQueue& q = Work();
  SetThreadIrql(PASSIVE_LEVEL);
  std::unique_lock lock(q.idlePoint.mutex());
  for (;;) {
    if (q.queue.empty()) {
      q.work.wait(lock);
      continue;
    }
    PIO_WORKITEM item = q.queue.front();
    q.queue.pop_front();
    item->queued = false;
    PDEVICE_OBJECT device = item->device;
    PIO_WORKITEM_ROUTINE routine = item->routine;
    PVOID context = item->context;
    // Decided at dequeue to match the reference IoQueueWorkItem took for a counted device.
    const bool counted = IsCounted(device);
    ++q.active;
    lock.unlock();
    routine(device, context);
    // A routine must return at PASSIVE_LEVEL. Otherwise a failure is reported and the thread's
    // IRQL is put back before the next item.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
      ReportFailure("work item returned at IRQL " + std::to_string(KeGetCurrentIrql()));
      SetThreadIrql(PASSIVE_LEVEL);
    }
    // The device reference is dropped only after the routine has returned, so the device stays
    // alive while it runs.
    if (counted) ObDereferenceObject(device);
    lock.lock();
    --q.active;
    // The counter is decremented before notifying, so FlushWorkItems can see active reach 0.
    q.idlePoint.NotifyAll();
  }
}

}  // namespace

void FlushWorkItems() {
  WorkQueue& q = Work();
  std::unique_lock lock(q.idlePoint.mutex());
  // Returns only when nothing is queued and nothing is running. Items queued by running routines
  // extend the wait.
  q.idlePoint.WaitUntil(lock, std::nullopt, [&] { return q.queue.empty() && q.active == 0; }, "FlushWorkItems");
}

}  // namespace kvplat::km

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
  kvplat::km::AssertIrqlAtMost(DISPATCH_LEVEL, "IoAllocateWorkItem");
  void* memory = ExAllocatePoolWithTag(NonPagedPoolNx, sizeof(IO_WORKITEM), kvplat::km::kWorkItemTag);
  if (!memory) return nullptr;
  // Only the device is set; routine and context are filled in when the item is queued.
  return new (memory) IO_WORKITEM{DeviceObject};
}

VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
  {
    auto& q = kvplat::km::Work();
    std::lock_guard guard(q.idlePoint.mutex());
    // An item that is running but not queued again may be freed.
    if (IoWorkItem->queued) {
      kvplat::ReportFailure("IoFreeWorkItem: the work item is still queued");
      return;
    }
  }
  IoWorkItem->~IO_WORKITEM();
  ExFreePoolWithTag(IoWorkItem, kvplat::km::kWorkItemTag);
}

VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine, WORK_QUEUE_TYPE, PVOID Context) {
  kvplat::km::AssertIrqlAtMost(DISPATCH_LEVEL, "IoQueueWorkItem");
  auto& q = kvplat::km::Work();
  // The reference is dropped by the worker after the routine runs.
  if (kvplat::km::IsCounted(IoWorkItem->device)) ObReferenceObject(IoWorkItem->device);
  std::lock_guard guard(q.idlePoint.mutex());
  if (IoWorkItem->queued) {
    kvplat::ReportFailure("IoQueueWorkItem: the work item is already queued");
    return;
  }
  IoWorkItem->queued = true;
  IoWorkItem->routine = WorkerRoutine;
  IoWorkItem->context = Context;
  q.queue.push_back(IoWorkItem);
  // The two workers start on the first queued item and are detached.
  if (!q.started) {
    q.started = true;
    for (int k = 0; k < kvplat::km::kWorkerThreads; ++k) std::thread(kvplat::km::Worker).detach();
  }
  // One item needs only one worker woken.
  q.work.notify_one();
}
