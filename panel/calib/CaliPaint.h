// CaliPaint: what the calibration windows of both editions paint, straight onto the canvas their
// window gives: the edge targets with their guide arrows, one frame of the target animation with its
// prompt and red square, a step of the move to the next target, the arrowheads, the start prompt and
// the plot of a measured grid. The windows keep their own state and say where; these only draw.
#pragma once

#include <cstdint>
#include <functional>

#include "CaliMath.h"
#include "vcl.h"
#include "windows.h"

namespace calipaint {

// The prompts' font size, in points.
inline constexpr int kPromptPointSize = 18;

// Fills the rectangle white, pen and brush solid white.
void ClearRect(TCanvas* canvas, int left, int top, int right, int bottom);
// A filled disc of the colour.
void FillDisc(TCanvas* canvas, int x, int y, int radius, TColor color);

// The target k of the four-edge mode at (x, y): the red marker on the inner side with a blue guide arrow
// of the length, or the verification cross (k 4). Returns the top-left corner of its prompt; font is
// the window's, the prompt in kPromptPointSize.
TPoint EdgeTarget(TCanvas* canvas, TFont* font, int k, int x, int y, double length);

// One tick of the target animation at (x, y) on a window of width x height, drawing scale s:
// point-grid targets get the erasing disc, the blue circle and the arrows closing in, and a full white
// fill at frame 12 (frame back to 0); then the prompt of the touch state and the red square from
// (x - 2s, y - 2s) to (x + squareFar x s, y + squareFar x s).
struct TargetFrame {
  int x = 0;
  int y = 0;
  double scale = 1.0;
  bool grid = false;
  int width = 0;
  int height = 0;
  int squareFar = 2;
};
void AnimationTick(TCanvas* canvas, TFont* font, const TargetFrame& target, int touchState, std::int32_t* frame,
                   std::int32_t* textX, std::int32_t* textY);

// The prompt of the touch state at (textX, textY), moved to end inside 95 % of the window.
void Prompt(TCanvas* canvas, TFont* font, int touchState, int frame, std::int32_t* textX, std::int32_t* textY,
            int width, int height);

// Step p of the move from (fromX, fromY) to (toX, toY): the circle of step p - 1 erased, the one of p drawn.
void MoveStep(TCanvas* canvas, int step, int fromX, int fromY, int toX, int toY);

// Four teal arrowheads whose tips lie at distance d from (x, y).
void Arrows(TCanvas* canvas, int x, int y, int d);

// The start prompt in a monitor rectangle given in screen coordinates.
void StartPrompt(TCanvas* canvas, TFont* font, const RECT& monitor);

// The smallest and largest X and Y of a grid's entries; false when either range is 0 or less.
struct GridRange {
  std::int32_t minX = 65535 * 100;
  std::int32_t maxX = -1;
  std::int32_t minY = 65535 * 100;
  std::int32_t maxY = -1;
  std::int64_t RangeX() const;
  std::int64_t RangeY() const;
};
bool RangeOf(const CalibGrid& grid, GridRange* range);

// |value - origin| x size / range with the product in 64 bits (grid values are raw x 100, so a wide raw
// range on a large window overflows 32 bits).
int PlotPosition(std::int32_t value, std::int32_t origin, int size, std::int64_t range);

// The plot screen of width x height: the regular 33 x 33 grid in black and the measured one in red and
// blue where place puts each entry, then the exit prompt at the centre.
void Plot(TCanvas* canvas, TFont* font, const CalibGrid& grid, int width, int height,
          const std::function<TPoint(const CalibGridEntry&)>& place);

}  // namespace calipaint
