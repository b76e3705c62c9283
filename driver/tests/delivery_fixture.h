// The fixture of the delivery tests: a function device of the driver with its internal device-control
// dispatch, opened by name; for the feature requests, its command engine over a simulated controller.
#pragma once

#include <memory>
#include <vector>

#include "iomanager.h"
#include "km_fixture.h"
#include "kvcomtch.h"
#include "sim_port.h"

namespace kvtest {

// The result of one request that completed at once.
struct Reply {
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  std::vector<UCHAR> output;
};

class DeliveryTest : public kvplat::km::KmTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Makes the device a HID device (HidMode 1) or a serial mouse (0).
  void SetHidMode(ULONG hidMode) { ext()->HidMode = hidMode; }

  PKV_DEVICE_EXTENSION ext() const { return static_cast<PKV_DEVICE_EXTENSION>(fdo_->DeviceExtension); }
  PDEVICE_OBJECT fdo() const { return fdo_; }
  PFILE_OBJECT file() const { return file_; }

  // An internal request built like the class drivers build theirs: METHOD_NEITHER passes input as
  // Type3InputBuffer and output in UserBuffer, the direct methods put the output behind an MDL. output
  // gives the output buffer's first bytes (a feature report's id).
  Reply Call(ULONG code, PVOID input, ULONG inputLength, ULONG outputLength, std::vector<UCHAR> output = {});
  // A read-report request through the open file, left pending or completed.
  kvplat::km::IoRequestPtr Read(ULONG length = KV_REPORT_LENGTH);
  // A report record put into the queue.
  NTSTATUS Put(UCHAR id, UCHAR byte1, LONG x, LONG y);
  // A simulated controller of the family on the device's port, its read loop running.
  SimPort& ConnectController(kvsim::Family family);
  SimPort& port() { return *port_; }

 private:
  std::unique_ptr<SimPort> port_;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT fdo_ = nullptr;
  PFILE_OBJECT file_ = nullptr;
};

}  // namespace kvtest
