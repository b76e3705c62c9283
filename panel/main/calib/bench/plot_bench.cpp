// The calibration's plot screen (the 33 x 33 grids, about 6,400 drawing calls) on a 1024 x 768
// calibration window, as the verification touch's handler draws it (outside a paint, then the loop
// runs) against the same drawing in one paint of the window. Each iteration ends once the screen has it.
//
//   plot_bench                    offscreen, or on the X server DISPLAY names
//   plot_bench --x                on an Xvfb of its own
#include <memory>

#include "CaliForm.h"
#include "DeviceAccess.h"
#include "screen_bench.h"

namespace {

// A shown window with a nine-point calibration whose middle point lies off the lattice; the window's
// own redraws on show, paint and resize and its idle time-out taken off.
TCalibrateForm* PlotWindow(KorvantaDevice* device) {
  auto* form = new TCalibrateForm(Application, device);
  form->OnShow = nullptr;
  form->OnPaint = nullptr;
  form->OnResize = nullptr;
  form->IdleTimer->Enabled = false;
  form->SetBounds(0, 0, 1024, 768);
  form->Show();
  form->CalibMode = 9;
  for (int k = 0; k < 9; ++k) {
    form->Run.RawX[k] = 100 + (k % 3) * 400;
    form->Run.RawY[k] = 200 + (k / 3) * 300;
  }
  form->Run.RawX[4] += 100;
  form->Run.RawY[4] += 60;
  form->Run.Result.Rotate = 1;
  Application->ProcessMessages();
  return form;
}

void BM_PlotScreen(benchmark::State& state) {
  KorvantaDevice device(INVALID_HANDLE_VALUE, nullptr, nullptr);
  TCalibrateForm* form = PlotWindow(&device);
  for (auto _ : state) {
    form->ShowPlotResults();
    Application->ProcessMessages();
    kvbench::SyncWithScreen();
  }
  kvvcl::test::ResetApplication();
}
BENCHMARK(BM_PlotScreen)->Unit(benchmark::kMillisecond);

void BM_PlotScreenInOnePaint(benchmark::State& state) {
  KorvantaDevice device(INVALID_HANDLE_VALUE, nullptr, nullptr);
  TCalibrateForm* form = PlotWindow(&device);
  form->OnPaint = [form](TObject*) { form->ShowPlotResults(); };
  for (auto _ : state) {
    form->Repaint();
    kvbench::SyncWithScreen();
  }
  kvvcl::test::ResetApplication();
}
BENCHMARK(BM_PlotScreenInOnePaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kvbench::RunDrawingBenchmarks(argc, argv); }
