/*
 * Gathers textured quads on the CPU and draws them in batches with one sprite material. Each batch
 * owns a fixed slice of the vertex chunk, so its number alone gives its vertices and indices. The
 * chunk is locked by the first accepted quad and stays locked until Draw or Release. Glyphs only
 * reserve their vertices when added, so BuildGlyphQuads has to fill them in before Draw. Stored
 * images become quads at the start of Draw. Drawing leaves the batches standing; Reset empties the
 * table for the next quads.
 */
#include "core/frame/renderer2d.h"

#include <cstring>

#include "core/base/geometrypool.h"
#include "core/base/indexstreams.h"
#include "core/frame/renderer.h"
#include "core/frame/screentext.h"
#include "core/base/vertexformat.h"
#include "core/base/viewport.h"
#include "device/gfxbuffers.h"
#include "device/graphicsdevice.h"
#include "kernel/mem/allocatorinterface.h"
#include "lighting/renderstatetables.h"
#include "materials/material.h"
#include "materials/materiallist.h"
#include "materials/materialtemplatemanager.h"
#include "core/base/texture.h"

namespace zev {

namespace {

constexpr const char kRenderer2DBufferName[] = "Internal/2D Renderer";
constexpr uint16_t kRenderer2DMaterialBlend = 0x101;
constexpr uint32_t kRenderer2DVerticesPerQuad = 4;
// 128 quads of six indices make 768, the distance between the first indices of two neighbouring
// batches.
constexpr uint32_t kRenderer2DIndicesPerBatch = Renderer2D::kQuadsPerBatch * 6;
// Texture format code of plain 32-bit colour without alpha use.
constexpr uint8_t kRenderer2DOpaqueFormat = 9;
// The value 5 is Direct3D 9's "greater" comparison. With the reference 0 set in SetupConstants, a
// pixel passes the alpha test when its alpha is above 0.
constexpr uint32_t kRenderer2DAlphaGreater = 5;
// Batches of this depth group also get the blend state below; for other groups
// SetDepthAndAlphaTest leaves the blend state alone.
constexpr uint32_t kRenderer2DBlendAlphaGroup = 4;
constexpr uint32_t kRenderer2DGroupBlendState = 20;

// The material drawn by the first layer of a list entry, null when none.
Material* Renderer2DEntryMaterial(const MaterialList* list, uint16_t index) {
  if (list == nullptr || list->entryCount == 0) return nullptr;
  // A sprite batch looks at the list's own entries: the default entry drawn
  // for an entry without layers is never a sprite material.
  const MultiMaterial* entry = list->GetMaterial(index, nullptr, nullptr);
  return entry != nullptr && entry->layerCount > 0 ? entry->layers[0] : nullptr;
}

}  // namespace

Renderer2D::~Renderer2D() { Release(); }

bool Renderer2D::Init(GeometryPool* pool, SpriteBatchMaterial* material) {
  // Release gives the buffers back to the pool of an earlier Init, so it has to run before mp_Pool
  // is overwritten.
  Release();
  mu32_MaterialWord = 8;
  mu32_QuadCount = mu32_GlyphCount = 0;
  mu32_ModeFlags = 0;
  mp_Pool = pool;
  mp_Material = material;
  if (pool == nullptr) return false;
  for (VertexChunk*& chunk : mp_Chunks) {
    // 0x60000 bytes hold exactly 4096 quads of four 24-byte vertices, so kMaxQuads, kMaxBatches,
    // kQuadsPerBatch and kChunkBytes have to change together.
    chunk = pool->CreateVertexChunk(kChunkBytes, kRenderer2DBufferName, true);
    if (chunk == nullptr) {
      Release();
      return false;
    }
  }
  mp_Current = mp_Chunks[0];
  mp_Indices = new (std::nothrow) IndexStreams(pool);
  // The 0x6000 indices are six for each of the 4096 quads, and there is one range per batch for
  // Draw to fill in.
  if (mp_Indices == nullptr || !mp_Indices->AllocChunkSlots(1) || !mp_Indices->AllocRanges(kMaxBatches) ||
      !mp_Indices->CreateChunk(0, kIndexCount, 2, nullptr, 0, false)) {
    Release();
    return false;
  }
  FillIndexBuffer();
  Reset();
  return true;
}

// Also cleans up after a half-finished Init and runs from the destructor, so pointers are nulled
// once their objects are given back. The pool is borrowed and is called from here, so it has to
// outlive this object.
void Renderer2D::Release() {
  // A chunk may still be locked from quads that were gathered but not drawn; it is unlocked before
  // it is freed below.
  if (mb_Locked && mp_Pool && mp_Current) mp_Pool->UnlockVertexChunk(mp_Current);
  mb_Locked = false;
  mp_Vertices = nullptr;
  mem::GetAllocator()->Free(mp_Glyphs);
  mp_Glyphs = nullptr;
  mu32_GlyphCount = 0;
  delete mp_Indices;
  mp_Indices = nullptr;
  for (VertexChunk*& chunk : mp_Chunks) {
    if (mp_Pool) mp_Pool->FreeVertexChunk(chunk);
    chunk = nullptr;
  }
  mp_Current = nullptr;
  mu32_BatchCount = mu32_QuadCount = 0;
}

// Quads sit at fixed places, so the indices are written once and serve every draw. Each quad is
// two triangles sharing the edge from its first to its third vertex: quad 2 gets 8, 9, 10 and 10,
// 11, 8. The highest index is 4095 * 4 + 3 = 16383, which fits 16 bits.
void Renderer2D::FillIndexBuffer() {
  IndexChunk* chunk = mp_Indices ? mp_Indices->GetChunk(0) : nullptr;
  void* data = nullptr;
  if (chunk == nullptr || !mp_Pool->LockIndexChunk(chunk, &data)) return;
  auto* out = static_cast<uint16_t*>(data);
  for (uint32_t i = 0; i < kMaxQuads; ++i) {
    const uint16_t v = static_cast<uint16_t>(i * 4);
    const uint16_t quad[6] = {v, static_cast<uint16_t>(v + 1), static_cast<uint16_t>(v + 2),
                              static_cast<uint16_t>(v + 2), static_cast<uint16_t>(v + 3), v};
    std::memcpy(out + i * 6, quad, sizeof(quad));
  }
  mp_Pool->UnlockIndexChunk(chunk);
}

void Renderer2D::Reset() {
  // The batch searches stop at the first record whose inUse is 0 and don't look at
  // mu32_BatchCount, so the records themselves have to be cleared. The image records and the mode
  // flags are kept.
  std::memset(static_cast<void*>(m_Batches), 0, sizeof(m_Batches));
  mu32_BatchCount = 0;
  mu32_QuadCount = 0;
  mf_GlyphScale = 1.0f;
  mf_OffsetX = mf_OffsetY = 0.0f;
}

// The screen flag wins over the second-pass flag: flags 0x5 give mode 1, 0x6 give 6 and 0x2 or 0
// give 2.
uint16_t Renderer2D::BatchMode() const {
  if (mu32_ModeFlags & kModeScreen) return 1;
  return (mu32_ModeFlags & kModeSecondPass) ? 6 : 2;
}

// Returns the index of a batch with the same list, entry and mode that still has room, or opens
// the next free record. Used records are contiguous from 0, so the first unused one ends the
// search. A full batch no longer matches: the 129th quad of an entry opens a second batch with the
// same key.
int32_t Renderer2D::FindMaterialBatch(const MaterialList* list, uint16_t material) {
  const uint16_t mode = BatchMode();
  uint32_t i = 0;
  for (; i < kMaxBatches && m_Batches[i].inUse; ++i) {
    const Renderer2DBatch& b = m_Batches[i];
    if (b.source == list && b.material == material && b.mode == mode && b.quads < kQuadsPerBatch)
      return static_cast<int32_t>(i);
  }
  // All 32 records are taken and none fits; the callers drop the quad.
  if (i == kMaxBatches) return -1;
  Renderer2DBatch& b = m_Batches[i];
  b = Renderer2DBatch{};
  b.inUse = 1;
  b.index = i;
  b.mode = mode;
  b.material = material;
  b.source = list;
  b.blendPair = kRenderer2DMaterialBlend;
  // A texture is taken from a sprite material alone. For any other material, or none, it stays
  // null, and the callers draw nothing for such a batch.
  if (Material* m = Renderer2DEntryMaterial(list, material);
      m != nullptr && std::strcmp(m->GetTemplate().GetClassName(), kSpriteMaterialName) == 0) {
    BaseTextureInfo base;
    m->GetBaseTexture(&base);
    b.texture = static_cast<Texture*>(base.texture);
    AlphaTestInfo alpha;
    m->GetAlphaTestInfo(&alpha);
    b.alphaTest = alpha.texture != nullptr ? 1 : 0;
  }
  ++mu32_BatchCount;
  return static_cast<int32_t>(i);
}

// Works like FindMaterialBatch, but the key is the texture itself with its second texture, alpha
// test, blend and depth group. The source pointer is the texture here and a list there, which
// keeps the two kinds of batch apart in the shared table.
int32_t Renderer2D::FindImageBatch(Texture* texture, Texture* second, uint32_t alphaTest, uint16_t blendPair,
                                   uint16_t depthGroup) {
  const uint16_t mode = BatchMode();
  uint32_t i = 0;
  for (; i < kMaxBatches && m_Batches[i].inUse; ++i) {
    const Renderer2DBatch& b = m_Batches[i];
    if (b.source == texture && b.texture == texture && b.second == second && b.alphaTest == alphaTest &&
        b.blendPair == blendPair && b.depthGroup == depthGroup && b.mode == mode && b.quads < kQuadsPerBatch)
      return static_cast<int32_t>(i);
  }
  if (i == kMaxBatches) return -1;
  Renderer2DBatch& b = m_Batches[i];
  b = Renderer2DBatch{1, i, 0, texture, 0, texture, second, alphaTest, blendPair, depthGroup, mode};
  ++mu32_BatchCount;
  return static_cast<int32_t>(i);
}

// Locks the chunk on the first call and then returns at once, so quads from many calls are written
// through one lock. mp_Vertices is valid only until Draw or Release unlocks.
bool Renderer2D::LockChunk() {
  if (mb_Locked) return true;
  if (mp_Current == nullptr) return false;
  void* data = nullptr;
  if (!mp_Pool->LockVertexChunk(mp_Current, &data, false)) return false;
  mp_Vertices = static_cast<Renderer2DVertex*>(data);
  mb_Locked = true;
  return true;
}

void Renderer2D::WriteQuad(Renderer2DBatch& batch, const float corners[4][3], float s0, float t0, float s1,
                           float t1, const uint32_t colours[4]) {
  // The caller has locked the chunk and found a batch with room. The place follows from the batch
  // number, not from the order of arrival: the sixth quad of batch 2 starts at vertex (2 * 128 +
  // 5) * 4 = 1044.
  Renderer2DVertex* v = mp_Vertices + (batch.index * kQuadsPerBatch + batch.quads) * kRenderer2DVerticesPerQuad;
  const float uv[4][2] = {{s0, t1}, {s0, t0}, {s1, t0}, {s1, t1}};
  // Vertex 0 takes the fourth colour, the others their own.
  const uint32_t colour[4] = {colours[3], colours[0], colours[1], colours[2]};
  for (int i = 0; i < 4; ++i)
    v[i] = Renderer2DVertex{corners[i][0], corners[i][1], corners[i][2], uv[i][0], uv[i][1], colour[i]};
  ++batch.quads;
  ++mu32_QuadCount;
}

void Renderer2D::AddQuad(const float corners[4][3], float s0, float t0, float s1, float t1, const uint32_t colours[4],
                         const MaterialList* list, uint16_t material) {
  if (mu32_QuadCount >= kMaxQuads) return;
  const int32_t found = FindMaterialBatch(list, material);
  // The lock comes last, so a quad dropped for want of a batch or texture doesn't lock the chunk.
  // A batch without a texture keeps its record, so later quads of that entry find it and are
  // dropped without asking the material again.
  if (found < 0 || m_Batches[found].texture == nullptr || !LockChunk()) return;
  WriteQuad(m_Batches[found], corners, s0, t0, s1, t1, colours);
}

// The caller gives the texture and states directly instead of a list entry; both kinds share the
// 32 batches and the 4096-quad limit.
void Renderer2D::AddTexturedQuad(const float corners[4][3], float s0, float t0, float s1, float t1,
                                 const uint32_t colours[4], Texture* texture, Texture* second, uint32_t alphaTest,
                                 uint16_t blendPair, uint16_t depthGroup) {
  if (mu32_QuadCount >= kMaxQuads) return;
  const int32_t found = FindImageBatch(texture, second, alphaTest, blendPair, depthGroup);
  if (found < 0 || m_Batches[found].texture == nullptr || !LockChunk()) return;
  WriteQuad(m_Batches[found], corners, s0, t0, s1, t1, colours);
}

// Stores a glyph record and reserves four vertices in its batch without writing them. The corners
// are worked out in BuildGlyphQuads, so the offset, scale and text transform in force at that time
// apply to all the glyphs gathered.
void Renderer2D::AddGlyph(float x, float y, float depth, float width, float height, uint32_t colour,
                          const float rect[4], const MaterialList* list, uint16_t material, int32_t* cache) {
  if (mu32_QuadCount >= kMaxQuads) return;
  if (mp_Glyphs == nullptr) {
    mp_Glyphs = static_cast<Renderer2DGlyph*>(mem::GetAllocator()->Alloc(sizeof(Renderer2DGlyph) * kMaxQuads));
    if (mp_Glyphs == nullptr) return;
  }
  // The remembered batch saves a search for runs of glyphs from one font. It is checked in full
  // before use, because the table may have been reset or the batch filled since it was stored.
  int32_t found = cache != nullptr ? *cache : -1;
  const uint16_t mode = BatchMode();
  if (found < 0 || found >= static_cast<int32_t>(kMaxBatches) || !m_Batches[found].inUse ||
      m_Batches[found].source != list || m_Batches[found].material != material || m_Batches[found].mode != mode ||
      m_Batches[found].quads >= kQuadsPerBatch) {
    found = FindMaterialBatch(list, material);
    if (cache != nullptr) *cache = found;
  }
  if (found < 0 || m_Batches[found].texture == nullptr || !LockChunk()) return;
  Renderer2DBatch& batch = m_Batches[found];
  Renderer2DGlyph& g = mp_Glyphs[mu32_GlyphCount++];
  // The bottom colour starts as 0, meaning one colour for the whole glyph. Second-pass glyphs are
  // recorded as mode 2 like other anchored ones; the difference is kept in the batch's mode.
  g = Renderer2DGlyph{x, y, depth, colour, 0, width, height, {rect[0], rect[1], rect[2], rect[3]},
                      (batch.index * kQuadsPerBatch + batch.quads) * kRenderer2DVerticesPerQuad,
                      (mu32_ModeFlags & kModeScreen) ? 1u : 2u};
  ++batch.quads;
  ++mu32_QuadCount;
}

// A record is identified by texture and view mask. A repeated call changes its colour and leaves
// its position, so moving an image takes RemoveImages first. New images beyond the tenth are
// ignored.
void Renderer2D::SetImage(const float position[3], const float farCorner[3], Texture* texture, uint32_t colour,
                          uint32_t viewMask) {
  for (uint32_t i = 0; i < mu32_ImageCount; ++i) {
    if (m_Images[i].texture == texture && m_Images[i].viewMask == viewMask) {
      m_Images[i].colour = colour;
      return;
    }
  }
  if (mu32_ImageCount >= kMaxImages) return;
  Renderer2DImage& image = m_Images[mu32_ImageCount++];
  image = Renderer2DImage{{position[0], position[1], position[2]}, {farCorner[0], farCorner[1], farCorner[2]},
                          texture, colour, viewMask};
}

// The last record fills the gap and the index stays put, so the record moved in is checked too.
// Records hold plain pointers that QueueImages reads through, so a texture's images have to be
// removed before the texture goes away.
void Renderer2D::RemoveImages(const Texture* texture) {
  for (uint32_t i = 0; i < mu32_ImageCount;) {
    if (m_Images[i].texture == texture)
      m_Images[i] = m_Images[--mu32_ImageCount];
    else
      ++i;
  }
}

// Writes the vertices reserved by AddGlyph and empties the glyph list. It has to run while the
// chunk is still locked, after the last glyph and before Draw; without mapped vertices the pending
// glyphs are discarded. Both display sizes must be non-zero for anchored glyphs, as they are
// divisors.
void Renderer2D::BuildGlyphQuads(float displayWidth, float displayHeight) {
  if (mp_Glyphs == nullptr || mp_Vertices == nullptr) {
    mu32_GlyphCount = 0;
    return;
  }
  for (uint32_t i = 0; i < mu32_GlyphCount; ++i) {
    const Renderer2DGlyph& g = mp_Glyphs[i];
    Renderer2DVertex* v = mp_Vertices + g.firstVertex;
    float corner[4][3];
    if (g.mode == 1) {
      const float left = g.x + mf_OffsetX, top = g.y + mf_OffsetY;
      const float xs[4] = {left, left, left + g.width, left + g.width};
      const float ys[4] = {top, top + g.height, top + g.height, top};
      for (int k = 0; k < 4; ++k) corner[k][0] = xs[k], corner[k][1] = ys[k], corner[k][2] = g.depth;
    } else {
      // The scale enlarges the glyph's size but not its position, and the screen offset is not
      // applied to anchored glyphs.
      const float width = g.width * mf_GlyphScale, height = g.height * mf_GlyphScale;
      const float xs[4] = {g.x, g.x, g.x + width, g.x + width};
      const float ys[4] = {g.y, g.y + height, g.y + height, g.y};
      // The glyph lies in the transform's first two axes, one display
      // width or height per unit, x and y turned to face the reader.
      for (int k = 0; k < 4; ++k) {
        // On a display 1280 wide, an x of 320 becomes -0.25 along the transform's first axis.
        const mth::Vector3 p = m_TextTransform.TransformPoint({-xs[k] / displayWidth, -ys[k] / displayHeight, 0.0f});
        corner[k][0] = p.x, corner[k][1] = p.y, corner[k][2] = p.z;
      }
    }
    // The rectangle is a glyph record's (left, right, top, bottom): the
    // top corners (first and last) take its top, so a font texture stored
    // top row first draws upright.
    const float uv[4][2] = {{g.rect[0], g.rect[2]}, {g.rect[0], g.rect[3]}, {g.rect[1], g.rect[3]},
                            {g.rect[1], g.rect[2]}};
    // Corners run top left, bottom left, bottom right, top right, so the two middle vertices take
    // the bottom colour and the others the top one, giving a vertical gradient.
    const uint32_t bottom = g.bottomColour != 0 ? g.bottomColour : g.topColour;
    const uint32_t colour[4] = {g.topColour, bottom, bottom, g.topColour};
    for (int k = 0; k < 4; ++k)
      v[k] = Renderer2DVertex{corner[k][0], corner[k][1], corner[k][2], uv[k][0], uv[k][1], colour[k]};
  }
  mu32_GlyphCount = 0;
}

// Turns the image records of one view into quads. The records stay, so an image is queued again on
// each Draw until it is removed.
void Renderer2D::QueueImages(uint32_t viewIndex) {
  // Shifting a 32-bit value by 32 or more is undefined, so a higher view index gets no bit and
  // matches no image.
  const uint32_t bit = viewIndex < 32 ? (1u << viewIndex) : 0;
  for (uint32_t i = 0; i < mu32_ImageCount; ++i) {
    const Renderer2DImage& image = m_Images[i];
    if (!(image.viewMask & bit) || image.texture == nullptr) continue;
    float x1 = image.farCorner[0], y1 = image.farCorner[1];
    // A zero in either coordinate replaces both with the texture's size: a 64 by 32 texture at
    // (10, 20) with far corner (0, 100) ends at (74, 52).
    if (x1 == 0.0f || y1 == 0.0f) {
      x1 = image.position[0] + image.texture->m_width;
      y1 = image.position[1] + image.texture->m_height;
    }
    const float x0 = image.position[0], y0 = image.position[1], z = image.position[2];
    const float corners[4][3] = {{x0, y1, z}, {x0, y0, z}, {x1, y0, z}, {x1, y1, z}};
    const uint32_t colours[4] = {image.colour, image.colour, image.colour, image.colour};
    // The test is left out when neither the texture format nor the colour can make a pixel
    // transparent: the opaque format with an alpha byte of 0xFF.
    const uint32_t alphaTest =
        (image.texture->m_format == kRenderer2DOpaqueFormat && (image.colour >> 24) == 0xFF) ? 0 : 1;
    AddTexturedQuad(corners, 0.0f, 0.0f, 1.0f, 1.0f, colours, image.texture, nullptr, alphaTest,
                    kRenderer2DMaterialBlend, 0);
  }
}

// Reads the renderer's transforms, so it has to come after ApplyState and SetWorldMatrix in Draw.
void Renderer2D::SetupConstants(Renderer& renderer) {
  GraphicsDevice* device = renderer.GetDevice();
  if (device == nullptr) return;
  const TransformBlock& t = renderer.GetTransforms();
  // Rows 0-3 the transposed world-view-projection, 4-7 the transposed
  // world, 8 the eye position.
  float rows[9][4];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      rows[r][c] = t.m_WorldViewProjection.m[c][r];
      rows[4 + r][c] = t.m_World.m[c][r];
    }
  const mth::Vector3 eye = t.m_Camera.GetTranslation();
  rows[8][0] = eye.x, rows[8][1] = eye.y, rows[8][2] = eye.z, rows[8][3] = 1.0f;
  device->SetVertexShaderConstants(0, &rows[0][0], 9);
  if (RenderStateTables* tables = renderer.GetStateTables()) tables->SetCullMode(0, 0);
  if (device->GetD3DDevice() != nullptr) {
    device->GetD3DDevice()->SetRenderState(d3d9::D3DRS_ALPHAREF, 0);
    device->GetD3DDevice()->SetRenderState(d3d9::D3DRS_ALPHAFUNC, kRenderer2DAlphaGreater);
  }
}

