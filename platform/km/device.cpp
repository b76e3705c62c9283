// Driver and device objects, device stacks, the object namespace with its symbolic links, opening devices
// by name and the requests sent through open files.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "failure.h"
#include "io_internal.h"
#include "irql.h"
#include "km_internal.h"
#include "pool.h"
#include "rtl.h"

namespace {
// The two object types handed to RegisterObject for devices and drivers. The exported
// IoDeviceObjectType and IoDriverObjectType point at the pointers below, so *IoDeviceObjectType
// yields the type itself, as the calls to RegisterObject in this file use it.
OBJECT_TYPE g_deviceType{"Device"};
OBJECT_TYPE g_driverType{"Driver"};
POBJECT_TYPE g_deviceTypePointer = &g_deviceType;
POBJECT_TYPE g_driverTypePointer = &g_driverType;
}  // namespace

POBJECT_TYPE* IoDeviceObjectType = &g_deviceTypePointer;
POBJECT_TYPE* IoDriverObjectType = &g_driverTypePointer;

namespace kvplat::km {
namespace {

// Blocks from IoAllocateDriverObjectExtension carry this tag, and the driver's cleanup frees them
// with the same tag.
constexpr ULONG kExtensionTag = PoolTag("DrvX");
// The size of DEVICE_OBJECT rounded up to a multiple of 16. A header of 330 bytes gives (330 + 15)
// / 16 * 16 = 336, so the device extension placed right after it in the 16-aligned allocation of
// IoCreateDevice is 16-aligned too.
constexpr std::size_t kDeviceHeader = (sizeof(DEVICE_OBJECT) + 15) / 16 * 16;

// Compares code units exactly, so a prefix matches only with the same case.
bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

// With the lock held: the device a name resolves to, following links.
PDEVICE_OBJECT ResolveLocked(const std::u16string& name) {
  std::u16string key = NormalizeName(name, true);
  // At most eight lookups are made (seven links, then a device). A link cycle or a longer chain
  // ends in nullptr instead of looping.
  for (int depth = 0; depth < 8; ++depth) {
    auto it = Io().names.find(key);
    if (it == Io().names.end()) return nullptr;
    if (it->second.device) return it->second.device;
    key = NormalizeName(it->second.linkTarget, true);
  }
  return nullptr;
}

// The requests sent through open files and not completed yet, by file.
struct FileRequests {
  std::mutex lock;  // guards outstanding
  // An IRP is added before it is dispatched and removed when it finishes. An emptied list is
  // erased, so a file whose requests have all finished has no entry. CancelFileRequests reads this
  // map.
  std::map<PFILE_OBJECT, std::vector<PIRP>> outstanding;
};

// Allocated once and never freed, so it stays usable while statics are destroyed.
FileRequests& Outstanding() {
  static FileRequests* requests = new FileRequests;
  return *requests;
}

// The request object handed back to callers. done_ is signalled once the request finishes, either
// by the IRP's completion (onFinished in Send) or by Fail when no IRP could be built.
class Request : public IoRequest {
 public:
  // A notification event stays signalled, so every later Wait and Done sees the finish.
  Request() { KeInitializeEvent(&done_, NotificationEvent, FALSE); }

  bool Done() const override { return KeReadStateEvent(const_cast<PKEVENT>(&done_)) != 0; }

  // The absolute deadline becomes a relative (negative) timeout. With a deadline of 5000 and a
  // current time of 3000, the timeout is -2000; a deadline already passed clamps to 0, a poll. A
  // timeout gives STATUS_PENDING because the request is still outstanding; otherwise the final
  // status from iosb_ is returned.
  NTSTATUS Wait(std::optional<Time100ns> deadline) override {
    LARGE_INTEGER timeout;
    if (deadline) timeout.QuadPart = -std::max<Time100ns>(0, *deadline - MonotonicNow());
    if (KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, deadline ? &timeout : nullptr) == STATUS_TIMEOUT)
      return STATUS_PENDING;
    return iosb_.Status;
  }

