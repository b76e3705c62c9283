// Serial-mouse delivery: the mouse-port requests and samples handed to the class service callback; and
// the mouse reports of HID mode.
#include <gtest/gtest.h>

#include "delivery_fixture.h"

namespace kvtest {
namespace {

// One entry per sample the service received: the device it was called for, the IRQL during the
// call, and how many samples that call carried.
struct Delivered {
  PDEVICE_OBJECT device;
  MOUSE_INPUT_DATA data;
  KIRQL irql;
  ULONG count;
};
// A function-local static shared by every test in the file; SetUp clears it, so each test sees
// only its own deliveries.
std::vector<Delivered>& DeliveredRecords() {
  static std::vector<Delivered> records;
  return records;
}

// Stands in for the mouse class service callback. It copies every sample from Start up to End,
// tags each with the current IRQL and the batch size, and reports the whole batch consumed.
VOID RecordingService(PDEVICE_OBJECT DeviceObject, PMOUSE_INPUT_DATA Start, PMOUSE_INPUT_DATA End, PULONG Consumed) {
  for (PMOUSE_INPUT_DATA p = Start; p < End; ++p) {
    DeliveredRecords().push_back({DeviceObject, *p, KeGetCurrentIrql(), static_cast<ULONG>(End - Start)});
  }
  *Consumed = static_cast<ULONG>(End - Start);
}

class MousePortTest : public DeliveryTest {
 protected:
  void SetUp() override {
    DeliveryTest::SetUp();
    // HID mode off, so KvDeliverMouseSample goes to the connected class service; MouseReportTest,
    // which skips this call, gets report reads instead.
    SetHidMode(0);
    DeliveredRecords().clear();
  }
  // Sends connect_ as the input buffer; a smaller inputLength lets a test send a truncated connect
  // record.
  Reply Connect(ULONG inputLength = sizeof(CONNECT_DATA)) {
    return Call(IOCTL_INTERNAL_MOUSE_CONNECT, &connect_, inputLength, 0);
  }
  // Builds an absolute, virtual-desktop sample whose raw button bits are also copied into
  // ButtonFlags, truncated to 16 bits.
  MOUSE_INPUT_DATA Sample(ULONG rawButtons, LONG x, LONG y) {
    MOUSE_INPUT_DATA sample{};
    sample.Flags = MOUSE_MOVE_ABSOLUTE | MOUSE_VIRTUAL_DESKTOP;
    sample.ButtonFlags = static_cast<USHORT>(rawButtons);
    sample.RawButtons = rawButtons;
    sample.LastX = x;
    sample.LastY = y;
    return sample;
  }

