// Point-grid calibration: a raw point to a screen point through the calibration points of a block,
// measured at targets on a 2 by 2 to 5 by 5 grid. Four points use straight lines and nine points
// Lagrange polynomials in 32-bit integers; sixteen and twenty-five points use Lagrange polynomials in
// double precision whose results are truncated toward zero.
//
// Integer results are those of 32-bit arithmetic wherever it has one. Intermediate products are
// formed wide enough never to overflow (64 bits when every input is small, which is the case for
// real grids, 128 bits otherwise) and the results saturated to 32 bits.
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "kvcomtch.h"

namespace {

__extension__ using WIDE = __int128;

// Inputs below this magnitude keep every Lagrange3 intermediate within 64 bits.
constexpr LONG KV_NARROW_LIMIT = 1 << 19;

bool AllNarrow(std::initializer_list<LONG> Values) {
  for (LONG v : Values)
    if (v >= KV_NARROW_LIMIT || v <= -KV_NARROW_LIMIT) return false;
  return true;
}

template <typename T>
LONG SaturateWide(T Value) {
  if (Value > T{0x7FFFFFFF}) return 0x7FFFFFFF;
  if (Value < -T{0x7FFFFFFF} - 1) return static_cast<LONG>(-0x7FFFFFFF - 1);
  return static_cast<LONG>(Value);
}

// The straight line through (A, ValueA) and (B, ValueB) at T; 0 when A equals B.
template <typename T>
LONG LineAt(T A, T ValueA, T B, T ValueB, T t) {
  if (A == B) return 0;
  return SaturateWide(((t - A) * ValueB + (B - t) * ValueA) / (B - A));
}

LONG Line(LONG A, LONG ValueA, LONG B, LONG ValueB, LONG t) {
  if (AllNarrow({A, ValueA, B, ValueB, t}))
    return LineAt<LONGLONG>(A, ValueA, B, ValueB, t);
  return LineAt<WIDE>(A, ValueA, B, ValueB, t);
}

// Lagrange through three nodes with the whole parts and remainders of each term accumulated
// separately, so that no fraction is lost before the last division.
template <typename T>
LONG Lagrange3(const LONG Nodes[3], const LONG Values[3], LONG At) {
  const T u0 = Nodes[0], u1 = Nodes[1], u2 = Nodes[2];
  const T f0 = Values[0], f1 = Values[1], f2 = Values[2];
  const T t = At;
  const T e0 = u2 - u1, e1 = u2 - u0, e2 = u1 - u0;
  const T a0 = t - u0, a1 = t - u1, a2 = t - u2;

  const T q1 = a1 * a2 / e2, r1 = a1 * a2 % e2;
  const T q2 = a0 * a2 / e2, r2 = a0 * a2 % e2;
  const T q3 = a0 * a1 / e1, r3 = a0 * a1 % e1;

  const T q4 = f0 * q1 / e1, r4 = f0 * q1 % e1;
  const T q5 = f1 * q2 / e0, r5 = f1 * q2 % e0;
  const T q6 = f2 * q3 / e0, r6 = f2 * q3 % e0;

  const T q7 = f0 * r1 / e2, r7 = f0 * r1 % e2;
  const T q8 = f1 * r2 / e2, r8 = f1 * r2 % e2;
  const T q9 = f2 * r3 / e1, r9 = f2 * r3 % e1;

  const T q10 = (q7 + r4) / e1, r10 = (q7 + r4) % e1;
  const T q11 = (r5 + q8) / e0, r11 = (r5 + q8) % e0;
  const T q12 = (q9 + r6) / e0, r12 = (q9 + r6) % e0;

  const T s = (e0 * r7 - e1 * r8) / e2 - e1 * r11 + e0 * r10 + r9 + e1 * r12;
  return SaturateWide(s / (e0 * e1) + q4 - q5 + q6 + q10 - q11 + q12);
}

// Lagrange through N nodes in double precision, the terms added in the order 1, 0, 2, 3, 4.
template <int N>
double LagrangeDouble(const double Nodes[N], const double Values[N], double t) {
  for (int i = 0; i < N; ++i)
    for (int j = i + 1; j < N; ++j)
      if (Nodes[i] - Nodes[j] == 0.0) return 0.0;

  const auto term = [&](int i) {
    double value = Values[i];
    for (int j = 0; j < N; ++j)
      if (j != i) value *= (t - Nodes[j]) / (Nodes[i] - Nodes[j]);
    return value;
  };
  double sum = term(1);
  sum += term(0);
  for (int i = 2; i < N; ++i) sum += term(i);
  return sum;
}

// Grid evaluation through a k by k grid of nodes U (along the screen's x axis) and V, whose targets
// lie at Targets on both axes; Lagrange is the one-dimensional evaluator through k nodes.
template <int K, typename T, typename Evaluate>
void EvaluateGrid(const T Targets[K], const T* U, const T* V, T x, T y, Evaluate Lagrange, T* ScreenX,
                  T* ScreenY) {
  T sx[K], ry[K], sy[K], rx[K];
  for (int r = 0; r < K; ++r) {
    T rowU[K], rowV[K];
    for (int c = 0; c < K; ++c) {
      rowU[c] = U[r * K + c];
      rowV[c] = V[r * K + c];
    }
    sx[r] = Lagrange(rowU, Targets, x);
    ry[r] = Lagrange(rowU, rowV, x);
  }
  for (int c = 0; c < K; ++c) {
    T columnV[K], columnU[K];
    for (int r = 0; r < K; ++r) {
      columnV[r] = V[r * K + c];
      columnU[r] = U[r * K + c];
    }
    sy[c] = Lagrange(columnV, Targets, y);
    rx[c] = Lagrange(columnV, columnU, y);
  }
  *ScreenX = Lagrange(ry, sx, y);
  *ScreenY = Lagrange(rx, sy, x);
}

// Outer target positions of the integer grids, for a margin of Margin percent.
LONG LowTarget(LONG Margin) { return KvSaturate(static_cast<LONGLONG>(Margin) * 4096 / 100); }
LONG HighTarget(LONG Margin) { return KvSaturate((100 - static_cast<LONGLONG>(Margin)) * 4096 / 100); }

}  // namespace