  IO_STATUS_BLOCK Status() const override { return iosb_; }

  // Only the bytes the completion reported in Information, capped by the buffer. With a 16-byte
  // buffer, Information 4 gives 4 bytes and Information 100 gives 16.
  std::vector<UCHAR> Output() const override {
    const std::size_t n = std::min<std::size_t>(iosb_.Information, output_.size());
    return std::vector<UCHAR>(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(n));
  }

  // irp_ is cleared when the request finishes, so a finished request returns false. PinIrp must
  // accept the IRP before IoCancelIrp is called, and the pin is released after it. The result is
  // IoCancelIrp's answer.
  bool Cancel() override {
    PIRP irp = Irp();
    if (!irp || !PinIrp(irp)) return false;
    const bool cancelled = IoCancelIrp(irp) != FALSE;
    UnpinIrp(irp);
    return cancelled;
  }

  PIRP Irp() const override {
    std::lock_guard guard(lock_);
    return irp_;
  }

  // finished_ is tested under the same lock onFinished uses to take callback_. A callback set
  // before the finish is therefore run by onFinished, and one set after runs here at once on the
  // caller's thread. A later call before the finish replaces an earlier callback.
  void SetCompletionCallback(std::function<void()> callback) override {
    {
      std::lock_guard guard(lock_);
      if (!finished_) {
        callback_ = std::move(callback);
        return;
      }
    }
    callback();
  }

  // Sends a built request through the file; the request is done when it completes. The completion keeps
  // the request and the file alive until it has delivered the result.
  static void Send(const std::shared_ptr<Request>& self, PFILE_OBJECT file, PIRP irp, PDEVICE_OBJECT top) {
    {
      // irp_ is set before the dispatch, so Cancel on another thread can reach the IRP as soon as
      // it is sent.
      std::lock_guard guard(self->lock_);
      self->irp_ = irp;
    }
    {
      // Listed before IoCallDriver, so CancelFileRequests can find the request while a driver
      // holds it.
      std::lock_guard guard(Outstanding().lock);
      Outstanding().outstanding[file].push_back(irp);
    }
    // Keeps the file alive until the request finishes; onFinished drops this reference last.
    ObReferenceObject(file);
    {
      IrpRecord* record = LiveRecord(irp, "sending a request through a file");
      std::lock_guard guard(record->lock);
      IrpState& state = record->state;
      state.file = file;
      state.event = nullptr;  // set by the completion below, after the request's own bookkeeping
      // The IRP's final status and information land in the request's own block, which Wait, Status
      // and Output read.
      state.iosb = &self->iosb_;
      // Runs when the IRP finishes. The steps go in this order: leave the outstanding list, clear
      // irp_ and mark finished while taking the callback, signal done_, run the callback, and only
      // then release the file. The captured shared_ptr keeps the request alive throughout. A
      // waiter may wake before the callback has run.
      state.onFinished = [self, file, irp] {
        {
          std::lock_guard guard(Outstanding().lock);
          auto& list = Outstanding().outstanding[file];
          std::erase(list, irp);
          if (list.empty()) Outstanding().outstanding.erase(file);
        }
        std::function<void()> callback;
        {
          std::lock_guard guard(self->lock_);
          self->irp_ = nullptr;
          self->finished_ = true;
          callback = std::move(self->callback_);
        }
        KeSetEvent(&self->done_, IO_NO_INCREMENT, FALSE);
        if (callback) callback();
        ObDereferenceObject(file);
      };
    }
    // Both the IRP and the top driver's stack location name the file, so the dispatch routine sees
    // which open file the request came through.
    irp->Tail.Overlay.OriginalFileObject = file;
    IoGetNextIrpStackLocation(irp)->FileObject = file;
    // Written after the dispatch returns; the completion may already have run by then.
    self->dispatchStatus_ = IoCallDriver(top, irp);
  }

  NTSTATUS DispatchStatus() const override { return dispatchStatus_; }

