#pragma once
// Drawing a display subtree into a pixel surface in software: the same
// walk as the frame renderer (visibility, matrices and colour transforms
// concatenated down the tree), but each fill's edges are swept by the
// tessellator and its trapezoid columns are turned into per-pixel coverage
// and composited over the surface's rows, limited to a clip rectangle.
// Masks are painted as coverage into a byte mask over the clip that
// scales what their siblings paint.
#include <cstdint>

#include "plyx/core/render/fixedmath.h"

namespace plyx {

class PlayerCore;
struct DisplayNode;
struct PixelSurface;
struct ShapeFill;
struct RasterEdge;
struct TrapezoidSet;

class SoftwareDrawer {
 public:
  // clip is in pixels and is cut to the surface; subpixels is the number
  // of sub-pixel units per pixel (1, 2 or 4). An opaque surface keeps
  // alpha 0xFF in every pixel it paints.
  SoftwareDrawer(PlayerCore* player, PixelSurface* surface, bool transparent, const FixedRect& clip,
                 int32_t subpixels);

  // Draws the node with its subtree. matrix takes the node's own space
  // (twips) to the surface's sub-pixels; the node's own matrix and colour
  // transform are not applied. False when memory ran out (what was
  // painted before stays).
  bool DrawTree(DisplayNode* node, const FixedMatrix& matrix, const ColorTransform& color);

  // The pixels painted so far (empty when none).
  const FixedRect& Changed() const { return changed_; }

 private:
  // Paints one fill's columns (x in 16.16 sub-pixels, rows in sub-pixels)
  // with a style under a colour transform; source is the bitmap view of a
  // drawing's bitmap fill (null otherwise). world takes the style's own
  // matrix space to sub-pixels.
  void PaintSet(const TrapezoidSet& set, const ShapeFill& style, const void* source, const FixedMatrix& world,
                const ColorTransform& color);

  template <typename StyleOf>
  bool FillEdges(const RasterEdge* edges, StyleOf styleOf, const FixedMatrix& world, const ColorTransform& color);
  void DrawNode(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color);
  void DrawChildren(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color);
  bool DrawContent(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color);
  bool DrawShape(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color);
  // Static text: its glyph outlines filled in their colours.
  bool DrawStaticText(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color);
  // A text field: background, border, selection and embedded-font text.
  bool DrawField(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color);
  class FieldCanvas;
  // Adds the set's coverage of pixel row y into coverage_ (areas in 16.16
  // sub-pixel units: a whole pixel is subpixels^2 << 16); false when the
  // row is untouched, else [*x0, *x1) is the touched part.
  bool RowCoverage(const TrapezoidSet& set, int32_t y, int32_t* x0, int32_t* x1);

  PlayerCore* player_;
  PixelSurface* surface_;
  bool transparent_;
  FixedRect clip_;
  int32_t subpixels_;
  bool failed_ = false;
  FixedRect changed_{0, 0, 0, 0};
  // One row of the clip: coverage sums.
  int32_t* coverage_ = nullptr;
  // Over the clip, one byte a pixel: the mask what is painted lies in,
  // and the mask being built (painting then only adds areas to it).
  uint8_t* mask_ = nullptr;
  uint8_t* maskOut_ = nullptr;
};

}  // namespace plyx
