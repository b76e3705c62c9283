// What the calibration windows of both editions do alike in a run: the touch-down, the lift handling
// after the touch state machine, the writing of the two-point values, the restore of the saved
// calibration, the question after a missed verification, the keys and the state message.
//
// The two editions' windows are different classes of the same name that never meet in one program, so
// this is written once as templates over the window: each window's members call them with itself and a
// small hook where the editions differ. The windows befriend CaliShared for their private parts.
#pragma once

#include <cstdint>
#include <memory>

#include "CaliMsgBox.h"
#include "CaliPaint.h"
#include "DeviceAccess.h"
#include "vcl.h"
#include "windows.h"

struct CaliShared {
  // A lift counts only this long after the last accepted one.
  static constexpr DWORD kLiftGapMs = 900;
  static constexpr int kMessagePointSize = 18;
  // Frames of the move from one target to the next.
  static constexpr int kMoveSteps = 25;

  // The window's animation timer (50 ms), the move's timer (20 ms), both off, and the idle timer (10 s).
  template <class Form>
  static void CreateTimers(Form& f) {
    f.Animator->Name = "Animator";
    f.Animator->Enabled = false;
    f.Animator->Interval = 50;
    f.Animator->OnTimer = TNotifyEvent(&f, &Form::AnimatorTimer);

    f.TransientTimer->Name = "TransientTimer";
    f.TransientTimer->Enabled = false;
    f.TransientTimer->Interval = 20;
    f.TransientTimer->OnTimer = TNotifyEvent(&f, &Form::TransientTimerTimer);

    f.IdleTimer->Name = "IdleTimer";
    f.IdleTimer->Interval = 10000;
  }

  // One frame of the move to the next target; after the last the animation resumes.
  template <class Form>
  static void TransientTick(Form& f) {
    if (++f.TransientStep > kMoveSteps) {
      f.TransientTimer->Enabled = false;
      f.Transient = false;
      f.TransientStep = 0;
      f.AnimFrame = 0;
      f.Animator->Enabled = true;
      return;
    }
    calipaint::MoveStep(f.Canvas, f.TransientStep, f.PrevTargetX, f.PrevTargetY, f.CurTargetX, f.CurTargetY);
  }

  // The two-point values and Rotate, in the order they are written.
  static void WriteTwoPoint(KorvantaDevice* device, std::int32_t leftX, std::int32_t leftY, std::int32_t rightX,
                            std::int32_t rightY, std::int32_t rotate) {
    device->setParameter("Cal_Left_X", static_cast<DWORD>(leftX));
    device->setParameter("Cal_Left_Y", static_cast<DWORD>(leftY));
    device->setParameter("Cal_Right_X", static_cast<DWORD>(rightX));
    device->setParameter("Cal_Right_Y", static_cast<DWORD>(rightY));
    device->setParameter("Rotate", static_cast<DWORD>(rotate));
  }

  // A 32-bit read into a signed field; the field keeps its value when the read fails.
  static void ReadInto(KorvantaDevice* device, const char* name, std::int32_t* field) {
    DWORD value = static_cast<DWORD>(*field);
    device->getParameter(name, &value);
    *field = static_cast<std::int32_t>(value);
  }

  template <class Form>
  static void TouchDown(Form& f) {
    if (f.Ended) return;
    f.IdleTimer->Enabled = false;
    if (f.TouchState == 1) {
      f.TickTouchDown = GetTickCount();
      f.TouchState = 2;
    }
  }

  // A lift at (x, y) once the target area is fixed. A window created without a device asks the device
  // touched last; noDevice() runs when no device is there to ask for the raw point.
  template <class Form, class NoDevice>
  static void Lift(Form& f, int x, int y, NoDevice noDevice) {
    f.TickNow = GetTickCount();
    const DWORD elapsed = f.TickNow - f.TickLastAccepted;
    if (f.PlotShown && elapsed > kLiftGapMs) {
      f.EndRun();
      return;
    }
    if (f.TouchState != 3) {  // held 800 ms or less: not a touch
      f.TouchState = 1;
      f.RestartIdleTimer();
      return;
    }
    if (elapsed < kLiftGapMs) {
      f.RestartIdleTimer();
      return;
    }
    f.TickLastAccepted = f.TickNow;
    if (f.PlotShown) {
      f.EndRun();
      return;
    }
    if (f.Transient) {  // lifts during the move to the next target do not count
      f.RestartIdleTimer();
      return;
    }

    // One read of the device touched last for the whole lift.
    KorvantaDevice* device = f.Device;
    if (!device && DeviceManager) device = DeviceManager->lastDevice.load();
    if (!device) {
      noDevice();
      return;
    }
    // Once a touch was accepted, the window calibrates that device; another one's touches are ignored.
    if (f.BoundDevice && device != f.BoundDevice) {
      f.RestartIdleTimer();
      return;
    }

    const int stage = f.Stage;
    ReadInto(device, "Last_Raw_X", &f.RawX[stage]);
    ReadInto(device, "Last_Raw_Y", &f.RawY[stage]);
    std::int32_t deviceId = 0;
    ReadInto(device, "Device_Id", &deviceId);
    if (stage == 0) {
      f.FirstDeviceId = deviceId;
    } else if (deviceId != f.FirstDeviceId) {  // a touch on another controller
      f.RestartIdleTimer();
      return;
    }
    const bool repeated = stage == 0 ? f.RawX[0] == 0 && f.RawY[0] == 0
                                     : f.RawX[stage] == f.RawX[stage - 1] && f.RawY[stage] == f.RawY[stage - 1];
    if (repeated) {
      f.FormResize(&f);
      return;
    }

    f.Animator->Enabled = false;
    f.IdleTimer->Enabled = false;
    f.PrevTargetX = f.CurTargetX;
    f.PrevTargetY = f.CurTargetY;
    if (!f.Device) f.BoundDevice = device;
    ++f.Stage;
    const int n = f.TargetCount();
    if (f.Stage < n) {
      f.FormResize(&f);
    } else if (f.Stage == n) {
      f.ApplyCalibration();
      f.FormResize(&f);
    } else if (f.Stage == n + 1) {
      f.Verify(x, y);
    } else {  // accepted after a hit whose plot screen drew nothing
      f.Stage = 0;
      f.EndRun();
    }
  }

