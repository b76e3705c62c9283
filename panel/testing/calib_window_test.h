// Test support of the calibration windows of both editions: a window run modally as the user would.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "CaliMsgBox.h"
#include "DeviceAccess.h"
#include "vcl.h"
#include "vcl/vcltest.h"

namespace kvpaneltest {

// A calibration window (an edition's TCalibrateForm) for the device (or none) and mode, shown modally;
// play runs as the user once it is shown and the save questions are answered in turn (true Yes), each
// counted in questions. The window is freed after.
template <class Form>
void RunCalibrationWindow(KorvantaDevice* device, int mode, const std::function<void(Form&)>& play,
                          const std::vector<bool>& answers, bool plot, int& questions) {
  auto* form = new Form(Application, device);
  form->CalibMode = mode;
  form->PlotRequested = plot;
  std::size_t next = 0;
  kvvcl::test::ScopedModalHook hook([&](TCustomForm& shown) {
    if (auto* question = dynamic_cast<TCalibMsgForm*>(&shown)) {
      ++questions;
      const bool yes = next < answers.size() && answers[next];
      ++next;
      kvvcl::test::UserClick(yes ? static_cast<TControl*>(question->YesBn) : question->NoBn);
      return;
    }
    play(static_cast<Form&>(shown));
  });
  form->ShowModal();
  delete form;
}

}  // namespace kvpaneltest
