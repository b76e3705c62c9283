// What the driver's real input delivery handed on, for tests that drive touch processing on a bare
// device extension: a mouse class connected through the extension's connection fields (as the
// mouse-port connect request leaves them) recording what its service callback receives, and the report
// queue enabled as the HID class's first read enables it, drained and decoded on Take.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "kvcomtch.h"

namespace kvtest {

using Report = std::array<UCHAR, KV_REPORT_LENGTH>;

struct Delivered {
  // Serial-mouse mode: what the mouse class received, in touch processing's coordinates (the class gets
  // them shifted left by 4; the recorder checks that and shifts them back).
  std::vector<MOUSE_INPUT_DATA> mouse;
  // HID mode: the mouse reports (id 1), and every other report, each in the order they were put.
  std::vector<Report> mouseReports;
  std::vector<Report> reports;
  // Reads posted with PostReads that a report was paired with.
  ULONG servedReads = 0;
};

class DeliveryRecorder {
 public:
  explicit DeliveryRecorder(KV_DEVICE_EXTENSION& extension);
  ~DeliveryRecorder();
  DeliveryRecorder(const DeliveryRecorder&) = delete;
  DeliveryRecorder& operator=(const DeliveryRecorder&) = delete;

  // Leaves Count read requests of the HID class pending on the queue (KvHidReadReport), each completed
  // by a pairing with the oldest queued report.
  void PostReads(ULONG count);
  // Puts Count reports of id ReportId on the queue without pairing them (as a report of contact tracking
  // waits for a read).
  void Stage(ULONG count, UCHAR reportId);
  // What was delivered since the last Take: served reads first (the oldest reports), then the queued
  // reports, taken off the queue.
  Delivered Take();

 private:
  struct Read {
    DeliveryRecorder* owner;
    PIRP irp;
    Report buffer;
    bool done;
  };
  static MOUSE_SERVICE_CALLBACK ServiceCallback;
  static IO_COMPLETION_ROUTINE ReadDone;
  void Sort(const Report& report);

  KV_DEVICE_EXTENSION& extension_;
  DEVICE_OBJECT classDevice_{};
  std::vector<std::unique_ptr<Read>> reads_;
  Delivered delivered_;
};

}  // namespace kvtest
