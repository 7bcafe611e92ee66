/*
 * Records a sprite's drawing calls as a list of commands and replays them through a matrix into
 * fill edges and strokes. The public calls all go through Append, which also grows the bounds,
 * follows the pen and marks the sprite's display node dirty. Calls that can end a filled shape
 * first append an empty close slot, and Replay may turn that slot into the line that closes the
 * shape, so replaying can change the list. The list owns the matrices, gradients and bitmap views
 * of its commands.
 */
#include "plyx/classes/shapes/drawinglist.h"

#include <cstring>
#include <new>

#include "plyx/classes/natives/bitmapdatanatives.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/render/stroker.h"
#include "plyx/core/script/conversions.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {
namespace {

// 0xRRGGBB and alpha 0..100 as red | green << 8 | blue << 16 | alpha << 24.
uint32_t DrawRgba(int32_t color, int32_t alpha) {
  // Color 0xFF8040 with alpha 50 gives 0x7F4080FF: red ends up lowest and 50 * 255 / 100 is 127.
  // Alpha is not clamped here; BeginSolidFill and SetLineStyle do that before they store it.
  const uint32_t c = static_cast<uint32_t>(color);
  return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16) | static_cast<uint32_t>(alpha * 255 / 100) << 24;
}

}  // namespace

DrawingList* DrawingList::Create(MemContext* context, SpriteInstance* owner) {
  void* block = PlyxMem::Alloc(sizeof(DrawingList), alignof(DrawingList), context);
  if (!block) return nullptr;
  DrawingList* list = new (block) DrawingList();
  list->context_ = context;
  list->owner_ = owner;
  // Starting from the empty rectangle lets the first segment alone set the bounds.
  FixedRect::SetEmpty(&list->bounds_);
  return list;
}

// The payloads are reached through the command array, so they go before it, and the block holding
// the list itself goes last.
void DrawingList::Destroy() {
  FreePayloads();
  if (commands_) PlyxMem::FreeEntry(commands_);
  this->~DrawingList();
  PlyxMem::FreeEntry(this);
}

// Leaves the count and the array alone, so a caller must drop or reset both afterwards.
void DrawingList::FreePayloads() {
  for (uint32_t i = 0; i < count_; ++i) {
    DrawCommand& c = commands_[i];
    if (c.kind != DrawCommand::kGradientFill && c.kind != DrawCommand::kBitmapFill) continue;
    if (c.matrix) PlyxMem::FreeEntry(c.matrix);
    // A bitmap fill's source is the view the list was given.
    if (c.kind == DrawCommand::kGradientFill && c.payload) PlyxMem::FreeEntry(c.payload);
    if (c.kind == DrawCommand::kBitmapFill) BitmapView::Destroy(static_cast<BitmapView*>(c.payload));
    c.matrix = c.payload = nullptr;
  }
}

void DrawingList::MarkDirty() {
  DisplayNode* node = owner_ ? owner_->Node() : nullptr;
  if (node) node->MarkDirty();
}

