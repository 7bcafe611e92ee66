#pragma once
// The 2D renderer: screen-space and world-anchored quads drawn after a view
// (the glyphs of the text lines, the line sprites of the text overlay,
// images placed on the screen and quads drawn with a material-list entry).
// Every quad goes into one dynamic vertex chunk, grouped in at most 32
// batches of at most 128 quads by what they are drawn with; all batches are
// drawn with the sprite material.
#include <cstdint>

#include "core/base/spritebatchmaterial.h"
#include "kernel/math/matrix44.h"

class Material;
class MaterialList;
class Texture;

namespace zev {

class GeometryPool;
class IndexStreams;
class Renderer;
struct VertexChunk;
class VertexFormat;

struct Renderer2DVertex {
  float x, y, z;
  float u, v;
  uint32_t colour;
};
static_assert(sizeof(Renderer2DVertex) == 24, "the 2D vertex layout is position, UV, colour: 24 bytes");

struct Renderer2DGlyph {
  float x, y, depth;
  uint32_t topColour;
  uint32_t bottomColour;  // 0: the top colour
  float width, height;
  float rect[4];  // r0..r3 as passed: left, right, top, bottom
  uint32_t firstVertex;
  uint32_t mode;  // 1 screen-space, 2 world-anchored
};

struct Renderer2DBatch {
  uint32_t inUse;
  uint32_t index;  // the record's own place in the table
  uint32_t quads;
  const void* source;  // a material list, or the texture of an image batch
  uint16_t material;
  Texture* texture;
  Texture* second;
  uint32_t alphaTest;
  uint16_t blendPair;
  uint16_t depthGroup;
  uint16_t mode;  // 1 screen-space, 2 world-anchored, 6 world-anchored second pass
};

struct Renderer2DImage {
  float position[3];
  float farCorner[3];
  Texture* texture;
  uint32_t colour;
  uint32_t viewMask;
};

class Renderer2D {
 public:
  static constexpr uint32_t kMaxQuads = 4096;
  static constexpr uint32_t kMaxBatches = 32;
  static constexpr uint32_t kQuadsPerBatch = 128;
  static constexpr uint32_t kMaxImages = 10;
  static constexpr uint32_t kChunkBytes = 0x60000;
  static constexpr uint32_t kChunks = 4;
  static constexpr uint32_t kIndexCount = 0x6000;
  static constexpr uint32_t kVertexFormat = 11;  // position, UV, colour
  // Mode flags.
  static constexpr uint32_t kModeScreen = 0x1;
  static constexpr uint32_t kModeAnchored = 0x2;
  static constexpr uint32_t kModeSecondPass = 0x4;
  static constexpr char kSpriteMaterialName[] = "Zev_material_SimpleSprite";

  Renderer2D() = default;
  virtual ~Renderer2D();
  Renderer2D(const Renderer2D&) = delete;
  Renderer2D& operator=(const Renderer2D&) = delete;

  // Makes the vertex chunks and the index buffer in the pool, and takes the
  // sprite material it draws with (none: the batches are counted but never
  // drawn). False when the buffers cannot be had.
  virtual bool Init(GeometryPool* pool, SpriteBatchMaterial* material);
  virtual void Release();
  virtual void FillIndexBuffer();
  virtual void Reset();
  // On the renderer drawing the batches: its transforms, device and
  // state tables.
  virtual void SetupConstants(Renderer& renderer);
  virtual void SetDepthAndAlphaTest(const Renderer& renderer, uint32_t group, uint32_t alphaTest);

  void AddQuad(const float corners[4][3], float s0, float t0, float s1, float t1, const uint32_t colours[4],
               const MaterialList* list, uint16_t material);
  void AddTexturedQuad(const float corners[4][3], float s0, float t0, float s1, float t1, const uint32_t colours[4],
                       Texture* texture, Texture* second, uint32_t alphaTest, uint16_t blendPair, uint16_t depthGroup);
  // cache: the caller's remembered batch (-1 at first).
  void AddGlyph(float x, float y, float depth, float width, float height, uint32_t colour, const float rect[4],
                const MaterialList* list, uint16_t material, int32_t* cache);
  void SetImage(const float position[3], const float farCorner[3], Texture* texture, uint32_t colour,
                uint32_t viewMask);
  void RemoveImages(const Texture* texture);
  // Drops every image record (the image count becomes 0).
  void ClearImages() { mu32_ImageCount = 0; }
  void BuildGlyphQuads(float displayWidth, float displayHeight);
  void SetTextTransform(const mth::Matrix44& matrix) { m_TextTransform = matrix; }
  // Draws on the renderer's device; viewIndex picks the image records.
  void Draw(Renderer* renderer, uint32_t viewIndex, bool screenProjection, bool clearFirst, bool secondPass);

  uint32_t GetBatchCount() const { return mu32_BatchCount; }
  uint32_t GetQuadCount() const { return mu32_QuadCount; }
  uint32_t GetGlyphCount() const { return mu32_GlyphCount; }
  const Renderer2DBatch& GetBatch(uint32_t i) const { return m_Batches[i]; }
  Renderer2DGlyph* GetGlyphs() { return mp_Glyphs; }
  uint32_t GetImageCount() const { return mu32_ImageCount; }
  const Renderer2DImage& GetImage(uint32_t i) const { return m_Images[i]; }
  // The quads written so far (while the chunk is locked), null otherwise.
  const Renderer2DVertex* GetVertices() const { return mp_Vertices; }
  const mth::Matrix44& GetTextTransform() const { return m_TextTransform; }

  uint32_t mu32_ModeFlags = 0;
  float mf_OffsetX = 0.0f;
  float mf_OffsetY = 0.0f;
  float mf_GlyphScale = 1.0f;
  uint32_t mu32_MaterialWord = 0;

 private:
  uint16_t BatchMode() const;
  int32_t FindMaterialBatch(const MaterialList* list, uint16_t material);
  int32_t FindImageBatch(Texture* texture, Texture* second, uint32_t alphaTest, uint16_t blendPair,
                         uint16_t depthGroup);
  bool LockChunk();
  void WriteQuad(Renderer2DBatch& batch, const float corners[4][3], float s0, float t0, float s1, float t1,
                 const uint32_t colours[4]);
  void QueueImages(uint32_t viewIndex);

  Renderer2DBatch m_Batches[kMaxBatches] = {};
  uint32_t mu32_BatchCount = 0;
  uint32_t mu32_QuadCount = 0;
  Renderer2DGlyph* mp_Glyphs = nullptr;
  uint32_t mu32_GlyphCount = 0;
  Renderer2DImage m_Images[kMaxImages] = {};
  uint32_t mu32_ImageCount = 0;
  mth::Matrix44 m_TextTransform;
  GeometryPool* mp_Pool = nullptr;
  VertexChunk* mp_Chunks[kChunks] = {};
  VertexChunk* mp_Current = nullptr;
  Renderer2DVertex* mp_Vertices = nullptr;
  bool mb_Locked = false;
  IndexStreams* mp_Indices = nullptr;
  VertexFormat* mp_Format = nullptr;
  SpriteBatchMaterial* mp_Material = nullptr;
};

}  // namespace zev
