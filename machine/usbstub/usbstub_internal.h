// kvusbstub: the control-device extension and the driver's routines.
#pragma once

#include "wdm.h"

inline constexpr ULONG USB_STUB_TAG = PoolTag("KVUS");
inline constexpr ULONG USB_STUB_MAX_BUFFER = 204;            // the largest parameter (a calibration point set)
inline constexpr ULONG USB_STUB_CODE_COUNT = 256;            // indexes 0..255 of 0x223C00 + 4 x index
inline constexpr ULONG USB_STUB_CODE_BASE = 0x223C00;
inline constexpr ULONG USB_STUB_WAIT_TOUCH_EVENT = 0x223C48;
inline constexpr ULONG USB_STUB_NO_EVENT = 255;
inline constexpr LONGLONG USB_STUB_EVENT_LIFETIME = 10000000;  // a kept event lives 1 s (100 ns units)
inline constexpr ULONG USB_STUB_LOG_SIZE = 256;               // the newest requests a device keeps in its log

// One device-control request a device received: its code, the first 32 bits of its input (HasValue when
// it brought at least one byte; fewer than 4 are zero-extended) and the platform clock's system time.
struct USB_STUB_LOG_ENTRY {
  ULONG Code;
  BOOLEAN HasValue;
  ULONG Value;
  LONGLONG Time;
};

// Whether a driver of the USB kinds knows Code: the named parameters, WaitTouchEvent, InterfaceOpen and
// SetMainDeviceID. Any other code fails as a driver fails a request it does not know.
BOOLEAN UsbStubKnownCode(ULONG Code);
// The bytes a read of a never-configured code returns (its value 0 in full): 4 for a 32-bit parameter,
// 1 for the one-byte answers, 204 for the calibration point set.
ULONG UsbStubDefaultAnswerLength(ULONG Code);

// One code's entry of the parameter table.
struct USB_STUB_PARAMETER {
  BOOLEAN Stored;          // Bytes hold a value
  ULONG Length;            // bytes stored
  ULONG AnswerLength;      // at most this many bytes are read back; 0 = all
  NTSTATUS FailStatus;     // not 0: every request with this code fails with it
  UCHAR Bytes[USB_STUB_MAX_BUFFER];
};

// The extension of a control device. Everything below Lock is guarded by it.
struct USB_STUB_EXTENSION {
  PDEVICE_OBJECT Self;
  UNICODE_STRING LinkName;       // "\DosDevices\<name>", deleted at removal
  UNICODE_STRING InterfaceName;  // the device interface, when one was registered
  KSPIN_LOCK Lock;
  BOOLEAN Removed;               // set at removal: waits fail, requests fail
  LIST_ENTRY TouchEventWaits;    // pended WaitTouchEvent requests, oldest first
  ULONG StoredEventCode;         // the newest event no wait took, USB_STUB_NO_EVENT = none
  LONGLONG StoredEventTime;      // system time it was stored
  ULONG Opens;                   // IRP_MJ_CREATE requests served
  ULONG Closes;                  // IRP_MJ_CLOSE requests served
  ULONG Requests;                // device-control requests received
  ULONG LogCount;                // requests logged so far; the newest USB_STUB_LOG_SIZE are in Log
  USB_STUB_LOG_ENTRY Log[USB_STUB_LOG_SIZE];  // a ring: entry n at n % USB_STUB_LOG_SIZE
  USB_STUB_PARAMETER Parameters[USB_STUB_CODE_COUNT];
};
using PUSB_STUB_EXTENSION = USB_STUB_EXTENSION*;

DRIVER_INITIALIZE UsbStubDriverEntry;
DRIVER_DISPATCH UsbStubDispatchCreateClose;
DRIVER_DISPATCH UsbStubDispatchDeviceControl;
DRIVER_CANCEL UsbStubCancelTouchEventWait;

// Completes every pending wait with Code (byte count 4), or keeps Code for one second. IRQL <= DISPATCH_LEVEL.
VOID UsbStubSignalTouchEvent(PUSB_STUB_EXTENSION Extension, ULONG Code);
// Sets Removed and fails every pending wait with STATUS_CANCELLED. IRQL PASSIVE_LEVEL.
VOID UsbStubFailPendingWaits(PUSB_STUB_EXTENSION Extension);
