// The Win32 layer as one include, as the package's programs include it.
#pragma once

#include "deviceio.h"
#include "devnotify.h"
#include "errortext.h"
#include "handles.h"
#include "paths.h"
#include "profile.h"
#include "rawinput.h"
#include "synch.h"
#include "windef.h"
#include "winerror.h"
#include "winuser.h"