LONG KvTruncateToLong(double Value) {
  if (std::isnan(Value)) return 0;
  if (Value >= 2147483647.0) return 0x7FFFFFFF;
  if (Value <= -2147483648.0) return static_cast<LONG>(-0x7FFFFFFF - 1);
  return static_cast<LONG>(Value);
}

// Lagrange value through three nodes in integers; 0 when two nodes coincide. IRQL: any.
LONG KvLagrange3(const LONG Nodes[3], const LONG Values[3], LONG T) {
  if (Nodes[0] == Nodes[1] || Nodes[0] == Nodes[2] || Nodes[1] == Nodes[2]) return 0;
  if (AllNarrow({Nodes[0], Nodes[1], Nodes[2], Values[0], Values[1], Values[2], T}))
    return Lagrange3<LONGLONG>(Nodes, Values, T);
  return Lagrange3<WIDE>(Nodes, Values, T);
}

// Lagrange values through four and five nodes in double precision; 0.0 when two nodes coincide.
double KvLagrange4(const double Nodes[4], const double Values[4], double T) {
  return LagrangeDouble<4>(Nodes, Values, T);
}

double KvLagrange5(const double Nodes[5], const double Values[5], double T) {
  return LagrangeDouble<5>(Nodes, Values, T);
}

// Four points, clockwise from the top-left: straight lines along the top and bottom rows and the left
// and right columns.
VOID KvInterpolate4(LONG Margin, PLONG X, PLONG Y, const LONG U[4], const LONG V[4]) {
  const LONG lo = LowTarget(Margin);
  const LONG hi = HighTarget(Margin);
  const LONG x = *X;
  const LONG y = *Y;

  const LONG sxTop = Line(U[0], lo, U[1], hi, x);
  const LONG ryTop = Line(U[0], V[0], U[1], V[1], x);
  const LONG sxBottom = Line(U[3], lo, U[2], hi, x);
  const LONG ryBottom = Line(U[3], V[3], U[2], V[2], x);
  *X = Line(ryTop, sxTop, ryBottom, sxBottom, y);

  const LONG syLeft = Line(V[0], lo, V[3], hi, y);
  const LONG rxLeft = Line(V[0], U[0], V[3], U[3], y);
  const LONG syRight = Line(V[1], lo, V[2], hi, y);
  const LONG rxRight = Line(V[1], U[1], V[2], U[2], y);
  *Y = Line(rxLeft, syLeft, rxRight, syRight, x);
}

