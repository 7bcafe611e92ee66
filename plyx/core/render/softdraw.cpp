/*
 * Paints a display subtree into a pixel surface on the CPU. Going down the tree, matrices and
 * colour transforms are combined and content is turned into edge lists by character kind;
 * FillEdges sweeps a list into one trapezoid set per fill, and PaintSet takes each set row by row
 * through RowCoverage and blends it into the surface. While maskOut_ is set the same path writes
 * areas into a mask layer instead. The coverage_ row is shared by all fills and must be zero
 * between rows. A failure sets failed_, which stops the walk and makes DrawTree return false.
 */
#include "plyx/core/render/softdraw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plyx/classes/natives/bitmapdatanatives.h"
#include "plyx/classes/natives/pixelsurface.h"
#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/classes/shapes/hittest.h"
#include "plyx/classes/shapes/shapereader.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/render/drawingstyles.h"
#include "plyx/core/render/displaydraw.h"
#include "plyx/core/render/gradient.h"
#include "plyx/core/render/meshcache.h"
#include "plyx/core/render/stroker.h"
#include "plyx/core/render/tessellator.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

// A stop or solid colour (red | green << 8 | blue << 16 | alpha << 24)
// through a colour transform.
uint32_t TransformRgba(uint32_t rgba, const ColorTransform& ct) {
  // TransformArgb works with blue in the low byte while these colours have red there, hence the
  // swap on the way in and back.
  return SwapRedBlue(TransformArgb(SwapRedBlue(rgba), ct));
}

// The premultiplied surface word of an rgba colour.
uint32_t SurfaceWord(uint32_t rgba) {
  const uint32_t argb = SwapRedBlue(rgba);
  // The colour goes in opaque with its alpha as the factor; with its own alpha left in place,
  // alpha would be counted twice.
  return Premultiply(argb | 0xFF000000u, argb >> 24);
}

// A 32-bit fixed value, held within range (0 for NaN).
int32_t ToFixed(double v) {
  // NaN passes through std::clamp unchanged, so it is caught first; the clamp then keeps the
  // rounded value inside 32 bits.
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::lround(std::clamp(v, -2147483647.0, 2147483647.0)));
}

// The 16.16 x of a piece halfway down sub-pixel row r.
int64_t PieceMid(const MeshPiece& p, int32_t r) {
  // Rows at or beyond an end take that end's x, so a piece with y0 equal to y1 never reaches the
  // division. For x 0 to 262144 over rows 0 to 4, row 1 averages 65536 and 131072 to 98304, or 1.5
  // sub-pixels.
  auto at = [&](int32_t row) {
    if (row <= p.y0) return p.x0;
    if (row >= p.y1) return p.x1;
    return p.x0 + (p.x1 - p.x0) * (row - p.y0) / (p.y1 - p.y0);
  };
  return (at(r) + at(r + 1)) / 2;
}

// What a fill index stands for while painting. A bitmap style with a null source is painted in its
// plain colour.
struct StyleAndSource {
  const ShapeFill* style;
  const void* source;
};

}  // namespace

// The clip is cut to the surface here, so later code can index pixels by it without further
// checks. A subpixels value other than 2 or 4 becomes 1.
SoftwareDrawer::SoftwareDrawer(PlayerCore* player, PixelSurface* surface, bool transparent, const FixedRect& clip,
                               int32_t subpixels)
    : player_(player),
      surface_(surface),
      transparent_(transparent),
      clip_(ClipToSurface(*surface, clip)),
      subpixels_(subpixels == 2 || subpixels == 4 ? subpixels : 1) {}

