// Stand-in for the parts of input delivery the frame calls, until delivery lands: the mouse class's
// connection (set by tests), the report queue's set-up and flush, the descriptor patch at start, and an
// internal device-control dispatch that serves nothing.
#include <mutex>
#include <set>

#include "seams_for_frame.h"

namespace {
std::mutex gMutex;
std::set<PKV_DEVICE_EXTENSION> gConnected;
}  // namespace

namespace kvseam::frame {
void SetMouseClassConnected(PKV_DEVICE_EXTENSION DeviceExtension, bool Connected) {
  std::lock_guard lock(gMutex);
  if (Connected) {
    gConnected.insert(DeviceExtension);
  } else {
    gConnected.erase(DeviceExtension);
  }
}
}  // namespace kvseam::frame

BOOLEAN KvMouseClassConnected(PKV_DEVICE_EXTENSION DeviceExtension) {
  std::lock_guard lock(gMutex);
  return gConnected.count(DeviceExtension) != 0;
}

VOID KvInitDelivery(PKV_DEVICE_EXTENSION DeviceExtension) {
  std::lock_guard lock(gMutex);
  gConnected.erase(DeviceExtension);
}

VOID KvFlushDelivery(PKV_DEVICE_EXTENSION DeviceExtension) { UNREFERENCED_PARAMETER(DeviceExtension); }

VOID KvPatchReportDescriptors(const KV_DEVICE_EXTENSION* DeviceExtension) { UNREFERENCED_PARAMETER(DeviceExtension); }

NTSTATUS KvDispatchInternalIoctl(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  UNREFERENCED_PARAMETER(DeviceObject);
  return KvCompleteRequest(Irp, STATUS_NOT_SUPPORTED, 0);
}
