#pragma once
// The frame renderer of the hardware path: walks the display list in depth
// order under the stage matrix, skips what is hidden or fully transparent,
// draws each shape's cached meshes (and the strokes of its lines) fill by
// fill through the render state, and draws masked siblings inside the
// host's mask buffer. Gradient fills bind host gradients kept in a cache
// of their own; bitmap fills bind the host's default texture (player
// bitmaps carry no host texture).
#include <cstdint>

#include "plyx/core/render/fixedmath.h"
#include "plyx/core/render/meshcache.h"
#include "plyx/core/render/renderstate.h"

namespace plyx {

class PlayerCore;
struct DisplayNode;
struct CharacterDef;
struct HostContext;
struct MemContext;
struct ShapeFill;
struct BitmapView;
struct FillMesh;
struct ShapeGradient;
class DrawingList;
struct TextRun;
class EdgeBuilder;

// A host gradient: the stops it was made from and the host's handle. Kept
// in the renderer's cached items and in its gradient cache.
class DisplayDrawer;
struct RasterEdge;

// The glyph outlines of static text, as both painters fill them: the
// sink receives the edges of each run of glyphs of one colour (device
// space of the given world matrix) and keeps nothing of them.
class GlyphRunSink {
 public:
  virtual void FillRun(const RasterEdge* edges, uint32_t color) = 0;

 protected:
  ~GlyphRunSink() = default;
};
void StaticTextRuns(MemContext* memory, DisplayNode* node, const FixedMatrix& world, GlyphRunSink& sink);
// The edges of a font's glyph at a height and pen position (twips) of a
// space that the matrix takes to the device; nothing for a glyph the font
// lacks.
void AddGlyphEdges(MemContext* memory, EdgeBuilder& builder, const CharacterDef& font, uint32_t glyph,
                   int32_t height, int32_t x, int32_t y, const FixedMatrix& space);

// Where a text field's rectangles and one-pixel lines fall, as both
// painters fill them: the four pixel corners of a rectangle of the field's
// space, and of a line one pixel wide from the first point to the last
// pixel of the second, to the right of or below it. world takes the
// field's space to sub-pixels.
void FieldRectCorners(const FixedMatrix& world, int32_t subpixels, const FixedRect& rect, float* corners);
void FieldLineCorners(const FixedMatrix& world, int32_t subpixels, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      float* corners);

struct HostGradient final : CachedItem {
  static constexpr int kMaxStops = 16;
  HostGradient() { cacheKind = 1; }
  static constexpr uint32_t kRecordSize = 82;
  HostGradient* nextGradient = nullptr;
  DisplayDrawer* owner = nullptr;  // whose gradient cache links it
  HostContext* host = nullptr;
  void* handle = nullptr;
  uint8_t fillType = 0;
  uint8_t count = 0;
  uint8_t modes = 0;
  uint8_t ratios[kMaxStops] = {};
  uint32_t colors[kMaxStops] = {};

  void Destroy() override;
  void ReleaseContents() override;
  // The host's record: 16 ratios, 16 colours (r, g, b, a), the stop count
  // and the kind (0 linear, 1 radial, 2 focal, 3 other).
  void WriteRecord(uint8_t* out) const;
};

// One level of a mask chain: the mask node drawn into the mask buffer and
// the chain it is drawn in.
struct MaskLayer {
  DisplayNode* node;
  FixedMatrix parentMatrix;  // the mask node's parent's world matrix
  const MaskLayer* outer;    // null at the outermost level
};

class DisplayDrawer {
 public:
  // Null when memory runs out.
  static DisplayDrawer* Create(PlayerCore* player);
  void Destroy();

  // Draws one frame under the stage matrix (twips to device sub-pixels)
  // and ends it: the mask is let go and the caches aged and trimmed.
  void DrawFrame(DisplayNode* root, const FixedMatrix& stage);
  // The sub-pixel factor (1, 2 or 4) from the quality.
  static int32_t SubpixelsFor(int32_t quality, bool best);
  void SetSubpixels(int32_t f) { subpixels_ = f; }
  int32_t Subpixels() const { return subpixels_; }

