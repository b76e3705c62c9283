// Stand-in for the device-change detection thread until the EEPROM and detection code lands: a thread
// that ends at once, and the stop that waits for it and releases its object.
#include <map>
#include <memory>
#include <mutex>

#include "seams_for_frame.h"

namespace {

struct Detection {
  KEVENT Stop;
  PKTHREAD Thread = nullptr;
};

std::mutex gMutex;
std::map<PKV_DEVICE_EXTENSION, std::unique_ptr<Detection>> gDetections;
volatile LONG gCreated = 0;
volatile LONG gRunning = 0;

Detection* DetectionOf(PKV_DEVICE_EXTENSION DeviceExtension) {
  std::lock_guard lock(gMutex);
  auto& detection = gDetections[DeviceExtension];
  if (!detection) {
    detection = std::make_unique<Detection>();
    KeInitializeEvent(&detection->Stop, NotificationEvent, FALSE);
  }
  return detection.get();
}

}  // namespace

namespace kvseam::frame {
ULONG DetectThreadsCreated() { return static_cast<ULONG>(gCreated); }
ULONG DetectThreadsRunning() { return static_cast<ULONG>(gRunning); }
void Reset() {
  gCreated = 0;
  gRunning = 0;
  std::lock_guard lock(gMutex);
  gDetections.clear();
}
}  // namespace kvseam::frame

// The stand-in thread ends at once: the frame's handling of the thread object (one per start, stopped and
// released by every stop path) is what the counters above follow.
VOID KvDetectThread(PVOID StartContext) { UNREFERENCED_PARAMETER(StartContext); }

VOID KvSetDetectThread(PKV_DEVICE_EXTENSION DeviceExtension, PKTHREAD Thread) {
  DetectionOf(DeviceExtension)->Thread = Thread;
  InterlockedIncrement(&gCreated);
  InterlockedIncrement(&gRunning);
}

BOOLEAN KvDetectionRunning(PKV_DEVICE_EXTENSION DeviceExtension) {
  return DetectionOf(DeviceExtension)->Thread != nullptr;
}

VOID KvStopDetection(PKV_DEVICE_EXTENSION DeviceExtension) {
  Detection* detection = DetectionOf(DeviceExtension);
  if (detection->Thread == nullptr) return;
  KeSetEvent(&detection->Stop, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(detection->Thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(detection->Thread);
  InterlockedDecrement(&gRunning);
  detection->Thread = nullptr;
  KeClearEvent(&detection->Stop);
}
