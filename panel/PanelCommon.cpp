/*
 * Defines three program-wide values and a reset back to their start values.
 */
#include "PanelCommon.h"

std::int32_t CalibExitCode = 0;
std::uint16_t CustomID = 0;
std::int32_t DefaultCalibrationMode = 4;

void ResetPanelCommon() {
  CalibExitCode = 0;
  CustomID = 0;
  DefaultCalibrationMode = 4;
}