  // Finishes a request that never got an IRP: the status is set, no bytes are reported, and done_
  // is signalled, so Wait returns the status at once. A callback set afterwards runs immediately.
  void Fail(NTSTATUS status) {
    dispatchStatus_ = status;
    iosb_.Status = status;
    iosb_.Information = 0;
    {
      std::lock_guard guard(lock_);
      finished_ = true;
    }
    KeSetEvent(&done_, IO_NO_INCREMENT, FALSE);
  }

  KEVENT done_;
  IO_STATUS_BLOCK iosb_{};
  std::vector<UCHAR> input_;
  std::vector<UCHAR> output_;
  NTSTATUS dispatchStatus_ = STATUS_PENDING;  // set by the sending thread once the dispatch returned

 private:
  mutable std::mutex lock_;  // guards irp_, finished_, callback_
  PIRP irp_ = nullptr;
  bool finished_ = false;
  std::function<void()> callback_;
};

// Builds and sends one request through a file; the shared request keeps itself alive until completion.
IoRequestPtr SendThroughFile(PFILE_OBJECT file, const std::function<PIRP(PDEVICE_OBJECT, Request&)>& build) {
  // Takes a reference on the top of the device stack for build to size and address the IRP. That
  // reference is dropped on both paths below.
  AssertIrqlAtMost(PASSIVE_LEVEL, "sending a request through an open device");
  auto request = std::make_shared<Request>();
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(file->DeviceObject);
  PIRP irp = build(top, *request);
  // When build gives no IRP, the request is finished with STATUS_INSUFFICIENT_RESOURCES and
  // nothing is sent.
  if (!irp) {
    ObDereferenceObject(top);
    request->Fail(STATUS_INSUFFICIENT_RESOURCES);
    return request;
  }
  Request::Send(request, file, irp, top);
  ObDereferenceObject(top);
  return request;
}

}  // namespace

// Allocated once and never freed, like the outstanding map.
IoManager& Io() {
  static IoManager* manager = new IoManager;
  return *manager;
}

std::u16string NormalizeName(const std::u16string& name, bool key) {
  static const std::u16string prefixes[] = {u"\\\\.\\", u"\\\\?\\", u"\\??\\", u"\\GLOBAL??\\"};
  std::u16string result = name;
  for (const auto& prefix : prefixes) {
    if (StartsWith(name, prefix)) {
      result = u"\\DosDevices\\" + name.substr(prefix.size());
      break;
    }
  }
  if (key)
    for (auto& c : result) c = RtlUpcaseUnicodeChar(c);
  return result;
}

// Length counts bytes, so it is halved to get code units. A null string or a null buffer gives an
// empty name.
std::u16string FromUnicodeString(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  return std::u16string(s->Buffer, s->Length / sizeof(WCHAR));
}

