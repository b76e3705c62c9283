// What the calibration window paints: targets and prompts, the hold animation, the move to the next
// target, the start prompt and the plot screen.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "CaliForm.h"
#include "Lang.h"
#include "VirtualScreen.h"
#include "windows.h"

namespace {

constexpr int kPromptPointSize = 18;
constexpr int kMoveSteps = 25;
constexpr DWORD kHoldMs = 800;

bool IsCalibMode(int mode) { return mode == 0 || mode == 4 || mode == 9 || mode == 16 || mode == 25; }

// Position of a target percentage in an area: the product first, the division truncating.
int AreaPosition(int pct, int size, int origin) { return pct * size / 100 + origin; }

// The dots that follow "Hold" at frame f: one more every second frame.
String HoldDots(int frame) {
  const int count = frame <= 0 ? 0 : (frame + 1) / 2;
  return String(std::string(static_cast<std::size_t>(count > 6 ? 6 : count), '.').c_str());
}

// A measured grid coordinate on the window: |value - origin| x size / range, the product taken in
// 64 bits (grid values are raw x 100, so a wide raw range on a large window overflows 32 bits).
int PlotPosition(std::int32_t value, std::int32_t origin, int size, std::int64_t range) {
  const std::int64_t distance = std::llabs(static_cast<std::int64_t>(value) - origin);
  return static_cast<int>(distance * size / range);
}

}  // namespace

