// DeviceListHold: keeps the device objects of DeviceManager alive while a routine uses them across a
// modal window.
//
// The main window rebuilds its device list (RebuildDeviceList destroys DeviceManager and every
// KorvantaDevice in it) when a watched device interface arrives or leaves and when the installer has
// finished. A routine that holds KorvantaDevice pointers while a modal loop runs, and that loop may
// deliver such a message, puts one hold on its stack for its whole run, restore steps included:
//
//   void TDeviceSettingForm::RunCalibration(bool advanced) {
//     TDeviceListHold hold(mainForm);
//     ... save the modes, show the calibration windows, restore the modes ...
//   }
//
// Users: CalibrateAllDevices, the "-mmon" mapping, Map Touch Screens, a settings window's
// RunCalibration. While any hold lives, a rebuild that falls due is only recorded; when the last hold
// ends, RebuildDeviceList and FillFirmwareList run once. Holds nest. Handle broadcasts (query-remove,
// remove-complete) still act at once: they give a handle or a notification up and free no object.
// A null main window holds nothing. GUI thread only. Both editions' main windows are held alike: each
// keeps its DeferredRebuild (DeviceListUpdates.h, in TMainFormBase) and takes the hold from its own
// TMainForm onto it.
#pragma once

class TMainForm;
class DeferredRebuild;

class TDeviceListHold {
 public:
  explicit TDeviceListHold(TMainForm* mainForm);
  // The last hold runs the rebuild that fell due meanwhile.
  ~TDeviceListHold();
  TDeviceListHold(const TDeviceListHold&) = delete;
  TDeviceListHold& operator=(const TDeviceListHold&) = delete;

 private:
  explicit TDeviceListHold(DeferredRebuild* rebuild);

  DeferredRebuild* rebuild_;
};
