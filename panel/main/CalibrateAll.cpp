// The command line's calibration: every device's click behaviour switched for the calibration window
// and given back afterwards, however the window ends or fails to open.
#include <memory>
#include <vector>

#include "CaliForm.h"
#include "DeviceListHold.h"
#include "MainForm.h"
#include "PanelCommon.h"

namespace {

// The click behaviour of every listed device switched for a calibration (OperationMode 0 then 2,
// LongClickMode 0) and given back once, at GiveBack or when the object goes; only values that were read
// are given back.
class SwitchedClickBehaviour {
 public:
  explicit SwitchedClickBehaviour(const std::vector<KorvantaDevice*>& devices) {
    saved_.reserve(devices.size());
    for (KorvantaDevice* listed : devices) {
      Saved& s = saved_.emplace_back();
      s.device = listed;
      s.operationModeRead = listed->getParameter("OperationMode", &s.operationMode) != 0;
      s.longClickModeRead = listed->getParameter("LongClickMode", &s.longClickMode) != 0;
      listed->setParameter("OperationMode", 0);
      listed->setParameter("OperationMode", 2);
      listed->setParameter("LongClickMode", 0);
    }
  }
  ~SwitchedClickBehaviour() { GiveBack(); }
  SwitchedClickBehaviour(const SwitchedClickBehaviour&) = delete;
  SwitchedClickBehaviour& operator=(const SwitchedClickBehaviour&) = delete;

  void GiveBack() {
    for (const Saved& s : saved_) {
      if (s.operationModeRead) s.device->setParameter("OperationMode", s.operationMode);
      if (s.longClickModeRead) s.device->setParameter("LongClickMode", s.longClickMode);
    }
    saved_.clear();
  }

 private:
  struct Saved {
    KorvantaDevice* device = nullptr;
    bool operationModeRead = false;
    DWORD operationMode = 0;
    bool longClickModeRead = false;
    DWORD longClickMode = 0;
  };
  std::vector<Saved> saved_;
};

}  // namespace

void CalibrateAllDevices(TMainForm* mainForm, std::int32_t mode, KorvantaDevice* device) {
  // The devices stay valid until the click behaviour is given back.
  TDeviceListHold hold(mainForm);
  SwitchedClickBehaviour switched(DeviceManager->devices);
  try {
    std::unique_ptr<TCalibrateForm> calibration(new TCalibrateForm(mainForm, device));
    calibration->CalibMode = mode;
    calibration->PlotRequested = false;
    calibration->ShowModal();
  } catch (...) {
    // A calibration window that cannot open (a registry value of the wrong type, say) is a failed
    // calibration. The devices get their click behaviour back before the error box, which a touch then
    // answers as usual.
    switched.GiveBack();
    CalibExitCode = 3;
    Application->HandleException(mainForm);
  }
}
