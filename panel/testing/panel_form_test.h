// What the tests of the panel's windows share: a fresh application and system root per test, the
// monitors of a display.ini written into that root, and pictures of windows for a person to look at.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysroot.h"
#include "vcl.h"
#include "vcl/vcltest.h"
#include "windows.h"

namespace kvpaneltest {

struct Monitor {
  int left, top, width, height;
  bool primary;
};

// Writes display.ini with these monitors into the system root in force.
void WriteDisplayIni(const std::vector<Monitor>& monitors);

// Every component the root owns, a line each, nested by ownership: class, name, parent, bounds, caption,
// visibility, enabling, font and the state of the control's kind (checked, selected item, position).
std::string DumpComponents(TComponent* root);

// Saves what the form shows, its controls included, as <name>.png in the folder named by
// KV_PICTURE_DIR, and its components' dump as <name>.components.txt; does nothing when the variable is
// unset.
void SavePicture(TCustomForm* form, const std::string& name);
// True when a pixel of the picture in the rectangle [left, right) x [top, bottom) is dark (text).
bool HasDarkPixel(TBitmap* picture, int left, int top, int right, int bottom);
// How many pixels of the image's own picture (its bitmap) have this colour.
int PicturePixels(TImage* image, TColor colour);

// True when the form, as drawn now, shows a dark pixel (text, a line) on the control, or on the part of
// it given in the control's client coordinates: the control is painted where it stands.
bool ShowsInkOn(TCustomForm* form, TControl* control);
bool ShowsInkOn(TCustomForm* form, TControl* control, const TRect& part);

// The check boxes and one-line labels the root owns whose captions need more width than they have, as
// "name needs N px, has W": what the toolkit would cut off.
std::vector<std::string> CutCaptions(TComponent* root);

// Saves what was drawn on the canvas (read through Pixels) the same way.
void SaveCanvasPicture(TCanvas* canvas, int width, int height, const std::string& name);

class PanelFormTest : public ::testing::Test {
 protected:
  void SetUp() override { Application->Initialize(); }
  void TearDown() override { kvvcl::test::ResetApplication(); }

  kvplat::ScopedSystemRoot root_;
};

}  // namespace kvpaneltest
