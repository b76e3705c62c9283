// The calibration windows' painting, shared by both editions.
#include "CaliPaint.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Lang.h"
#include "VirtualScreen.h"

namespace calipaint {
namespace {

// The dots that follow "Hold" at frame f: one more every second frame.
String HoldDots(int frame) {
  const int count = frame <= 0 ? 0 : (frame + 1) / 2;
  return String(std::string(static_cast<std::size_t>(count > 6 ? 6 : count), '.').c_str());
}

// A blue shaft from the tail to the tip with a 30 degree head: back along the shaft by a third of its
// length, out by tan 30 of that.
void GuideArrow(TCanvas* canvas, double tailX, double tailY, double tipX, double tipY, double length) {
  canvas->Pen->Color = clBlue;
  canvas->MoveTo(static_cast<int>(tailX), static_cast<int>(tailY));
  canvas->LineTo(static_cast<int>(tipX), static_cast<int>(tipY));
  const double ux = (tipX - tailX) / length;
  const double uy = (tipY - tailY) / length;
  const double back = length / 3;
  const double side = 0.577 * length / 3;
  for (int sign : {-1, 1}) {
    canvas->MoveTo(static_cast<int>(tipX), static_cast<int>(tipY));
    canvas->LineTo(static_cast<int>(tipX - ux * back - uy * side * sign), static_cast<int>(tipY - uy * back + ux * side * sign));
  }
}

}  // namespace

// Both pen and brush are white, so the rectangle's outline is painted over too and the whole span
// from (left, top) to (right, bottom) ends up white.
void ClearRect(TCanvas* canvas, int left, int top, int right, int bottom) {
  canvas->Pen->Style = psSolid;
  canvas->Pen->Color = clWhite;
  canvas->Brush->Color = clWhite;
  canvas->Brush->Style = bsSolid;
  canvas->Rectangle(left, top, right, bottom);
}

// The pen takes the fill colour so the outline does not show; the disc spans the box from (x -
// radius, y - radius) to (x + radius, y + radius).
void FillDisc(TCanvas* canvas, int x, int y, int radius, TColor color) {
  canvas->Pen->Color = color;
  canvas->Brush->Color = color;
  canvas->Ellipse(x - radius, y - radius, x + radius, y + radius);
}

TPoint EdgeTarget(TCanvas* canvas, TFont* font, int k, int x, int y, double length) {
  // The prompt's width is measured in the prompt's font and size, and only the right-edge case
  // uses it. Measuring leaves that font on the canvas.
  const int textWidth = [&] {
    canvas->Font->Assign(font);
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
      GuideArrow(canvas, x, y + length + 5, x, y + 5, length);
      // Each case returns the prompt's top-left corner just beyond the arrow's tail. For the right
      // edge with x = 630, length = 40 and textWidth = 100, the prompt starts at 630 - 6 - 40 -
      // 100 - 10 = 474, so the text ends before the arrow.
      return TPoint(x, static_cast<int>(y + length + 10));
    case 1:  // right edge: arrow pointing right
      marker(x - 4, y - 1);
      GuideArrow(canvas, x - 11 - length, y, x - 11, y, length);
      return TPoint(static_cast<int>(x - 6 - length - textWidth - 10), y);
    case 2:  // bottom edge: arrow pointing down
      marker(x - 1, y - 4);
      GuideArrow(canvas, x, y - 11 - length, x, y - 11, length);
      return TPoint(x, static_cast<int>(y - 6 - length - 10));
    case 3:  // left edge: arrow pointing left
      marker(x + 1, y - 1);
      GuideArrow(canvas, x + length + 5, y, x + 5, y, length);
      return TPoint(static_cast<int>(x + length + 10), y);
    default: {  // verification: a blue cross with a small red ellipse on it
      const int arm = static_cast<int>(length / 2);
      canvas->Pen->Color = clBlue;
      canvas->MoveTo(x - arm, y);
      canvas->LineTo(x + arm + 1, y);
      canvas->MoveTo(x, y - arm);
      canvas->LineTo(x, y + arm + 1);
      marker(x - 1, y - 1);
      return TPoint(static_cast<int>(x + length), y);
    }
  }
}

void AnimationTick(TCanvas* canvas, TFont* font, const TargetFrame& target, int touchState, std::int32_t* frame,
                   std::int32_t* textX, std::int32_t* textY) {
  const int x = target.x;
  const int y = target.y;
  const double s = target.scale;
  // Frames 0 to 11 draw and frame 12 clears, so one cycle takes 13 ticks. Only a grid target
  // clears its area; an edge target is redrawn in place.
  if (*frame >= 12) {
    if (target.grid) ClearRect(canvas, 0, 0, target.width, target.height);
    *frame = 0;
  } else {
    if (target.grid) {
      FillDisc(canvas, x, y, static_cast<int>(50 * s), clWhite);
      const int r = static_cast<int>(20 * s);
      canvas->Pen->Color = clBlue;
      canvas->Brush->Color = clWhite;
      canvas->Ellipse(x - r, y - r, x + r, y + r);
      // The arrows' distance from the centre holds at 14·s for frames 0 to 3, then shrinks by s
      // per frame. With s = 1 it is 10 at frame 4 and 3 at frame 11, so the arrows close in on the
      // target.
      const int d = *frame < 4 ? static_cast<int>(14 * s) : static_cast<int>((14 - *frame) * s);
      Arrows(canvas, x, y, d);
    }
    ++*frame;
  }

  // The prompt gets the frame after the step above, so the hold dots count from the updated value.
  Prompt(canvas, font, touchState, *frame, textX, textY, target.width, target.height);

  canvas->Pen->Color = clRed;
  canvas->Brush->Color = clRed;
  // The red square reaches 2·s up and left of the point but squareFar·s down and right. That lets
  // a caller keep it inside a window edge.
  canvas->Rectangle(x - static_cast<int>(2 * s), y - static_cast<int>(2 * s), x + static_cast<int>(target.squareFar * s),
                    y + static_cast<int>(target.squareFar * s));
}

void Prompt(TCanvas* canvas, TFont* font, int touchState, int frame, std::int32_t* textX, std::int32_t* textY,
            int width, int height) {
  canvas->Font->Assign(font);
  canvas->Font->Size = kPromptPointSize;
  // The box is always sized from the touch prompt's text, whichever state's text follows. The old
  // box is cleared before the position is pulled in.
  const TPoint extent = canvas->TextExtent(TranslateString(MsgTouchRedSquare));
  canvas->Pen->Color = clWhite;
  canvas->Brush->Color = clWhite;
  canvas->FillRect(TRect(*textX, *textY, *textX + extent.x, *textY + extent.y));
  // The text is kept inside 95 % of the window. With width 640 and text 200 wide, textX is capped
  // at 408.
  if (*textX + extent.x > 0.95 * width) *textX = static_cast<int>(0.95 * width - extent.x);
  if (*textY + extent.y > 0.95 * height) *textY = static_cast<int>(0.95 * height - extent.y);

  // A touchState other than 1, 2 or 3 only clears the box and writes nothing.
  switch (touchState) {
    case 1:
      canvas->Font->Color = clBlack;
      canvas->TextOut(*textX, *textY, TranslateString(MsgTouchRedSquare));
      break;
    case 2:
      canvas->Font->Color = clRed;
      canvas->TextOut(*textX, *textY, TranslateString(MsgHold) + HoldDots(frame));
      break;
    case 3:
      canvas->Font->Color = clBlack;
      canvas->TextOut(*textX, *textY, TranslateString(MsgLiftOff));
      break;
    default:
      break;
  }
}

void MoveStep(TCanvas* canvas, int step, int fromX, int fromY, int toX, int toY) {
  auto position = [](int p, int from, int to) {
    // The position follows a sine ease between the ends. At p = 0 it gives about from, at p = 25
    // about to, and at p = 12.5 the midpoint. Because 3.14 stands in for pi, the ends are close
    // but not exact.
    return from + (to - from) * (std::sin((0.04 * p - 0.5) * 3.14) + 1) / 2;
  };
  // The previous step's circle, 15 pixels in radius, is wiped by a white disc of radius 50. That
  // covers it even when rounding shifts the centre a pixel.
  FillDisc(canvas, static_cast<int>(position(step - 1, fromX, toX)), static_cast<int>(position(step - 1, fromY, toY)), 50,
           clWhite);
  const int x = static_cast<int>(position(step, fromX, toX));
  const int y = static_cast<int>(position(step, fromY, toY));
  canvas->Pen->Color = clBlue;
  canvas->Brush->Color = clWhite;
  canvas->Ellipse(x - 15, y - 15, x + 15, y + 15);
}

void Arrows(TCanvas* canvas, int x, int y, int d) {
  canvas->Pen->Color = clTeal;
  canvas->Brush->Color = clTeal;
  // Each teal triangle has its tip d pixels from the centre and its base 20 pixels further out, so
  // all four point inward.
  canvas->Polygon({TPoint(x, y - d), TPoint(x + 6, y - d - 20), TPoint(x - 5, y - d - 20)});
  canvas->Polygon({TPoint(x + d, y), TPoint(x + d + 20, y + 6), TPoint(x + d + 20, y - 5)});
  canvas->Polygon({TPoint(x, y + d), TPoint(x + 6, y + d + 20), TPoint(x - 5, y + d + 20)});
  canvas->Polygon({TPoint(x - d, y), TPoint(x - d - 20, y + 6), TPoint(x - d - 20, y - 5)});
}

void StartPrompt(TCanvas* canvas, TFont* font, const RECT& monitor) {
  RECT r{};
  // The monitor rectangle is converted by ToVirtualScreenRect before it is filled.
  ToVirtualScreenRect(monitor.left, monitor.top, monitor.right, monitor.bottom, &r);
  canvas->Pen->Color = clWhite;
  canvas->Brush->Color = clWhite;
  canvas->FillRect(TRect(r.left, r.top, r.right, r.bottom));
  canvas->Font->Assign(font);
  canvas->Font->Style = TFontStyles{fsBold};
  canvas->Font->Color = clBlack;
  const int centreX = (r.left + r.right) / 2;
  const int centreY = (r.top + r.bottom) / 2;
  // The prompt starts a fixed 80 pixels left of the centre; its own width is not measured.
  canvas->TextOut(centreX - 80, centreY, TranslateString(MsgTouchToStartCalibration));
}

// The difference is taken in 64 bits so that two extreme 32-bit values cannot overflow.
std::int64_t GridRange::RangeX() const { return std::llabs(static_cast<std::int64_t>(maxX) - minX); }
std::int64_t GridRange::RangeY() const { return std::llabs(static_cast<std::int64_t>(maxY) - minY); }

bool RangeOf(const CalibGrid& grid, GridRange* range) {
  *range = GridRange{};
  // Every entry takes part, including those left at -1 because they were not computed. Such an
  // entry lowers the minimum.
  for (const auto& column : grid) {
    for (const CalibGridEntry& e : column) {
      range->minX = std::min(range->minX, e.X);
      range->maxX = std::max(range->maxX, e.X);
      range->minY = std::min(range->minY, e.Y);
      range->maxY = std::max(range->maxY, e.Y);
    }
  }
  // False when either range is zero, which is the case that would make PlotPosition divide by
  // zero.
  return range->RangeX() > 0 && range->RangeY() > 0;
}

// The distance from the origin is scaled to size. For value 5000, origin 1000, size 640 and range
// 8000, the result is 4000·640/8000 = 320.
int PlotPosition(std::int32_t value, std::int32_t origin, int size, std::int64_t range) {
  const std::int64_t distance = std::llabs(static_cast<std::int64_t>(value) - origin);
  return static_cast<int>(distance * size / range);
}

void Plot(TCanvas* canvas, TFont* font, const CalibGrid& grid, int width, int height,
          const std::function<TPoint(const CalibGridEntry&)>& place) {
  canvas->Pen->Color = clWhite;
  canvas->Brush->Color = clWhite;
  canvas->Rectangle(0, 0, width, height);

  // The regular lattice spans the whole window. With width 640, column 16 lies at x = 320 and
  // column 32 at x = 640, the right edge.
  auto regular = [&](int i, int j) { return TPoint(i * width / 32, j * height / 32); };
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
      // The caller's place function decides where each measured entry lands, for example measured
      // from the minima or from a corner.
      const TPoint m = place(grid[i][j]);
      dot(r, clBlack);
      dot(m, clRed);
      if (i > 0) {
        line(regular(i - 1, j), r, clBlack);
        // Each point is joined to its left and upper neighbours: black lines for the regular grid,
        // blue for the measured one. Together they draw both meshes without repeating a line.
        line(place(grid[i - 1][j]), m, clBlue);
      }
      if (j > 0) {
        line(regular(i, j - 1), r, clBlack);
        line(place(grid[i][j - 1]), m, clBlue);
      }
    }
  }

  canvas->Font->Assign(font);
  canvas->Font->Color = clBlack;
  canvas->Brush->Color = clWhite;
  // The exit prompt's text starts at the window's centre rather than being centred on it.
  canvas->TextOut(width / 2, height / 2, TranslateString(MsgTouchToExit));
}

}  // namespace calipaint
