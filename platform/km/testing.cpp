// The layer's reset between tests.
#include "testing.h"

#include "km_internal.h"

namespace kvplat::km {

void SetThreadIrqlForTest(KIRQL irql) { SetThreadIrql(irql); }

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
}

}  // namespace kvplat::km
