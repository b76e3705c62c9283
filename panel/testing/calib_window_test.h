// Test support of the calibration windows of both editions: a window run modally as the user would.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "CaliMsgBox.h"
#include "DeviceAccess.h"
#include "clock.h"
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

// Runs step on this (the GUI) thread while a pilot thread moves the rig's virtual clock on by 1 ms
// whenever the GUI thread sleeps (guiSleeping) and no waiter of the clock is awake, until step returns.
template <class Rig>
void RunWithPilot(const std::function<void()>& step, const std::atomic<bool>& guiSleeping, Rig& rig) {
  std::atomic<bool> done{false};
  std::thread pilot([&] {
    while (!done.load()) {
      if (guiSleeping.load() && kvplat::WokenWaiterCount() == 0) {
        rig.AdvanceMs(1);
      } else {
        std::this_thread::yield();
      }
    }
  });
  step();
  done = true;
  pilot.join();
}

}  // namespace kvpaneltest
