// The machine's USB controllers: the stand-in device a configured entry makes, its values, the control
// commands on it (touch, unplug, plug, status) and the entries it refuses.
#include <gtest/gtest.h>

#include "iomanager.h"
#include "km_fixture.h"
#include "kvshared.h"
#include "machine.h"
#include "machine_commands.h"

namespace kvmachine {
namespace {

using kvplat::km::CloseDevice;
using kvplat::km::OpenDevice;
using kvplat::km::SendDeviceIoControl;

// The control code used as a configured value: SetUp stores 1500 under it, and an ioctl with this
// code on the opened device reads that value back.
constexpr std::uint32_t kBeepFreq = KV_CONTROL_CODE_BASE + 4 * 24;

// Builds a little-endian number from at most the first four bytes, so a shorter output leaves the
// high bytes zero: {0x11, 0, 0, 0} gives 0x11, and an empty output gives 0.
std::uint32_t U32(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) value |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return value;
}

// Each test starts from a machine serving one controller, USB1, whose Lyra API number 3 makes the
// device the tests open as \\.\KVULyra_API3.
class UsbMachineTest : public kvplat::km::KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    machine_ = std::make_unique<Machine>(nullptr, u"kvcomtch");
    UsbEntry entry;
    entry.name = "USB1";
    entry.apiName = KV_API_LYRA_USB;
    entry.number = 3;
    entry.values[kBeepFreq] = 1500;
    std::string error;
    // A refused entry stops the test here, and the error text says why.
    ASSERT_TRUE(machine_->AddUsb(entry, &error)) << error;
  }
  void TearDown() override {
    // The machine goes first, so its devices are torn down while the kernel-mode fixture they were
    // made in still stands.
    machine_.reset();
    KmTest::TearDown();
  }

  // Only the reply text matters to these tests; the whole reply compares as one string.
  std::string Run(std::vector<std::string> words) { return RunCommand(*machine_, words).text; }

  std::unique_ptr<Machine> machine_;
};

TEST_F(UsbMachineTest, ServesTheConfiguredValuesAndCompletesAWaitOnTouch) {
  PFILE_OBJECT file = nullptr;
  ASSERT_EQ(OpenDevice(u"\\\\.\\KVULyra_API3", &file), STATUS_SUCCESS);
  auto value = SendDeviceIoControl(file, kBeepFreq, {}, 4);
  ASSERT_EQ(value->Wait(), STATUS_SUCCESS);
  EXPECT_EQ(U32(value->Output()), 1500u);

  // A touch wait has no answer until a touch arrives, so it must still be pending here.
  auto wait = SendDeviceIoControl(file, KV_CODE_WAIT_TOUCH_EVENT, {}, 4);
  EXPECT_FALSE(wait->Done());
  // The controller name is matched whatever its case, and the reply echoes it as it was typed.
  EXPECT_EQ(Run({"touch", "usb1", "0x11"}), "ok touch 0x11 on usb1");
  ASSERT_EQ(wait->Wait(), STATUS_SUCCESS);
  EXPECT_EQ(U32(wait->Output()), 0x11u);

  wait = SendDeviceIoControl(file, KV_CODE_WAIT_TOUCH_EVENT, {}, 4);
  // Unplugging ends a pending wait with STATUS_CANCELLED rather than leaving it hanging.
  EXPECT_EQ(Run({"unplug", "USB1"}), "ok USB1 unplugged");
  EXPECT_EQ(wait->Wait(), STATUS_CANCELLED);
  EXPECT_EQ(Run({"status"}), "ok\nUSB1 KVULyra_API3 usb unplugged");
  CloseDevice(file);

  EXPECT_EQ(Run({"plug", "USB1"}), "ok USB1 plugged");
  EXPECT_EQ(Run({"status"}), "ok\nUSB1 KVULyra_API3 usb plugged");
  ASSERT_EQ(OpenDevice(u"\\\\.\\KVULyra_API3", &file), STATUS_SUCCESS);
  value = SendDeviceIoControl(file, kBeepFreq, {}, 4);
  ASSERT_EQ(value->Wait(), STATUS_SUCCESS);
  EXPECT_EQ(U32(value->Output()), 1500u) << "plugged back with the configured values";
  CloseDevice(file);
}

