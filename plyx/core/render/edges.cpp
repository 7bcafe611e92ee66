/*
 * Turns lines and quadratic curves into a linked list of edges that run downward in y, each with a
 * direction that remembers whether it was flipped. AddCurveAt splits a curve until its pieces are
 * monotone in y, short enough and, in large mode, within the far limits; Store then copies each
 * piece with the builder's current fills and rule. EdgeListHit walks such a list to tell whether a
 * point lies in a fill, counting the crossings to the right of it.
 */
#include "plyx/core/render/edges.h"

#include <cstring>

#include "plyx/host/runtime/memcontext.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// The sum is taken in 64 bits so that large coordinates don't overflow. Odd sums round down, also
// below zero: Half(-3, 0) is -2.
int32_t Half(int64_t a, int64_t b) { return static_cast<int32_t>((a + b) >> 1); }
int32_t Min3(int32_t a, int32_t b, int32_t c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
int32_t Max3(int32_t a, int32_t b, int32_t c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
int32_t ClampFar(int32_t v) {
  return v < -EdgeBuilder::kFar ? -EdgeBuilder::kFar : (v > EdgeBuilder::kFar ? EdgeBuilder::kFar : v);
}
// t is a 16.16 fraction and 0x8000 rounds to nearest: from 0 to 10 at 0x4000 (a quarter) gives 3.
int32_t LerpWide(int32_t from, int32_t to, int32_t t) {
  return static_cast<int32_t>(from + (((static_cast<int64_t>(to) - from) * t + 0x8000) >> 16));
}

}  // namespace

// Estimates how far the control point lies from the chord's midpoint without a square root, as the
// larger offset plus about half the smaller: offsets 6 and 4 give 8, where the true length is 7.2.
int32_t EdgeBuilder::Flatness(const EdgeCurve& c) {
  if (c.line) return 0;
  int64_t dx = static_cast<int64_t>(Half(c.x0, c.x1)) - c.cx;
  int64_t dy = static_cast<int64_t>(Half(c.y0, c.y1)) - c.cy;
  if (dx < 0) dx = -dx;
  if (dy < 0) dy = -dy;
  const int64_t f = dx + dy - ((dx < dy ? dx : dy) >> 1);
  return f > INT32_MAX ? INT32_MAX : static_cast<int32_t>(f);
}

// Both halves share the point (mx, my), so rounding opens no gap between them. They are built
// before either output is written, so an output may be c itself.
void EdgeBuilder::SplitHalf(const EdgeCurve& c, EdgeCurve* first, EdgeCurve* second) {
  const int32_t ax = Half(c.x0, c.cx), ay = Half(c.y0, c.cy);
  const int32_t bx = Half(c.cx, c.x1), by = Half(c.cy, c.y1);
  const int32_t mx = Half(ax, bx), my = Half(ay, by);
  const EdgeCurve a{c.x0, c.y0, ax, ay, mx, my, c.line};
  const EdgeCurve b{mx, my, bx, by, c.x1, c.y1, c.line};
  *first = a;
  *second = b;
}

void EdgeBuilder::SplitAt(const EdgeCurve& c, int32_t t, EdgeCurve* first, EdgeCurve* second) {
  const int32_t ax = LerpWide(c.x0, c.cx, t), ay = LerpWide(c.y0, c.cy, t);
  const int32_t bx = LerpWide(c.cx, c.x1, t), by = LerpWide(c.cy, c.y1, t);
  const int32_t mx = LerpWide(ax, bx, t), my = LerpWide(ay, by, t);
  const EdgeCurve a{c.x0, c.y0, ax, ay, mx, my, c.line};
  const EdgeCurve b{mx, my, bx, by, c.x1, c.y1, c.line};
  *first = a;
  *second = b;
}

void EdgeBuilder::AddLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // A horizontal edge crosses no row under the half-open row test, so it adds nothing to a fill.
  if (y0 == y1) return;
  if (large_) {
    AddCurve(EdgeCurve{x0, y0, Half(x0, x1), Half(y0, y1), x1, y1, true});
    return;
  }
  if (y1 < y0) Store(EdgeCurve{x1, y1, Half(x0, x1), Half(y0, y1), x0, y0, true}, -1);
  else Store(EdgeCurve{x0, y0, Half(x0, x1), Half(y0, y1), x1, y1, true}, 1);
}

