// Shared between the handle table and the waits: the clock wait point behind the wait lock.
#pragma once

#include "clock.h"

namespace kvwin32 {

// The wait point whose mutex is the wait lock (LockWaits) and whose waits follow the platform clock.
kvplat::ClockWaitPoint& WaitPoint();

}  // namespace kvwin32
