// A calibration run's steps (see the header).
#include "CalibrationRun.h"

#include "PanelCommon.h"

// Holds the device's point set as read before a saving run's first write; Restore writes it back
// only when SavedPointCount is above 0, and ReadSaved empties it before each read.
CalibPointSet SavedPointSet;
// Read and written back only when the edition keeps RefScreenOrientation; it stays 0 when the read
// failed.
std::int32_t SavedRefScreenOrientation = 0;

namespace {

// Whether the saving run read SavedRefScreenOrientation; a failed read leaves nothing to write back.
bool SavedRefScreenOrientationRead = false;

// kExitFailed is set by Fail after the last allowed miss, kExitTimedOut by IdleTimeOut and
// kExitEscape by the Escape key.
constexpr std::int32_t kExitFailed = 3;
constexpr std::int32_t kExitTimedOut = 10;
constexpr std::int32_t kExitEscape = 27;

}  // namespace

// ---- The devices -----------------------------------------------------------------------------------

int TCalibDevices::Get(KorvantaDevice* device, const char* name, DWORD* value) {
  return device->getParameter(name, value);
}

int TCalibDevices::Get(KorvantaDevice* device, const char* name, void* buffer, DWORD size, DWORD* returned) {
  return device->getParameter(name, buffer, size, returned);
}

int TCalibDevices::Set(KorvantaDevice* device, const char* name, DWORD value) {
  return device->setParameter(name, value);
}

int TCalibDevices::Set(KorvantaDevice* device, const char* name, const void* buffer, DWORD size) {
  return device->setParameter(name, buffer, size);
}

// Does nothing when there is no DeviceManager.
void TCalibDevices::SetAll(const char* name, DWORD value) {
  if (DeviceManager) DeviceManager->setParameterAll(name, value);
}

// Null without a DeviceManager, which makes Lift return kNoDevice when the run has no fixed
// device.
KorvantaDevice* TCalibDevices::LastTouched() { return DeviceManager ? DeviceManager->lastDevice.load() : nullptr; }

void TCalibDevices::Settle(DWORD ms) { Sleep(ms); }

// The function-local static is built on the first call, and every caller then shares that one
// instance.
TCalibDevices& TCalibDevices::Controllers() {
  static TCalibDevices controllers;  // stateless
  return controllers;
}

// ---- The run -----------------------------------------------------------------------------------------

TCalibrationRun::TCalibrationRun(const TRunEdition& edition, TCalibDevices& devices)
    : edition_(edition), devices_(devices) {}

// A fixed device comes first, then the one bound at the first accepted lift, then whichever device
// was touched last.
KorvantaDevice* TCalibrationRun::CurrentDevice() {
  if (Device) return Device;
  if (BoundDevice) return BoundDevice;
  return devices_.LastTouched();
}

// Only state 1 records the time, so a second touch-down while in state 2 keeps the first one's
// tick. Returns false once the run has ended.
bool TCalibrationRun::TouchDown(DWORD now) {
  if (Ended) return false;
  if (TouchState == 1) {
    TickTouchDown = now;
    TouchState = 2;
  }
  return true;
}

// The unsigned DWORD subtraction still gives the right hold time when the tick counter wraps.
void TCalibrationRun::HoldTick(DWORD now) {
  if (TouchState == 2 && now - TickTouchDown > kHoldMs) TouchState = 3;
}

TCalibrationRun::LiftOutcome TCalibrationRun::Lift(DWORD now, bool moving) {
  TickNow = now;
  const DWORD elapsed = TickNow - TickLastAccepted;
  // The plot screen ends with a lift past the gap, held or not.
  if (PlotShown && elapsed > kLiftGapMs) return LiftOutcome::kEnd;
  if (TouchState != 3) {  // held kHoldMs or less: not a touch
    TouchState = 1;
    return LiftOutcome::kIgnored;
  }
  // A lift exactly kLiftGapMs after the last accepted one passes. With the last accepted at 1000
  // and now at 1899, 899 ms is ignored, while 1900 is accepted.
  if (elapsed < kLiftGapMs) return LiftOutcome::kIgnored;
  TickLastAccepted = TickNow;
  if (PlotShown) return LiftOutcome::kEnd;
  // TickLastAccepted is already updated here, so a lift during the move still restarts the gap.
  if (moving) return LiftOutcome::kIgnored;

  // One read of the device touched last for the whole lift.
  KorvantaDevice* device = Device ? Device : devices_.LastTouched();
  if (!device) return LiftOutcome::kNoDevice;
  // Once a touch was accepted, the run calibrates that device; another one's touches are ignored.
  if (BoundDevice && device != BoundDevice) return LiftOutcome::kIgnored;

  // The stage is taken before the increment. ReadInto keeps a field's old value when a read fails,
  // so a failed read can leave RawX[stage] as it was.
  const int stage = Stage;
  ReadInto(device, "Last_Raw_X", &RawX[stage]);
  ReadInto(device, "Last_Raw_Y", &RawY[stage]);
  std::int32_t deviceId = 0;
  ReadInto(device, "Device_Id", &deviceId);
  if (stage == 0) {
    FirstDeviceId = deviceId;
  } else if (deviceId != FirstDeviceId) {  // a touch on another controller
    return LiftOutcome::kIgnored;
  }
  // The previous target's raw point again (or none at the first): the controller has not measured this
  // touch, and the target is drawn again.
  const bool repeated = stage == 0 ? RawX[0] == 0 && RawY[0] == 0
                                   : RawX[stage] == RawX[stage - 1] && RawY[stage] == RawY[stage - 1];
  // Stage is unchanged, so the same target is asked for again.
  if (repeated) return LiftOutcome::kRepeated;

  if (!Device) BoundDevice = device;
  ++Stage;
  const int n = TargetCount();
  // With TargetCount 4, the stages run as follows: 1 to 3 give the next target, 4 the last one
  // (the caller applies), 5 the verification and 6 an end with Stage back at 0.
  if (Stage < n) return LiftOutcome::kNextTarget;
  if (Stage == n) return LiftOutcome::kLastTarget;
  if (Stage == n + 1) return LiftOutcome::kVerify;
  Stage = 0;
  return LiftOutcome::kEndPastVerify;
}

