// Stand-in for the control device's touch events and raw-packet waits (control.cpp), until they land
// and replace this file and delivery_seam.h. Every call is recorded for the tests (kvseam::Take);
// nothing is delivered.
#include "delivery_seam.h"

#include <mutex>

namespace {

struct Recorder {
  std::mutex mutex;
  kvseam::Recorded recorded;
  bool recording = true;
};

Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

template <typename Action>
void Record(Action action) {
  Recorder& recorder = TheRecorder();
  std::lock_guard guard(recorder.mutex);
  ++recorder.recorded.calls;
  if (recorder.recording) action(recorder.recorded);
}

}  // namespace

namespace kvseam {

Recorded Take() {
  Recorder& recorder = TheRecorder();
  std::lock_guard guard(recorder.mutex);
  Recorded taken = std::move(recorder.recorded);
  recorder.recorded = Recorded{};
  return taken;
}

void Reset() {
  Recorder& recorder = TheRecorder();
  std::lock_guard guard(recorder.mutex);
  recorder.recorded = Recorded{};
  recorder.recording = true;
}

void SetRecording(bool on) {
  Recorder& recorder = TheRecorder();
  std::lock_guard guard(recorder.mutex);
  recorder.recording = on;
}

}  // namespace kvseam

VOID KvSignalTouchEvent(PKV_DEVICE_EXTENSION DeviceExtension, ULONG EventCode) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  Record([&](kvseam::Recorded& r) { r.touchEvents.push_back(EventCode); });
}

VOID KvCompleteRawPacketWaits(PKV_DEVICE_EXTENSION DeviceExtension, ULONG List, const UCHAR Packet[5]) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  kvseam::RawPacket packet{List, {Packet[0], Packet[1], Packet[2], Packet[3], Packet[4]}};
  Record([&](kvseam::Recorded& r) { r.rawPackets.push_back(packet); });
}