// Walks AttachedDevice up to the highest device; the caller holds Io().lock.
PDEVICE_OBJECT TopOfStackLocked(PDEVICE_OBJECT device) {
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

PDEVICE_OBJECT LookupDevice(const std::u16string& name) {
  std::lock_guard guard(Io().lock);
  return ResolveLocked(name);
}

NTSTATUS LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& service, PDRIVER_OBJECT* driverOut) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "LoadDriver");
  auto* driver = new DRIVER_OBJECT{};
  auto* extension = new DRIVER_EXTENSION{};
  driver->Type = 4;
  driver->Size = sizeof(DRIVER_OBJECT);
  driver->DriverExtension = extension;
  driver->DriverInit = entry;
  extension->DriverObject = driver;
  DriverState* state;
  {
    std::lock_guard guard(Io().lock);
    // std::map nodes do not move, so state stays valid after the lock is released. DriverName and
    // ServiceKeyName point into its strings.
    state = &Io().drivers[driver];
    state->name = u"\\Driver\\" + service;
    state->registryPath = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\" + service;
  }
  driver->DriverName = UNICODE_STRING{static_cast<USHORT>(state->name.size() * 2),
                                      static_cast<USHORT>(state->name.size() * 2), state->name.data()};
  // The service name is the tail of state->name. For service "kv", name is "\Driver\kv" (10
  // units), and the buffer starts at unit 10 - 2 = 8. Lengths are in bytes, twice the unit count.
  extension->ServiceKeyName = UNICODE_STRING{static_cast<USHORT>(service.size() * 2),
                                             static_cast<USHORT>(service.size() * 2),
                                             state->name.data() + (state->name.size() - service.size())};
  // Runs when the driver object's last reference goes. The extension blocks are moved out under
  // the lock and freed outside it with their tag, then the extension and the driver are deleted.
  RegisterObject(driver, *IoDriverObjectType, [driver, extension] {
    std::map<PVOID, PVOID> extensions;
    {
      std::lock_guard guard(Io().lock);
      extensions = std::move(Io().drivers[driver].extensions);
      Io().drivers.erase(driver);
    }
    for (auto& [id, block] : extensions) ExFreePoolWithTag(block, kExtensionTag);
    delete extension;
    delete driver;
  });
  UNICODE_STRING registryPath{static_cast<USHORT>(state->registryPath.size() * 2),
                              static_cast<USHORT>(state->registryPath.size() * 2), state->registryPath.data()};
  const NTSTATUS status = entry(driver, &registryPath);
  // On failure this reference is dropped, so the cleanup above runs once no other reference holds
  // the object, and the caller gets nullptr.
  if (!NT_SUCCESS(status)) {
    ObDereferenceObject(driver);
    *driverOut = nullptr;
    return status;
  }
  *driverOut = driver;
  return status;
}

void UnloadDriver(PDRIVER_OBJECT driver) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "UnloadDriver");
  // A driver without DriverUnload is only dereferenced.
  if (driver->DriverUnload) driver->DriverUnload(driver);
  ObDereferenceObject(driver);
}

// ---- Opening by name ---------------------------------------------------------------------------------------

NTSTATUS OpenDevice(const std::u16string& name, PFILE_OBJECT* fileOut) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "OpenDevice");
  *fileOut = nullptr;
  PDEVICE_OBJECT device;
  {
    std::lock_guard guard(Io().lock);
    // All checks and the increment of openFiles happen under one lock, so two opens of an
    // exclusive device cannot both pass. An unknown or deleted name gives NAME_NOT_FOUND, a device
    // still initializing gives NO_SUCH_DEVICE, and a second open of an exclusive device gives
    // ACCESS_DENIED.
    device = ResolveLocked(name);
    if (!device) return STATUS_OBJECT_NAME_NOT_FOUND;
    DeviceState& state = Io().devices[device];
    if (state.deleted) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (device->Flags & DO_DEVICE_INITIALIZING) return STATUS_NO_SUCH_DEVICE;
    if ((device->Flags & DO_EXCLUSIVE) && state.openFiles > 0) return STATUS_ACCESS_DENIED;
    ++state.openFiles;
  }
  // The file holds this device reference and releases it in its cleanup.
  ObReferenceObject(device);
  auto* file = new FILE_OBJECT{};
  file->Type = 5;
  file->Size = sizeof(FILE_OBJECT);
  file->DeviceObject = device;
  RegisterObject(file, *IoFileObjectType, [file, device] {
    delete file;
    ObDereferenceObject(device);
  });
  const NTSTATUS status = SendAndWait(device, IRP_MJ_CREATE, 0, {}, file, nullptr);
  // On a failed create, the open count is undone, the file is dropped (releasing its device
  // reference), and DeviceFileClosed is told.
  if (!NT_SUCCESS(status)) {
    {
      std::lock_guard guard(Io().lock);
      --Io().devices[device].openFiles;
    }
    ObDereferenceObject(file);
    DeviceFileClosed(device);
    return status;
  }
  *fileOut = file;
  return status;
}

