// Long press: a press held within "RightButton Offset" for "RightButton Timeout" minus half a second
// gives a right (secondary) click at the last point, and the press then sends no primary click.
#include "kvcomtch.h"

namespace {

VOID SendSecondaryClick(PKV_DEVICE_EXTENSION DeviceExtension) {
  if (DeviceExtension->TouchReportEnable == 0) return;
  const KV_SAMPLE& current = DeviceExtension->CurrentSample;
  const USHORT buttons[2] = {DeviceExtension->SecondaryDown, DeviceExtension->SecondaryUp};
  for (USHORT button : buttons) {
    MOUSE_INPUT_DATA input{};
    input.Flags = MOUSE_MOVE_ABSOLUTE | MOUSE_VIRTUAL_DESKTOP;
    input.ButtonFlags = button;
    input.RawButtons = button;
    input.LastX = static_cast<LONG>(current.LastX);
    input.LastY = static_cast<LONG>(current.LastY);
    KvDeliverMouseSample(DeviceExtension, &input);
  }
}

VOID ArmLongPress(PKV_DEVICE_EXTENSION DeviceExtension) {
  // The difference is 32-bit unsigned: a time-out below half a second wraps to about 71.6 minutes.
  const ULONG microseconds = DeviceExtension->RightButtonTimeout - 500000u;
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(microseconds) * 10;
  KeSetTimer(&DeviceExtension->LongPressTimer, due, &DeviceExtension->LongPressDpc);
}

}  // namespace

VOID KvLongPressStep(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  if (DeviceExtension->RightButtonEnable != 1) return;

  // Operation modes 4 and above give no input: no long press either.
  if (DeviceExtension->OperationMode > KV_MODE_CLICK_ON_RELEASE) {
    KeCancelTimer(&DeviceExtension->LongPressTimer);
    DeviceExtension->LongPressState = KV_LONG_PRESS_IDLE;
    return;
  }

  switch (DeviceExtension->LongPressState) {
    case KV_LONG_PRESS_IDLE:
      Sample->SuppressClick = 0;
      if (Sample->Touching) {
        ArmLongPress(DeviceExtension);
        DeviceExtension->LongPressState = KV_LONG_PRESS_ARMED;
      }
      break;
    case KV_LONG_PRESS_ARMED:
      if (Sample->Touching && Sample->WithinArea) break;
      KeCancelTimer(&DeviceExtension->LongPressTimer);
      DeviceExtension->LongPressState = KV_LONG_PRESS_IDLE;
      break;
    case KV_LONG_PRESS_FIRED:
      SendSecondaryClick(DeviceExtension);
      DeviceExtension->LongPressState = KV_LONG_PRESS_DONE;
      Sample->SuppressClick = 1;
      break;
    case KV_LONG_PRESS_DONE:
      if (!Sample->Touching) DeviceExtension->LongPressState = KV_LONG_PRESS_IDLE;
      break;
    default:
      break;
  }
}

// The long-press timer expired. A press that was released, left the area or was cancelled after the
// timer fired and before this DPC ran is no longer armed: nothing happens then.
VOID KvLongPressDpc(KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1, PVOID SystemArgument2) {
  UNREFERENCED_PARAMETER(Dpc);
  UNREFERENCED_PARAMETER(SystemArgument1);
  UNREFERENCED_PARAMETER(SystemArgument2);
  auto* extension = static_cast<PKV_DEVICE_EXTENSION>(DeferredContext);

  KIRQL oldIrql;
  KeAcquireSpinLock(&extension->SampleLock, &oldIrql);
  if (extension->LongPressState == KV_LONG_PRESS_ARMED) {
    KeCancelTimer(&extension->LongPressTimer);
    extension->LongPressState = KV_LONG_PRESS_FIRED;
    KvLongPressStep(extension, &extension->CurrentSample);
  }
  KeReleaseSpinLock(&extension->SampleLock, oldIrql);
}

VOID KvCancelLongPress(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->SampleLock, &oldIrql);
  KeCancelTimer(&DeviceExtension->LongPressTimer);
  DeviceExtension->LongPressState = KV_LONG_PRESS_IDLE;
  KeReleaseSpinLock(&DeviceExtension->SampleLock, oldIrql);
}

VOID KvCancelTouchTimers(PKV_DEVICE_EXTENSION DeviceExtension) {
  KvCancelLongPress(DeviceExtension);
  KeCancelTimer(&DeviceExtension->BeepTimer);
  KeCancelTimer(&DeviceExtension->FlushTimer);
}
