// The end of a Lyra frame: slots missing from the frame become pending, a new slot near where a pending
// contact was heading takes that contact over, the other new slots get contacts of their own, and the
// frame's reports go out.
#include "mtouch_internal.h"

namespace {

constexpr ULONGLONG KV_PENDING_EXEMPT_TIME = 500000;  // 50 ms: a younger contact is not made pending
constexpr ULONGLONG KV_MATCH_TIME = 5000000;          // 500 ms: a slot this young may take a lost contact
constexpr LONG KV_MERGE_DISTANCE_SQUARED = 4096;      // 64 screen units: a finger next to a contact
constexpr ULONG KV_NO_EXCESS = 2147483647;
constexpr ULONG KV_INTERPOLATED_STEPS = 5;

LONG Magnitude(LONG Value) { return Value < 0 ? -Value : Value; }

ULONG Difference(ULONG A, ULONG B) { return A > B ? A - B : B - A; }

// The percentage by which Value exceeds Best, Best itself taken as the base; KV_NO_EXCESS for a base 0.
ULONG Excess(ULONG Value, ULONG Best) {
  if (Best == 0) return KV_NO_EXCESS;
  return static_cast<ULONG>((static_cast<ULONGLONG>(Difference(Value, Best)) * 100) / Best);
}

// Step 1 of a frame end: every active slot missing from this frame becomes pending, but for one whose
// contact is younger than 50 ms. A slot without a contact has no such exemption.
VOID MarkMissingSlots(PKV_DEVICE_EXTENSION DeviceExtension) {
  const ULONGLONG frameTime = DeviceExtension->ContactFrameTime;
  for (PLIST_ENTRY entry = DeviceExtension->ActiveSlots.Flink; entry != &DeviceExtension->ActiveSlots;
       entry = entry->Flink) {
    PKV_CONTACT_SLOT slot = CONTAINING_RECORD(entry, KV_CONTACT_SLOT, ActiveLink);
    if (slot->FrameNumber == DeviceExtension->ContactFrameNumber) continue;
    const PKV_CONTACT contact = slot->Contact;
    if (contact != nullptr && frameTime - contact->CreationTime < KV_PENDING_EXEMPT_TIME) continue;
    if (slot->State != KV_SLOT_PENDING) slot->PendingTime = frameTime;
    slot->State = KV_SLOT_PENDING;
  }
}

// The reports that lead a matched contact from its old position to its new slot.
VOID ReportInterpolated(PKV_DEVICE_EXTENSION DeviceExtension, PKV_CONTACT Contact, LONG FromX, LONG FromY, LONG ToX,
                        LONG ToY) {
  for (LONG k = 0; k < static_cast<LONG>(KV_INTERPOLATED_STEPS); ++k) {
    const LONG x = FromX + (ToX - FromX) * k / static_cast<LONG>(KV_INTERPOLATED_STEPS);
    const LONG y = FromY + (ToY - FromY) * k / static_cast<LONG>(KV_INTERPOLATED_STEPS);
    KvBuildContactReport(DeviceExtension, KV_REPORT_ID_DIGITIZER, Contact->ReportedId, TRUE, x, y);
  }
}

// Chooses, for a new slot, the pending contact it continues: the nearest, or the one whose direction of
// motion points best at the slot when it is not much farther away than the nearest. NULL when none.
PKV_CONTACT ChooseLostContact(PKV_DEVICE_EXTENSION DeviceExtension, PKV_CONTACT_SLOT Slot) {
  const ULONG adBits = KvGetCurrentBlock(DeviceExtension)->ADbit;
  const ULONG shift = adBits >= 16 ? 0 : (16 - adBits > 31 ? 31 : 16 - adBits);

  PKV_CONTACT nearest = nullptr;
  PKV_CONTACT bestAngle = nullptr;
  ULONG nearestDistance = 0, nearestAngle = 0, bestDistance = 0, bestAngleValue = 0;
  BOOLEAN angleUsable = TRUE;

  for (PLIST_ENTRY entry = DeviceExtension->ReportContacts.Flink; entry != &DeviceExtension->ReportContacts;
       entry = entry->Flink) {
    PKV_CONTACT candidate = CONTAINING_RECORD(entry, KV_CONTACT, ReportLink);
    if (candidate->Slot->State != KV_SLOT_PENDING) continue;
    if (candidate->CreationTime >= DeviceExtension->ContactFrameTime) continue;

    const LONG dx = (Slot->X - candidate->Slot->X) >> shift;
    const LONG dy = (Slot->Y - candidate->Slot->Y) >> shift;
    const ULONG distance = static_cast<ULONG>(Magnitude(dx) + Magnitude(dy));
    LONG vx = candidate->MotionX;
    LONG vy = candidate->MotionY;
    if (vx == 0 && vy == 0) {
      vx = candidate->PreviousMotionX;
      vy = candidate->PreviousMotionY;
    }
    if (vx == 0 && vy == 0) angleUsable = FALSE;
    const ULONG angle = KvAngleBetween(KvDirection(vx, vy), KvDirection(dx, dy));

    if (nearest == nullptr || distance < nearestDistance) {
      nearest = candidate;
      nearestDistance = distance;
      nearestAngle = angle;
    }
    if (bestAngle == nullptr || angle < bestAngleValue) {
      bestAngle = candidate;
      bestAngleValue = angle;
      bestDistance = distance;
    }
  }

  if (nearest == bestAngle) return nearest;
  const ULONG angleExcess = Excess(nearestAngle, bestAngleValue);
  const ULONG distanceExcess = Excess(bestDistance, nearestDistance);
  return (angleUsable && distanceExcess <= angleExcess) ? bestAngle : nearest;
}

// Whether another active slot with a contact lies within 64 units of Slot.
BOOLEAN NearTrackedSlot(PKV_DEVICE_EXTENSION DeviceExtension, PKV_CONTACT_SLOT Slot) {
  for (PLIST_ENTRY entry = DeviceExtension->ActiveSlots.Flink; entry != &DeviceExtension->ActiveSlots;
       entry = entry->Flink) {
    PKV_CONTACT_SLOT other = CONTAINING_RECORD(entry, KV_CONTACT_SLOT, ActiveLink);
    if (other == Slot || other->Contact == nullptr) continue;
    const LONG dx = other->X - Slot->X;
    const LONG dy = other->Y - Slot->Y;
    if (dx * dx + dy * dy < KV_MERGE_DISTANCE_SQUARED) return TRUE;
  }
  return FALSE;
}

// The lowest reported id not in use, its bit then set; with "Touch Mode" 1 the packet id instead.
UCHAR TakeReportedId(PKV_DEVICE_EXTENSION DeviceExtension, PKV_CONTACT_SLOT Slot) {
  UCHAR id = 0;
  while (id < 63 && (DeviceExtension->ContactIdMap & (1ULL << id)) != 0) ++id;
  if (DeviceExtension->CurrentSample.TouchMode == 1) id = Slot->Id;
  DeviceExtension->ContactIdMap |= 1ULL << id;
  return id;
}

}  // namespace

