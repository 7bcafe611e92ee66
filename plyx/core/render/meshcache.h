#pragma once
// Cached render items and the mesh cache of shape characters. A shape's
// outline is recorded once in its own coordinates; meshes are built per
// scale level (doublings of the scale first drawn) and re-used while the
// shape is drawn within a factor of two of a level, so moving, rotating
// and recolouring never tessellate again. Levels are cached items: the
// list that owns them releases the oldest when it needs room.
#include <cstdint>

#include "plyx/core/render/edges.h"
#include "plyx/core/render/fixedmath.h"
#include "plyx/core/render/tessellator.h"

namespace plyx {

struct HostContext;
struct MemContext;
class ScratchArena;
class ShapeReader;
class CachedItemList;
struct ShapeFill;

// Something the renderer keeps between frames: counted while in use, aged
// every frame it is not.
struct CachedItem {
  CachedItem* prev = nullptr;
  CachedItem* next = nullptr;
  CachedItemList* list = nullptr;
  uint32_t useCount = 0;
  uint32_t age = 0;
  // What the host may ask to drop: 0 tessellated meshes, 1 gradient ramps.
  uint8_t cacheKind = 0;

  virtual ~CachedItem() = default;
  // Frees the item (after its contents).
  virtual void Destroy() = 0;
  virtual int32_t Query() { return 0; }
  // Gives back what the item holds (host buffers) and leaves it empty.
  virtual void ReleaseContents() = 0;
};

class CachedItemList {
 public:
  void Add(CachedItem* item);
  void Remove(CachedItem* item);
  // The item was drawn this frame: its age restarts.
  static void Touch(CachedItem* item) { item->age = 0; }
  // One frame passed for every item.
  void AgeAll();
  // Destroys the oldest items not in use whose age is above minAge, at
  // most count of them; answers how many went.
  uint32_t ReleaseOldest(uint32_t count, uint32_t minAge);
  uint32_t Count() const { return count_; }
  // Destroys every item of the kind that is not in use; how many went.
  uint32_t ReleaseUnused(uint8_t kind);
  // Destroys every item.
  void Clear();

 private:
  CachedItem* head_ = nullptr;
  uint32_t count_ = 0;
};

class ShapeMesh;

// The meshes of one shape at one scale level, one per fill.
struct MeshLevel final : CachedItem {
  ShapeMesh* owner = nullptr;
  MeshLevel* nextLevel = nullptr;
  int8_t level = 0;
  int32_t scale = 0;            // 16.16: shape coordinates to mesh units
  uint32_t inverseScale = 0;    // 2^32 / scale
  uint32_t fillCount = 0;
  uint32_t* fillIds = nullptr;  // the shape's fill style identities
  FillMesh* meshes = nullptr;

  void Destroy() override;
  void ReleaseContents() override;
  // The mesh of a fill style identity, or null.
  const FillMesh* MeshOf(uint32_t fillId) const;
};

// The stroke meshes of one shape for one exact matrix (translation
// aside): strokes depend on the matrix itself, not only on its scale.
struct ExactMesh final : CachedItem {
  ShapeMesh* owner = nullptr;
  ExactMesh* nextExact = nullptr;
  int32_t key[4] = {};  // a, d, b, c
  uint32_t lineCount = 0;
  uint32_t* lineIds = nullptr;
  FillMesh* meshes = nullptr;

  void Destroy() override;
  void ReleaseContents() override;
  const FillMesh* MeshOf(uint32_t lineId) const;
};

class ShapeMesh {
 public:
  // Exact-matrix meshes kept per shape before the oldest goes.
  static constexpr uint32_t kMaxExact = 16;

  static constexpr int32_t kMinLevelScale = 32;
  static constexpr int32_t kMaxLevelScale = 0x8000000;

  // Null when memory runs out. Levels are entered in items (may be null).
  static ShapeMesh* Create(HostContext* host, MemContext* memory, ScratchArena* arena, CachedItemList* items,
                           int32_t subpixels = 4);
  void Destroy();

