// The reports of the tracked contacts: report 2 (and report 3 with touch reporting) per contact, the
// Touch Check, the mouse emulation of the first contact, and the raw values and touch events of the
// first two.
#include "mtouch_internal.h"

namespace {

ULONG CountContacts(PKV_DEVICE_EXTENSION DeviceExtension) {
  ULONG count = 0;
  for (PLIST_ENTRY entry = DeviceExtension->ReportContacts.Flink; entry != &DeviceExtension->ReportContacts;
       entry = entry->Flink) {
    ++count;
  }
  return count;
}

// Arms, keeps or stops the Touch Check of a contact's slot.
VOID StepTouchCheck(PKV_DEVICE_EXTENSION DeviceExtension, PKV_CONTACT Contact, BOOLEAN Tip) {
  PKV_CONTACT_SLOT slot = Contact->Slot;
  if (!Tip) {
    KvDisarmTouchCheck(slot);
  } else if (Contact->New) {
    slot->TouchCheckX = slot->X;
    slot->TouchCheckY = slot->Y;
    slot->TouchCheckArmed = 1;
    slot->TouchCheckArmTime = KeQueryInterruptTime();
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(DeviceExtension->TouchCheckTimeout) * 10000;
    KeSetTimer(&slot->TouchCheckTimer, due, &slot->TouchCheckDpc);
  } else if (slot->TouchCheckArmed) {
    const ULONG dx = static_cast<ULONG>(slot->X - slot->TouchCheckX);
    const ULONG dy = static_cast<ULONG>(slot->Y - slot->TouchCheckY);
    const ULONG offset = DeviceExtension->TouchCheckOffset;
    if (dx * dx + dy * dy > offset * offset) KvDisarmTouchCheck(slot);
  }
}

// Whether the emulated button is touching for the first contact, by "Touch Mode" and the number of
// contacts; FALSE in *Run when the emulation does not run at all this time.
UCHAR EmulatedTouching(PKV_DEVICE_EXTENSION DeviceExtension, BOOLEAN Tip, PBOOLEAN Run) {
  *Run = TRUE;
  if (DeviceExtension->CurrentSample.TouchMode != 0) return Tip ? 1 : 0;
  if (CountContacts(DeviceExtension) == 1) {
    const UCHAR touching = DeviceExtension->MultiContactRelease ? 0 : (Tip ? 1 : 0);
    DeviceExtension->MultiContactRelease = 0;
    return touching;
  }
  if (DeviceExtension->MultiContactRelease) {
    *Run = FALSE;
    return 0;
  }
  DeviceExtension->MultiContactRelease = 1;
  return 0;
}

// The click emulation of touch processing for the first contact, run on a temporary record that carries
// the current record's press state in and out. Besides the pen state, within-area, suppress-click and
// touch-down point, the last point and the swap-active byte travel too, so that the jitter hold, the
// long-press click and the last point see this press, and a one-shot swap ends with it.
VOID EmulateMouse(PKV_DEVICE_EXTENSION DeviceExtension, PKV_CONTACT_SLOT Slot, UCHAR Touching) {
  PKV_SAMPLE current = &DeviceExtension->CurrentSample;
  KV_SAMPLE sample;
  RtlZeroMemory(&sample, sizeof(sample));
  sample.PenState = current->PenState;
  sample.WithinArea = current->WithinArea;
  sample.SuppressClick = current->SuppressClick;
  sample.TouchDownX = current->TouchDownX;
  sample.TouchDownY = current->TouchDownY;
  sample.LastX = current->LastX;
  sample.LastY = current->LastY;
  sample.SwapActive = current->SwapActive;
  sample.RawX[0] = Slot->RawX;
  sample.RawY[0] = Slot->RawY;
  sample.Touching = Touching;

  KvLongPressStep(DeviceExtension, &sample);
  KvDispatchOperationMode(DeviceExtension, &sample);

  current->PenState = sample.PenState;
  current->WithinArea = sample.WithinArea;
  current->SuppressClick = sample.SuppressClick;
  current->TouchDownX = sample.TouchDownX;
  current->TouchDownY = sample.TouchDownY;
  current->LastX = sample.LastX;
  current->LastY = sample.LastY;
  current->SwapActive = sample.SwapActive;
  // The read path takes the swap-active byte back from the record of the packet being processed.
  KvContactSample(DeviceExtension, current->ContactId)->SwapActive = sample.SwapActive;
}

// The raw values of the control device and the touch events, for the first two contacts.
VOID ReportToControlDevice(PKV_DEVICE_EXTENSION DeviceExtension, PKV_CONTACT Contact) {
  PKV_CONTACT_SLOT slot = Contact->Slot;
  const ULONG number = Contact->ReportedId == 0 ? 0 : 1;
  DeviceExtension->CurrentSample.RawX[number] = slot->RawX;
  DeviceExtension->CurrentSample.RawY[number] = slot->RawY;
  if (slot->State == KV_SLOT_DOWN && Contact->New) {
    KvSignalTouchEvent(DeviceExtension, number * 2 + 1);
    Contact->New = 0;
  } else if (slot->State == KV_SLOT_UP) {
    KvSignalTouchEvent(DeviceExtension, number * 2);
  }
}

}  // namespace

VOID KvEmitFrame(PKV_DEVICE_EXTENSION DeviceExtension) {
  const BOOLEAN touchReports = DeviceExtension->TouchReporting != 0 && DeviceExtension->HidMode != 0;
  ULONG index = 0;
  for (PLIST_ENTRY entry = DeviceExtension->ReportContacts.Flink; entry != &DeviceExtension->ReportContacts;
       entry = entry->Flink, ++index) {
    PKV_CONTACT contact = CONTAINING_RECORD(entry, KV_CONTACT, ReportLink);
    PKV_CONTACT_SLOT slot = contact->Slot;
    const BOOLEAN tip = slot->State != KV_SLOT_UP;

    KvBuildContactReport(DeviceExtension, KV_REPORT_ID_DIGITIZER, contact->ReportedId, tip, slot->X, slot->Y);
    if (DeviceExtension->TouchCheckEnable != 0) StepTouchCheck(DeviceExtension, contact, tip);

    if (touchReports) {
      KvBuildContactReport(DeviceExtension, KV_REPORT_ID_TOUCH, contact->ReportedId, tip, slot->X, slot->Y);
    } else if (index == 0) {
      BOOLEAN run;
      const UCHAR touching = EmulatedTouching(DeviceExtension, tip, &run);
      if (run) EmulateMouse(DeviceExtension, slot, touching);
    }

    if (index < 2) ReportToControlDevice(DeviceExtension, contact);
  }
}

VOID KvBuildContactReport(PKV_DEVICE_EXTENSION DeviceExtension, UCHAR ReportId, UCHAR ReportedId, BOOLEAN Tip,
                          LONG X, LONG Y) {
  if (DeviceExtension->HidMode == 0) return;
  KvQueueReport(DeviceExtension, ReportId, Tip, ReportedId, X, Y);
}
