// System threads: std::threads at PASSIVE_LEVEL whose thread objects are signaled when they end.
#include "ps.h"

#include <string>
#include <thread>
#include <utility>

#include "failure.h"
#include "km_internal.h"

namespace kvplat::km {
namespace {

// The KTHREAD header comes first, so the PKTHREAD that KeGetCurrentThread returns can be cast back
// once ObjectTypeOf reports *PsThreadType. priority starts at 8, which is what the first
// KeSetPriorityThread call returns. exitStatus is set by PsTerminateSystemThread.
struct SystemThread : KTHREAD {
  PKSTART_ROUTINE routine;
  PVOID context;
  KPRIORITY priority = 8;
  NTSTATUS exitStatus = STATUS_SUCCESS;
};

// Thrown by PsTerminateSystemThread and caught where the thread started.
struct TerminateThread {};

// Each thread gets its own header, with SignalState 0. ThreadMain signals only SystemThread
// objects, so waiting on this one never ends.
thread_local KTHREAD t_plainThread{{ThreadObject, 0, 0, 0, 0, nullptr}};  // for threads the layer did not start
thread_local SystemThread* t_systemThread = nullptr;
// Counts the threads PsCreateSystemThread has started whose ThreadMain has not yet signaled. It is
// raised before the std::thread exists, so WaitForSystemThreads cannot see zero while a new thread
// is still starting.
std::size_t g_running = 0;  // under the dispatcher lock

// t_systemThread is set before the routine runs, so KeGetCurrentThread and PsTerminateSystemThread
// inside the routine find this object. A TerminateThread thrown anywhere in the routine unwinds to
// the catch here, and the thread then ends the same way as after a return.
void ThreadMain(SystemThread* thread) {
  t_systemThread = thread;
  SetThreadIrql(PASSIVE_LEVEL);
  try {
    thread->routine(thread->context);
  } catch (const TerminateThread&) {
  }
  // A routine that raised IRQL and did not lower it is reported, but the thread object is still
  // signaled and counted as ended.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL)
    ReportFailure("system thread ended at IRQL " + std::to_string(KeGetCurrentIrql()));
  {
    // Signaling, decrementing and waking happen under the dispatcher mutex. Waiters test
    // SignalState and g_running under that same mutex, so they cannot miss the change.
    std::lock_guard guard(Dispatcher().mutex());
    thread->Header.SignalState = 1;
    --g_running;
    WakeObjectWaiters(&thread->Header);
    if (g_running == 0) Dispatcher().NotifyAll();  // WaitForSystemThreads
  }
  // Drops the thread's own reference taken by RegisterObject. Its deleter may free thread here, so
  // nothing after this line may touch it.
  ObDereferenceObject(thread);
}

}  // namespace

std::size_t RunningSystemThreads() {
  std::lock_guard guard(Dispatcher().mutex());
  return g_running;
}

void WaitForSystemThreads() {
  std::unique_lock lock(Dispatcher().mutex());
  // The predicate is tested under the dispatcher mutex. ThreadMain changes g_running under that
  // mutex and calls NotifyAll when it reaches zero.
  Dispatcher().WaitUntil(lock, std::nullopt, [] { return g_running == 0; }, "waiting for system threads to end");
}

}  // namespace kvplat::km

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID ClientId,
                              PKSTART_ROUTINE StartRoutine, PVOID StartContext) {
  using namespace kvplat::km;
  // The new thread's header is unsignaled until ThreadMain ends.
  AssertIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread");
  auto* thread = new SystemThread;
  thread->Header = DISPATCHER_HEADER{ThreadObject, 0, 0, 0, 0, nullptr};
  thread->routine = StartRoutine;
  thread->context = StartContext;
  // The deleter frees the SystemThread once its last object reference goes, and ThreadMain drops
  // this first reference.
  RegisterObject(thread, *PsThreadType, [thread] { delete thread; });  // the thread's own reference
  *ThreadHandle = InsertHandle(HandleKind::Thread, std::shared_ptr<void>(thread, [](void*) {}), {}, *PsThreadType);
  if (ClientId) {
    ClientId->UniqueProcess = reinterpret_cast<HANDLE>(4);
    // The thread id handed back is the handle value itself.
    ClientId->UniqueThread = *ThreadHandle;
  }
  {
    std::lock_guard guard(Dispatcher().mutex());
    ++g_running;
  }
  // The thread is detached, so only the signaled object and g_running report its end.
  std::thread(ThreadMain, thread).detach();
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus) {
  using namespace kvplat::km;
  // On a thread this layer did not start, no ThreadMain catch exists for TerminateThread, so the
  // call reports and aborts instead of throwing.
  if (!t_systemThread) {
    kvplat::ReportFailure("PsTerminateSystemThread called outside a system thread");
    std::abort();
  }
  t_systemThread->exitStatus = ExitStatus;
  // Unwinding runs the destructors in the routine's frames, up to ThreadMain's catch.
  throw TerminateThread{};
}

PKTHREAD KeGetCurrentThread() {
  using namespace kvplat::km;
  // Threads the layer did not start get their own thread_local plain object.
  return t_systemThread ? static_cast<PKTHREAD>(t_systemThread) : &t_plainThread;
}

PETHREAD PsGetCurrentThread() { return KeGetCurrentThread(); }

KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority) {
  using namespace kvplat::km;
  // A thread object that was not created by PsCreateSystemThread, such as t_plainThread, records
  // nothing and reports 8.
  if (ObjectTypeOf(Thread) != *PsThreadType) return 8;
  // Stores the new priority and returns the one it replaces.
  return std::exchange(static_cast<SystemThread*>(Thread)->priority, Priority);
}
