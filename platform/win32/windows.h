// The Win32 layer as one include, as the package's programs include it.
#pragma once

#include "paths.h"
#include "profile.h"
#include "windef.h"
#include "windisplay.h"
#include "wingui.h"
#include "winuser.h"
