/*
 * Resets the parsed command-line options and the panel's shared state to their defaults.
 */
#include "PanelGlobals.h"

TCmdLineOptions CmdLineOptions;

void ResetPanelGlobals() {
  CmdLineOptions = TCmdLineOptions{};
  ResetPanelCommon();
}
