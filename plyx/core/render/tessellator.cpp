/*
 * Turns straight and curved edges into triangle meshes, one fill at a time. Begin opens a pass on
 * the scratch arena, CollectEdge hangs edges on their fills, Sweep cuts them into straight pieces
 * paired row by row into trapezoid columns, and EmitFill writes a fill's columns out as vertex
 * buffers. That order must be kept, and the edges must stay alive until the last EmitFill, as the
 * pieces point to them. Fills, pieces and columns are arena memory that End drops; emitted meshes
 * are owned separately and outlive it. Running out of scratch sets failed_, which stops the pass
 * until the next Begin.
 */
#include "plyx/core/render/tessellator.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "plyx/core/memory/scratcharena.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/render/renderer.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

struct Tessellator::EdgeNode {
  const RasterEdge* edge;
  EdgeNode* next;
};

// Kept in a list sorted by orderKey, which is also the order in which Sweep numbers the fills.
// shares means that some edge has this fill on one side and another fill on the other.
struct Tessellator::DrawFill {
  uint16_t index;
  uint32_t orderKey;
  uint8_t rule;
  bool shares;
  EdgeNode* edges;
  TrapezoidSet* set;
  DrawFill* next;
};

namespace {

constexpr int64_t kOne = 65536;

// x of a piece at a whole row, in 16.16.
int64_t TessPieceX(const MeshPiece& p, int32_t row) {
  // Rows outside the piece give its end points. Columns that meet at a row compute x here from the
  // same numbers, so they get exactly the same vertex.
  if (row <= p.y0) return p.x0;
  if (row >= p.y1) return p.x1;
  return p.x0 + (p.x1 - p.x0) * (row - p.y0) / (p.y1 - p.y0);
}

int64_t TessAbs(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

// Gives back both the host's buffer and the chunk record, and leaves an empty mesh that can be
// filled again.
void FillMesh::Release(HostContext* host) {
  while (chunks) {
    MeshChunk* c = chunks;
    chunks = c->next;
    PlyxPort::ReleaseRenderResource(host, c->buffer);
    PlyxMem::FreeEntry(c);
  }
  vertexCount = 0;
}

Tessellator::Tessellator(HostContext* host, MemContext* memory, ScratchArena* arena, int32_t subpixels)
    : host_(host), memory_(memory), arena_(arena), subpixels_(subpixels < 1 ? 1 : subpixels) {}

Tessellator::~Tessellator() { End(); }

// The class takes its scratch through here so that a failed allocation is remembered: CollectEdge,
// Sweep and EmitFill then refuse until Begin.
void* Tessellator::Scratch(size_t n) {
  void* p = arena_->Alloc(n);
  if (!p) failed_ = true;
  return p;
}

// Ends a pass still open, then marks the arena: whatever is taken from it from here on is gone
// after End. Without a renderer, fills are ordered by their index.
void Tessellator::Begin(const Renderer* renderer, int32_t clipTop, int32_t clipBottom, uint32_t qualityBits) {
  End();
  mark_ = arena_->Mark();
  begun_ = true;
  renderer_ = renderer;
  clipTop_ = clipTop;
  clipBottom_ = clipBottom;
  quality_ = qualityBits;
  fills_ = nullptr;
  lastHit_ = nullptr;
  order_ = nullptr;
  fillCount_ = 0;
  minRow_ = 0x7FFFFFFF;
  maxRow_ = -0x7FFFFFFF;
  shared_ = false;
  failed_ = false;
  rowBits_ = nullptr;
}

void Tessellator::End() {
  if (!begun_) return;
  arena_->Release(mark_);
  begun_ = false;
  fills_ = nullptr;
  lastHit_ = nullptr;
  order_ = nullptr;
  rowBits_ = nullptr;
  vertices_ = nullptr;
  fillCount_ = 0;
}

// Tries the fill of the previous lookup first, which saves the list walk for runs of edges with
// the same fill. An index unknown to the renderer fails the whole pass.
Tessellator::DrawFill* Tessellator::FindOrAddFill(uint16_t index) {
  if (lastHit_ && lastHit_->index == index) return lastHit_;
  for (DrawFill* f = fills_; f; f = f->next) {
    if (f->index == index) return lastHit_ = f;
  }
  uint32_t key = index;
  if (renderer_) {
    const FillRecord* record = renderer_->FillAt(index);
    if (!record) {
      failed_ = true;
      return nullptr;
    }
    key = record->orderKey;
  }
  DrawFill* f = static_cast<DrawFill*>(Scratch(sizeof(DrawFill)));
  if (!f) return nullptr;
  *f = DrawFill{index, key, 0, false, nullptr, nullptr, nullptr};
  // A new fill goes before fills of an equal key.
  DrawFill** at = &fills_;
  while (*at && (*at)->orderKey < key) at = &(*at)->next;
  f->next = *at;
  *at = f;
  ++fillCount_;
  return lastHit_ = f;
}

bool Tessellator::CollectEdge(const RasterEdge* e) {
  if (!begun_ || failed_) return false;
  if (e->y0 == e->y1) return true;
  if (e->y0 >= clipBottom_ || e->y1 <= clipTop_) return true;
  // An edge with one fill on both sides bounds nothing under the even-odd rule, but under rule 2
  // it still counts towards the winding; it is then added once.
  if (e->fillLeft == e->fillRight && e->fillRule != 2) return true;
  const uint16_t sides[2] = {e->fillLeft, e->fillRight};
  for (int s = 0; s < 2; ++s) {
    if (!sides[s] || (s == 1 && sides[1] == sides[0])) continue;
    DrawFill* f = FindOrAddFill(sides[s]);
    if (!f) return false;
    EdgeNode* n = static_cast<EdgeNode*>(Scratch(sizeof(EdgeNode)));
    if (!n) return false;
    n->edge = e;
    n->next = f->edges;
    f->edges = n;
    f->rule = e->fillRule;
  }
  if (e->fillLeft && e->fillRight && e->fillLeft != e->fillRight) {
    FindOrAddFill(e->fillLeft)->shares = true;
    FindOrAddFill(e->fillRight)->shares = true;
    shared_ = true;
  }
  if (e->y0 < minRow_) minRow_ = e->y0;
  if (e->y1 > maxRow_) maxRow_ = e->y1;
  return true;
}

bool Tessellator::CollectList(const RasterEdge* list) {
  for (const RasterEdge* e = list; e; e = e->next)
    if (!CollectEdge(e)) return false;
  return true;
}

// Picks k for 2^k pieces; halving the step quarters the deviation, hence the shift by 2k. With 4
// sub-pixels and a second difference of 40 units, deviation is 160 * 23171 / 4 = 926840. 65536 * 4
// falls short and 65536 * 16 reaches it, so k is 2 and the curve gets up to 4 pieces.
int32_t Tessellator::CurveShift(const RasterEdge& e, int32_t subpixels) {
  if (e.straight) return 0;
  const int64_t hx = (static_cast<int64_t>(e.x0) + e.x1 - 2 * static_cast<int64_t>(e.cx)) * kOne;
  const int64_t hy = (static_cast<int64_t>(e.y0) + e.y1 - 2 * static_cast<int64_t>(e.cy)) * kOne;
  const int64_t tolerance = static_cast<int64_t>(subpixels) << 14;
  const int64_t deviation = (std::max(TessAbs(hx), TessAbs(hy)) >> 14) * 23171 / std::max<int64_t>(1, tolerance >> 14);
  int32_t k = 0;
  while (k < 14 && (static_cast<int64_t>(0x10000) << (2 * k)) < deviation) ++k;
  return k;
}

// Writes at most 2^k pieces without checking the room, so the caller must size the array with the
// same CurveShift. The pieces run downwards, each starting where the previous one ended.
bool Tessellator::Flatten(const RasterEdge& e, int32_t winding, MeshPiece** pieces, uint32_t* count,
                          uint32_t* capacity) {
  (void)capacity;
  const int32_t k = CurveShift(e, subpixels_);
  const int32_t n = 1 << k;
  int64_t px = static_cast<int64_t>(e.x0) * kOne;
  int32_t py = e.y0;
  for (int32_t i = 1; i <= n; ++i) {
    int64_t x;
    int32_t y;
    if (i == n) {
      x = static_cast<int64_t>(e.x1) * kOne;
      y = e.y1;
    } else {
      // The quadratic at t = i / n, rows rounded to whole units.
      const double t = static_cast<double>(i) / n, u = 1.0 - t;
      const double fx = u * u * e.x0 + 2 * t * u * e.cx + t * t * e.x1;
      const double fy = u * u * e.y0 + 2 * t * u * e.cy + t * t * e.y1;
      x = std::llround(fx * static_cast<double>(kOne));
      y = static_cast<int32_t>(std::lround(fy));
      // Rounding or a control point beyond the ends must not turn a piece upwards or carry it past
      // the edge's last row.
      if (y < py) y = py;
      if (y > e.y1) y = e.y1;
    }
    // A step that reaches no new row is left out and px and py stay put, so the next piece covers
    // it as well.
    if (y > py) {
      (*pieces)[*count] = MeshPiece{px, x, py, y, winding, &e};
      ++*count;
      px = x;
      py = y;
    }
  }
  return true;
}

// Sweeps downwards in steps of rows over which the active pieces and their order stay the same,
// pairing the pieces into spans. A span between the same two pieces as above lengthens its column
// and any other starts a new one, so a rectangle of two upright edges ends as a single column
// however tall it is.
bool Tessellator::SweepFill(DrawFill* fill) {
  // The pieces of every edge of this fill.
  uint32_t capacity = 0;
  for (EdgeNode* n = fill->edges; n; n = n->next) capacity += 1u << CurveShift(*n->edge, subpixels_);
  // One scratch block for the pieces and the sweep's working arrays.
  const size_t n = static_cast<size_t>(capacity) + 1;
  // The block stays until End, because the fill keeps the set and the columns point to its pieces.
  // n bounds the pieces, the active ones and the spans alike, so one size serves all the arrays.
  uint8_t* block = static_cast<uint8_t*>(Scratch(sizeof(TrapezoidSet) + n * (sizeof(MeshPiece) + sizeof(MeshPiece*) +
                                                                            2 * sizeof(int64_t) +
                                                                            2 * sizeof(TrapezoidColumn*))));
  if (!block) return false;
  TrapezoidSet* set = reinterpret_cast<TrapezoidSet*>(block);
  MeshPiece* pieces = reinterpret_cast<MeshPiece*>(block + sizeof(TrapezoidSet));
  int64_t* xTop = reinterpret_cast<int64_t*>(pieces + n);
  int64_t* xBottom = xTop + n;
  MeshPiece** active = reinterpret_cast<MeshPiece**>(xBottom + n);
  TrapezoidColumn** open = reinterpret_cast<TrapezoidColumn**>(active + n);
  TrapezoidColumn** next = open + n;
  uint32_t count = 0;
  for (EdgeNode* n = fill->edges; n; n = n->next) {
    const RasterEdge& e = *n->edge;
    // Seen from a fill on the edge's right side, the edge winds the other
    // way.
    const int32_t winding = e.fillLeft == fill->index ? e.direction : -e.direction;
    Flatten(e, winding, &pieces, &count, &capacity);
  }
  std::sort(pieces, pieces + count, [](const MeshPiece& a, const MeshPiece& b) { return a.y0 < b.y0; });
  *set = TrapezoidSet{};
  fill->set = set;
  if (!count) return true;
  TrapezoidColumn** tail = &set->columns;
  uint32_t activeCount = 0, openCount = 0, cursor = 0;
  const int32_t first = std::max(pieces[0].y0, clipTop_);
  int32_t last = pieces[0].y1;
  for (uint32_t i = 0; i < count; ++i) last = std::max(last, pieces[i].y1);
  last = std::min(last, clipBottom_);
  const bool nonZero = fill->rule == 2;
  for (int32_t row = first, step = 1; row < last; row += step) {
    // Pieces leave after their last row and join at their first.
    uint32_t keep = 0;
    for (uint32_t i = 0; i < activeCount; ++i)
      if (active[i]->y1 > row) active[keep++] = active[i];
    activeCount = keep;
    // Pieces that ended above the clip are passed over here. Steps stop at the next start, so no
    // piece inside the clip joins late.
    while (cursor < count && pieces[cursor].y0 <= row) {
      if (pieces[cursor].y1 > row) active[activeCount++] = &pieces[cursor];
      ++cursor;
    }
    // The next row at which the active set changes.
    int32_t change = last;
    // With nothing active the step runs to the next start, jumping the empty rows. Starts and ends
    // considered here lie below row, so step is at least 1.
    if (cursor < count && pieces[cursor].y0 < change) change = pieces[cursor].y0;
    for (uint32_t i = 0; i < activeCount; ++i)
      if (active[i]->y1 < change) change = active[i]->y1;
    // Sorted by x at the row's top, ties by x at its bottom (stable).
    for (uint32_t i = 0; i < activeCount; ++i) {
      xTop[i] = TessPieceX(*active[i], row);
      xBottom[i] = TessPieceX(*active[i], row + 1);
    }
    for (uint32_t i = 1; i < activeCount; ++i) {
      MeshPiece* p = active[i];
      const int64_t t = xTop[i], b = xBottom[i];
      uint32_t j = i;
      while (j > 0 && (xTop[j - 1] > t || (xTop[j - 1] == t && xBottom[j - 1] > b))) {
        active[j] = active[j - 1];
        xTop[j] = xTop[j - 1];
        xBottom[j] = xBottom[j - 1];
        --j;
      }
      active[j] = p;
      xTop[j] = t;
      xBottom[j] = b;
    }
    // Until then the spans stay between the same pieces unless two of
    // them cross: rows without a crossing are taken in one step.
    // Straight pieces cross at most once, and the first crossing is
    // between neighbours: the step ends at the row of the earliest one.
    step = change - row;
    for (uint32_t i = 1; i < activeCount && step > 1; ++i) {
      const int64_t d0 = xTop[i] - xTop[i - 1];
      const int64_t d1 = TessPieceX(*active[i], change) - TessPieceX(*active[i - 1], change);
      if (d1 >= 0) continue;
      // The gap closes from d0 to d1 over (change - row) rows.
      const int64_t at = static_cast<int64_t>(change - row) * d0 / (d0 - d1);
      // A gap of 3 closing to -1 over 6 rows crosses at 6 * 3 / 4 = 4.5, so 4 rows are taken
      // first. From there the crossing is less than a row away, and the minimum of 1 takes that
      // row alone and keeps the sweep moving.
      const int32_t crossing = static_cast<int32_t>(at < 1 ? 1 : at);
      if (crossing < step) step = crossing;
    }
    // Spans of these rows, each continuing the column of the rows above
    // when it lies between the same two pieces.
    uint32_t nextCount = 0;
    int32_t sum = 0;
    uint32_t openAt = 0;
    for (uint32_t i = 0; i < activeCount; ++i) {
      bool closes;
      // Rule 2 fills from where the winding sum leaves zero until it returns: 1, 1, -1, -1 gives
      // one span from first to last. Otherwise pieces pair up as 0-1 and 2-3, and the same four
      // give two spans.
      if (nonZero) {
        const int32_t before = sum;
        sum += active[i]->winding;
        if (before == 0 && sum != 0) openAt = i;
        closes = before != 0 && sum == 0;
      } else {
        closes = (i & 1) != 0;
        if (!closes) openAt = i;
      }
      if (!closes) continue;
      const MeshPiece* l = active[openAt];
      const MeshPiece* r = active[i];
      TrapezoidColumn* column = nullptr;
      for (uint32_t o = 0; o < openCount; ++o) {
        // A matched column is taken out of open so that it is not continued twice; requiring its
        // bottom at row keeps columns free of gaps.
        if (open[o] && open[o]->left == l && open[o]->right == r && open[o]->bottom == row) {
          column = open[o];
          open[o] = nullptr;
          break;
        }
      }
      if (!column) {
        column = static_cast<TrapezoidColumn*>(Scratch(sizeof(TrapezoidColumn)));
        if (!column) return false;
        *column = TrapezoidColumn{row, row, l, r, nullptr};
        *tail = column;
        tail = &column->next;
        ++set->columnCount;
      }
      column->bottom = row + step;
      next[nextCount++] = column;
    }
    std::swap(open, next);
    openCount = nextCount;
  }
  // An antialiased column in one band takes up to 18 vertices: 6 inside and 6 for either fringe.
  // EmitFill divides by the same number.
  set->vertexEstimate = set->columnCount * 18;
  return true;
}

// To be called after the last edge. Besides building the columns, it marks the rows where columns
// of sharing fills begin; EmitColumn cuts columns along shared edges there, so that neighbouring
// fills have vertices at the same places.
bool Tessellator::Sweep() {
  if (!begun_ || failed_) return false;
  order_ = static_cast<DrawFill**>(Scratch(sizeof(DrawFill*) * (fillCount_ + 1)));
  if (!order_) return false;
  uint32_t i = 0;
  for (DrawFill* f = fills_; f; f = f->next) {
    order_[i++] = f;
    if (!SweepFill(f)) return false;
  }
  if (shared_ && maxRow_ > minRow_) {
    const uint32_t words = static_cast<uint32_t>((static_cast<int64_t>(maxRow_) - minRow_) / 32 + 1);
    rowBits_ = static_cast<uint32_t*>(Scratch(sizeof(uint32_t) * words));
    if (!rowBits_) return false;
    std::memset(rowBits_, 0, sizeof(uint32_t) * words);
    for (DrawFill* f = fills_; f; f = f->next) {
      if (!f->shares) continue;
      for (const TrapezoidColumn* c = f->set->columns; c; c = c->next) {
        const uint32_t bit = static_cast<uint32_t>(c->top - minRow_);
        rowBits_[bit >> 5] |= 1u << (bit & 31);
      }
    }
  }
  return true;
}

// Numbers follow the order of the fills' keys. Before Sweep or past the end the answer is 0, which
// CollectEdge treats as no fill.
uint16_t Tessellator::FillIndexAt(uint32_t i) const { return order_ && i < fillCount_ ? order_[i]->index : 0; }

const TrapezoidSet* Tessellator::SetAt(uint32_t i) const { return order_ && i < fillCount_ ? order_[i]->set : nullptr; }

// A fill of one column has separate quality bits for solid and other kinds; otherwise the kind no
// longer counts, except that masks get no fringes.
bool Tessellator::WantsAntialias(uint32_t i, uint8_t fillKind) const {
  const TrapezoidSet* set = SetAt(i);
  if (!set || fillKind == FillRecord::kMask) return false;
  if (set->columnCount == 1)
    return (quality_ & (fillKind == FillRecord::kSolid ? kAASolidSingle : kAATexturedSingle)) != 0;
  return (quality_ & kAAOther) != 0;
}

// Hands the gathered vertices over as one chunk, appended at the end so that chunks keep the order
// of emission. On success the mesh owns the buffer; when the chunk cannot be allocated the buffer
// is released here, as nothing else holds it.
bool Tessellator::Flush(FillMesh* out) {
  if (vertexCount_ < 3) {
    vertexCount_ = 0;
    return true;
  }
  const uint32_t size = vertexAA_ ? sizeof(MeshVertexAA) : sizeof(MeshVertex);
  void* buffer = PlyxPort::CreateVertexBuffer(host_, vertices_, vertexCount_, size);
  if (!buffer) return false;
  MeshChunk* chunk = static_cast<MeshChunk*>(PlyxMem::Alloc(sizeof(MeshChunk), alignof(MeshChunk), memory_));
  if (!chunk) {
    PlyxPort::ReleaseRenderResource(host_, buffer);
    return false;
  }
  *chunk = MeshChunk{nullptr, buffer, vertexCount_, static_cast<uint8_t>(vertexAA_ ? 1 : 0)};
  MeshChunk** at = &out->chunks;
  while (*at) at = &(*at)->next;
  *at = chunk;
  out->vertexCount += vertexCount_;
  vertexCount_ = 0;
  return true;
}

bool Tessellator::PutTriangle(const int64_t* xs, const int64_t* ys, const uint32_t* colors, FillMesh* out) {
  // Room is checked for three vertices at once, so no triangle is split between two buffers.
  if (vertexCount_ + 3 > vertexCapacity_ && !Flush(out)) return false;
  for (int v = 0; v < 3; ++v) {
    const float x = static_cast<float>(static_cast<double>(xs[v]) / kOne);
    const float y = static_cast<float>(static_cast<double>(ys[v]) / kOne);
    if (vertexAA_) {
      MeshVertexAA* p = reinterpret_cast<MeshVertexAA*>(vertices_) + vertexCount_;
      *p = MeshVertexAA{x, y, colors ? colors[v] : kInterior};
    } else {
      MeshVertex* p = reinterpret_cast<MeshVertex*>(vertices_) + vertexCount_;
      *p = MeshVertex{x, y};
    }
    ++vertexCount_;
  }
  return true;
}

bool Tessellator::EmitBand(const TrapezoidColumn& col, int32_t top, int32_t bottom, bool antialias, FillMesh* out) {
  const int64_t lt = TessPieceX(*col.left, top), rt = TessPieceX(*col.right, top);
  const int64_t lb = TessPieceX(*col.left, bottom), rb = TessPieceX(*col.right, bottom);
  const int64_t yt = static_cast<int64_t>(top) * kOne, yb = static_cast<int64_t>(bottom) * kOne;
  const int64_t d0 = rt - lt, d1 = rb - lb;
  if (d0 == 0 && d1 == 0) return true;
  if ((d0 > 0 && d1 < 0) || (d0 < 0 && d1 > 0)) {
    // The two sides cross inside the band: a triangle above the crossing
    // and one below.
    const double f = static_cast<double>(d0) / static_cast<double>(d0 - d1);
    // The gap reaches zero at the fraction d0 / (d0 - d1) of the height: gaps of 4 and -4 meet
    // halfway. Such a band gets no fringes.
    const int64_t cx = lt + std::llround(f * static_cast<double>(lb - lt));
    const int64_t cy = yt + std::llround(f * static_cast<double>(yb - yt));
    const int64_t ax[3] = {lt, rt, cx}, ay[3] = {yt, yt, cy};
    const int64_t bx[3] = {cx, rb, lb}, by[3] = {cy, yb, yb};
    return PutTriangle(ax, ay, nullptr, out) && PutTriangle(bx, by, nullptr, out);
  }
  if (d0 != 0) {
    const int64_t x[3] = {lt, rt, rb}, y[3] = {yt, yt, yb};
    if (!PutTriangle(x, y, nullptr, out)) return false;
  }
  if (d1 != 0) {
    const int64_t x[3] = {lt, rb, lb}, y[3] = {yt, yb, yb};
    if (!PutTriangle(x, y, nullptr, out)) return false;
  }
  if (!antialias) return true;
  // Fringes: each side pushed 2 units outwards, fading from alpha 160.
  for (int side = 0; side < 2; ++side) {
    const int64_t x0 = side ? rt : lt, x1 = side ? rb : lb;
    const double vx = static_cast<double>(x1 - x0), vy = static_cast<double>(yb - yt);
    const double length = std::sqrt(vx * vx + vy * vy);
    if (length <= 0) continue;
    const double scale = 2.0 * kOne / length * (side ? 1.0 : -1.0);
    // (vy, -vx) is square to the side. vy is positive, so the sign of scale sends the left fringe
    // to smaller x and the right one to larger; an upright side moves by 2 units in x and not at
    // all in y.
    const int64_t nx = std::llround(vy * scale), ny = std::llround(-vx * scale);
    const int64_t fx[3] = {x0, x1, x1 + nx}, fy[3] = {yt, yb, yb + ny};
    const int64_t gx[3] = {x0, x1 + nx, x0 + nx}, gy[3] = {yt, yb + ny, yt + ny};
    const uint32_t fc[3] = {kFringeInner, kFringeInner, kFringeOuter};
    const uint32_t gc[3] = {kFringeInner, kFringeOuter, kFringeOuter};
    if (!PutTriangle(fx, fy, fc, out) || !PutTriangle(gx, gy, gc, out)) return false;
  }
  return true;
}

// With cut set, the column is divided at marked rows strictly inside it: 10 to 20 with row 14
// marked gives bands 10 to 14 and 14 to 20.
bool Tessellator::EmitColumn(const TrapezoidColumn& col, bool antialias, bool cut, FillMesh* out) {
  int32_t top = col.top;
  if (cut) {
    for (int32_t row = col.top + 1; row < col.bottom; ++row) {
      const uint32_t bit = static_cast<uint32_t>(row - minRow_);
      if (!(rowBits_[bit >> 5] & (1u << (bit & 31)))) continue;
      if (!EmitBand(col, top, row, antialias, out)) return false;
      top = row;
    }
  }
  return EmitBand(col, top, col.bottom, antialias, out);
}

namespace {

struct TessCorner {
  int32_t row;
  int64_t x;
  bool operator<(const TessCorner& o) const { return row != o.row ? row < o.row : x < o.x; }
};

}  // namespace

bool Tessellator::EmitJunctions(const TrapezoidSet& set, FillMesh* out) {
  // Where a column begins or ends inside another column's top or bottom
  // side, that side gets a vertex there too (a triangle of no height), so
  // that the two meshes share their vertices along the row.
  const size_t n = static_cast<size_t>(set.columnCount) * 4;
  TessCorner* corners = static_cast<TessCorner*>(Scratch(sizeof(TessCorner) * n));
  if (!corners) return false;
  size_t k = 0;
  for (const TrapezoidColumn* c = set.columns; c; c = c->next) {
    for (int32_t row : {c->top, c->bottom}) {
      corners[k++] = TessCorner{row, TessPieceX(*c->left, row)};
      corners[k++] = TessCorner{row, TessPieceX(*c->right, row)};
    }
  }
  std::sort(corners, corners + n);
  const uint32_t colors[3] = {kInterior, kInterior, kInterior};
  for (const TrapezoidColumn* c = set.columns; c; c = c->next) {
    for (int32_t row : {c->top, c->bottom}) {
      const int64_t l = TessPieceX(*c->left, row), r = TessPieceX(*c->right, row);
      const int64_t y = static_cast<int64_t>(row) * kOne;
      // The search starts past l and stops before r, so the side's own corners are left out;
      // corners of equal x are taken once.
      int64_t last = l;
      for (const TessCorner* p = std::upper_bound(corners, corners + n, TessCorner{row, l});
           p < corners + n && p->row == row && p->x < r; ++p) {
        if (p->x == last) continue;
        const int64_t xs[3] = {l, p->x, r}, ys[3] = {y, y, y};
        if (!PutTriangle(xs, ys, colors, out)) return false;
        last = p->x;
      }
    }
  }
  return true;
}

bool Tessellator::EmitFill(uint32_t i, bool antialias, FillMesh* out) {
  const TrapezoidSet* set = SetAt(i);
  if (!set || failed_) return false;
  const uint32_t perColumn = antialias ? 18 : 6;
  uint32_t maximum = host_ && host_->maxVertices ? host_->maxVertices : 0xFFFF;
  uint32_t estimate = set->vertexEstimate / 18 * perColumn;
  uint32_t capacity = estimate;
  // A fill too big for one buffer is spread over several, since PutTriangle flushes when full.
  // With a limit of 1000 and antialiasing, 1000 - 45 = 955 is cut to 954, a multiple of 3. Cuts
  // and junctions are not in the estimate, so a smaller fill may also take more than one buffer.
  if (estimate >= maximum) capacity = maximum > (antialias ? 45u : 9u) + 3 ? maximum - (antialias ? 45 : 9) : 3;
  capacity -= capacity % 3;
  if (capacity < 3) capacity = 3;
  const uintptr_t mark = arena_->Mark();
  // The 12 and 8 bytes must match MeshVertexAA and MeshVertex, by which PutTriangle steps through
  // the block.
  vertices_ = static_cast<uint8_t*>(Scratch(static_cast<size_t>(capacity) * (antialias ? 12 : 8)));
  if (!vertices_) return false;
  vertexCapacity_ = capacity;
  vertexCount_ = 0;
  vertexAA_ = antialias;
  bool ok = true;
  for (const TrapezoidColumn* c = set->columns; c && ok; c = c->next) {
    // Only an edge with fills on both sides has a neighbouring fill to line up with; other columns
    // stay whole.
    const bool cut = rowBits_ && ((c->left->edge->fillLeft && c->left->edge->fillRight) ||
                                  (c->right->edge->fillLeft && c->right->edge->fillRight));
    ok = EmitColumn(*c, antialias, cut, out);
  }
  if (ok && set->columnCount > 1) ok = EmitJunctions(*set, out);
  ok = ok && Flush(out);
  arena_->Release(mark);
  vertices_ = nullptr;
  // Empties out completely, including chunks it held before this call, so a failed fill leaves no
  // partial mesh.
  if (!ok) out->Release(host_);
  return ok;
}

}  // namespace plyx
