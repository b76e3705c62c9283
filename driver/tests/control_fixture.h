// A control device for a device extension the test owns, as AddDevice creates it: a driver whose
// device-control dispatch is the driver's own, the control device "\Device\KVSVega_API0" with its
// KV_CONTROL_EXTENSION and the link "\DosDevices\KVSVega_API0", and a handle opened through the link.
// Requests go through the I/O manager (kvplat::km::SendDeviceIoControl).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "iomanager.h"
#include "kvcomtch.h"

namespace kvtest {

inline NTSTATUS ControlTestCreateClose(PDEVICE_OBJECT, PIRP Irp) {
  Irp->IoStatus.Status = STATUS_SUCCESS;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

inline NTSTATUS ControlTestDriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING) {
  Driver->MajorFunction[IRP_MJ_CREATE] = ControlTestCreateClose;
  Driver->MajorFunction[IRP_MJ_CLEANUP] = ControlTestCreateClose;
  Driver->MajorFunction[IRP_MJ_CLOSE] = ControlTestCreateClose;
  Driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = KvDispatchDeviceControl;
  return STATUS_SUCCESS;
}

inline std::vector<UCHAR> U32(ULONG value) {
  std::vector<UCHAR> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

inline ULONG AsU32(const std::vector<UCHAR>& bytes) {
  ULONG value = 0;
  std::memcpy(&value, bytes.data(), std::min<size_t>(bytes.size(), 4));
  return value;
}

class ControlDevice {
 public:
  ControlDevice() = default;
  ControlDevice(const ControlDevice&) = delete;
  ControlDevice& operator=(const ControlDevice&) = delete;
  ~ControlDevice() { Destroy(); }

  // Creates and opens the control device of extension; the extension gets its wait lists.
  void Create(PKV_DEVICE_EXTENSION extension) {
    using namespace kvplat::km;
    extension_ = extension;
    KvInitControlWaits(extension);
    // Each request holds a reference on the function device's remove lock while it runs.
    IoInitializeRemoveLock(&extension->RemoveLock, KV_POOL_TAG, 0, 0);
    ASSERT_EQ(LoadDriver(ControlTestDriverEntry, u"kvComTch", &driver_), STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Device\\KVSVega_API0");
    ASSERT_EQ(IoCreateDevice(driver_, sizeof(KV_CONTROL_EXTENSION), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device_),
              STATUS_SUCCESS);
    auto* control = static_cast<PKV_CONTROL_EXTENSION>(device_->DeviceExtension);
    control->ExtensionTag = KV_CONTROL_EXTENSION_TAG;
    control->DeviceExtension = extension;
    control->ControlDevice = device_;
    KeInitializeSpinLock(&control->ReferenceLock);
    extension->ControlExtension = control;
    extension->ControlDevice = device_;
    RtlInitUnicodeString(&link_, u"\\DosDevices\\KVSVega_API0");
    ASSERT_EQ(IoCreateSymbolicLink(&link_, &name), STATUS_SUCCESS);
    device_->Flags &= ~DO_DEVICE_INITIALIZING;
    file_ = Open();
  }

  PFILE_OBJECT Open() {
    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(kvplat::km::OpenDevice(u"\\\\.\\KVSVega_API0", &file), STATUS_SUCCESS);
    return file;
  }

  // The teardown's part of the control device: the waits failed, the handle closed, the device gone.
  void Destroy() {
    if (!driver_) return;
    using namespace kvplat::km;
    if (!torn_) KvFailPendingWaits(extension_);
    if (file_) CloseDevice(file_);
    file_ = nullptr;
    IoDeleteSymbolicLink(&link_);
    IoDeleteDevice(device_);
    UnloadDriver(driver_);
    driver_ = nullptr;
  }

  // KvFailPendingWaits as the teardown runs it, once.
  void Teardown() {
    torn_ = true;
    KvFailPendingWaits(extension_);
  }

  kvplat::km::IoRequestPtr Send(ULONG index, const std::vector<UCHAR>& input, ULONG outputLength,
                                PFILE_OBJECT file = nullptr) {
    return kvplat::km::SendDeviceIoControl(file ? file : file_, KvControlCode(index), input, outputLength);
  }

  PFILE_OBJECT file() const { return file_; }
  PDEVICE_OBJECT device() const { return device_; }
  PKV_CONTROL_EXTENSION control() const { return static_cast<PKV_CONTROL_EXTENSION>(device_->DeviceExtension); }

 private:
  PKV_DEVICE_EXTENSION extension_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT device_ = nullptr;
  PFILE_OBJECT file_ = nullptr;
  UNICODE_STRING link_{};
  bool torn_ = false;
};

}  // namespace kvtest
