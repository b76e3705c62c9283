// Click emulation of contact 0: the within-area rule, the four operation modes with the jitter hold,
// the common touch-down and release steps, and the button map with its one-shot swap.
#include "kvcomtch.h"

namespace {

// A mouse sample at (X, Y): a move when ButtonFlags is 0. Delivered only while "Touch Report Enable"
// is not 0.
VOID SendMouse(PKV_DEVICE_EXTENSION DeviceExtension, USHORT ButtonFlags, USHORT RawButtons, LONG X, LONG Y) {
  if (DeviceExtension->TouchReportEnable == 0) return;
  MOUSE_INPUT_DATA input{};
  input.UnitId = 0;
  input.Flags = MOUSE_MOVE_ABSOLUTE | MOUSE_VIRTUAL_DESKTOP;
  input.ButtonFlags = ButtonFlags;
  input.RawButtons = RawButtons;
  input.LastX = X;
  input.LastY = Y;
  input.ExtraInformation = 0;
  KvDeliverMouseSample(DeviceExtension, &input);
}

VOID SendButton(PKV_DEVICE_EXTENSION DeviceExtension, USHORT Button, LONG X, LONG Y) {
  SendMouse(DeviceExtension, Button, Button, X, Y);
}

// Touch events of contact 0; the Lyra family signals its own.
VOID SignalEvent(PKV_DEVICE_EXTENSION DeviceExtension, ULONG EventCode) {
  if (KvGetFamily(DeviceExtension) == KvFamilyLyra) return;
  KvSignalTouchEvent(DeviceExtension, EventCode);
}

LONG Distance(LONG A, LONG B) { return A > B ? A - B : B - A; }

// The point of contact 0 for a mode handler: transformed, held at the last point by the jitter rule
// when Jitter is set and the point is not outside, and remembered as the last point.
VOID Prelude(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample, BOOLEAN Jitter, PLONG X, PLONG Y,
             PULONG Outside) {
  *X = static_cast<LONG>(Sample->RawX[0]);
  *Y = static_cast<LONG>(Sample->RawY[0]);
  KvTransformPoint(DeviceExtension, X, Y, Outside);

  if (Jitter && *Outside == 0) {
    const ULONG threshold = KvAdcToScreen(DeviceExtension->JitterThreshold, KvGetCurrentBlock(DeviceExtension)->ADbit);
    const LONG lastX = static_cast<LONG>(Sample->LastX);
    const LONG lastY = static_cast<LONG>(Sample->LastY);
    if (static_cast<ULONG>(Distance(lastX, *X)) < threshold && static_cast<ULONG>(Distance(lastY, *Y)) < threshold) {
      *X = lastX;
      *Y = lastY;
    }
  }
  Sample->LastX = static_cast<ULONG>(*X);
  Sample->LastY = static_cast<ULONG>(*Y);
}

// Common start of a press: beep, pen down, within the area, touch-down point, the one-shot swap.
VOID TouchDown(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  if (DeviceExtension->BeepMode & 0x1) KvBeep(DeviceExtension);
  Sample->PenState = 1;
  Sample->WithinArea = 1;
  Sample->TouchDownX = Sample->RawX[0];
  Sample->TouchDownY = Sample->RawY[0];
  if (DeviceExtension->SwapRequest == 1) {
    Sample->SwapActive = 1;
    KvSetButtonMap(DeviceExtension, DeviceExtension->TouchMainButton == 2 ? 1 : 2);
  }
}

// Common end of a press, before the handler's release action.
VOID ReleaseBegin(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  if (DeviceExtension->BeepMode & 0x2) KvBeep(DeviceExtension);
  Sample->PenState = 0;
}

// Common end of a press, after the handler's release action: the swap ends with the press.
VOID ReleaseEnd(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  if (Sample->SwapActive == 1) {
    KvSetButtonMap(DeviceExtension, DeviceExtension->TouchMainButton);
    Sample->SwapActive = 0;
    DeviceExtension->SwapRequest = 0;
  }
  SignalEvent(DeviceExtension, 0);
}

}  // namespace

ULONG KvAdcToScreen(ULONG Value, ULONG ADbit) {
  if (ADbit <= 12) return Value << (12 - ADbit);
  const ULONG shift = ADbit - 12;
  return shift >= 32 ? 0 : Value >> shift;
}

VOID KvSetButtonMap(PKV_DEVICE_EXTENSION DeviceExtension, ULONG MainButton) {
  if (MainButton == 2) {
    DeviceExtension->PrimaryDown = MOUSE_RIGHT_BUTTON_DOWN;
    DeviceExtension->PrimaryUp = MOUSE_RIGHT_BUTTON_UP;
    DeviceExtension->SecondaryDown = MOUSE_LEFT_BUTTON_DOWN;
    DeviceExtension->SecondaryUp = MOUSE_LEFT_BUTTON_UP;
  } else {
    DeviceExtension->PrimaryDown = MOUSE_LEFT_BUTTON_DOWN;
    DeviceExtension->PrimaryUp = MOUSE_LEFT_BUTTON_UP;
    DeviceExtension->SecondaryDown = MOUSE_RIGHT_BUTTON_DOWN;
    DeviceExtension->SecondaryUp = MOUSE_RIGHT_BUTTON_UP;
  }
}

