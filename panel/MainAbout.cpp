// The main window's OnCreate: its translation and the About page's version and support links.
#include <cstdio>

#include "Lang.h"
#include "Main.h"
#include "PanelGlobals.h"

namespace {

// The support addresses shown when Korvanta.ini names none.
constexpr const char* kDefaultEmail = "support@korvanta.com";
constexpr const char* kDefaultWebsite = "http://www.korvanta.com";

// A key of section "Link" of Korvanta.ini in the system directory, up to 259 characters.
String ReadLink(const char* key, const char* fallback) {
  char directory[260] = {};
  GetSystemDirectoryA(directory, sizeof(directory));
  char path[280] = {};
  std::snprintf(path, sizeof(path), "%s\\Korvanta.ini", directory);
  char text[260] = {};
  GetPrivateProfileStringA("Link", key, fallback, text, sizeof(text), path);
  return text;
}

}  // namespace

void TMainForm::FormCreate(TObject* /*Sender*/) {
  TranslateForm(this);
  ShowAboutData();
}

void TMainForm::ShowAboutData() {
  char version[64];
  std::snprintf(version, sizeof(version), "%d.%d.%d.%d", 1, 0, 0, 69);
  APVERSION->Caption = version;

  const bool showLinks = CustomID != 1;
  for (TControl* control : std::initializer_list<TControl*>{EmailHeadingLabel, EmailLabel, Label5, WebsiteLabel}) {
    control->Visible = showLinks;
  }
  if (!showLinks) return;
  EmailLabel->Caption = ReadLink("Email", kDefaultEmail);
  WebsiteLabel->Caption = ReadLink("Website", kDefaultWebsite);
}
