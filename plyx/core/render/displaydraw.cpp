/*
 * Draws a frame of the display tree through the host port. DrawFrame walks the nodes, joining
 * matrices, colours, blend modes and masks on the way down, and DrawContent turns each node's
 * shape, drawing or text into triangle meshes. DrawFill then readies the colour, ramp or texture
 * in state_, sends it with Apply and presents the mesh. Masks are a chain of layers on the call
 * stack with chain_ at the innermost, and UseMaskChain brings the host's mask buffer in line with
 * it. It must run before the blend and colour transform are set, because building a mask
 * overwrites the colour state.
 */
#include "plyx/core/render/displaydraw.h"

#include <cmath>
#include <cstring>
#include <new>

#include "plyx/classes/natives/bitmapdatanatives.h"
#include "plyx/classes/natives/pixelsurface.h"
#include "plyx/classes/shapes/drawinglist.h"
#include "plyx/classes/shapes/focusdispatch.h"
#include "plyx/classes/shapes/hittest.h"
#include "plyx/classes/shapes/shapereader.h"
#include "plyx/classes/text/edittext.h"
#include "plyx/classes/text/textrecords.h"
#include "plyx/core/display/displaynode.h"
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxport.h"
#include "plyx/core/render/drawingstyles.h"
#include "plyx/core/render/renderer.h"
#include "plyx/core/render/stroker.h"
#include "plyx/core/render/tessellator.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

// --- host gradients ----------------------------------------------------------

void HostGradient::ReleaseContents() {
  // The handle is cleared after its release, so a second call does nothing.
  if (handle) PlyxPort::ReleaseGradient(host, handle);
  handle = nullptr;
}

// The host's gradient goes first, while host and handle are still readable; then the entry leaves
// the ageing list and the owner's chain, and the memory is freed last. The tests on list and owner
// matter for an entry FindGradient gives up on before linking it.
void HostGradient::Destroy() {
  ReleaseContents();
  if (list) list->Remove(this);
  if (owner) owner->UnlinkGradient(this);
  this->~HostGradient();
  PlyxMem::FreeEntry(this);
}

// Writes the host's record: ratios from byte 0, colours from byte 16 with four bytes each and the
// low byte first, the count at 80 and the kind at 81. Colour 2 of 0x11223344 lands in bytes 24 to
// 27 as 44 33 22 11. Sixteen stops fill the space exactly, since 16 + 4 * 16 = 80; slots past the
// count stay zero.
void HostGradient::WriteRecord(uint8_t* out) const {
  std::memset(out, 0, kRecordSize);
  for (int i = 0; i < count; ++i) {
    out[i] = ratios[i];
    for (int b = 0; b < 4; ++b) out[16 + 4 * i + b] = static_cast<uint8_t>(colors[i] >> (8 * b));
  }
  out[80] = count;
  // Fill types 0x10, 0x12 and 0x13 become 0, 1 and 2; any other type becomes 3.
  out[81] = fillType == 0x10 ? 0 : fillType == 0x12 ? 1 : fillType == 0x13 ? 2 : 3;
}

// --- the drawer --------------------------------------------------------------

namespace {

// A multiplier of 256 stands for one, so a channel is unchanged at 256 with offset 0.
bool IsIdentity(const ColorTransform& ct) {
  for (const ColorChannel& c : ct.channels)
    if (c.multiplier != 256 || c.offset != 0) return false;
  return true;
}

// The host's pixel matrix of a mesh built at scale (16.16) under world.
void PixelMatrix(const FixedMatrix& world, int32_t scale, int32_t subpixels, float* out) {
  // World and mesh scale are both 16.16, so their quotient is a plain factor, which the sub-pixel
  // count then brings to pixels. With world.a 131072, scale 65536 and 4 sub-pixels, out[0] is
  // 131072 / 262144 = 0.5. The translation is already in sub-pixels and is not divided by the
  // mesh's scale.
  const double s = static_cast<double>(scale) * subpixels;
  out[0] = static_cast<float>(world.a / s);
  out[1] = static_cast<float>(world.b / s);
  out[2] = static_cast<float>(world.c / s);
  out[3] = static_cast<float>(world.d / s);
  out[4] = static_cast<float>(static_cast<double>(world.tx) / subpixels);
  out[5] = static_cast<float>(static_cast<double>(world.ty) / subpixels);
}

// An attached bitmap shows only while its bitmap has pixels: once
// disposed there is nothing to show, not even the host's default texture.
bool AttachedBitmapShown(const DrawingList* list) {
  // The first bitmap fill in the list decides; a list without one counts as not shown.
  for (uint32_t i = 0; i < list->Count(); ++i) {
    const DrawCommand& c = list->At(i);
    if (c.kind != DrawCommand::kBitmapFill) continue;
    const auto* view = static_cast<const BitmapView*>(c.payload);
    return view && view->data && view->data->IsValid();
  }
  return false;
}

// The host's texture matrix of a fill placed by placement (the fill's own
// space to sub-pixels): a mesh position goes to pixels (the mesh's matrix),
// to sub-pixels, back into the fill's space through the inverse of its
// placement, then by the scales and the offset into texture coordinates.
// False when the placement cannot be inverted.
bool TextureMatrix(const FixedMatrix& placement, const float* pixels, int32_t subpixels, double unitU, double unitV,
                   double offset, float out[6]) {
  const double A = placement.a / 65536.0, B = placement.b / 65536.0, C = placement.c / 65536.0,
               D = placement.d / 65536.0;
  // A zero determinant means the placement flattens the fill to a line or a point, and the
  // divisions below would fail.
  const double det = A * D - B * C;
  if (det == 0.0) return false;
  const double F = subpixels;
  // The inverse of x' = A x + C y, y' = B x + D y.
  const double ia = D / det, ib = -B / det, ic = -C / det, id = A / det;
  // The mesh's pixel matrix is scaled back up to sub-pixels, the unit that placement maps into.
  const double ma = F * pixels[0], mb = F * pixels[1], mc = F * pixels[2], md = F * pixels[3];
  // The placement's translation comes off before the inverse is applied, since the inverse covers
  // the linear part alone.
  const double sx = F * pixels[4] - placement.tx, sy = F * pixels[5] - placement.ty;
  // For a bitmap 100 texels wide placed at a scale of 4, with 4 sub-pixels and a mesh already in
  // sub-pixels, ma is 4 * 0.25 = 1 and ia is 0.25, so out[0] is 0.25 / 100 = 0.0025. Mesh position
  // 400 then reads texture coordinate 1, the bitmap's right edge.
  out[0] = static_cast<float>((ia * ma + ic * mb) * unitU);
  out[1] = static_cast<float>((ib * ma + id * mb) * unitV);
  out[2] = static_cast<float>((ia * mc + ic * md) * unitU);
  out[3] = static_cast<float>((ib * mc + id * md) * unitV);
  out[4] = static_cast<float>((ia * sx + ic * sy) * unitU + offset);
  out[5] = static_cast<float>((ib * sx + id * sy) * unitV + offset);
  return true;
}

// Whatever is neither solid nor gradient counts as a bitmap, the same fall-through PrepareFill
// uses.
uint8_t FillKindOf(const ShapeFill& f) {
  return f.kind == ShapeFill::kSolid ? FillRecord::kSolid : f.kind == ShapeFill::kGradient ? FillRecord::kGradient
                                                                                           : FillRecord::kBitmap;
}

}  // namespace

