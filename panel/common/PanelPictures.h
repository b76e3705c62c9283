// The pictures both editions draw in code: the device list's icon, the package's mark, and the device
// settings windows' pictures (the Calibrate page's banner and the picture beside Cursor Stabilizer).
#pragma once

#include "vcl.h"

// A touch screen in front of its monitor, added to the list as its image 0.
void DrawDeviceIcon(TImageList* list);
// Each of these fills the image's bitmap, sized to the image first.
// The package's mark.
void DrawLogo(TImage* image);
// A finger touching the target on a monitor, beside small screens with the targets of the 4, 9, 16 and
// 25 point calibrations.
void DrawCalibrationPicture(TImage* image);
// A shaky trail that goes on as a straight one into the pointer, on the colour of the image's parent.
void DrawStabilizerPicture(TImage* image);
