// Fuzz target: the byte-to-report path of one controller family (KV_FUZZ_FAMILY, the family's index:
// 0 Atik, 1 Ross, 2 Vega, 3 Lyra, 4 Nash). Random bytes arrive through the driver's read loop, one
// one-byte read at a time, as a serial port delivers them: parsed by KvParseByte, complete packets
// handed on to touch processing, the transform, click emulation, contact tracking and delivery to a
// mouse class callback or the HID report queue. Built with KV_FUZZ_STRAIGHT, the bytes skip the read
// requests and go straight to the parser as the read completion hands them on (many more inputs a
// second on the same parsing and hand-on). The drivers and devices are set up once per process; each
// input gets a fresh extension.
//
// Input: byte 0 chooses the set-up (bit 0 HID mode, bit 1 touch reports, bit 2 five sub-devices, bit 3
// a command awaited, byte 1 being its command byte, bit 4 the clock moves 10 ms after every sixth
// byte so that the timers run, bit 5 mouse emulation off); the rest is the byte stream.
//
// Checked besides crashes, leaks and undefined behaviour: the parser's counters stay within their
// buffers, every queued response is valid for the family, every delivered coordinate is a screen point
// (0 to 4096; mouse samples in 1/16 of it), every report has a known id, and the device leaves no pool
// block and no request behind.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "clock.h"
#include "fuzz_check.h"
#include "iomanager.h"
#include "kvcomtch.h"
#include "../tests/path_harness.h"
#include "sysroot.h"
#include "testing.h"

#ifndef KV_FUZZ_FAMILY
#error "KV_FUZZ_FAMILY names the family under test"
#endif

namespace {

constexpr USHORT kModelCodes[] = {KV_MODEL_CODE_ATIK, KV_MODEL_CODE_ROSS, KV_MODEL_CODE_VEGA, KV_MODEL_CODE_LYRA,
                                  KV_MODEL_CODE_NASH};
constexpr LONG kScreenMax = 4096;

enum : std::uint8_t {
  kHidMode = 0x01,
  kTouchReports = 0x02,
  kSubDevices = 0x04,
  kAwaitCommand = 0x08,
  kMoveClock = 0x10,
  kNoMouseEmulation = 0x20,
};

// The serial port below the device: completes the read loop's one-byte reads from the input.
struct Port {
  const std::uint8_t* next = nullptr;
  const std::uint8_t* end = nullptr;
  PIRP pending = nullptr;
};
Port g_port;

NTSTATUS PortRead(PDEVICE_OBJECT, PIRP irp) {
  IoMarkIrpPending(irp);
  g_port.pending = irp;
  return STATUS_PENDING;
}

NTSTATUS PortEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_READ] = PortRead;
  return STATUS_SUCCESS;
}

NTSTATUS TouchEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

#ifndef KV_FUZZ_STRAIGHT
// Completes the pending read with a byte (or, with none, as cancelled: the loop ends).
void CompleteRead(const std::uint8_t* byte) {
  PIRP irp = std::exchange(g_port.pending, nullptr);
  KV_FUZZ_CHECK(irp != nullptr, "the read loop keeps one read pending");
  kvtest::CompleteLoopRead(irp, byte);
}
#endif

void CheckScreenPoint(LONG x, LONG y, const char* what) {
  KV_FUZZ_CHECK(x >= 0 && x <= kScreenMax && y >= 0 && y <= kScreenMax, "%s at (%ld, %ld)", what,
                static_cast<long>(x), static_cast<long>(y));
}

// The mouse class: checks each absolute sample (the driver hands screen points scaled by 16).
VOID MouseService(PDEVICE_OBJECT, PMOUSE_INPUT_DATA start, PMOUSE_INPUT_DATA end, PULONG consumed) {
  for (PMOUSE_INPUT_DATA data = start; data != end; ++data) {
    if (data->Flags & MOUSE_MOVE_ABSOLUTE) CheckScreenPoint(data->LastX >> 4, data->LastY >> 4, "mouse sample");
  }
  *consumed = static_cast<ULONG>(end - start);
}

