// The main window's handlers that open the windows of later units (the monitor mapping, the drawing
// test): they leave the window as it is until those windows exist.
#include "Main.h"

void TMainForm::MapTouchScreenButtonClick(TObject*) {}
void TMainForm::DrawButtonClick(TObject*) {}
