// Touch processing: the hand-on of a complete packet and the sample handler.
//
// The parser fills the current sample record; a complete packet is copied into its contact's record
// and processed there. KvProcessSample completes the raw-packet waits (Atik, Ross), hands Lyra packets
// to contact tracking, builds the digitizer and touch reports in HID mode and otherwise emulates a
// mouse (contact 0) or only signals touch events (contact 1). Everything here runs with SampleLock held.
#include "kvcomtch.h"

namespace {

// The raw point of a contact: that of contact 0, or that of the other contact.
VOID RawPointOf(const KV_SAMPLE* Sample, PLONG X, PLONG Y) {
  const ULONG slot = Sample->ContactId == 0 ? 0 : 1;
  *X = static_cast<LONG>(Sample->RawX[slot]);
  *Y = static_cast<LONG>(Sample->RawY[slot]);
}

// Touch event codes exist for the first two contacts only (0 to 3).
VOID SignalContactEvent(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ContactId, BOOLEAN Down) {
  if (ContactId > 1) return;
  KvSignalTouchEvent(DeviceExtension, ContactId * 2 + (Down ? 1 : 0));
}

// Lyra: frame ends and contact packets go to contact tracking; then a read is served.
VOID DispatchMultiTouch(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  const ULONG id = Sample->ContactId;
  if (id == 15) {
    KvEndFrame(DeviceExtension);
  } else if (id <= 11 && (DeviceExtension->CurrentSample.TouchRegion & (1u << id)) != 0) {
    KvTrackContact(DeviceExtension, Sample);
  }
  KvServeReportRead(DeviceExtension);
}

// Touch-screen or pen reports (report 3), with smoothing and the Nash auto-repeat.
VOID ReportTouch(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample, KV_FAMILY Family) {
  const BOOLEAN repeats = Family == KvFamilyNash && DeviceExtension->TouchAutoRepeat != 0 && Sample->Touching;
  if (repeats)
    KvPauseAutoRepeat(DeviceExtension);
  else
    KvCancelAutoRepeat(DeviceExtension);

  const ULONG contact = Sample->ContactId;
  LONG x, y;
  ULONG outside;
  RawPointOf(Sample, &x, &y);
  KvTransformPoint(DeviceExtension, &x, &y, &outside);

  if (Sample->PenState == 0) {
    if (!Sample->Touching) return;  // a repeated release builds no report
    SignalContactEvent(DeviceExtension, contact, TRUE);
    if (DeviceExtension->SmoothingEnable == 1) KvSmoothStart(DeviceExtension, &x, &y);
    Sample->PenState = 1;
  } else {
    if (contact == 0 && DeviceExtension->SmoothingEnable == 1) KvSmoothUpdate(DeviceExtension, &x, &y);
    if (!Sample->Touching) {
      SignalContactEvent(DeviceExtension, contact, FALSE);
      Sample->PenState = 0;
    }
  }

  KvQueueReport(DeviceExtension, KV_REPORT_ID_TOUCH, Sample->Touching, contact & 0x0F, x, y);
  KvServeReportRead(DeviceExtension);

  if (repeats) KvArmAutoRepeat(DeviceExtension, x, y);
}

// Contact 1 in mouse emulation: touch events only, no pointer input.
VOID TrackSecondContact(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  if (Sample->PenState == 0 && Sample->Touching) {
    Sample->PenState = 1;
    KvSignalTouchEvent(DeviceExtension, 3);
  } else if (Sample->PenState == 1 && !Sample->Touching) {
    Sample->PenState = 0;
    KvSignalTouchEvent(DeviceExtension, 2);
  }
}

}  // namespace

VOID KvInitTouchProcessing(PKV_DEVICE_EXTENSION DeviceExtension) {
  KeInitializeSpinLock(&DeviceExtension->SampleLock);
  KeInitializeTimer(&DeviceExtension->FlushTimer);
  KeInitializeDpc(&DeviceExtension->FlushDpc, KvSubDeviceFlushDpc, DeviceExtension);
  KeInitializeTimer(&DeviceExtension->LongPressTimer);
  KeInitializeDpc(&DeviceExtension->LongPressDpc, KvLongPressDpc, DeviceExtension);
  DeviceExtension->LongPressState = KV_LONG_PRESS_IDLE;
  KeInitializeTimer(&DeviceExtension->BeepTimer);
  KeInitializeDpc(&DeviceExtension->BeepDpc, KvBeepStopDpc, DeviceExtension);
  KvInitAutoRepeat(DeviceExtension);
}

PKV_SAMPLE KvContactSample(PKV_DEVICE_EXTENSION DeviceExtension, ULONG ContactId) {
  return &DeviceExtension->ContactSamples[ContactId % KV_CONTACT_RECORDS];
}

VOID KvProcessCurrentSample(PKV_DEVICE_EXTENSION DeviceExtension) {
  PKV_SAMPLE current = &DeviceExtension->CurrentSample;
  PKV_SAMPLE contact = KvContactSample(DeviceExtension, current->ContactId);
  *contact = *current;
  KvProcessSample(DeviceExtension, contact);
  if (KvGetFamily(DeviceExtension) != KvFamilyLyra) *current = *contact;
  current->SwapActive = contact->SwapActive;
}

VOID KvReleaseCurrentSample(PKV_DEVICE_EXTENSION DeviceExtension) {
  PKV_SAMPLE current = &DeviceExtension->CurrentSample;
  current->ByteCount = 0;
  current->Touching = 0;
  KvProcessCurrentSample(DeviceExtension);
}

VOID KvProcessSample(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  const KV_FAMILY family = KvGetFamily(DeviceExtension);

  if (family == KvFamilyAtik || family == KvFamilyRoss) {
    KvCompleteRawPacketWaits(DeviceExtension, (Sample->PacketBytes[0] & 0x0F) == 0 ? 0 : 1, Sample->PacketBytes);
  }

  if (family == KvFamilyLyra) {
    DispatchMultiTouch(DeviceExtension, Sample);
  } else {
    if (DeviceExtension->HidMode != 0) {
      LONG x, y;
      ULONG outside;
      RawPointOf(Sample, &x, &y);
      KvTransformPoint(DeviceExtension, &x, &y, &outside);
      KvQueueReport(DeviceExtension, KV_REPORT_ID_DIGITIZER, Sample->Touching, Sample->ContactId & 0x0F, x, y);
      KvServeReportRead(DeviceExtension);
    }

    if (DeviceExtension->HidMode != 0 && DeviceExtension->TouchReporting != 0) {
      ReportTouch(DeviceExtension, Sample, family);
    } else if (Sample->ContactId == 0) {
      KvLongPressStep(DeviceExtension, Sample);
      KvDispatchOperationMode(DeviceExtension, Sample);
    } else if (Sample->ContactId == 1) {
      TrackSecondContact(DeviceExtension, Sample);
    }
  }

  Sample->ByteCount = 0;
}
