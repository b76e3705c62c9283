// AddDevice: the function device on top of the serial port's stack, its device interface, the state of
// every concern set up for the device, and the named control device with its per-family number.
#include "kvcomtch.h"

volatile LONG KvControlSlots[KvControlFamilyCount][KV_CONTROL_NUMBERS];

VOID KvResetFrameState() {
  for (auto& family : KvControlSlots) {
    for (volatile LONG& slot : family) slot = 0;
  }
  KvMainDeviceId = 0;
}

// AddDevice calls are never run in parallel, so the scan and the increment hand out distinct numbers.
ULONG KvAllocControlIndex(KV_CONTROL_FAMILY Family, PULONG Number) {
  for (ULONG number = 0; number < KV_CONTROL_NUMBERS; ++number) {
    if (KvControlSlots[Family][number] == 0) {
      InterlockedIncrement(&KvControlSlots[Family][number]);
      *Number = number;
      return 0;
    }
  }
  *Number = KV_CONTROL_NUMBERS;
  return 0;
}

// A class name beginning with "M" (the mouse class) means serial-mouse mode; any other, and a class name
// that cannot be read, HID mode. IRQL: PASSIVE_LEVEL.
ULONG KvIsHidMode(PDEVICE_OBJECT Pdo) {
  PAGED_CODE();
  WCHAR className[128] = {};
  ULONG resultLength = 0;
  IoGetDeviceProperty(Pdo, DevicePropertyClassName, sizeof(className), className, &resultLength);
  return (className[0] & 0xFF) == 'M' ? 0 : 1;
}

namespace {

const GUID KvInterfaceClass = {KV_INTERFACE_CLASS_A.Data1, KV_INTERFACE_CLASS_A.Data2, KV_INTERFACE_CLASS_A.Data3,
                               {KV_INTERFACE_CLASS_A.Data4[0], KV_INTERFACE_CLASS_A.Data4[1],
                                KV_INTERFACE_CLASS_A.Data4[2], KV_INTERFACE_CLASS_A.Data4[3],
                                KV_INTERFACE_CLASS_A.Data4[4], KV_INTERFACE_CLASS_A.Data4[5],
                                KV_INTERFACE_CLASS_A.Data4[6], KV_INTERFACE_CLASS_A.Data4[7]}};

// Releases what KvAddDevice had set up when it fails after the interface registration.
VOID KvUndoAddDevice(PKV_DEVICE_EXTENSION DeviceExtension) {
  if (DeviceExtension->InterfaceName.Buffer != nullptr) {
    IoSetDeviceInterfaceState(&DeviceExtension->InterfaceName, FALSE);
    RtlFreeUnicodeString(&DeviceExtension->InterfaceName);
  }
  if (DeviceExtension->LowerDevice != nullptr) IoDetachDevice(DeviceExtension->LowerDevice);
  IoDeleteDevice(DeviceExtension->FunctionDevice);
}

// The frame's own fields, the timers, DPCs, events and lists of the other concerns. IRQL: PASSIVE_LEVEL.
VOID KvInitDeviceFields(PKV_DEVICE_EXTENSION DeviceExtension, PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT Pdo,
                        PDEVICE_OBJECT FunctionDevice) {
  DeviceExtension->Pdo = Pdo;
  DeviceExtension->FunctionDevice = FunctionDevice;
  DeviceExtension->DriverObject = DriverObject;
  DeviceExtension->Removed = 0;
  DeviceExtension->Started = 0;
  DeviceExtension->DevicePowerState = PowerDeviceD0;
  DeviceExtension->RunState = KV_RUN_STOPPED;
  DeviceExtension->PortOpen = 0;
  DeviceExtension->TeardownBegun = 0;
  DeviceExtension->ControlFamily = KvControlNone;
  KeInitializeEvent(&DeviceExtension->StartStopLock, SynchronizationEvent, TRUE);
  DeviceExtension->StopRequested = 0;
  KeInitializeSpinLock(&DeviceExtension->BlockLock);
  KeInitializeSpinLock(&DeviceExtension->ReadStopLock);
  KeInitializeEvent(&DeviceExtension->ReadStopped, SynchronizationEvent, FALSE);
  IoInitializeRemoveLock(&DeviceExtension->RemoveLock, KV_POOL_TAG, 0, 10);

  // The timers, DPCs, events and lists of the other concerns: touch processing (flush, long-press and
  // beep timers, auto-repeat), the control device's waits and event expiry, the command engine.
  KvInitTouchProcessing(DeviceExtension);
  KvInitControlWaits(DeviceExtension);
  KvInitProtocol(DeviceExtension);
  DeviceExtension->DetectEnable = 0;
  DeviceExtension->CurrentBlock = &DeviceExtension->CalibBlocks[0];
  DeviceExtension->CurrentBlockIndex = 0;
  for (ULONG i = 0; i < KV_CALIB_BLOCK_COUNT; ++i) DeviceExtension->CalibBlocks[i].BlockNumber = i;

  KvSetOsVersionFlags();
  KvReportQueueInit(&DeviceExtension->ReportQueue, &DeviceExtension->RemoveLock);
  KvInitContacts(DeviceExtension);
}

// The control device of a family: its number, names, extension and link. A device whose control device
// cannot be created (its name taken, out of memory) is served without one and its number freed.
VOID KvCreateControlDevice(PKV_DEVICE_EXTENSION DeviceExtension, KV_CONTROL_FAMILY Family) {
  ULONG number = 0;
  KvAllocControlIndex(Family, &number);
  DeviceExtension->EEPROMNotSupported = KvControlFamilies[Family].EepromNotSupported;
  DeviceExtension->EnableEEPROM = KvControlFamilies[Family].EnableEeprom;

  WCHAR deviceNameBuffer[KV_DEVICE_NAME_CHARS];
  WCHAR linkNameBuffer[KV_LINK_NAME_CHARS];
  RtlStringCbPrintfW(deviceNameBuffer, sizeof(deviceNameBuffer), u"\\Device\\%ws%u", KvControlFamilies[Family].ApiName,
                     number);
  RtlStringCbPrintfW(linkNameBuffer, sizeof(linkNameBuffer), u"\\DosDevices\\%ws%u", KvControlFamilies[Family].ApiName,
                     number);
  UNICODE_STRING deviceName;
  UNICODE_STRING linkName;
  RtlInitUnicodeString(&deviceName, deviceNameBuffer);
  RtlInitUnicodeString(&linkName, linkNameBuffer);

  PDEVICE_OBJECT controlDevice = nullptr;
  NTSTATUS status = IoCreateDevice(DeviceExtension->DriverObject, sizeof(KV_CONTROL_EXTENSION), &deviceName,
                                   FILE_DEVICE_UNKNOWN, 0, FALSE, &controlDevice);
  if (NT_SUCCESS(status)) {
    status = IoCreateSymbolicLink(&linkName, &deviceName);
    if (!NT_SUCCESS(status)) IoDeleteDevice(controlDevice);
  }
  if (!NT_SUCCESS(status)) {
    if (number < KV_CONTROL_NUMBERS) InterlockedDecrement(&KvControlSlots[Family][number]);
    return;
  }

  auto* control = static_cast<PKV_CONTROL_EXTENSION>(controlDevice->DeviceExtension);
  control->ExtensionTag = KV_CONTROL_EXTENSION_TAG;
  control->ControlRemoved = 0;
  control->DeviceExtension = DeviceExtension;
  control->ControlDevice = controlDevice;
  KeInitializeSpinLock(&control->ReferenceLock);
  DeviceExtension->ControlExtension = control;
  DeviceExtension->ControlDevice = controlDevice;
  DeviceExtension->ControlNumber = number;
  DeviceExtension->ControlFamily = Family;
  controlDevice->Flags &= ~DO_DEVICE_INITIALIZING;
}

}  // namespace

