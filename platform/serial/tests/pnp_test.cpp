// The PDO handed to the PnP manager with a function driver on top, as the touch driver will sit on it.
#include <gtest/gtest.h>

#include "iomanager.h"
#include "serial_stack.h"
#include "serial_test_util.h"

namespace kvplat::serial::test {
namespace {

// A minimal function driver: attaches to the PDO, passes Plug and Play and power requests down, and goes
// away at removal.
struct FdoExtension {
  // What IoAttachDeviceToDeviceStack returned: the top of the PDO's stack at attach time, to which
  // every request is passed.
  PDEVICE_OBJECT lower;
};

// Lets the test find the FDO; cleared when removal deletes it.
PDEVICE_OBJECT g_fdo = nullptr;

NTSTATUS FdoAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT fdo = nullptr;
  NTSTATUS status = IoCreateDevice(driver, sizeof(FdoExtension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
  if (!NT_SUCCESS(status)) return status;
  static_cast<FdoExtension*>(fdo->DeviceExtension)->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
  // DO_DEVICE_INITIALIZING is cleared only after attaching, so nothing is sent to the FDO before
  // lower is set.
  fdo->Flags |= DO_BUFFERED_IO;
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  g_fdo = fdo;
  return STATUS_SUCCESS;
}

NTSTATUS FdoPnp(PDEVICE_OBJECT fdo, PIRP irp) {
  PDEVICE_OBJECT lower = static_cast<FdoExtension*>(fdo->DeviceExtension)->lower;
  // Read before the request is passed down, since the lower driver may complete and free it.
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(lower, irp);
  // Detach and delete only after removal has reached the lower devices.
  if (minor == IRP_MN_REMOVE_DEVICE) {
    IoDetachDevice(lower);
    IoDeleteDevice(fdo);
    g_fdo = nullptr;
  }
  return status;
}

NTSTATUS FdoPower(PDEVICE_OBJECT fdo, PIRP irp) {
  // Called before skipping the stack location, while the request is still this driver's.
  PoStartNextPowerIrp(irp);
  IoSkipCurrentIrpStackLocation(irp);
  return PoCallDriver(static_cast<FdoExtension*>(fdo->DeviceExtension)->lower, irp);
}

NTSTATUS FdoDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverExtension->AddDevice = &FdoAddDevice;
  driver->MajorFunction[IRP_MJ_PNP] = &FdoPnp;
  driver->MajorFunction[IRP_MJ_POWER] = &FdoPower;
  return STATUS_SUCCESS;
}

class PnpTest : public km::KmTest {
 protected:
  void TearDown() override {
    stack_.reset();
    // The stack goes before the driver is unloaded, and DPCs are flushed before leaked requests
    // are counted.
    if (driver_) km::UnloadDriver(driver_);
    KeFlushQueuedDpcs();
    EXPECT_EQ(km::LiveIrps(), 0u);
    KmTest::TearDown();
  }

  std::unique_ptr<SerialStack> stack_;
  PDRIVER_OBJECT driver_ = nullptr;
};

TEST_F(PnpTest, FunctionDriverStartsOnThePdoAndReachesThePortThroughIt) {
  ControllerPdoConfig pdo;
  pdo.setupClass = kSetupClassHid;
  stack_ = SerialStack::WithSimulator(3, kvsim::ControllerConfig::For(kvsim::Family::Vega), pdo);
  ASSERT_NE(stack_, nullptr);
  ASSERT_EQ(km::LoadDriver(&FdoDriverEntry, u"kvTestFdo", &driver_), STATUS_SUCCESS);

  // Starting the PDO with this driver runs FdoAddDevice, which sets g_fdo.
  ASSERT_EQ(km::StartDevice(stack_->Pdo(), driver_), STATUS_SUCCESS);
  ASSERT_NE(g_fdo, nullptr);
  PDEVICE_OBJECT lower = static_cast<FdoExtension*>(g_fdo->DeviceExtension)->lower;
  EXPECT_EQ(lower, stack_->Pdo());
  // An attached FDO's StackSize is one more than the PDO's, so 3 means the PDO's stack size is 2.
  EXPECT_EQ(g_fdo->StackSize, 3);

  // Requests the function driver sends down reach the port through the enumerator.
  DirectRequest create(lower, IRP_MJ_CREATE);
  create.Call();
  EXPECT_EQ(create.Wait(), STATUS_SUCCESS);
  EXPECT_TRUE(stack_->Port().IsOpen());
  // The enumerator answers this through the FDO's lower device as it does directly.
  IoctlResult name = SyncIoctl(lower, IOCTL_SERENUM_GET_PORT_NAME, {}, 128);
  EXPECT_EQ(name.status, STATUS_SUCCESS);
  DirectRequest close(lower, IRP_MJ_CLOSE);
  close.Call();
  EXPECT_EQ(close.Wait(), STATUS_SUCCESS);

  EXPECT_EQ(km::SetDevicePower(stack_->Pdo(), PowerDeviceD3), STATUS_SUCCESS);
  // Removal passes through FdoPnp, which deletes the FDO and clears g_fdo.
  EXPECT_EQ(km::RemoveDevice(stack_->Pdo()), STATUS_SUCCESS);
  EXPECT_EQ(g_fdo, nullptr);
}

}  // namespace
}  // namespace kvplat::serial::test