// The group is used directly as the index of a depth-stencil state. Draw calls this after the
// material is applied, so these states are the last ones set before the draw call.
void Renderer2D::SetDepthAndAlphaTest(const Renderer& renderer, uint32_t group, uint32_t alphaTest) {
  RenderStateTables* tables = renderer.GetStateTables();
  if (tables == nullptr) return;
  tables->SetDepthStencilStateByIndex(group, 0);
  if (group == kRenderer2DBlendAlphaGroup) tables->SetBlendStateByIndex(kRenderer2DGroupBlendState);
  tables->SetAlphaTestEnable(alphaTest == 1);
}

void Renderer2D::Draw(Renderer* renderer, uint32_t viewIndex, bool screenProjection, bool clearFirst,
                      bool secondPass) {
  // Images are queued before the count is tested, so a view with images and no other quads is
  // still drawn. With no quads at all the clear below is skipped too.
  QueueImages(viewIndex);
  if (mp_Current == nullptr || mu32_QuadCount == 0) {
    Reset();
    return;
  }
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  if (device == nullptr) return;
  if (clearFirst) renderer->Clear(Renderer::kClearDepth | Renderer::kClearStencil, 0);
  // Direct3D can't draw from a vertex buffer that is still locked. Glyph vertices not written by
  // now can no longer be filled in.
  if (mb_Locked) mp_Pool->UnlockVertexChunk(mp_Current);
  mb_Locked = false;
  mp_Vertices = nullptr;
  // Batch 3 starts at index 3 * 768 = 2304, whose indices point at vertex 3 * 512 = 1536, the
  // start of that batch's slice.
  for (uint32_t i = 0; i < mu32_BatchCount; ++i)
    mp_Indices->SetRange(i, IndexRange{m_Batches[i].material, i, i * kRenderer2DIndicesPerBatch,
                                       m_Batches[i].quads * 6});
  if (mp_Format == nullptr && renderer->GetVertexFormats() != nullptr)
    mp_Format = renderer->GetVertexFormats()->Get(kVertexFormat);
  if (mp_Format == nullptr) return;
  device->SetStreamSource(0, mp_Current->mp_Buffer, sizeof(Renderer2DVertex), 0);
  device->SetVertexDeclaration(mp_Format->mp_Declarations[0], kVertexFormat);
  device->SetIndices(mp_Indices->GetChunk(0)->mp_Buffer);

  // The screen projection goes into the pushed state (applying the state
  // sets the matrices it holds); the matrices the draws after this one see
  // are given back once the batches are drawn, whatever the state below
  // holds.
  const TransformBlock savedTransforms = renderer->GetTransforms();
  PassState* state = renderer->PushStateCopy();
  renderer::Viewport& main = renderer->GetViewportState().m_Main;
  renderer::CameraMatrix* camera = &main.m_Camera.m_Camera;
  const uint32_t cameraFlags = camera->mu32_Flags;
  if (screenProjection && state != nullptr) {
    // This flag belongs to the shared main viewport, not to the pushed state, so popping the state
    // would not bring it back; cameraFlags restores it after the loop.
    camera->mu32_Flags &= ~renderer::CameraMatrix::kFlagPerspective;
    mth::Matrix44 projection, projection2;
    ViewportGetProjection(main, projection, projection2, true);
    state->SetView(mth::Matrix44::Identity());
    state->SetProjection(projection, projection2);
  }
  renderer->ApplyState(0, 0);
  // Vertices already hold their final positions, anchored glyphs having gone through the text
  // transform, so the world matrix has to be identity.
  renderer->SetWorldMatrix(mth::Matrix44::Identity());
  SetupConstants(*renderer);
  for (uint32_t i = 0; i < mu32_BatchCount; ++i) {
    const Renderer2DBatch& b = m_Batches[i];
    // Screen-space batches need the screen projection and second-pass batches need the second
    // pass. Mode 2 batches are drawn whichever flags are given.
    if (!b.inUse || b.quads == 0 || (b.mode == 1 && !screenProjection) || (b.mode == 6 && !secondPass)) continue;
    // Without the sprite material there is nothing to shade the quads with.
    if (mp_Material == nullptr) continue;
    mp_Material->SetBatchState(b.texture, b.second, b.alphaTest, b.blendPair);
    mp_Material->ApplyImmediate(renderer->GetContext());
    SetDepthAndAlphaTest(*renderer, b.depthGroup, b.alphaTest);
    const IndexRange& range = mp_Indices->GetRanges()[i];
    // Batch 2 with 5 quads draws 10 triangles from 20 vertices starting at vertex 1024, with the
    // first index 1536.
    device->DrawIndexedPrimitive(0, 0, i * kQuadsPerBatch * kRenderer2DVerticesPerQuad,
                                 b.quads * kRenderer2DVerticesPerQuad, range.mu32_FirstIndex, b.quads * 2);
  }
  if (camera != nullptr) camera->mu32_Flags = cameraFlags;
  renderer->InvalidateState();
  // Popped only if the push succeeded; otherwise a state belonging to someone else would be
  // removed.
  if (state != nullptr) renderer->PopState();
  renderer->RestoreState();
  renderer->GetTransforms() = savedTransforms;
}

