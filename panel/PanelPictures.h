// The pictures both editions' main windows draw in code: the device list's icon and the maker's mark.
#pragma once

#include "vcl.h"

// A touch screen in front of its monitor, added to the list as its image 0.
void DrawDeviceIcon(TImageList* list);
// The maker's mark, filling the image's bitmap (sized to the image).
void DrawLogo(TImage* image);