// The given matrix and colour are used for the root as they stand: its own transform and visible
// flag are not consulted, unlike those of its descendants. Having nothing to draw on counts as
// success.
bool SoftwareDrawer::DrawTree(DisplayNode* node, const FixedMatrix& matrix, const ColorTransform& color) {
  if (!node || !surface_->pixels || RectEmpty(clip_)) return true;
  MemContext* memory = player_->Context();
  const auto width = static_cast<size_t>(clip_.xmax - clip_.xmin);
  coverage_ = static_cast<int32_t*>(PlyxMem::Alloc(sizeof(int32_t) * width, alignof(int32_t), memory));
  failed_ = !coverage_;
  if (!failed_) {
    // RowCoverage only adds to this row and PaintSet zeroes what it has read, so it has to start
    // at zero.
    std::memset(coverage_, 0, sizeof(int32_t) * width);
    if (DrawContent(node, matrix, color)) DrawChildren(node, matrix, color);
  }
  if (coverage_) PlyxMem::FreeEntry(coverage_);
  coverage_ = nullptr;
  return !failed_;
}

void SoftwareDrawer::DrawNode(DisplayNode* node, const FixedMatrix& parent, const ColorTransform& parentColor) {
  if (failed_ || !(node->flags & DisplayNode::kVisible)) return;
  FixedMatrix world;
  // The node's own matrix applies first, then its parent's. A hidden node has already returned,
  // which leaves out its whole subtree.
  FixedMatrix::Concat(node->transform.matrix, parent, &world);
  ColorTransform color;
  ColorTransform::Concat(&color, parentColor, node->transform.color);
  // Nothing of a node that cannot show any alpha is drawn; a mask's
  // colours do not count, only its areas.
  const ColorChannel& alpha = color.channels[0];
  if (!maskOut_ && alpha.multiplier + alpha.offset < 1) return;
  // False comes back only with failed_ set, so skipping the children here never hides part of a
  // good drawing.
  if (!DrawContent(node, world, color)) return;
  DrawChildren(node, world, color);
}

// Children are painted in list order, so later ones cover earlier ones. A child with a clip depth
// is not painted itself; it opens a group of masked siblings that is handled in one turn of the
// loop.
void SoftwareDrawer::DrawChildren(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color) {
  DisplayNode* child = node->firstChild;
  while (child && !failed_) {
    if (!child->clipDepth) {
      DrawNode(child, world, color);
      child = child->next;
      continue;
    }
    // A mask: its areas, within any mask around it, limit the siblings up
    // to its clip depth. A hidden mask limits nothing.
    uint8_t* outer = mask_;
    uint8_t* layer = nullptr;
    if (child->flags & DisplayNode::kVisible) {
      // One byte per clip pixel, row after row from the clip's top left corner; PaintSet computes
      // its mask offsets the same way.
      const auto size = static_cast<size_t>(clip_.xmax - clip_.xmin) * static_cast<size_t>(clip_.ymax - clip_.ymin);
      layer = static_cast<uint8_t*>(PlyxMem::Alloc(size, 1, player_->Context()));
      if (!layer) {
        failed_ = true;
        return;
      }
      std::memset(layer, 0, size);
      // The previous target is kept because a mask's own subtree may contain masks, which collect
      // into layers of their own before this one goes on.
      uint8_t* savedOut = maskOut_;
      maskOut_ = layer;
      mask_ = nullptr;
      DrawNode(child, world, color);
      maskOut_ = savedOut;
      // The product of both masks, rounded: 128 within 128 gives (16384 + 127) / 255 = 64, and 255
      // leaves the other value as it is.
      if (outer)
        for (size_t i = 0; i < size; ++i) layer[i] = static_cast<uint8_t>((layer[i] * outer[i] + 127) / 255);
      mask_ = layer;
    }
    // The group ends at the first sibling that is deeper or is a mask, which relies on the list
    // being in depth order. With clip depth 5 and siblings at 3, 5 and 7, the first two are
    // limited and 7 is not. After a hidden mask the group is still drawn, under the outer mask
    // alone.
    DisplayNode* masked = child->next;
    // A nested mask starts its own group.
    while (masked && masked->depth <= child->clipDepth && !masked->clipDepth) {
      DrawNode(masked, world, color);
      masked = masked->next;
    }
    // The outer mask is put back before the layer is freed, so mask_ never points at released
    // memory. The loop then resumes at the first sibling the group did not draw.
    mask_ = outer;
    if (layer) PlyxMem::FreeEntry(layer);
    child = masked;
  }
}

