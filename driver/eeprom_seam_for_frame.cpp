// Stand-in for the device-change detection thread until the EEPROM and detection code lands: a thread
// that waits for its stop, and the stop that waits for the thread.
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

VOID KvDetectThread(PVOID StartContext) {
  Detection* detection = DetectionOf(static_cast<PKV_DEVICE_EXTENSION>(StartContext));
  LARGE_INTEGER period;
  period.QuadPart = -400LL * 10000;
  while (KeWaitForSingleObject(&detection->Stop, Executive, KernelMode, FALSE, &period) == STATUS_TIMEOUT) {
  }
}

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