// Gives the sub-pixels along each axis: 4 for best or quality 2 and up, 2 for quality 1, and 1 for
// anything lower.
int32_t DisplayDrawer::SubpixelsFor(int32_t quality, bool best) {
  if (best || quality >= 2) return 4;
  return quality == 1 ? 2 : 1;
}

// Returns null when there is no memory. The object is built in place in a PlyxMem block, so it
// must end through Destroy, which runs the destructor and frees the block, and not through delete.
DisplayDrawer* DisplayDrawer::Create(PlayerCore* player) {
  void* block = PlyxMem::Alloc(sizeof(DisplayDrawer), alignof(DisplayDrawer), player->Context());
  if (!block) return nullptr;
  DisplayDrawer* d = new (block) DisplayDrawer();
  d->player_ = player;
  d->host_ = player->GetHostContext();
  d->memory_ = player->Context();
  d->state_.Reset();
  return d;
}

void DisplayDrawer::Destroy() {
  // The caches are emptied while the drawer is still whole, because a gradient being destroyed
  // calls back into UnlinkGradient and walks gradients_.
  ReleaseCaches();
  this->~DisplayDrawer();
  PlyxMem::FreeEntry(this);
}

void DisplayDrawer::ReleaseCaches() { items_.Clear(); }

// Walks the links rather than the entries, so the head of the chain needs no case of its own. A
// gradient that is not in the chain is left as it is.
void DisplayDrawer::UnlinkGradient(HostGradient* g) {
  for (HostGradient** at = &gradients_; *at; at = &(*at)->nextGradient) {
    if (*at == g) {
      *at = g->nextGradient;
      // With the owner cleared, a later Destroy of this gradient no longer reaches into the
      // drawer.
      g->owner = nullptr;
      return;
    }
  }
}

uint32_t DisplayDrawer::GradientCount() const {
  uint32_t n = 0;
  for (const CachedItem* i = gradients_; i; i = static_cast<const HostGradient*>(i)->nextGradient) ++n;
  return n;
}

// Drops the character's cached mesh. Clearing the pointer lets MeshOf read the shape again if it
// is drawn later; a null character or one without a mesh is ignored.
void DisplayDrawer::ReleaseCharacter(CharacterDef* def) {
  if (!def || !def->mesh) return;
  def->mesh->Destroy();
  def->mesh = nullptr;
}

// Returns the character's mesh, recording it on first use, or null when there is nothing to draw.
// The mesh keeps the sub-pixel count it was created with.
ShapeMesh* DisplayDrawer::MeshOf(CharacterDef* def) {
  if (def->mesh) return def->mesh->Recorded() ? def->mesh : nullptr;
  ShapeMesh* mesh = ShapeMesh::Create(host_, memory_, &player_->Global().Arena(), &items_, subpixels_);
  if (!mesh) return nullptr;
  // Stored before the shape is read, so a failed read is remembered as well. When Create itself
  // fails nothing is stored, and the next draw tries again.
  def->mesh = mesh;
  ShapeReader reader;
  // A damaged shape keeps an empty cache so that it is not read again.
  if (reader.Begin(memory_, *def, nullptr, 0)) mesh->Record(reader);
  return mesh->Recorded() ? mesh : nullptr;
}

// Draws the tree and then tidies up for the next frame. The stage matrix is kept in stage_ because
// ParentWorld needs it for script masks found elsewhere in the tree. Without a root the clean-up
// and the end of the host's render still run.
void DisplayDrawer::DrawFrame(DisplayNode* root, const FixedMatrix& stage) {
  chain_ = nullptr;
  stage_ = stage;
  if (root) {
    ColorTransform identity;
    DrawNode(root, stage, identity, 0);
  }
  // The mask buffer is not kept across frames.
  state_.SetCurrentMask(host_, nullptr);
  // Dropping the current mask makes the next frame build its masks anew, even when the same node
  // masks again and may have moved.
  state_.SetMaskWanted(false);
  // Gradients in use this frame were counted; release those the host is
  // short of room for, oldest first.
  items_.AgeAll();
  // The host is asked again after each release, so no more is let go than needed; the loop ends
  // when both flags are clear or nothing is left to release.
  bool first = false, second = false;
  PlyxPort::ViewportOverflow(host_, &first, &second);
  while ((first || second) && items_.ReleaseOldest(1, 1)) PlyxPort::ViewportOverflow(host_, &first, &second);
  PlyxPort::EndMovieRender(host_);
}

