/*
 * Both links share one buffer; each read fills it before its caption is set. Visibility is set in
 * both branches, so every call leaves the four labels matching the current CustomID, whatever an
 * earlier call set.
 */
#include "AboutData.h"

#include "PanelCommon.h"
#include "windows.h"

void FillAboutData(TLabel* version, TLabel* emailHeading, TLabel* email, TLabel* websiteHeading, TLabel* website) {
  version->Caption = String().sprintf("%d.%d.%d.%d", 1, 0, 0, 69);
  TLabel* const links[] = {emailHeading, email, websiteHeading, website};
  if (CustomID == 1) {
    for (TLabel* label : links) label->Visible = false;
    return;
  }
  for (TLabel* label : links) label->Visible = true;
  char systemDirectory[260] = {};
  GetSystemDirectoryA(systemDirectory, sizeof(systemDirectory));
  const String iniPath = String().sprintf("%s\\Korvanta.ini", systemDirectory);
  // Each read overwrites this buffer, ending the text with a terminating zero, so the website
  // caption never keeps characters left over from the email.
  char text[260] = {};
  GetPrivateProfileStringA("Link", "Email", kDefaultSupportEmail, text, sizeof(text), iniPath.c_str());
  email->Caption = text;
  GetPrivateProfileStringA("Link", "Website", kDefaultSupportWebsite, text, sizeof(text), iniPath.c_str());
  website->Caption = text;
}
