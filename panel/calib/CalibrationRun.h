// CalibrationRun: one calibration run of a controller, as the calibration windows of both editions go
// through it, without a window: the stage, the touch and lift state machine with its 900 ms gap between
// accepted lifts, the raw points taken, the advance to the next target, the verification's outcome, the
// write of the new calibration and the restore of the one it replaced. Each step returns what the window
// has to do next (draw the next target, ask, end); the window keeps the drawing, the timers and the
// messages.
//
// What differs between the editions is a parameter (TRunEdition) or a hook of the run. The devices are
// reached through TCalibDevices, the controllers themselves unless a test gives its own.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "CaliMath.h"
#include "DeviceAccess.h"
#include "windows.h"

// A calibration point set as the driver's ReloadCalibPoints reads and writes it: a count and up to 25
// raw points.
struct CalibPointSet {
  std::int32_t Count = 0;
  std::int32_t Points[25][2] = {};
};
static_assert(sizeof(CalibPointSet) == 204);

// What the most recent saving run read before its first write; it outlives the run until the next
// saving run. The RefScreenOrientation is read only by an edition that keeps it.
extern CalibPointSet SavedPointSet;
extern std::int32_t SavedRefScreenOrientation;

// The devices as a run reads and writes them.
class TCalibDevices {
 public:
  virtual ~TCalibDevices() = default;
  virtual int Get(KorvantaDevice* device, const char* name, DWORD* value);
  virtual int Get(KorvantaDevice* device, const char* name, void* buffer, DWORD size, DWORD* returned);
  virtual int Set(KorvantaDevice* device, const char* name, DWORD value);
  virtual int Set(KorvantaDevice* device, const char* name, const void* buffer, DWORD size);
  // A write to every device of the program's device manager, when there is one.
  virtual void SetAll(const char* name, DWORD value);
  // The device touched last, when there is a device manager.
  virtual KorvantaDevice* LastTouched();
  // The wait for the driver's port setup and device query after a write.
  virtual void Settle(DWORD ms);

  // The controllers through the program's device manager.
  static TCalibDevices& Controllers();
};

using CalibCompute = void (*)(std::span<const std::int32_t> xs, std::span<const std::int32_t> ys,
                              std::int32_t mode, CalibResult* result);

// What an edition's run does its own way.
struct TRunEdition {
  CalibCompute compute;
  DWORD settleAfterWriteMs;
  // The saving run reads RefScreenOrientation too, and the restore writes it back.
  bool keepsRefScreenOrientation;
};

class TCalibrationRun {
 public:
  static constexpr int kSampleCount = 50;
  // A touch held longer than this is a touch.
  static constexpr DWORD kHoldMs = 800;
  // A lift counts only this long after the last accepted one.
  static constexpr DWORD kLiftGapMs = 900;
  // Failed verifications that end the run.
  static constexpr int kMaxMisses = 3;

  // What a lift asks of the window.
  enum class LiftOutcome {
    kIgnored,        // not a touch: the idle timer runs again
    kEnd,            // the plot screen was answered: the run ends
    kNoDevice,       // nobody to ask for the raw point
    kRepeated,       // the same raw point again: the target is drawn again
    kNextTarget,     // accepted: the next target
    kLastTarget,     // accepted: the calibration is applied, then the verification target drawn
    kVerify,         // accepted at the verification target: the window checks the hit
    kEndPastVerify,  // accepted after a hit whose plot screen drew nothing: the run ends
  };
  // The outcome of the verification touch.
  enum class Verdict {
    kAccepted,  // the run ends
    kShowPlot,  // the plot screen, open until the next touch
    kAsk,       // a miss that is not the last allowed: the stage is back at the last target
    kFailed,    // the last allowed miss: the window shows the failure, then Fail()
  };
  // What a key asks of the window.
  enum class KeyOutcome { kNone, kEnd, kShowPlot };

  explicit TCalibrationRun(const TRunEdition& edition, TCalibDevices& devices = TCalibDevices::Controllers());

