// Stand-in for input delivery (mouse.cpp, hid.cpp) and contact tracking (contacts.cpp), until they
// land and replace this file and delivery_seam.h. Every call is recorded for the tests
// (kvseam::Take); nothing is delivered.
//
// The report status follows the in-range rule without the operating-system version flags: a contact
// that is up is in range only for the pen ("Touch Device Type" 2).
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

VOID KvDeliverMouseSample(PKV_DEVICE_EXTENSION DeviceExtension, PMOUSE_INPUT_DATA Sample) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  Record([&](kvseam::Recorded& r) { r.mouse.push_back(*Sample); });
}

VOID KvQueueReport(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR ReportId, BOOLEAN Tip, ULONG ContactNumber,
                   LONG X, LONG Y) {
  UCHAR status = static_cast<UCHAR>((ContactNumber & 0x0F) << 4);
  if (Tip) {
    status |= 0x3;
  } else if (DeviceExtension->TouchDeviceType == 2) {
    status |= 0x2;
  }
  const std::array<UCHAR, 6> report{ReportId,
                                    status,
                                    static_cast<UCHAR>(X & 0xFF),
                                    static_cast<UCHAR>((X >> 8) & 0xFF),
                                    static_cast<UCHAR>(Y & 0xFF),
                                    static_cast<UCHAR>((Y >> 8) & 0xFF)};
  Record([&](kvseam::Recorded& r) { r.reports.push_back(report); });
}

VOID KvServeReportRead(PKV_DEVICE_EXTENSION DeviceExtension) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  Record([](kvseam::Recorded& r) { ++r.servedReads; });
}

VOID KvEndFrame(PKV_DEVICE_EXTENSION DeviceExtension) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  Record([](kvseam::Recorded& r) { ++r.frameEnds; });
}

VOID KvTrackContact(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  UNREFERENCED_PARAMETER(DeviceExtension);
  Record([&](kvseam::Recorded& r) { r.trackedContacts.push_back(Sample->ContactId); });
}