// ---- the renderer's 2D renderer and text overlay

bool Renderer::Create2D() {
  // Repeated calls keep the existing 2D renderer. A sprite material left from an earlier call is
  // reused as well.
  if (mp_2D != nullptr) return true;
  // The sprite material draws every batch; without the material class the
  // quads are still gathered but nothing is drawn.
  if (mp_SpriteMaterial == nullptr) {
    if (MaterialTemplateManager* manager = Templates())
      mp_SpriteMaterial = manager->CreateMaterial(Renderer2D::kSpriteMaterialName);
  }
  mp_2D = new (std::nothrow) Renderer2D();
  if (mp_2D == nullptr) return false;
  if (!mp_2D->Init(&m_Context.m_GeometryPool, mp_SpriteMaterial ? mp_SpriteMaterial->AsSpriteBatch() : nullptr)) {
    Destroy2D();
    return false;
  }
  return true;
}

// The 2D renderer holds a borrowed pointer to the sprite material, so it is deleted before the
// material is destroyed.
void Renderer::Destroy2D() {
  delete mp_2D;
  mp_2D = nullptr;
  if (mp_SpriteMaterial != nullptr) mp_SpriteMaterial->Destroy(false);
  mp_SpriteMaterial = nullptr;
}

// Hands the text code the output size, the main camera and the current view's index, with 0 when
// no view is current. The text is added to the same 2D renderer that Draw2D draws.
void Renderer::DrawTextOverlay(uint32_t screenPass, uint32_t secondPass) {
  ScreenText* text = m_Context.mp_ScreenText;
  if (text == nullptr || !text->IsInitialised() || mp_2D == nullptr) return;
  TextOverlayView view;
  const ViewportState& viewports = m_Context.m_Viewports;
  view.mf_DisplayWidth = static_cast<float>(viewports.mu32_OutputWidth);
  view.mf_DisplayHeight = static_cast<float>(viewports.mu32_OutputHeight);
  view.m_Camera = viewports.m_Main.m_Camera.m_Camera.m_Matrix;
  view.mu32_ViewportIndex = mp_CurrentView != nullptr ? mp_CurrentView->mu32_ViewportIndex : 0;
  text->DrawOverlay(*mp_2D, screenPass, secondPass, view);
}

void Renderer::Draw2D(bool screenProjection, bool clearFirst, bool secondPass) {
  if (mp_2D != nullptr) mp_2D->Draw(this, GetViewIndex(), screenProjection, clearFirst, secondPass);
}

void Renderer::SetImage(const float position[3], const float farCorner[3], Texture* texture, uint32_t colour,
                        uint32_t viewMask) {
  if (mp_2D != nullptr) mp_2D->SetImage(position, farCorner, texture, colour, viewMask);
}

void Renderer::ClearImageFlag() {
  if (mp_2D != nullptr) mp_2D->ClearImages();
}

void Renderer::RemoveImages(const Texture* texture) {
  if (mp_2D != nullptr) mp_2D->RemoveImages(texture);
}

}  // namespace zev
