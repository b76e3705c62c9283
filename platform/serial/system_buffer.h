// The system buffer of a buffered device-control request of the serial stand-ins: a fixed-size value
// taken from its input or put into its output.
#pragma once

#include <cstring>

#include "io.h"

namespace kvplat::serial {

// Copies the input into *out; false when the input is shorter than T or there is no buffer.
template <typename T>
bool ReadInput(PIRP irp, T* out) {
  auto* stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(T) || !irp->AssociatedIrp.SystemBuffer) return false;
  std::memcpy(out, irp->AssociatedIrp.SystemBuffer, sizeof(T));
  return true;
}

// Copies value into the output and sets the byte count; false when the output is shorter than T or there
// is no buffer.
template <typename T>
bool WriteOutput(PIRP irp, const T& value) {
  auto* stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(T) || !irp->AssociatedIrp.SystemBuffer) return false;
  std::memcpy(irp->AssociatedIrp.SystemBuffer, &value, sizeof(T));
  irp->IoStatus.Information = sizeof(T);
  return true;
}

}  // namespace kvplat::serial
