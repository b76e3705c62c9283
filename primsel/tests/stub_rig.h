// What the tool's in-process tests run against: a fresh system root, the virtual clock, a fresh
// kernel-mode layer and the USB stand-in driver in it. No kernel-mode type appears here, so the tests
// include it beside "windows.h".
#pragma once

#include <memory>

#include "clock.h"
#include "sysroot.h"
#include "usbstub.h"

namespace kvprimseltest {

class StubRig {
 public:
  StubRig();
  ~StubRig();
  StubRig(const StubRig&) = delete;
  StubRig& operator=(const StubRig&) = delete;

  kvusbstub::UsbStub& usb() { return *usb_; }
  kvplat::ScopedVirtualClock& clock() { return clock_; }

 private:
  kvplat::ScopedSystemRoot root_;
  kvplat::ScopedVirtualClock clock_;
  std::unique_ptr<kvusbstub::UsbStub> usb_;
};

}  // namespace kvprimseltest