// A shape falls through to the drawing list below, whereas text kinds return from their own
// branch. Each false return has set failed_.
bool SoftwareDrawer::DrawContent(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color) {
  CharacterDef* def = node->character;
  if (def && (def->kind == kCharShape || def->kind == kCharMorphShape) && !DrawShape(node, world, color))
    return false;
  if (def && def->kind == kCharStaticText) return DrawStaticText(node, world, color);
  // A field's areas do not mask, as on screen.
  if (def && def->kind == kCharEditText && node->editText) return maskOut_ || DrawField(node, world, color);
  DrawingList* drawing = node->IsClipKind() && node->sprite && node->sprite->Node() == node
                             ? node->sprite->Drawing(false)
                             : nullptr;
  if (def && def->kind == kCharAttachedBitmap) drawing = node->bitmapDrawing;
  if (!drawing || !drawing->Count()) return true;
  MemContext* memory = player_->Context();
  DrawingStyles styles(memory);
  EdgeBuilder builder(memory);
  Stroker stroker(&builder, subpixels_);
  // Its styles' matrices come out of the replay already in the surface's
  // space.
  const bool ok = drawing->Replay(world, &styles, &builder, &stroker) && !builder.Failed();
  // Take hands over the edge list, which is freed below whether or not the replay worked.
  RasterEdge* edges = builder.Take();
  const bool painted =
      ok && FillEdges(edges, [&](uint16_t i) { return StyleAndSource{styles.At(i), styles.SourceAt(i)}; },
                      FixedMatrix{}, color);
  EdgeBuilder::FreeList(edges);
  if (!painted) failed_ = true;
  return painted;
}

bool SoftwareDrawer::DrawShape(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color) {
  MemContext* memory = player_->Context();
  // The outline is recorded for this draw alone (morphs at the node's
  // ratio); nothing is kept in the frame renderer's caches.
  ShapeMesh* mesh = ShapeMesh::Create(player_->GetHostContext(), memory, &player_->Global().Arena(), nullptr,
                                      subpixels_);
  if (!mesh) {
    failed_ = true;
    return false;
  }
  // Only morph shapes have a ratio; plain shapes are read at 0.
  const int32_t ratio = node->character->kind == kCharMorphShape ? HitTest::MorphRatio(node) : 0;
  ShapeReader reader;
  bool ok = true;
  // A damaged shape paints nothing, as on screen.
  if (reader.Begin(memory, *node->character, nullptr, ratio) && mesh->Record(reader)) {
    // Fills and lines need separate lists because their indexes refer to different style tables in
    // the mesh.
    EdgeBuilder fills(memory), lines(memory);
    ok = mesh->BuildEdges(world, &fills, &lines);
    RasterEdge* fillEdges = fills.Take();
    RasterEdge* lineEdges = lines.Take();
    // Lines are painted over the fills.
    ok = ok &&
         FillEdges(fillEdges, [&](uint16_t i) { return StyleAndSource{mesh->FillStyleAt(i), nullptr}; }, world,
                   color) &&
         FillEdges(lineEdges, [&](uint16_t i) { return StyleAndSource{mesh->LineStyleAt(i), nullptr}; }, world,
                   color);
    EdgeBuilder::FreeList(fillEdges);
    EdgeBuilder::FreeList(lineEdges);
  }
  // The mesh goes last, since the callbacks above fetch their styles from it while painting.
  mesh->Destroy();
  if (!ok) failed_ = true;
  return ok;
}

bool SoftwareDrawer::DrawStaticText(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color) {
  // Receives the text's glyph runs one at a time and fills each with a single solid style,
  // whatever fill index its edges carry.
  struct Surface final : GlyphRunSink {
    Surface(SoftwareDrawer& d, const FixedMatrix& w, const ColorTransform& c) : drawer(d), world(w), color(c) {}
    void FillRun(const RasterEdge* edges, uint32_t rgba) override {
      ShapeFill fill{};
      fill.kind = ShapeFill::kSolid;
      fill.color = rgba;
      // FillEdges stands before ok so that later runs are still painted after a failure, while one
      // failure keeps ok false.
      ok = drawer.FillEdges(edges, [&](uint16_t) { return StyleAndSource{&fill, nullptr}; }, world, color) && ok;
    }
    SoftwareDrawer& drawer;
    const FixedMatrix& world;
    const ColorTransform& color;
    bool ok = true;
  } surface(*this, world, color);
  StaticTextRuns(player_->Context(), node, world, surface);
  if (!surface.ok) failed_ = true;
  return surface.ok;
}