// c is the downward copy used for tests and storing, but splits work on given, so each piece finds
// its own direction again.
void EdgeBuilder::AddCurveAt(const EdgeCurve& given, int depth) {
  EdgeCurve c = given;
  int8_t direction = 1;
  if (c.y1 < c.y0) {
    c = EdgeCurve{given.x1, given.y1, given.cx, given.cy, given.x0, given.y0, given.line};
    direction = -1;
  }
  auto both = [this, depth](const EdgeCurve& a, const EdgeCurve& b) {
    if (depth + 1 > kMaxDepth) return;  // too deep: the piece is dropped
    AddCurveAt(a, depth + 1);
    AddCurveAt(b, depth + 1);
  };
  if (!c.line) {
    // Monotone in y: a control point just outside the ends is pulled in,
    // one further out splits the curve at its turning point.
    const int64_t above = static_cast<int64_t>(c.y0) - c.cy;
    const int64_t below = static_cast<int64_t>(c.cy) - c.y1;
    if (above > 0 || below > 0) {
      if ((above > 0 && above < 3) || (below > 0 && below < 3)) {
        c.cy = above > 0 ? c.y0 : c.y1;
      } else {
        // The turning point is at t = (y0 - cy) / (y0 - 2cy + y1). With y values 0, 30, 10 that is
        // -30 / -50, stored as 39321, about 0.6. The clamp keeps t strictly between the ends.
        const int64_t denom = static_cast<int64_t>(given.y0) - 2 * static_cast<int64_t>(given.cy) + given.y1;
        const int64_t num = static_cast<int64_t>(given.y0) - given.cy;
        int32_t t = 0x8000;
        if (denom != 0) {
          const int64_t q = num * 65536 / denom;
          t = static_cast<int32_t>(q < 1 ? 1 : (q > 0xFFFF ? 0xFFFF : q));
        }
        EdgeCurve a, b;
        SplitAt(given, t, &a, &b);
        both(a, b);
        return;
      }
    }
    if (static_cast<int64_t>(c.y1) - c.y0 > kMaxHeight) {
      EdgeCurve a, b;
      SplitHalf(given, &a, &b);
      both(a, b);
      return;
    }
  }
  if (c.y0 == c.y1) return;
  if (large_) {
    const int32_t xmin = Min3(c.x0, c.cx, c.x1), xmax = Max3(c.x0, c.cx, c.x1);
    const int32_t ymin = Min3(c.y0, c.cy, c.y1), ymax = Max3(c.y0, c.cy, c.y1);
    // Rows outside the band are given up, so an edge wholly above or below it is dropped.
    if (ymax < -kBand || ymin > kBand) return;
    if (xmin < -kFar || xmax > kFar || ymin < -kFar || ymax > kFar) {
      // An edge wholly to one side still counts for the rows it spans, so it becomes a vertical
      // line at the far limit with its direction kept.
      if (xmax < -kBand || xmin > kBand) {
        const int32_t x = xmax < -kBand ? -kFar : kFar;
        const int32_t top = ClampFar(c.y0), bottom = ClampFar(c.y1);
        if (top == bottom) return;
        Store(EdgeCurve{x, top, x, Half(top, bottom), x, bottom, true}, direction);
        return;
      }
      // The piece reaches past the limits but is not wholly to one side, so it is halved until its
      // parts fit; at the depth limit it is dropped.
      EdgeCurve a, b;
      SplitHalf(given, &a, &b);
      if (depth < kMaxDepth) {
        AddCurveAt(a, depth + 1);
        AddCurveAt(b, depth + 1);
      }
      return;
    }
  }
  Store(c, direction);
}

// Takes the edge already ordered downward and puts it at the head, so the list runs newest first.
// When no block can be had, failed_ is set and the list lacks this edge.
void EdgeBuilder::Store(const EdgeCurve& c, int8_t direction) {
  void* block = context_ ? MemContext::Alloc(context_, sizeof(RasterEdge)) : nullptr;
  if (!block) {
    failed_ = true;
    return;
  }
  auto* e = static_cast<RasterEdge*>(block);
  std::memset(static_cast<void*>(e), 0, sizeof(RasterEdge));
  e->x0 = c.x0;
  e->y0 = c.y0;
  e->cx = c.cx;
  e->cy = c.cy;
  e->x1 = c.x1;
  e->y1 = c.y1;
  e->straight = Flatness(c) < 2 ? 1 : 0;
  e->direction = direction;
  e->fillRule = fillRule_;
  e->fillLeft = left_;
  e->fillRight = right_;
  e->next = head_;
  head_ = e;
}

