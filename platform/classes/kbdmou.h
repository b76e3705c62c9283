// The mouse port interface: what a mouse class driver and a mouse port driver beneath it agree on. The
// class connects to the port with an internal device-control request carrying its service callback; the
// port then hands it MOUSE_INPUT_DATA records through that callback at DISPATCH_LEVEL.
#pragma once

#include "wdm.h"

// ---- Internal device-control codes of the mouse port --------------------------------------------------------
constexpr ULONG IOCTL_INTERNAL_MOUSE_CONNECT = CTL_CODE(FILE_DEVICE_MOUSE, 0x0080, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_INTERNAL_MOUSE_DISCONNECT = CTL_CODE(FILE_DEVICE_MOUSE, 0x0100, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_INTERNAL_MOUSE_ENABLE = CTL_CODE(FILE_DEVICE_MOUSE, 0x0200, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_INTERNAL_MOUSE_DISABLE = CTL_CODE(FILE_DEVICE_MOUSE, 0x0400, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_MOUSE_QUERY_ATTRIBUTES = CTL_CODE(FILE_DEVICE_MOUSE, 0, METHOD_BUFFERED, FILE_ANY_ACCESS);

// ---- Input records ------------------------------------------------------------------------------------------
// Flags
constexpr USHORT MOUSE_MOVE_RELATIVE = 0x0000;
constexpr USHORT MOUSE_MOVE_ABSOLUTE = 0x0001;
constexpr USHORT MOUSE_VIRTUAL_DESKTOP = 0x0002;

// ButtonFlags and RawButtons
constexpr USHORT MOUSE_LEFT_BUTTON_DOWN = 0x0001;
constexpr USHORT MOUSE_LEFT_BUTTON_UP = 0x0002;
constexpr USHORT MOUSE_RIGHT_BUTTON_DOWN = 0x0004;
constexpr USHORT MOUSE_RIGHT_BUTTON_UP = 0x0008;
constexpr USHORT MOUSE_MIDDLE_BUTTON_DOWN = 0x0010;
constexpr USHORT MOUSE_MIDDLE_BUTTON_UP = 0x0020;

// One mouse event. Absolute coordinates run from 0 to 65535 over the screen (or the virtual desktop).
struct MOUSE_INPUT_DATA {
  USHORT UnitId;
  USHORT Flags;  // MOUSE_MOVE_*, MOUSE_VIRTUAL_DESKTOP
  union {
    ULONG Buttons;
    struct {
      USHORT ButtonFlags;  // MOUSE_*_BUTTON_* transitions of this event
      USHORT ButtonData;
    };
  };
  ULONG RawButtons;
  LONG LastX;
  LONG LastY;
  ULONG ExtraInformation;
};
using PMOUSE_INPUT_DATA = MOUSE_INPUT_DATA*;
static_assert(sizeof(MOUSE_INPUT_DATA) == 24);

// What the port tells about its mouse (IOCTL_MOUSE_QUERY_ATTRIBUTES).
struct MOUSE_ATTRIBUTES {
  USHORT MouseIdentifier;
  USHORT NumberOfButtons;
  USHORT SampleRate;
  ULONG InputDataQueueLength;
};
using PMOUSE_ATTRIBUTES = MOUSE_ATTRIBUTES*;
static_assert(sizeof(MOUSE_ATTRIBUTES) == 12);

// The class service callback: takes the records from InputDataStart up to (not including) InputDataEnd and
// stores how many it consumed. Called at DISPATCH_LEVEL.
using SERVICE_CALLBACK_ROUTINE = VOID(PVOID NormalContext, PVOID SystemArgument1, PVOID SystemArgument2,
                                      PVOID SystemArgument3);
using PSERVICE_CALLBACK_ROUTINE = SERVICE_CALLBACK_ROUTINE*;
using MOUSE_SERVICE_CALLBACK = VOID(PDEVICE_OBJECT DeviceObject, PMOUSE_INPUT_DATA InputDataStart,
                                    PMOUSE_INPUT_DATA InputDataEnd, PULONG InputDataConsumed);

// IOCTL_INTERNAL_MOUSE_CONNECT's input (Type3InputBuffer): the class device and its service callback.
struct CONNECT_DATA {
  PDEVICE_OBJECT ClassDeviceObject;
  PVOID ClassService;  // a MOUSE_SERVICE_CALLBACK
};
using PCONNECT_DATA = CONNECT_DATA*;
static_assert(sizeof(CONNECT_DATA) == 16);
