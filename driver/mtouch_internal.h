// Helpers shared by the contact-tracking files (mtouch_*.cpp). But for KvAngleBetween, each runs with
// ContactLock held.
#pragma once

#include "kvcomtch.h"

// The angle between two directions of KvDirection, 0 to 16384 (half a turn).
inline ULONG KvAngleBetween(ULONG A, ULONG B) {
  const ULONG a = A > B ? A - B : B - A;
  return a > 16384 ? 32768 - a : a;
}

// Stops the Touch Check of a slot: the timer is cancelled and the slot disarmed, so that a DPC the timer
// already queued finds nothing to do.
inline VOID KvDisarmTouchCheck(PKV_CONTACT_SLOT Slot) {
  KeCancelTimer(&Slot->TouchCheckTimer);
  Slot->TouchCheckArmed = 0;
}

// Takes the contact off its slot and the report list, gives its reported id back and frees it.
inline VOID KvFreeContact(PKV_DEVICE_EXTENSION DeviceExtension, PKV_CONTACT Contact) {
  RemoveEntryList(&Contact->ReportLink);
  if (Contact->Slot != nullptr && Contact->Slot->Contact == Contact) Contact->Slot->Contact = nullptr;
  DeviceExtension->ContactIdMap &= ~(1ULL << (Contact->ReportedId & 63));
  ExFreePoolWithTag(Contact, KV_POOL_TAG);
}

// A slot that goes up (an up packet or a Touch Check): out of the active list, the release reported at
// once, then its Touch Check stopped and its contact, if any, freed. The caller also holds SampleLock.
inline VOID KvReleaseSlot(PKV_DEVICE_EXTENSION DeviceExtension, PKV_CONTACT_SLOT Slot) {
  Slot->State = KV_SLOT_UP;
  RemoveEntryList(&Slot->ActiveLink);
  InitializeListHead(&Slot->ActiveLink);
  KvEmitFrame(DeviceExtension);
  KvDisarmTouchCheck(Slot);
  if (Slot->Contact != nullptr) KvFreeContact(DeviceExtension, Slot->Contact);
}
