// Two small drivers for the I/O manager's tests: a bus driver whose PDOs complete what reaches them, and a
// function driver written like a kernel driver (remove lock, forward-and-wait, a cancel-safe pending slot,
// a named control device with a link, a device interface).
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "iomanager.h"
#include "wdm.h"

namespace kvtest {

// {6A1C0F52-8E7B-4C3D-9F10-2B4E5D6C7A81}
constexpr GUID kTestInterface = {0x6A1C0F52, 0x8E7B, 0x4C3D, {0x9F, 0x10, 0x2B, 0x4E, 0x5D, 0x6C, 0x7A, 0x81}};

constexpr ULONG IOCTL_TEST_ECHO = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_ECHO_LATER = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_FORWARD_WAIT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_FORWARD_WAIT_LATER = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_QUEUE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_COMPLETE_TWICE = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x810, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_PENDING_UNMARKED = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x811, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_MARKED_NOT_PENDING = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x812, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_TEST_HOLD = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x813, METHOD_BUFFERED, FILE_ANY_ACCESS);

// What the drivers saw, in order ("fdo:START", "bus:QUERY_CAPABILITIES", "ctl:CLOSE", ...).
struct TestLog {
  std::mutex lock;  // guards entries and the fields below
  std::vector<std::string> entries;
  KIRQL lastCompletionIrql = 0xFF;
  PIRP heldIrp = nullptr;  // IOCTL_TEST_HOLD: pending on the control device without a cancel routine

  void Add(std::string entry) {
    std::lock_guard guard(lock);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> Take() {
    std::lock_guard guard(lock);
    return std::exchange(entries, {});
  }
};
TestLog& Log();

NTSTATUS BusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
NTSTATUS FunctionDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

// A PDO of the bus driver with its instance path and class name; DO_DEVICE_INITIALIZING cleared.
PDEVICE_OBJECT CreatePdo(PDRIVER_OBJECT bus, const std::u16string& instancePath);

// The bus: IOCTL_TEST_ECHO_LATER requests wait on the PDO until a 10 ms timer's DPC completes them.
// Set once one is waiting.
PKEVENT BusRequestWaiting();

// The function device's pending slot: completes the queued request (if the completer wins the race with a
// cancel). Returns true when it completed one.
bool CompleteQueued(PDEVICE_OBJECT fdo, NTSTATUS status);
// The function device the driver created for the PDO, and its remove lock.
PDEVICE_OBJECT FunctionDeviceOf(PDEVICE_OBJECT pdo);
PIO_REMOVE_LOCK RemoveLockOf(PDEVICE_OBJECT fdo);
// The name the driver got for its interface.
std::u16string InterfaceNameOf(PDEVICE_OBJECT fdo);

}  // namespace kvtest
