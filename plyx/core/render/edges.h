#pragma once
// The renderer's edge records and their building from paths of straight
// and quadratic segments. Coordinates are sub-pixel units; each edge runs
// downwards (y0 <= y1) and remembers whether its ends were swapped. Curves
// are made monotone in y and split until no piece is taller than 256
// units, so that sweeps and hit tests may treat each piece as one crossing.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

struct MemContext;
struct EdgeStepper;

struct RasterEdge {
  RasterEdge* next;     // the owner's list
  RasterEdge* link;     // a per-fill or per-sweep list
  EdgeStepper* stepper; // while the edge is swept
  int32_t x0, y0, cx, cy, x1, y1;
  uint16_t fillLeft;
  uint16_t fillRight;
  uint8_t straight;
  uint8_t fillRule;  // 2 non-zero winding, 0 or 1 even-odd
  int8_t direction;  // +1 ran downwards as given, -1 reversed
  uint8_t isCopy;
};

// A segment of a path or shape record: a straight segment has its control
// point at the middle of its ends.
struct CurveRecord {
  FixedPoint start;
  FixedPoint control;
  FixedPoint end;
  bool straight;
};

// A segment as a path gives it; a line has its control point at its middle.
struct EdgeCurve {
  int32_t x0, y0, cx, cy, x1, y1;
  bool line;
};

class EdgeBuilder {
 public:
  static constexpr int kMaxDepth = 16;
  static constexpr int32_t kMaxHeight = 256;
  static constexpr int32_t kFar = 32000;
  static constexpr int32_t kBand = 16000;

  // Edges come from the player's memory (null context: none can be made,
  // and the builder reports failure).
  explicit EdgeBuilder(MemContext* context) : context_(context) {}

  void SetFills(uint16_t left, uint16_t right, uint8_t fillRule) {
    left_ = left;
    right_ = right;
    fillRule_ = fillRule;
  }
  void SetLargeCoordinates(bool on) { large_ = on; }

  void AddCurve(const EdgeCurve& curve) { AddCurveAt(curve, 0); }
  void AddLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

  // The edges built so far, newest first; the caller owns them once taken.
  RasterEdge* Take() {
    RasterEdge* list = head_;
    head_ = nullptr;
    return list;
  }
  RasterEdge* Head() const { return head_; }
  // True when an edge could not be allocated.
  bool Failed() const { return failed_; }

  static void FreeList(RasterEdge* list);
  // 0 for a segment given as a line, else how far the control point lies
  // from the chord's middle (an octagonal distance).
  static int32_t Flatness(const EdgeCurve& c);
  static void SplitHalf(const EdgeCurve& c, EdgeCurve* first, EdgeCurve* second);
  // Splits at t in 16.16.
  static void SplitAt(const EdgeCurve& c, int32_t t, EdgeCurve* first, EdgeCurve* second);

 private:
  void AddCurveAt(const EdgeCurve& curve, int depth);
  void Store(const EdgeCurve& c, int8_t direction);

  MemContext* context_;
  RasterEdge* head_ = nullptr;
  uint16_t left_ = 0;
  uint16_t right_ = 0;
  uint8_t fillRule_ = 0;
  bool large_ = false;
  bool failed_ = false;
};

// How many times the ray from (px, py) towards increasing x crosses the
// edge: its box is rejected when left of px or not around py, and a point
// inside the box of a curve is resolved by halving (to depth 12, while the
// box's diagonal exceeds 4 units).
int32_t EdgeCrossings(const RasterEdge& edge, int32_t px, int32_t py);

// Whether (px, py) lies inside a fill of the edge list: edges of the
// even-odd rules flip their fills' state per crossing (rule 0 both sides,
// rule 1 the left one), edges of the non-zero rule add their direction to
// their left fill. state holds fillCount + 1 words, zero on entry and on
// return; fill indexes beyond fillCount are ignored.
bool EdgeListHit(const RasterEdge* list, int32_t px, int32_t py, int32_t* state, int32_t fillCount);

}  // namespace plyx