// The HID class's reader: takes and checks every queued report.
void DrainReports(PKV_REPORT_QUEUE queue) {
  for (;;) {
    PKV_REPORT_RECORD record = kvtest::TakeQueuedReport(queue);
    if (!record) return;
    const UCHAR id = record->Report[0];
    KV_FUZZ_CHECK(id == KV_REPORT_ID_MOUSE || id == KV_REPORT_ID_DIGITIZER || id == KV_REPORT_ID_TOUCH,
                  "report id %u", id);
    const LONG x = record->Report[2] | (record->Report[3] << 8);
    const LONG y = record->Report[4] | (record->Report[5] << 8);
    CheckScreenPoint(x, y, "report");
    KvFreeReport(record);
  }
}

void CheckParserState(const KV_DEVICE_EXTENSION& e) {
  const ULONG frame = KvFrameLength(KvGetFamily(&e));
  KV_FUZZ_CHECK(e.CurrentSample.ByteCount < frame, "byte count %lu", static_cast<unsigned long>(e.CurrentSample.ByteCount));
  KV_FUZZ_CHECK(e.InResponse <= 1, "InResponse %u", e.InResponse);
  KV_FUZZ_CHECK(e.ResponseCount >= 0 && e.ResponseCount < static_cast<LONG>(frame), "response count %ld",
                static_cast<long>(e.ResponseCount));
  KV_FUZZ_CHECK(e.CurrentSample.ContactId < KV_CONTACT_RECORDS, "contact id %lu",
                static_cast<unsigned long>(e.CurrentSample.ContactId));
  KV_FUZZ_CHECK(e.ResponseQueueDepth <= KV_RESPONSE_QUEUE_LIMIT, "response queue depth %lu",
                static_cast<unsigned long>(e.ResponseQueueDepth));
}

// Every queued response is one the family's validation accepts.
void CheckResponses(PKV_DEVICE_EXTENSION e) {
  while (PKV_RESPONSE response = KvPopResponse(e)) {
    KV_FUZZ_CHECK(KvValidateResponse(e, response->Bytes), "queued response %02X %02X %02X %02X %02X %02X",
                  response->Bytes[0], response->Bytes[1], response->Bytes[2], response->Bytes[3], response->Bytes[4],
                  response->Bytes[5]);
    ExFreePoolWithTag(response, KV_POOL_TAG);
  }
}

// The drivers and devices of the process, loaded and created once: each input only gets a fresh
// extension attached to them.
struct Devices {
  PDRIVER_OBJECT portDriver = nullptr;
  PDRIVER_OBJECT touchDriver = nullptr;
  PDEVICE_OBJECT port = nullptr;
  PDEVICE_OBJECT fdo = nullptr;
  PDEVICE_OBJECT mouseClass = nullptr;

  Devices() {
    kvplat::km::LoadDriver(PortEntry, u"kvfuzzport", &portDriver);
    kvplat::km::LoadDriver(TouchEntry, u"kvComTch", &touchDriver);
    IoCreateDevice(portDriver, 0, nullptr, FILE_DEVICE_SERIAL_PORT, 0, FALSE, &port);
    port->Flags &= ~DO_DEVICE_INITIALIZING;
    IoCreateDevice(touchDriver, 0, nullptr, FILE_DEVICE_MOUSE, 0, FALSE, &fdo);
    IoCreateDevice(touchDriver, 0, nullptr, FILE_DEVICE_MOUSE, 0, FALSE, &mouseClass);
  }
};

