#pragma once
// Zev_geometric: the renderer's mesh visual. Indexed triangle geometry in
// elements, each drawn with one material of a material list. It keeps the
// loader's source data (separately indexed points, normals, tangents,
// texture coordinates and per-point colours) and builds from it the GPU
// data: one vertex buffer, the index streams and one draw range per
// material run (geometricbuild.cpp).
#include <cstdint>

#include "kernel/math/vector.h"
#include "materials/multimaterial.h"
#include "visuals/geomweld.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"
#include "zev/geometryquery.h"

namespace zev {
class GeometryPool;
class IndexStreams;
class RenderContext;
class Renderer;
class VertexFormat;
class VertexFormatCache;
struct VertexChunk;
struct DrawInstance;
}  // namespace zev
class LayerSelectionExtra;

// The two 16-bit surface values of every triangle of one element (a pair
// per triangle, in triangle order). Queries read them: the floors of the
// sound networks keep an area id per table in them.
struct GeomSurfaceWords {
  uint32_t mu32_Count = 0;
  uint16_t* mp_Pairs = nullptr;  // 2 * mu32_Count values
};

// One vertex-colour layer: a colour per point, a strength, and the index
// instances select it by (0-2 through the list's quick slots; 255: none).
struct ColorSet {
  static constexpr uint32_t kUnbound = 255;
  static constexpr uint32_t kDefaultColor = 0xff000000u;
  // What a remap entry past the colours gives.
  static constexpr uint32_t kNeutralColor = 0x80808080u;

  zev::VertexChunk* mp_Buffer = nullptr;
  uint32_t* mp_Colors = nullptr;
  uint32_t mu32_Count = 0;
  float weight = 1.0f;
  uint32_t layerIndex = kUnbound;

  bool Resize(uint32_t points);
  uint32_t ColorOf(uint32_t point) const { return point < mu32_Count ? mp_Colors[point] : kDefaultColor; }
  // The colour of a point after the weight: every byte pulled toward 128
  // (1.0 keeps it, 0.0 gives 128), rounded to nearest even; neutral for a
  // point the layer has no colour for.
  uint32_t BlendedColor(uint32_t point) const;
  // A buffer "Internal/VCLayer" of one blended colour per GPU vertex (its
  // point through the remap); null when it cannot be made.
  zev::VertexChunk* BuildGpuBuffer(zev::GeometryPool* pool, uint32_t vertexCount, const uint16_t* remap);
  void FreeGpuBuffer(zev::GeometryPool* pool);
};

class ColorSetList {
 public:
  ColorSetList() = default;
  ~ColorSetList() { Clear(); }
  ColorSetList(const ColorSetList&) = delete;
  ColorSetList& operator=(const ColorSetList&) = delete;

  // A new layer over points with every colour the given one, weight 1 and
  // the index given; null when it cannot be had.
  ColorSet* Add(uint32_t points, uint32_t index, uint32_t color);
  void Clear();
  // Gives the layer at a position an index: the layer that had it loses it
  // (its index becomes 255) and the quick slots follow.
  void SetIndex(uint32_t position, uint32_t index);
  void Bind(ColorSet* set, uint32_t index);
  void RebuildQuickSlots();
  // Indices 0-2 answer from the quick slots; higher ones search the list.
  ColorSet* Find(uint32_t index) const;
  uint32_t Count() const { return mu32_Count; }
  ColorSet* At(uint32_t i) const { return i < mu32_Count ? mpp_Sets[i] : nullptr; }

 private:
  ColorSet** mpp_Sets = nullptr;
  uint32_t mu32_Count = 0;
  ColorSet* mp_Bound[3] = {};
};

// How normals are pulled toward one direction after they are recomputed.
struct NormalBlendParams {
  float weight = 0.0f;
  mth::Vector3 t_Vector;
  mth::Vector3 vectors[32];
};
static_assert(sizeof(NormalBlendParams) == 400, "stored as 100 words, no pointers");

// Where a build puts its buffers and finds its vertex format records.
struct GeometryBuildTarget {
  zev::GeometryPool* mp_Pool = nullptr;
  zev::VertexFormatCache* mp_Formats = nullptr;
  // The pool and format cache of the context's renderer (both null
  // without a context).
  static GeometryBuildTarget Of(zev::RenderContext* context);
  static GeometryBuildTarget Renderer();
};

