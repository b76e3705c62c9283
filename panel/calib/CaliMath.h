// CaliMath: the calibration maths of the control panel. Pure functions, no device access, no drawing.
//
// From the raw points measured at the calibration targets, ComputeCalibResult derives the two-point
// values and the axis orientation code Rotate that the calibration window writes to the driver;
// BuildCalibGrid interpolates the measured point grid at 33 x 33 positions for the plot screen.
//
// Target numbering (calibration mode = number of targets):
//   mode 0:  0 top edge at 25 % of the width, 1 right edge at 25 % of the height,
//            2 bottom edge at 75 % of the width, 3 left edge at 75 % of the height;
//   mode 4:  0 top left, 1 top right, 2 bottom right, 3 bottom left (clockwise);
//   9/16/25: an n x n lattice numbered row by row, target k in column k mod n and row k div n.
//
// Measured points come as two arrays of raw coordinates, xs and ys, indexed by target number. An
// array holding fewer points than the mode or count needs is treated like an unsupported mode or count.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// The orientation of the raw axes against the screen (0 only as the initial value of a result):
//   1..4: raw X along screen X, raw Y along screen Y; 1 both increasing, 2 Y decreasing,
//         3 X decreasing, 4 both decreasing;
//   5..8: exchanged axes; raw X along screen Y, raw Y along screen X; 5 both increasing,
//         6 raw X decreasing, 7 raw Y decreasing, 8 both decreasing.
struct CalibResult {
  int32_t Cal_Left_X = 0;
  int32_t Cal_Right_X = 1023;
  int32_t Cal_Left_Y = 0;
  int32_t Cal_Right_Y = 1023;
  int32_t Rotate = 0;
};

inline constexpr int kCalibGridSize = 33;

// One grid entry: the interpolated raw coordinate x 100, truncated toward zero; -1 marks an entry
// that was not computed.
struct CalibGridEntry {
  int32_t X = -1;
  int32_t Y = -1;
};

// Entry [i][j] lies at u = i / 32 across the target lattice (0 at the left column of targets) and
// v = j / 32 down it (0 at the top row); the 33 entries of one i lie together.
using CalibGrid = std::array<std::array<CalibGridEntry, kCalibGridSize>, kCalibGridSize>;

// The ring of points around the 5 x 5 lattice of a 25-point calibration, numbered in reading order of
// the 7 x 7 lattice whose inner 5 x 5 are the measured points: 0..6 the top row, then the left and
// right point of lattice rows 1 to 5 (7/8, 9/10, ..., 15/16), 17..23 the bottom row.
inline constexpr int kBorderPointCount = 24;

// Border point b = 2 x P[a] - P[c]: an edge point mirrors the nearest inner point through the
// measured point beside it; a corner mirrors the diagonal neighbour.
struct BorderPair {
  int a;
  int c;
};

inline constexpr std::array<BorderPair, kBorderPointCount> BorderPairTable = {{
    {0, 6},   {0, 5},   {1, 6},   {2, 7},   {3, 8},   {4, 9},   {4, 8},   {0, 1},
    {4, 3},   {5, 6},   {9, 8},   {10, 11}, {14, 13}, {15, 16}, {19, 18}, {20, 21},
    {24, 23}, {20, 16}, {20, 15}, {21, 16}, {22, 17}, {23, 18}, {24, 19}, {24, 18},
}};

// The point number at each position of the 7 x 7 lattice, row by row: below 100 a measured point,
// 100 + b border point b.
inline constexpr int kPatchLatticeSize = 7;
inline constexpr int kBorderPointBase = 100;

inline constexpr std::array<std::array<int, kPatchLatticeSize>, kPatchLatticeSize> PatchIndexTable = {{
    {100, 101, 102, 103, 104, 105, 106},
    {107, 0, 1, 2, 3, 4, 108},
    {109, 5, 6, 7, 8, 9, 110},
    {111, 10, 11, 12, 13, 14, 112},
    {113, 15, 16, 17, 18, 19, 114},
    {115, 20, 21, 22, 23, 24, 116},
    {117, 118, 119, 120, 121, 122, 123},
}};

// The border ring of the last 25-point build (or ExtendBorderPoints call).
extern std::array<int32_t, kBorderPointCount> BorderPointsX;
extern std::array<int32_t, kBorderPointCount> BorderPointsY;

// Fills result for the calibration mode (0, 4, 9, 16 or 25); any other mode, or fewer measured points
// than the mode needs, leaves {0, 1023, 0, 1023, 0}. Does nothing when result is null.
void ComputeCalibResult(std::span<const int32_t> xs, std::span<const int32_t> ys, int32_t mode,
                        CalibResult* result);

// Sets X and Y of every entry to -1.
void ClearCalibGrid(CalibGrid& grid);

// Fills BorderPointsX and BorderPointsY from the 25 measured points; with fewer than 25 points in
// either array it leaves them as they were.
void ExtendBorderPoints(std::span<const int32_t> xs, std::span<const int32_t> ys);

// Interpolates the measured points of a 4-, 9-, 16- or 25-point calibration into grid and returns 0;
// for any other count, or fewer measured points than count, returns -1 with -1 in every entry.
int32_t BuildCalibGrid(std::span<const int32_t> xs, std::span<const int32_t> ys, int32_t count,
                       CalibGrid& grid);