  // Targets of a run: CalibMode, or 4 for mode 0.
  int TargetCount() const { return CalibMode == 0 ? 4 : CalibMode; }
  // The device of a step: the given one; without one, the device whose touch was accepted first in
  // this run, and until then the one touched last.
  KorvantaDevice* CurrentDevice();
  // The idle timer runs only while a target waits for its touch.
  bool IdleTimerRuns() const { return TimeoutSeconds > 0 && Stage <= TargetCount(); }

  // A target is shown and waits for its touch.
  void WaitForTouch() { TouchState = 1; }
  // The finger comes down at tick now; false once the run ended.
  bool TouchDown(DWORD now);
  // The animation's tick: a touch held over kHoldMs becomes a touch.
  void HoldTick(DWORD now);
  // The finger lifts at tick now; moving: the target is on its way to its next place, where no lift counts.
  LiftOutcome Lift(DWORD now, bool moving);
  // The verification touch hit its target or missed it.
  Verdict Verify(bool hit);
  // After the last allowed miss: restored, exit code 3.
  void Fail();
  // The answer to the question after a miss: keep the written calibration (true: the run ends), or
  // start again from the first target, the values the first pass saved staying the ones to restore.
  bool KeepAfterMiss(bool keep);
  // Esc restores and ends with exit code 27; F10 at the verification target accepts without verifying.
  KeyOutcome KeyDown(WORD key);
  // Nobody touched for the time-out: restored, exit code 10; false when the run is past its targets,
  // where the calibration stands.
  bool IdleTimeOut();

  // Computes the calibration of the raw points, saves the device's (saving run only), writes the new one
  // and has the controller store it. Busy throughout.
  void Apply();
  // Writes back what the saving run read.
  void Restore();
  // The devices' multi-monitor calibration mode off, unless the run leaves it alone.
  void ResetMultiMonCalib();
  // Stage and ticks back to 0.
  void Leave();

  // The customer variant's rule for the device, run after a restore on Esc and before an acceptance.
  std::function<void()> CustomerRule;
  // The target whose raw point goes to position p of the point set; the target p when unset.
  std::function<int(int p)> TargetOfPoint;

  // ---- Set by the window's creator ----
  KorvantaDevice* Device = nullptr;  // the controller to calibrate, or none
  std::int32_t CalibMode = 0;        // 0, 4, 9, 16 or 25
  bool PlotRequested = false;

  // ---- Set by the window from its settings ----
  std::int32_t TimeoutSeconds = 0;
  // Nonzero: the run switches the driver's multi-monitor calibration mode off when it writes or ends.
  std::int32_t MultiMonCalib = 1;

  // ---- The run's state ----
  std::int32_t Stage = 0;
  std::int32_t TouchState = 0;  // 1 waiting for a touch, 2 touching, 3 held long enough
  DWORD TickNow = 0;
  DWORD TickLastAccepted = 0;
  DWORD TickTouchDown = 0;
  std::int32_t RawX[kSampleCount] = {};
  std::int32_t RawY[kSampleCount] = {};
  std::int32_t FirstDeviceId = 0;
  KorvantaDevice* BoundDevice = nullptr;  // bound by the first accepted touch of a run without a device
  std::int32_t Misses = 0;
  CalibResult Result{};
  std::int32_t SavedCalLeftX = 0;
  std::int32_t SavedCalRightX = 0;
  std::int32_t SavedCalLeftY = 0;
  std::int32_t SavedCalRightY = 0;
  std::int32_t SavedRotate = 0;
  std::int32_t SavedPointCount = -1;  // -1 until the saving run read the point set
  bool SaveBeforeWrite = true;
  bool Busy = false;
  bool PlotShown = false;
  bool Ended = false;

 private:
  void WriteTwoPoint(KorvantaDevice* device, std::int32_t leftX, std::int32_t leftY, std::int32_t rightX,
                     std::int32_t rightY, std::int32_t rotate);
  // A 32-bit read into a signed field; the field keeps its value when the read fails.
  void ReadInto(KorvantaDevice* device, const char* name, std::int32_t* field);
  void ReadSaved(KorvantaDevice* device);
  void WritePointSet(KorvantaDevice* device);
  void RunCustomerRule() {
    if (CustomerRule) CustomerRule();
  }

  const TRunEdition edition_;
  TCalibDevices& devices_;
};