class TriangleCellTree;
class VertexModifier;
class StreamReader;

// What deformation produced for one instance: a position per source point.
struct DeformedPositions {
  const mth::Vector3* mp_Points = nullptr;
  uint32_t mu32_Count = 0;
};

// The material list a geometric visual was last built against, and the
// opaque entries of it that its elements use.
struct GeomMaterialLinks {
  const MaterialList* mp_List = nullptr;  // compared only, never read through
  MaterialMask m_UsedOpaque;
};

class Zev_geometric : public Visual {
 public:
  // Geometry flags.
  static constexpr uint32_t kSingleStream = 0x8;
  static constexpr uint32_t kKeepSource = 0x10;
  static constexpr uint32_t kMeshListMesh = 0x20;
  static constexpr uint32_t kSourceReleased = 0x40;
  static constexpr uint32_t kHalfUV0 = 0x1000;
  static constexpr uint32_t kHalfUV1 = 0x2000;
  static constexpr uint32_t kFaceData = 0x4000;
  static constexpr uint32_t kInstanceStream = 0x8000;  // instances fill their own positions
  static constexpr uint32_t kFormatFromContent = 0x20000;
  // Shape attribute mask.
  static constexpr uint32_t kShapeUV0 = 0x8;
  static constexpr uint32_t kShapeNormals = 0x10;
  static constexpr uint32_t kMaxVertices = 65535;
  static constexpr uint32_t kBoundsHelperPoints = 30;

  Zev_geometric();
  ~Zev_geometric() override;

  // ---- visual operations
  void Invalidate(void* instance, const zev::FrameClock& frame) override;
  VisualClass* GetClass() override;
  Visual* GetGeometry(uint32_t) override { return this; }
  Visual* GetGeometryOfLevel(uint32_t) override { return this; }
  Visual* GetGeometryFor(VisualInstance*) override { return this; }
  Visual* GetGeometryForInstance(VisualInstance*) override { return this; }
  void* GetColorLayerBuffer(uint32_t slot) override;
  uint32_t UpdateVertexFormat() override;
  void Release() override;
  void ReleaseSourceData() override;
  uint32_t IsAnimated() override;
  uint32_t GetMaterialFlags(MaterialList* list, VisualInstance* instance) override;
  // Instances draw together when they draw with the same material list and
  // format and neither keeps materials or textures of its own.
  bool CanInstanceTogether(VisualInstance* a, VisualInstance* b) override;
  // ---- the draw path: a shared draw packet rebuilt after a device reset,
  // one draw instance per placed instance.
  void PrepareRender(VisualInstance* instance, uintptr_t frameArg, zev::RenderContext* context) override;
  // Prepares the modifiers, finds the primary one (rebuilding the GPU data
  // when it needs vertex data the object lacks), flags the elements for UV
  // set 1 when the object has one, and prepares the material list.
  void Prepare() override;
  uint32_t MarkUsedMaterials(MaterialList* list) override;
  // Parts drawn through the packet's regular ranges: every range but the
  // trailing special one.
  uint32_t RegularPartCount() const;
  // The group a part draws with for the packet (null: no group) or for an
  // instance (its override list first; never null with a renderer). An
  // object without a list of its own takes the default group of the
  // renderer it is drawn by, whose context is given.
  MultiMaterial* PacketMaterial(uint32_t part, zev::RenderContext* context) const;
  MultiMaterial* InstanceMaterial(VisualInstance* instance, uint32_t part, zev::RenderContext* context) const;
  // The frame is the one the materials' programs are made ready for.
  void PrepareInstanceMaterials(VisualInstance* instance, const zev::FrameClock& frame);
  bool BuildDrawPacket(const zev::FrameClock& frame);
  // The packet was built in this draw stamp and binds the programs its
  // materials hold now (none was built again since: a texture taking
  // another device texture, a reset).
  bool PacketIsCurrent(uint32_t stamp) const;
  bool BuildDrawInstance(VisualInstance* instance, const zev::FrameClock& frame);
  // The two colour-layer streams of an instance's selection.
  // A layer that cannot be drawn takes the neutral colour of the renderer.
  bool BindColourLayers(zev::DrawInstance* draw, const LayerSelectionExtra& selection,
                        const zev::RenderContext* context);
  // An instance with its own CPU position stream (render flag 0x100000):
  // once per frame and level its modifiers move a working copy of the
  // points, which fills the stream's vertices; the stream is bound to the
  // draw instance. Returns the stream data as given.
  void* UpdateInstanceStream(VisualInstance* instance, void* streamData, zev::RenderContext* context);
  uint32_t GetElementCount() override { return m_ElementCount; }
  void* GetElement(uint32_t i) override { return i < m_ElementCount ? &m_Elements[i] : nullptr; }

