// Cost of the read loop per byte: each byte of a recorded Vega stroke arrives through a one-byte read
// on the reused read request that a lower device completes inside the call, so the loop reissues it
// from the same frame; the byte goes through the parser and the packet path as in the driver. Compare
// with the packet path's figure to see what the requests add. Bytes per second, and the packet figures
// of path_figures.h. The second run serves the controller as five sub-devices (DriverFlags 0x10),
// where only touching packets are processed and each re-arms the release timer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kvcomtch.h"
#include "../tests/path_harness.h"
#include "kvsim/controller.h"
#include "iomanager.h"
#include "path_figures.h"
#include "stroke.h"
#include "sysroot.h"

namespace {

// The lower device: serves reads from the stream; once it is used up, keeps the read pending.
struct FakePort {
  const std::vector<std::uint8_t>* stream = nullptr;
  std::size_t next = 0;
  PIRP pending = nullptr;
};
FakePort g_port;

NTSTATUS FakePortDispatch(PDEVICE_OBJECT, PIRP irp) {
  if (g_port.next < g_port.stream->size()) {
    *static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer) = (*g_port.stream)[g_port.next++];
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 1;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  IoMarkIrpPending(irp);
  g_port.pending = irp;
  return STATUS_PENDING;
}

NTSTATUS FakePortEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->MajorFunction[IRP_MJ_READ] = FakePortDispatch;
  return STATUS_SUCCESS;
}

NTSTATUS TouchEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

void BM_ReadLoop(benchmark::State& state) {
  kvplat::ScopedSystemRoot root;
  PDRIVER_OBJECT portDriver = nullptr;
  PDRIVER_OBJECT touchDriver = nullptr;
  PDEVICE_OBJECT port = nullptr;
  PDEVICE_OBJECT fdo = nullptr;
  kvplat::km::LoadDriver(FakePortEntry, u"kvbenchport", &portDriver);
  kvplat::km::LoadDriver(TouchEntry, u"kvcomtch", &touchDriver);
  IoCreateDevice(portDriver, 0, nullptr, FILE_DEVICE_SERIAL_PORT, 0, FALSE, &port);
  port->Flags &= ~DO_DEVICE_INITIALIZING;
  IoCreateDevice(touchDriver, 0, nullptr, FILE_DEVICE_MOUSE, 0, FALSE, &fdo);

  auto e = kvtest::NewPathExtension();
  e->ModelCode = kvsim::FamilyModelCode(kvsim::Family::Vega);
  if (state.range(0)) e->DriverFlags |= KV_DRIVER_FLAG_SUB_DEVICES;
  e->LowerDevice = IoAttachDeviceToDeviceStack(fdo, port);
  IoInitializeRemoveLock(&e->RemoveLock, KV_POOL_TAG, 0, 0);
  KeInitializeSpinLock(&e->ReadStopLock);
  KeInitializeEvent(&e->ReadStopped, SynchronizationEvent, FALSE);
  e->ReadIrp = IoAllocateIrp(fdo->StackSize, FALSE);
  e->RunState = KV_RUN_RUNNING;

  const std::vector<std::uint8_t> stream = RecordStroke(kvsim::Family::Vega, 500);
  const std::vector<std::uint8_t> none;
  g_port = {&none, 0, nullptr};
  KvStartReadLoop(e.get());

  std::int64_t packetsPerStroke = 0;
  {
    auto counter = std::make_unique<KV_DEVICE_EXTENSION>();
    counter->ModelCode = e->ModelCode;
    for (std::uint8_t byte : stream) packetsPerStroke += KvParseByte(counter.get(), &counter->CurrentSample, byte);
  }
  kvbench::LoopTimer timer;
  timer.Start();
  for (auto _ : state) {
    // The pending read completes with the first byte; the rest complete inside the loop's calls.
    g_port.stream = &stream;
    g_port.next = 1;
    kvtest::CompleteLoopRead(std::exchange(g_port.pending, nullptr), &stream[0]);
  }
  timer.Stop();
  const std::int64_t packets = static_cast<std::int64_t>(state.iterations()) * packetsPerStroke;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  kvbench::SetPathFigures(state, kvsim::Family::Vega, timer.NsPer(packets), stream);

  // The fake port has no cancel routine: the pending read ends the loop as cancelled reads do.
  kvtest::CompleteLoopRead(std::exchange(g_port.pending, nullptr), nullptr);
  KvStopDevice(e.get(), nullptr);
  KvCancelAutoRepeat(e.get());
  KvCancelTouchTimers(e.get());
  KvFailPendingWaits(e.get());
  KeFlushQueuedDpcs();
  KvFlushResponses(e.get());
  KvFreeContacts(e.get());
  IoFreeIrp(e->ReadIrp);
  IoDetachDevice(port);
  IoDeleteDevice(fdo);
  IoDeleteDevice(port);
  kvplat::km::UnloadDriver(touchDriver);
  kvplat::km::UnloadDriver(portDriver);
}

}  // namespace

BENCHMARK(BM_ReadLoop)->ArgName("subdevices")->Arg(0)->Arg(1);
