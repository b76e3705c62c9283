// MultiMonForm: monitor mapping. A popup over the whole virtual screen prompts one monitor area after
// the other; the controller touched while an area is prompted is mapped into that area, an area can
// be skipped with S or by waiting 10 seconds, and after the last area each controller mapped in the
// run learns the number of areas. The areas and the offset arithmetic live in MonitorAreas.
#pragma once

#include <vector>

#include "DeviceAccess.h"
#include "MonitorAreas.h"
#include "vcl.h"

class TMultiMon : public TForm {
  VCL_DECLARE_CLASS(TMultiMon, TForm)
 public:
  // Enumerates the monitor areas and starts at area 0. Callers show it modally and free it.
  explicit TMultiMon(TComponent* Owner);

  // The window is a popup without frame that clips its children.
  void CreateParams(TCreateParams& Params) override;

  void FormShow(TObject* Sender);
  void FormResize(TObject* Sender);
  void FormPaint(TObject* Sender);
  void FormKeyPress(TObject* Sender, char& Key);
  void FormMouseUp(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
  void MessageTimerTimer(TObject* Sender);

  // Paints the whole window white, area i aqua with the prompt at its centre and the countdown line
  // at its top; nothing with fewer than two areas or an index outside them.
  void DrawPrompt(int i);
  // On to the next area; after the last one the number of areas goes to the controllers mapped in this
  // run and to the user's registry, and the window closes. A controller left out keeps the mapping it
  // had; when no controller was mapped (every area skipped) nothing is written.
  void NextMonitor();

  TTimer* MessageTimer = nullptr;

 private:
  // Area i in window coordinates.
  RECT WindowArea(int i) const;
  // The countdown line at the top of the area (window coordinates), its place cleared first.
  void DrawCountdown(const RECT& area, const String& text);

  // The controllers mapped to an area in this run, each once.
  std::vector<KorvantaDevice*> MappedDevices;
};