// Draws a node and its children under the parent's matrix, colour and blend mode. The node's
// content comes first, so its children lie on top of it.
void DisplayDrawer::DrawNode(DisplayNode* node, const FixedMatrix& parent, const ColorTransform& parentColor,
                             uint8_t parentBlend) {
  if (!(node->flags & DisplayNode::kVisible)) return;
  // A clip that masks another by script shows only as that clip's mask.
  if (node->maskOf) return;
  FixedMatrix world;
  // The inner matrix goes first: a point passes through the node's own matrix and then the
  // parent's.
  FixedMatrix::Concat(node->transform.matrix, parent, &world);
  ColorTransform color;
  ColorTransform::Concat(&color, parentColor, node->transform.color);
  // Nothing of a node that cannot show any alpha is drawn, children
  // included.
  const ColorChannel& alpha = color.channels[0];
  // Multiplier plus offset approximates what full alpha becomes. A multiplier of 128 with offset
  // -128 gives 0 and skips the node; offset -127 gives 1 and it is drawn.
  if (!IsIdentity(color) && alpha.multiplier + alpha.offset < 1) return;
  // Blend modes 0 and 1 take over the parent's mode; a higher one replaces it for this node and is
  // passed on to its children.
  const uint8_t blend = node->blendMode > 1 ? node->blendMode : parentBlend;
  // A script mask adds a level inside whatever mask the node is drawn in;
  // the mask is drawn where it stands in the display list.
  const MaskLayer* saved = chain_;
  // The layer lives on this call's stack and chain_ may point at it, so chain_ has to be put back
  // before returning.
  MaskLayer scriptMask{nullptr, FixedMatrix{}, saved};
  if (node->maskedBy) {
    scriptMask.node = node->maskedBy;
    // The masking clip can sit anywhere in the tree, so its placement comes from its own ancestors
    // and not from the matrix passed to this node.
    scriptMask.parentMatrix = ParentWorld(node->maskedBy);
    chain_ = &scriptMask;
  }
  DrawContent(node, world, color, blend);
  DrawChildren(node, world, color, blend);
  chain_ = saved;
  // Nodes that returned early above keep their change flags.
  node->transform.changeFlags = 0;
}

// Gives the matrix the node's parent draws with; the node's own matrix is left out, as
// DrawMaskTree adds it. Ancestors are gathered from the nearest outwards and joined from the
// outermost inwards: with parent P under root R, R is joined to the stage first and P to the
// result.
FixedMatrix DisplayDrawer::ParentWorld(const DisplayNode* node) const {
  const DisplayNode* ancestors[64];
  int32_t n = 0;
  for (const DisplayNode* p = node->parent; p && n < 64; p = p->parent) ancestors[n++] = p;
  FixedMatrix world = stage_;
  for (int32_t i = n - 1; i >= 0; --i) {
    FixedMatrix inner;
    FixedMatrix::Concat(ancestors[i]->transform.matrix, world, &inner);
    world = inner;
  }
  return world;
}

// Draws the children in list order, grouping those that a mask sibling covers. It relies on
// siblings standing in rising depth: a mask with clip depth 7 covers the ones after it up to depth
// 7, and depth 8 ends the group.
void DisplayDrawer::DrawChildren(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color,
                                 uint8_t blend) {
  const MaskLayer* saved = chain_;
  DisplayNode* child = node->firstChild;
  while (child) {
    if (!child->clipDepth) {
      DrawNode(child, world, color, blend);
      child = child->next;
      continue;
    }
    // A mask: the siblings up to its clip depth are drawn inside it.
    MaskLayer layer{child, world, saved};
    DisplayNode* masked = child->next;
    const bool visible = (child->flags & DisplayNode::kVisible) != 0;
    // A hidden mask does not clip: its siblings are drawn in the outer mask, if there is one.
    chain_ = visible ? &layer : saved;
    while (masked && masked->depth <= child->clipDepth) {
      if (masked->clipDepth) break;  // a nested mask starts its own group below
      DrawNode(masked, world, color, blend);
      masked = masked->next;
    }
    chain_ = saved;
    // The mask itself is never passed to DrawNode; it appears through UseMaskChain alone. Since
    // masked starts at the mask's next sibling, the loop moves on even when the group is empty.
    child = masked;
  }
}

// Picks the way to draw by the character's kind. In each branch UseMaskChain comes before the
// blend and colour transform, because it may set its own colour and an identity transform while
// drawing the mask; when it fails, the content is not drawn.
void DisplayDrawer::DrawContent(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color,
                                uint8_t blend) {
  CharacterDef* def = node->character;
  if (def && def->kind == kCharEditText && node->editText) {
    DrawField(node, world, color, blend);
    return;
  }
  if (def && def->kind == kCharMorphShape) {
    if (!UseMaskChain()) return;
    state_.SetBlend(RenderState::BlendCode(blend));
    state_.SetColorTransform(color);
    DrawMorph(node, world);
    return;
  }
  if (def && def->kind == kCharStaticText) {
    if (!UseMaskChain()) return;
    state_.SetBlend(RenderState::BlendCode(blend));
    state_.SetColorTransform(color);
    DrawStaticText(node, world);
    return;
  }
  ShapeMesh* mesh = def && def->kind == kCharShape ? MeshOf(def) : nullptr;
  // The sprite must point back to this node before its drawing is used; DrawMaskTree makes the
  // same test.
  DrawingList* drawing = node->IsClipKind() && node->sprite && node->sprite->Node() == node
                             ? node->sprite->Drawing(false)
                             : nullptr;
  if (def && def->kind == kCharAttachedBitmap)
    drawing = node->bitmapDrawing && AttachedBitmapShown(node->bitmapDrawing) ? node->bitmapDrawing : nullptr;
  // Empty content is sorted out before UseMaskChain, which spares building a mask that nothing
  // would use.
  if (drawing && !drawing->Count()) drawing = nullptr;
  if (!mesh && !drawing) return;
  if (!UseMaskChain()) return;
  state_.SetBlend(RenderState::BlendCode(blend));
  state_.SetColorTransform(color);
  // When a node has both, the shape goes first and the scripted drawing lies over it.
  if (mesh) DrawShapeMeshes(mesh, world, false);
  if (drawing) DrawDrawing(drawing, world, false);
}

