/*
 * Builds the outline of a stroke as two sides, offset to either side of the path. BeginRun fixes
 * fill and width, AddSegment takes the path's segments in order, and EndRun adds what closes the
 * outline. One side is emitted against the path and the other along it, so that sides, joins and
 * caps link up head to tail. Between segments only the run's first and last side points are
 * remembered, for the next join and for EndRun's choice between caps and closed loops.
 */
#include "plyx/core/render/stroker.h"

namespace plyx {
namespace {

constexpr int32_t kDegree = 0x10000;
// Room for the curves of a wide stroke waiting to be offset. A split swaps one entry for two; with
// the stack full, a piece is offset as it is.
constexpr int kWidePending = 6;
constexpr int kThinPending = 8;

int32_t WrapSum(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t WrapDiff(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
FixedPoint Add(FixedPoint a, FixedPoint b) { return FixedPoint{WrapSum(a.x, b.x), WrapSum(a.y, b.y)}; }
FixedPoint Sub(FixedPoint a, FixedPoint b) { return FixedPoint{WrapDiff(a.x, b.x), WrapDiff(a.y, b.y)}; }
bool Same(FixedPoint a, FixedPoint b) { return a.x == b.x && a.y == b.y; }
FixedPoint Mid(FixedPoint a, FixedPoint b) {
  return FixedPoint{static_cast<int32_t>((int64_t{a.x} + b.x) >> 1), static_cast<int32_t>((int64_t{a.y} + b.y) >> 1)};
}
int32_t SignOf(int32_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
int32_t AbsOf32(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

Stroker::Stroker(EdgeBuilder* builder, int32_t subPixels)
    : builder_(builder), minWidth_(subPixels > 0 ? subPixels : 1) {}

// A run still open is dropped without its caps, so EndRun must come first. Widths up to 3 take the
// thin path, 4 and up the wide one.
void Stroker::BeginRun(uint16_t fill, int32_t width) {
  fill_ = fill;
  width_ = width < minWidth_ ? minWidth_ : width;
  wide_ = width_ > 3;
  started_ = false;
  lastEnd_ = FixedPoint{kFixedMin, 0};
}

void Stroker::Line(FixedPoint a, FixedPoint b) {
  ++lines_;
  if (!builder_) return;
  builder_->SetFills(fill_, 0, 2);
  builder_->AddLine(a.x, a.y, b.x, b.y);
}

void Stroker::Curve(FixedPoint a, FixedPoint c, FixedPoint b) {
  ++curves_;
  if (!builder_) return;
  builder_->SetFills(fill_, 0, 2);
  builder_->AddCurve(EdgeCurve{a.x, a.y, c.x, c.y, b.x, b.y, false});
}

// Turns the direction by a quarter and scales it to half the width, rounded down: direction (10,
// 0) at width 8 gives (0, -4).
FixedPoint Stroker::Normal(FixedPoint d) const {
  FixedPoint n{d.y, -d.x};
  FixedPoint::SetLength(&n, width_ >> 1);
  return n;
}

// Splits where the control point lies more than 6 units and more than half a chord from the
// chord's middle. Ends (0, 0) and (20, 0) with control (10, 15) give about 15 against a chord of
// 20, so the curve is halved; its halves, about 4 off, are kept.
bool Stroker::NeedsSplit(const CurveRecord& c) {
  if (c.straight) return false;
  const int32_t d = FixedPoint::FastDistance(c.control, Mid(c.start, c.end));
  return d > 6 && FixedPoint::FastDistance(c.start, c.end) < 2 * static_cast<int64_t>(d);
}

// Halves at t = 1/2 by repeated midpoints. first must not be c itself, since c.end is read after
// first is written.
void Stroker::SplitHalf(const CurveRecord& c, CurveRecord* first, CurveRecord* second) {
  const FixedPoint a = Mid(c.start, c.control);
  const FixedPoint b = Mid(c.control, c.end);
  const FixedPoint m = Mid(a, b);
  *first = CurveRecord{c.start, a, m, c.straight};
  *second = CurveRecord{m, b, c.end, c.straight};
}

// Keeps the curve's shape by scaling its longer control arm by offset chord over chord: chord 100
// and offset chord 120 give 1.2. A zero chord leaves the ratio at one, which avoids the division.
void Stroker::Offset(const CurveRecord& c, FixedPoint os, FixedPoint oe, CurveRecord* out) {
  const int32_t chord = FixedPoint::Distance(c.start, c.end);
  const int32_t offsetChord = FixedPoint::Distance(os, oe);
  int32_t ratio = kFixedOne;
  if (chord > 0) {
    ratio = (offsetChord == 0 || chord == kFixedMax || chord == kFixedMin) ? 0 : FixedMath::Div(offsetChord, chord);
  }
  const FixedPoint startArm = Sub(c.control, c.start);
  const FixedPoint endArm = Sub(c.control, c.end);
  FixedPoint control;
  FixedPoint scaled;
  if (FixedPoint::FastLength(startArm) > FixedPoint::FastLength(endArm)) {
    FixedPoint::Scale(startArm, ratio, &scaled);
    control = Add(os, scaled);
  } else {
    FixedPoint::Scale(endArm, ratio, &scaled);
    control = Add(oe, scaled);
  }
  *out = CurveRecord{os, control, oe, false};
}

void Stroker::AddSegment(const CurveRecord& given) {
  if (Same(given.start, given.control) && Same(given.start, given.end)) return;
  CurveRecord s = given;
  if (wide_ && s.straight) {
    // Lines of whole pixel widths sit on the pixel grid: odd widths on the
    // pixel centre, even ones on the nearest pixel edge.
    int32_t longer = 0;
    int32_t mode = 0;  // 1 centre, 2 edge
    // At 4 units a pixel, width 4 centred on 9 snaps to (9 & ~3) + 2 = 10 and covers 8 to 12, one
    // whole pixel; width 8 snaps to 8 and covers 4 to 12. Only upright or level lines longer than
    // three pixels are moved.
    if (minWidth_ == 4 && (width_ == 4 || width_ == 12)) {
      longer = 12;
      mode = 1;
    } else if (minWidth_ == 4 && width_ == 8) {
      longer = 12;
      mode = 2;
    } else if (minWidth_ == 2 && width_ == 6) {
      longer = 6;
      mode = 1;
    } else if (minWidth_ == 2 && width_ == 4) {
      longer = 6;
      mode = 2;
    }
    auto snap = [&](int32_t v) {
      if (minWidth_ == 4) return mode == 1 ? (v & ~3) + 2 : (v + 2) & ~3;
      return mode == 1 ? (v | 1) : (v + 1) & ~1;
    };
    if (mode) {
      if (s.start.x == s.end.x && AbsOf32(s.end.y - s.start.y) > longer) {
        s.start.x = s.end.x = snap(s.start.x);
        s.control = Mid(s.start, s.end);
      } else if (s.start.y == s.end.y && AbsOf32(s.end.x - s.start.x) > longer) {
        s.start.y = s.end.y = snap(s.start.y);
        s.control = Mid(s.start, s.end);
      }
    }
  }
  if (wide_) AddWide(s);
  else if (s.straight) AddThinLine(s);
  else AddThinCurve(s);
  lastEnd_ = s.end;
}

void Stroker::AddWide(const CurveRecord& c) {
  CurveRecord pending[kWidePending];
  int count = 0;
  pending[count++] = c;
  while (count > 0) {
    const CurveRecord top = pending[--count];
    if (NeedsSplit(top) && count + 2 <= kWidePending) {
      CurveRecord a, b;
      SplitHalf(top, &a, &b);
      // The second half goes underneath, so that pieces come out in path order, which the joins to
      // the previous piece depend on.
      pending[count++] = b;
      pending[count++] = a;
      continue;
    }
    WidePiece(top);
  }
}

void Stroker::WidePiece(const CurveRecord& c) {
  FixedPoint startArm = Sub(c.control, c.start);
  if (Same(c.control, c.start)) startArm = Sub(c.end, c.start);
  const FixedPoint n = Normal(startArm);
  FixedPoint ne = n;
  if (!c.straight) {
    FixedPoint endArm = Sub(c.end, c.control);
    if (Same(c.control, c.end)) endArm = Sub(c.end, c.start);
    ne = Normal(endArm);
  }
  const FixedPoint sp = Add(c.start, n), sm = Sub(c.start, n);
  const FixedPoint ep = Add(c.end, ne), em = Sub(c.end, ne);
  if (c.straight) {
    Line(ep, sp);
    Line(sm, em);
  } else {
    CurveRecord plus, minus;
    Offset(c, sp, ep, &plus);
    Offset(c, sm, em, &minus);
    Curve(plus.end, plus.control, plus.start);
    Curve(minus.start, minus.control, minus.end);
  }
  if (started_) {
    RoundJoin(sp, lastPlus_, last_);
    RoundJoin(lastMinus_, sm, last_);
  } else {
    first_ = c.start;
    firstPlus_ = sp;
    firstMinus_ = sm;
    started_ = true;
  }
  last_ = c.end;
  lastPlus_ = ep;
  lastMinus_ = em;
}

// Links p to q by an arc round centre, swept from p's angle down to q's. At a bend the outer side
// sweeps the turn itself and gets the arc; the inner side would sweep the rest of the circle, over
// 180 degrees, and gets a straight line, as do points very close together.
void Stroker::RoundJoin(FixedPoint p, FixedPoint q, FixedPoint centre) {
  if (FixedPoint::FastDistance(p, q) <= 4) {
    Line(p, q);
    return;
  }
  int64_t a1 = FixedPoint::Angle(p, &centre);
  const int64_t a2 = FixedPoint::Angle(q, &centre);
  const int64_t turn = 360 * int64_t{kDegree};
  // Whole turns are added until a1 lies above a2: 10 and 350 degrees become 370 and 350, a sweep
  // of 20.
  if (a1 < a2) {
    const int64_t gap = a2 - a1 - 1;
    const int64_t turns = (gap >= 0 ? gap / turn : -((-gap + turn - 1) / turn)) + 1;
    a1 += turn * turns;
  }
  const int64_t sweep = a1 - a2;
  if (sweep < 0x10001 || sweep > 0xB40000) {
    Line(p, q);
    return;
  }
  // About one curve per 45 degrees: 90 gives 2, 91 gives 3 and the limit of 180 gives 4, the size
  // of controls.
  int32_t k = static_cast<int32_t>((sweep + 44 * kDegree) / (45 * kDegree));
  if (k < 1) k = 1;
  const int32_t step = static_cast<int32_t>(sweep / k);
  // Control points sit where the arc's tangents meet, outside the circle: half width 10 with steps
  // of 45 degrees gives 10 / cos 22.5, about 10.8.
  const int32_t r = FixedMath::Div(width_ >> 1, FixedMath::CosDegrees(step / 2));
  FixedPoint controls[4];
  for (int32_t i = 0; i < k; ++i) {
    const int64_t angle = a1 - step / 2 - int64_t{i} * step;
    FixedPoint::FromPolar(r, static_cast<int32_t>(angle % turn), &centre, &controls[i]);
  }
  FixedPoint from = p;
  for (int32_t i = 0; i < k; ++i) {
    // The midpoint of neighbouring controls lies on the circle, so the curves meet smoothly; the
    // last one ends on q itself so that rounding leaves no gap.
    const FixedPoint to = i + 1 < k ? Mid(controls[i], controls[i + 1]) : q;
    Curve(from, controls[i], to);
    from = to;
  }
}

// Shifts the two copies along one axis, across the chord's main direction, 1 to 3 units apart
// according to width. At width 3 a line running towards larger x gets y shifts of -1 and 2. The
// signs follow the direction, which keeps the first copy on the side where a wide stroke has its
// plus side.
void Stroker::ThinShifts(FixedPoint from, FixedPoint to, FixedPoint* s1, FixedPoint* s2) const {
  const int32_t dx = from.x - to.x;
  const int32_t dy = to.y - from.y;
  const bool horizontal = AbsOf32(dx) >= AbsOf32(dy);
  *s1 = FixedPoint{0, 0};
  *s2 = FixedPoint{0, 0};
  if (width_ <= 1) {
    if (horizontal) {
      if (from.x < to.x) s2->y = 1;
      else s1->y = 1;
    } else {
      if (to.y < from.y) s2->x = 1;
      else s1->x = 1;
    }
    return;
  }
  const int32_t back = width_ >= 3 ? 2 : 1;
  if (horizontal) {
    const int32_t e = SignOf(dx);
    s1->y = e;
    s2->y = -back * e;
  } else {
    const int32_t s = SignOf(dy);
    s1->x = s;
    s2->x = -back * s;
  }
}

// Moves the whole piece by one shift taken from its chord, so adjoining pieces may not meet; the
// lines to the previous ends bridge the step.
void Stroker::ThinPiece(const CurveRecord& c, bool curve) {
  FixedPoint s1, s2;
  ThinShifts(c.start, c.end, &s1, &s2);
  const CurveRecord one{Add(c.start, s1), Add(c.control, s1), Add(c.end, s1), c.straight};
  const CurveRecord two{Add(c.start, s2), Add(c.control, s2), Add(c.end, s2), c.straight};
  if (curve) {
    Curve(one.end, one.control, one.start);
    Curve(two.start, two.control, two.end);
  } else {
    Line(one.end, one.start);
    Line(two.start, two.end);
  }
  if (started_) {
    if (curve || !Same(one.start, lastPlus_)) Line(one.start, lastPlus_);
    if (curve || !Same(lastMinus_, two.start)) Line(lastMinus_, two.start);
  } else {
    firstPlus_ = one.start;
    firstMinus_ = two.start;
    first_ = c.start;
    started_ = true;
  }
  lastPlus_ = one.end;
  last_ = c.end;
  lastMinus_ = two.end;
}

void Stroker::AddThinLine(const CurveRecord& c) { ThinPiece(c, false); }

void Stroker::AddThinCurve(const CurveRecord& c) {
  // One shift suits a curve whose two arms share a main axis and do not reverse in x or y, so such
  // a curve is left whole.
  auto simple = [](const CurveRecord& r) {
    const FixedPoint a = Sub(r.control, r.start);
    const FixedPoint b = Sub(r.end, r.control);
    const bool aVertical = AbsOf32(a.y) > AbsOf32(a.x);
    const bool bVertical = AbsOf32(b.y) > AbsOf32(b.x);
    if (aVertical != bVertical) return false;
    if (a.y && b.y && SignOf(a.y) != SignOf(b.y)) return false;
    if (a.x && b.x && SignOf(a.x) != SignOf(b.x)) return false;
    return true;
  };
  CurveRecord pending[kThinPending];
  int count = 0;
  pending[count++] = c;
  while (count > 0) {
    const CurveRecord top = pending[--count];
    if (NeedsSplit(top) && count + 2 <= kThinPending && !simple(top)) {
      CurveRecord a, b;
      SplitHalf(top, &a, &b);
      pending[count++] = b;
      pending[count++] = a;
      continue;
    }
    ThinPiece(top, true);
  }
}

// An open run gets a cap at either end, half a turn when wide; in a closed one the plus side and
// the minus side become two separate loops. The ends must match to the unit to count as closed.
void Stroker::EndRun() {
  if (started_) {
    const bool closed = Same(first_, last_);
    if (wide_) {
      if (!closed) {
        RoundJoin(firstPlus_, firstMinus_, first_);
        RoundJoin(lastMinus_, lastPlus_, last_);
      } else {
        RoundJoin(firstPlus_, lastPlus_, last_);
        RoundJoin(lastMinus_, firstMinus_, last_);
      }
    } else if (!closed) {
      Line(firstPlus_, firstMinus_);
      Line(lastMinus_, lastPlus_);
    } else {
      Line(firstPlus_, lastPlus_);
      Line(lastMinus_, firstMinus_);
    }
  } else if (lastEnd_.x != kFixedMin) {
    // A run of one point: a dot as wide as the line.
    const int32_t h = width_ >> 1;
    const FixedPoint c = lastEnd_;
    const FixedPoint top{c.x, c.y - h}, bottom{c.x, c.y + width_ - h};
    if (wide_) {
      RoundJoin(top, bottom, c);
      RoundJoin(bottom, top, c);
    } else {
      Line(FixedPoint{c.x - h, top.y}, FixedPoint{c.x - h, bottom.y});
      Line(FixedPoint{c.x - h + width_, bottom.y}, FixedPoint{c.x - h + width_, top.y});
    }
  }
  started_ = false;
}

}  // namespace plyx
