// Named-parameter requests: reads with presets, buffer reads and writes, and the failed buffer write's box.
#include <cstring>

#include "device_test_support.h"
#include "kvshared.h"

namespace kvpaneltest {
namespace {

// CalibOffset's code, 0x223C00 + 4 x 105.
constexpr DWORD kCalibOffset = 0x223DA4;
// ReloadCalibPoints's code, 0x223C00 + 4 x 21; the failure boxes show it in lowercase hex.
constexpr DWORD kReloadCalibPoints = 0x223C54;

class ParametersTest : public DeviceAccessTest {
 protected:
  // Adds one serial Vega controller (number 0, id 3) and returns its device; at() throws instead
  // of reading an empty list.
  KorvantaDevice* SerialDevice() {
    rig().AddSerialController(KV_API_VEGA_SERIAL, 0, 3);
    KorvantaDeviceManager* manager = MakeManager();
    EXPECT_EQ(manager->devices.size(), 1u);
    return manager->devices.at(0);
  }
};

TEST_F(ParametersTest, AOneByteAnswerChangesOnlyTheLowByteOfThePreset) {
  KorvantaDevice* device = SerialDevice();
  ASSERT_EQ(device->setParameter("CalibOffset", DWORD(5)), 1);
  // The driver answers CalibOffset with one byte, which replaces only the low byte: 0xAABBCC02
  // with answer 5 becomes 0xAABBCC05.
  DWORD value = 0xAABBCC02;
  EXPECT_EQ(device->getParameter("CalibOffset", &value), 1);
  EXPECT_EQ(value, 0xAABBCC05u);

  DWORD bytes = 0;
  std::uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(device->getParameter("CalibOffset", buffer, sizeof(buffer), &bytes), 1);
  // The byte count reports one byte written, and the buffer's other bytes keep 0xEE.
  EXPECT_EQ(bytes, 1u);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[1], 0xEE);
}

TEST_F(ParametersTest, AOneByteAnswerOfTheUsbStandIn) {
  kvusbstub::DeviceConfig config;
  config.apiName = KV_API_LYRA_USB;
  config.values[kCalibOffset] = kvusbstub::Value32(0x0F, 1);
  ASSERT_TRUE(usb().AddDevice(config));
  KorvantaDeviceManager* manager = MakeManager();
  DWORD value = 0x12345602;
  EXPECT_EQ(manager->devices.at(0)->getParameter("CalibOffset", &value), 1);
  EXPECT_EQ(value, 0x1234560Fu);
}

TEST_F(ParametersTest, AFailedReadLeavesThePresetAndShowsNothing) {
  KorvantaDevice* device = SerialDevice();
  DWORD value = 1;
  // No controller behind this Vega answers: CalibInit's read works, a code that needs four output bytes
  // fails with a short buffer.
  DWORD bytes = 0;
  std::uint8_t shortBuffer[2] = {7, 7};
  // A failed buffer read returns 0, leaves the buffer as it was and shows no box.
  EXPECT_EQ(device->getParameter("Last_Raw_X", shortBuffer, sizeof(shortBuffer), &bytes), 0);
  EXPECT_EQ(shortBuffer[0], 7);
  EXPECT_EQ(device->getParameter("CalibInit", &value), 1);
  EXPECT_EQ(value, 1u);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ParametersTest, ThePointSetIsReadAndWrittenAsBuffers) {
  KorvantaDevice* device = SerialDevice();
  // The count 4 followed by four x, y pairs: 9 words, 36 bytes.
  DWORD points[1 + 8] = {4, 100, 200, 3900, 210, 3950, 3800, 120, 3850};
  ASSERT_EQ(device->setParameter("ReloadCalibPoints", points, sizeof(points)), 1);
  std::uint8_t set[204] = {};
  DWORD bytes = 0;
  // The driver returns its whole 204-byte point set, whose first 36 bytes are the points just
  // written.
  ASSERT_EQ(device->getParameter("ReloadCalibPoints", set, sizeof(set), &bytes), 1);
  EXPECT_EQ(bytes, 204u);
  EXPECT_EQ(std::memcmp(set, points, sizeof(points)), 0);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ParametersTest, AFailedBufferWriteShowsTheSystemTextWithTheCodeInTheCaption) {
  KorvantaDevice* device = SerialDevice();
  // Four points announced, one given: the driver refuses the short set.
  const DWORD shortSet[3] = {4, 100, 200};
  EXPECT_EQ(device->setParameter("ReloadCalibPoints", shortSet, sizeof(shortSet)), 0);
  ASSERT_EQ(boxes().size(), 1u);
  // The caption is "setParameter ioctl=" and the code in lowercase hex without leading zeros.
  EXPECT_EQ(boxes()[0].caption, "setParameter ioctl=223c54");
  // The system's message text for the failure, with its trailing line break.
  EXPECT_EQ(boxes()[0].text, "The data area passed to a system call is too small.\r\n");
  EXPECT_EQ(boxes()[0].type, MB_OK | MB_ICONINFORMATION);
}

TEST_F(ParametersTest, AFailedValueWriteIsSilent) {
  KorvantaDevice* device = SerialDevice();
  // The driver refuses 16; a failed single-value write returns 0 and, unlike a buffer write, shows
  // no box.
  EXPECT_EQ(device->setParameter("CalibOffset", DWORD(16)), 0);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(ParametersTest, TheStandInsFailedCodeGivesItsSystemText) {
  kvusbstub::DeviceConfig config;
  config.apiName = KV_API_ROSS_USB;
  ASSERT_TRUE(usb().AddDevice(config));
  ASSERT_TRUE(usb().FailCode("KVURoss_API0", kReloadCalibPoints, static_cast<std::int32_t>(0xC00000BB)));
  KorvantaDeviceManager* manager = MakeManager();
  const DWORD set[1] = {0};
  EXPECT_EQ(manager->devices.at(0)->setParameter("ReloadCalibPoints", set, sizeof(set)), 0);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].caption, "setParameter ioctl=223c54");
  EXPECT_EQ(boxes()[0].text, "The request is not supported.\r\n");
}

TEST_F(ParametersTest, AnErrorWithoutSystemTextShowsAnEmptyText) {
  // A code with no system message still shows a box, with empty text and the caption as given.
  showSystemError("caption", 0x7FFF1234);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0].text, "");
  EXPECT_EQ(boxes()[0].caption, "caption");
}

}  // namespace
}  // namespace kvpaneltest
