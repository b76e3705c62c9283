// The tablet edition's Tools page: the drawing test only. The right-click tool's controls are kept
// hidden, and only their state follows the tool.
#include <optional>

#include "MainForm.h"
#include "PanelRegistry.h"

void TMainForm::ToolsTabSheetShow(TObject*) {
  // Back to default is never offered in this edition.
}

void TMainForm::UpdateRightButtonIcon(unsigned state) {
  if (const std::optional<int> trayIcon = ReadUserInteger("SystemTrayIcon")) {
    SystemTrayRadioButton->Checked = *trayIcon != 0;
    DesktopRadioButton->Checked = !SystemTrayRadioButton->Checked;
  }
  if (state == 0 || state == 1) {
    rightButtonOn = state == 1;
  } else if (state > 2) {
    rightButtonOn = FindRightButtonTool() != nullptr;
  }
}