  // A class device object stands for itself: the driver only passes it back.
  CONNECT_DATA connect_{reinterpret_cast<PDEVICE_OBJECT>(&classDevice_), reinterpret_cast<PVOID>(&RecordingService)};
  // Only the address of this value is used, as the class device object the driver must hand back
  // unchanged.
  ULONG_PTR classDevice_ = 0;
};

// A record one byte short is refused and leaves the port unconnected. A full record is stored, and
// a second connect then fails with a sharing violation, so only one class can connect.
TEST_F(MousePortTest, ConnectOnceWithAFullConnectRecord) {
  EXPECT_EQ(Connect(sizeof(CONNECT_DATA) - 1).status, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ext()->MouseConnected, 0);
  EXPECT_EQ(Connect().status, STATUS_SUCCESS);
  EXPECT_EQ(ext()->MouseConnectData.ClassService, connect_.ClassService);
  EXPECT_EQ(Connect().status, STATUS_SHARING_VIOLATION);
}

// One row of the request table: the control code, the output buffer size, and the status and
// information expected back.
struct PortCase {
  const char* name;
  ULONG code;
  ULONG outputLength;
  NTSTATUS status;
  ULONG information;
};

class MousePortRequestTest : public MousePortTest, public ::testing::WithParamInterface<PortCase> {};

// The output is prefilled with 0xEE, so finding `information` zero bytes proves the driver wrote
// them; the attributes answer is 12 zero bytes.
TEST_P(MousePortRequestTest, AnswersAsAPortWithoutAttributes) {
  const PortCase& c = GetParam();
  Reply reply = Call(c.code, nullptr, 0, c.outputLength, std::vector<UCHAR>(c.outputLength, 0xEE));
  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.information, c.information);
  if (c.information) {
    EXPECT_EQ(reply.output, std::vector<UCHAR>(c.information, 0));
  }
}

// Disconnect is not implemented and enable/disable are not supported. Attributes need at least 12
// bytes: 11 fails, and 20 still returns 12. An unknown mouse code succeeds with no data. Each case
// is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Table, MousePortRequestTest,
    ::testing::Values(PortCase{"Disconnect", IOCTL_INTERNAL_MOUSE_DISCONNECT, 0, STATUS_NOT_IMPLEMENTED, 0},
                      PortCase{"Enable", IOCTL_INTERNAL_MOUSE_ENABLE, 0, STATUS_NOT_SUPPORTED, 0},
                      PortCase{"Disable", IOCTL_INTERNAL_MOUSE_DISABLE, 0, STATUS_NOT_SUPPORTED, 0},
                      PortCase{"Attributes", IOCTL_MOUSE_QUERY_ATTRIBUTES, 12, STATUS_SUCCESS, 12},
                      PortCase{"AttributesLarger", IOCTL_MOUSE_QUERY_ATTRIBUTES, 20, STATUS_SUCCESS, 12},
                      PortCase{"AttributesShort", IOCTL_MOUSE_QUERY_ATTRIBUTES, 11, STATUS_BUFFER_TOO_SMALL, 0},
                      PortCase{"Other", CTL_CODE(FILE_DEVICE_MOUSE, 0x0999, METHOD_NEITHER, FILE_ANY_ACCESS), 8,
                               STATUS_SUCCESS, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a connected class the sample is dropped, and the IRQL is left at PASSIVE_LEVEL.
TEST_F(MousePortTest, NothingIsDeliveredBeforeTheClassConnects) {
  MOUSE_INPUT_DATA sample = Sample(MOUSE_LEFT_BUTTON_DOWN, 10, 20);
  KvDeliverMouseSample(ext(), &sample);
  EXPECT_TRUE(DeliveredRecords().empty());
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// The coordinates are shifted left by 4 in a copy, so X 4096 arrives as 65536 and Y 1 as 16.
// Buttons and flags are unchanged, the batch holds one sample, and the call runs at DISPATCH_LEVEL
// before the level is lowered again.
TEST_F(MousePortTest, SampleReachesTheServiceAtDispatchLevelWithShiftedCoordinates) {
  ASSERT_EQ(Connect().status, STATUS_SUCCESS);
  MOUSE_INPUT_DATA sample = Sample(MOUSE_LEFT_BUTTON_DOWN, 4096, 1);
  KvDeliverMouseSample(ext(), &sample);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL) << "the level was not restored";
  ASSERT_EQ(DeliveredRecords().size(), 1u);
  const Delivered& d = DeliveredRecords()[0];
  EXPECT_EQ(d.device, connect_.ClassDeviceObject);
  EXPECT_EQ(d.irql, DISPATCH_LEVEL);
  EXPECT_EQ(d.count, 1u);
  EXPECT_EQ(d.data.LastX, 65536);
  EXPECT_EQ(d.data.LastY, 16);
  EXPECT_EQ(d.data.ButtonFlags, MOUSE_LEFT_BUTTON_DOWN);
  EXPECT_EQ(d.data.Flags, MOUSE_MOVE_ABSOLUTE | MOUSE_VIRTUAL_DESKTOP);
  EXPECT_EQ(sample.LastX, 4096) << "the caller's sample was changed";
}

// When the caller is already at DISPATCH_LEVEL the delivery leaves it there, and the shift still
// applies: 2048 arrives as 32768.
TEST_F(MousePortTest, SampleFromDispatchLevelStaysThere) {
  ASSERT_EQ(Connect().status, STATUS_SUCCESS);
  KIRQL irql;
  KeRaiseIrql(DISPATCH_LEVEL, &irql);
  MOUSE_INPUT_DATA sample = Sample(0, 2048, 2048);
  KvDeliverMouseSample(ext(), &sample);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  KeLowerIrql(irql);
  ASSERT_EQ(DeliveredRecords().size(), 1u);
  EXPECT_EQ(DeliveredRecords()[0].data.LastX, 32768);
}

// One case: the raw button bits, the expected second report byte, and whether the right-button
// debug line should be printed.
struct ButtonCase {
  ULONG rawButtons;
  UCHAR buttons;
  bool debugLine;
};

class MouseReportTest : public DeliveryTest, public ::testing::WithParamInterface<ButtonCase> {};

// The mouse report is id 1, then the button byte, then unshifted little-endian coordinates: X 300
// (0x012C) gives 0x2C 0x01, and Y 4096 gives 0x00 0x10.
TEST_P(MouseReportTest, CarriesTheButtonsOfTheSample) {
  const ButtonCase& c = GetParam();
  kvplat::km::IoRequestPtr read = Read();
  // Cleared after Read so that only this delivery's print is searched.
  kvplat::km::ClearDbgPrintOutput();
  MOUSE_INPUT_DATA sample{};
  sample.RawButtons = c.rawButtons;
  sample.LastX = 300;
  sample.LastY = 4096;
  KvDeliverMouseSample(ext(), &sample);
  ASSERT_TRUE(read->Done());
  EXPECT_EQ(read->Output(), (std::vector<UCHAR>{1, c.buttons, 0x2C, 0x01, 0x00, 0x10}));
  EXPECT_EQ(kvplat::km::DbgPrintOutput().find("Send Right Mouse Button !! (300,4096)") != std::string::npos,
            c.debugLine);
}

// Left-down maps to 1, and right-down maps to 2 and alone prints the debug line; releases and no
// buttons give 0.
INSTANTIATE_TEST_SUITE_P(Table, MouseReportTest,
                         ::testing::Values(ButtonCase{MOUSE_LEFT_BUTTON_DOWN, 1, false},
                                           ButtonCase{MOUSE_RIGHT_BUTTON_DOWN, 2, true},
                                           ButtonCase{MOUSE_LEFT_BUTTON_UP, 0, false},
                                           ButtonCase{MOUSE_RIGHT_BUTTON_UP, 0, false}, ButtonCase{0, 0, false}),
                         [](const auto& info) {
                           switch (info.param.rawButtons) {
                             case MOUSE_LEFT_BUTTON_DOWN: return "LeftDown";
                             case MOUSE_RIGHT_BUTTON_DOWN: return "RightDown";
                             case MOUSE_LEFT_BUTTON_UP: return "LeftUp";
                             case MOUSE_RIGHT_BUTTON_UP: return "RightUp";
                             default: return "NoButton";
                           }
                         });

// A request reaching an extension tagged as the control device is refused as an invalid device
// request; the device tag is put back after the check.
TEST_F(DeliveryTest, ControlDeviceInternalRequestsAreRefused) {
  ext()->ExtensionTag = KV_CONTROL_EXTENSION_TAG;
  EXPECT_EQ(Call(IOCTL_HID_GET_DEVICE_DESCRIPTOR, nullptr, 0, 9).status, STATUS_INVALID_DEVICE_REQUEST);
  ext()->ExtensionTag = KV_DEVICE_EXTENSION_TAG;
}

}  // namespace
}  // namespace kvtest
