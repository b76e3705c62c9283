// The I/O manager with the test drivers: PnP sequences, forwarding, pending and cancel, the remove lock,
// deleted named devices, device interfaces and properties, and the misuse checks.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "iomanager.h"
#include "km_fixture.h"
#include "speaker.h"
#include "test_drivers.h"

namespace kvplat::km {
namespace {

using kvtest::Log;

// Each test gets the test bus driver and function driver loaded and one bus-created PDO, but no
// started stack. Tests that need the function device call Start().
class IoTest : public KmTest {
 protected:
  void SetUp() override {
    KmTest::SetUp();
    ASSERT_EQ(LoadDriver(kvtest::BusDriverEntry, u"kvTestBus", &bus_), STATUS_SUCCESS);
    ASSERT_EQ(LoadDriver(kvtest::FunctionDriverEntry, u"kvTestFn", &driver_), STATUS_SUCCESS);
    pdo_ = kvtest::CreatePdo(bus_, u"SERENUM\\KVT0001\\5&1A2B&0&0000");
    ASSERT_NE(pdo_, nullptr);
    // Drops the log entries produced by loading and PDO creation, so each test's expectations see
    // only its own entries.
    Log().Take();
  }

  void TearDown() override {
    // Removes the stack only if a function device is still attached, since many tests already
    // removed it. The PDO is then deleted before the drivers that own it are unloaded.
    if (kvtest::FunctionDeviceOf(pdo_)) RemoveDevice(pdo_);
    IoDeleteDevice(pdo_);
    UnloadDriver(driver_);
    UnloadDriver(bus_);
    // Any IRP a test allocated and did not free fails the test here.
    EXPECT_EQ(LiveIrps(), 0u);
    KmTest::TearDown();
  }

  // Starts the stack and forgets the log of it.
  PDEVICE_OBJECT Start() {
    EXPECT_EQ(StartDevice(pdo_, driver_), STATUS_SUCCESS);
    Log().Take();
    return kvtest::FunctionDeviceOf(pdo_);
  }

  // On failure the expectation is recorded and nullptr is returned, so callers should not assume a
  // file object.
  PFILE_OBJECT Open(const std::u16string& name) {
    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(OpenDevice(name, &file), STATUS_SUCCESS);
    return file;
  }

