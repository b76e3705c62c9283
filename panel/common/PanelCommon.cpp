/*
 * Defines the calibration exit code, customer variant and default calibration mode, with their
 * start values and a reset.
 */
#include "PanelCommon.h"

std::int32_t CalibExitCode = 0;
std::uint16_t CustomID = 0;
std::int32_t DefaultCalibrationMode = 4;

bool IsCalibrationMode(std::int32_t mode) {
  return mode == 0 || mode == 4 || mode == 9 || mode == 16 || mode == 25;
}

void ResetPanelCommon() {
  CalibExitCode = 0;
  CustomID = 0;
  DefaultCalibrationMode = 4;
}
