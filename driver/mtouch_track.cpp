// Contact tracking of the Lyra family, packet by packet: the slots and their set-up, one contact packet
// (position, motion and direction changes, the release), and the teardown of the timers and contacts.
#include "mtouch_internal.h"

namespace {

// Steps shorter than this (squared, screen units) neither move a contact nor count as motion.
constexpr LONG KV_MIN_STEP_SQUARED = 1025;
// A turn of more than 45 degrees starts a new stroke segment at the last point.
constexpr ULONG KV_TURN_ANGLE = 4097;

// A down packet of a slot that was already down with a contact: the contact follows it.
VOID FollowContact(PKV_CONTACT Contact, LONG X, LONG Y) {
  const LONG stepX = X - Contact->LastX;
  const LONG stepY = Y - Contact->LastY;
  if (stepX * stepX + stepY * stepY < KV_MIN_STEP_SQUARED) return;
  if (!Contact->New) {
    const ULONG angle = KvAngleBetween(KvDirection(stepX, stepY), KvDirection(Contact->MotionX, Contact->MotionY));
    if (angle >= KV_TURN_ANGLE) {
      Contact->AnchorX = Contact->LastX;
      Contact->AnchorY = Contact->LastY;
    }
  }
  Contact->PreviousMotionX = Contact->MotionX;
  Contact->PreviousMotionY = Contact->MotionY;
  Contact->LastX = X;
  Contact->LastY = Y;
  Contact->MotionX = X - Contact->AnchorX;
  Contact->MotionY = Y - Contact->AnchorY;
}

}  // namespace

VOID KvInitContacts(PKV_DEVICE_EXTENSION DeviceExtension) {
  KeInitializeSpinLock(&DeviceExtension->ContactLock);
  InitializeListHead(&DeviceExtension->ReportContacts);
  InitializeListHead(&DeviceExtension->ActiveSlots);
  for (ULONG id = 0; id < KV_CONTACT_SLOTS; ++id) {
    PKV_CONTACT_SLOT slot = &DeviceExtension->ContactSlots[id];
    RtlZeroMemory(slot, sizeof(*slot));
    slot->Id = static_cast<UCHAR>(id);
    slot->State = KV_SLOT_UP;
    slot->DeviceExtension = DeviceExtension;
    InitializeListHead(&slot->ActiveLink);
    KeInitializeTimer(&slot->TouchCheckTimer);
    KeInitializeDpc(&slot->TouchCheckDpc, KvTouchCheckDpc, slot);
  }
  DeviceExtension->ContactIdMap = 0;
  DeviceExtension->ContactFrameNumber = 0;
  DeviceExtension->ContactFrameTime = 0;
  DeviceExtension->NewContactFrame = 1;
  DeviceExtension->MultiContactRelease = 0;
}

// One contact packet (id 0 to 11) of the current record. IRQL: DISPATCH_LEVEL, holds SampleLock; takes
// ContactLock.
VOID KvTrackContact(PKV_DEVICE_EXTENSION DeviceExtension, PKV_SAMPLE Sample) {
  if (Sample->ContactId >= KV_CONTACT_SLOTS) return;
  LONG x = static_cast<LONG>(Sample->MultiTouchX);
  LONG y = static_cast<LONG>(Sample->MultiTouchY);
  ULONG outside;
  KvTransformPoint(DeviceExtension, &x, &y, &outside);

  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ContactLock, &oldIrql);
  PKV_CONTACT_SLOT slot = &DeviceExtension->ContactSlots[Sample->ContactId];
  slot->X = x;
  slot->Y = y;
  slot->RawX = Sample->MultiTouchX;
  slot->RawY = Sample->MultiTouchY;
  slot->FrameNumber = DeviceExtension->ContactFrameNumber;

  if (Sample->Touching) {
    if (DeviceExtension->NewContactFrame) {
      LARGE_INTEGER now;
      KeQuerySystemTime(&now);
      DeviceExtension->ContactFrameTime = static_cast<ULONGLONG>(now.QuadPart);
      DeviceExtension->NewContactFrame = 0;
    }
    if (slot->State == KV_SLOT_UP) {
      InsertTailList(&DeviceExtension->ActiveSlots, &slot->ActiveLink);
      slot->DownTime = DeviceExtension->ContactFrameTime;
      slot->State = KV_SLOT_DOWN;
    } else if (slot->State == KV_SLOT_PENDING) {
      slot->State = KV_SLOT_DOWN;
    } else if (slot->Contact != nullptr) {
      FollowContact(slot->Contact, x, y);
    }
  } else if (slot->State != KV_SLOT_UP) {
    KvReleaseSlot(DeviceExtension, slot);
  }
  KeReleaseSpinLock(&DeviceExtension->ContactLock, oldIrql);
}

// Every slot down or pending goes up as at its up packet. IRQL: DISPATCH_LEVEL, holds SampleLock; takes
// ContactLock.
VOID KvReleaseContactSlots(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ContactLock, &oldIrql);
  while (!IsListEmpty(&DeviceExtension->ActiveSlots)) {
    KvReleaseSlot(DeviceExtension, CONTAINING_RECORD(DeviceExtension->ActiveSlots.Flink, KV_CONTACT_SLOT, ActiveLink));
  }
  KeReleaseSpinLock(&DeviceExtension->ContactLock, oldIrql);
}

VOID KvCancelContactTimers(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ContactLock, &oldIrql);
  for (KV_CONTACT_SLOT& slot : DeviceExtension->ContactSlots) KvDisarmTouchCheck(&slot);
  KeReleaseSpinLock(&DeviceExtension->ContactLock, oldIrql);
}

VOID KvFreeContacts(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ContactLock, &oldIrql);
  while (!IsListEmpty(&DeviceExtension->ReportContacts)) {
    KvFreeContact(DeviceExtension, CONTAINING_RECORD(DeviceExtension->ReportContacts.Flink, KV_CONTACT, ReportLink));
  }
  while (!IsListEmpty(&DeviceExtension->ActiveSlots)) {
    PKV_CONTACT_SLOT slot = CONTAINING_RECORD(RemoveHeadList(&DeviceExtension->ActiveSlots), KV_CONTACT_SLOT, ActiveLink);
    InitializeListHead(&slot->ActiveLink);
    slot->State = KV_SLOT_UP;
  }
  for (KV_CONTACT_SLOT& slot : DeviceExtension->ContactSlots) KvDisarmTouchCheck(&slot);
  KeReleaseSpinLock(&DeviceExtension->ContactLock, oldIrql);
}
