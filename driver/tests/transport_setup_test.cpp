// The transport's port routines, port setup and restore, and baud-rate detection, against a simulated
// controller through the serial port and enumerator stand-ins.
#include <string>
#include <vector>

#include "transport_fixture.h"

namespace {

using kvtest::TransportTest;

// ---- Port name ------------------------------------------------------------------------------------

struct NameCase {
  const char16_t* name;
  bool accepted;
  ULONG number;
};

const NameCase kNames[] = {
    {u"COM3", true, 3},      {u"COM12", true, 12},  {u"COM9999", true, 9999}, {u"COM", false, 0},
    {u"COM0", false, 0},     {u"COM12345", false, 0}, {u"COM1x", false, 0},   {u"com3", false, 0},
    {u"LPT1", false, 0},     {u"COM-1", false, 0},  {u"", false, 0},
};

// Each name is copied into a zeroed 64-character buffer, so it is always terminated; number starts
// at 77 so a refused name can be shown to leave it untouched, and the streamed length tells which
// case failed (the empty name gives 0).
TEST(TransportComName, OnlyComAndUpToFourDigitsAreAccepted) {
  for (const NameCase& c : kNames) {
    WCHAR buffer[64] = {};
    std::char_traits<char16_t>::copy(buffer, c.name, std::char_traits<char16_t>::length(c.name));
    ULONG number = 77;
    EXPECT_EQ(KvParseComName(buffer, 64, &number) != FALSE, c.accepted) << std::u16string(c.name).size();
    EXPECT_EQ(number, c.accepted ? c.number : 77u);
  }
}

// The same characters are refused when the buffer holds no terminator within its stated length of
// 5, and accepted once a sixth element of 0 is added.
TEST(TransportComName, AnUnterminatedBufferIsRefused) {
  const WCHAR full[5] = {u'C', u'O', u'M', u'1', u'2'};
  ULONG number = 0;
  EXPECT_FALSE(KvParseComName(full, 5, &number));
  const WCHAR terminated[6] = {u'C', u'O', u'M', u'1', u'2', 0};
  EXPECT_TRUE(KvParseComName(terminated, 6, &number));
  EXPECT_EQ(number, 12u);
}

// Build puts the stack on COM12, so the number can only have come from the port name the
// enumerator reports.
TEST_F(TransportTest, ComNumberComesFromTheEnumeratorsPortName) {
  Build(kvsim::ControllerConfig::For(kvsim::Family::Vega), {}, 12);
  ULONG number = 0;
  EXPECT_EQ(KvGetComNumber(&ext(), &number), STATUS_SUCCESS);
  EXPECT_EQ(number, 12u);
}

// With the port name unanswered the call fails and the caller's 0 is left as it was.
TEST_F(TransportTest, ComNumberStaysWhenThePortNameIsNotAnswered) {
  kvplat::serial::ControllerPdoConfig pdo;
  pdo.answerPortName = false;
  Build(kvsim::ControllerConfig::For(kvsim::Family::Vega), pdo);
  ULONG number = 0;
  EXPECT_FALSE(NT_SUCCESS(KvGetComNumber(&ext(), &number)));
  EXPECT_EQ(number, 0u);
}

// ---- FIFO -------------------------------------------------------------------------------------------

TEST_F(TransportTest, FifoControlByteFollowsTheSetting) {
  // The port must be open for KvSetFifoControl to reach it; each case checks the computed byte and
  // the byte the port then holds.
  Build(kvsim::ControllerConfig::For(kvsim::Family::Vega));
  Open();
  const struct {
    ULONG setting;
    UCHAR control;
  } cases[] = {{0, 0xC0}, {1, 0x01}, {3, 0x01}, {4, 0x41}, {7, 0x41}, {8, 0x81},
               {13, 0x81}, {14, 0xC1}, {255, 0xC1}, {0x104, 0x41}};
  // By the table, 0 gives 0xC0, 1 to 3 give 0x01, 4 to 7 give 0x41, 8 to 13 give 0x81, and 14 up
  // to 255 give 0xC1; 0x104 gives 0x41, the same as 4.
  for (const auto& c : cases) {
    EXPECT_EQ(KvFifoControlByte(c.setting), c.control) << c.setting;
    EXPECT_EQ(KvSetFifoControl(&ext(), c.setting), STATUS_SUCCESS);
    EXPECT_EQ(Port().FifoControl(), c.control) << c.setting;
  }
}

// ---- Setup and restore ------------------------------------------------------------------------------

bool SameTimeouts(const SERIAL_TIMEOUTS& a, const SERIAL_TIMEOUTS& b) {
  return a.ReadIntervalTimeout == b.ReadIntervalTimeout && a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
         a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
         a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
         a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

bool SameHandFlow(const SERIAL_HANDFLOW& a, const SERIAL_HANDFLOW& b) {
  return a.ControlHandShake == b.ControlHandShake && a.FlowReplace == b.FlowReplace && a.XonLimit == b.XonLimit &&
         a.XoffLimit == b.XoffLimit;
}

// The parameter is whether the filter refuses the internal basic-settings and restore requests.
class TransportSetup : public TransportTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Settings of the port's own, as another program left them.
  void GivePortSettings(SERIAL_TIMEOUTS timeouts, SERIAL_HANDFLOW handFlow) {
    // One event and status block serve both requests, which are sent one after the other.
    KEVENT event;
    IO_STATUS_BLOCK status{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    ASSERT_EQ(KvSendIoctlSync(FALSE, IOCTL_SERIAL_SET_TIMEOUTS, ext().LowerDevice, &event, &status, &timeouts,
                              sizeof(timeouts), nullptr, 0),
              STATUS_SUCCESS);
    ASSERT_EQ(KvSendIoctlSync(FALSE, IOCTL_SERIAL_SET_HANDFLOW, ext().LowerDevice, &event, &status, &handFlow,
                              sizeof(handFlow), nullptr, 0),
              STATUS_SUCCESS);
  }
};

// When the basic-settings request is refused, the setup must ask for the timeouts and hand-flow
// one by one, so those GET requests appear only in the refusing run; either way the close restores
// the same saved settings.
TEST_P(TransportSetup, SetsThePortUpAndPutsTheFirstSettingsOfTheOpenBack) {
  const bool refuses = GetParam();
  Build(kvsim::ControllerConfig::For(kvsim::Family::Vega));
  // Set after Build, which resets nothing here, and before Open, so every settings request of the
  // setup and close passes through it.
  kvtest::Filter().refuseBasic = refuses;
  Open();
  // Values that differ from anything the setup writes, so the restore on close can be told apart.
  const SERIAL_TIMEOUTS original{5, 6, 7, 8, 9};
  const SERIAL_HANDFLOW originalFlow{SERIAL_DTR_CONTROL, SERIAL_AUTO_RECEIVE, 10, 20};
  GivePortSettings(original, originalFlow);

  EXPECT_TRUE(SetUpPort());
  // After setup: all-zero timeouts, DTR and RTS control with zero limits, no wait mask, FIFO byte
  // 0x41, 8 data bits, no parity, one stop bit, 19200 baud.
  EXPECT_TRUE(SameTimeouts(Port().Timeouts(), SERIAL_TIMEOUTS{}));
  EXPECT_TRUE(SameHandFlow(Port().HandFlow(), SERIAL_HANDFLOW{SERIAL_DTR_CONTROL, SERIAL_RTS_CONTROL, 0, 0}));
  EXPECT_EQ(Port().WaitMask(), 0u);
  EXPECT_EQ(Port().FifoControl(), 0x41u);
  const SERIAL_LINE_CONTROL line = Port().LineControl();
  EXPECT_EQ(line.WordLength, 8);
  EXPECT_EQ(line.Parity, NO_PARITY);
  EXPECT_EQ(line.StopBits, STOP_BIT_1);
  EXPECT_EQ(Port().BaudRate(), 19200u);
  const std::vector<ULONG> codes = Port().IoctlCodes();
  const bool askedPieces = std::find(codes.begin(), codes.end(), IOCTL_SERIAL_GET_TIMEOUTS) != codes.end() &&
                           std::find(codes.begin(), codes.end(), IOCTL_SERIAL_GET_HANDFLOW) != codes.end();
  EXPECT_EQ(askedPieces, refuses);

  // A later setup of the same open (a BaudRate read) keeps the port's own settings.
  GivePortSettings({1, 1, 1, 1, 1}, {0, 0, 1, 1});
  EXPECT_TRUE(SetUpPort());

  EXPECT_EQ(KvCloseComPort(&ext(), closeIrp_), STATUS_SUCCESS);
  // Cleared because the port is now closed, so TearDown does not close it a second time.
  open_ = false;
  EXPECT_FALSE(Port().IsOpen());
  EXPECT_TRUE(SameTimeouts(Port().Timeouts(), original));
  EXPECT_TRUE(SameHandFlow(Port().HandFlow(), originalFlow));

  // The next open saves what the port has then.
  Open();
  // A fresh open saves again: KvRestorePortSettings, without closing, brings back second rather
  // than original.
  const SERIAL_TIMEOUTS second{50, 0, 0, 0, 0};
  GivePortSettings(second, originalFlow);
  EXPECT_TRUE(SetUpPort());
  KvRestorePortSettings(&ext());
  EXPECT_TRUE(SameTimeouts(Port().Timeouts(), second));
}

INSTANTIATE_TEST_SUITE_P(Port, TransportSetup, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "RefusingBasicSettings" : "WithBasicSettings"; });

// A close given no request only puts the saved settings back; the port stays open and open_ stays
// set, so TearDown closes it.
TEST_F(TransportTest, CloseWithoutARequestOnlyRestores) {
  Build(kvsim::ControllerConfig::For(kvsim::Family::Vega));
  Open();
  EXPECT_TRUE(SetUpPort());
  EXPECT_EQ(KvCloseComPort(&ext(), nullptr), STATUS_SUCCESS);
  EXPECT_TRUE(Port().IsOpen());
}

// ---- Baud-rate detection -------------------------------------------------------------------------------

struct BaudCase {
  const char* name;
  kvsim::Family family;    // the controller behind the port
  std::uint32_t controllerBaud;
  USHORT driverModel;      // what the driver takes the device for (0: the controller's family)
  ULONG previousRate;      // BaudRate before the detection
  BOOLEAN detected;
  ULONG rate;
  const char* logLine;     // nullptr: none
  bool probes;             // commands were written
};

// The Atik cases with a Vega model code make the driver probe a controller that never answers: it
// then keeps the earlier BaudRate, or 19200 when that was 0, and SetUpPort returns FALSE. Atik and
// Ross under their own codes are set to 38400 with no write at all.
const BaudCase kBaudCases[] = {
    {"VegaAt19200", kvsim::Family::Vega, 19200, 0, 0, TRUE, 19200, "Detected baud rate : 19200\r\n", true},
    {"VegaAt9600", kvsim::Family::Vega, 9600, 0, 0, TRUE, 9600, "Detected baud rate : 9600\r\n", true},
    {"NoneAnsweringFirstTime", kvsim::Family::Atik, 38400, KV_MODEL_CODE_VEGA, 0, FALSE, 19200,
     "Using default baud rate : 19200\r\n", true},
    {"NoneAnsweringKeepsTheEarlierRate", kvsim::Family::Atik, 38400, KV_MODEL_CODE_VEGA, 9600, FALSE, 9600,
     "Using default baud rate : 9600\r\n", true},
    {"AtikWithoutProbing", kvsim::Family::Atik, 38400, 0, 0, TRUE, 38400, nullptr, false},
    {"RossWithoutProbing", kvsim::Family::Ross, 38400, 0, 0, TRUE, 38400, nullptr, false},
};

class TransportBaud : public TransportTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(TransportBaud, DetectsTheRate) {
  const BaudCase& c = GetParam();
  auto controller = kvsim::ControllerConfig::For(c.family);
  controller.baud = c.controllerBaud;
  Build(controller, {}, 3, c.driverModel);
  // Level 1 makes the driver write the log lines that DriverLogText reads back.
  ext().DbgLevel = 1;
  ext().BaudRate = c.previousRate;
  Open();
  // Drops the requests of the open, so only the detection's writes are counted.
  Port().ClearRequests();