void EdgeBuilder::FreeList(RasterEdge* list) {
  while (list) {
    RasterEdge* next = list->next;
    PlyxMem::FreeEntry(list);
    list = next;
  }
}

namespace {

// Counts crossings of a ray going right from the point. While the point is inside a piece's box
// and the box diagonal exceeds 4 units, the piece is halved; otherwise its ends decide. For a line
// from (0, 0) to (100, 100) and the point (20, 50), only the lower half spans the row and it lies
// to the right, giving 1.
int32_t CrossingsOf(const EdgeCurve& c, bool straight, int32_t px, int32_t py, int depth) {
  FixedRect box;
  box.xmin = straight ? (c.x0 < c.x1 ? c.x0 : c.x1) : Min3(c.x0, c.cx, c.x1);
  box.xmax = straight ? (c.x0 > c.x1 ? c.x0 : c.x1) : Max3(c.x0, c.cx, c.x1);
  box.ymin = straight ? (c.y0 < c.y1 ? c.y0 : c.y1) : Min3(c.y0, c.cy, c.y1);
  box.ymax = straight ? (c.y0 > c.y1 ? c.y0 : c.y1) : Max3(c.y0, c.cy, c.y1);
  // The bottom row is excluded, so a row through a joint of two downward pieces is counted once.
  if (box.xmax < px || py < box.ymin || py >= box.ymax) return 0;
  const bool inside = px >= box.xmin && px <= box.xmax && py >= box.ymin && py <= box.ymax;
  if (inside && depth < 12) {
    const int64_t w = static_cast<int64_t>(box.xmax) - box.xmin, h = static_cast<int64_t>(box.ymax) - box.ymin;
    if (w * w + h * h > 16) {
      EdgeCurve a, b;
      if (straight) {
        const int32_t mx = Half(c.x0, c.x1), my = Half(c.y0, c.y1);
        a = EdgeCurve{c.x0, c.y0, Half(c.x0, mx), Half(c.y0, my), mx, my, true};
        b = EdgeCurve{mx, my, Half(mx, c.x1), Half(my, c.y1), c.x1, c.y1, true};
      } else {
        EdgeBuilder::SplitHalf(c, &a, &b);
      }
      return CrossingsOf(a, straight, px, py, depth + 1) + CrossingsOf(b, straight, px, py, depth + 1);
    }
  }
  const int32_t top = c.y0 < c.y1 ? c.y0 : c.y1, bottom = c.y0 < c.y1 ? c.y1 : c.y0;
  return c.y0 != c.y1 && py >= top && py < bottom ? 1 : 0;
}

}  // namespace

int32_t EdgeCrossings(const RasterEdge& e, int32_t px, int32_t py) {
  return CrossingsOf(EdgeCurve{e.x0, e.y0, e.cx, e.cy, e.x1, e.y1, e.straight != 0}, e.straight != 0, px, py, 0);
}

// state needs fillCount + 1 entries, all zero on entry, and is zeroed again before returning, so
// one array serves call after call.
bool EdgeListHit(const RasterEdge* list, int32_t px, int32_t py, int32_t* state, int32_t fillCount) {
  bool counted = false;
  for (const RasterEdge* e = list; e; e = e->next) {
    if (py < e->y0 || py >= e->y1) continue;
    const int32_t n = EdgeCrossings(*e, px, py);
    if (n == 0) continue;
    counted = true;
    const bool leftOk = e->fillLeft && e->fillLeft <= fillCount;
    const bool rightOk = e->fillRight && e->fillRight <= fillCount;
    // Rule 2 sums directions for the left fill alone. The other rules keep parity, and rule 0
    // flips both sides: with fill 1 over x 0 to 10 and fill 2 over 10 to 20, a point at 5 crosses
    // the shared edge and the last one, leaving 1 set and 2 clear.
    if (e->fillRule == 2) {
      if (leftOk) state[e->fillLeft] += e->direction * n;
    } else {
      if (leftOk) state[e->fillLeft] ^= n & 1;
      if (rightOk && e->fillRule == 0) state[e->fillRight] ^= n & 1;
    }
  }
  bool hit = false;
  for (int32_t i = 0; i <= fillCount; ++i) {
    if (counted && state[i] != 0) hit = true;
    state[i] = 0;
  }
  return hit;
}

}  // namespace plyx