// The list is copied under the lock and cancelled outside it, because a request's finish takes
// that same lock to remove itself. IRPs that PinIrp refuses are skipped.
void CancelFileRequests(PFILE_OBJECT file) {
  std::vector<PIRP> irps;
  {
    std::lock_guard guard(Outstanding().lock);
    auto it = Outstanding().outstanding.find(file);
    if (it != Outstanding().outstanding.end()) irps = it->second;
  }
  for (PIRP irp : irps) {
    if (!PinIrp(irp)) continue;
    IoCancelIrp(irp);
    UnpinIrp(irp);
  }
}

// Outstanding requests are cancelled first, then CLEANUP and CLOSE are sent, in that order.
void CloseDevice(PFILE_OBJECT file) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "CloseDevice");
  CancelFileRequests(file);
  PDEVICE_OBJECT device = file->DeviceObject;
  SendAndWait(device, IRP_MJ_CLEANUP, 0, {}, file, nullptr);
  SendAndWait(device, IRP_MJ_CLOSE, 0, {}, file, nullptr);
  {
    std::lock_guard guard(Io().lock);
    --Io().devices[device].openFiles;
  }
  // Dropping the file can release the file's reference on the device, so this extra reference
  // keeps the device alive through DeviceFileClosed.
  ObReferenceObject(device);
  ObDereferenceObject(file);
  DeviceFileClosed(device);
  ObDereferenceObject(device);
}

IoRequestPtr SendDeviceIoControl(PFILE_OBJECT file, ULONG code, const std::vector<UCHAR>& input, ULONG outputLength,
                                 bool internal) {
  // The input is copied into the request and the output buffer is zero-filled to outputLength
  // bytes, so the buffers live as long as the request. The lambda runs before SendThroughFile
  // returns.
  return SendThroughFile(file, [&](PDEVICE_OBJECT top, Request& request) {
    request.input_ = input;
    request.output_.assign(outputLength, 0);
    return IoBuildDeviceIoControlRequest(code, top, request.input_.data(), static_cast<ULONG>(input.size()),
                                         request.output_.data(), outputLength, internal ? TRUE : FALSE, nullptr,
                                         nullptr);
  });
}

IoRequestPtr SendRead(PFILE_OBJECT file, ULONG length) {
  // The read fills the request's zeroed output buffer of length bytes.
  return SendThroughFile(file, [&](PDEVICE_OBJECT top, Request& request) {
    request.output_.assign(length, 0);
    return IoBuildSynchronousFsdRequest(IRP_MJ_READ, top, request.output_.data(), length, nullptr, nullptr, nullptr);
  });
}