// Replays a drawing's commands under the world matrix into edges and fills them. Nothing is cached
// here, so the edges are built again at each call.
void DisplayDrawer::DrawDrawing(DrawingList* list, const FixedMatrix& world, bool maskPass) {
  DrawingStyles styles(memory_);
  EdgeBuilder builder(memory_);
  Stroker stroker(&builder, subpixels_);
  // Masks take the drawing's areas, not its lines.
  const bool ok = list->Replay(world, &styles, &builder, maskPass ? nullptr : &stroker);
  // The taken edges belong to this function and are freed at its end, also when the replay failed.
  RasterEdge* edges = builder.Take();
  if (ok && edges)
    DrawEdges(
        edges, [&](uint16_t index) { return styles.At(index); }, [&](uint16_t index) { return styles.SourceAt(index); },
        maskPass);
  EdgeBuilder::FreeList(edges);
}

// Turns an edge list into one mesh per fill and draws each at once. styleOf maps a fill index to
// its style, where null skips the fill; sourceOf gives the bitmap view behind it, if any. The
// edges stay the caller's.
template <typename StyleOf, typename SourceOf>
void DisplayDrawer::DrawEdges(const RasterEdge* edges, StyleOf styleOf, SourceOf sourceOf, bool maskPass) {
  Tessellator t(host_, memory_, &player_->Global().Arena(), subpixels_);
  t.Begin(nullptr, INT32_MIN / 2, INT32_MAX / 2, host_ ? host_->qualityBits : 0);
  if (t.CollectList(edges) && t.Sweep()) {
    const float inv = 1.0f / static_cast<float>(subpixels_);
    // The edges are in sub-pixels of the target already, so the mesh matrix just divides: with 4
    // sub-pixels, position 10 lands at 2.5 pixels.
    const float m[6] = {inv, 0, 0, inv, 0, 0};
    // Passed as the world matrix for fill placement. Being an identity, it requires that the
    // styles' own matrices already lead to sub-pixels.
    const FixedMatrix device{kFixedOne, 0, 0, kFixedOne, 0, 0};
    for (uint32_t i = 0; i < t.FillCount(); ++i) {
      const ShapeFill* style = styleOf(t.FillIndexAt(i));
      if (!style) continue;
      FillMesh mesh;
      if (t.EmitFill(i, t.WantsAntialias(i, FillKindOf(*style)), &mesh))
        DrawFill(mesh, style, m, device, maskPass, sourceOf(t.FillIndexAt(i)));
      // Released whether or not the fill was emitted, so a partly built mesh does not leak its
      // buffers.
      mesh.Release(host_);
    }
  }
  // Ends what Begin started, on the failing paths too.
  t.End();
}

void DisplayDrawer::DrawMorph(DisplayNode* node, const FixedMatrix& world) {
  // Each position of a morph is a shape of its own: its meshes are made
  // for this frame and let go after it.
  ShapeMesh* mesh = ShapeMesh::Create(host_, memory_, &player_->Global().Arena(), &items_, subpixels_);
  if (!mesh) return;
  ShapeReader reader;
  // The node's ratio picks the position between the two shapes. If the data cannot be read the
  // mesh stays unrecorded, so nothing is drawn, but it is still destroyed below.
  if (reader.Begin(memory_, *node->character, nullptr, HitTest::MorphRatio(node))) mesh->Record(reader);
  if (mesh->Recorded()) DrawShapeMeshes(mesh, world, false);
  mesh->Destroy();
}

// Walks a static text's glyphs and hands the sink one edge list per run of a colour. Fonts are
// looked up in the root movie of the clip that owns the node. The edges are freed as soon as
// FillRun returns, so a sink must not keep them.
void StaticTextRuns(MemContext* memory, DisplayNode* node, const FixedMatrix& world, GlyphRunSink& sink) {
  const CharacterDef* def = node->character;
  SpriteInstance* clip = node->OwnerClip();
  const SpriteInstance* movie = clip ? clip->Root() : nullptr;
  StaticTextReader text;
  if (!def || !movie || !text.Begin(def->tagCode, def->data, def->dataLength, movie)) return;
  FixedMatrix textWorld;
  FixedMatrix::Concat(text.Matrix(), world, &textWorld);
  // Glyphs of one colour are filled together.
  EdgeBuilder builder(memory);
  uint32_t color = 0;
  bool pending = false;
  // A run with no outlines, such as one of blanks, yields no edges and does not reach the sink.
  auto flush = [&]() {
    RasterEdge* edges = builder.Take();
    if (edges) sink.FillRun(edges, color);
    EdgeBuilder::FreeList(edges);
    pending = false;
  };
  StaticGlyph g;
  while (text.Next(&g)) {
    // Just neighbouring glyphs are joined: red, red, blue, red gives three runs, which keeps the
    // order in which overlapping glyphs are painted.
    if (pending && g.color != color) flush();
    color = g.color;
    const CharacterDef* font = movie->FindCharacter(g.fontId);
    if (font) AddGlyphEdges(memory, builder, *font, g.glyph, g.height, g.x, g.y, textWorld);
    pending = true;
  }
  // The last run has no colour change after it and is flushed here.
  if (pending) flush();
}

