// Stand-in for the Win32 layer's device I/O until its own arrives: CreateFileA, DeviceIoControl,
// GetOverlappedResult and CancelIo as declared in "deviceio.h", for devices of this process's I/O
// manager only (no device server across processes). Device files are objects of the layer's handle
// table; overlapped requests signal their event when they complete.
//
// One difference from the layer's own: a request that the driver keeps and completes before
// DeviceIoControl has looked at it counts as completed at once (TRUE), as the stand-in cannot see the
// driver's pending answer. OverlappedInFlight lets a test wait until a request is pending for certain.
#pragma once

#include <cstddef>

#include "windows.h"

namespace kvseam {

// Tests: overlapped requests for which DeviceIoControl returned ERROR_IO_PENDING and that have not
// completed yet.
std::size_t OverlappedInFlight();

}  // namespace kvseam