  // Records the outline of a shape pass (begun without a matrix); false
  // when the pass is malformed or memory runs out (nothing is kept).
  bool Record(ShapeReader& reader);
  bool Recorded() const { return recorded_; }

  // The level to draw the shape with under matrix (shape coordinates to
  // mesh units), built when missing; null when the matrix is singular or
  // building failed.
  MeshLevel* Prepare(const FixedMatrix& matrix, uint32_t qualityBits = 0);
  // floor(sqrt(|ad - bc|)) in 16.16; 0 for a singular matrix.
  static int32_t MatrixScale(const FixedMatrix& m);
  // The level of scale s against the reference scale.
  static int32_t LevelOf(int32_t s, int32_t reference);

  // The stroke meshes of the shape's line runs under matrix (its
  // translation is applied when drawing), built when missing; null when
  // the shape has no lines, the matrix is singular or building failed.
  ExactMesh* PrepareStrokes(const FixedMatrix& matrix, uint32_t qualityBits = 0);
  uint32_t ExactCount() const { return exactCount_; }
  void UnlinkExact(ExactMesh* mesh);

  struct StyleEntry;
  // The fill or line style recorded under a style identity; null when
  // the shape has none of that identity.
  const ShapeFill* StyleOf(uint32_t id) const;
  // The recorded outline under matrix (shape coordinates to sub-pixels)
  // as edges: fill areas into fills, line runs stroked into lines, each
  // naming its style by position + 1 (see FillStyleAt and LineStyleAt).
  // False when an edge could not be made.
  bool BuildEdges(const FixedMatrix& matrix, EdgeBuilder* fills, EdgeBuilder* lines) const;
  const ShapeFill* FillStyleAt(uint16_t index) const;
  const ShapeFill* LineStyleAt(uint16_t index) const;
  int32_t ReferenceScale() const { return reference_; }
  uint32_t Tessellations() const { return tessellations_; }
  const MeshLevel* Levels() const { return levels_; }
  void Unlink(MeshLevel* level);

 private:
  struct Segment {
    EdgeCurve curve;  // shape coordinates
    uint32_t fill0, fill1;
  };
  struct LineSegment {
    EdgeCurve curve;  // shape coordinates
    uint32_t line;    // style identity
    int32_t width;    // shape units
    bool startsRun;
  };
  ShapeMesh() = default;
  MeshLevel* Build(int32_t level, uint32_t qualityBits);
  // The line runs under m, stroked into the builder.
  void StrokeLines(const FixedMatrix& m, EdgeBuilder* builder) const;
  ExactMesh* BuildExact(const FixedMatrix& matrix, uint32_t qualityBits);
  bool TessellateInto(RasterEdge* edges, uint32_t qualityBits, const uint32_t* ids, uint32_t idCount,
                      FillMesh* meshes);

  HostContext* host_ = nullptr;
  MemContext* memory_ = nullptr;
  ScratchArena* arena_ = nullptr;
  CachedItemList* items_ = nullptr;
  int32_t subpixels_ = 4;
  Segment* segments_ = nullptr;
  uint32_t segmentCount_ = 0;
  uint32_t* fillIds_ = nullptr;  // ascending
  uint32_t fillCount_ = 0;
  bool recorded_ = false;
  int32_t reference_ = 0;
  MeshLevel* levels_ = nullptr;  // by level
  uint32_t tessellations_ = 0;
  LineSegment* lines_ = nullptr;
  uint32_t lineSegmentCount_ = 0;
  uint32_t* lineIds_ = nullptr;  // ascending
  uint32_t lineIdCount_ = 0;
  StyleEntry* styles_ = nullptr;
  uint32_t styleCount_ = 0;
  ExactMesh* exact_ = nullptr;  // by key
  ExactMesh* exactCursor_ = nullptr;
  uint32_t exactCount_ = 0;

  friend struct MeshLevel;
  friend struct ExactMesh;
};

}  // namespace plyx
