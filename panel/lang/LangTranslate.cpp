// Translating windows when they are created, and looking texts up by key.
#include "Lang.h"

namespace {

enum class TranslatedKind { kNone, kControl, kMenuItem };

// The kind of a component by the names of its class and its ancestors, nearest first.
TranslatedKind KindOf(const TComponent& component) {
  String name = component.ClassName();
  for (TClass cls = component.ClassParent();; cls = cls->ClassParent()) {
    if (name == "TControl") return TranslatedKind::kControl;
    if (name == "TMenuItem") return TranslatedKind::kMenuItem;
    if (!cls) return TranslatedKind::kNone;
    name = cls->ClassName();
  }
}

// The components whose item lists are translated, with the list each holds.
TStrings* TranslatedItems(TControl& control) {
  const String name = control.Name;
  if (name == "OpModeRadioGroup" || name == "BeepRadioGroup") {
    if (auto* group = dynamic_cast<TRadioGroup*>(&control)) return group->Items;
  }
  if (name == "cbOpMode") {
    if (auto* combo = dynamic_cast<TComboBox*>(&control)) return combo->Items;
  }
  return nullptr;
}

void TranslateControl(TControl& control, const String& key) {
  control.Caption = TranslateString(key + ".Caption", control.Caption);
  TStrings* items = TranslatedItems(control);
  if (!items) return;
  for (int j = 0; j < items->GetCount(); ++j) {
    const String current = items->Get(j);
    const String text = TranslateString(key + ".item" + IntToStr(j), current);
    if (text != current) items->Put(j, text);
  }
}

}  // namespace

String LanguageKeyPrefix(TComponent* window) {
  if (!window) return String();
  const String name = window->Name;
  return name.Pos(kDeviceSettingPrefix) > 0 ? String(kDeviceSettingPrefix) : name;
}

void TranslateForm(TCustomForm* window) {
  if (!window) return;
  TranslateComponents(window, LanguageKeyPrefix(window));
}

void TranslateComponents(TComponent* window, const String& prefix) {
  if (!window || LanguageCode.IsEmpty()) return;
  for (int i = 0; i < window->ComponentCount; ++i) {
    TComponent* component = window->Components[i];
    const String key = prefix + "." + component->Name;
    switch (KindOf(*component)) {
      case TranslatedKind::kControl:
        if (auto* control = dynamic_cast<TControl*>(component)) TranslateControl(*control, key);
        break;
      case TranslatedKind::kMenuItem:
        if (auto* item = dynamic_cast<TMenuItem*>(component)) item->Caption = TranslateString(key + ".Caption", item->Caption);
        break;
      case TranslatedKind::kNone:
        break;
    }
  }
}

String TranslateString(const String& Key, const String& Default) {
  if (!LanguageFile) return Default;
  // The INI rules trim and cut a default; a key that is absent gives the caller's default untouched.
  const String value = LanguageFile->ReadString(kLanguageSection, Key, "");
  if (!value.IsEmpty()) return value;
  return LanguageFile->ValueExists(kLanguageSection, Key) ? value : Default;
}
