// The I/O manager's private state, shared by its translation units; not for drivers.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "iomanager.h"

namespace kvplat::km {

// Facts about each stack location of a request (locations run from 1 to the stack count, at most 127),
// kept in place so that sending, pending and completing a request allocate nothing.
class LocationMarks {
 public:
  static constexpr int kLocations = 128;

  bool Test(int location) const { return InRange(location) && bits_.test(static_cast<std::size_t>(location)); }
  void Set(int location) {
    if (InRange(location)) bits_.set(static_cast<std::size_t>(location));
  }
  void Reset(int location) {
    if (InRange(location)) bits_.reset(static_cast<std::size_t>(location));
  }

 private:
  static bool InRange(int location) { return location >= 0 && location < kLocations; }
  std::bitset<kLocations> bits_;
};

// What the layer knows about a request while it exists.
struct IrpState {
  std::uint64_t serial = 0;       // changes with every reuse, to tell a reused request from the one sent
  enum Phase { Idle, Completing, Completed } phase = Idle;
  std::uint64_t pass = 0;         // counts IoCompleteRequest calls, to tell a new completion from ours
  LocationMarks markedPending;    // locations IoMarkIrpPending marked
  LocationMarks returnedPending;  // locations whose dispatch routine returned STATUS_PENDING,
  std::array<PDEVICE_OBJECT, LocationMarks::kLocations> pendedOn{};  // with the device it was sent to
  LocationMarks walkedPast;       // locations the completion has passed

  // Requests the I/O manager built and frees itself.
  bool owned = false;
  PVOID systemBuffer = nullptr;   // allocated by the I/O manager
  PVOID copyBackTo = nullptr;     // buffered output: copied here at completion
  ULONG copyBackLength = 0;
  PKEVENT event = nullptr;
  PIO_STATUS_BLOCK iosb = nullptr;
  PFILE_OBJECT file = nullptr;    // sent through an open file
  std::function<void()> onFinished;  // runs once the request has completed (before it is freed)

  // A fresh start for a reused request: everything but ownership. pendedOn is read only where
  // returnedPending is set, so it keeps its stale entries.
  void Renew() {
    ++serial;
    phase = Idle;
    pass = 0;
    markedPending = {};
    returnedPending = {};
    walkedPast = {};
    systemBuffer = nullptr;
    copyBackTo = nullptr;
    copyBackLength = 0;
    event = nullptr;
    iosb = nullptr;
    file = nullptr;
    onFinished = nullptr;
  }
};

// The lock of one request's record: held for a few field updates at a time, never across a call into a
// driver or a failure report; a thread that finds it taken yields until it is free.
class RecordLock {
 public:
  void lock() {
    while (taken_.exchange(true, std::memory_order_acquire)) {
      while (taken_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

// Every request from IoAllocateIrp carries its record in front of it, in the same pool block, so that
// sending, completing and reusing it looks nothing up and takes no lock but its own.
struct IrpRecord {
  static constexpr std::uint32_t kLive = 0x4B564952;  // cleared when the memory goes
  std::uint32_t magic = kLive;
  RecordLock lock;         // guards everything below
  int refs = 0;            // IoCallDriver and IoCompleteRequest calls under way and pins: the memory stays
  bool freed = false;      // IoFreeIrp was called; the memory goes with the last reference
  bool releasing = false;  // the memory is going: no new pin
  IrpState state;
};

// The record in front of a request, or NULL (with a failure report naming routine) when irp is not a
// live request of the I/O manager.
IrpRecord* LiveRecord(PIRP irp, const char* routine);

struct DeviceState {
  bool deleted = false;
  std::u16string name;            // namespace key, empty for an unnamed device
  PDEVICE_OBJECT lower = nullptr; // the device this one is attached to
  bool isPdo = false;
  std::u16string instancePath;
  std::map<DEVICE_REGISTRY_PROPERTY, std::u16string> properties;
  DEVICE_POWER_STATE devicePower = PowerDeviceUnspecified;
  SYSTEM_POWER_STATE systemPower = PowerSystemUnspecified;
  int openFiles = 0;              // files opened on this device by name
  bool removeWhenClosed = false;  // surprise-removed PDO waiting for its handles to close
  bool starting = false;          // PDO: StartDevice runs AddDevice and the start request for its stack
};

struct DriverState {
  std::u16string registryPath;
  std::u16string name;
  std::map<PVOID, PVOID> extensions;  // client identification address -> block
};

struct NamespaceEntry {
  PDEVICE_OBJECT device = nullptr;  // a device or an enabled interface
  std::u16string linkTarget;        // a symbolic link
};

struct InterfaceEntry {
  GUID interfaceClass;
  PDEVICE_OBJECT pdo;
  std::u16string link;  // as handed out, "\??\..."
  bool enabled = false;
  bool deferred = false;  // enabled while its device was starting: opened and announced once it started
};

struct IoManager {
  std::mutex lock;  // guards everything below; never held across a call into a driver (taken before a record's)
  std::unordered_set<PIRP> irps;  // live requests (each with its record): for pins, scans and counts
  std::unordered_map<PDEVICE_OBJECT, DeviceState> devices;
  std::unordered_map<PDRIVER_OBJECT, DriverState> drivers;
  std::map<std::u16string, NamespaceEntry> names;         // by normalised upper-case name
  std::map<std::u16string, InterfaceEntry> interfaces;    // by normalised upper-case link
  std::map<int, InterfaceListener> listeners;
  int nextListener = 1;
  std::map<PIO_REMOVE_LOCK, std::map<PVOID, LONG>> removeLockTags;
  KSPIN_LOCK cancelLock = 0;
};

IoManager& Io();

// "\??\X", "\\.\X", "\\?\X", "\GLOBAL??\X" -> "\DosDevices\X"; upper-cased when key is set.
std::u16string NormalizeName(const std::u16string& name, bool key);
std::u16string FromUnicodeString(PCUNICODE_STRING s);

// The top of the stack a device belongs to (lock held).
PDEVICE_OBJECT TopOfStackLocked(PDEVICE_OBJECT device);

// Builds a request for the top of device's stack that the I/O manager frees itself, with the given
// major and minor function; the next stack location is returned for the parameters.
PIRP BuildOwnedIrp(PDEVICE_OBJECT device, UCHAR major, UCHAR minor, PKEVENT event, PIO_STATUS_BLOCK iosb,
                   PFILE_OBJECT file);
// Sends a request to the top of device's stack and waits for it; returns its final status.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, UCHAR major, UCHAR minor,
                     const std::function<void(PIO_STACK_LOCATION)>& prepare, PFILE_OBJECT file,
                     ULONG_PTR* information, NTSTATUS initialStatus = STATUS_SUCCESS);

// Keeps an IRP's memory while the caller looks at it; false when it is gone. irp may be a request that
// was freed already: it is looked up among the live ones first.
bool PinIrp(PIRP irp);
void UnpinIrp(PIRP irp);

// Called by CloseDevice when a file of a surprise-removed stack closes.
void DeviceFileClosed(PDEVICE_OBJECT device);
// Called by IoDeleteDevice for a PDO: its interfaces go away.
void DropInterfacesOf(PDEVICE_OBJECT pdo);
void NotifyInterface(const GUID& interfaceClass, const std::u16string& link, bool arrival);

// Drops the records of the requests still alive (for ResetIoManager; their memory goes with the pool).
void DestroyIrpRecords();
void ResetIoManager();

}  // namespace kvplat::km
