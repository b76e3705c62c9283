// The device settings window and the controller's firmware: the parameters sent from
// FirmwarePara.ini at construction, and the About page's texts by kind and product class.
#include <string>
#include <thread>
#include <vector>

#include "kvshared.h"
#include "settings_test_support.h"

namespace kvpaneltest {
namespace {

// The model sits in the high 16 bits and the variant in the low 16, because `<<` binds tighter
// than `|`; for example, Product(1234, 0x0203) gives 0x04D20203.
constexpr std::uint32_t Product(std::uint32_t model, std::uint32_t variant) { return model << 16 | variant; }

// ---- Firmware parameters --------------------------------------------------------------------------

struct FirmwareCase {
  const char* name;
  const char* file;  // nullptr: no file
  // The product is packed with Product() and sent as ProductNumber; adcBits is sent as ADCBits,
  // and the firmware section is chosen from these two.
  std::uint32_t product, adcBits;
  // These are the expected writes whose names start with "Firmware", in order; an empty list means
  // construction must send none.
  Writes writes;
};

class FirmwareParameterTest : public SettingsTest, public ::testing::WithParamInterface<FirmwareCase> {};

// AddDevice marks the request count, so the writes checked here are all the ones made after the
// device is added, including those from Construct.
TEST_P(FirmwareParameterTest, SendsTheSectionOfTheProductWithPauses) {
  const FirmwareCase& c = GetParam();
  // Without a file, nothing is written to the program folder for this case, so whatever
  // FirmwarePara.ini the folder already holds is what the window reads.
  if (c.file) WriteProgramFile("FirmwarePara.ini", c.file);
  // ADCBits picks the 10- or 12-bit section; an 11-bit device matches neither, and no section is
  // sent.
  KorvantaDevice* device = AddDevice({{"ProductNumber", c.product}, {"ADCBits", c.adcBits}});
  // Each write is followed by 50 ms on the platform clock, which this thread moves on.
  std::thread clock([&] {
    // The thread advances the clock once for each expected write, so it ends as soon as the last
    // pause has passed; with an empty list it ends at once.
    for (std::size_t i = 0; i < c.writes.size(); ++i) rig().AdvanceMsAfterTimedWaiters(1, 50);
  });
  // Construct does not call Show, so only the constructor's writes are counted here.
  Construct(device);
  // The clock thread is joined before the log is read, so no write can still be pending during the
  // comparison.
  clock.join();

  Writes firmware;
  std::vector<std::int64_t> times;
  // `all` and `allTimes` are indexed together, so the filter below keeps each write paired with
  // its time.
  const Writes all = WritesSinceMark();
  const std::vector<std::int64_t> allTimes = WriteTimesSinceMark();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // rfind(..., 0) == 0 is a prefix test, so only parameters whose names start with "Firmware"
    // are kept.
    if (all[i].first.rfind("Firmware", 0) == 0) {
      firmware.push_back(all[i]);
      times.push_back(allTimes[i]);
    }
  }
  EXPECT_EQ(firmware, c.writes);
  // The times are log times divided by 10000, and consecutive firmware writes must be exactly 50
  // apart; the first write has no gap to check.
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 50) << i;
}

// Only the switch is set, so the chosen section sends its built-in values; Vega3Bits12 shows a
// Jitter of 24, where kEverySection gives 14.
const char* const kSwitchOn = "[INI Reading]\nswitch=1\n";
// Each of the four sections has a different Jitter, from 11 to 14, so the first write shows which
// section was used.
const char* const kEverySection =
    "[INI Reading]\nswitch=1\n"
    "[Default 10 bit Parameter]\nJitter=11\n[Default 12 bit Parameter]\nJitter=12\n"
    "[Vega.3 10 bit Parameter]\nJitter=13\n[Vega.3 12 bit Parameter]\nJitter=14\n";