VOID KvModeMouseEmulation(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  LONG x, y;
  ULONG outside;
  Prelude(DeviceExtension, Sample, DeviceExtension->JitterEnable != 0, &x, &y, &outside);

  if (Sample->PenState == 0) {
    if (!Sample->Touching || outside) return;
    TouchDown(DeviceExtension, Sample);
    if (DeviceExtension->SmoothingEnable == 1) KvSmoothStart(DeviceExtension, &x, &y);
    SendButton(DeviceExtension, DeviceExtension->PrimaryDown, x, y);
    SignalEvent(DeviceExtension, 1);
  } else if (Sample->Touching) {
    if (outside) return;
    if (DeviceExtension->SmoothingEnable == 1) KvSmoothUpdate(DeviceExtension, &x, &y);
    SendMouse(DeviceExtension, 0, Sample->SuppressClick ? DeviceExtension->PrimaryUp : DeviceExtension->PrimaryDown,
              x, y);
  } else {
    ReleaseBegin(DeviceExtension, Sample);
    SendButton(DeviceExtension, DeviceExtension->PrimaryUp, x, y);
    ReleaseEnd(DeviceExtension, Sample);
  }
}

VOID KvModeClickOnTouch(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  LONG x, y;
  ULONG outside;
  Prelude(DeviceExtension, Sample, TRUE, &x, &y, &outside);

  if (Sample->PenState == 0) {
    if (!Sample->Touching || outside) return;
    TouchDown(DeviceExtension, Sample);
    SendButton(DeviceExtension, DeviceExtension->PrimaryDown, x, y);
    SendButton(DeviceExtension, DeviceExtension->PrimaryUp, x, y);
    SignalEvent(DeviceExtension, 1);
  } else if (!Sample->Touching) {
    ReleaseBegin(DeviceExtension, Sample);
    ReleaseEnd(DeviceExtension, Sample);
  }
}

VOID KvModeClickOnRelease(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  LONG x, y;
  ULONG outside;
  Prelude(DeviceExtension, Sample, Sample->PenState == 1, &x, &y, &outside);

  if (Sample->PenState == 0) {
    if (!Sample->Touching || outside) return;
    TouchDown(DeviceExtension, Sample);
    SendMouse(DeviceExtension, 0, 0, x, y);
    SignalEvent(DeviceExtension, 1);
  } else if (Sample->Touching) {
    if (outside) return;
    SendMouse(DeviceExtension, 0, DeviceExtension->PrimaryUp, x, y);
  } else {
    ReleaseBegin(DeviceExtension, Sample);
    if (!outside && !Sample->SuppressClick) {
      SendButton(DeviceExtension, DeviceExtension->PrimaryDown, x, y);
      SendButton(DeviceExtension, DeviceExtension->PrimaryUp, x, y);
    }
    ReleaseEnd(DeviceExtension, Sample);
  }
}

VOID KvDispatchOperationMode(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  const UCHAR wasWithin = Sample->WithinArea;
  if (Sample->PenState == 1) {
    if (Sample->WithinArea == 1) {
      const ULONG dx = Sample->RawX[0] - Sample->TouchDownX;
      const ULONG dy = Sample->RawY[0] - Sample->TouchDownY;
      const ULONG offset = DeviceExtension->RightButtonOffset;
      Sample->WithinArea = (dx * dx + dy * dy <= offset * offset) ? 1 : 0;
    }
  } else {
    Sample->WithinArea = 1;
  }

  switch (DeviceExtension->OperationMode) {
    case KV_MODE_PEN_EMULATION:
      if (Sample->WithinArea == 1) {
        KvModeClickOnRelease(DeviceExtension, Sample);
        break;
      }
      if (wasWithin == 1) {
        // The press left the area: the drag starts with the button going down where it began.
        LONG x = static_cast<LONG>(Sample->TouchDownX);
        LONG y = static_cast<LONG>(Sample->TouchDownY);
        ULONG outside;
        KvTransformPoint(DeviceExtension, &x, &y, &outside);
        if (DeviceExtension->SmoothingEnable == 1) KvSmoothStart(DeviceExtension, &x, &y);
        if (!Sample->SuppressClick && !outside) SendButton(DeviceExtension, DeviceExtension->PrimaryDown, x, y);
      }
      KvModeMouseEmulation(DeviceExtension, Sample);
      break;
    case KV_MODE_CLICK_ON_TOUCH:
      KvModeClickOnTouch(DeviceExtension, Sample);
      break;
    case KV_MODE_MOUSE_EMULATION:
      KvModeMouseEmulation(DeviceExtension, Sample);
      break;
    case KV_MODE_CLICK_ON_RELEASE:
      KvModeClickOnRelease(DeviceExtension, Sample);
      break;
    default:
      break;
  }
}
