#pragma once
// Turns the segments of one stroke run into outline edges that carry the
// line's fill: wide strokes (over 3 units) get offset outlines with round
// joins and caps made of quadratic arcs, thin ones two parallel copies one
// or two units apart with straight ends. Everything is integer arithmetic
// on the stack; the edges go to the edge builder.
#include <cstdint>

#include "plyx/core/render/edges.h"
#include "plyx/core/render/fixedmath.h"

namespace plyx {

class Stroker {
 public:
  // subPixels: sub-pixel units per pixel (1, 2 or 4), the narrowest stroke.
  Stroker(EdgeBuilder* builder, int32_t subPixels);

  void BeginRun(uint16_t fill, int32_t width);
  void AddSegment(const CurveRecord& segment);
  void EndRun();

  int32_t Width() const { return width_; }
  // Counts of the curve and line edges handed on, for tests and budgets.
  int32_t CurvesEmitted() const { return curves_; }
  int32_t LinesEmitted() const { return lines_; }

  static bool NeedsSplit(const CurveRecord& c);
  static void SplitHalf(const CurveRecord& c, CurveRecord* first, CurveRecord* second);
  static void Offset(const CurveRecord& c, FixedPoint offsetStart, FixedPoint offsetEnd, CurveRecord* out);

 private:
  void AddWide(const CurveRecord& c);
  void WidePiece(const CurveRecord& c);
  void AddThinLine(const CurveRecord& c);
  void AddThinCurve(const CurveRecord& c);
  void ThinPiece(const CurveRecord& c, bool curve);
  void RoundJoin(FixedPoint p, FixedPoint q, FixedPoint centre);
  void Line(FixedPoint a, FixedPoint b);
  void Curve(FixedPoint a, FixedPoint control, FixedPoint b);
  FixedPoint Normal(FixedPoint direction) const;
  void ThinShifts(FixedPoint from, FixedPoint to, FixedPoint* shift1, FixedPoint* shift2) const;

  EdgeBuilder* builder_;
  uint16_t fill_ = 0;
  int32_t width_ = 1;
  int32_t minWidth_ = 1;
  bool wide_ = false;
  bool started_ = false;
  FixedPoint first_, firstPlus_, firstMinus_;
  FixedPoint last_, lastPlus_, lastMinus_;
  FixedPoint lastEnd_{kFixedMin, 0};
  int32_t curves_ = 0;
  int32_t lines_ = 0;
};

}  // namespace plyx