// A text field paints as it shows on screen: rectangles and one-pixel
// lines at the same pixel corners, embedded-font runs from their glyph
// outlines. Device-font runs are the host's own drawing and have no
// outlines to fill here.
class SoftwareDrawer::FieldCanvas final : public TextCanvas {
 public:
  FieldCanvas(SoftwareDrawer& drawer, const FixedMatrix& world, const ColorTransform& color)
      : drawer_(drawer), world_(world), color_(color) {}

  void FillRect(const FixedRect& r, uint32_t rgba) override {
    float corners[8];
    FieldRectCorners(world_, drawer_.subpixels_, r, corners);
    FillQuad(corners, rgba);
  }

  void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t rgba) override {
    float corners[8];
    FieldLineCorners(world_, drawer_.subpixels_, x0, y0, x1, y1, corners);
    FillQuad(corners, rgba);
  }

  void DrawRun(const TextRun& run) override {
    if (run.count <= 0 || run.device || !run.format->font) return;
    // The glyphs of a run share one edge list and are filled together in the run's colour.
    // AddGlyphEdges already applies the world matrix, which is why Fill passes a default one.
    EdgeBuilder builder(drawer_.player_->Context());
    for (int32_t k = 0; k < run.count; ++k) {
      // Glyphs that start outside the text area are not shown.
      if (run.codes[k] == 0xFFFF || run.x[k] >= run.clipRight || run.x[k] < run.clipLeft) continue;
      AddGlyphEdges(drawer_.player_->Context(), builder, *run.format->font, run.codes[k], run.format->SizeTwips(),
                    run.x[k], run.y, world_);
    }
    if (builder.Failed()) ok_ = false;
    Fill(builder, run.color);
  }

  bool Ok() const { return ok_; }

 private:
  // A quad given in pixels of the surface.
  void FillQuad(const float* pixels, uint32_t rgba) {
    const double sub = drawer_.subpixels_;
    int32_t p[8];
    // Corners go to the nearest sub-pixel; floor makes negative values round the same way as
    // positive ones. At 4 sub-pixels 2.3 becomes floor(9.7) = 9, which is 2.25 pixels.
    for (int i = 0; i < 8; ++i) p[i] = ToFixed(std::floor(static_cast<double>(pixels[i]) * sub + 0.5));
    EdgeBuilder builder(drawer_.player_->Context());
    // Index 0 means no fill, so one side gets 1; the number itself does not matter, as Fill
    // answers any index with its one style.
    builder.SetFills(1, 0, 0);
    for (int i = 0; i < 4; ++i) {
      // The last corner joins back to the first, closing the outline.
      const int j = (i + 1) % 4;
      builder.AddLine(p[2 * i], p[2 * i + 1], p[2 * j], p[2 * j + 1]);
    }
    if (builder.Failed()) ok_ = false;
    Fill(builder, rgba);
  }

  void Fill(EdgeBuilder& builder, uint32_t rgba) {
    RasterEdge* edges = builder.Take();
    ShapeFill fill{};
    fill.kind = ShapeFill::kSolid;
    fill.color = rgba;
    if (edges && !drawer_.FillEdges(edges, [&](uint16_t) { return StyleAndSource{&fill, nullptr}; }, FixedMatrix{},
                                    color_))
      ok_ = false;
    EdgeBuilder::FreeList(edges);
  }

  SoftwareDrawer& drawer_;
  const FixedMatrix& world_;
  const ColorTransform& color_;
  bool ok_ = true;
};