  RenderState& State() { return state_; }
  CachedItemList& Items() { return items_; }
  uint32_t GradientCount() const;
  // The mesh cache of a shape character, made on first use; null for a
  // damaged shape or when memory runs out.
  ShapeMesh* MeshOf(CharacterDef* def);
  // Drops a character's cached meshes (the character goes away).
  static void ReleaseCharacter(CharacterDef* def);
  // Lets go of every cached item.
  void ReleaseCaches();
  // Lets go of the cached items of one kind (0 meshes, 1 gradient ramps)
  // that no drawing uses; how many went.
  uint32_t PurgeCache(uint8_t kind) { return items_.ReleaseUnused(kind); }
  void UnlinkGradient(HostGradient* g);

 private:
  DisplayDrawer() = default;
  void DrawNode(DisplayNode* node, const FixedMatrix& parent, const ColorTransform& parentColor,
                uint8_t parentBlend);
  void DrawChildren(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color, uint8_t blend);
  // The world matrix of a node's parent in this frame.
  FixedMatrix ParentWorld(const DisplayNode* node) const;
  void DrawContent(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color, uint8_t blend);
  void DrawShapeMeshes(ShapeMesh* mesh, const FixedMatrix& world, bool maskPass);
  // A clip's script drawing, replayed and tessellated for this frame.
  void DrawDrawing(DrawingList* list, const FixedMatrix& world, bool maskPass);
  // Tessellates edges in device space and draws each fill with the style
  // styleOf gives its index (null: not drawn) and, for bitmap fills, the
  // bitmap view sourceOf gives it (null: the host's default texture).
  template <typename StyleOf>
  void DrawEdges(const RasterEdge* edges, StyleOf styleOf, bool maskPass) {
    DrawEdges(edges, styleOf, [](uint16_t) -> const void* { return nullptr; }, maskPass);
  }
  template <typename StyleOf, typename SourceOf>
  void DrawEdges(const RasterEdge* edges, StyleOf styleOf, SourceOf sourceOf, bool maskPass);
  // A morph shape at the node's ratio.
  void DrawMorph(DisplayNode* node, const FixedMatrix& world);
  // A static text's glyph outlines, filled in their colours.
  void DrawStaticText(DisplayNode* node, const FixedMatrix& world);
  // An embedded-font run of a text field, filled in its colour.
  void DrawGlyphRun(const FixedMatrix& world, const TextRun& run);
  void DrawFill(const FillMesh& mesh, const ShapeFill* style, const float* matrix, const FixedMatrix& world,
                bool maskPass, const void* source = nullptr);
  // Sets the state for a fill; false when nothing is to be drawn.
  // pixels: the fill's mesh-to-pixel matrix (a, b, c, d, tx, ty); source:
  // the bitmap view of a bitmap fill, when it has one.
  bool PrepareFill(const ShapeFill& style, const FixedMatrix& world, const float* pixels, const void* source);
  // The host texture of a bitmap view's pixels, made again (made set) when
  // they changed since; null without pixels or when the host makes none.
  void* HostTextureOf(BitmapView* view, bool* made);
  HostGradient* FindGradient(const ShapeGradient& gradient, uint8_t fillType);
  // Brings the host's mask buffer to the current chain; false when the
  // chain cannot be drawn (its items are then not drawn).
  bool UseMaskChain();
  void DrawMaskTree(DisplayNode* node, const FixedMatrix& parent);
  void Present(const FillMesh& mesh, const float* matrix);
  // Text fields draw themselves on a canvas over the world matrix:
  // rectangles and lines as solid quads in pixels, device-font runs by the
  // host at whole pixels.
  class FieldCanvas;
  void DrawField(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color, uint8_t blend);
  // A solid quad of four corners in pixels (x, y pairs, in order).
  void FillQuad(const float* corners, uint32_t rgba);
  // twips: the field's space to the stage's twips.
  void DrawHostRun(const FixedMatrix& twips, const TextRun& run);

  PlayerCore* player_ = nullptr;
  HostContext* host_ = nullptr;
  MemContext* memory_ = nullptr;
  int32_t subpixels_ = 4;
  RenderState state_;
  CachedItemList items_;
  HostGradient* gradients_ = nullptr;
  const MaskLayer* chain_ = nullptr;  // the chain of what is being drawn
  FixedMatrix stage_;                 // the frame's stage matrix
};

}  // namespace plyx