// Nine points, a 3 by 3 grid row by row from the top-left; 32-bit integers throughout.
VOID KvInterpolate9(LONG Margin, PLONG X, PLONG Y, const LONG U[9], const LONG V[9]) {
  const LONG targets[3] = {LowTarget(Margin), 2048, HighTarget(Margin)};
  EvaluateGrid<3, LONG>(targets, U, V, *X, *Y, KvLagrange3, X, Y);
}

// Sixteen points, a 4 by 4 grid; double precision, the results truncated toward zero.
VOID KvInterpolate16(LONG Margin, PLONG X, PLONG Y, const double U[16], const double V[16]) {
  const double lo = Margin * 40.96;
  const double hi = 4096.0 - lo;
  const double s = (4096.0 - 2.0 * lo) / 3.0;
  const double targets[4] = {lo, lo + s, hi - s, hi};
  double x = 0.0, y = 0.0;
  EvaluateGrid<4, double>(targets, U, V, static_cast<double>(*X), static_cast<double>(*Y), KvLagrange4, &x, &y);
  *X = KvTruncateToLong(x);
  *Y = KvTruncateToLong(y);
}

// Twenty-five points, a 5 by 5 grid; double precision, the results truncated toward zero.
VOID KvInterpolate25(LONG Margin, PLONG X, PLONG Y, const double U[25], const double V[25]) {
  const double lo = Margin * 40.96;
  const double hi = 4096.0 - lo;
  const double s = (2048.0 - lo) * 0.5;
  const double targets[5] = {lo, lo + s, 2048.0, hi - s, hi};
  double x = 0.0, y = 0.0;
  EvaluateGrid<5, double>(targets, U, V, static_cast<double>(*X), static_cast<double>(*Y), KvLagrange5, &x, &y);
  *X = KvTruncateToLong(x);
  *Y = KvTruncateToLong(y);
}

BOOLEAN KvIsGridCount(LONG CalibPoints) {
  return CalibPoints == 4 || CalibPoints == 9 || CalibPoints == 16 || CalibPoints == 25;
}

// Point-grid calibration of a raw point with the block's points. A grid whose first row runs along raw
// Y is read transposed, so that the node table U always runs along the screen's x axis. A count other
// than 4, 9, 16 or 25 leaves the point unchanged. IRQL: up to DISPATCH_LEVEL.
VOID KvInterpolate(const KV_CALIB_BLOCK* Block, PLONG X, PLONG Y) {
  const LONG count = Block->CalibPoints;
  if (!KvIsGridCount(count)) return;
  const LONG margin = static_cast<LONG>(Block->CalibOffset);
  const int k = count == 4 ? 2 : count == 9 ? 3 : count == 16 ? 4 : 5;

  const LONGLONG dX = static_cast<LONGLONG>(Block->X[k - 1]) - Block->X[0];
  const LONGLONG dY = static_cast<LONGLONG>(Block->Y[k - 1]) - Block->Y[0];
  const bool swap = std::llabs(dX) < std::llabs(dY);
  const LONG* u = swap ? Block->Y : Block->X;
  const LONG* v = swap ? Block->X : Block->Y;
  LONG x = swap ? *Y : *X;
  LONG y = swap ? *X : *Y;

  if (count == 4 || count == 9) {
    LONG uNodes[9], vNodes[9];
    for (LONG i = 0; i < count; ++i) uNodes[i] = u[i], vNodes[i] = v[i];
    if (count == 4)
      KvInterpolate4(margin, &x, &y, uNodes, vNodes);
    else
      KvInterpolate9(margin, &x, &y, uNodes, vNodes);
  } else {
    double uNodes[KV_MAX_CALIB_POINTS], vNodes[KV_MAX_CALIB_POINTS];
    for (LONG i = 0; i < count; ++i) uNodes[i] = u[i], vNodes[i] = v[i];
    if (count == 16)
      KvInterpolate16(margin, &x, &y, uNodes, vNodes);
    else
      KvInterpolate25(margin, &x, &y, uNodes, vNodes);
  }
  *X = x;
  *Y = y;
}
