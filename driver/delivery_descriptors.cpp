// The HID report descriptor: five collections kept once for the whole driver, patched at every device
// start with that device's screen size and unit, and handed to the HID class driver.
//
// With the driver-wide TabletPC value 0 the descriptor is the mouse and digitizer collections; otherwise
// the touch-screen collection (or, with "Touch Device Type" 2, the pen collection) and the
// device-configuration collection follow. One spin lock guards the collections, and the driver-wide
// TabletPC value (KvTabletPC) is read once under it, so that a device reading the descriptor never sees a
// half-patched one or a length that no longer holds.
#include "kvcomtch.h"

namespace {

constexpr UCHAR kMouseCollection[] = {
    0x05, 0x01,        // Usage Page (Generic Desktop)
    0x09, 0x02,        // Usage (Mouse)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x01,        //   Report ID (1)
    0x05, 0x01,        //   Usage Page (Generic Desktop)
    0x09, 0x01,        //   Usage (Pointer)
    0xA1, 0x00,        //   Collection (Physical)
    0x05, 0x09,        //     Usage Page (Button)
    0x19, 0x01,        //     Usage Minimum (1)
    0x29, 0x03,        //     Usage Maximum (3)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x03,        //     Report Count (3)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0x95, 0x05,        //     Report Count (5)
    0x81, 0x03,        //     Input (Constant, Variable, Absolute)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x16, 0x00, 0x00,  //     Logical Minimum (0)
    0x26, 0x00, 0x10,  //     Logical Maximum (4096)
    0x36, 0x01, 0x00,  //     Physical Minimum (1)
    0x46, 0xFF, 0x7F,  //     Physical Maximum (32767)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0xC0,              //   End Collection
    0x06, 0x00, 0xFF,  //   Usage Page (vendor 0xFF00)
    0x09, 0xC5,        //   Usage (0xC5)
    0x09, 0x3B,        //   Usage (0x3B)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x05,        //   Report Count (5)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
};

// Report 2: the status, X and Y of a contact as five opaque bytes.
constexpr UCHAR kDigitizerCollection[] = {
    0x05, 0x0D,  // Usage Page (Digitizer)
    0x09, 0x05,  // Usage (Touch Pad)
    0xA1, 0x01,  // Collection (Application)
    0x85, 0x02,  //   Report ID (2)
    0x05, 0x0D,  //   Usage Page (Digitizer)
    0x09, 0x20,  //   Usage (Stylus)
    0xA1, 0x02,  //   Collection (Logical)
    0x05, 0x01,  //     Usage Page (Generic Desktop)
    0x09, 0x3B,  //     Usage (Byte Count)
    0x75, 0x08,  //     Report Size (8)
    0x95, 0x05,  //     Report Count (5)
    0x81, 0x02,  //     Input (Data, Variable, Absolute)
    0xC0,        //   End Collection
    0xC0,        // End Collection
};

constexpr UCHAR kTouchCollectionTemplate[] = {
    0x05, 0x0D,        // Usage Page (Digitizer)
    0x09, 0x04,        // Usage (Touch Screen)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x03,        //   Report ID (3)
    0x09, 0x22,        //   Usage (Finger)
    0xA1, 0x01,        //   Collection (Application)
    0x09, 0x42,        //     Usage (Tip Switch)
    0x09, 0x32,        //     Usage (In Range); 0x03 from Windows 8 on
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x03,        //     Input (Constant, Variable, Absolute)
    0x05, 0x0D,        //     Usage Page (Digitizer)
    0x09, 0x51,        //     Usage (Contact Identifier)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x10,        //     Logical Maximum (16)
    0x75, 0x04,        //     Report Size (4)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x01,        //     Report Count (1)
    0x55, 0x0D,        //     Unit Exponent (-3)
    0x65, 0x33,        //     Unit ("TouchScreen Unit")
    0x35, 0x00,        //     Physical Minimum (0)
    0x46, 0x00, 0x00,  //     Physical Maximum ("TouchScreen Width")
    0x15, 0x00,        //     Logical Minimum (0)
    0x26, 0x00, 0x10,  //     Logical Maximum (4096)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0x09, 0x31,        //     Usage (Y)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x01,        //     Report Count (1)
    0x55, 0x0D,        //     Unit Exponent (-3)
    0x65, 0x33,        //     Unit ("TouchScreen Unit")
    0x35, 0x00,        //     Physical Minimum (0)
    0x46, 0x00, 0x00,  //     Physical Maximum ("TouchScreen Height")
    0x15, 0x00,        //     Logical Minimum (0)
    0x26, 0x00, 0x10,  //     Logical Maximum (4096)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0xC0,              //   End Collection
    0x05, 0x0D,        //   Usage Page (Digitizer)
    0x09, 0x55,        //   Usage (Contact Count Maximum)
    0x15, 0x01,        //   Logical Minimum (1)
    0x25, 0x0C,        //   Logical Maximum (12)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x01,        //   Report Count (1)
    0xB1, 0x02,        //   Feature (Data, Variable, Absolute)
    0xC0,              // End Collection
};
constexpr ULONG kTouchInRangeUsage = 15;
constexpr ULONG kTouchUnitX = 55;
constexpr ULONG kTouchWidth = 59;
constexpr ULONG kTouchUnitY = 77;
constexpr ULONG kTouchHeight = 81;

constexpr UCHAR kPenCollectionTemplate[] = {
    0x05, 0x0D,        // Usage Page (Digitizer)
    0x09, 0x02,        // Usage (Pen)
    0xA1, 0x01,        // Collection (Application)
    0x85, 0x03,        //   Report ID (3)
    0x09, 0x20,        //   Usage (Stylus)
    0xA1, 0x01,        //   Collection (Application)
    0x09, 0x42,        //     Usage (Tip Switch)
    0x09, 0x32,        //     Usage (In Range)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0x95, 0x06,        //     Report Count (6)
    0x81, 0x03,        //     Input (Constant, Variable, Absolute)
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x01,        //     Report Count (1)
    0x55, 0x0D,        //     Unit Exponent (-3)
    0x65, 0x33,        //     Unit ("TouchScreen Unit")
    0x35, 0x00,        //     Physical Minimum (0)
    0x46, 0x00, 0x00,  //     Physical Maximum ("TouchScreen Width")
    0x15, 0x00,        //     Logical Minimum (0)
    0x26, 0x00, 0x10,  //     Logical Maximum (4096)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0x09, 0x31,        //     Usage (Y)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x01,        //     Report Count (1)
    0x55, 0x0D,        //     Unit Exponent (-3)
    0x65, 0x33,        //     Unit ("TouchScreen Unit")
    0x35, 0x00,        //     Physical Minimum (0)
    0x46, 0x00, 0x00,  //     Physical Maximum ("TouchScreen Height")
    0x15, 0x00,        //     Logical Minimum (0)
    0x26, 0x00, 0x10,  //     Logical Maximum (4096)
    0x81, 0x02,        //     Input (Data, Variable, Absolute)
    0xC0,              //   End Collection
    0xC0,              // End Collection
};
constexpr ULONG kPenUnitX = 41;
constexpr ULONG kPenWidth = 45;
constexpr ULONG kPenUnitY = 63;
constexpr ULONG kPenHeight = 67;

constexpr UCHAR kConfigCollection[] = {
    0x05, 0x0D,  // Usage Page (Digitizer)
    0x09, 0x0E,  // Usage (Device Configuration)
    0xA1, 0x01,  // Collection (Application)
    0x85, 0x04,  //   Report ID (4)
    0x05, 0x0D,  //   Usage Page (Digitizer)
    0x09, 0x23,  //   Usage (Device Settings)
    0xA1, 0x02,  //   Collection (Logical)
    0x05, 0x0D,  //     Usage Page (Digitizer)
    0x09, 0x52,  //     Usage (Device Mode)
    0x09, 0x53,  //     Usage (Device Identifier)
    0x15, 0x00,  //     Logical Minimum (0)
    0x25, 0x0A,  //     Logical Maximum (10)
    0x75, 0x08,  //     Report Size (8)
    0x95, 0x02,  //     Report Count (2)
    0xB1, 0x02,  //     Feature (Data, Variable, Absolute)
    0xC0,        //   End Collection
    0xC0,        // End Collection
};

static_assert(sizeof(kMouseCollection) == 73);
static_assert(sizeof(kDigitizerCollection) == 26);
static_assert(sizeof(kTouchCollectionTemplate) == 106);
static_assert(sizeof(kPenCollectionTemplate) == 78);
static_assert(sizeof(kConfigCollection) == 32);

// The driver-wide patched copies: the templates when the driver is loaded.
struct KV_DESCRIPTOR_STATE {
  KSPIN_LOCK Lock;  // guards Touch and Pen
  UCHAR Touch[sizeof(kTouchCollectionTemplate)];
  UCHAR Pen[sizeof(kPenCollectionTemplate)];
};

KV_DESCRIPTOR_STATE& Descriptors() {
  static KV_DESCRIPTOR_STATE state = [] {
    KV_DESCRIPTOR_STATE initial{};
    RtlCopyMemory(initial.Touch, kTouchCollectionTemplate, sizeof initial.Touch);
    RtlCopyMemory(initial.Pen, kPenCollectionTemplate, sizeof initial.Pen);
    return initial;
  }();
  return state;
}

// KvTabletPC is written whole by AddDevice and the start, without a lock.
ULONG ReadULongAcquire(const ULONG* Value) { return __atomic_load_n(Value, __ATOMIC_ACQUIRE); }

VOID KvPutWord(PUCHAR Bytes, ULONG Value) {
  Bytes[0] = static_cast<UCHAR>(Value & 0xFF);
  Bytes[1] = static_cast<UCHAR>((Value >> 8) & 0xFF);
}

// TabletPC: KvTabletPC as read once by the caller. IRQL: DISPATCH_LEVEL, holds the descriptor lock.
ULONG KvDescriptorLength(const KV_DEVICE_EXTENSION* DeviceExtension, ULONG TabletPC) {
  ULONG length = sizeof(kMouseCollection) + sizeof(kDigitizerCollection);
  if (TabletPC == 0) return length;
  length += DeviceExtension->TouchDeviceType == 2 ? sizeof(kPenCollectionTemplate) : sizeof(kTouchCollectionTemplate);
  return length + sizeof(kConfigCollection);
}

}  // namespace