#ifdef KV_FUZZ_STRAIGHT
// The bytes straight to the parser, as the read completion hands each one on: at DISPATCH_LEVEL under
// SampleLock, a complete packet handed on.
void BeginBytes(KV_DEVICE_EXTENSION& e) { e.Started = 1; }
void DeliverByte(KV_DEVICE_EXTENSION& e, std::uint8_t byte) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&e.SampleLock, &oldIrql);
  if (KvParseByte(&e, &e.CurrentSample, byte)) KvHandOnPacket(&e);
  KeReleaseSpinLock(&e.SampleLock, oldIrql);
}
void EndBytes(KV_DEVICE_EXTENSION&) {}
#else
// The bytes through the read loop, one completed read each.
void BeginBytes(KV_DEVICE_EXTENSION& e) {
  g_port = {};
  KvStartReadLoop(&e);
}
void DeliverByte(KV_DEVICE_EXTENSION&, std::uint8_t byte) { CompleteRead(&byte); }
void EndBytes(KV_DEVICE_EXTENSION&) { CompleteRead(nullptr); }
#endif

void Feed(KV_DEVICE_EXTENSION& e, const std::uint8_t* data, std::size_t size, std::uint8_t setup,
          kvplat::ScopedVirtualClock& clock) {
  BeginBytes(e);
  for (std::size_t i = 0; i < size; ++i) {
    DeliverByte(e, data[i]);
    CheckParserState(e);
    DrainReports(&e.ReportQueue);
    if ((setup & kMoveClock) && i % 6 == 5) {
      clock.AdvanceMs(10);
      DrainReports(&e.ReportQueue);
    }
  }
  EndBytes(e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kvplat::ScopedSystemRoot root;
  static Devices devices;
  if (size < 2) return 0;
  const std::uint8_t setup = data[0];
  const std::uint8_t awaited = data[1];
  data += 2;
  size -= 2;

  static const auto extension = std::make_unique<KV_DEVICE_EXTENSION>();
  kvplat::ScopedVirtualClock clock;
  KV_DEVICE_EXTENSION* const e = extension.get();
  kvtest::ResetPathExtension(e);
  e->ModelCode = kModelCodes[KV_FUZZ_FAMILY];
  e->HidMode = (setup & kHidMode) ? 1 : 0;
  e->TouchReporting = (setup & kTouchReports) ? 1 : 0;
  if (setup & kSubDevices) e->DriverFlags |= KV_DRIVER_FLAG_SUB_DEVICES;
  if (setup & kNoMouseEmulation) e->OperationMode = 0;
  e->MouseConnectData.ClassDeviceObject = devices.mouseClass;
  e->MouseConnectData.ClassService = reinterpret_cast<PVOID>(&MouseService);
  e->MouseConnected = 1;
  if (setup & kAwaitCommand) e->AwaitedCommand = awaited;
  e->LowerDevice = IoAttachDeviceToDeviceStack(devices.fdo, devices.port);
  IoInitializeRemoveLock(&e->RemoveLock, KV_POOL_TAG, 0, 0);
  KeInitializeSpinLock(&e->ReadStopLock);
  KeInitializeEvent(&e->ReadStopped, SynchronizationEvent, FALSE);
#ifndef KV_FUZZ_STRAIGHT
  e->ReadIrp = IoAllocateIrp(devices.fdo->StackSize, FALSE);  // the straight twin sends no read
#endif
  e->RunState = KV_RUN_RUNNING;

  Feed(*e, data, size, setup, clock);
  CheckResponses(e);

  KvStopDevice(e, nullptr);
  KvCancelAutoRepeat(e);
  KvCancelTouchTimers(e);
  KvFailPendingWaits(e);
  KvCancelContactTimers(e);
  KeFlushQueuedDpcs();
  KvFlushResponses(e);
  DrainReports(&e->ReportQueue);
  KvFreeContacts(e);
#ifndef KV_FUZZ_STRAIGHT
  IoFreeIrp(e->ReadIrp);
#endif
  IoDetachDevice(devices.port);
  KV_FUZZ_CHECK(kvplat::km::LivePoolBlocks(KV_POOL_TAG) == 0, "%zu pool blocks left",
                kvplat::km::LivePoolBlocks(KV_POOL_TAG));
  KV_FUZZ_CHECK(kvplat::km::LiveIrps() == 0, "%zu requests left", kvplat::km::LiveIrps());
  kvplat::km::ResetForTest();
  return 0;
}