// Stores one command, growing the array by a fixed step when it is full. The list takes over
// matrix and payload only when this returns true; on false they still belong to the caller, and
// every earlier command is gone.
bool DrawingList::Append(int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d, void* matrix, void* payload) {
  if (count_ + 1 > capacity_) {
    const uint32_t grown = capacity_ + kGrowBy;
    auto* n = static_cast<DrawCommand*>(PlyxMem::Alloc(sizeof(DrawCommand) * grown, alignof(DrawCommand), context_));
    if (!n) {
      // Nothing half-kept: the list starts again empty.
      FreePayloads();
      if (commands_) PlyxMem::FreeEntry(commands_);
      commands_ = nullptr;
      count_ = capacity_ = 0;
      return false;
    }
    if (commands_) {
      std::memcpy(static_cast<void*>(n), commands_, sizeof(DrawCommand) * count_);
      PlyxMem::FreeEntry(commands_);
    }
    commands_ = n;
    capacity_ = grown;
  }
  // Grows the bounds by the full line width on each side, not half of it. With width 20, a line
  // from (0, 0) to (100, 50) covers -20 to 120 across and -20 to 70 down.
  auto widen = [&](FixedRect r) {
    // Coordinates may lie at the ends of the range.
    r.xmin = SaturateToInt32(int64_t{r.xmin} - lineWidth_);
    r.xmax = SaturateToInt32(int64_t{r.xmax} + lineWidth_);
    r.ymin = SaturateToInt32(int64_t{r.ymin} - lineWidth_);
    r.ymax = SaturateToInt32(int64_t{r.ymax} + lineWidth_);
    if (r.xmin > r.xmax || r.ymin > r.ymax) return;  // turned inside out: empty
    FixedRect merged;
    FixedRect::Union(&bounds_, r, &merged);
    bounds_ = merged;
  };
  switch (kind) {
    case DrawCommand::kMoveTo:
      // A move alone does not touch the bounds; its point counts once a segment starts from it.
      current_ = FixedPoint{a, b};
      break;
    case DrawCommand::kLineTo: {
      FixedRect r;
      FixedRect::FromPoints(current_.x, current_.y, a, b, &r);
      widen(r);
      current_ = FixedPoint{a, b};
      break;
    }
    case DrawCommand::kCurveTo: {
      // The control point counts, not the curve's true extreme.
      FixedRect r;
      FixedRect::FromPoints(current_.x, current_.y, c, d, &r);
      FixedRect::IncludePoint(FixedPoint{a, b}, &r);
      widen(r);
      current_ = FixedPoint{c, d};
      break;
    }
    case DrawCommand::kLineStyle:
      lineWidth_ = a;
      break;
    default:
      break;
  }
  commands_[count_++] = DrawCommand{kind, a, b, c, d, matrix, payload};
  if (markDirty_) MarkDirty();
  return true;
}

void DrawingList::MoveTo(int32_t x, int32_t y) {
  // Reserves the place just before the move, so that Replay can put in a closing line without
  // shifting the commands behind it. Unused, it draws nothing.
  Append(DrawCommand::kCloseSlot, 0, 0, 0, 0);
  Append(DrawCommand::kMoveTo, x, y, 0, 0);
}

void DrawingList::BeginSolidFill(int32_t color, int32_t alpha, bool noFill) {
  alpha = alpha < 0 ? 0 : alpha > 100 ? 100 : alpha;
  Append(DrawCommand::kCloseSlot, 0, 0, 0, 0);
  // The first value is a switch: 1 makes Replay run with no fill from here on.
  Append(DrawCommand::kSolidFill, noFill ? 1 : 0, color & 0xFFFFFF, alpha, 0);
}

bool DrawingList::BeginGradientFill(bool linear, int32_t count, const int32_t* colors, const int32_t* alphas,
                                    const int32_t* ratios, const FixedMatrix& matrix, bool noFill) {
  if (count < 0) return false;
  // Stops over the limit are dropped before the ratios are checked, so a bad ratio among them does
  // not reject the fill.
  if (count > DrawGradient::kMaxStops) count = DrawGradient::kMaxStops;
  for (int32_t i = 0; i < count; ++i)
    if (ratios[i] < 0 || ratios[i] > 255) return false;
  auto* m = static_cast<FixedMatrix*>(PlyxMem::Alloc(sizeof(FixedMatrix), alignof(FixedMatrix), context_));
  auto* g = static_cast<DrawGradient*>(PlyxMem::Alloc(sizeof(DrawGradient), alignof(DrawGradient), context_));
  if (!m || !g) {
    if (m) PlyxMem::FreeEntry(m);
    if (g) PlyxMem::FreeEntry(g);
    return false;
  }
  *m = matrix;
  // Zeroes the stops that are not used, as only the first count entries are written below.
  std::memset(g, 0, sizeof(DrawGradient));
  for (int32_t i = 0; i < count; ++i) {
    const int32_t alpha = alphas[i] < 0 ? 0 : alphas[i] > 100 ? 100 : alphas[i];
    g->colors[i][0] = static_cast<uint8_t>(colors[i] >> 16);
    g->colors[i][1] = static_cast<uint8_t>(colors[i] >> 8);
    g->colors[i][2] = static_cast<uint8_t>(colors[i]);
    g->colors[i][3] = static_cast<uint8_t>(alpha * 255 / 100);
    g->ratios[i] = static_cast<uint8_t>(ratios[i]);
  }
  g->count = static_cast<uint8_t>(count);
  Append(DrawCommand::kCloseSlot, 0, 0, 0, 0);
  // If the list could not grow it never took these two blocks, so they are freed here.
  if (!Append(DrawCommand::kGradientFill, noFill ? 1 : 0, 0, linear ? 1 : 0, 0, m, g)) {
    PlyxMem::FreeEntry(m);
    PlyxMem::FreeEntry(g);
    return false;
  }
  return true;
}

