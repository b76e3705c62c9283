// A device's own registry key: the hardware key of a physical device object.
//
// The hardware key of a PDO is "Device Parameters" under the device's instance key,
// \Registry\Machine\SYSTEM\CurrentControlSet\Enum\<instance path>. The instance path is the one the bus
// stand-in gave the PDO (kvplat::km::MarkAsPdo). The software (driver) key is not kept by this layer.
#pragma once

#include "io.h"
#include "registry.h"

// Which of a device's keys to open.
constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;             // the hardware key
constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;             // the software key: not kept here
constexpr ULONG PLUGPLAY_REGKEY_CURRENT_HWPROFILE = 4;  // a modifier of the two above: not kept here

// Opens the hardware key of a PDO with the access asked for, creating the instance key and the key
// itself when the store has them not yet (a device that is present has both). Close the handle with
// ZwClose. STATUS_INVALID_DEVICE_REQUEST when DeviceObject is not a PDO; the driver key and the
// hardware-profile keys are reported as unsupported through the failure hook and give
// STATUS_NOT_IMPLEMENTED. IRQL PASSIVE_LEVEL.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK DesiredAccess,
                                 PHANDLE DeviceRegKey);