// Adds a glyph's outline to the builder, with its origin at (x, y) in the given space. A character
// that is not a font, or a glyph without an outline, adds nothing.
void AddGlyphEdges(MemContext* memory, EdgeBuilder& builder, const CharacterDef& font, uint32_t glyph,
                   int32_t height, int32_t x, int32_t y, const FixedMatrix& space) {
  const uint8_t* outline = nullptr;
  int32_t length = 0;
  if (font.kind != kCharFont || !FontGlyphOutline(font, static_cast<int32_t>(glyph), &outline, &length)) return;
  // Outlines are drawn on a square of 1024 units to the text height.
  const int32_t scale = height * 64;
  const FixedMatrix place{scale, 0, 0, scale, x, y};
  FixedMatrix glyphWorld;
  FixedMatrix::Concat(place, space, &glyphWorld);
  ShapeReader reader;
  // The reader is given the joined matrix, so the edges come out in the target's space and glyphs
  // of different sizes can share one builder.
  if (reader.BeginGlyph(memory, outline, length, font.tagCode, &glyphWorld)) BuildShapeEdges(reader, builder);
}

// Feeds the runs of StaticTextRuns to DrawEdges through a small local sink. Each run has one
// colour, so the same solid fill answers for whatever fill index the tessellator asks about.
void DisplayDrawer::DrawStaticText(DisplayNode* node, const FixedMatrix& world) {
  struct Screen final : GlyphRunSink {
    explicit Screen(DisplayDrawer& d) : drawer(d) {}
    void FillRun(const RasterEdge* edges, uint32_t color) override {
      ShapeFill fill{};
      fill.kind = ShapeFill::kSolid;
      fill.color = color;
      drawer.DrawEdges(edges, [&](uint16_t) { return &fill; }, false);
    }
    DisplayDrawer& drawer;
  } screen(*this);
  StaticTextRuns(memory_, node, world, screen);
}

// Draws a run of field text from the font's outlines, as one solid fill. The codes serve directly
// as glyph indexes, and 0xFFFF marks a place without a glyph. Clipping goes by a glyph's start, in
// the field's own space: with clipRight at 2000, a glyph at 1990 is drawn whole and one at 2000
// not at all.
void DisplayDrawer::DrawGlyphRun(const FixedMatrix& world, const TextRun& run) {
  const CharacterDef* font = run.format->font;
  if (!font) return;
  EdgeBuilder builder(memory_);
  for (int32_t k = 0; k < run.count; ++k) {
    // Glyphs that start outside the text area (past it, or scrolled out
    // of it on the left) are not shown.
    if (run.codes[k] == 0xFFFF || run.x[k] >= run.clipRight || run.x[k] < run.clipLeft) continue;
    AddGlyphEdges(memory_, builder, *font, run.codes[k], run.format->SizeTwips(), run.x[k], run.y, world);
  }
  ShapeFill fill{};
  fill.kind = ShapeFill::kSolid;
  fill.color = run.color;
  RasterEdge* edges = builder.Take();
  if (edges) DrawEdges(edges, [&](uint16_t) { return &fill; }, false);
  EdgeBuilder::FreeList(edges);
}

// Draws a recorded shape: first the fills, from the level Prepare picks for this matrix, then the
// lines over them. Either part is passed over when its meshes cannot be prepared.
void DisplayDrawer::DrawShapeMeshes(ShapeMesh* mesh, const FixedMatrix& world, bool maskPass) {
  const uint32_t quality = host_ ? host_->qualityBits : 0;
  if (MeshLevel* level = mesh->Prepare(world, quality)) {
    float m[6];
    // The level was built at its own scale, so the matrix carries what is left between that scale
    // and the world's.
    PixelMatrix(world, level->scale, subpixels_, m);
    for (uint32_t i = 0; i < level->fillCount; ++i)
      DrawFill(level->meshes[i], mesh->StyleOf(level->fillIds[i]), m, world, maskPass);
  }
  if (maskPass) return;  // lines do not mask
  if (ExactMesh* strokes = mesh->PrepareStrokes(world, quality)) {
    // Stroke meshes already hold the world's scale and rotation; what remains is the division into
    // pixels and the translation.
    float m[6] = {1.0f / subpixels_, 0, 0, 1.0f / subpixels_, 0, 0};
    m[4] = static_cast<float>(static_cast<double>(world.tx) / subpixels_);
    m[5] = static_cast<float>(static_cast<double>(world.ty) / subpixels_);
    for (uint32_t i = 0; i < strokes->lineCount; ++i)
      DrawFill(strokes->meshes[i], mesh->StyleOf(strokes->lineIds[i]), m, world, false);
  }
}

// Draws one mesh with its style. In a mask pass the style is not applied: UseMaskChain has already
// sent plain white for the whole mask. A fill that cannot be prepared is left out.
void DisplayDrawer::DrawFill(const FillMesh& mesh, const ShapeFill* style, const float* matrix,
                             const FixedMatrix& world, bool maskPass, const void* source) {
  if (!mesh.chunks || !style) return;
  if (!maskPass) {
    if (!PrepareFill(*style, world, matrix, source)) return;
    state_.Apply(host_);
  }
  Present(mesh, matrix);
}

// Slot 0 takes mesh positions to pixels; slot 1, set by PrepareFill, takes them to texture
// coordinates.
void DisplayDrawer::Present(const FillMesh& mesh, const float* matrix) {
  PlyxPort::SetTransform2D(host_, 0, matrix);
  for (const MeshChunk* c = mesh.chunks; c; c = c->next)
    PlyxPort::DrawVertexBuffer(host_, c->buffer, c->vertexCount, c->antialiased != 0, 0);
}

