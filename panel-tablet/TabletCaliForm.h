// The tablet calibration window's former header name, for the files that still include it.
#pragma once

#include "CaliForm.h"
