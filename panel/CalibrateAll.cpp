// The command line's calibration: every device's click behaviour switched for the calibration window
// and given back afterwards.
#include <memory>
#include <vector>

#include "CaliForm.h"
#include "DeviceListHold.h"
#include "Main.h"

namespace {

// What a device had before the calibration; only values that were read are given back.
struct SavedClickBehaviour {
  KorvantaDevice* device = nullptr;
  bool operationModeRead = false;
  DWORD operationMode = 0;
  bool longClickModeRead = false;
  DWORD longClickMode = 0;
};

}  // namespace

void CalibrateAllDevices(TMainForm* mainForm, std::int32_t mode, KorvantaDevice* device) {
  // The devices stay valid until the click behaviour is given back.
  TDeviceListHold hold(mainForm);
  std::vector<SavedClickBehaviour> saved;
  saved.reserve(DeviceManager->devices.size());
  for (KorvantaDevice* listed : DeviceManager->devices) {
    SavedClickBehaviour& s = saved.emplace_back();
    s.device = listed;
    s.operationModeRead = listed->getParameter("OperationMode", &s.operationMode) != 0;
    s.longClickModeRead = listed->getParameter("LongClickMode", &s.longClickMode) != 0;
    listed->setParameter("OperationMode", 0);
    listed->setParameter("OperationMode", 2);
    listed->setParameter("LongClickMode", 0);
  }

  {
    std::unique_ptr<TCalibrateForm> calibration(new TCalibrateForm(mainForm, device));
    calibration->CalibMode = mode;
    calibration->PlotRequested = false;
    calibration->ShowModal();
  }

  for (const SavedClickBehaviour& s : saved) {
    if (s.operationModeRead) s.device->setParameter("OperationMode", s.operationMode);
    if (s.longClickModeRead) s.device->setParameter("LongClickMode", s.longClickMode);
  }
}