// Puts a fill's colour, ramp or texture into state_ and sets the texture matrix for gradients and
// bitmaps. It returns false when the gradient cannot be made or the placement cannot be inverted;
// the caller must then draw nothing.
bool DisplayDrawer::PrepareFill(const ShapeFill& style, const FixedMatrix& world, const float* pixels,
                                const void* source) {
  if (style.kind == ShapeFill::kSolid) {
    state_.SetColor(style.color);
    return true;
  }
  if (style.kind == ShapeFill::kGradient) {
    HostGradient* g = FindGradient(style.gradient, style.type);
    if (!g) return false;
    state_.SetRamp(g->handle, g->count);
    const int32_t cls = PlyxPort::GetTextureClass(host_, g->handle);
    state_.SetModulation(cls == 0 ? 0xFF0000FFu : cls == 1 ? 0xFFFFFF00u : 0xFFFFFFFFu);
    // Texture coordinates take a mesh position back into the gradient
    // square (-16384 to 16384 on both axes becomes 0 to 1).
    FixedMatrix gm;
    // The gradient's own matrix goes first, then the world's, giving the path from gradient square
    // to sub-pixels that TextureMatrix inverts.
    FixedMatrix::Concat(style.gradient.matrix, world, &gm);
    const double unit = 1.0 / 32768.0;
    float t[6];
    if (!TextureMatrix(gm, pixels, subpixels_, unit, unit, 0.5, t)) return false;
    PlyxPort::SetTransform2D(host_, 1, t);
    return true;
  }
  // A bitmap view's pixels go to the host as a texture; a fill without one
  // (or one the host cannot make) draws with the host's default texture.
  const bool clipped = (style.type & 1) != 0;
  // Bit 0 of the type means clipped and bit 1 means not smoothed: 0x41 is clipped and smoothed,
  // 0x42 repeats unsmoothed.
  const bool smoothed = (style.type & 2) == 0;
  // The const is cast away because HostTextureOf keeps the texture, its size and the change count
  // in the view.
  auto* view = static_cast<BitmapView*>(const_cast<void*>(source));
  bool made = false;
  void* texture = view ? HostTextureOf(view, &made) : nullptr;
  // A new texture may come back under the handle of the one it replaced:
  // it is bound again all the same.
  if (made) state_.SetTexture(nullptr, smoothed, 1, clipped);
  state_.SetTexture(texture, smoothed, 1, clipped);
  const int32_t cls = PlyxPort::GetTextureClass(host_, texture);
  state_.SetModulation(cls == 0 ? 0xFF0000FFu : cls == 1 ? 0xFFFFFF00u : 0xFFFFFFFFu);
  // A texture implies a view, since HostTextureOf is its one source, so the view's size can be
  // read below.
  if (texture) {
    // Texture coordinates take a mesh position back into the bitmap's
    // pixels (0 to its width and height becomes 0 to 1).
    FixedMatrix bm;
    FixedMatrix::Concat(style.matrix, world, &bm);
    float t[6];
    if (!TextureMatrix(bm, pixels, subpixels_, 1.0 / view->bitmap.width, 1.0 / view->bitmap.height, 0.0, t))
      return false;
    PlyxPort::SetTransform2D(host_, 1, t);
  }
  return true;
}

// Returns the host texture for a view's pixels, copying them anew when the bitmap's change count
// has moved. If memory or the host fails, the older texture, possibly null, is returned and the
// stored count stays behind, so the next draw tries again.
void* DisplayDrawer::HostTextureOf(BitmapView* view, bool* made) {
  BitmapDataObject* data = view->data;
  if (!data || !data->IsValid()) return nullptr;
  Bitmap& record = view->bitmap;
  if (record.hostTexture && view->textureChange == data->changeCount) return record.hostTexture;
  const PixelSurface& surface = *data->surface;
  // Both sides are widened before multiplying, so the product is not limited to 32 bits.
  const size_t count = static_cast<size_t>(surface.width) * static_cast<size_t>(surface.height);
  auto* pixels = static_cast<uint32_t*>(PlyxMem::Alloc(count * 4, 16, memory_));
  if (!pixels) return record.hostTexture;
  uint32_t* out = pixels;
  for (int32_t y = 0; y < surface.height; ++y)
    for (int32_t x = 0; x < surface.width; ++x) *out++ = surface.GetPixel(x, y, data->transparent != 0);
  void* texture = PlyxPort::HostCreateBitmap(host_, pixels, surface.width, surface.height);
  // The copy is freed straight after the call, so the host must have taken what it needs from it
  // by then.
  PlyxMem::FreeEntry(pixels);
  if (!texture) return record.hostTexture;
  // The old texture is queued with the host recorded when it was made, which need not be this
  // drawer's.
  if (record.hostTexture) PlyxPort::QueueHostObject(record.host, record.hostTexture);
  *made = true;
  record.hostTexture = texture;
  record.host = host_;
  record.width = static_cast<uint16_t>(surface.width);
  record.height = static_cast<uint16_t>(surface.height);
  // Stored last, once the new texture is in place; from here on the view counts as current.
  view->textureChange = data->changeCount;
  return texture;
}

