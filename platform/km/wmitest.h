// The WMI service's side that the machine and tests drive: which devices are registered as providers, and
// WMI requests sent to them. Not for drivers.
#pragma once

#include <vector>

#include "wmilib.h"

namespace kvplat::km {

// The devices registered with IoWMIRegistrationControl, in registration order. ResetForTest forgets them.
std::vector<PDEVICE_OBJECT> WmiRegisteredDevices();

struct WmiReply {
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;  // bytes returned, or needed with STATUS_BUFFER_TOO_SMALL
  std::vector<UCHAR> data;    // the bytes returned (none on failure)
};

// Sends an IRP_MJ_SYSTEM_CONTROL request with the given minor function for the block guid to the top of
// device's stack and waits for it (IRQL PASSIVE_LEVEL). The data area is bufferSize bytes, starting with
// input; ProviderId is provider, or device when provider is NULL. IoStatus starts at STATUS_NOT_SUPPORTED.
WmiReply SendWmiRequest(PDEVICE_OBJECT device, UCHAR minor, const GUID& guid, ULONG bufferSize,
                        const std::vector<UCHAR>& input = {}, PDEVICE_OBJECT provider = nullptr);
// IRP_MN_QUERY_ALL_DATA with a bufferSize-byte buffer.
WmiReply SendWmiQueryAllData(PDEVICE_OBJECT device, const GUID& guid, ULONG bufferSize);

// Forgets registrations; part of ResetForTest.
void ResetWmiForTest();

}  // namespace kvplat::km
