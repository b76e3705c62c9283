// A small driver for the device-I/O tests: one control device "\Device\KvDevioTest0" with the link
// "\DosDevices\KvDevioTest0" (opened as "\\.\KvDevioTest0") whose requests complete at once, pend until
// the test completes them, honour cancel, or fail with a chosen status.
//
// The header uses plain types only, so that tests written against the Win32 layer can include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvdeviotest {

constexpr const char* kDeviceName = "\\\\.\\KvDevioTest0";

// Output = input (STATUS_BUFFER_TOO_SMALL when the output is shorter).
constexpr std::uint32_t IOCTL_DEVIO_ECHO = 0x00222400;
// Pends (with a cancel routine) until CompletePending; 4-byte output (STATUS_INVALID_BUFFER_SIZE when
// shorter, at once).
constexpr std::uint32_t IOCTL_DEVIO_PEND = 0x00222404;
// Completes with the status in its 4-byte input.
constexpr std::uint32_t IOCTL_DEVIO_FAIL = 0x00222408;
// Reads a 4-byte value (kDeviceValue), as a named parameter is read.
constexpr std::uint32_t IOCTL_DEVIO_VALUE = 0x0022240C;
constexpr std::uint32_t kDeviceValue = 0x2A;

// The size of a parameter read's request and of its answer on the device server's wire (length prefix,
// type, id, code or status, output length or 4 bytes of value): the plain round trip's message size.
constexpr std::size_t kEchoSize = 21;

// A fresh kernel layer (as between kernel-mode tests).
void ResetKernel();
// Loads the driver (service "KvDevioTest"); the control device exists when it returns true.
bool LoadDriver();

// Completes every pending IOCTL_DEVIO_PEND with the 4-byte value; returns how many.
int CompletePending(std::uint32_t value);
int PendingCount();
// Deletes the link and the device; pending requests fail with STATUS_DEVICE_REMOVED, so do later
// requests on files still open.
void RemoveDevice();

// What the driver saw, in order: "create", "cleanup", "close", "cancel"; taken (cleared) by the call.
std::vector<std::string> TakeLog();

}  // namespace kvdeviotest