  // After a missed verification that is not the last allowed one (the stage already stepped back and the
  // area cleared): the question whether to keep the written calibration, else again from the first target.
  template <class Form>
  static void AskAfterMiss(Form& f) {
    f.IdleTimer->Enabled = false;
    f.QuestionShown = true;
    {
      std::unique_ptr<TCalibMsgForm> question(new TCalibMsgForm(&f));
      question->ShowModal();
    }
    f.QuestionShown = false;
    f.RestartIdleTimer();
    if (CalibSaveAnswer == 1) {  // keep the written calibration
      f.EndRun();
      return;
    }
    // Again from the first target; the values the first run saved stay the ones to restore.
    f.Stage = 0;
    f.SaveBeforeWrite = false;
    f.FormResize(&f);
  }

  // The new two-point values, the saved ones read first when this run saves, then the driver's reload.
  template <class Form>
  static void WriteResult(Form& f, KorvantaDevice* device) {
    if (f.SaveBeforeWrite) {
      ReadInto(device, "Cal_Left_X", &f.SavedCalLeftX);
      ReadInto(device, "Cal_Left_Y", &f.SavedCalLeftY);
      ReadInto(device, "Cal_Right_X", &f.SavedCalRightX);
      ReadInto(device, "Cal_Right_Y", &f.SavedCalRightY);
      ReadInto(device, "Rotate", &f.SavedRotate);
    }
    WriteTwoPoint(device, f.Result.Cal_Left_X, f.Result.Cal_Left_Y, f.Result.Cal_Right_X, f.Result.Cal_Right_Y,
                  f.Result.Rotate);
    DWORD ignored = 0;
    if (f.CalibMode == 0) device->getParameter("DisableInterpolation", &ignored);
    device->setParameter("SaveCalibToEEPROM", DWORD(0));
    device->getParameter("BaudRate", &ignored);  // the driver sets its port up and asks the device again
  }

  // The saved calibration (its point set in saved) written back; afterTwoPoint(device) runs after the
  // two-point values.
  template <class Form, class PointSet, class AfterTwoPoint>
  static void Restore(Form& f, const PointSet& saved, AfterTwoPoint afterTwoPoint) {
    KorvantaDevice* device = f.CurrentDevice();
    if (!device) return;
    if (f.SavedPointCount > 0) device->setParameter("ReloadCalibPoints", &saved, sizeof saved);
    WriteTwoPoint(device, f.SavedCalLeftX, f.SavedCalLeftY, f.SavedCalRightX, f.SavedCalRightY, f.SavedRotate);
    afterTwoPoint(device);
    DWORD ignored = 0;
    if (f.SavedPointCount == 0) device->getParameter("DisableInterpolation", &ignored);
    device->setParameter("SaveCalibToEEPROM", DWORD(0));
    device->getParameter("BaudRate", &ignored);
  }

  // Escape restores and ends with exit code 27, F10 accepts the written calibration at the verification target.
  // customRule() runs after the restore and before the acceptance when there is a device;
  // resetMultiMon() clears the driver's multi-monitor calibration mode after the window ends.
  template <class Form, class CustomRule, class ResetMultiMon>
  static void KeyDown(Form& f, WORD key, std::int32_t& exitCode, CustomRule customRule, ResetMultiMon resetMultiMon) {
    if (f.Busy || f.Ended) return;
    if (key == VK_ESCAPE) {
      if (f.SavedPointCount >= 0 && f.CurrentDevice()) {
        f.RestoreCalibration();
        customRule();
      }
      exitCode = 27;
      f.EndRun();
      resetMultiMon();
    } else if (key == VK_F10) {
      // Accepts the written calibration without verifying it; only at the verification target.
      if (f.Stage != f.TargetCount()) return;
      if (f.CurrentDevice()) customRule();
      if (f.CalibMode > 0 && f.PlotRequested) {
        f.Animator->Enabled = false;
        f.IdleTimer->Enabled = false;
        ++f.Stage;
        f.ShowPlotResults();
        return;
      }
      f.EndRun();
      resetMultiMon();
    }
  }

  // Fills the window with the tooltip colour and writes a message there: centred in the prompts' size,
  // or from the window's centre in its own font.
  template <class Form>
  static void ShowStateMessage(Form& f, const String& text, TColor color, bool centred) {
    TCanvas* canvas = f.Canvas;
    const int width = f.GetClientWidth();
    const int height = f.GetClientHeight();
    canvas->Pen->Color = clInfoBk;
    canvas->Brush->Color = clInfoBk;
    canvas->Brush->Style = bsSolid;
    canvas->FillRect(TRect(0, 0, width, height));
    canvas->Font->Assign(f.Font);
    if (centred) canvas->Font->Size = kMessagePointSize;
    canvas->Font->Color = color;
    const int left = centred ? width / 2 - canvas->TextWidth(text) / 2 : width / 2;
    canvas->TextOut(left, height / 2, text);
  }

  template <class Form>
  static void RestartIdleTimer(Form& f) {
    if (f.TimeoutSeconds > 0 && f.Stage <= f.TargetCount()) f.IdleTimer->Enabled = true;
  }
};
