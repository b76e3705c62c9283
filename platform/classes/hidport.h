// The HID minidriver interface: the internal device-control requests the HID class driver sends to the
// minidriver beneath it, and the records they carry.
//
// Buffers by request: the device descriptor, report descriptor, read report, string and attributes
// requests return their data in Irp->UserBuffer (OutputBufferLength bytes); the string request passes its
// string id as the value of Type3InputBuffer (low 16 bits); the set-feature request carries its report in
// Irp->AssociatedIrp.SystemBuffer (InputBufferLength bytes) and the get-feature request receives its
// report in the buffer of Irp->MdlAddress (OutputBufferLength bytes). Byte 0 of a feature report is its
// report id.
#pragma once

#include "wdm.h"

constexpr ULONG FILE_DEVICE_KEYBOARD_HID = FILE_DEVICE_KEYBOARD;
#define HID_CTL_CODE(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_NEITHER, FILE_ANY_ACCESS)
#define HID_IN_CTL_CODE(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_IN_DIRECT, FILE_ANY_ACCESS)
#define HID_OUT_CTL_CODE(id) CTL_CODE(FILE_DEVICE_KEYBOARD, (id), METHOD_OUT_DIRECT, FILE_ANY_ACCESS)

constexpr ULONG IOCTL_HID_GET_DEVICE_DESCRIPTOR = HID_CTL_CODE(0);
constexpr ULONG IOCTL_HID_GET_REPORT_DESCRIPTOR = HID_CTL_CODE(1);
constexpr ULONG IOCTL_HID_READ_REPORT = HID_CTL_CODE(2);
constexpr ULONG IOCTL_HID_WRITE_REPORT = HID_CTL_CODE(3);
constexpr ULONG IOCTL_HID_GET_STRING = HID_CTL_CODE(4);
constexpr ULONG IOCTL_HID_ACTIVATE_DEVICE = HID_CTL_CODE(7);
constexpr ULONG IOCTL_HID_DEACTIVATE_DEVICE = HID_CTL_CODE(8);
constexpr ULONG IOCTL_HID_GET_DEVICE_ATTRIBUTES = HID_CTL_CODE(9);
constexpr ULONG IOCTL_HID_SET_FEATURE = HID_IN_CTL_CODE(100);
constexpr ULONG IOCTL_HID_GET_FEATURE = HID_OUT_CTL_CODE(100);

// String ids of IOCTL_HID_GET_STRING.
constexpr USHORT HID_STRING_ID_IMANUFACTURER = 14;
constexpr USHORT HID_STRING_ID_IPRODUCT = 15;
constexpr USHORT HID_STRING_ID_ISERIALNUMBER = 16;

// Descriptor types.
constexpr UCHAR HID_HID_DESCRIPTOR_TYPE = 0x21;
constexpr UCHAR HID_REPORT_DESCRIPTOR_TYPE = 0x22;

#pragma pack(push, 1)
// The HID descriptor with its one entry: 9 bytes.
struct HID_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  USHORT bcdHID;
  UCHAR bCountry;
  UCHAR bNumDescriptors;
  struct HID_DESCRIPTOR_DESC_LIST {
    UCHAR bReportType;
    USHORT wReportLength;
  } DescriptorList[1];
};
#pragma pack(pop)
using PHID_DESCRIPTOR = HID_DESCRIPTOR*;
static_assert(sizeof(HID_DESCRIPTOR) == 9);

struct HID_DEVICE_ATTRIBUTES {
  ULONG Size;  // sizeof(HID_DEVICE_ATTRIBUTES)
  USHORT VendorID;
  USHORT ProductID;
  USHORT VersionNumber;
  USHORT Reserved[11];
};
using PHID_DEVICE_ATTRIBUTES = HID_DEVICE_ATTRIBUTES*;
static_assert(sizeof(HID_DEVICE_ATTRIBUTES) == 32);
