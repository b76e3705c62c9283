// What the calibration dialogs share: a borderless, topmost, white box of 470 x 260 client pixels
// centred on its owner, in Tahoma, with controls placed at fixed pixel positions.
#pragma once

#include "vcl.h"

// Character heights in pixels of the dialogs' line of text and of their button captions.
inline constexpr int kDialogTextHeight = 21;
inline constexpr int kDialogButtonTextHeight = 107;

// Border, style, placement, colour, font, size and caption of a dialog box.
void SetUpFingerDialog(TForm* form, const char* caption);

// Puts a control on its form at (left, top) with the given size, caption and Tahoma character height.
void PlaceDialogControl(TControl* control, const char* caption, int left, int top, int width, int height,
                        int textHeight);
