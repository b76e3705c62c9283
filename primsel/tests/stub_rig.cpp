// The tool's test rig: kernel-mode side (see the header).
#include "stub_rig.h"

#include "testing.h"

namespace kvprimseltest {

StubRig::StubRig() {
  kvplat::km::ResetForTest();
  usb_ = std::make_unique<kvusbstub::UsbStub>();
}

StubRig::~StubRig() {
  usb_.reset();
  kvplat::km::ResetForTest();
}

}  // namespace kvprimseltest