// What the Vega.3 sections of kEverySection send: their own Jitter, the other keys at the defaults.
Writes Vega3Writes(bool tenBit) {
  // The two bit widths differ only in SSD (36864 against 2304), Z (341 against 1365) and the
  // file's Jitter; a Vega.3 section sends five keys and no Outer or Adjoin.
  if (tenBit) {
    return {{"FirmwareJitterConfig", 13}, {"FirmwareSSDConfig", 36864}, {"FirmwareZConfig", 341},
            {"FirmwarePenupConfig", 32}, {"FirmwareDigitalFilterConfig", 7}};
  }
  return {{"FirmwareJitterConfig", 14}, {"FirmwareSSDConfig", 2304}, {"FirmwareZConfig", 1365},
          {"FirmwarePenupConfig", 32}, {"FirmwareDigitalFilterConfig", 7}};
}
// What the Default sections send, both with the same defaults.
Writes DefaultWrites(std::uint32_t jitter) {
  // The Default sections send six keys: Outer and Adjoin, but no SSD.
  return {{"FirmwareJitterConfig", jitter}, {"FirmwareZConfig", 852},   {"FirmwarePenupConfig", 32},
          {"FirmwareDigitalFilterConfig", 7}, {"FirmwareOuter", 255}, {"FirmwareAdjoin", 12}};
}