bool SoftwareDrawer::DrawField(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color) {
  EditText* field = node->editText;
  field->UpdateTransform();
  FieldCanvas canvas(*this, world, color);
  // The field issues its own drawing calls and the canvas turns them into fills. The second
  // argument tells it whether it is the node being typed in.
  field->Draw(canvas, FocusDispatch::TypingNode(player_) == node);
  if (!canvas.Ok()) failed_ = true;
  return canvas.Ok();
}

// Sweeps an edge list and paints each resulting set with the style that styleOf finds for its
// index. The sweep covers only the clip's rows, counted in sub-pixels. An empty list succeeds, a
// null style paints nothing, and false means that collecting or sweeping failed. The sets belong
// to the tessellator, so End comes after painting.
template <typename StyleOf>
bool SoftwareDrawer::FillEdges(const RasterEdge* edges, StyleOf styleOf, const FixedMatrix& world,
                               const ColorTransform& color) {
  if (!edges) return true;
  Tessellator t(player_->GetHostContext(), player_->Context(), &player_->Global().Arena(), subpixels_);
  t.Begin(nullptr, clip_.ymin * subpixels_, clip_.ymax * subpixels_, 0);
  const bool ok = t.CollectList(edges) && t.Sweep();
  if (ok) {
    for (uint32_t i = 0; i < t.FillCount(); ++i) {
      const StyleAndSource s = styleOf(t.FillIndexAt(i));
      if (s.style && t.SetAt(i)) PaintSet(*t.SetAt(i), *s.style, s.source, world, color);
    }
  }
  t.End();
  return ok;
}

// Adds the set's area in pixel row y to coverage_ and returns the touched pixels as the half-open
// range x0 to x1, or false if there are none. A full pixel amounts to s * s * 65536: at s = 4,
// four sub-rows of 262144 each. The caller must zero the range again.
bool SoftwareDrawer::RowCoverage(const TrapezoidSet& set, int32_t y, int32_t* x0, int32_t* x1) {
  const int32_t s = subpixels_;
  const int64_t unit = static_cast<int64_t>(s) << 16;  // one pixel in 16.16 sub-pixels
  const int64_t left = clip_.xmin * unit, right = clip_.xmax * unit;
  const int32_t rowTop = y * s, rowBottom = rowTop + s;
  int32_t lo = clip_.xmax, hi = clip_.xmin;
  for (const TrapezoidColumn* c = set.columns; c; c = c->next) {
    const int32_t top = std::max(c->top, rowTop), bottom = std::min(c->bottom, rowBottom);
    for (int32_t r = top; r < bottom; ++r) {
      int64_t xl = PieceMid(*c->left, r), xr = PieceMid(*c->right, r);
      // Two sides may cross within a row; ordering them keeps the span's width positive.
      if (xl > xr) std::swap(xl, xr);
      xl = std::clamp(xl, left, right);
      xr = std::clamp(xr, left, right);
      if (xl >= xr) continue;
      // The right end is exclusive, so the -1 keeps a span ending on a pixel boundary out of the
      // next pixel. At s = 1, a span from 98304 to 196608 touches pixels 1 and 2, adding 32768
      // (half) and 65536 (full).
      const auto p0 = static_cast<int32_t>(xl / unit), p1 = static_cast<int32_t>((xr - 1) / unit);
      lo = std::min(lo, p0);
      hi = std::max(hi, p1 + 1);
      int32_t* cov = coverage_ - clip_.xmin;
      if (p0 == p1) {
        cov[p0] += static_cast<int32_t>(xr - xl);
        continue;
      }
      // The first and last pixels get their partial widths and those between get whole ones.
      cov[p0] += static_cast<int32_t>((p0 + 1) * unit - xl);
      for (int32_t p = p0 + 1; p < p1; ++p) cov[p] += static_cast<int32_t>(unit);
      cov[p1] += static_cast<int32_t>(xr - p1 * unit);
    }
  }
  *x0 = lo;
  *x1 = hi;
  return lo < hi;
}

