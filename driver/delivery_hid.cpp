// HID delivery: the requests of the HID class driver (descriptors, strings, attributes, reads, features).
#include <cstdio>

#include "kvcomtch.h"

namespace {

constexpr ULONG KV_HID_DESCRIPTOR_LENGTH = 9;
constexpr ULONG KV_CONFIG_FEATURE_LENGTH = 3;
constexpr ULONG KV_CONTACT_FEATURE_LENGTH = 2;
constexpr UCHAR KV_FEATURE_ID_COMMAND = 1;
constexpr UCHAR KV_FEATURE_ID_CONTACTS = 3;

// The strings with their terminating zero (UTF-16).
constexpr WCHAR KV_MANUFACTURER[] = u"Korvanta";
constexpr WCHAR KV_PRODUCT[] = u"Resistive Touch Screen";
constexpr WCHAR KV_SERIAL_NUMBER[] = u"0";

// IOCTL_HID_GET_DEVICE_DESCRIPTOR: bcdHID 0x0001, country 0, one report descriptor.
NTSTATUS KvHidDeviceDescriptor(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG OutputLength) {
  if (OutputLength < KV_HID_DESCRIPTOR_LENGTH) return STATUS_BUFFER_TOO_SMALL;
  const ULONG reportLength = KvReportDescriptorLength(DeviceExtension);
  const UCHAR descriptor[KV_HID_DESCRIPTOR_LENGTH] = {
      KV_HID_DESCRIPTOR_LENGTH,   HID_HID_DESCRIPTOR_TYPE, 0x01, 0x00, 0x00, 0x01, HID_REPORT_DESCRIPTOR_TYPE,
      static_cast<UCHAR>(reportLength & 0xFF), static_cast<UCHAR>(reportLength >> 8)};
  RtlCopyMemory(Irp->UserBuffer, descriptor, sizeof descriptor);
  Irp->IoStatus.Information = sizeof descriptor;
  return STATUS_SUCCESS;
}

// IOCTL_HID_GET_REPORT_DESCRIPTOR: length checked and descriptor copied in one hold of its lock.
NTSTATUS KvHidReportDescriptor(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG OutputLength) {
  const ULONG length =
      KvBuildReportDescriptor(DeviceExtension, static_cast<PUCHAR>(Irp->UserBuffer), OutputLength);
  if (OutputLength < length) return STATUS_BUFFER_TOO_SMALL;
  Irp->IoStatus.Information = length;
  return STATUS_SUCCESS;
}

// IOCTL_HID_GET_STRING: an unknown id is the empty string (0 bytes), which always fits.
NTSTATUS KvHidString(PIRP Irp, PIO_STACK_LOCATION Stack, ULONG OutputLength) {
  const auto id = static_cast<USHORT>(reinterpret_cast<ULONG_PTR>(Stack->Parameters.DeviceIoControl.Type3InputBuffer) & 0xFFFF);
  const WCHAR* text = nullptr;
  ULONG bytes = 0;
  switch (id) {
    case HID_STRING_ID_IMANUFACTURER:
      text = KV_MANUFACTURER;
      bytes = sizeof KV_MANUFACTURER;
      break;
    case HID_STRING_ID_IPRODUCT:
      text = KV_PRODUCT;
      bytes = sizeof KV_PRODUCT;
      break;
    case HID_STRING_ID_ISERIALNUMBER:
      text = KV_SERIAL_NUMBER;
      bytes = sizeof KV_SERIAL_NUMBER;
      break;
    default:
      return STATUS_SUCCESS;
  }
  if (OutputLength < bytes) return STATUS_BUFFER_TOO_SMALL;
  RtlCopyMemory(Irp->UserBuffer, text, bytes);
  Irp->IoStatus.Information = bytes;
  return STATUS_SUCCESS;
}

// IOCTL_HID_GET_DEVICE_ATTRIBUTES: the maker's vendor id and the device's model code.
NTSTATUS KvHidAttributes(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp, ULONG OutputLength) {
  if (OutputLength < sizeof(HID_DEVICE_ATTRIBUTES)) return STATUS_BUFFER_TOO_SMALL;
  HID_DEVICE_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  attributes.VendorID = KV_USB_VENDOR_ID;
  attributes.ProductID = static_cast<USHORT>(DeviceExtension->ModelCode);
  attributes.VersionNumber = 0;
  RtlCopyMemory(Irp->UserBuffer, &attributes, sizeof attributes);
  Irp->IoStatus.Information = sizeof attributes;
  return STATUS_SUCCESS;
}

// Feature 3: the most contacts the family reports at once.
UCHAR KvMaxContactCount(const KV_DEVICE_EXTENSION* DeviceExtension) {
  switch (DeviceExtension->ModelCode) {
    case KV_MODEL_CODE_ATIK:
    case KV_MODEL_CODE_ROSS:
      return 2;
    case KV_MODEL_CODE_LYRA:
      return 12;
    default:
      return 1;
  }
}

// Feature 4, logged with DbgLevel above 1: the report's bytes, then the mode it asks for.
VOID KvLogDeviceMode(const UCHAR* Report, ULONG Length) {
  CHAR bytes[KV_LOG_MESSAGE_SIZE] = {};
  ULONG used = 0;
  for (ULONG i = 0; i < Length && used + 7 < sizeof bytes; ++i) {
    used += static_cast<ULONG>(std::snprintf(bytes + used, sizeof bytes - used, "[0x%02X]", Report[i]));
  }
  KvLogFormat("%s\r\nUpdate touch device setting : %s (%d)\r\n", bytes, Report[1] != 0 ? "Touch" : "Mouse",
              static_cast<int>(Report[1]));
}

}  // namespace