// On true the list owns the source and destroys it with its payloads. On false only the matrix
// copy is freed and the source stays with the caller.
bool DrawingList::BeginBitmapFill(void* source, const FixedMatrix& matrix, bool clip, bool smoothing) {
  auto* m = static_cast<FixedMatrix*>(PlyxMem::Alloc(sizeof(FixedMatrix), alignof(FixedMatrix), context_));
  if (!m) return false;
  *m = matrix;
  Append(DrawCommand::kCloseSlot, 0, 0, 0, 0);
  if (!Append(DrawCommand::kBitmapFill, 0, 0, clip ? 1 : 0, smoothing ? 1 : 0, m, source)) {
    PlyxMem::FreeEntry(m);
    return false;
  }
  return true;
}

void DrawingList::SetLineStyle(int32_t width, int32_t color, int32_t alpha, bool noLine) {
  alpha = alpha < 0 ? 0 : alpha > 100 ? 100 : alpha;
  Append(DrawCommand::kLineStyle, width, color, alpha, noLine ? 1 : 0);
}

void DrawingList::EndFill() {
  Append(DrawCommand::kCloseSlot, 0, 0, 0, 0);
  Append(DrawCommand::kEndFill, 0, 0, 0, 0);
}

void DrawingList::Clear() {
  FreePayloads();
  if (commands_) PlyxMem::FreeEntry(commands_);
  commands_ = nullptr;
  // Capacity goes to zero with the array, so the next Append allocates a new one.
  count_ = capacity_ = 0;
  FixedRect::SetEmpty(&bounds_);
  current_ = FixedPoint{0, 0};
  lineWidth_ = 0;
  MarkDirty();
}

