// The Tablet PC pen data of the current user: its probes, its removal and the log-off question.
#include "TabletPcTiltData.h"

#include <memory>

#include "Lang.h"
#include "session.h"
#include "vcl.h"

namespace {

const char* const kPenTiltDataKey = "Control Panel\\TabletPC\\PenTiltData";
const char* const kTiltDataKey = "Control Panel\\TabletPC\\TiltData";
const char* const kDeviceEntry = "Korvanta USB";

// The display-orientation keys under "TiltData", in the order they are visited.
const char* const kOrientationKeys[] = {
    "DisplayOrientationDefault",
    "DisplayOrientation180",
    "DisplayOrientation90",
    "DisplayOrientation270",
};

std::unique_ptr<TRegistry> CurrentUserRegistry() {
  auto registry = std::make_unique<TRegistry>();
  registry->RootKey = HKEY_CURRENT_USER;
  return registry;
}

// True when the key opens (never created) and holds the value.
bool ValueExistsIn(const String& key, const String& value) {
  auto registry = CurrentUserRegistry();
  if (!registry->OpenKey(key, false)) return false;
  const bool exists = registry->ValueExists(value);
  registry->CloseKey();
  return exists;
}

// Probes the two landscape/portrait keys under base for value, then every orientation key for the
// device's entry. Every key is probed, whatever an earlier one held.
bool AnyTiltValue(const char* base, const char* value) {
  bool found = false;
  for (const char* layout : {"Landscape", "Portrait"}) {
    found |= ValueExistsIn(String(base) + "\\" + layout, value);
  }
  for (const char* orientation : kOrientationKeys) {
    found |= ValueExistsIn(String(kTiltDataKey) + "\\" + orientation, kDeviceEntry);
  }
  return found;
}

}  // namespace

void ClearTabletPcTiltData() {
  CurrentUserRegistry()->DeleteKey(kPenTiltDataKey);
  for (const char* orientation : kOrientationKeys) {
    auto registry = CurrentUserRegistry();
    if (!registry->OpenKey(String(kTiltDataKey) + "\\" + orientation, false)) continue;
    if (registry->ValueExists(kDeviceEntry)) registry->DeleteValue(kDeviceEntry);
    registry->CloseKey();
  }
}

bool TabletPcTiltDataExists() { return AnyTiltValue(kPenTiltDataKey, "PenTilt"); }

bool TabletPcTiltDataRemains() { return AnyTiltValue(kTiltDataKey, "PenTiltData"); }

void OfferLogOff() {
  const String text = TranslateString(MsgLogoutQuestion);
  const String caption = TranslateString(MsgLogoutCaption);
  if (Application->MessageBox(text, caption, MB_YESNO) == IDYES) {
    ExitWindowsEx(EWX_LOGOFF, 0xFFFFFFFF);
  }
}

void RunOfferingLogOff(const std::function<void()>& run) {
  const bool had = TabletPcTiltDataExists();
  run();
  if (!had) return;
  // Both probes: the "before" values stay where a run did not clear them even when the "after" keys
  // never held any, and only data that was cleared is worth a log-off.
  const bool gone = !TabletPcTiltDataRemains() && !TabletPcTiltDataExists();
  if (gone) OfferLogOff();
}
