// Plug and Play and power: device interfaces, device properties and the power routines drivers call.
#pragma once

#include "io.h"

// ---- Device interfaces -------------------------------------------------------------------------------------
// Registers an interface of class InterfaceClassGuid for the physical device object; SymbolicLinkName
// receives (allocated; free with RtlFreeUnicodeString) "\??\<instance path with \ as #>#{guid}", followed
// by "\<reference>" when ReferenceString is given. Registering again gives the same name.
// STATUS_INVALID_DEVICE_REQUEST when PhysicalDeviceObject is not a PDO.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                   PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName);
// Enables (the link opens the PDO's stack and an arrival is announced) or disables (a removal is
// announced) a registered interface. STATUS_OBJECT_NAME_NOT_FOUND for an unknown name; enabling an enabled
// interface returns STATUS_OBJECT_NAME_EXISTS, disabling a disabled one STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable);

// ---- Device properties -------------------------------------------------------------------------------------
enum DEVICE_REGISTRY_PROPERTY {
  DevicePropertyDeviceDescription = 0,
  DevicePropertyHardwareID = 1,
  DevicePropertyCompatibleIDs = 2,
  DevicePropertyBootConfiguration = 3,
  DevicePropertyBootConfigurationTranslated = 4,
  DevicePropertyClassName = 5,
  DevicePropertyClassGuid = 6,
  DevicePropertyDriverKeyName = 7,
  DevicePropertyManufacturer = 8,
  DevicePropertyFriendlyName = 9,
  DevicePropertyLocationInformation = 10,
  DevicePropertyPhysicalDeviceObjectName = 11,
  DevicePropertyBusTypeGuid = 12,
  DevicePropertyLegacyBusType = 13,
  DevicePropertyBusNumber = 14,
  DevicePropertyEnumeratorName = 15,
  DevicePropertyAddress = 16,
  DevicePropertyUINumber = 17,
  DevicePropertyInstallState = 18,
  DevicePropertyRemovalPolicy = 19,
};

// Copies a property of the PDO's stack into PropertyBuffer. STATUS_BUFFER_TOO_SMALL (with ResultLength
// set) when it does not fit, STATUS_OBJECT_NAME_NOT_FOUND when the device has no such property,
// STATUS_INVALID_DEVICE_REQUEST when DeviceObject is not a PDO. IRQL PASSIVE_LEVEL.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty,
                             ULONG BufferLength, PVOID PropertyBuffer, PULONG ResultLength);

// Asks the PnP manager to send IRP_MN_QUERY_PNP_DEVICE_STATE again.
VOID IoInvalidateDeviceState(PDEVICE_OBJECT PhysicalDeviceObject);

// ---- Power -------------------------------------------------------------------------------------------------
// IoCallDriver for power requests.
NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Lets the next power request reach the device (recorded; the layer sends power requests one at a time).
VOID PoStartNextPowerIrp(PIRP Irp);
// Records the device's new power state and returns the previous one.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State);