// In these cases a missing file or switch=0 sends nothing, "$1F" is read as 31 and "0x80" as 128,
// and an unset key keeps its default. Vega 6, Rana 0, Lyra 1 and Vega 5 at 12 bits take a Default
// section, while Vega 2, Vega 4, Nash 9, Atik 3 and any 11-bit device send nothing.
INSTANTIATE_TEST_SUITE_P(
    Products, FirmwareParameterTest,
    ::testing::Values(
        FirmwareCase{"NoFile", nullptr, Product(KV_MODEL_NUMBER_VEGA, 3), 12, {}},
        FirmwareCase{"SwitchOff", "[INI Reading]\nswitch=0\n", Product(KV_MODEL_NUMBER_VEGA, 3), 12, {}},
        FirmwareCase{"Vega3Bits12",
                     kSwitchOn,
                     Product(KV_MODEL_NUMBER_VEGA, KV_VEGA_VARIANT_3),
                     12,
                     {{"FirmwareJitterConfig", 24}, {"FirmwareSSDConfig", 2304}, {"FirmwareZConfig", 1365},
                      {"FirmwarePenupConfig", 32}, {"FirmwareDigitalFilterConfig", 7}}},
        FirmwareCase{"Vega3Bits10Dollar",
                     "[INI Reading]\nswitch=1\n[Vega.3 10 bit Parameter]\nJitter=$1F\n",
                     Product(KV_MODEL_NUMBER_VEGA, KV_VEGA_VARIANT_3),
                     10,
                     {{"FirmwareJitterConfig", 31}, {"FirmwareSSDConfig", 36864}, {"FirmwareZConfig", 341},
                      {"FirmwarePenupConfig", 32}, {"FirmwareDigitalFilterConfig", 7}}},
        FirmwareCase{"LyraOuterHex",
                     "[INI Reading]\nswitch=1\n[Default 10 bit Parameter]\nOuter=0x80\n",
                     Product(KV_MODEL_NUMBER_LYRA, 1),
                     10,
                     {{"FirmwareJitterConfig", 6}, {"FirmwareZConfig", 852}, {"FirmwarePenupConfig", 32},
                      {"FirmwareDigitalFilterConfig", 7}, {"FirmwareOuter", 128}, {"FirmwareAdjoin", 12}}},
        FirmwareCase{"Vega4", kSwitchOn, Product(KV_MODEL_NUMBER_VEGA, 4), 12, {}},
        FirmwareCase{"Vega5Bits11", kSwitchOn, Product(KV_MODEL_NUMBER_VEGA, KV_VEGA_VARIANT_5), 11, {}},
        FirmwareCase{"Vega5Bits12",
                     "[INI Reading]\nswitch=1\n[Default 12 bit Parameter]\nAdjoin=20\n",
                     Product(KV_MODEL_NUMBER_VEGA, KV_VEGA_VARIANT_5),
                     12,
                     {{"FirmwareJitterConfig", 6}, {"FirmwareZConfig", 852}, {"FirmwarePenupConfig", 32},
                      {"FirmwareDigitalFilterConfig", 7}, {"FirmwareOuter", 255}, {"FirmwareAdjoin", 20}}},
        // Each section of this file has its own Jitter, so the first write tells which section a
        // controller got.
        FirmwareCase{"EverySectionVega3Bits10", kEverySection, Product(KV_MODEL_NUMBER_VEGA, KV_VEGA_VARIANT_3), 10,
                     Vega3Writes(true)},
        FirmwareCase{"EverySectionVega3Bits12", kEverySection, Product(KV_MODEL_NUMBER_VEGA, KV_VEGA_VARIANT_3), 12,
                     Vega3Writes(false)},
        FirmwareCase{"EverySectionVega3Bits11", kEverySection, Product(KV_MODEL_NUMBER_VEGA, KV_VEGA_VARIANT_3), 11, {}},
        FirmwareCase{"EverySectionVega6Bits10", kEverySection, Product(KV_MODEL_NUMBER_VEGA, 6), 10, DefaultWrites(11)},
        FirmwareCase{"EverySectionVega6Bits12", kEverySection, Product(KV_MODEL_NUMBER_VEGA, 6), 12, DefaultWrites(12)},
        FirmwareCase{"EverySectionRanaBits12", kEverySection, Product(KV_MODEL_NUMBER_RANA, 0), 12, DefaultWrites(12)},
        FirmwareCase{"EverySectionVega2", kEverySection, Product(KV_MODEL_NUMBER_VEGA, 2), 12, {}},
        FirmwareCase{"EverySectionVega4", kEverySection, Product(KV_MODEL_NUMBER_VEGA, 4), 10, {}},
        FirmwareCase{"EverySectionNashHighVariant", kEverySection, Product(KV_MODEL_NUMBER_NASH, 9), 12, {}},
        FirmwareCase{"EverySectionAtikVariant3", kEverySection, Product(KV_MODEL_NUMBER_ATIK, 3), 10, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- About page -----------------------------------------------------------------------------------

struct AboutCase {
  const char* name;
  // The service name passed to AddDevice; in these cases the "[COM…@…bps]" suffix appears for
  // zrtvega, zrtkuma and zrtlyra, but not for zrtenif or any kvusb service.
  const char* service;
  // These are the base values; the test adds MajorVersion 3, MinorVersion 2 and BuildNumber 17
  // with emplace, which keeps any of them a case already sets.
  std::map<std::string, std::uint32_t> values;
  // Each name listed here is made to fail in the stub before the window is constructed.
  std::vector<std::string> failing;
  // The bit count comes from ADCBits, and 0 is shown when it is not set; SerialWithoutRate, which
  // has no BaudRate, shows "?" in place of the bits, port and rate.
  const char* deviceName;
  const char* driverVersion;
  const char* firmwareVersion;
  // When shown, the config is the seven Firmware values joined by commas in the order Jitter, SSD,
  // Z, Penup, DigitalFilter, Outer and Adjoin.
  const char* firmwareConfig;  // nullptr: Label3 and FirmwareConfig hidden
};

class AboutPageTest : public SettingsTest, public ::testing::WithParamInterface<AboutCase> {};
class AboutTest : public SettingsTest {};

// Every device is of a kind whose display name is "Kind".
TEST_P(AboutPageTest, ShowsTheDeviceAndItsVersions) {
  const AboutCase& c = GetParam();
  // GetParam() is const, so the values are copied before the version defaults are added.
  auto values = c.values;
  values.emplace("MajorVersion", 3);
  values.emplace("MinorVersion", 2);
  values.emplace("BuildNumber", 17);
  KorvantaDevice* device = AddDevice(values, c.service, "Kind");
  // The failures are set before Construct, so every read the window makes of these parameters
  // fails.
  for (const std::string& name : c.failing) Fail(name);
  TDeviceSettingForm* form = Construct(device);
  // The About page is made active before Show, so it is the page whose texts are filled when the
  // window shows.
  form->PageControl1->ActivePage = form->AboutTabSheet;
  form->Show();
  EXPECT_FALSE(form->BackToDefaultButton->Visible);
  EXPECT_EQ(form->DeviceName->Caption, c.deviceName);
  EXPECT_EQ(form->DriverVersion->Caption, c.driverVersion);
  EXPECT_EQ(form->FirmwareVersion->Caption, c.firmwareVersion);
  EXPECT_EQ(form->Label3->Visible, c.firmwareConfig != nullptr);
  EXPECT_EQ(form->FirmwareConfig->Visible, c.firmwareConfig != nullptr);
  // ClassSixVegaFailedReads expects 0 for the failed SSD and Outer reads (even though Outer was
  // given 255) and 0 for each value that was not set.
  if (c.firmwareConfig) EXPECT_EQ(form->FirmwareConfig->Caption, c.firmwareConfig);
}

// Device_Id 4 and BaudRate 19200 are what appear as "[COM4@19200bps]".
const std::map<std::string, std::uint32_t> kPort = {{"Device_Id", 4}, {"BaudRate", 19200}, {"ADCBits", 12}};

std::map<std::string, std::uint32_t> With(std::map<std::string, std::uint32_t> values,
                                          const std::map<std::string, std::uint32_t>& more) {
  // map::insert skips keys that are already present, so on a duplicate key the first map's value
  // wins.
  values.insert(more.begin(), more.end());
  return values;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AboutPageTest,
    ::testing::Values(
        AboutCase{"SerialWithoutRate", "zrtvega", {{"Device_Id", 4}, {"ADCBits", 12}}, {},
                  "Kind (?-bit) [COM?@?bps]", "Unknown", "Unknown", nullptr},
        AboutCase{"SerialOutsideTheList", "zrtenif", With(kPort, {{"ProductNumber", Product(5000, 7)},
                                                                  {"DevelopmentNumber", 0x00090011}}),
                  {}, "Kind (12-bit)", "3.2.17", "7.9.17", nullptr},
        AboutCase{"Kuma", "zrtkuma", With(kPort, {{"ProductNumber", Product(5000, 7)}}), {},
                  "Kind (12-bit) [COM4@19200bps]", "3.2N.17", "7.0.0", nullptr},
        AboutCase{"ClassOneLetterAndD", "kvusbvega",
                  {{"ADCBits", 10}, {"ProductNumber", Product(1234, 0x0203)}, {"DevelopmentNumber", 0x05060007}},
                  {}, "Kind (10-bit)", "3.2.17", "KV1234B.D05.3.6.7", nullptr},
        AboutCase{"ClassTwoPlain", "kvusbvega",
                  {{"ProductNumber", Product(2500, 0x0003)}, {"DevelopmentNumber", 0x00060007}}, {},
                  "Kind (0-bit)", "3.2.17", "KV2500.3.6.7", nullptr},
        AboutCase{"ClassThreeD", "kvusbvega",
                  {{"ProductNumber", Product(3000, 0x0004)}, {"DevelopmentNumber", 0x0C060007}}, {},
                  "Kind (0-bit)", "3.2.17", "KV3000.D12.4.6.7", nullptr},
        AboutCase{"ClassThreeLetter", "kvusbvega",
                  {{"ProductNumber", Product(3100, 0x0105)}, {"DevelopmentNumber", 0x00060007}}, {},
                  "Kind (0-bit)", "3.2.17", "KV3100A.5.6.7", nullptr},
        AboutCase{"ClassSixLyra", "zrtlyra",
                  With(kPort, {{"ProductNumber", Product(KV_MODEL_NUMBER_LYRA, 2)},
                               {"DevelopmentNumber", 0x00030004},
                               {"FirmwareJitterConfig", 6},
                               {"FirmwareSSDConfig", 36864},
                               {"FirmwareZConfig", 852},
                               {"FirmwarePenupConfig", 32},
                               {"FirmwareDigitalFilterConfig", 7},
                               {"FirmwareOuter", 255},
                               {"FirmwareAdjoin", 12}}),
                  {}, "Kind (12-bit) [COM4@19200bps]", "3.2.17", "Lyra.2.3.4", "6,36864,852,32,7,255,12"},
        AboutCase{"ClassSixVegaFailedReads", "zrtvega",
                  With(kPort, {{"ProductNumber", Product(KV_MODEL_NUMBER_VEGA, 6)},
                               {"DevelopmentNumber", 0x00030004},
                               {"FirmwareJitterConfig", 24},
                               {"FirmwareOuter", 255}}),
                  {"FirmwareSSDConfig", "FirmwareOuter"}, "Kind (12-bit) [COM4@19200bps]", "3.2.17",
                  "6000.6.3.4", "24,0,0,0,0,0,0"},
        AboutCase{"ClassNine", "kvusbrana",
                  {{"ProductNumber", Product(9000, 0x00AB)}, {"DevelopmentNumber", 0x001F00FE}}, {},
                  "Kind (0-bit)", "3.2.17", "AB.1F.FE", nullptr},
        AboutCase{"ClassSevenHasNoFormat", "kvusbvega", {{"ProductNumber", Product(7000, 1)}}, {},
                  "Kind (0-bit)", "3.2.17", "3.2.17", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AboutTest, AClassWithoutFormatLeavesTheConfigLinesAsTheyWere) {
  // Lyra 1 is a class that shows the config lines, so they are visible before the product changes.
  KorvantaDevice* device = AddDevice({{"ProductNumber", Product(KV_MODEL_NUMBER_LYRA, 1)}});
  TDeviceSettingForm* form = Construct(device);
  form->PageControl1->ActivePage = form->AboutTabSheet;
  form->Show();
  ASSERT_TRUE(form->FirmwareConfig->Visible);
  // The product is changed in the stub after construction, so only the page selections that follow
  // can see the class without a format.
  SetValue("ProductNumber", Product(7000, 1));
  kvvcl::test::UserSelectPage(form->PageControl1, 1);
  kvvcl::test::UserSelectPage(form->PageControl1, 3);
  EXPECT_TRUE(form->Label3->Visible);
  EXPECT_TRUE(form->FirmwareConfig->Visible);
}

struct EepromWriteBackCase {
  const char* name;
  bool readFails;
  Writes writes;
};

class AboutEepromTest : public SettingsTest, public ::testing::WithParamInterface<EepromWriteBackCase> {};

TEST_P(AboutEepromTest, GivesBackOnlyAnEepromItRead) {
  const EepromWriteBackCase& c = GetParam();
  // EEPROM starts at 1, so a write back of 1 shows the value that was read.
  KorvantaDevice* device = AddDevice({{"EEPROM", 1}});
  TDeviceSettingForm* form = Construct(device);
  // The failure is set after Construct, so construction reads EEPROM normally and only the read
  // made when the About page shows fails.
  if (c.readFails) Fail("EEPROM");
  // The mark is placed after construction, so construction's writes are not counted.
  Mark();
  form->PageControl1->ActivePage = form->AboutTabSheet;
  form->Show();
  EXPECT_EQ(WritesSinceMark(), c.writes);
}

INSTANTIATE_TEST_SUITE_P(Reads, AboutEepromTest,
                         ::testing::Values(EepromWriteBackCase{"Read", false, {{"EEPROM", 1}}},
                                           EepromWriteBackCase{"ReadFails", true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The serial driver's own controller: its resolution, COM number and detected rate.
TEST_F(AboutTest, TheSimulatedVegaShowsItsPortAndRate) {
  KorvantaDevice* device = OpenSimulatedVega(3);
  // Both start at 0, so the EXPECT_NE checks below prove the reads filled them in.
  DWORD bits = 0, rate = 0;
  TDeviceSettingForm* form = nullptr;
  {
    // Reading BaudRate sets the port up and detects the rate on the platform clock.
    MovingClock clock(rig());
    form = Construct(device);
    form->PageControl1->ActivePage = form->AboutTabSheet;
    form->Show();
    // getParameter is expected to return 1 on success.
    ASSERT_EQ(device->getParameter("ADCBits", &bits), 1);
    ASSERT_EQ(device->getParameter("BaudRate", &rate), 1);
  }
  EXPECT_NE(bits, 0u);
  EXPECT_NE(rate, 0u);
  // OpenSimulatedVega(3) is the source of COM3; the bits and rate are taken from what the device
  // reported, not fixed in advance.
  EXPECT_EQ(form->DeviceName->Caption,
            Format("Korvanta Vega RS232 (%d-bit) [COM3@%dbps]", static_cast<int>(bits), static_cast<int>(rate)));
  EXPECT_NE(form->FirmwareVersion->Caption, "Unknown");
}

}  // namespace
}  // namespace kvpaneltest