// A miss steps Stage back from n + 1 to n, the verification target. On the third miss Stage stays
// at n + 1, so IdleTimeOut no longer restores.
TCalibrationRun::Verdict TCalibrationRun::Verify(bool hit) {
  if (hit) {
    RunCustomerRule();
    if (CalibMode > 0 && PlotRequested) return Verdict::kShowPlot;
    Stage = 0;
    return Verdict::kAccepted;
  }
  ++Misses;
  if (Misses < kMaxMisses) {
    --Stage;
    return Verdict::kAsk;
  }
  return Verdict::kFailed;
}

void TCalibrationRun::Fail() {
  // Busy is never cleared here, so KeyDown ignores every key from now on.
  Busy = true;  // stays: nothing may restore twice or end the run while the failure shows
  Restore();
  RunCustomerRule();
  CalibExitCode = kExitFailed;
}

// On a restart, SaveBeforeWrite is cleared so the next Apply cannot overwrite the values saved
// before the first write.
bool TCalibrationRun::KeepAfterMiss(bool keep) {
  if (keep) return true;
  Stage = 0;
  SaveBeforeWrite = false;
  return false;
}

TCalibrationRun::KeyOutcome TCalibrationRun::KeyDown(WORD key) {
  if (Busy || Ended) return KeyOutcome::kNone;
  if (key == VK_ESCAPE) {
    // Restores only when SavedPointCount is not negative and a device can be found.
    if (SavedPointCount >= 0 && CurrentDevice()) {
      Restore();
      RunCustomerRule();
    }
    CalibExitCode = kExitEscape;
    return KeyOutcome::kEnd;
  }
  if (key == VK_F10) {
    // F10 passes only while the verification target is shown. With the plot, the increment moves
    // Stage past the verification as an accepted hit would.
    if (Stage != TargetCount()) return KeyOutcome::kNone;  // only at the verification target
    if (CurrentDevice()) RunCustomerRule();
    if (CalibMode > 0 && PlotRequested) {
      ++Stage;
      return KeyOutcome::kShowPlot;
    }
    return KeyOutcome::kEnd;
  }
  return KeyOutcome::kNone;
}

// Returns true when the caller should end the run. Once Stage is past the verification the
// calibration stands and nothing is undone.
bool TCalibrationRun::IdleTimeOut() {
  if (Ended || Stage > TargetCount()) return false;
  if (SavedPointCount >= 0 && CurrentDevice()) Restore();
  CalibExitCode = kExitTimedOut;
  return true;
}

// ---- Writing -----------------------------------------------------------------------------------------

void TCalibrationRun::ReadInto(KorvantaDevice* device, const char* name, std::int32_t* field) {
  // The field primes the value, so a failed read leaves the field unchanged.
  DWORD value = static_cast<DWORD>(*field);
  devices_.Get(device, name, &value);
  *field = static_cast<std::int32_t>(value);
}

void TCalibrationRun::WriteTwoPoint(KorvantaDevice* device, std::int32_t leftX, std::int32_t leftY,
                                    std::int32_t rightX, std::int32_t rightY, std::int32_t rotate) {
  devices_.Set(device, "Cal_Left_X", static_cast<DWORD>(leftX));
  devices_.Set(device, "Cal_Left_Y", static_cast<DWORD>(leftY));
  devices_.Set(device, "Cal_Right_X", static_cast<DWORD>(rightX));
  devices_.Set(device, "Cal_Right_Y", static_cast<DWORD>(rightY));
  devices_.Set(device, "Rotate", static_cast<DWORD>(rotate));
}

