// Stand-in for the serial transport's baud rate field, until the transport lands and the control
// device reads DeviceExtension->BaudRate itself: one value per device extension, 0 until written.
#include <map>
#include <mutex>

#include "kvcomtch.h"

PULONG KvBaudRateField(PKV_DEVICE_EXTENSION DeviceExtension) {
  static std::mutex mutex;
  static std::map<PKV_DEVICE_EXTENSION, ULONG> rates;
  std::lock_guard guard(mutex);
  return &rates[DeviceExtension];
}