// ctl usb: the waits pending, then each request with the clock's time of day, its code and its value.
TEST_F(UsbMachineTest, TheUsbCommandShowsThePendingWaitsAndTheLog) {
  EXPECT_EQ(Run({"usb", "USB1"}), "ok USB1 KVULyra_API3 plugged waits 0");
  PFILE_OBJECT file = nullptr;
  ASSERT_EQ(OpenDevice(u"\\\\.\\KVULyra_API3", &file), STATUS_SUCCESS);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  // QuadPart counts 100 ns units, so dividing by 10000 gives milliseconds. Adding the rest of the
  // day reaches midnight, and 3723004 ms (3600000 + 120000 + 3000 + 4) lands on 01:02:03.004.
  clock().AdvanceMs(86400000 - (now.QuadPart / 10000) % 86400000 + 3723004);  // to 01:02:03.004
  auto wait = SendDeviceIoControl(file, KV_CODE_WAIT_TOUCH_EVENT, {}, 4);
  clock().AdvanceMs(1000);
  // The input byte 7 shows as the value 7 on the request's log line, one second after the wait's
  // line.
  SendDeviceIoControl(file, KV_CODE_SET_MAIN_DEVICE_ID, {7, 0, 0, 0}, 0)->Wait();
  EXPECT_EQ(Run({"usb", "usb1"}),
            "ok USB1 KVULyra_API3 plugged waits 1\n"
            "01:02:03.004 0x223C48\n"
            "01:02:04.004 0x223DDC 7");
  // The wait is cancelled before the file closes, so after the unplug the controller reports no
  // waits.
  wait->Cancel();
  CloseDevice(file);
  EXPECT_EQ(Run({"unplug", "USB1"}), "ok USB1 unplugged");
  EXPECT_EQ(Run({"usb", "USB1"}), "ok USB1 KVULyra_API3 unplugged waits 0");
}

TEST_F(UsbMachineTest, RefusesMalformedCommandsAndEntriesServedAlready) {
  const struct {
    std::vector<std::string> words;
    const char* reply;
  } cases[] = {
      {{"touch", "USB1"}, "error: usage: touch USBn CODE"},
      {{"touch", "USB1", "1", "2"}, "error: usage: touch USBn CODE"},
      {{"touch", "USB1", "0x"}, "error: the code is a 32-bit number"},
      {{"touch", "USB1", "12x"}, "error: the code is a 32-bit number"},
      {{"touch", "USB1", "4294967296"}, "error: the code is a 32-bit number"},
      {{"touch", "USB2", "1"}, "error: [USB2]: no such controller"},
      {{"plug", "USB1"}, "error: [USB1]: plugged already"},
      {{"usb"}, "error: usage: usb USBn"},
      {{"usb", "USB1", "x"}, "error: usage: usb USBn"},
      {{"usb", "USB2"}, "error: [USB2]: no such controller"},
  };
  // The refused commands leave the state as it was, so USB1 is still plugged for the unplug below.
  for (const auto& c : cases) EXPECT_EQ(Run(c.words), c.reply);
  EXPECT_EQ(Run({"unplug", "USB1"}), "ok USB1 unplugged");
  EXPECT_EQ(Run({"unplug", "USB1"}), "error: [USB1]: unplugged already");
  EXPECT_EQ(Run({"touch", "USB1", "1"}), "error: [USB1]: unplugged");

  UsbEntry again;
  again.name = "usb1";
  again.apiName = KV_API_VEGA_USB;
  std::string error;
  // The name clashes with USB1 whatever its case, even though the entry asks for a different API.
  EXPECT_FALSE(machine_->AddUsb(again, &error));
  EXPECT_EQ(error, "[usb1]: served already");
  UsbEntry sameDevice;
  sameDevice.name = "USB2";
  sameDevice.apiName = KV_API_LYRA_USB;
  sameDevice.number = 3;
  // The same API and number would make the same device name, which is refused under a new
  // controller name as well.
  EXPECT_FALSE(machine_->AddUsb(sameDevice, &error));
  EXPECT_EQ(error, "[USB2]: KVULyra_API3 is served by USB1");
  // Neither refused entry added a controller.
  EXPECT_EQ(machine_->UsbStatusList().size(), 1u);
}

}  // namespace
}  // namespace kvmachine