// Settles the fill's rows and colour source first, then handles each row in turn. The early
// returns come before any call to RowCoverage, so they leave the shared row at zero.
void SoftwareDrawer::PaintSet(const TrapezoidSet& set, const ShapeFill& style, const void* source,
                              const FixedMatrix& world, const ColorTransform& color) {
  int32_t top = INT32_MAX, bottom = INT32_MIN;
  for (const TrapezoidColumn* c = set.columns; c; c = c->next) {
    top = std::min(top, c->top);
    bottom = std::max(bottom, c->bottom);
  }
  if (top >= bottom) return;
  const int32_t s = subpixels_;
  // The bottom is rounded up to take in a partly covered pixel row: at s = 4 a bottom of 9 gives
  // 3, so row 2 is still painted.
  const int32_t y0 = std::max(clip_.ymin, top / s), y1 = std::min(clip_.ymax, (bottom + s - 1) / s);

  // The fill's colour source: one word, a ramp under its inverse matrix,
  // or a bitmap's pixels under theirs.
  uint32_t solid = 0;
  GradientRamp ramp;
  FixedMatrix inverse;
  bool radial = false;
  const PixelSurface* bitmap = nullptr;
  double bi[6] = {};  // surface pixel centre to texel
  // A shape's bitmap fill names a bitmap character, whose pixels the
  // player does not hold: like any fill without readable texels it
  // paints its colour.
  if (style.kind == ShapeFill::kSolid || (style.kind == ShapeFill::kBitmap && !source)) {
    solid = SurfaceWord(TransformRgba(style.color, color));
  } else {
    // The fill's space: for a gradient the square of +-16384 units, for a
    // bitmap its texels; both through the fill's matrix and the world's.
    FixedMatrix fm;
    FixedMatrix::Concat(style.kind == ShapeFill::kGradient ? style.gradient.matrix : style.matrix, world, &fm);
    const double A = fm.a / 65536.0, B = fm.b / 65536.0, C = fm.c / 65536.0, D = fm.d / 65536.0;
    const double det = A * D - B * C;
    // A matrix that flattens the fill to a line or point has no inverse, and nothing is painted.
    if (det == 0.0 || !std::isfinite(det)) return;
    const double ia = D / det, ib = -B / det, ic = -C / det, id = A / det;
    // The inverse's translation is the negated original one taken through the inverse's linear
    // part. With scale 2 and tx 100, ia is 0.5 and itx is -50, so x = 100 maps to 0.
    const double itx = -(ia * fm.tx + ic * fm.ty), ity = -(ib * fm.tx + id * fm.ty);
    if (style.kind == ShapeFill::kGradient) {
      uint32_t stops[ShapeGradient::kMaxStops];
      const int count = std::min<int>(style.gradient.count, ShapeGradient::kMaxStops);
      if (count < 1) return;
      // Transforming the stops before the ramp is built spares a colour transform for each pixel.
      for (int i = 0; i < count; ++i) stops[i] = TransformRgba(style.gradient.colors[i], color);
      GradientRamp::Build(count, style.gradient.ratios, stops, &ramp);
      radial = style.type != 0x10;
      // Pixel positions (x 256) to gradient units (x 256), sampling at
      // pixel centres.
      inverse.a = ToFixed(ia * s * 65536.0);
      inverse.b = ToFixed(ib * s * 65536.0);
      inverse.c = ToFixed(ic * s * 65536.0);
      inverse.d = ToFixed(id * s * 65536.0);
      inverse.tx = ToFixed((ia * s * 0.5 + ic * s * 0.5 + itx) * 256.0);
      inverse.ty = ToFixed((ib * s * 0.5 + id * s * 0.5 + ity) * 256.0);
    } else {
      const auto* view = static_cast<const BitmapView*>(source);
      // A bitmap whose data is no longer valid paints nothing, not even the style's colour.
      if (!view->data || !view->data->IsValid() || !view->data->surface->pixels) return;
      bitmap = view->data->surface;
      // The fill's matrix takes texels to the world's space.
      const double m[6] = {ia, ib, ic, id, itx, ity};
      std::memcpy(bi, m, sizeof(bi));
    }
  }
  // Bit 0 of the type stops a bitmap from repeating and bit 1 turns its smoothing off; only the
  // bitmap branch below uses them.
  const bool clipped = (style.type & 1) != 0, smoothed = (style.type & 2) == 0;
  const int32_t full = s * s * 65536;
  int32_t stride = 0;
  for (int32_t y = y0; y < y1; ++y) {
    int32_t x0, x1;
    if (!RowCoverage(set, y, &x0, &x1)) continue;
    const size_t maskRow = static_cast<size_t>(y - clip_.ymin) * static_cast<size_t>(clip_.xmax - clip_.xmin);
    if (maskOut_) {
      // Building a mask: areas only, joined.
      for (int32_t x = x0; x < x1; ++x) {
        int32_t& cov = coverage_[x - clip_.xmin];
        // Scales the area to 0..255 with rounding: at s = 1 a half-covered pixel, 32768, gives
        // 128. Overlapping columns may add up to more than a full pixel, so the sum is capped
        // first.
        const auto a = static_cast<uint32_t>((static_cast<int64_t>(std::min(cov, full)) * 255 + full / 2) / full);
        cov = 0;
        uint8_t& m = maskOut_[maskRow + static_cast<size_t>(x - clip_.xmin)];
        // Joins the new area with what the layer holds, never going past 255: 128 over 128 gives
        // 128 + 64 = 192.
        m = static_cast<uint8_t>(a + (m * (255 - a) + 127) / 255);
      }
      continue;
    }
    uint32_t* row = surface_->RowPointer(0, y, &stride);
    for (int32_t x = x0; x < x1; ++x) {
      int32_t& cov = coverage_[x - clip_.xmin];
      auto a = static_cast<uint32_t>((static_cast<int64_t>(std::min(cov, full)) * 255 + full / 2) / full);
      // Cleared before the skip below, so a pixel that shows nothing still leaves its entry at
      // zero for the next row.
      cov = 0;
      if (mask_) a = (a * mask_[maskRow + static_cast<size_t>(x - clip_.xmin)] + 127) / 255;
      if (!a) continue;
      uint32_t word = solid;
      if (style.kind == ShapeFill::kGradient) {
        word = ramp.colors[GradientIndex::At(inverse, radial, style.gradient.modes, x, y)];
      } else if (bitmap) {
        // The pixel's centre in sub-pixels, the unit in which the inverse matrix takes its
        // positions.
        const double px = (x + 0.5) * s, py = (y + 0.5) * s;
        double u = bi[0] * px + bi[2] * py + bi[4];
        double v = bi[1] * px + bi[3] * py + bi[5];
        const double w = bitmap->width, h = bitmap->height;
        if (!std::isfinite(u) || !std::isfinite(v)) {
          u = v = 0;
        } else if (clipped) {
          // Beyond its edges a clipped bitmap repeats its outer texels.
          u = std::clamp(u, 0.0, w - 0.5);
          v = std::clamp(v, 0.0, h - 0.5);
        } else {
          // Wraps into the bitmap from either side: with w = 10, -0.25 becomes 9.75.
          u -= std::floor(u / w) * w;
          v -= std::floor(v / h) * h;
        }
        const uint32_t texel = SurfaceSample(*bitmap, u, v, smoothed);
        // Texels are stored premultiplied, but the colour transform needs plain channels, so the
        // scaling is undone first and redone afterwards.
        const uint32_t t = TransformArgb(Unpremultiply(texel), color);
        word = Premultiply(t | 0xFF000000u, t >> 24);
      }
      uint32_t& out = row[x];
      out = PremultipliedOver(Premultiply(word, a), out);
      // A surface without transparency keeps full alpha whatever was blended into it.
      if (!transparent_) out |= 0xFF000000u;
    }
    // Grows the half-open bounds of the painted area by this row's span. Rows that went into a
    // mask layer have left the loop earlier and do not count.
    changed_ = RectEmpty(changed_) ? FixedRect{x0, x1, y, y + 1}
                                   : FixedRect{std::min(changed_.xmin, x0), std::max(changed_.xmax, x1),
                                               std::min(changed_.ymin, y), std::max(changed_.ymax, y + 1)};
  }
}

}  // namespace plyx
