// The HID class stand-in: what the system's HID class driver does with a HID minidriver beneath it. At
// start it asks for the device descriptor, the report descriptor of the length announced there and the
// attributes, and reads the report descriptor with its parser; it keeps read requests pending and
// records every report (and every failed read) they bring back; it sends and gets feature reports, asks
// for strings, and cancels its reads. A listener passes reports on.
//
//   auto hid = HidClass::Create(minidriverDevice);
//   hid->Start();  hid->StartReads();
//   ... hid->Reports() ...
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hidparse.h"
#include "hidport.h"

namespace kvplat::classes {

struct HidReadRecord {
  NTSTATUS status;
  std::vector<UCHAR> report;  // the bytes the read returned
  KIRQL irql;                 // the IRQL the read completed at
};

class HidClass {
 public:
  // A class device of its own above minidriver (the stand-in keeps a reference to the top of its stack);
  // NULL when the device cannot be created.
  static std::unique_ptr<HidClass> Create(PDEVICE_OBJECT minidriver);
  // Cancels the reads and waits for them.
  ~HidClass();
  HidClass(const HidClass&) = delete;
  HidClass& operator=(const HidClass&) = delete;

  // Device descriptor, report descriptor and attributes; STATUS_SUCCESS when all three came and the report
  // descriptor could be read. IRQL: PASSIVE_LEVEL, like every request below.
  NTSTATUS Start();
  const HID_DESCRIPTOR& DeviceDescriptor() const { return deviceDescriptor_; }
  const std::vector<UCHAR>& ReportDescriptor() const { return reportDescriptor_; }
  const HidDescriptorSummary& Summary() const { return summary_; }
  const HID_DEVICE_ATTRIBUTES& Attributes() const { return attributes_; }

  // IOCTL_HID_GET_STRING with a buffer of bufferLength bytes; text without the terminating zero.
  NTSTATUS GetString(ULONG id, std::u16string* text, ULONG bufferLength = 256);
  // IOCTL_HID_SET_FEATURE with report (byte 0 the report id).
  NTSTATUS SetFeature(const std::vector<UCHAR>& report);
  // IOCTL_HID_GET_FEATURE into a buffer of length bytes whose byte 0 is id; report gets what came back.
  NTSTATUS GetFeature(UCHAR id, ULONG length, std::vector<UCHAR>* report);

  // Keeps count reads pending, each sent again as soon as it completed with success. The read length is
  // the longest input report of the descriptor (6 before Start).
  NTSTATUS StartReads(int count = 1);
  // Cancels every outstanding read and waits until none is left.
  void CancelReads();
  // Reads sent down and not completed yet.
  int OutstandingReads() const { return outstanding_.load(); }

  std::vector<HidReadRecord> Reports() const;
  void ClearReports();
  // Called for each report read with success (possibly at DISPATCH_LEVEL); empty to stop.
  void SetListener(std::function<void(const std::vector<UCHAR>&)> listener);

  PDEVICE_OBJECT Device() const { return device_; }

 private:
  struct ReadSlot;
  explicit HidClass(PDEVICE_OBJECT minidriver);
  static IO_COMPLETION_ROUTINE ReadComplete;
  void Issue(ReadSlot* slot);
  void Record(ReadSlot* slot);

  PDEVICE_OBJECT lower_ = nullptr;   // top of the minidriver's stack, referenced
  PDRIVER_OBJECT driver_ = nullptr;  // the class's driver object
  PDEVICE_OBJECT device_ = nullptr;  // the class device
  HID_DESCRIPTOR deviceDescriptor_{};
  std::vector<UCHAR> reportDescriptor_;
  HidDescriptorSummary summary_;
  HID_DEVICE_ATTRIBUTES attributes_{};
  ULONG readLength_ = 6;

  std::vector<std::unique_ptr<ReadSlot>> slots_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> outstanding_{0};
  KEVENT idle_;  // set while no read is outstanding

  mutable std::mutex lock_;  // guards reports_ and listener_
  std::vector<HidReadRecord> reports_;
  std::function<void(const std::vector<UCHAR>&)> listener_;
};

}  // namespace kvplat::classes