  PDRIVER_OBJECT bus_ = nullptr;
  PDRIVER_OBJECT driver_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr;
};

// Five bytes sent with an output length of 8; the echoing tests expect Output() to hold exactly
// these five bytes back.
const std::vector<UCHAR> kPayload = {1, 2, 3, 4, 5};

TEST_F(IoTest, DriverEntryGetsTheServiceRegistryPath) {
  PDRIVER_OBJECT another;
  ASSERT_EQ(LoadDriver(kvtest::FunctionDriverEntry, u"kvComTch", &another), STATUS_SUCCESS);
  EXPECT_EQ(Log().Take(),
            std::vector<std::string>{"entry:\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\kvComTch"});
  PVOID extension = nullptr;
  int clientId;
  // The extension is keyed by the client id's address. A second allocation with the same key
  // collides, and a lookup under a different address (&extension) finds nothing.
  EXPECT_EQ(IoAllocateDriverObjectExtension(another, &clientId, 16, &extension), STATUS_SUCCESS);
  EXPECT_EQ(IoGetDriverObjectExtension(another, &clientId), extension);
  EXPECT_EQ(IoAllocateDriverObjectExtension(another, &clientId, 16, &extension), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(IoGetDriverObjectExtension(another, &extension), nullptr);
  UnloadDriver(another);
  EXPECT_EQ(Log().Take(), std::vector<std::string>{"unload"});
  // The pool blocks tagged "DrvX" are released by UnloadDriver, with no explicit free.
  EXPECT_EQ(LivePoolBlocks(PoolTag("DrvX")), 0u) << "extensions go with the driver";
}

TEST_F(IoTest, PlugAndPlaySequences) {
  struct Case {
    const char* name;
    std::vector<std::string> actions;
    std::vector<std::string> expected;
  };
  // Each entry in expected follows the last "clear". An "fdo:" entry before its "bus:" entry shows
  // the request passing from the function device down to the PDO. In the surprise case with a
  // handle, the "--" mark proves REMOVE arrives only after the handle's CLEANUP and CLOSE. Power
  // requests are logged by the function device only.
  const Case cases[] = {
      {"start",
       {"start"},
       {"fdo:START", "bus:START", "fdo:QUERY_CAPABILITIES", "bus:QUERY_CAPABILITIES", "fdo:QUERY_PNP_DEVICE_STATE",
        "bus:QUERY_PNP_DEVICE_STATE"}},
      {"stop, restart and orderly removal",
       {"start", "clear", "stop", "restart", "remove"},
       {"fdo:QUERY_STOP", "bus:QUERY_STOP", "fdo:STOP", "bus:STOP", "fdo:START", "bus:START", "fdo:QUERY_REMOVE",
        "bus:QUERY_REMOVE", "fdo:REMOVE", "bus:REMOVE"}},
      {"surprise removal without handles",
       {"start", "clear", "surprise"},
       {"fdo:SURPRISE_REMOVAL", "bus:SURPRISE_REMOVAL", "fdo:REMOVE", "bus:REMOVE"}},
      {"surprise removal waits for the last handle",
       {"start", "open", "clear", "surprise", "mark", "close"},
       {"fdo:SURPRISE_REMOVAL", "bus:SURPRISE_REMOVAL", "--", "fdo:CLEANUP", "fdo:CLOSE", "fdo:REMOVE", "bus:REMOVE"}},
      {"power", {"start", "clear", "D3", "D0"}, {"fdo:SET_POWER D3", "fdo:SET_POWER D0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PFILE_OBJECT file = nullptr;
    for (const std::string& action : c.actions) {
      if (action == "start") {
        EXPECT_EQ(StartDevice(pdo_, driver_), STATUS_SUCCESS);
      }
      if (action == "clear") Log().Take();
      if (action == "mark") Log().Add("--");
      if (action == "stop") {
        EXPECT_EQ(StopDevice(pdo_), STATUS_SUCCESS);
      }
      if (action == "restart") {
        EXPECT_EQ(RestartDevice(pdo_), STATUS_SUCCESS);
      }
      if (action == "remove") {
        EXPECT_EQ(RemoveDevice(pdo_), STATUS_SUCCESS);
      }
      if (action == "surprise") SurpriseRemoveDevice(pdo_);
      if (action == "open") file = Open(kvtest::InterfaceNameOf(kvtest::FunctionDeviceOf(pdo_)));
      if (action == "close") CloseDevice(file);
      if (action == "D3" || action == "D0") {
        const DEVICE_POWER_STATE state = action == "D3" ? PowerDeviceD3 : PowerDeviceD0;
        EXPECT_EQ(SetDevicePower(pdo_, state), STATUS_SUCCESS);
        EXPECT_EQ(RecordedDevicePowerState(kvtest::FunctionDeviceOf(pdo_)), state);
      }
    }
    EXPECT_EQ(Log().Take(), c.expected);
    // Removes whatever the script left so the next case starts with no function device, then
    // checks the test driver's "KVT2" allocations are all freed.
    if (kvtest::FunctionDeviceOf(pdo_)) RemoveDevice(pdo_);
    EXPECT_EQ(kvtest::FunctionDeviceOf(pdo_), nullptr);
    EXPECT_EQ(LivePoolBlocks(PoolTag("KVT2")), 0u);
    Log().Take();
  }
}

TEST_F(IoTest, DeviceInterfaceNameArrivalAndRemoval) {
  std::vector<std::pair<std::u16string, bool>> events;
  // The callback ignores other interface classes and records each arrival (true) or removal
  // (false) of the test interface's link.
  const int listener = AddInterfaceListener([&](const GUID& cls, const std::u16string& link, bool arrival) {
    if (cls == kvtest::kTestInterface) events.emplace_back(link, arrival);
  });
  PDEVICE_OBJECT fdo = Start();
  const std::u16string name = u"\\??\\SERENUM#KVT0001#5&1A2B&0&0000#{6a1c0f52-8e7b-4c3d-9f10-2b4e5d6c7a81}";
  EXPECT_EQ(kvtest::InterfaceNameOf(fdo), name);
  EXPECT_EQ(EnabledInterfaces(kvtest::kTestInterface), std::vector<std::u16string>{name});
  // The user-mode `\\?\` form of the same link resolves to the PDO.
  EXPECT_EQ(LookupDevice(u"\\\\?\\SERENUM#KVT0001#5&1A2B&0&0000#{6a1c0f52-8e7b-4c3d-9f10-2b4e5d6c7a81}"), pdo_);
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, name.c_str());
  // Enabling an interface that is already enabled reports STATUS_OBJECT_NAME_EXISTS rather than a
  // second arrival.
  EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_OBJECT_NAME_EXISTS);
  RemoveDevice(pdo_);
  EXPECT_TRUE(EnabledInterfaces(kvtest::kTestInterface).empty());
  const std::vector<std::pair<std::u16string, bool>> expected = {{name, true}, {name, false}};
  // Exactly one arrival and one removal were heard, the removal coming from RemoveDevice.
  EXPECT_EQ(events, expected);
  RemoveInterfaceListener(listener);

  UNICODE_STRING unknown;
  RtlInitUnicodeString(&unknown, u"\\??\\NOPE#{6a1c0f52-8e7b-4c3d-9f10-2b4e5d6c7a81}");
  EXPECT_EQ(IoSetDeviceInterfaceState(&unknown, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The test driver enables its interface in AddDevice; the PnP manager holds the interface back until the
// start request has completed, so that whoever hears of it finds a started device under its name.
TEST_F(IoTest, AnInterfaceEnabledInAddDeviceArrivesOnceTheStartCompleted) {
  struct Seen {
    bool started = false;     // the start request had reached the function driver
    bool listed = false;      // the interface was among the enabled ones
    bool resolves = false;    // its name opened the PDO's stack
  };
  std::vector<Seen> arrivals;
  const int listener = AddInterfaceListener([&](const GUID& cls, const std::u16string& link, bool arrival) {
    if (cls != kvtest::kTestInterface || !arrival) return;
    Seen seen;
    {
      // Holds the log's lock while scanning, so the entries are not read while they are being
      // changed.
      std::lock_guard guard(Log().lock);
      const auto& entries = Log().entries;
      seen.started = std::find(entries.begin(), entries.end(), "fdo:START") != entries.end();
    }
    const auto enabled = EnabledInterfaces(kvtest::kTestInterface);
    seen.listed = std::find(enabled.begin(), enabled.end(), link) != enabled.end();
    seen.resolves = LookupDevice(link) == pdo_;
    arrivals.push_back(seen);
  });
  Start();
  RemoveInterfaceListener(listener);
  // Exactly one arrival was heard, and by then the start had been logged, the link was listed and
  // it resolved to the PDO.
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_TRUE(arrivals[0].started);
  EXPECT_TRUE(arrivals[0].listed);
  EXPECT_TRUE(arrivals[0].resolves);
}

TEST_F(IoTest, DevicePropertyOfThePdo) {
  PDEVICE_OBJECT fdo = Start();
  struct Case {
    PDEVICE_OBJECT device;
    DEVICE_REGISTRY_PROPERTY property;
    ULONG bufferLength;
    NTSTATUS status;
    ULONG resultLength;
  };
  // The PDO's class name "Mouse" is 5 characters plus a terminator, 6 WCHARs = 12 bytes. The
  // required length is reported even when the 4-byte buffer is too small. A friendly name that was
  // never set is not found, and asking the FDO instead of the PDO is refused.
  const Case cases[] = {
      {pdo_, DevicePropertyClassName, 64, STATUS_SUCCESS, 12},
      {pdo_, DevicePropertyClassName, 4, STATUS_BUFFER_TOO_SMALL, 12},
      {pdo_, DevicePropertyFriendlyName, 64, STATUS_OBJECT_NAME_NOT_FOUND, 0},
      {fdo, DevicePropertyClassName, 64, STATUS_INVALID_DEVICE_REQUEST, 0},
  };
  for (const Case& c : cases) {
    WCHAR buffer[32] = {};
    ULONG length = 0;
    EXPECT_EQ(IoGetDeviceProperty(c.device, c.property, c.bufferLength, buffer, &length), c.status);
    EXPECT_EQ(length, c.resultLength);
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(std::u16string(buffer), u"Mouse");
    }
  }
}

TEST_F(IoTest, ForwardAndWaitWithMoreProcessingRequired) {
  // The FDO forwards the echo to the PDO and waits; the PDO answers at once (the completion routine runs at
  // PASSIVE_LEVEL on the sender) or from a timer DPC (at DISPATCH_LEVEL on the DPC thread).
  PDEVICE_OBJECT fdo = Start();
  PFILE_OBJECT file = Open(kvtest::InterfaceNameOf(fdo));
  auto request = SendDeviceIoControl(file, kvtest::IOCTL_TEST_FORWARD_WAIT, kPayload, 8);
  ASSERT_TRUE(request->Done());
  EXPECT_EQ(request->Status().Status, STATUS_SUCCESS);
  EXPECT_EQ(request->Output(), kPayload);
  // The PDO completed at once, so the completion routine ran on this thread at PASSIVE_LEVEL.
  EXPECT_EQ(Log().lastCompletionIrql, PASSIVE_LEVEL);

  // The lower device answers 10 ms later, from a DPC, while the FDO's dispatch routine waits on the
  // sender's thread.
  IoRequestPtr later;
  // The dispatch routine blocks until the lower device completes, so the request is sent from
  // another thread while this one drives the clock.
  std::thread sender([&] { later = SendDeviceIoControl(file, kvtest::IOCTL_TEST_FORWARD_WAIT_LATER, kPayload, 8); });
  // Waits until the bus driver holds the request and has armed its timer; advancing the clock
  // earlier would find nothing to fire.
  KeWaitForSingleObject(kvtest::BusRequestWaiting(), Executive, KernelMode, FALSE, nullptr);
  // Expiring the 10 ms timer runs the DPC that completes the request, which lets the blocked
  // dispatch routine return and the sender thread finish.
  clock().AdvanceMs(10);
  sender.join();
  ASSERT_TRUE(later->Done());
  EXPECT_EQ(later->Status().Status, STATUS_SUCCESS);
  EXPECT_EQ(later->Output(), kPayload);
  EXPECT_EQ(Log().lastCompletionIrql, DISPATCH_LEVEL);

  // Passed down without waiting: the lower device's pending status comes back to the sender.
  auto skipped = SendDeviceIoControl(file, kvtest::IOCTL_TEST_ECHO_LATER, kPayload, 8);
  EXPECT_FALSE(skipped->Done());
  clock().AdvanceMs(10);
  EXPECT_EQ(skipped->Wait(), STATUS_SUCCESS);
  EXPECT_EQ(skipped->Output(), kPayload);
  CloseDevice(file);
}

TEST_F(IoTest, BufferedReadAndCompletionCallback) {
  PDEVICE_OBJECT fdo = Start();
  PFILE_OBJECT file = Open(kvtest::InterfaceNameOf(fdo));
  auto read = SendRead(file, 4);
  EXPECT_EQ(read->Wait(), STATUS_SUCCESS);
  // Reading 4 bytes returns 0xAB bytes, which come back to the caller by way of the buffered
  // system buffer.
  EXPECT_EQ(read->Output(), std::vector<UCHAR>(4, 0xAB)) << "copied back from the system buffer";

  bool called = false;
  read->SetCompletionCallback([&] { called = true; });
  EXPECT_TRUE(called) << "already done: called at once";

  // Atomic because the callback runs on the DPC thread while this thread reads the flag.
  std::atomic<bool> laterCalled{false};
  auto later = SendDeviceIoControl(file, kvtest::IOCTL_TEST_ECHO_LATER, kPayload, 8);
  later->SetCompletionCallback([&] {
    EXPECT_TRUE(later->Done());
    laterCalled = true;
  });
  EXPECT_FALSE(laterCalled);
  clock().AdvanceMs(10);
  EXPECT_TRUE(laterCalled) << "the DPC completed it before Advance returned";
  CloseDevice(file);
}

TEST_F(IoTest, OutOfMemoryForARequestFailsIt) {
  PDEVICE_OBJECT fdo = Start();
  PFILE_OBJECT file = Open(kvtest::InterfaceNameOf(fdo));
  struct Case {
    ULONG failingTag;
    NTSTATUS status;
  };
  // FailNthPoolAllocation(1, tag) fails the first allocation with that tag. "None" is a tag no
  // allocation here uses, so that case succeeds. Count 0 turns the failure off after each case.
  const Case cases[] = {{PoolTag("Irp "), STATUS_INSUFFICIENT_RESOURCES},  // the request
                        {PoolTag("IoBf"), STATUS_INSUFFICIENT_RESOURCES},  // its system buffer
                        {PoolTag("None"), STATUS_SUCCESS}};
  for (const Case& c : cases) {
    FailNthPoolAllocation(1, c.failingTag);
    auto request = SendDeviceIoControl(file, kvtest::IOCTL_TEST_FORWARD_WAIT, kPayload, 8);
    EXPECT_TRUE(request->Done());
    EXPECT_EQ(request->Status().Status, c.status);
    FailNthPoolAllocation(0);
  }
  ScopedFailureRecorder recorder;
  // A stack size of zero gives no IRP and a reported failure.
  EXPECT_EQ(IoAllocateIrp(0, FALSE), nullptr);
  EXPECT_TRUE(recorder.Saw("stack size 0"));
  CloseDevice(file);
}

// Sets a request up for the test driver to echo buffer back into it.
void PrepareEcho(PIRP irp, UCHAR* buffer, ULONG length) {
  // Fills the next location, which the called driver sees as its current one.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = kvtest::IOCTL_TEST_ECHO;
  next->Parameters.DeviceIoControl.InputBufferLength = length;
  // The echo writes back into this same buffer, so input and output share it.
  irp->AssociatedIrp.SystemBuffer = buffer;
}

TEST_F(IoTest, ABeepInACompletionRoutineReachesTheSinkWithTheRoutinesContext) {
  std::vector<std::pair<RoutineOrigin, ULONG>> heard;
  SetBeepSink([&](const RoutineOrigin& origin, ULONG frequency) { heard.emplace_back(origin, frequency); });
  // A beep outside any completion routine carries no device and no context.
  HalMakeBeep(440);
  PIRP irp = IoAllocateIrp(pdo_->StackSize, FALSE);
  ASSERT_NE(irp, nullptr);
  UCHAR buffer[1] = {1};
  PrepareEcho(irp, buffer, sizeof buffer);
  int context = 0;
  // Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion, so the IRP stays owned by this
  // test and is freed below.
  IoSetCompletionRoutine(irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS {
    HalMakeBeep(1000);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }, &context, TRUE, TRUE, TRUE);
  EXPECT_EQ(IoCallDriver(pdo_, irp), STATUS_SUCCESS);
  IoFreeIrp(irp);
  HalMakeBeep(0);
  SetBeepSink(nullptr);
  HalMakeBeep(2000);
  // Three beeps were heard, because the 2000 Hz beep came after the sink was cleared. The second
  // beep (1000 Hz) is tagged with the completion routine's context. The third (0 Hz) came after
  // the routine returned, so it has no context.
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_EQ(heard[0].first.device, nullptr);
  EXPECT_EQ(heard[0].first.context, nullptr);
  EXPECT_EQ(heard[1].second, 1000u);
  EXPECT_EQ(heard[1].first.device, nullptr) << "no device above the top location";
  EXPECT_EQ(heard[1].first.context, &context);
  EXPECT_EQ(heard[2].second, 0u);
  EXPECT_EQ(heard[2].first.context, nullptr) << "the routine's mark ends with it";
}

TEST_F(IoTest, ReusedRequestGoesDownAgain) {
  PIRP irp = IoAllocateIrp(pdo_->StackSize, FALSE);
  ASSERT_NE(irp, nullptr);
  UCHAR buffer[4] = {1, 2, 3, 4};
  // Each round prepares the request and sets the completion routine again before sending it,
  // because IoReuseIrp reinitializes the IRP.
  for (int round = 0; round < 3; ++round) {
    PrepareEcho(irp, buffer, sizeof buffer);
    int completions = 0;
    IoSetCompletionRoutine(irp, [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
      ++*static_cast<int*>(context);
      return STATUS_MORE_PROCESSING_REQUIRED;
    }, &completions, TRUE, TRUE, TRUE);
    EXPECT_EQ(IoCallDriver(pdo_, irp), STATUS_SUCCESS);
    EXPECT_EQ(completions, 1);
    // The echo reports the 4 bytes of the buffer as Information.
    EXPECT_EQ(irp->IoStatus.Information, sizeof buffer);
    IoReuseIrp(irp, STATUS_SUCCESS);
    // After reuse the current location is one past the last stack location (StackCount + 1), just
    // as after IoAllocateIrp, and Information is cleared.
    EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);
    EXPECT_EQ(irp->IoStatus.Information, 0u);
  }
  IoFreeIrp(irp);
}

// The owner frees its request in its completion routine, while IoCallDriver and IoCompleteRequest are
// still on their way out: they must not touch it afterwards (the sanitizer sees any use), a second free
// in that window is reported, and the request is gone once they have returned.
TEST_F(IoTest, ARequestFreedInItsCompletionRoutineIsGoneOnceTheCallsReturn) {
  UCHAR buffer[4] = {1, 2, 3, 4};
  for (const bool freeTwice : {false, true}) {
    PIRP irp = IoAllocateIrp(pdo_->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    PrepareEcho(irp, buffer, sizeof buffer);
    // The completion routine reads this flag through its context to decide whether to free the
    // request a second time.
    bool twice = freeTwice;
    IoSetCompletionRoutine(irp, [](PDEVICE_OBJECT, PIRP irp, PVOID context) -> NTSTATUS {
      IoFreeIrp(irp);
      if (*static_cast<bool*>(context)) IoFreeIrp(irp);
      return STATUS_MORE_PROCESSING_REQUIRED;
    }, &twice, TRUE, TRUE, TRUE);
    ScopedFailureRecorder recorder;
    // The routine frees the request in place, so the request must not be read after IoCallDriver
    // returns.
    EXPECT_EQ(IoCallDriver(pdo_, irp), STATUS_SUCCESS);
    // The double free is reported only in the round that asks for it, and in both rounds no IRP
    // remains.
    EXPECT_EQ(recorder.Saw("freed twice"), freeTwice);
    EXPECT_EQ(LiveIrps(), 0u);
  }
}

TEST_F(IoTest, CompletionRoutineRunsAtTheCompletersIrql) {
  PDEVICE_OBJECT fdo = Start();
  // A request of our own, forwarded to the PDO that completes it from its timer DPC.
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  UCHAR in[3] = {7, 8, 9}, out[3] = {};
  // The I/O manager builds the request with the event and the status block, and signals them when
  // completion reaches the top.
  PIRP irp = IoBuildDeviceIoControlRequest(kvtest::IOCTL_TEST_ECHO_LATER, pdo_, in, 3, out, 3, FALSE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  struct Seen {
    // Starts at 0xFF so that a routine that never ran fails the DISPATCH_LEVEL check. It is atomic
    // because the routine runs on the DPC thread.
    std::atomic<KIRQL> irql{0xFF};
    std::atomic<bool> pendingReturned{false};
  } seen;
  IoSetCompletionRoutine(irp, [](PDEVICE_OBJECT device, PIRP irp, PVOID context) -> NTSTATUS {
    auto* s = static_cast<Seen*>(context);
    s->irql = KeGetCurrentIrql();
    s->pendingReturned = irp->PendingReturned != FALSE;
    EXPECT_EQ(device, nullptr) << "no device above the top location";
    // Returning STATUS_SUCCESS lets completion go on, so the event and status block below get set.
    return STATUS_SUCCESS;
  }, &seen, TRUE, TRUE, TRUE);
  // The PDO queues the echo on its timer and returns pending.
  EXPECT_EQ(IoCallDriver(pdo_, irp), STATUS_PENDING);
  clock().AdvanceMs(10);
  EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(iosb.Information, 3u);
  EXPECT_EQ(std::vector<UCHAR>(out, out + 3), std::vector<UCHAR>({7, 8, 9}));
  EXPECT_EQ(seen.irql, DISPATCH_LEVEL);
  // PendingReturned is set because the PDO returned STATUS_PENDING before the DPC completed the
  // request.
  EXPECT_TRUE(seen.pendingReturned);
  UNREFERENCED_PARAMETER(fdo);
}

TEST_F(IoTest, PendingRequestIsCancelled) {
  PDEVICE_OBJECT fdo = Start();
  PFILE_OBJECT file = Open(kvtest::InterfaceNameOf(fdo));
  auto request = SendDeviceIoControl(file, kvtest::IOCTL_TEST_QUEUE, {}, 0);
  EXPECT_FALSE(request->Done());
  // Each queued request holds one remove-lock reference until it leaves the queue.
  EXPECT_EQ(RemoveLockReferences(kvtest::RemoveLockOf(fdo)).size(), 1u) << "the queued request holds the lock";
  EXPECT_TRUE(request->Cancel());
  EXPECT_EQ(request->Wait(), STATUS_CANCELLED);
  // Cancel returns true only for the call that actually cancels.
  EXPECT_FALSE(request->Cancel()) << "nothing left to cancel";
  EXPECT_TRUE(RemoveLockReferences(kvtest::RemoveLockOf(fdo)).empty());

  // Closing the handle cancels what is still outstanding.
  auto second = SendDeviceIoControl(file, kvtest::IOCTL_TEST_QUEUE, {}, 0);
  // Closing the handle must cancel the still-queued request; otherwise Wait would never return.
  CloseDevice(file);
  EXPECT_EQ(second->Wait(), STATUS_CANCELLED);
}

TEST_F(IoTest, CancelRacingCompletionCompletesEachRequestOnce) {
  PDEVICE_OBJECT fdo = Start();
  PFILE_OBJECT file = Open(kvtest::InterfaceNameOf(fdo));
  ScopedFailureRecorder recorder;
  // Each round races a cancel against a completion on two threads. Either result is accepted, but
  // the recorder must stay empty, which shows no request was completed twice, and no remove-lock
  // reference may be left.
  constexpr int kRounds = 60;
  int cancelled = 0, completed = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto request = SendDeviceIoControl(file, kvtest::IOCTL_TEST_QUEUE, {}, 0);
    ASSERT_FALSE(request->Done());
    std::thread canceller([&] { request->Cancel(); });
    std::thread completer([&] { kvtest::CompleteQueued(fdo, STATUS_SUCCESS); });
    canceller.join();
    completer.join();
    const NTSTATUS status = request->Wait();
    ASSERT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED) << std::hex << status;
    (status == STATUS_CANCELLED ? cancelled : completed)++;
  }
  EXPECT_TRUE(recorder.messages().empty()) << ::testing::PrintToString(recorder.messages());
  EXPECT_EQ(cancelled + completed, kRounds);
  EXPECT_TRUE(RemoveLockReferences(kvtest::RemoveLockOf(fdo)).empty());
  CloseDevice(file);
}

TEST_F(IoTest, RemoveLockHoldsRemovalUntilTheLastReference) {
  IO_REMOVE_LOCK lock;
  IoInitializeRemoveLock(&lock, PoolTag("KVT2"), 0, 0);
  int a, b, c, d;
  ASSERT_EQ(IoAcquireRemoveLock(&lock, &a), STATUS_SUCCESS);
  ASSERT_EQ(IoAcquireRemoveLock(&lock, &b), STATUS_SUCCESS);
  // b is acquired twice, so it holds a count of 2 under one tag.
  ASSERT_EQ(IoAcquireRemoveLock(&lock, &b), STATUS_SUCCESS);
  ASSERT_EQ(IoAcquireRemoveLock(&lock, &c), STATUS_SUCCESS);
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    // Gives up c's reference and blocks until every other reference is released.
    IoReleaseRemoveLockAndWait(&lock, &c);
    removed = true;
  });
  // Once the removal has begun and given up its own reference (c), only a and b hold it off.
  auto holdsC = [&] {
    for (const auto& [tag, count] : RemoveLockReferences(&lock))
      if (tag == &c) return true;
    return false;
  };
  while (!std::atomic_ref(lock.Common.Removed).load() || holdsC()) std::this_thread::yield();
  // Once a removal is pending, new acquisitions fail.
  EXPECT_EQ(IoAcquireRemoveLock(&lock, &d), STATUS_DELETE_PENDING);
  const std::vector<std::pair<PVOID, LONG>> expected = {{&a, 1}, {&b, 2}};
  auto references = RemoveLockReferences(&lock);
  // Both lists are sorted because the comparison does not depend on the order in which
  // RemoveLockReferences lists its references.
  std::sort(references.begin(), references.end());
  auto sortedExpected = expected;
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(references, sortedExpected);
  IoReleaseRemoveLock(&lock, &a);
  IoReleaseRemoveLock(&lock, &b);
  // The second reference of b still holds the removal off.
  EXPECT_FALSE(removed);
  {
    ScopedFailureRecorder recorder;
    // Releasing with a tag that never acquired a reference (d) is reported and leaves the count
    // alone.
    IoReleaseRemoveLock(&lock, &d);
    EXPECT_TRUE(recorder.Saw("holds no reference"));
  }
  // Releasing the last reference lets the removing thread return.
  IoReleaseRemoveLock(&lock, &b);
  remover.join();
  EXPECT_TRUE(removed);
  EXPECT_TRUE(RemoveLockReferences(&lock).empty());
}

TEST_F(IoTest, DeletedNamedDeviceIsReachedThroughAnOldHandle) {
  Start();
  // The user-mode `\\.\` name opens the control device that the test driver named
  // `\Device\KvTest0`.
  PFILE_OBJECT file = Open(u"\\\\.\\KvTest0");
  PDEVICE_OBJECT control = file->DeviceObject;
  EXPECT_EQ(LookupDevice(u"\\Device\\KvTest0"), control);
  EXPECT_EQ(SendDeviceIoControl(file, kvtest::IOCTL_TEST_ECHO, kPayload, 8)->Status().Status, STATUS_SUCCESS);
  ASSERT_EQ(RemoveDevice(pdo_), STATUS_SUCCESS);

  PFILE_OBJECT again = nullptr;
  // After removal neither the DOS link nor the device name can be opened.
  EXPECT_EQ(OpenDevice(u"\\DosDevices\\KvTest0", &again), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(OpenDevice(u"\\Device\\KvTest0", &again), STATUS_OBJECT_NAME_NOT_FOUND);
  auto request = SendDeviceIoControl(file, kvtest::IOCTL_TEST_ECHO, kPayload, 8);
  // The old handle still reaches the control device, whose dispatch routine now answers with
  // STATUS_UNSUCCESSFUL.
  EXPECT_EQ(request->Status().Status, STATUS_UNSUCCESSFUL) << "the driver's dispatch routine answered";
  Log().Take();
  CloseDevice(file);
  EXPECT_EQ(Log().Take(), std::vector<std::string>({"ctl:CLEANUP", "ctl:CLOSE"}));
  // The deleted control device stayed allocated only while the handle was open.
  EXPECT_EQ(ObjectTypeOf(control), nullptr) << "freed with its last handle";
}

TEST_F(IoTest, OpenErrors) {
  Start();
  struct Case {
    std::u16string name;
    NTSTATUS status;
  };
  const Case cases[] = {
      {u"\\DosDevices\\Nothing", STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\??\\kvtest0", STATUS_SUCCESS},  // names are case-insensitive
      {u"\\\\?\\KvTest0", STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    PFILE_OBJECT file = nullptr;
    EXPECT_EQ(OpenDevice(c.name, &file), c.status);
    // Closes only the files that were opened, so the not-found case has nothing to close.
    if (file) CloseDevice(file);
  }
}

TEST_F(IoTest, MisuseIsReported) {
  struct Case {
    const char* name;
    ULONG code;
    const char* failure;
  };
  // Each misuse is identified by a piece of the reported message. The plain echo must produce no
  // report at all.
  const Case cases[] = {
      {"completed twice", kvtest::IOCTL_TEST_COMPLETE_TWICE, "completed twice"},
      {"completed and returned pending unmarked", kvtest::IOCTL_TEST_PENDING_UNMARKED, "did not mark"},
      {"marked and not pending", kvtest::IOCTL_TEST_MARKED_NOT_PENDING, "marked the request pending but returned"},
      {"no misuse", kvtest::IOCTL_TEST_ECHO, nullptr},
  };
  Start();
  PFILE_OBJECT file = Open(u"\\DosDevices\\KvTest0");
  for (const Case& c : cases) {
    // A recorder per case keeps one case's reports out of the next case's check.
    ScopedFailureRecorder recorder;
    SendDeviceIoControl(file, c.code, kPayload, 8)->Wait();
    if (c.failure) {
      EXPECT_TRUE(recorder.Saw(c.failure)) << c.name << ": " << ::testing::PrintToString(recorder.messages());
    } else {
      EXPECT_TRUE(recorder.messages().empty()) << c.name;
    }
  }
  // A request with no dispatch routine for its kind.
  EXPECT_EQ(SendWrite(file, kPayload)->Wait(), STATUS_INVALID_DEVICE_REQUEST);

  // A request left pending when its device is deleted.
  auto held = SendDeviceIoControl(file, kvtest::IOCTL_TEST_HOLD, {}, 0);
  EXPECT_FALSE(held->Done());
  {
    ScopedFailureRecorder recorder;
    RemoveDevice(pdo_);
    // Removing the device while the held request is still pending is reported rather than hanging.
    EXPECT_TRUE(recorder.Saw("a request is still pending on the device"));
  }
  // The driver left the held IRP in the log for the test to complete. Completing it here as
  // cancelled finishes the request, so the teardown's IRP count is met.
  PIRP irp = Log().heldIrp;
  irp->IoStatus.Status = STATUS_CANCELLED;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  EXPECT_EQ(held->Wait(), STATUS_CANCELLED);
  CloseDevice(file);
}

TEST_F(IoTest, CompletionRoutineConditions) {
  // A two-location request: the routine set for the lower location runs (or not) by the final status.
  struct Case {
    NTSTATUS status;
    bool cancel;
    BOOLEAN onSuccess, onError, onCancel;
    bool invoked;
  };
  // With Cancel set, onCancel decides whether the routine runs. Otherwise a success status uses
  // onSuccess and an error status uses onError. So STATUS_CANCELLED without the Cancel flag counts
  // as an error: with only onCancel set (last case) the routine is not invoked.
  const Case cases[] = {
      {STATUS_SUCCESS, false, TRUE, FALSE, FALSE, true},   {STATUS_SUCCESS, false, FALSE, TRUE, TRUE, false},
      {STATUS_UNSUCCESSFUL, false, FALSE, TRUE, FALSE, true}, {STATUS_UNSUCCESSFUL, false, TRUE, FALSE, FALSE, false},
      {STATUS_CANCELLED, true, FALSE, FALSE, TRUE, true},  {STATUS_CANCELLED, false, FALSE, FALSE, TRUE, false},
  };
  for (const Case& c : cases) {
    PIRP irp = IoAllocateIrp(2, FALSE);
    ASSERT_NE(irp, nullptr);
    bool invoked = false;
    // The owner's routine at the top location stops the completion so the request can be freed here.
    IoSetCompletionRoutine(irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; },
                           nullptr, TRUE, TRUE, TRUE);
    // Moving down one location makes the routine below attach to the lower location, and the
    // second move makes that lower location current.
    IoSetNextIrpStackLocation(irp);
    IoSetCompletionRoutine(irp, [](PDEVICE_OBJECT, PIRP, PVOID context) -> NTSTATUS {
      *static_cast<bool*>(context) = true;
      return STATUS_SUCCESS;
    }, &invoked, c.onSuccess, c.onError, c.onCancel);
    IoSetNextIrpStackLocation(irp);
    irp->Cancel = c.cancel ? TRUE : FALSE;
    irp->IoStatus.Status = c.status;
    // Completion starts at the lower location, runs its routine according to the flags, then runs
    // the top routine, which stops it.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_EQ(invoked, c.invoked) << std::hex << c.status << " cancel " << c.cancel;
    IoFreeIrp(irp);
  }
}

}  // namespace
}  // namespace kvplat::km