// IRQL: PASSIVE_LEVEL.
NTSTATUS KvAddDevice(PDRIVER_OBJECT DriverObject, PDEVICE_OBJECT PhysicalDeviceObject) {
  PAGED_CODE();
  PDEVICE_OBJECT functionDevice = nullptr;
  NTSTATUS status = IoCreateDevice(DriverObject, sizeof(KV_DEVICE_EXTENSION), nullptr, FILE_DEVICE_SERIAL_MOUSE_PORT,
                                   0, FALSE, &functionDevice);
  if (!NT_SUCCESS(status)) return status;
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(functionDevice->DeviceExtension);
  RtlZeroMemory(extension, sizeof(*extension));
  extension->FunctionDevice = functionDevice;

  status = IoRegisterDeviceInterface(PhysicalDeviceObject, &KvInterfaceClass, nullptr, &extension->InterfaceName);
  if (NT_SUCCESS(status)) status = IoSetDeviceInterfaceState(&extension->InterfaceName, TRUE);
  if (!NT_SUCCESS(status)) {
    RtlFreeUnicodeString(&extension->InterfaceName);
    IoDeleteDevice(functionDevice);
    return status;
  }

  extension->HidMode = KvIsHidMode(PhysicalDeviceObject);
  extension->TabletPC = KvReadTabletPC(PhysicalDeviceObject);
  KvTabletPC = extension->TabletPC;

  extension->LowerDevice = IoAttachDeviceToDeviceStack(functionDevice, PhysicalDeviceObject);
  if (extension->LowerDevice == nullptr) {
    KvWriteErrorLogEntry(DriverObject, KV_ERRLOG_ATTACH_FAILED, STATUS_DEVICE_NOT_CONNECTED);
    KvUndoAddDevice(extension);
    return STATUS_DEVICE_NOT_CONNECTED;
  }

  KvGetComNumber(extension, &extension->ComNumber);
  KvLoadParameters(extension, extension->ComNumber);
  const ULONG blocks = (extension->DriverFlags & KV_DRIVER_FLAG_SUB_DEVICES) ? KV_CALIB_BLOCK_COUNT : 1;
  for (ULONG block = 0; block < blocks; ++block) KvLoadCalibBlock(extension, extension->ComNumber, block);

  KvStartDeviceLog(extension);
  KvInitDeviceFields(extension, DriverObject, PhysicalDeviceObject, functionDevice);

  extension->ReadIrp = IoAllocateIrp(functionDevice->StackSize, FALSE);
  if (extension->ReadIrp == nullptr) {
    KvUndoAddDevice(extension);
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  KvInitWmi(extension);
  extension->CommandTimeout = KV_COMMAND_TIMEOUT_MS;
  IoWMIRegistrationControl(functionDevice, WMIREG_ACTION_REGISTER);

  functionDevice->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;

  const USHORT nameLength = extension->InterfaceName.Length / sizeof(WCHAR);
  extension->ModelCode =
      nameLength > 4 ? KvGetModelCode(extension->InterfaceName.Buffer + 4, nameLength - 4) : KV_MODEL_CODE_UNKNOWN;

  extension->ExtensionTag = KV_DEVICE_EXTENSION_TAG;
  const KV_CONTROL_FAMILY family = KvControlFamilyOf(extension->ModelCode);
  if (family != KvControlNone) KvCreateControlDevice(extension, family);

  functionDevice->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}