VOID KvPatchReportDescriptors(const KV_DEVICE_EXTENSION* DeviceExtension) {
  KV_DESCRIPTOR_STATE& state = Descriptors();
  const UCHAR unit = static_cast<UCHAR>(DeviceExtension->TouchScreenUnit & 0xFF);
  KIRQL irql;
  KeAcquireSpinLock(&state.Lock, &irql);
  if (KvOsIsWin8) state.Touch[kTouchInRangeUsage] = 0x03;
  state.Touch[kTouchUnitX] = unit;
  state.Touch[kTouchUnitY] = unit;
  KvPutWord(&state.Touch[kTouchWidth], DeviceExtension->TouchScreenWidth);
  KvPutWord(&state.Touch[kTouchHeight], DeviceExtension->TouchScreenHeight);
  state.Pen[kPenUnitX] = unit;
  state.Pen[kPenUnitY] = unit;
  KvPutWord(&state.Pen[kPenWidth], DeviceExtension->TouchScreenWidth);
  KvPutWord(&state.Pen[kPenHeight], DeviceExtension->TouchScreenHeight);
  KeReleaseSpinLock(&state.Lock, irql);
}

ULONG KvReportDescriptorLength(const KV_DEVICE_EXTENSION* DeviceExtension) {
  KV_DESCRIPTOR_STATE& state = Descriptors();
  KIRQL irql;
  KeAcquireSpinLock(&state.Lock, &irql);
  const ULONG length = KvDescriptorLength(DeviceExtension, ReadULongAcquire(&KvTabletPC));
  KeReleaseSpinLock(&state.Lock, irql);
  return length;
}