  EXPECT_EQ(SetUpPort(), c.detected);
  EXPECT_EQ(ext().BaudRate, c.rate);
  EXPECT_EQ(Port().BaudRate(), c.rate);
  // The default enumerator answers the fixed-rate query, so BusAnswered is 1 whether or not the
  // rate was detected.
  EXPECT_EQ(ext().BusAnswered, 1);
  if (c.detected) {
    EXPECT_TRUE(SameTimeouts(Port().Timeouts(), SERIAL_TIMEOUTS{}));
  }
  const std::string log = kvtest::DriverLogText();
  if (c.logLine) {
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
  }
  bool wrote = false;
  for (const auto& request : Port().Requests()) wrote |= request.major == IRP_MJ_WRITE;
  EXPECT_EQ(wrote, c.probes);
}

INSTANTIATE_TEST_SUITE_P(Controllers, TransportBaud, ::testing::ValuesIn(kBaudCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, FixedRateFromTheEnumerator) {
  kvplat::serial::ControllerPdoConfig pdo;
  pdo.baudRateFixed = 1u;
  pdo.baudRate = 9600u;
  auto controller = kvsim::ControllerConfig::For(kvsim::Family::Vega);
  controller.baud = 9600;
  Build(controller, pdo);
  ext().DbgLevel = 1;
  Open();
  Port().ClearRequests();

  // A fixed rate makes SetUpPort return FALSE, as for no detection, yet 9600 is applied and logged
  // and end commands are still written.
  EXPECT_FALSE(SetUpPort());
  EXPECT_EQ(ext().BaudRate, 9600u);
  EXPECT_EQ(Port().BaudRate(), 9600u);
  EXPECT_EQ(ext().BusAnswered, 1);
  EXPECT_NE(kvtest::DriverLogText().find("Using fixed baud rate : 9600\r\n"), std::string::npos);
  int writes = 0;
  for (const auto& request : Port().Requests()) writes += request.major == IRP_MJ_WRITE;
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, 3 * 2 * 2);  // up to three end commands, each of two attempts, a resync byte at most
}

// Covers the enumerator reporting a fixed rate without giving one, so the rate is looked for under
// the services key kvBusScan\parameters\COM<n>.
struct FallbackCase {
  const char* name;
  bool answerPortName;
  int stored;        // 0: no value; 1: REG_DWORD 9600; 2: a REG_SZ
  ULONG rate;
  bool keysCreated;
};

// ValueMissing expects the key to exist afterwards, so the query itself creates the key path when
// the port number is known; NoPortName creates nothing, and a REG_SZ value is ignored, leaving
// 19200.
const FallbackCase kFallbacks[] = {
    {"ValueMissing", true, 0, 19200, true},
    {"ValueStored", true, 1, 9600, true},
    {"ValueNotADword", true, 2, 19200, true},
    {"NoPortName", false, 0, 19200, false},
};

class TransportFallback : public TransportTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(TransportFallback, FixedRateFromTheEnumeratorsKey) {
  const FallbackCase& c = GetParam();
  kvplat::serial::ControllerPdoConfig pdo;
  pdo.baudRateFixed = 1u;
  pdo.baudRate = std::nullopt;
  pdo.answerPortName = c.answerPortName;
  Build(kvsim::ControllerConfig::For(kvsim::Family::Vega), pdo);
  const WCHAR* key = u"kvBusScan\\parameters\\COM3";
  // The parent keys are created one level at a time before the value is written.
  if (c.stored == 1) {
    ULONG rate = 9600;
    ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvBusScan")), STATUS_SUCCESS);
    ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvBusScan\\parameters")), STATUS_SUCCESS);
    ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(key)), STATUS_SUCCESS);
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, key, u"BaudRate", REG_DWORD, &rate, sizeof(rate)),
              STATUS_SUCCESS);
  } else if (c.stored == 2) {
    ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvBusScan")), STATUS_SUCCESS);
    ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(u"kvBusScan\\parameters")), STATUS_SUCCESS);
    ASSERT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(key)), STATUS_SUCCESS);
    const WCHAR text[] = u"9600";
    ASSERT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_SERVICES, key, u"BaudRate", REG_SZ, const_cast<WCHAR*>(text),
                                    sizeof(text)),
              STATUS_SUCCESS);
  }
  Open();

  // Preset to 19200 so the cases that find no DWORD show the rate left as it was.
  ULONG rate = 19200;
  // The query succeeds exactly when the port name, and so the COM number for the key, is known.
  EXPECT_EQ(KvQueryBusBaudRate(&ext(), &rate) != FALSE, c.answerPortName);
  EXPECT_EQ(rate, c.rate);
  EXPECT_EQ(NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_SERVICES, const_cast<PWSTR>(key))), c.keysCreated);

  // Each case ends with the found rate or 19200 applied to the port, and SetUpPort returns FALSE
  // as for any fixed rate.
  EXPECT_FALSE(SetUpPort());
  EXPECT_EQ(ext().BaudRate, c.rate);
  EXPECT_EQ(Port().BaudRate(), c.rate);
}

