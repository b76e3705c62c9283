// The Win32 layer as one include, as the package's programs include it.
#pragma once

#include "errortext.h"
#include "paths.h"
#include "profile.h"
#include "windef.h"
#include "winuser.h"
