// The VCL layer as one include, as the package's forms include it.
#pragma once

#include "vcl/buttons.h"
#include "vcl/classes.h"
#include "vcl/comctrls.h"
#include "vcl/controls.h"
#include "vcl/extctrls.h"
#include "vcl/forms.h"
#include "vcl/graphics.h"
#include "vcl/imglist.h"
#include "vcl/inifiles.h"
#include "vcl/menus.h"
#include "vcl/registry.h"
#include "vcl/stdctrls.h"
#include "vcl/sysutils.h"
#include "windows.h"
