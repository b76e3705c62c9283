// The mouse port interface: what a mouse class driver and a mouse port driver beneath it agree on. The
// class connects to the port with an internal device-control request carrying its service callback; the
// port then hands it MOUSE_INPUT_DATA records through that callback at DISPATCH_LEVEL.
#pragma once

#include "ntddmou.h"
#include "wdm.h"

// ---- Internal device-control codes of the mouse port --------------------------------------------------------
constexpr ULONG IOCTL_INTERNAL_MOUSE_CONNECT = CTL_CODE(FILE_DEVICE_MOUSE, 0x0080, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_INTERNAL_MOUSE_DISCONNECT = CTL_CODE(FILE_DEVICE_MOUSE, 0x0100, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_INTERNAL_MOUSE_ENABLE = CTL_CODE(FILE_DEVICE_MOUSE, 0x0200, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_INTERNAL_MOUSE_DISABLE = CTL_CODE(FILE_DEVICE_MOUSE, 0x0400, METHOD_NEITHER, FILE_ANY_ACCESS);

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
