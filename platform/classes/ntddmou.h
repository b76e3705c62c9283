// The mouse records every mouse driver shares: the input record a port hands its class, its flags, and
// the attributes a port reports.
#pragma once

#include "wdm.h"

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
