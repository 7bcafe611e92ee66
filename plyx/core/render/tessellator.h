#pragma once
// Turns the edges of one draw into triangle meshes, one per fill: edges are
// filed under the fills on their two sides, each fill's edges are swept row
// by row into trapezoid columns (even-odd or non-zero), and the columns are
// written as triangles into scratch buffers that become host vertex buffers
// when full. Curves are walked in 2^k straight pieces chosen from how far
// their control point bends them; the pieces' ends are kept on whole rows.
// Fills that share edges with another fill cut their strips at the rows
// where any of those fills starts a column, so neighbouring meshes meet
// vertex to vertex.
#include <cstddef>
#include <cstdint>

#include "plyx/core/render/edges.h"

namespace plyx {

struct HostContext;
struct MemContext;
class ScratchArena;
class Renderer;

struct MeshVertex {
  float x, y;
};
struct MeshVertexAA {
  float x, y;
  uint32_t color;  // ARGB: interior opaque white, fringe fading to 0
};
static_assert(sizeof(MeshVertex) == 8, "plain mesh vertex");
static_assert(sizeof(MeshVertexAA) == 12, "anti-aliased mesh vertex");

// A host vertex buffer of triangles (a list, three vertices each).
struct MeshChunk {
  MeshChunk* next;
  void* buffer;
  uint32_t vertexCount;
  uint8_t antialiased;
};

// The chunks of one fill at one scale.
struct FillMesh {
  MeshChunk* chunks = nullptr;
  uint32_t vertexCount = 0;
  uint8_t options = 0;
  // Hands every buffer back to the host and frees the chunks.
  void Release(HostContext* host);
};

// Rows [top, bottom) between two straight pieces.
struct TrapezoidColumn {
  int32_t top;
  int32_t bottom;
  const struct MeshPiece* left;
  const struct MeshPiece* right;
  TrapezoidColumn* next;
};

// A straight piece of an edge (16.16 x, whole rows), with the edge it
// came from.
struct MeshPiece {
  int64_t x0, x1;  // 16.16
  int32_t y0, y1;
  int32_t winding;  // the edge's direction as seen from this fill
  const RasterEdge* edge;
};

struct TrapezoidSet {
  TrapezoidColumn* columns = nullptr;
  uint32_t columnCount = 0;
  uint32_t vertexEstimate = 0;
};

class Tessellator {
 public:
  static constexpr uint32_t kMaxFills = 0xFFFF;
  // Quality bits: anti-aliasing for single-column bitmap or gradient
  // fills, single-column solid fills, and everything else.
  static constexpr uint32_t kAATexturedSingle = 1;
  static constexpr uint32_t kAASolidSingle = 2;
  static constexpr uint32_t kAAOther = 4;
  static constexpr uint32_t kInterior = 0xFFFFFFFFu;
  static constexpr uint32_t kFringeInner = 0xA0FFFFFFu;
  static constexpr uint32_t kFringeOuter = 0x00FFFFFFu;

  // Scratch memory comes from the arena and goes back at End; meshes'
  // chunk records come from memory; vertex buffers from the host.
  Tessellator(HostContext* host, MemContext* memory, ScratchArena* arena, int32_t subpixels = 4);
  ~Tessellator();
  Tessellator(const Tessellator&) = delete;
  Tessellator& operator=(const Tessellator&) = delete;

  // Starts a draw. With a renderer, fill indexes name its fill table (a
  // missing record fails the draw) and fills are ordered by their order
  // key; without, every non-zero index is a fill ordered by its index.
  // Only rows [clipTop, clipBottom) are swept.
  void Begin(const Renderer* renderer, int32_t clipTop, int32_t clipBottom, uint32_t qualityBits);
  // Files an edge under its fills; false (the draw fails) for a fill
  // without a record or when scratch memory runs out.
  bool CollectEdge(const RasterEdge* edge);
  bool CollectList(const RasterEdge* list);

  // Sweeps every collected fill (and builds the row marks of fills that
  // share edges). False on failure.
  bool Sweep();
  uint32_t FillCount() const { return fillCount_; }
  uint16_t FillIndexAt(uint32_t i) const;
  const TrapezoidSet* SetAt(uint32_t i) const;
  bool SharesEdges() const { return shared_; }
  // Whether the fill at draw position i is drawn with a fringe, for a
  // fill of that kind (FillRecord kinds; masks never).
  bool WantsAntialias(uint32_t i, uint8_t fillKind) const;
  // Writes the triangles of the fill at draw position i into out (which
  // must be empty). False when the host refuses a buffer or memory runs
  // out: what was built is released.
  bool EmitFill(uint32_t i, bool antialias, FillMesh* out);
  // Gives the draw's scratch memory back.
  void End();

  // The number of 2^k pieces a curve is walked in for the sub-pixel
  // factor (k at most 14).
  static int32_t CurveShift(const RasterEdge& e, int32_t subpixels);

 private:
  struct DrawFill;
  struct EdgeNode;
  DrawFill* FindOrAddFill(uint16_t index);
  bool SweepFill(DrawFill* fill);
  void* Scratch(size_t n);
  bool Flatten(const RasterEdge& e, int32_t winding, MeshPiece** pieces, uint32_t* count, uint32_t* capacity);
  bool EmitColumn(const TrapezoidColumn& col, bool antialias, bool cut, FillMesh* out);
  bool EmitJunctions(const TrapezoidSet& set, FillMesh* out);
  bool EmitBand(const TrapezoidColumn& col, int32_t top, int32_t bottom, bool antialias, FillMesh* out);
  bool PutTriangle(const int64_t* xs, const int64_t* ys, const uint32_t* colors, FillMesh* out);
  bool Flush(FillMesh* out);

  HostContext* host_;
  MemContext* memory_;
  ScratchArena* arena_;
  int32_t subpixels_;
  uintptr_t mark_ = 0;
  bool begun_ = false;
  const Renderer* renderer_ = nullptr;
  int32_t clipTop_ = 0;
  int32_t clipBottom_ = 0;
  uint32_t quality_ = 0;
  DrawFill* fills_ = nullptr;  // by order key
  DrawFill** order_ = nullptr;  // the same, as an array after Sweep
  DrawFill* lastHit_ = nullptr;
  uint32_t fillCount_ = 0;
  int32_t minRow_ = 0x7FFFFFFF;
  int32_t maxRow_ = -0x7FFFFFFF;
  bool shared_ = false;
  bool failed_ = false;
  // Row marks of fills that share edges: one bit per row from minRow_.
  uint32_t* rowBits_ = nullptr;
  // The vertex buffer being filled.
  uint8_t* vertices_ = nullptr;
  uint32_t vertexCount_ = 0;
  uint32_t vertexCapacity_ = 0;
  bool vertexAA_ = false;
};

}  // namespace plyx
