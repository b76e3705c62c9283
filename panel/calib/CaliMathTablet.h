// The tablet edition's ComputeCalibResult: the four edge targets of mode 0 are classified by the joint
// order of their raw X and raw Y readings, and every mode that is computed sets Rotate.
#pragma once

#include <span>

#include "CaliMath.h"

// Fills result for the calibration mode as ComputeCalibResult does, except mode 0: the first of the
// eight joint patterns of the edge targets' raw orders gives Rotate, no match gives 8; the two-point
// values then follow Rotate. Does nothing when result is null.
void ComputeTabletCalibResult(std::span<const int32_t> xs, std::span<const int32_t> ys, int32_t mode,
                              CalibResult* result);