  // ---- source data
  // Counts, flags and arrays; false (logged nothing) when an array cannot be had.
  bool Create(uint32_t points, uint32_t normals, uint32_t uv0, uint32_t elements, uint32_t colorSets, uint32_t uv1,
              uint32_t tangents, uint32_t binormals, uint32_t geomFlags, bool keepArrays, bool allocateUVs);
  bool SetElement(uint32_t index, uint32_t triangles, uint16_t material, uint16_t secondMaterial, bool hasUV1);
  bool AllocElementArrays(GeomElement& element, bool forFaceData, bool zero, bool forUV1);
  void SetPoint(uint32_t index, float x, float y, float z);
  // Writes entry `index` of UV set 0 (set 0) or 1 (any other set); half
  // entries are written as 16-bit floats. Out of range: nothing.
  void SetUV(uint32_t index, float u, float v, uint32_t set);
  void SetTriangle(uint32_t element, uint32_t index, const GeomTriangle& triangle);
  // Copies the name (null clears it); false when it cannot be copied.
  bool SetElementName(uint32_t element, const char* name);
  // Copies `count` pairs {first, second} as the element's surface values
  // (count 0 drops them); false for an unknown element or when memory runs
  // out. The per-element table is made on first use.
  bool SetSurfaceWords(uint32_t element, uint32_t count, const uint16_t* pairs);
  // The element's surface values, or null when it has none.
  const GeomSurfaceWords* GetSurfaceWords(uint32_t element) const {
    return element < mu32_SurfaceWordCount && element < m_ElementCount ? &m_SurfaceWords[element] : nullptr;
  }
  void ShareNormalIndices();
  void UpdateBounds(bool updateHelper, bool adjustModifiers);
  void FitBounds();
  bool ResizeNormals(uint32_t n);
  bool ResizeTangents(uint32_t n);
  bool ResizeBinormals(uint32_t n);
  bool AllocVertexToPoint(uint32_t n);
  // Tangents and binormals from the triangles' positions and texture
  // coordinates, one per point, when the visual has none (nothing with
  // geometry flags 0x80400); false when the arrays cannot be had.
  bool EnsureTangents();
  // Frees every source array, the colour sets and the collision mesh.
  void Destroy();

  // ---- shapes (attribute mask 0 means normals and UV set 0)
  bool MakeBox(float size, uint32_t attributes);
  bool MakeCone(uint32_t segments, float radius, float height, bool closed, uint32_t attributes);
  bool MakeSphere(uint32_t rings, uint32_t segments, float radius, uint32_t attributes);

  // ---- stored form (geometricload.cpp)
  // Reads the kind payload of a stored visual; a damaged payload marks the
  // visual refused (loadRefused) and its loader drops it.
  void Load(StreamReader& reader, big::FileHeader& header) override;
  bool LoadPayload(StreamReader& reader, const GeometryBuildTarget& target);
  // Fits the volume to the points unless VIS flag 0x1 holds it.
  void FitBoundsToPoints() { FitBounds(); }

  // ---- colour layers
  ColorSet* GetColorLayer(uint32_t position) const { return m_ColorSets ? m_ColorSets->At(position) : nullptr; }
  ColorSet* FindColorLayer(uint32_t index) const { return m_ColorSets ? m_ColorSets->Find(index) : nullptr; }
  uint32_t GetColorLayerCount() const { return m_ColorSets ? m_ColorSets->Count() : 0; }
  const uint32_t* GetColorLayerColors(uint32_t index) const {
    const ColorSet* layer = FindColorLayer(index);
    return layer ? layer->mp_Colors : nullptr;
  }