IoRequestPtr SendWrite(PFILE_OBJECT file, const std::vector<UCHAR>& data) {
  // The data is copied into the request so it outlives the caller's vector.
  return SendThroughFile(file, [&](PDEVICE_OBJECT top, Request& request) {
    request.input_ = data;
    return IoBuildSynchronousFsdRequest(IRP_MJ_WRITE, top, request.input_.data(), static_cast<ULONG>(data.size()),
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace kvplat::km

using namespace kvplat::km;
using kvplat::ReportFailure;

// One 16-aligned, zeroed allocation holds the device header followed by its extension, so an
// extension of 64 bytes takes kDeviceHeader + 64.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING DeviceName,
                        DEVICE_TYPE DeviceType, ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
  *DeviceObject = nullptr;
  const std::u16string name = FromUnicodeString(DeviceName);
  const std::u16string key = NormalizeName(name, true);
  void* memory = ::operator new(kDeviceHeader + DeviceExtensionSize, std::align_val_t{16}, std::nothrow);
  if (!memory) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(memory, 0, kDeviceHeader + DeviceExtensionSize);
  auto* device = static_cast<PDEVICE_OBJECT>(memory);
  device->Type = 3;
  device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + DeviceExtensionSize);
  device->DriverObject = DriverObject;
  // DO_DEVICE_INITIALIZING makes OpenDevice refuse the device while the flag is set.
  device->Flags = DO_DEVICE_INITIALIZING | (Exclusive ? DO_EXCLUSIVE : 0) | (name.empty() ? 0 : DO_DEVICE_HAS_NAME);
  device->Characteristics = DeviceCharacteristics;
  device->DeviceExtension = DeviceExtensionSize ? static_cast<char*>(memory) + kDeviceHeader : nullptr;
  device->DeviceType = DeviceType;
  device->StackSize = 1;
  {
    std::lock_guard guard(Io().lock);
    if (!name.empty()) {
      // A name already taken by a device or a link frees the memory and fails before anything is
      // registered.
      if (Io().names.count(key)) {
        ::operator delete(memory, std::align_val_t{16});
        return STATUS_OBJECT_NAME_COLLISION;
      }
      Io().names[key] = NamespaceEntry{device, {}};
    }
    DeviceState& state = Io().devices[device];
    state = DeviceState{};
    state.name = name.empty() ? std::u16string() : key;
    // The new device goes to the front of the driver's device list.
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
  }
  // Each device holds a driver reference, which its cleanup releases after freeing the memory.
  ObReferenceObject(DriverObject);
  RegisterObject(device, *IoDeviceObjectType, [device, memory] {
    PDRIVER_OBJECT driver = device->DriverObject;
    {
      std::lock_guard guard(Io().lock);
      Io().devices.erase(device);
    }
    ::operator delete(memory, std::align_val_t{16});
    ObDereferenceObject(driver);
  });
  *DeviceObject = device;
  return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
  std::vector<std::string> problems;
  bool isPdo = false;
  {
    std::lock_guard guard(Io().lock);
    DeviceState& state = Io().devices[DeviceObject];
    if (state.deleted) {
      problems.push_back("IoDeleteDevice: the device was already deleted");
    } else {
      // Every IRP known to the layer is checked. Those freed or completed are skipped.
      for (PIRP irp : Io().irps) {
        IrpRecord* record = LiveRecord(irp, "IoDeleteDevice");
        std::lock_guard recordGuard(record->lock);
        const IrpState& irpState = record->state;
        if (record->freed || irpState.phase == IrpState::Completed) continue;
        // A request the device's driver has pended and still holds (its completion has not passed the
        // driver's location) is a fault; one still inside a dispatch routine is not: the routine runs to
        // its end on the device object, which lives on while an open file refers to it (and the routine
        // sees the device going, as drivers check). Only what the layer recorded under its lock is read:
        // the request itself may be moving through another thread's completion.
        for (int location = 0; location < LocationMarks::kLocations; ++location) {
          if (irpState.returnedPending.Test(location) &&
              irpState.pendedOn[static_cast<std::size_t>(location)] == DeviceObject &&
              !irpState.walkedPast.Test(location)) {
            problems.push_back("IoDeleteDevice: a request is still pending on the device");
            break;
          }
        }
      }
      if (DeviceObject->AttachedDevice) problems.push_back("IoDeleteDevice: another device is still attached on top");
      if (state.lower && state.lower->AttachedDevice == DeviceObject)
        problems.push_back("IoDeleteDevice: the device is still attached to a lower device (IoDetachDevice first)");
      // Deletion goes on even when problems were found: the device is marked, its name is freed,
      // and it is unlinked from its driver's list.
      state.deleted = true;
      isPdo = state.isPdo;
      if (!state.name.empty()) Io().names.erase(state.name);
      PDRIVER_OBJECT driver = DeviceObject->DriverObject;
      for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice) {
        if (*link == DeviceObject) {
          *link = DeviceObject->NextDevice;
          break;
        }
      }
    }
  }
  for (const auto& problem : problems) ReportFailure(problem);
  // The already-deleted branch is the only one that yields exactly that single problem. It returns
  // without dropping the reference a second time.
  if (problems.size() == 1 && problems[0].find("already deleted") != std::string::npos) return;
  if (isPdo) DropInterfacesOf(DeviceObject);
  ObDereferenceObject(DeviceObject);
}

// Attaches above the top of the target's stack, not the target itself, and returns nullptr when
// that top was deleted. StackSize is one more than the lower device's, so a lower size of 2 gives
// 3.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
  std::lock_guard guard(Io().lock);
  PDEVICE_OBJECT top = TopOfStackLocked(TargetDevice);
  if (Io().devices[top].deleted) return nullptr;
  top->AttachedDevice = SourceDevice;
  SourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
  Io().devices[SourceDevice].lower = top;
  return top;
}

VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
  // The lock is released before reporting, and nothing changes when no device is attached.
  std::unique_lock lock(Io().lock);
  PDEVICE_OBJECT upper = TargetDevice->AttachedDevice;
  if (!upper) {
    lock.unlock();
    ReportFailure("IoDetachDevice: nothing is attached to the device");
    return;
  }
  TargetDevice->AttachedDevice = nullptr;
  Io().devices[upper].lower = nullptr;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
  PDEVICE_OBJECT top;
  {
    std::lock_guard guard(Io().lock);
    top = TopOfStackLocked(DeviceObject);
  }
  // The reference is taken after the lock is released.
  ObReferenceObject(top);
  return top;
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink");
  // The link name is normalized into a key, but the target is kept as given; ResolveLocked
  // normalizes it at lookup. Device names and link names share one namespace.
  const std::u16string key = NormalizeName(FromUnicodeString(SymbolicLinkName), true);
  std::lock_guard guard(Io().lock);
  if (Io().names.count(key)) return STATUS_OBJECT_NAME_COLLISION;
  Io().names[key] = NamespaceEntry{nullptr, FromUnicodeString(DeviceName)};
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink");
  const std::u16string key = NormalizeName(FromUnicodeString(SymbolicLinkName), true);
  std::lock_guard guard(Io().lock);
  auto it = Io().names.find(key);
  // Only links can be deleted; a device's name gives NOT_FOUND.
  if (it == Io().names.end() || it->second.device) return STATUS_OBJECT_NAME_NOT_FOUND;
  Io().names.erase(it);
  return STATUS_SUCCESS;
}

NTSTATUS IoAllocateDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress,
                                         ULONG DriverObjectExtensionSize, PVOID* DriverObjectExtension) {
  *DriverObjectExtension = nullptr;
  {
    std::lock_guard guard(Io().lock);
    // One block per driver and client address; a second request for the same pair gives
    // NAME_COLLISION. The pool allocation runs outside the lock.
    if (Io().drivers[DriverObject].extensions.count(ClientIdentificationAddress)) return STATUS_OBJECT_NAME_COLLISION;
  }
  PVOID block = ExAllocatePoolWithTag(NonPagedPoolNx, DriverObjectExtensionSize, kExtensionTag);
  if (!block) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(block, 0, DriverObjectExtensionSize);
  std::lock_guard guard(Io().lock);
  Io().drivers[DriverObject].extensions[ClientIdentificationAddress] = block;
  *DriverObjectExtension = block;
  return STATUS_SUCCESS;
}

// Returns nullptr when the client address has no block.
PVOID IoGetDriverObjectExtension(PDRIVER_OBJECT DriverObject, PVOID ClientIdentificationAddress) {
  std::lock_guard guard(Io().lock);
  auto& extensions = Io().drivers[DriverObject].extensions;
  auto it = extensions.find(ClientIdentificationAddress);
  return it == extensions.end() ? nullptr : it->second;
}

namespace kvplat::km {

// Clears requests, IRP records, names, interfaces, listeners and remove-lock tags; the device and
// driver maps are left as they are.
void ResetIoManager() {
  {
    std::lock_guard guard(Outstanding().lock);
    Outstanding().outstanding.clear();
  }
  DestroyIrpRecords();
  std::lock_guard guard(Io().lock);
  Io().names.clear();
  Io().interfaces.clear();
  Io().listeners.clear();
  Io().removeLockTags.clear();
  Io().cancelLock = 0;
}

}  // namespace kvplat::km