ULONG KvBuildReportDescriptor(const KV_DEVICE_EXTENSION* DeviceExtension, PUCHAR Buffer, ULONG BufferLength) {
  KV_DESCRIPTOR_STATE& state = Descriptors();
  KIRQL irql;
  KeAcquireSpinLock(&state.Lock, &irql);
  const ULONG tabletPC = ReadULongAcquire(&KvTabletPC);
  const ULONG length = KvDescriptorLength(DeviceExtension, tabletPC);
  if (Buffer && BufferLength >= length) {
    PUCHAR out = Buffer;
    RtlCopyMemory(out, kMouseCollection, sizeof(kMouseCollection));
    out += sizeof(kMouseCollection);
    RtlCopyMemory(out, kDigitizerCollection, sizeof(kDigitizerCollection));
    out += sizeof(kDigitizerCollection);
    if (tabletPC != 0) {
      if (DeviceExtension->TouchDeviceType == 2) {
        RtlCopyMemory(out, state.Pen, sizeof(state.Pen));
        out += sizeof(state.Pen);
      } else {
        RtlCopyMemory(out, state.Touch, sizeof(state.Touch));
        out += sizeof(state.Touch);
      }
      RtlCopyMemory(out, kConfigCollection, sizeof(kConfigCollection));
    }
  }
  KeReleaseSpinLock(&state.Lock, irql);
  return length;
}

VOID KvResetReportDescriptors() {
  KV_DESCRIPTOR_STATE& state = Descriptors();
  KIRQL irql;
  KeAcquireSpinLock(&state.Lock, &irql);
  RtlCopyMemory(state.Touch, kTouchCollectionTemplate, sizeof state.Touch);
  RtlCopyMemory(state.Pen, kPenCollectionTemplate, sizeof state.Pen);
  KeReleaseSpinLock(&state.Lock, irql);
}
