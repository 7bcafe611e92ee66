// The renderer's steps that make and release its internal textures, global
// geometry, vertex declarations and sampler states.
#include <cstring>
#include <new>

#include "core/base/geometrypool.h"
#include "core/base/internalresources.h"
#include "core/base/texture.h"
#include "core/frame/renderer.h"
#include "device/graphicsdevice.h"
#include "device/renderstates.h"
#include "device/vertexdeclaration.h"
#include "kernel/app/log.h"

namespace zev {

namespace {

// Indexed by texture slot, so the entries must stay in the order of the InternalResources slots.
// The kObsoleteMaterial entry only holds its place, since CreateInternalTextures takes another
// branch for that slot.
constexpr uint32_t kSolidColours[InternalResources::kTextureCount] = {
    0xFFFFFFFFu,  // "Internal/White"
    0x00FF8080u,  // "Internal/DefaultNM"
    0x00000000u,  // "Internal/SolidBlack"
    0xFF000000u,  // "Internal/SolidBlack", opaque
    0u,           // "Internal/ObsoleteMat": the checkerboard below
    0xFFFFFFFFu,  // "Internal/MissingLightmap"
};
constexpr uint32_t kCheckerA = 0xFF00FFFFu;  // texels (0,1) and (1,0)
constexpr uint32_t kCheckerB = 0xFFFF00FFu;  // texels (0,0) and (1,1)

using elementtype::kFloat2;
using elementtype::kFloat3;
using elementtype::kFloat4;
using elementtype::kUByte4N;
constexpr uint32_t kUsePosition = elementusage::kPosition;
constexpr uint32_t kUseTexCoord = elementusage::kTexCoord;
constexpr uint32_t kUseColor = elementusage::kColor;

struct DeclarationElement {
  uint32_t offset, type, usage, index;
};
// Only the first count elements are read. The empty initialisers in shorter rows are padding and
// never reach a declaration.
struct DeclarationRow {
  uint32_t count;
  DeclarationElement elements[3];
};
// Each offset is the sum of the sizes before it, all within one stream. In the first row the
// position takes 12 bytes (three floats), so the colour sits at 12, and its 4 bytes put the
// texture coordinate at 16. A changed type means new offsets for the elements after it.
constexpr DeclarationRow kDeclarationRows[InternalResources::kDeclarations] = {
    {3, {{0, kFloat3, kUsePosition, 0}, {12, kUByte4N, kUseColor, 0}, {16, kFloat2, kUseTexCoord, 0}}},
    {2, {{0, kFloat3, kUsePosition, 0}, {12, kUByte4N, kUseColor, 0}, {}}},
    {1, {{0, kFloat3, kUsePosition, 0}, {}, {}}},
    {2, {{0, kFloat3, kUsePosition, 0}, {12, kFloat2, kUseTexCoord, 1}, {}}},
    {2, {{0, kFloat4, kUsePosition, 0}, {16, kFloat2, kUseTexCoord, 0}, {}}},
};

struct SamplerRow {
  uint8_t filter, addressUV, addressW, extra;  // extra 0: the default
};
// The row number is the sampler's index in mp_Samplers, so reordering rows changes which state
// users of an index get. The last row repeats {4, 0, 0} from the second and differs only in its
// extra value.
constexpr SamplerRow kSamplerRows[InternalResources::kSamplers] = {
    {1, 0, 0, 0}, {4, 0, 0, 0}, {6, 0, 0, 0}, {2, 0, 0, 0}, {1, 1, 1, 0}, {4, 1, 1, 0}, {6, 1, 1, 0},
    {1, 4, 4, 0}, {4, 4, 4, 0}, {2, 4, 4, 0}, {1, 2, 2, 0}, {4, 2, 2, 0}, {2, 2, 2, 0}, {4, 0, 0, 3},
};

// The copy is not bounded here, so size must not exceed what the chunk was created with. If the
// lock fails, nothing is written and there is nothing to unlock.
bool FillChunk(GeometryPool& pool, VertexChunk* chunk, const void* data, uint32_t size) {
  void* out = nullptr;
  if (!pool.LockVertexChunk(chunk, &out, false)) return false;
  std::memcpy(out, data, size);
  pool.UnlockVertexChunk(chunk);
  return true;
}

// Makes a chunk holding a single 4-byte colour, written as given without DeviceColour. The white,
// grey and black passed in have equal red and blue bytes, so they read the same in either channel
// order.
VertexChunk* ColourChunk(GeometryPool& pool, uint32_t deviceColour, const char* name) {
  VertexChunk* chunk = pool.CreateVertexChunk(4, name, false);
  if (!chunk) return nullptr;
  chunk->mu8_Flags |= 1;
  FillChunk(pool, chunk, &deviceColour, 4);
  return chunk;
}

}  // namespace

// ---- the renderer's steps

bool Renderer::CreateInternalTextures() {
  InternalResources& r = m_Context.m_Internal;
  bool complete = true;
  for (uint32_t slot = 0; slot < InternalResources::kTextureCount; ++slot) {
    // A filled slot is kept, so a repeated call makes only what is missing and leaks nothing.
    if (r.mp_Textures[slot]) continue;
    if (slot == InternalResources::kObsoleteMaterial) {
      // A checkerboard: a material that no longer exists shows at a glance.
      Texture* checker = CreateSolidTexture(m_Context.GetDevice(), 2, 2, 0, 0, kCheckerB, 1);
      if (checker && checker->m_gfxTexture) {
        void* data = nullptr;
        int32_t pitch = 0;
        if (checker->Lock(&data, &pitch, 0, 0, 0)) {
          auto* row0 = static_cast<uint8_t*>(data);
          const uint32_t a = DeviceColour(kCheckerA);
          // The texture already holds kCheckerB everywhere, so only two texels change. With 4
          // bytes a texel, row0 + 4 is the second texel of the first row, and row0 + pitch is the
          // first of the second row. The pitch is used rather than 8 because a locked row may be
          // padded.
          std::memcpy(row0 + 4, &a, 4);
          std::memcpy(row0 + pitch, &a, 4);
          checker->Unlock();
        }
      }
      r.mp_Textures[slot] = checker;
    } else {
      r.mp_Textures[slot] = CreateSolidTexture(m_Context.GetDevice(), 2, 2, 0, 0, kSolidColours[slot], 1);
    }
    complete = complete && r.mp_Textures[slot] != nullptr;
  }
  return complete;
}

void Renderer::ReleaseInternalTextures() {
  // Made here, never loaded: they go without the preloader.
  for (Texture*& texture : m_Context.m_Internal.mp_Textures) {
    if (texture) texture->Destroy();
    texture = nullptr;
  }
}

bool Renderer::CreateGlobalGeometry() {
  InternalResources& r = m_Context.m_Internal;
  GeometryPool& pool = m_Context.m_GeometryPool;
  if (!r.mp_WhiteColour) r.mp_WhiteColour = ColourChunk(pool, 0xFFFFFFFFu, "Internal/globalGeomWhiteVtxColor");
  if (!r.mp_GreyColour) r.mp_GreyColour = ColourChunk(pool, 0x80808080u, "Internal/globalGeomGreyVtxColor");
  if (!r.mp_BlackColour) r.mp_BlackColour = ColourChunk(pool, 0xFF000000u, "Internal/globalGeomBlackVtxColor");
  // A second pointer to the grey chunk, not a chunk of its own, so it must never be freed
  // separately.
  r.mp_DefaultColour = r.mp_GreyColour;
  constexpr uint32_t kQuads = InternalResources::kExtrusionQuads;
  if (!r.mp_SpriteExtrusion) {
    // Four corners a quad, each two int16_t values, or 4 bytes: 16 bytes a quad, matching the size
    // passed to FillChunk below.
    r.mp_SpriteExtrusion = pool.CreateVertexChunk(kQuads * 4 * 4, "Internal/globalGeomSpriteExtrusion", false);
    if (r.mp_SpriteExtrusion) {
      // The corners run round the edge of the quad, which the index pattern 0, 1, 2 and 0, 2, 3
      // below relies on to split it along one diagonal.
      static constexpr int16_t kCorners[8] = {-1, -1, 1, -1, 1, 1, -1, 1};
      auto* corners = new (std::nothrow) int16_t[kQuads * 8];
      if (corners) {
        for (uint32_t q = 0; q < kQuads; ++q) std::memcpy(corners + 8 * q, kCorners, sizeof kCorners);
        FillChunk(pool, r.mp_SpriteExtrusion, corners, kQuads * 16);
        delete[] corners;
      }
    }
  }
  if (!r.mp_SpriteIndices) {
    auto* streams = new (std::nothrow) IndexStreams(&pool);
    auto* indices = new (std::nothrow) uint16_t[kQuads * 6];
    if (streams && indices && streams->AllocChunkSlots(1)) {
      for (uint32_t q = 0; q < kQuads; ++q) {
        // Each quad owns four consecutive vertices: quad 1 has base 4 and gives 4, 5, 6 and 4, 6,
        // 7. The indices are 16 bits wide, so kExtrusionQuads can be at most 16384 before they
        // wrap.
        const auto base = static_cast<uint16_t>(4 * q);
        const uint16_t quad[6] = {base, static_cast<uint16_t>(base + 1), static_cast<uint16_t>(base + 2),
                                  base, static_cast<uint16_t>(base + 2), static_cast<uint16_t>(base + 3)};
        std::memcpy(indices + 6 * q, quad, sizeof quad);
      }
      if (streams->CreateChunk(0, kQuads * 6, 2, indices, 0, false)) {
        r.mp_SpriteIndices = streams;
        // Ownership has passed to mp_SpriteIndices, and clearing the local keeps the delete below
        // from destroying it. On every failing path the local is still set or null, and the same
        // delete cleans up.
        streams = nullptr;
      }
    }
    delete streams;
    delete[] indices;
  }
  return r.mp_WhiteColour && r.mp_GreyColour && r.mp_BlackColour && r.mp_SpriteExtrusion && r.mp_SpriteIndices;
}

void Renderer::FreeGlobalGeometry() {
  InternalResources& r = m_Context.m_Internal;
  // mp_DefaultColour is left out of this list because it shares the grey chunk, which would
  // otherwise be freed twice. It is cleared afterwards so that it doesn't dangle.
  for (VertexChunk** chunk : {&r.mp_WhiteColour, &r.mp_GreyColour, &r.mp_BlackColour, &r.mp_SpriteExtrusion}) {
    m_Context.m_GeometryPool.FreeVertexChunk(*chunk);
    *chunk = nullptr;
  }
  r.mp_DefaultColour = nullptr;
  delete r.mp_SpriteIndices;
  r.mp_SpriteIndices = nullptr;
}

bool Renderer::CreateVertexDeclarations() {
  bool complete = true;
  for (uint32_t i = 0; i < InternalResources::kDeclarations; ++i) {
    // A reference to the slot itself, so the assignment below stores the new declaration straight
    // into the shared resources.
    VertexDeclaration*& declaration = m_Context.m_Internal.mp_Declarations[i];
    if (declaration) continue;
    declaration = new (std::nothrow) VertexDeclaration();
    if (!declaration) {
      complete = false;
      continue;
    }
    const DeclarationRow& row = kDeclarationRows[i];
    for (uint32_t e = 0; e < row.count; ++e) {
      const DeclarationElement& el = row.elements[e];
      declaration->AddElement(0, el.offset, el.type, el.usage, el.index);
    }
    // Build stands on the left of && so that it runs even after an earlier declaration has failed.
    // Swapping the operands would skip it once complete is false.
    complete = declaration->Build(m_Context.mp_Device) && complete;
  }
  return complete;
}

void Renderer::DestroyVertexDeclarations() {
  for (VertexDeclaration*& declaration : m_Context.m_Internal.mp_Declarations) {
    delete declaration;
    declaration = nullptr;
  }
}

bool Renderer::CreateStateObjects() {
  if (!m_Context.mp_Device) return false;
  bool complete = true;
  for (uint32_t i = 0; i < InternalResources::kSamplers; ++i) {
    // Samplers already held are kept, while a slot left null by a failed request is tried again on
    // the next call.
    if (m_Context.m_Internal.mp_Samplers[i]) continue;
    const SamplerRow& row = kSamplerRows[i];
    SamplerStateDesc desc;
    desc.mu8_Filter = row.filter;
    desc.mu8_AddressU = row.addressUV;
    desc.mu8_AddressV = row.addressUV;
    desc.mu8_AddressW = row.addressW;
    if (row.extra) desc.mu8_Extra = row.extra;
    m_Context.m_Internal.mp_Samplers[i] = m_Context.mp_Device->SamplerStateFor(desc);
    complete = complete && m_Context.m_Internal.mp_Samplers[i] != nullptr;
  }
  return complete;
}

void Renderer::ReleaseStateObjects() {
  // These states were obtained from the device through SamplerStateFor, not with new, so they are
  // given up through DropState instead of being deleted like the vertex declarations.
  for (SamplerState*& sampler : m_Context.m_Internal.mp_Samplers) DropState(sampler);
}

}  // namespace zev
