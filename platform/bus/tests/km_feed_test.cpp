// Feeding the bus from the kernel-mode layer of the same process: interface enable and disable reach a
// subscriber with the class and the user form of the link; mouse records keep their fields.
#include <condition_variable>
#include <mutex>

#include "iomanager.h"
#include "km_feed.h"
#include "km_fixture.h"

namespace kvplat::bus {
namespace {

constexpr GUID kClass = {0x6A1E3C70, 0x2B4D, 0x4F18, {0x9C, 0x31, 0x5E, 0x07, 0xA2, 0x44, 0x81, 0x01}};

// The driver needs no dispatch routines: it only owns the device object that stands in for the
// physical device.
NTSTATUS EmptyDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

class KmFeedTest : public km::KmTest {};

TEST_F(KmFeedTest, InterfaceChangesOfTheIoManagerReachSubscribers) {
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::string> seen;
  SubscriberCallbacks cb;
  cb.onInterface = [&](const Guid& g, const std::string& link, bool arrival) {
    std::lock_guard guard(lock);
    seen.push_back(std::string(arrival ? "+" : "-") + (g == FromKernelGuid(kClass) ? "A " : "? ") + link);
    cv.notify_all();
  };
  Subscriber sub(kTopicInterfaces, cb);
  ASSERT_TRUE(sub.Connect());

  PDRIVER_OBJECT driver = nullptr;
  ASSERT_EQ(km::LoadDriver(EmptyDriverEntry, u"kvFeedBus", &driver), STATUS_SUCCESS);
  PDEVICE_OBJECT pdo = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &pdo), STATUS_SUCCESS);
  // The instance path given here reappears in the expected user link below, with each backslash
  // turned to # and the class appended in braces.
  km::MarkAsPdo(pdo, u"SERENUM\\KVT0001\\5&1A2B&0&0000");
  UNICODE_STRING link{};
  // IoRegisterDeviceInterface fills link with a kernel name; that buffer is freed with
  // RtlFreeUnicodeString at the end of the test.
  ASSERT_EQ(IoRegisterDeviceInterface(pdo, &kClass, nullptr, &link), STATUS_SUCCESS);
  {
    // Only state changes made while the feed exists are published; the enable and disable inside
    // this block give the first two expected entries.
    InterfaceFeed feed(pub);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
  }
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);  // the feed is gone: not published
  // A last event on the same publisher, with an empty class, gives the wait below a third entry to
  // count; the expected list then shows that nothing came from the enable made without the feed.
  pub.InterfaceArrival(Guid{}, "end");

  std::unique_lock guard(lock);
  // Waits under the lock until exactly three entries came, bounded at ten seconds so that a lost
  // event fails the test instead of hanging it.
  ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(10), [&] { return seen.size() == 3; }));
  const std::string user = "\\\\?\\SERENUM#KVT0001#5&1A2B&0&0000#{6a1e3c70-2b4d-4f18-9c31-5e07a2448101}";
  EXPECT_EQ(seen, (std::vector<std::string>{"+A " + user, "-A " + user, "+? end"}));
  guard.unlock();

  // Teardown runs in reverse: the interface is disabled, the link buffer freed, and the device
  // deleted before its driver is unloaded.
  IoSetDeviceInterfaceState(&link, FALSE);
  RtlFreeUnicodeString(&link);
  IoDeleteDevice(pdo);
  km::UnloadDriver(driver);
}

TEST(KmFeedNames, UserFormOfKernelNames) {
  EXPECT_EQ(UserLinkName(u"\\??\\A#B"), "\\\\?\\A#B");
  EXPECT_EQ(UserLinkName(u"\\DosDevices\\KVSVega_API0"), "\\\\?\\KVSVega_API0");
  EXPECT_EQ(UserLinkName(u"\\Device\\X\u00e9"), "\\Device\\X\xc3\xa9");
}

TEST(KmFeedMouse, RecordFieldsBecomeTheSample) {
  ScopedSystemRoot root;
  Publisher pub;
  ASSERT_TRUE(pub.Start());
  std::mutex lock;
  std::condition_variable cv;
  std::optional<MouseSample> got;
  SubscriberCallbacks cb;
  cb.onMouse = [&](const MouseSample& s) {
    std::lock_guard guard(lock);
    got = s;
    cv.notify_all();
  };
  Subscriber sub(kTopicMouse, cb);
  ASSERT_TRUE(sub.Connect());
  // A negative LastX and a large LastY must both come through unchanged, so no narrowing or sign
  // change happens on the way to the sample.
  MOUSE_INPUT_DATA data{};
  data.Flags = 1;
  data.ButtonFlags = 2;
  data.RawButtons = 1;
  data.LastX = -16;
  data.LastY = 65535;
  PublishMouseInput(pub, "\\\\.\\KVSVega_API0", data);
  std::unique_lock guard(lock);
  ASSERT_TRUE(cv.wait_for(guard, std::chrono::seconds(10), [&] { return got.has_value(); }));
  EXPECT_EQ(*got, (MouseSample{"\\\\.\\KVSVega_API0", 1, 2, 1, -16, 65535}));
}

TEST(KmFeedHid, ReportsBelongToTheirTopLevelCollection) {
  const std::vector<std::uint8_t> withIds = {
      0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // Generic Desktop, Mouse, Application
      0x85, 0x01, 0x09, 0x01, 0xA1, 0x00,  // Report ID 1, Pointer, Physical
      0x05, 0x09, 0x19, 0x01, 0x29, 0x02,  // Buttons 1-2 (a page change inside)
      0x75, 0x01, 0x95, 0x02, 0x81, 0x02,  //
      0xC0, 0xC0,                          // End, End
      0x05, 0x0D, 0x09, 0x04, 0xA1, 0x01,  // Digitizer, Touch Screen, Application
      0x85, 0x02, 0x09, 0x42, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02,
      0x85, 0x03, 0x09, 0x42, 0x81, 0x02,  // a second report of the same collection
      0xC0,
  };
  const std::vector<std::uint8_t> withoutIds = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,
                                                0x95, 0x02, 0x81, 0x02, 0xC0};
  // There are three parsers: one whose reports start with a report id, one with no ids, and one of
  // a single byte whose item runs past the end.
  const HidCollections ids(withIds);
  const HidCollections noIds(withoutIds);
  const HidCollections broken(std::vector<std::uint8_t>{0x05});
  struct Case {
    const HidCollections* collections;
    std::vector<std::uint8_t> report;
    std::optional<HidCollections::Usage> usage;
  };
  // When the descriptor uses ids, Of looks a report up by its first byte. Ids 2 and 3 both belong
  // to the second collection, while id 4 is not declared and an empty report has no id, so both of
  // those give nothing. Without ids, any report, here {7, 7}, belongs to the only collection, and
  // the broken descriptor answers nothing.
  const Case cases[] = {
      {&ids, {1, 0}, HidCollections::Usage{0x01, 0x02}},
      {&ids, {2, 1}, HidCollections::Usage{0x0D, 0x04}},
      {&ids, {3, 1}, HidCollections::Usage{0x0D, 0x04}},
      {&ids, {4, 1}, std::nullopt},
      {&ids, {}, std::nullopt},
      {&noIds, {7, 7}, HidCollections::Usage{0xFF00, 0x01}},
      {&broken, {1}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.collections->Of(c.report), c.usage);
}

}  // namespace
}  // namespace kvplat::bus