  // ---- normals and tangent frames (geometricnormals.cpp)
  // Smooths the normals through the stored normal indices, or with
  // geometry flag 0x800 and UV set 0 rebuilds normals and tangent frames
  // per point across UV seams (welded into shared arrays). The GPU data is
  // dropped first; flags 0x200 with 0x400 leave everything as it is.
  void RecomputeNormals();
  // One tangent and binormal per normal from UV set 0 (one fixed pair
  // without it); nothing with flags 0x80000 or 0x400.
  void RebuildTangents();
  // The tangents, rebuilt first when either frame array is missing.
  mth::Vector3* GetTangents();
  // Pulls the normals (normalCount of them) toward the blend direction.
  void BlendNormals(mth::Vector3* normals);
  // UV set 0 entry as two floats ((0, 0) past the set).
  void ReadUV0(uint32_t index, float out[2]) const;

  // ---- triangle adjacency (trianglecelltree.cpp)
  // One record per triangle of every element; false when memory runs out
  // (no table then).
  bool BuildAdjacency();
  void FreeAdjacency();
  void FreeAdjacencyExtras();
  const ElementAdjacency* GetAdjacency() const { return m_Adjacency; }

  // ---- GPU data
  // Builds the vertex buffer, index streams and ranges (geometricbuild.cpp).
  // False when nothing was built (no triangles, too many vertices, or no
  // pool or buffer).
  // The material indices the elements use that pass the list's opaque mask
  // (none without a list), one bit each.
  void RecomputeMaterialBits(const MaterialList* list);
  bool BuildGpuData(MaterialList* list, const GeometryBuildTarget& target);
  bool BuildGpuData(MaterialList* list) { return BuildGpuData(list, GeometryBuildTarget::Renderer()); }
  void Unload(const GeometryBuildTarget& target);
  void DropGpuBuffers();
  // The frame a build packs positions with.
  PackFrame ComputePackFrame() const;
  // Selects the format record for a mask (from the cache when it differs)
  // and sets the simple-path word.
  void ApplyFormatToRecord(uint32_t mask, zev::VertexFormatCache* formats);
  uint32_t ElementRangeMask(uint32_t element) const;
  // The physics mesh over the triangles, made on request; null without the
  // physics service or points.
  void* GetCollisionMesh(bool create);
  void DestroyColorSetBuffers();

  // ---- vertex modifiers (owned; the list is destroyed with the content)
  // Appends one, makes the visual its owner and picks the active modifier
  // again; false for null.
  bool AddModifier(VertexModifier* modifier);
  // The n-th modifier of a kind, or null.
  VertexModifier* FindModifier(uint32_t kind, uint32_t n) const;
  VertexModifier* GetActiveModifier() const { return m_ActiveModifier; }
  VertexModifier* GetFirstModifier() const { return m_Modifiers; }
  // The active modifier is the first one flagged primary; it gets the
  // visual as owner.
  void RefreshActiveModifier();
  // Passes the data through every modifier that is neither off nor the
  // primary one, for a draw on the renderer whose context is given; returns
  // what the last one gave back.
  void* ApplyModifiers(VisualInstance* instance, void* data, zev::RenderContext* context);
  // Writes the deformed position of every GPU vertex's source point into
  // the target buffer (12 bytes a vertex), once per frame and level: the
  // target's word keeps (level << 24) | frame stamp. Points the output does
  // not cover keep their source position. False when nothing was written
  // (already current, buffer too small, or the lock failed).
  bool UploadDeformedPositions(zev::VertexChunk* target, const VisualInstance& instance,
                               const DeformedPositions& deformed, zev::GeometryPool* pool);

  // The bounds helper: the triangle cell tree, kept while the visual keeps
  // its source data and has enough points; null otherwise.
  const TriangleCellTree* GetBoundsHelper() const { return m_BoundsHelper; }

  // ---- material links
  // Links the visual to the list (the used opaque entries against it), or
  // resets the links without a list.
  void RebuildMaterialLinks(const MaterialList* list);
  const GeomMaterialLinks& GetMaterialLinks() const { return m_MaterialLinks; }