void TCalibrateForm::DrawTarget(int k) {
  const int n = CalibMode == 0 ? 4 : CalibMode;
  if (!IsCalibMode(CalibMode) || k < 0 || k > n) return;
  if (k == 0 && MultiMonCalib && DeviceManager) DeviceManager->setParameterAll("MultiMonCalibMode", 1);

  const Area area = TargetArea();
  int pctX, pctY, textPctX, textPctY;
  StagePercents(k, &pctX, &pctY, &textPctX, &textPctY);
  const int x = AreaPosition(pctX, area.width, area.left);
  const int y = AreaPosition(pctY, area.height, area.top);
  const double length = area.height / 10;

  TCanvas* canvas = Canvas;
  canvas->Pen->Style = psSolid;
  canvas->Pen->Color = clWhite;
  canvas->Brush->Color = clWhite;
  canvas->Brush->Style = bsSolid;
  canvas->Rectangle(0, 0, AreaWidth, AreaHeight);

  if (CalibMode == 0) {
    DrawEdgeTarget(k, x, y, length);
    CurTargetX = x;
    CurTargetY = y;
    TransientStep = 0;
    AnimFrame = 0;
    TouchState = 1;
    Animator->Enabled = true;
  } else {
    CurTargetX = x;
    CurTargetY = y;
    TextX = AreaPosition(textPctX, area.width, area.left);
    TextY = AreaPosition(textPctY, area.height, area.top);
    TransientStep = 0;
    AnimFrame = 0;
    TouchState = 1;
    if (k > 0 && k < n) {
      Transient = true;
      TransientTimer->Enabled = true;
    } else {
      Animator->Enabled = true;
    }
  }
  TargetX[k] = x;
  TargetY[k] = y;
  SetWindowPos(Handle, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
}

void TCalibrateForm::DrawEdgeTarget(int k, int x, int y, double length) {
  TCanvas* canvas = Canvas;
  const int textWidth = [&] {
    canvas->Font->Assign(Font);
    canvas->Font->Size = kPromptPointSize;
    return canvas->TextWidth(TranslateString(MsgTouchRedSquare));
  }();
  // The red marker, three pixels across, on the inner side of the point.
  auto marker = [&](int left, int top) {
    canvas->Pen->Color = clRed;
    canvas->Brush->Color = clRed;
    canvas->Ellipse(left, top, left + 3, top + 3);
  };
  switch (k) {
    case 0:  // top edge: arrow pointing up
      marker(x - 1, y + 1);
      DrawGuideArrow(x, y + length + 5, x, y + 5, length);
      TextX = x;
      TextY = static_cast<int>(y + length + 10);
      break;
    case 1:  // right edge: arrow pointing right
      marker(x - 4, y - 1);
      DrawGuideArrow(x - 11 - length, y, x - 11, y, length);
      TextX = static_cast<int>(x - 6 - length - textWidth - 10);
      TextY = y;
      break;
    case 2:  // bottom edge: arrow pointing down
      marker(x - 1, y - 4);
      DrawGuideArrow(x, y - 11 - length, x, y - 11, length);
      TextX = x;
      TextY = static_cast<int>(y - 6 - length - 10);
      break;
    case 3:  // left edge: arrow pointing left
      marker(x + 1, y - 1);
      DrawGuideArrow(x + length + 5, y, x + 5, y, length);
      TextX = static_cast<int>(x + length + 10);
      TextY = y;
      break;
    default: {  // verification: a blue cross with a small red ellipse on it
      const int arm = static_cast<int>(length / 2);
      canvas->Pen->Color = clBlue;
      canvas->MoveTo(x - arm, y);
      canvas->LineTo(x + arm + 1, y);
      canvas->MoveTo(x, y - arm);
      canvas->LineTo(x, y + arm + 1);
      marker(x - 1, y - 1);
      TextX = static_cast<int>(x + length);
      TextY = y;
      break;
    }
  }
}

void TCalibrateForm::DrawGuideArrow(double tailX, double tailY, double tipX, double tipY, double length) {
  TCanvas* canvas = Canvas;
  canvas->Pen->Color = clBlue;
  canvas->MoveTo(static_cast<int>(tailX), static_cast<int>(tailY));
  canvas->LineTo(static_cast<int>(tipX), static_cast<int>(tipY));
  // A 30 degree head: back along the shaft by a third of its length, out by tan 30 of that.
  const double ux = (tipX - tailX) / length;
  const double uy = (tipY - tailY) / length;
  const double back = length / 3;
  const double side = 0.577 * length / 3;
  for (int sign : {-1, 1}) {
    canvas->MoveTo(static_cast<int>(tipX), static_cast<int>(tipY));
    canvas->LineTo(static_cast<int>(tipX - ux * back - uy * side * sign), static_cast<int>(tipY - uy * back + ux * side * sign));
  }
}

void TCalibrateForm::AnimatorTimer(TObject*) {
  if (TouchState == 2 && GetTickCount() - TickTouchDown > kHoldMs) TouchState = 3;

  int x = CurTargetX;
  int y = CurTargetY;
  if (x == 0) x = 1;
  if (x == GetWidth()) x = GetWidth() - 1;
  if (y == 0) y = 1;
  if (y == GetHeight()) y = GetHeight() - 1;

  const double s = DrawScale();
  TCanvas* canvas = Canvas;
  if (AnimFrame >= 12) {
    if (CalibMode != 0) {
      canvas->Pen->Color = clWhite;
      canvas->Brush->Color = clWhite;
      canvas->Rectangle(0, 0, GetWidth(), GetHeight());
    }
    AnimFrame = 0;
  } else {
    if (CalibMode != 0) {
      FillDisc(x, y, static_cast<int>(50 * s), clWhite);
      const int r = static_cast<int>(20 * s);
      canvas->Pen->Color = clBlue;
      canvas->Brush->Color = clWhite;
      canvas->Ellipse(x - r, y - r, x + r, y + r);
      const int d = AnimFrame < 4 ? static_cast<int>(14 * s) : static_cast<int>((14 - AnimFrame) * s);
      DrawArrows(x, y, d);
    }
    ++AnimFrame;
  }

  DrawPrompt();

  const int half = static_cast<int>(2 * s);
  canvas->Pen->Color = clRed;
  canvas->Brush->Color = clRed;
  canvas->Rectangle(x - half, y - half, x + half, y + half);
}

void TCalibrateForm::DrawPrompt() {
  TCanvas* canvas = Canvas;
  canvas->Font->Assign(Font);
  canvas->Font->Size = kPromptPointSize;
  const TPoint extent = canvas->TextExtent(TranslateString(MsgTouchRedSquare));
  canvas->Pen->Color = clWhite;
  canvas->Brush->Color = clWhite;
  canvas->FillRect(TRect(TextX, TextY, TextX + extent.x, TextY + extent.y));
  if (TextX + extent.x > 0.95 * GetWidth()) TextX = static_cast<int>(0.95 * GetWidth() - extent.x);
  if (TextY + extent.y > 0.95 * GetHeight()) TextY = static_cast<int>(0.95 * GetHeight() - extent.y);

  switch (TouchState) {
    case 1:
      canvas->Font->Color = clBlack;
      canvas->TextOut(TextX, TextY, TranslateString(MsgTouchRedSquare));
      break;
    case 2:
      canvas->Font->Color = clRed;
      canvas->TextOut(TextX, TextY, TranslateString(MsgHold) + HoldDots(AnimFrame));
      break;
    case 3:
      canvas->Font->Color = clBlack;
      canvas->TextOut(TextX, TextY, TranslateString(MsgLiftOff));
      break;
    default:
      break;
  }
}

void TCalibrateForm::FillDisc(int x, int y, int radius, TColor color) {
  TCanvas* canvas = Canvas;
  canvas->Pen->Color = color;
  canvas->Brush->Color = color;
  canvas->Ellipse(x - radius, y - radius, x + radius, y + radius);
}

void TCalibrateForm::TransientTimerTimer(TObject*) {
  if (++TransientStep > kMoveSteps) {
    TransientTimer->Enabled = false;
    Transient = false;
    TransientStep = 0;
    AnimFrame = 0;
    Animator->Enabled = true;
    return;
  }
  auto position = [](int p, int from, int to) {
    return from + (to - from) * (std::sin((0.04 * p - 0.5) * 3.14) + 1) / 2;
  };
  FillDisc(static_cast<int>(position(TransientStep - 1, PrevTargetX, CurTargetX)),
           static_cast<int>(position(TransientStep - 1, PrevTargetY, CurTargetY)), 50, clWhite);
  const int x = static_cast<int>(position(TransientStep, PrevTargetX, CurTargetX));
  const int y = static_cast<int>(position(TransientStep, PrevTargetY, CurTargetY));
  TCanvas* canvas = Canvas;
  canvas->Pen->Color = clBlue;
  canvas->Brush->Color = clWhite;
  canvas->Ellipse(x - 15, y - 15, x + 15, y + 15);
}

void TCalibrateForm::DrawArrows(int x, int y, int d) {
  TCanvas* canvas = Canvas;
  canvas->Pen->Color = clTeal;
  canvas->Brush->Color = clTeal;
  canvas->Polygon({TPoint(x, y - d), TPoint(x + 6, y - d - 20), TPoint(x - 5, y - d - 20)});
  canvas->Polygon({TPoint(x + d, y), TPoint(x + d + 20, y + 6), TPoint(x + d + 20, y - 5)});
  canvas->Polygon({TPoint(x, y + d), TPoint(x + 6, y + d + 20), TPoint(x - 5, y + d + 20)});
  canvas->Polygon({TPoint(x - d, y), TPoint(x - d - 20, y + 6), TPoint(x - d - 20, y - 5)});
}

void TCalibrateForm::DrawStartPrompt(const RECT& monitor) {
  RECT r{};
  ToVirtualScreenRect(monitor.left, monitor.top, monitor.right, monitor.bottom, &r);
  TCanvas* canvas = Canvas;
  canvas->Pen->Color = clWhite;
  canvas->Brush->Color = clWhite;
  canvas->FillRect(TRect(r.left, r.top, r.right, r.bottom));
  canvas->Font->Assign(Font);
  canvas->Font->Style = TFontStyles{fsBold};
  canvas->Font->Color = clBlack;
  const int centreX = (r.left + r.right) / 2;
  const int centreY = (r.top + r.bottom) / 2;
  canvas->TextOut(centreX - 80, centreY, TranslateString(MsgTouchToStartCalibration));
}

void TCalibrateForm::ShowPlotResults() {
  if (!CurrentDevice() || CalibMode <= 0) return;
  CalibGrid grid;
  BuildCalibGrid(RawX, RawY, CalibMode, grid);

  std::int32_t minX = 65535 * 100, minY = 65535 * 100, maxX = -1, maxY = -1;
  for (const auto& column : grid) {
    for (const CalibGridEntry& e : column) {
      minX = std::min(minX, e.X);
      maxX = std::max(maxX, e.X);
      minY = std::min(minY, e.Y);
      maxY = std::max(maxY, e.Y);
    }
  }
  const std::int64_t rangeX = std::llabs(static_cast<std::int64_t>(maxX) - minX);
  const std::int64_t rangeY = std::llabs(static_cast<std::int64_t>(maxY) - minY);
  if (rangeX <= 0 || rangeY <= 0) return;

  const int rotate = Result.Rotate;
  const std::int32_t originX = (rotate == 1 || rotate == 2 || rotate == 5 || rotate == 7) ? minX : maxX;
  const std::int32_t originY = (rotate == 1 || rotate == 3 || rotate == 5 || rotate == 6) ? minY : maxY;
  const bool exchanged = rotate >= 5 && rotate <= 8;

  const int width = GetWidth();
  const int height = GetHeight();
  TCanvas* canvas = Canvas;
  canvas->Pen->Color = clWhite;
  canvas->Brush->Color = clWhite;
  canvas->Rectangle(0, 0, width, height);

  auto regular = [&](int i, int j) { return TPoint(i * width / 32, j * height / 32); };
  auto measured = [&](int i, int j) {
    const CalibGridEntry& e = grid[i][j];
    if (exchanged) return TPoint(PlotPosition(e.Y, originY, width, rangeY), PlotPosition(e.X, originX, height, rangeX));
    return TPoint(PlotPosition(e.X, originX, width, rangeX), PlotPosition(e.Y, originY, height, rangeY));
  };
  auto dot = [&](TPoint p, TColor color) {
    canvas->Pen->Color = color;
    canvas->Brush->Color = color;
    canvas->Ellipse(p.x - 1, p.y - 1, p.x + 1, p.y + 1);
  };
  auto line = [&](TPoint from, TPoint to, TColor color) {
    canvas->Pen->Color = color;
    canvas->MoveTo(from.x, from.y);
    canvas->LineTo(to.x, to.y);
  };
  for (int i = 0; i < kCalibGridSize; ++i) {
    for (int j = 0; j < kCalibGridSize; ++j) {
      const TPoint r = regular(i, j);
      const TPoint m = measured(i, j);
      dot(r, clBlack);
      dot(m, clRed);
      if (i > 0) {
        line(regular(i - 1, j), r, clBlack);
        line(measured(i - 1, j), m, clBlue);
      }
      if (j > 0) {
        line(regular(i, j - 1), r, clBlack);
        line(measured(i, j - 1), m, clBlue);
      }
    }
  }

  canvas->Font->Assign(Font);
  canvas->Font->Color = clBlack;
  canvas->Brush->Color = clWhite;
  canvas->TextOut(width / 2, height / 2, TranslateString(MsgTouchToExit));
  PlotShown = true;
}
