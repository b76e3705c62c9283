// The control panel's language files: the language is chosen once at start from the system's locale,
// windows are translated when they are created, and drawn or boxed texts are looked up by key.
//
// A language file is an INI file "Lang\<code>.lng" in the program's folder; every text lives in the
// section "VEXPANEL". Window texts use keys "<prefix>.<component>.Caption" and, for the item lists of
// "OpModeRadioGroup", "BeepRadioGroup" and "cbOpMode", "<prefix>.<component>.item<j>". Without a
// language file every text keeps its English default.
//
// LangChoice.cpp chooses the language and opens its file; LangTranslate.cpp translates windows and looks
// texts up; LangSystem.cpp asks the system; LangMessages.h holds the message keys.
#pragma once

#include <memory>

#include "LangMessages.h"
#include "LangSystem.h"
#include "vcl.h"

// The chosen language code ("GER", "SPA", ...); empty when the system's language has none.
extern String LanguageCode;
// The language file, or none when LanguageCode is empty. Only read.
extern std::unique_ptr<TIniFile> LanguageFile;

// The section that holds every text of a language file.
inline constexpr const char* kLanguageSection = "VEXPANEL";
// Windows whose name contains this share its keys (all device settings windows).
inline constexpr const char* kDeviceSettingPrefix = "DeviceSettingForm";

// The language code of a system locale identifier; empty for an identifier the panel has no file for.
String LanguageCodeForLocale(LCID locale);

// Chooses LanguageCode from the system's default locale and opens its file. Called once, first thing
// at start, before any window exists; calling it again chooses afresh.
void LoadLanguage();
// Forgets the language: LanguageCode empty, no file. Every text keeps its English default afterwards.
void UnloadLanguage();

// The key prefix of a window: "DeviceSettingForm" for every window whose name contains it, else the
// window's own name.
String LanguageKeyPrefix(TComponent* window);
// Translates the controls and menu items that the window owns under the window's key prefix. The
// window's own caption is left as it is. Called from a window's OnCreate handler.
void TranslateForm(TCustomForm* window);
// Translates the controls and menu items that the window owns, under the given key prefix; does
// nothing when no language is chosen.
void TranslateComponents(TComponent* window, const String& prefix);

// The text of key in the language file when one is open and holds the key (a key with an empty value
// gives the empty text); else Default, unchanged.
String TranslateString(const String& Key, const String& Default);
inline String TranslateString(const LangMessage& message) { return TranslateString(message.Key, message.English); }