NTSTATUS KvHidIoctl(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_HID_GET_DEVICE_DESCRIPTOR:
      return KvHidDeviceDescriptor(DeviceExtension, Irp, outputLength);

    case IOCTL_HID_GET_REPORT_DESCRIPTOR:
      return KvHidReportDescriptor(DeviceExtension, Irp, outputLength);

    // Served from the report queue, at once or when a report comes.
    case IOCTL_HID_READ_REPORT:
      return KvHidReadReport(DeviceExtension, Irp);

    case IOCTL_HID_GET_STRING:
      return KvHidString(Irp, stack, outputLength);

    case IOCTL_HID_GET_DEVICE_ATTRIBUTES:
      return KvHidAttributes(DeviceExtension, Irp, outputLength);

    case IOCTL_HID_SET_FEATURE:
      return KvHidSetFeature(DeviceExtension, Irp);

    case IOCTL_HID_GET_FEATURE:
      return KvHidGetFeature(DeviceExtension, Irp);

    // Output reports, activation and the rest are not served.
    default:
      return STATUS_NOT_SUPPORTED;
  }
}

NTSTATUS KvHidSetFeature(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  PAGED_CODE();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
  const auto* report = static_cast<const UCHAR*>(Irp->AssociatedIrp.SystemBuffer);
  if (length == 0 || report == nullptr) return STATUS_BUFFER_TOO_SMALL;

  switch (report[0]) {
    // A controller command: its five bytes and their checksum; the answer is fetched by get-feature 1.
    case KV_FEATURE_ID_COMMAND: {
      if (length < KV_REPORT_LENGTH) return STATUS_BUFFER_TOO_SMALL;
      UCHAR frame[KV_REPORT_LENGTH];
      RtlCopyMemory(frame, report + 1, 5);
      frame[5] = KvChecksum(frame);
      return KvSendCommand(DeviceExtension, frame, nullptr, sizeof frame) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    }

    // Device mode and identifier: the system switches between mouse and touch reports.
    case KV_REPORT_ID_CONFIG:
      if (length < KV_CONFIG_FEATURE_LENGTH) return STATUS_BUFFER_TOO_SMALL;
      if (DeviceExtension->DbgLevel > 1) KvLogDeviceMode(report, length);
      if (KvTabletPC != 0 && DeviceExtension->TouchReportType != 0) {
        DeviceExtension->TouchReporting = report[1] != 0 ? 1 : 0;
      }
      return STATUS_SUCCESS;

    default:
      return STATUS_SUCCESS;
  }
}

NTSTATUS KvHidGetFeature(PKV_DEVICE_EXTENSION DeviceExtension, PIRP Irp) {
  PAGED_CODE();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* report = Irp->MdlAddress
                     ? static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(Irp->MdlAddress, NormalPagePriority))
                     : nullptr;
  if (length == 0 || report == nullptr) return STATUS_BUFFER_TOO_SMALL;

  switch (report[0]) {
    // The next controller response, as the answer to a command sent by set-feature 1.
    case KV_FEATURE_ID_COMMAND: {
      if (length < KV_REPORT_LENGTH) return STATUS_BUFFER_TOO_SMALL;
      UCHAR response[KV_REPORT_LENGTH];
      if (!KvWaitResponse(DeviceExtension, response)) return STATUS_UNSUCCESSFUL;
      RtlCopyMemory(report + 1, response, 5);
      Irp->IoStatus.Information = KV_REPORT_LENGTH;
      return STATUS_SUCCESS;
    }

    case KV_FEATURE_ID_CONTACTS:
      if (length < KV_CONTACT_FEATURE_LENGTH) return STATUS_BUFFER_TOO_SMALL;
      report[1] = KvMaxContactCount(DeviceExtension);
      Irp->IoStatus.Information = KV_CONTACT_FEATURE_LENGTH;
      return STATUS_SUCCESS;

    default:
      return STATUS_NOT_SUPPORTED;
  }
}
