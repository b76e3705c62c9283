// N drawing calls on a shown window's canvas outside a paint (a burst, then the loop runs and flushes
// it) against the same calls in one paint of the window: what a burst of drawing costs beside a paint.
// Each iteration ends once the screen has the drawing.
//
//   drawing_bench                 offscreen, or on the X server DISPLAY names
//   drawing_bench --x             on an Xvfb of its own
#include "screen_bench.h"

namespace {

// A shown 1024 x 768 window without frame.
TForm* ShownWindow() {
  auto* form = new TForm(Application);
  form->BorderStyle = bsNone;
  form->Color = clWhite;
  form->SetBounds(0, 0, 1024, 768);
  form->Show();
  Application->ProcessMessages();
  return form;
}

// n short lines across the window, in two colours: the calls of a plot or a stroke.
void DrawLines(TCanvas* canvas, int n) {
  for (int i = 0; i < n; ++i) {
    canvas->Pen->Color = i % 2 ? clRed : clBlue;
    const int x = (i * 37) % 1000, y = (i * 53) % 740;
    canvas->MoveTo(x, y);
    canvas->LineTo(x + 20, y + 20);
  }
}

void BM_LinesOutsideAPaint(benchmark::State& state) {
  TForm* form = ShownWindow();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    DrawLines(form->Canvas, n);
    Application->ProcessMessages();
    kvbench::SyncWithScreen();
  }
  state.SetItemsProcessed(state.iterations() * n);
  kvvcl::test::ResetApplication();
}
BENCHMARK(BM_LinesOutsideAPaint)->Arg(100)->Arg(1000)->Arg(6400)->Unit(benchmark::kMicrosecond);

void BM_LinesInOnePaint(benchmark::State& state) {
  TForm* form = ShownWindow();
  const int n = static_cast<int>(state.range(0));
  form->OnPaint = [form, n](TObject*) { DrawLines(form->Canvas, n); };
  for (auto _ : state) {
    form->Repaint();
    kvbench::SyncWithScreen();
  }
  state.SetItemsProcessed(state.iterations() * n);
  kvvcl::test::ResetApplication();
}
BENCHMARK(BM_LinesInOnePaint)->Arg(100)->Arg(1000)->Arg(6400)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return kvbench::RunDrawingBenchmarks(argc, argv); }