// Finds a host gradient with the same stops, type and modes, or makes one. The gradient's matrix
// is not part of the match, because placement goes through the texture matrix at each draw; one
// ramp serves many sizes and positions.
HostGradient* DisplayDrawer::FindGradient(const ShapeGradient& gradient, uint8_t fillType) {
  const int count = gradient.count > HostGradient::kMaxStops ? HostGradient::kMaxStops : gradient.count;
  for (HostGradient* g = gradients_; g; g = g->nextGradient) {
    if (g->count != count || g->fillType != fillType || g->modes != gradient.modes) continue;
    if (std::memcmp(g->ratios, gradient.ratios, count) != 0) continue;
    if (std::memcmp(g->colors, gradient.colors, sizeof(uint32_t) * count) != 0) continue;
    // A hit is marked as used, so the release of oldest entries at the end of the frame reaches it
    // later.
    CachedItemList::Touch(g);
    return g;
  }
  void* block = PlyxMem::Alloc(sizeof(HostGradient), alignof(HostGradient), memory_);
  if (!block) return nullptr;
  HostGradient* g = new (block) HostGradient();
  g->host = host_;
  g->fillType = fillType;
  g->count = static_cast<uint8_t>(count);
  g->modes = gradient.modes;
  std::memcpy(g->ratios, gradient.ratios, count);
  std::memcpy(g->colors, gradient.colors, sizeof(uint32_t) * count);
  uint8_t record[HostGradient::kRecordSize];
  g->WriteRecord(record);
  g->handle = PlyxPort::HostCreateGradient(host_, record);
  // The entry is not in items_ or the chain yet, so Destroy has nothing to unlink.
  if (!g->handle) {
    g->Destroy();
    return nullptr;
  }
  // Two lists hold the entry: items_ for ageing and release, and the gradients_ chain for the
  // search above. The owner is set so that destroying the entry also takes it out of the chain.
  items_.Add(g);
  g->owner = this;
  g->nextGradient = gradients_;
  gradients_ = g;
  return g;
}

// Makes the mask buffer match chain_ and turns masking on or off. The innermost mask's node
// identifies the buffer's content, so neighbours under the same mask share one build. It returns
// false when the chain is deeper than 64 levels.
bool DisplayDrawer::UseMaskChain() {
  const void* wanted = chain_ ? static_cast<const void*>(chain_->node) : nullptr;
  // The buffer already holds this mask, or none is wanted and none is set; just the switch is
  // adjusted.
  if (wanted == state_.CurrentMask()) {
    state_.SetMaskWanted(wanted != nullptr);
    return true;
  }
  state_.SetCurrentMask(host_, wanted);
  if (!chain_) {
    state_.SetMaskWanted(false);
    return true;
  }
  // Every level of the chain is drawn into the mask buffer, outermost
  // first, in plain white.
  const MaskLayer* levels[64];
  int32_t n = 0;
  for (const MaskLayer* l = chain_; l; l = l->outer) {
    if (n == 64) return false;
    levels[n++] = l;
  }
  // Sent once for all levels, since DrawFill leaves the colour state alone in a mask pass. Masking
  // is off meanwhile, so the mask's own shapes are not clipped.
  state_.SetColor(0xFFFFFFFFu);
  state_.SetColorTransform(ColorTransform{});
  state_.SetMaskWanted(false);
  state_.Apply(host_);
  PlyxPort::BeginMaskDefinition(host_);
  // The chain was gathered from the innermost level outwards, so counting down starts at the
  // outermost. Separators go between levels: three levels take two.
  for (int32_t i = n - 1; i >= 0; --i) {
    DrawMaskTree(levels[i]->node, levels[i]->parentMatrix);
    if (i) PlyxPort::SeparateMaskItems(host_);
  }
  PlyxPort::EndMaskDefinition(host_);
  state_.SetCurrentMask(host_, wanted);
  state_.SetMaskWanted(true);
  return true;
}

// Draws the areas of a node and everything below it into the mask. Shapes and scripted drawings
// count; text, morphs and lines do not. Visibility, colour and clip depths are not looked at.
void DisplayDrawer::DrawMaskTree(DisplayNode* node, const FixedMatrix& parent) {
  FixedMatrix world;
  FixedMatrix::Concat(node->transform.matrix, parent, &world);
  if (node->character && node->character->kind == kCharShape)
    if (ShapeMesh* mesh = MeshOf(node->character)) DrawShapeMeshes(mesh, world, true);
  if (node->IsClipKind() && node->sprite && node->sprite->Node() == node)
    if (DrawingList* drawing = node->sprite->Drawing(false)) DrawDrawing(drawing, world, true);
  for (DisplayNode* c = node->firstChild; c; c = c->next) DrawMaskTree(c, world);
}

// --- text fields -------------------------------------------------------------

namespace {

// Takes a point of the field to pixels. With world.a at 0.5, world.tx 40, 4 sub-pixels and the
// point (100, 0), x becomes (50 + 40) / 4 = 22.5.
void FieldPixel(const FixedMatrix& world, int32_t subpixels, int32_t x, int32_t y, float* out) {
  const double sub = subpixels;
  out[0] = static_cast<float>((world.a / 65536.0 * x + world.c / 65536.0 * y + world.tx) / sub);
  out[1] = static_cast<float>((world.b / 65536.0 * x + world.d / 65536.0 * y + world.ty) / sub);
}

}  // namespace

// The corners go round the rectangle from (xmin, ymin). FillQuad relies on this order when it
// splits the quad along its first and third corners.
void FieldRectCorners(const FixedMatrix& world, int32_t subpixels, const FixedRect& r, float* corners) {
  FieldPixel(world, subpixels, r.xmin, r.ymin, corners);
  FieldPixel(world, subpixels, r.xmax, r.ymin, corners + 2);
  FieldPixel(world, subpixels, r.xmax, r.ymax, corners + 4);
  FieldPixel(world, subpixels, r.xmin, r.ymax, corners + 6);
}