// The style numbers come from the sink, and 0 means none, for fills and lines alike. Without a
// stroker only the fills are built. The result is false when the edge builder has failed.
bool DrawingList::Replay(const FixedMatrix& matrix, DrawingSink* sink, EdgeBuilder* fills, Stroker* stroker) {
  uint16_t fill = 0, line = 0;
  bool runOpen = false, closed = true, appendedClose = false;
  FixedPoint start{0, 0};
  FixedPoint current;
  FixedMatrix::TransformPoint(matrix, start, &current);
  int32_t lineWidth = 0;
  auto endRun = [&]() {
    if (runOpen && stroker) stroker->EndRun();
    runOpen = false;
  };
  auto segment = [&](const CurveRecord& c) {
    if (line && stroker) {
      // A run is opened only by its first segment, so a move or a style change with nothing drawn
      // after it makes no empty run.
      if (!runOpen) stroker->BeginRun(line, lineWidth);
      runOpen = true;
      stroker->AddSegment(c);
    }
    if (fill) {
      fills->SetFills(fill, 0, 0);
      fills->AddCurve(EdgeCurve{c.start.x, c.start.y, c.control.x, c.control.y, c.end.x, c.end.y, c.straight});
    }
  };
  for (uint32_t i = 0;; ++i) {
    if (i >= count_) {
      // An open fill at the end is closed by a line kept in the list.
      if (!fill || closed || appendedClose) break;
      appendedClose = true;
      // Dirty marking is off for this one command, because closing the shape during a replay must
      // not ask for another redraw.
      markDirty_ = false;
      const bool ok = Append(DrawCommand::kLineTo, start.x, start.y, 0, 0);
      markDirty_ = true;
      // A failed Append has emptied the list, so there is nothing left to read at i.
      if (!ok) break;
    }
    // A copy, because the list may be rewritten or moved to a new array while replay is under way.
    const DrawCommand c = commands_[i];
    const bool closes = c.kind == DrawCommand::kMoveTo || c.kind == DrawCommand::kEndFill ||
                        c.kind == DrawCommand::kSolidFill || c.kind == DrawCommand::kGradientFill ||
                        c.kind == DrawCommand::kBitmapFill;
    if (closes && fill && !closed && i > 0 && commands_[i - 1].kind == DrawCommand::kCloseSlot) {
      // The slot before becomes the closing line, and replay goes on from
      // there (this command comes again after it).
      commands_[i - 1] = DrawCommand{DrawCommand::kLineTo, start.x, start.y, 0, 0, nullptr, nullptr};
      // With the fill at 0, the slot at 1 and this command at 2, i drops to 0 and the loop's
      // increment brings it to 1, the new line. That line sets closed, so the command at 2 then
      // runs normally. An open fill always lies before the slot, so i is at least 2 and cannot
      // wrap.
      i -= 2;
      continue;
    }
    switch (c.kind) {
      case DrawCommand::kMoveTo:
        endRun();
        start = FixedPoint{c.a, c.b};
        FixedMatrix::TransformPoint(matrix, start, &current);
        break;
      case DrawCommand::kLineTo:
      case DrawCommand::kCurveTo: {
        const bool curve = c.kind == DrawCommand::kCurveTo;
        const FixedPoint end = curve ? FixedPoint{c.c, c.d} : FixedPoint{c.a, c.b};
        // Compared before the transform, where a shape that returns to its start matches it
        // exactly, without rounding.
        closed = end.x == start.x && end.y == start.y;
        CurveRecord r;
        r.start = current;
        FixedMatrix::TransformPoint(matrix, end, &r.end);
        if (curve) {
          FixedMatrix::TransformPoint(matrix, FixedPoint{c.a, c.b}, &r.control);
        } else {
          // A straight line gets its midpoint as control point. The sum is made in 64 bits because
          // two coordinates near the end of the range would overflow 32.
          r.control = FixedPoint{static_cast<int32_t>((static_cast<int64_t>(r.start.x) + r.end.x) / 2),
                                 static_cast<int32_t>((static_cast<int64_t>(r.start.y) + r.end.y) / 2)};
        }
        r.straight = !curve;
        segment(r);
        // A line with 0 in its third value, as the closing lines made here have, leaves the pen
        // where it was.
        if (curve || c.c != 0) current = r.end;
        break;
      }
      case DrawCommand::kLineStyle:
        // A run has one style and one width, so the open one ends before either changes.
        endRun();
        line = 0;
        if (!c.d) {
          lineWidth = FixedMatrix::TransformLength(matrix, c.a);
          line = sink->SolidStyle(DrawRgba(c.b, c.c));
        }
        break;
      case DrawCommand::kEndFill:
        fill = 0;
        break;
      case DrawCommand::kSolidFill:
        fill = 0;
        if (!c.a) {
          fill = sink->SolidStyle(DrawRgba(c.b, c.c));
        }
        break;
      case DrawCommand::kGradientFill:
        fill = 0;
        if (!c.a && c.matrix && c.payload) {
          FixedMatrix m;
          // The fill's own matrix is combined with the replay matrix, so the gradient moves and
          // scales with the shape.
          FixedMatrix::Concat(*static_cast<const FixedMatrix*>(c.matrix), matrix, &m);
          fill = sink->GradientStyle(*static_cast<const DrawGradient*>(c.payload), m, c.c != 0);
        }
        break;
      case DrawCommand::kBitmapFill:
        fill = 0;
        if (c.matrix) {
          FixedMatrix m;
          FixedMatrix::Concat(*static_cast<const FixedMatrix*>(c.matrix), matrix, &m);
          fill = sink->BitmapStyle(c.payload, m, c.c != 0, c.d != 0);
        }
        break;
      default:
        break;
    }
  }
  endRun();
  return !fills->Failed();
}

}  // namespace plyx