// A frame end (packet id 15). IRQL: DISPATCH_LEVEL, holds SampleLock; takes ContactLock.
VOID KvEndFrame(PKV_DEVICE_EXTENSION DeviceExtension) {
  KIRQL oldIrql;
  KeAcquireSpinLock(&DeviceExtension->ContactLock, &oldIrql);
  if (DeviceExtension->CurrentSample.TouchMode != 1) {
    MarkMissingSlots(DeviceExtension);
    KvMatchLostContacts(DeviceExtension);
  }
  KvAssignContacts(DeviceExtension);
  KvEmitFrame(DeviceExtension);
  DeviceExtension->ContactFrameNumber += 1;
  DeviceExtension->NewContactFrame = 1;
  KeReleaseSpinLock(&DeviceExtension->ContactLock, oldIrql);
}

// Slots that went down within 500 ms without a contact take over a pending contact. The slot the
// contact leaves stays pending without contact, its Touch Check stopped.
VOID KvMatchLostContacts(PKV_DEVICE_EXTENSION DeviceExtension) {
  for (PLIST_ENTRY entry = DeviceExtension->ActiveSlots.Flink; entry != &DeviceExtension->ActiveSlots;
       entry = entry->Flink) {
    PKV_CONTACT_SLOT slot = CONTAINING_RECORD(entry, KV_CONTACT_SLOT, ActiveLink);
    if (slot->State != KV_SLOT_DOWN || slot->Contact != nullptr) continue;
    if (DeviceExtension->ContactFrameTime - slot->DownTime >= KV_MATCH_TIME) continue;

    PKV_CONTACT contact = ChooseLostContact(DeviceExtension, slot);
    if (contact == nullptr) continue;
    PKV_CONTACT_SLOT oldSlot = contact->Slot;
    if (DeviceExtension->SmoothingEnable == 0) {
      ReportInterpolated(DeviceExtension, contact, oldSlot->X, oldSlot->Y, slot->X, slot->Y);
    }
    KvDisarmTouchCheck(oldSlot);
    oldSlot->Contact = nullptr;
    contact->Slot = slot;
    slot->Contact = contact;
  }
}

// Every down slot without a contact gets a new one, unless a tracked slot lies within 64 units ("Touch
// Mode" 1: always). A contact that cannot be allocated is tried again at the next frame end.
VOID KvAssignContacts(PKV_DEVICE_EXTENSION DeviceExtension) {
  const BOOLEAN asReported = DeviceExtension->CurrentSample.TouchMode == 1;
  for (PLIST_ENTRY entry = DeviceExtension->ActiveSlots.Flink; entry != &DeviceExtension->ActiveSlots;
       entry = entry->Flink) {
    PKV_CONTACT_SLOT slot = CONTAINING_RECORD(entry, KV_CONTACT_SLOT, ActiveLink);
    if (slot->State != KV_SLOT_DOWN || slot->Contact != nullptr) continue;
    if (!asReported && NearTrackedSlot(DeviceExtension, slot)) continue;

    auto* contact = static_cast<PKV_CONTACT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KV_CONTACT), KV_POOL_TAG));
    if (contact == nullptr) continue;
    RtlZeroMemory(contact, sizeof(*contact));
    InsertTailList(&DeviceExtension->ReportContacts, &contact->ReportLink);
    contact->ReportedId = TakeReportedId(DeviceExtension, slot);
    contact->New = 1;
    contact->AnchorX = contact->LastX = slot->X;
    contact->AnchorY = contact->LastY = slot->Y;
    contact->Slot = slot;
    contact->CreationTime = DeviceExtension->ContactFrameTime;
    slot->Contact = contact;
  }
}