// Makes a line into a quad one pixel thick that includes its end pixel. From (10, 5) to (20, 5) in
// pixels the corners are (10, 5), (21, 5), (21, 6) and (10, 6). A vertical line thickens to the
// right in the same way.
void FieldLineCorners(const FixedMatrix& world, int32_t subpixels, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      float* corners) {
  float a[2], b[2];
  FieldPixel(world, subpixels, x0, y0, a);
  FieldPixel(world, subpixels, x1, y1, b);
  const float dx = b[0] - a[0], dy = b[1] - a[1];
  const float length = std::sqrt(dx * dx + dy * dy);
  // A line of no length is treated as a horizontal one and becomes a single pixel square, without
  // dividing by zero.
  const float ux = length > 0 ? dx / length : 1.0f, uy = length > 0 ? dy / length : 0.0f;
  const float nx = std::fabs(uy), ny = std::fabs(ux);
  const float out[8] = {a[0], a[1], b[0] + ux, b[1] + uy, b[0] + ux + nx, b[1] + uy + ny, a[0] + nx, a[1] + ny};
  for (int i = 0; i < 8; ++i) corners[i] = out[i];
}

// Lets a text field draw itself through the drawer. Rectangles, lines and outline glyphs use the
// world matrix in sub-pixels, while device text uses the matrix in twips. It holds a bare pointer
// to the drawer and is meant to live for one DrawField call.
class DisplayDrawer::FieldCanvas final : public TextCanvas {
 public:
  FieldCanvas(DisplayDrawer* drawer, const FixedMatrix& world, const FixedMatrix& twips)
      : drawer_(drawer), world_(world), twips_(twips) {}

  void FillRect(const FixedRect& r, uint32_t rgba) override {
    float corners[8];
    FieldRectCorners(world_, drawer_->subpixels_, r, corners);
    drawer_->FillQuad(corners, rgba);
  }

  void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t rgba) override {
    float corners[8];
    FieldLineCorners(world_, drawer_->subpixels_, x0, y0, x1, y1, corners);
    drawer_->FillQuad(corners, rgba);
  }

  void DrawRun(const TextRun& run) override {
    if (run.count <= 0) return;
    if (run.device) drawer_->DrawHostRun(twips_, run);
    else drawer_->DrawGlyphRun(world_, run);
  }

 private:
  DisplayDrawer* drawer_;
  FixedMatrix world_;
  FixedMatrix twips_;  // the field's space to the stage's twips
};

// The mask, blend and colour transform are set once here and hold for whatever the field draws
// through the canvas, which changes the colour alone.
void DisplayDrawer::DrawField(DisplayNode* node, const FixedMatrix& world, const ColorTransform& color,
                              uint8_t blend) {
  if (!UseMaskChain()) return;
  state_.SetBlend(RenderState::BlendCode(blend));
  state_.SetColorTransform(color);
  EditText* field = node->editText;
  // Brought up to date before Draw, which lays out its text with it.
  field->UpdateTransform();
  FieldCanvas canvas(this, world, player_->ChainMatrix(node, false));
  field->Draw(canvas, FocusDispatch::TypingNode(player_) == node);
}

// Fills a quad given in pixels as two triangles, corners 0-1-2 and 0-2-3, eight bytes to a vertex.
// The buffer is made for this one draw and released after it; if the host cannot make one, the
// quad is left out.
void DisplayDrawer::FillQuad(const float* c, uint32_t rgba) {
  const float vertices[12] = {c[0], c[1], c[2], c[3], c[4], c[5], c[0], c[1], c[4], c[5], c[6], c[7]};
  void* buffer = PlyxPort::CreateVertexBuffer(host_, vertices, 6, 8);
  if (!buffer) return;
  state_.SetColor(rgba);
  state_.Apply(host_);
  static constexpr float kPixels[6] = {1, 0, 0, 1, 0, 0};
  PlyxPort::SetTransform2D(host_, 0, kPixels);
  PlyxPort::DrawVertexBuffer(host_, buffer, 6, false, 0);
  PlyxPort::ReleaseRenderResource(host_, buffer);
}

void DisplayDrawer::DrawHostRun(const FixedMatrix& twips, const TextRun& run) {
  // Device text is not scaled by the matrix (its size already is): only the
  // rotation is kept, and the origin goes to the whole pixel at or before
  // the field's.
  const double a = twips.a / 65536.0, b = twips.b / 65536.0;
  // The length of the transformed x axis; dividing by it leaves the pure rotation. An axis of no
  // length counts as unrotated.
  const double length = std::sqrt(a * a + b * b);
  const double cosine = length > 0 ? a / length : 1.0, sine = length > 0 ? b / length : 0.0;
  // A matrix scaled by 2 or by 1 gives the same factors here. An origin of 419 twips is 20.95
  // pixels and goes to 20; floor also takes -5 twips to -1, where a cast would give 0.
  const float m[6] = {static_cast<float>(0.25 * cosine),
                      static_cast<float>(0.25 * sine),
                      static_cast<float>(-0.25 * sine),
                      static_cast<float>(0.25 * cosine),
                      static_cast<float>(std::floor(static_cast<double>(twips.tx) / 20)),
                      static_cast<float>(std::floor(static_cast<double>(twips.ty) / 20))};
  // Sends the blend, colour transform and mask chosen in DrawField. The run's colour does not go
  // through state_ but travels in the record below.
  state_.Apply(host_);
  PlyxPort::SetTransform2D(host_, 0, m);
  PortLayer::HostTextRun h{};
  h.face = run.format->face;
  h.style = run.format->style & (CharFormat::kBold | CharFormat::kItalic);
  h.sizeTwips = run.size;
  // The colour is split low byte first: 0x11223344 becomes 44 33 22 11.
  for (int i = 0; i < 4; ++i) h.rgba[i] = static_cast<uint8_t>(run.color >> (8 * i));
  h.codes = run.codes;
  h.x = run.x;
  h.count = static_cast<uint32_t>(run.count);
  h.y = run.y;
  h.clipLeft = run.clipLeft;
  h.clipRight = run.clipRight;
  PlyxPort::DrawHostText(host_, h);
  // The text was drawn with a colour state_ did not set, so state_ has to be told before the next
  // fill.
  state_.HostChangedColor();
}

}  // namespace plyx
