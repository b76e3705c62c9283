// CaliForm: the calibration window of one touch controller, a popup over its monitor that shows the
// targets one after the other, with the animation that asks the user to hold and lift, the move of
// the target to its next place, the touch-to-start prompt and the plot screen.
//
// This unit holds the window's data, its timers and its drawing; the drawing goes straight onto the
// form's canvas from the handlers and timers on the main thread, nothing is buffered.
#pragma once

#include <cstdint>

#include "CaliMath.h"
#include "DeviceAccess.h"
#include "vcl.h"

class TCalibrateForm : public TForm {
  VCL_DECLARE_CLASS(TCalibrateForm, TForm)
 public:
  static constexpr int kSampleCount = 50;

  // device: the controller to calibrate, or none (the one touched last is used).
  TCalibrateForm(TComponent* Owner, KorvantaDevice* device);

  // The window is a popup without frame that clips its children.
  void CreateParams(TCreateParams& Params) override;

  // Target margin and percent tables of the layout; with neither device nor monitor mapping, the
  // start prompt over the whole window instead.
  void LayoutTargets();

  // Clears the target area and draws the target of stage k.
  void DrawTarget(int k);
  // The animation tick: the hold step of the touch, the arrows closing in, the prompt, the red square.
  void AnimatorTimer(TObject* Sender);
  // One step of the move from the previous target to the current one.
  void TransientTimerTimer(TObject* Sender);
  // Four teal arrowheads whose tips lie at distance d from (x, y).
  void DrawArrows(int x, int y, int d);
  // The start prompt in a monitor rectangle given in screen coordinates.
  void DrawStartPrompt(const RECT& monitor);
  // The measured grid against a regular one, over the whole window.
  void ShowPlotResults();

  // The drawing scale: width / 640 on a window wider than 800 and taller than 600 pixels, else 1.
  double DrawScale() const;
  // The device of a step: the given one, else the one touched last.
  KorvantaDevice* CurrentDevice() const;

  TTimer* Animator;
  TTimer* TransientTimer;
  TTimer* IdleTimer;
  TTimer* MessageTimer;

  // ---- The window's state (zero until a step sets it) ----
  KorvantaDevice* Device = nullptr;
  CalibResult Result{};
  DWORD TickNow = 0;
  DWORD TickLastAccepted = 0;
  DWORD TickTouchDown = 0;
  std::int32_t RawX[kSampleCount] = {};
  std::int32_t RawY[kSampleCount] = {};
  std::int32_t TargetX[kSampleCount] = {};
  std::int32_t TargetY[kSampleCount] = {};
  std::int32_t SavedCalLeftX = 0;
  std::int32_t SavedCalRightX = 0;
  std::int32_t SavedCalLeftY = 0;
  std::int32_t SavedCalRightY = 0;
  std::int32_t RegionLeft = 0;
  std::int32_t RegionRight = 0;
  std::int32_t RegionTop = 0;
  std::int32_t RegionBottom = 0;
  std::int32_t TargetPct4[2] = {};
  std::int32_t TextPct4[2] = {};
  std::int32_t TargetPct9[3] = {};
  std::int32_t TextPct9[3] = {};
  std::int32_t TargetPct16[4] = {};
  std::int32_t TextPct16[4] = {};
  std::int32_t TargetPct25[5] = {};
  std::int32_t TextPct25[5] = {};
  std::int32_t Stage = 0;
  std::int32_t FirstDeviceId = 0;
  std::int32_t TouchState = 0;  // 1 waiting for a touch, 2 touching, 3 held long enough
  std::int32_t Misses = 0;
  std::int32_t CalibMode = 0;
  // Drawing: the frame of the target animation, the step of the move, where the move starts, the
  // target shown, and the top-left corner of the prompt.
  std::int32_t AnimFrame = 0;
  std::int32_t TransientStep = 0;
  std::int32_t PrevTargetX = 0;
  std::int32_t PrevTargetY = 0;
  std::int32_t CurTargetX = 0;
  std::int32_t CurTargetY = 0;
  std::int32_t TextX = 0;
  std::int32_t TextY = 0;
  std::int32_t TargetMargin = 0;
  std::int32_t MultiMonCalib = 0;
  std::int32_t MonitorCount = 0;
  std::int32_t SavedPointCount = 0;
  std::int32_t SavedRotate = 0;
  std::int32_t CustomRegion = 0;
  std::int32_t AreaHeight = 0;
  std::int32_t AreaWidth = 0;
  std::int32_t TimeoutSeconds = 0;
  bool RightToolWasRunning = false;
  bool Transient = false;
  bool AreaFixed = false;
  bool SaveBeforeWrite = false;
  bool Busy = false;
  bool PlotShown = false;
  bool QuestionShown = false;
  bool PlotRequested = false;

 private:
  struct Area {
    int left, top, width, height;
  };
  // The target area, taking the window's size as the area's when no custom region is on.
  Area TargetArea();
  // Target and prompt positions of stage k in percent of the area, by the mode's tables.
  void StagePercents(int k, int* targetX, int* targetY, int* textX, int* textY) const;
  void DrawEdgeTarget(int k, int x, int y, double length);
  void DrawGuideArrow(double tailX, double tailY, double tipX, double tipY, double length);
  void DrawPrompt();
  void FillDisc(int x, int y, int radius, TColor color);
};
