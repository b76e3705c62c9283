// The layer's reset between tests.
#include "testing.h"

#include "errorlog.h"
#include "km_internal.h"
#include "version.h"
#include "wmitest.h"

namespace kvplat::km {

void SetThreadIrqlForTest(KIRQL irql) { SetThreadIrql(irql); }

// Ends deferred work (timers, DPCs, work items, system threads) before handles, the I/O manager
// and pool are reset, so none of it runs on torn-down state.
void ResetForTest() {
  SetThreadIrql(PASSIVE_LEVEL);
  CancelAllTimers();
  FlushDpcQueue();
  FlushWorkItems();
  WaitForSystemThreads();
  CloseAllHandles();
  ResetIoManager();
  ResetPool();
  ResetDebugOutput();
  ResetErrorLogForTest();
  ResetVersionForTest();
  ResetWmiForTest();
}

}  // namespace kvplat::km
