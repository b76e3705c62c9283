// The driver under the class stand-ins: the HID class starts it, keeps reads pending and gets every
// report; the mouse class connects and gets the samples.
#include <gtest/gtest.h>

#include "delivery_fixture.h"
#include "hidclass.h"
#include "mouclass.h"

namespace kvtest {
namespace {

using kvplat::classes::HidClass;
using kvplat::classes::MouseClass;

class HidClassTest : public DeliveryTest {
 protected:
  void Deliver(ULONG rawButtons, LONG x, LONG y) {
    // Only the raw buttons and X and Y are set; every other field of the sample stays zero.
    MOUSE_INPUT_DATA sample{};
    sample.RawButtons = rawButtons;
    sample.LastX = x;
    sample.LastY = y;
    KvDeliverMouseSample(ext(), &sample);
  }
};

TEST_F(HidClassTest, StartReadsTheDescriptorsTheDriverAnnounces) {
  // KvTabletPC 2 with device type 1 is the 237-byte, four-collection case of the descriptor table
  // in the HID request tests.
  KvTabletPC = 2;
  ext()->TouchDeviceType = 1;
  ext()->ModelCode = KV_MODEL_CODE_ATIK;
  auto hid = HidClass::Create(fdo());
  ASSERT_TRUE(hid);
  ASSERT_EQ(hid->Start(), STATUS_SUCCESS);
  const USHORT announced = hid->DeviceDescriptor().DescriptorList[0].wReportLength;
  EXPECT_EQ(announced, 237);
  EXPECT_EQ(hid->ReportDescriptor().size(), 237u);
  EXPECT_EQ(hid->Summary().applicationCollections, 4);
  EXPECT_EQ(hid->Summary().InputLength(3), KV_REPORT_LENGTH);
  EXPECT_EQ(hid->Attributes().VendorID, KV_USB_VENDOR_ID);
  EXPECT_EQ(hid->Attributes().ProductID, KV_MODEL_CODE_ATIK);

  std::u16string text;
  EXPECT_EQ(hid->GetString(HID_STRING_ID_IPRODUCT, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, u"Resistive Touch Screen");
  // 45 bytes is one short of 46: the product string's 22 characters plus the terminating zero, at
  // two bytes each.
  EXPECT_EQ(hid->GetString(HID_STRING_ID_IPRODUCT, &text, 45), STATUS_BUFFER_TOO_SMALL);
  // Id 17 succeeds with an empty string, as in the string table of the HID request tests.
  EXPECT_EQ(hid->GetString(17, &text), STATUS_SUCCESS);
  EXPECT_EQ(text, u"");
}

TEST_F(HidClassTest, PendingReadsBringEveryReportInOrder) {
  auto hid = HidClass::Create(fdo());
  ASSERT_EQ(hid->Start(), STATUS_SUCCESS);
  // One read carries all three reports, so after each completion the outstanding count is back to
  // 1.
  ASSERT_EQ(hid->StartReads(1), STATUS_SUCCESS);
  EXPECT_EQ(hid->OutstandingReads(), 1);
  Deliver(MOUSE_LEFT_BUTTON_DOWN, 1, 2);
  Deliver(0, 3, 4);
  KIRQL irql;
  KeRaiseIrql(DISPATCH_LEVEL, &irql);  // as from the read completion of the port
  Deliver(MOUSE_LEFT_BUTTON_UP, 5, 6);
  KeLowerIrql(irql);

  auto reports = hid->Reports();
  ASSERT_EQ(reports.size(), 3u);
  // Each report is a leading 1, a button byte, then X and Y as two bytes each, low byte first.
  // Left-down gives button byte 1, and left-up gives 0, so the button byte is mapped from the raw
  // buttons, not copied.
  EXPECT_EQ(reports[0].report, (std::vector<UCHAR>{1, 1, 1, 0, 2, 0}));
  EXPECT_EQ(reports[1].report, (std::vector<UCHAR>{1, 0, 3, 0, 4, 0}));
  EXPECT_EQ(reports[2].report, (std::vector<UCHAR>{1, 0, 5, 0, 6, 0}));
  // The report delivered at DISPATCH_LEVEL is recorded at that level, so the report path keeps the
  // caller's IRQL.
  EXPECT_EQ(reports[2].irql, DISPATCH_LEVEL);
  EXPECT_EQ(hid->OutstandingReads(), 1) << "the read was not sent again";

  // Cancelling ends the pending read, which shows up as a last report entry with STATUS_CANCELLED.
  hid->CancelReads();
  EXPECT_EQ(hid->OutstandingReads(), 0);
  EXPECT_EQ(hid->Reports().back().status, STATUS_CANCELLED);
}

TEST_F(HidClassTest, ReportsQueuedWhileNoReadWasPendingAreFetchedAtOnce) {
  auto hid = HidClass::Create(fdo());
  ASSERT_EQ(hid->Start(), STATUS_SUCCESS);
  // A read once, to enable the queue, then none pending while reports come.
  ASSERT_EQ(hid->StartReads(1), STATUS_SUCCESS);
  hid->CancelReads();
  hid->ClearReports();
  // Report id 2, byte 3, and X = Y = i. Byte 2 of each fetched report is X's low byte, so it
  // equals i.
  for (LONG i = 0; i < 5; ++i) ASSERT_EQ(Put(2, 3, i, i), STATUS_SUCCESS);
  // The five queued reports are taken at once and in order. The two new reads then stay
  // outstanding.
  ASSERT_EQ(hid->StartReads(2), STATUS_SUCCESS);
  auto reports = hid->Reports();
  ASSERT_EQ(reports.size(), 5u);
  for (LONG i = 0; i < 5; ++i) EXPECT_EQ(reports[i].report[2], i);
  EXPECT_EQ(hid->OutstandingReads(), 2);
}

TEST_F(HidClassTest, TeardownEndsTheReadsOfTheClass) {
  auto hid = HidClass::Create(fdo());
  ASSERT_EQ(hid->Start(), STATUS_SUCCESS);
  ASSERT_EQ(hid->StartReads(3), STATUS_SUCCESS);
  // The driver-side cancel ends all three reads the class had pending, each with STATUS_CANCELLED.
  KvReportQueueCancelReads(&ext()->ReportQueue);
  EXPECT_EQ(hid->OutstandingReads(), 0);
  auto reports = hid->Reports();
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& r : reports) EXPECT_EQ(r.status, STATUS_CANCELLED);
}

TEST_F(HidClassTest, FeaturesReachTheDriver) {
  KvTabletPC = 2;
  ext()->TouchReportType = 1;
  ext()->ModelCode = KV_MODEL_CODE_LYRA;
  auto hid = HidClass::Create(fdo());
  ASSERT_EQ(hid->Start(), STATUS_SUCCESS);

  // Setting feature 4 changes TouchReporting only under a tablet setting with TouchReportType 1;
  // the DeviceModeTest table covers the other cases. Feature 3 gives Lyra's contact count of 12.
  EXPECT_EQ(hid->SetFeature({4, 1, 0}), STATUS_SUCCESS);
  EXPECT_EQ(ext()->TouchReporting, 1u);
  std::vector<UCHAR> report;
  EXPECT_EQ(hid->GetFeature(3, 2, &report), STATUS_SUCCESS);
  EXPECT_EQ(report, (std::vector<UCHAR>{3, 12}));

  ConnectController(kvsim::Family::Lyra);
  // Feature 1 waits for the simulated controller, so it runs on a worker while the virtual clock
  // moves.
  EXPECT_EQ(RunOnWorker(clock(), [&] { return hid->SetFeature({1, 0xF5, 0, 0, 0, 3}); }), STATUS_SUCCESS);
  EXPECT_EQ(RunOnWorker(clock(), [&] { return hid->GetFeature(1, 6, &report); }), STATUS_SUCCESS);
  EXPECT_EQ(report, (std::vector<UCHAR>{1, 0xF5, 0, 0, 0, 3}));
  // 5 bytes is one short of feature 1's 6-byte report.
  EXPECT_EQ(hid->GetFeature(1, 5, &report), STATUS_BUFFER_TOO_SMALL);
}

TEST_F(DeliveryTest, MouseClassConnectsOpensAndGetsTheSamples) {
  SetHidMode(0);
  auto mouse = MouseClass::Create(fdo());
  ASSERT_TRUE(mouse);
  // A CONNECT_DATA one byte short is rejected. The first full connect succeeds, and a second is a
  // sharing violation.
  EXPECT_EQ(mouse->Connect(sizeof(CONNECT_DATA) - 1), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(mouse->Connect(), STATUS_SUCCESS);
  EXPECT_EQ(mouse->Connect(), STATUS_SHARING_VIOLATION);
  EXPECT_EQ(mouse->Disconnect(), STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(mouse->Enable(), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(mouse->Disable(), STATUS_NOT_SUPPORTED);
  // Preset to nonzero values, so the zeros read back show the driver wrote every field.
  MOUSE_ATTRIBUTES attributes{1, 2, 3, 4};
  EXPECT_EQ(mouse->QueryAttributes(&attributes), STATUS_SUCCESS);
  EXPECT_EQ(attributes.NumberOfButtons, 0);
  EXPECT_EQ(attributes.InputDataQueueLength, 0u);
  EXPECT_EQ(mouse->QueryAttributes(&attributes, 11), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(mouse->Open(), STATUS_SUCCESS);

  std::vector<LONG> passedOn;
  mouse->SetListener([&](const MOUSE_INPUT_DATA& data) { passedOn.push_back(data.LastX); });
  MOUSE_INPUT_DATA sample{};
  sample.Flags = MOUSE_MOVE_ABSOLUTE | MOUSE_VIRTUAL_DESKTOP;
  sample.ButtonFlags = MOUSE_RIGHT_BUTTON_DOWN;
  sample.RawButtons = MOUSE_RIGHT_BUTTON_DOWN;
  sample.LastX = 1000;
  sample.LastY = 3000;
  KvDeliverMouseSample(ext(), &sample);
  auto records = mouse->Records();
  ASSERT_EQ(records.size(), 1u);
  // The mouse class is called at DISPATCH_LEVEL even though this test never raised the IRQL.
  EXPECT_EQ(records[0].irql, DISPATCH_LEVEL);
  // Absolute coordinates are multiplied by 16: 1000 becomes 16000 and 3000 becomes 48000.
  EXPECT_EQ(records[0].data.LastX, 16000);
  EXPECT_EQ(records[0].data.LastY, 48000);
  EXPECT_EQ(records[0].data.ButtonFlags, MOUSE_RIGHT_BUTTON_DOWN);
  EXPECT_EQ(passedOn, std::vector<LONG>{16000});
  EXPECT_EQ(mouse->Close(), STATUS_SUCCESS);
}

}  // namespace
}  // namespace kvtest