INSTANTIATE_TEST_SUITE_P(Registry, TransportFallback, ::testing::ValuesIn(kFallbacks),
                         [](const auto& info) { return std::string(info.param.name); });

// An enumerator that does not answer the fixed-rate query leaves BusAnswered at 0, and the
// detection runs as usual, settling on 19200.
TEST_F(TransportTest, EnumeratorNotAnsweringTheFixedRateMeansNotFixed) {
  kvplat::serial::ControllerPdoConfig pdo;
  pdo.baudRateFixed = std::nullopt;
  Build(kvsim::ControllerConfig::For(kvsim::Family::Vega), pdo);
  Open();
  EXPECT_TRUE(SetUpPort());
  EXPECT_EQ(ext().BusAnswered, 0);
  EXPECT_EQ(ext().BaudRate, 19200u);
  ULONG fixed = 5;
  // The failed query leaves the caller's 5 untouched.
  EXPECT_FALSE(KvQueryBaudFixed(&ext(), &fixed));
  EXPECT_EQ(fixed, 5u);
}

// ---- Writes and polled reads ---------------------------------------------------------------------------

TEST_F(TransportTest, CommandsRunOverThePortWithoutTheReadLoop) {
  Build(kvsim::ControllerConfig::For(kvsim::Family::Vega));
  Open();
  ASSERT_TRUE(SetUpPort());
  // KvCmdEnd runs on a worker while the clock moves, and gets its answer without StartLoop ever
  // being called.
  const BOOLEAN answered = kvtest::RunOnWorker(clock(), [this] { return KvCmdEnd(&ext()); });
  EXPECT_TRUE(answered);
}

TEST_F(TransportTest, AStalledWriteIsCancelledAfterTheCommandTimeout) {
  Build(kvsim::ControllerConfig::For(kvsim::Family::Vega));
  Open();
  // The write never completes by itself; with the clock moving under RunOnWorker, KvWritePort
  // cancels it once the command timeout passes and returns STATUS_CANCELLED.
  Port().SetWritesStall(true);
  const UCHAR frame[2] = {1, 2};
  const NTSTATUS status = kvtest::RunOnWorker(clock(), [&] { return KvWritePort(&ext(), frame, 2); });
  EXPECT_EQ(status, STATUS_CANCELLED);
  Port().SetWritesStall(false);
}

}  // namespace