void TCalibrationRun::ReadSaved(KorvantaDevice* device) {
  // Empty when the read fails, so nothing of another run's points is written back.
  SavedPointSet = CalibPointSet{};
  DWORD returned = 0;
  // The returned size goes unused: SavedPointCount comes from the set's own Count, which stays at
  // the empty set's count when the read fails.
  devices_.Get(device, "ReloadCalibPoints", &SavedPointSet, sizeof SavedPointSet, &returned);
  SavedPointCount = SavedPointSet.Count;
  if (edition_.keepsRefScreenOrientation) {
    DWORD orientation = 0;
    SavedRefScreenOrientationRead = devices_.Get(device, "RefScreenOrientation", &orientation) != 0;
    SavedRefScreenOrientation = SavedRefScreenOrientationRead ? static_cast<std::int32_t>(orientation) : 0;
  }
}

void TCalibrationRun::WritePointSet(KorvantaDevice* device) {
  CalibPointSet points;
  points.Count = CalibMode;
  for (int p = 0; p < CalibMode; ++p) {
    // TargetOfPoint maps a point to its target index; without it, point p is target p.
    const int target = TargetOfPoint ? TargetOfPoint(p) : p;
    points.Points[p][0] = RawX[target];
    points.Points[p][1] = RawY[target];
  }
  // The size is 8 bytes per point plus 4, so 9 points give 76.
  devices_.Set(device, "ReloadCalibPoints", &points, static_cast<DWORD>(8 * CalibMode + 4));
}

// Result is computed even when no device is found, but nothing is written then.
void TCalibrationRun::Apply() {
  edition_.compute(std::span<const std::int32_t>(RawX), std::span<const std::int32_t>(RawY), CalibMode, &Result);
  Busy = true;
  KorvantaDevice* device = CurrentDevice();
  if (!device) {
    Busy = false;
    return;
  }
  // The saved points and two-point values are read before their writes, so Restore gets the values
  // from before this run.
  if (SaveBeforeWrite) ReadSaved(device);
  if (CalibMode > 0) WritePointSet(device);
  if (SaveBeforeWrite) {
    ReadInto(device, "Cal_Left_X", &SavedCalLeftX);
    ReadInto(device, "Cal_Left_Y", &SavedCalLeftY);
    ReadInto(device, "Cal_Right_X", &SavedCalRightX);
    ReadInto(device, "Cal_Right_Y", &SavedCalRightY);
    ReadInto(device, "Rotate", &SavedRotate);
  }
  WriteTwoPoint(device, Result.Cal_Left_X, Result.Cal_Left_Y, Result.Cal_Right_X, Result.Cal_Right_Y, Result.Rotate);
  DWORD ignored = 0;
  // The DisableInterpolation read runs only in mode 0, as Restore runs it only when no points were
  // saved.
  if (CalibMode == 0) devices_.Get(device, "DisableInterpolation", &ignored);
  devices_.Set(device, "SaveCalibToEEPROM", DWORD(0));
  devices_.Get(device, "BaudRate", &ignored);  // the driver sets its port up and asks the device again
  // Gives the driver the edition's time to finish the port setup before the multi-monitor mode is
  // cleared.
  devices_.Settle(edition_.settleAfterWriteMs);
  ResetMultiMonCalib();
  Busy = false;
}

// Repeats Apply's write sequence with the saved values and does nothing without a device.
void TCalibrationRun::Restore() {
  KorvantaDevice* device = CurrentDevice();
  if (!device) return;
  if (SavedPointCount > 0) devices_.Set(device, "ReloadCalibPoints", &SavedPointSet, sizeof SavedPointSet);
  WriteTwoPoint(device, SavedCalLeftX, SavedCalLeftY, SavedCalRightX, SavedCalRightY, SavedRotate);
  if (edition_.keepsRefScreenOrientation && SavedRefScreenOrientationRead)
    devices_.Set(device, "RefScreenOrientation", static_cast<DWORD>(SavedRefScreenOrientation));
  DWORD ignored = 0;
  if (SavedPointCount == 0) devices_.Get(device, "DisableInterpolation", &ignored);
  devices_.Set(device, "SaveCalibToEEPROM", DWORD(0));
  devices_.Get(device, "BaudRate", &ignored);
}

void TCalibrationRun::ResetMultiMonCalib() {
  // Applies to every device, not just the one calibrated.
  if (MultiMonCalib) devices_.SetAll("MultiMonCalibMode", 0);
}

void TCalibrationRun::Leave() {
  Stage = 0;
  // With TickLastAccepted at 0, the gap test of the next run's first lift compares against tick 0.
  TickNow = TickLastAccepted = TickTouchDown = 0;
}