  uint32_t m_GeomFlags = 0;
  uint32_t m_PointCount = 0;
  mth::Vector3* m_Points = nullptr;
  uint32_t m_NormalCount = 0;
  mth::Vector3* m_Normals = nullptr;
  uint32_t m_TangentCount = 0, m_BinormalCount = 0;
  mth::Vector3* m_Tangents = nullptr;
  mth::Vector3* m_Binormals = nullptr;
  ColorSetList* m_ColorSets = nullptr;
  uint32_t m_UV0Count = 0;
  void* m_UV0 = nullptr;
  uint32_t m_UV1Count = 0;
  void* m_UV1 = nullptr;
  uint32_t m_ElementCount = 0;
  GeomElement* m_Elements = nullptr;
  uint32_t* m_PointWord0 = nullptr;
  uint32_t* m_PointWord1 = nullptr;
  uint8_t m_HasTrailingRange = 0;
  // The frame packed positions of the last GPU build are relative to
  // (centre, and the scale that with a vertex's w gives its units); set
  // once this object built its GPU data from its source points.
  mth::Vector3 m_PackCentre;
  float m_PackScale = 1.0f;
  bool mb_BuiltPackFrame = false;
  // The shader generation the packet's programs were collected in.
  uint32_t mu32_PacketGeneration = 0;
  zev::VertexChunk* m_VertexBuffer = nullptr;
  zev::GeometryPool* mp_BufferPool = nullptr;  // the pool the buffers came from
  zev::IndexStreams* m_IndexStreams = nullptr;
  zev::VertexFormat* m_VertexFormat = nullptr;
  uint16_t* m_VertexToPoint = nullptr;
  uint32_t m_VertexCount = 0;
  uint32_t mu32_SimplePath = 0;
  // From the stored form.
  NormalBlendParams* mpt_NormalBlendParams = nullptr;
  uint8_t specialPartOffset = 0, specialPartCount = 0, specialPartIndex = 0;
  uint32_t bitfield[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t drawConstants[4] = {};
  uint32_t gpuDataState = 0;
  uint32_t extraWord0 = 0;
  float extraWord1 = 0.0f;
  // Corners that weld to a different vertex for depth-only drawing.
  uint32_t mu32_SplitCorners = 0;

 private:
  void FreeSource(uint32_t keepMask);
  // The full rebuild of RecomputeNormals; false when memory runs out.
  bool RebuildNormalsAndFrames();
  void FreeElements();
  void FreeSurfaceWords();
  uint32_t UVEntryBytes(uint32_t set) const;

  void DestroyModifiers();
  void DestroyBoundsHelper();

 protected:
  uint32_t ModifierFormatBits() const;

 private:

  void* m_CollisionMesh = nullptr;
  // One entry per element when some element has surface values; the table
  // keeps its own length (a builder may grow the elements later).
  GeomSurfaceWords* m_SurfaceWords = nullptr;
  uint32_t mu32_SurfaceWordCount = 0;
  TriangleCellTree* m_BoundsHelper = nullptr;
  ElementAdjacency* m_Adjacency = nullptr;
  VertexModifier* m_Modifiers = nullptr;
  VertexModifier* m_ActiveModifier = nullptr;
  GeomMaterialLinks m_MaterialLinks;
};

class GeometricVisualClass final : public VisualClass {
 public:
  const char* GetName() const override { return "Zev_geometric"; }
  const char* GetDisplayName() const override { return "Geometric visual"; }
  Visual* Create() const override;
  static GeometricVisualClass s_Class;
};

// Grows a geometric visual piece by piece, then hands it over.
class GeometryBuilder {
 public:
  GeometryBuilder() = default;
  ~GeometryBuilder();
  GeometryBuilder(const GeometryBuilder&) = delete;
  GeometryBuilder& operator=(const GeometryBuilder&) = delete;

  // Capacities only grow; false when an array cannot be had.
  bool Reserve(uint32_t elements, uint32_t points, uint32_t uv0);
  bool ReserveTriangles(uint32_t element, uint32_t count);
  // Counts every reserved array into the visual, destroys its content,
  // deletes it when asked and resets the builder.
  void Free(bool deleteVisual);
  Zev_geometric* Target() const { return mp_Target; }
  void Adopt(Zev_geometric* visual) { mp_Target = visual; }

  uint32_t mu32_ElementCapacity = 0;
  uint32_t mu32_PointCapacity = 0;
  uint32_t mu32_UV0Capacity = 0;
  uint32_t* mp_TriangleCapacities = nullptr;

 private:
  Zev_geometric* mp_Target = nullptr;
};
