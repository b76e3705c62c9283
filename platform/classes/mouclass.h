// The mouse class stand-in: what the system's mouse class driver does for a serial mouse port beneath
// it. It connects to the port with its service callback, opens the port, and records every
// MOUSE_INPUT_DATA the port hands it with the IRQL the callback ran at; a listener passes input on.
//
//   auto mouse = MouseClass::Create(portDevice);   // the port's function device (top of its stack)
//   mouse->Connect();  mouse->Open();
//   ... mouse->Records() ...
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kbdmou.h"

namespace kvplat::classes {

struct MouseInputRecord {
  MOUSE_INPUT_DATA data;
  KIRQL irql;  // the IRQL the service callback ran at
};

class MouseClass {
 public:
  // A class device of its own above port (the stand-in keeps a reference to the top of port's stack);
  // NULL when the device cannot be created.
  static std::unique_ptr<MouseClass> Create(PDEVICE_OBJECT port);
  ~MouseClass();
  MouseClass(const MouseClass&) = delete;
  MouseClass& operator=(const MouseClass&) = delete;

  // IOCTL_INTERNAL_MOUSE_CONNECT with this class device and its service callback; a shorter connect
  // record for a port's tests.
  NTSTATUS Connect(ULONG connectLength = sizeof(CONNECT_DATA));
  NTSTATUS Disconnect();
  NTSTATUS Enable();
  NTSTATUS Disable();
  // IOCTL_MOUSE_QUERY_ATTRIBUTES into a buffer of bufferLength bytes; the attributes when it fits.
  NTSTATUS QueryAttributes(MOUSE_ATTRIBUTES* attributes, ULONG bufferLength = sizeof(MOUSE_ATTRIBUTES));
  // IRP_MJ_CREATE down the port's stack (the port starts reading then), and IRP_MJ_CLEANUP with
  // IRP_MJ_CLOSE. IRQL: PASSIVE_LEVEL.
  NTSTATUS Open();
  NTSTATUS Close();

  // What arrived through the service callback, in order.
  std::vector<MouseInputRecord> Records() const;
  void ClearRecords();
  // Called for each record as it arrives (at DISPATCH_LEVEL); empty to stop.
  void SetListener(std::function<void(const MOUSE_INPUT_DATA&)> listener);

  PDEVICE_OBJECT Device() const { return device_; }

 private:
  explicit MouseClass(PDEVICE_OBJECT port);
  static MOUSE_SERVICE_CALLBACK ServiceCallback;
  NTSTATUS SendSimple(ULONG code);

  PDEVICE_OBJECT port_ = nullptr;    // top of the port's stack, referenced
  PDRIVER_OBJECT driver_ = nullptr;  // the class's driver object
  PDEVICE_OBJECT device_ = nullptr;  // the class device handed to the port
  FILE_OBJECT file_{};               // the file of Open
  bool open_ = false;
  mutable std::mutex lock_;  // guards records_ and listener_
  std::vector<MouseInputRecord> records_;
  std::function<void(const MOUSE_INPUT_DATA&)> listener_;
};

}  // namespace kvplat::classes
