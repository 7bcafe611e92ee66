// Render-target sets and their binding, clears, the full-screen quad, the
// primitive draw, the depth copy, hardware instancing and target read-back.
#include <cmath>
#include <cstring>
#include <new>

#include "device/gfxbuffers.h"
#include "device/gfxtexture.h"
#include "device/graphicsdevice.h"
#include "device/vertexdeclaration.h"

namespace zev {

using namespace d3d9;

namespace {

constexpr D3DRENDERSTATETYPE kSrgbWriteEnable = 194;  // D3DRS_SRGBWRITEENABLE
// Slots 0 to 3 are colour targets; this number stands for the depth target in BindTarget.
constexpr uint32_t kDepthSlot = 8;

// A 1280 by 720 texture gives about 1.78. A height of 0 gives 0 instead of a division by zero.
float AspectOf(const GfxTexture* texture) {
  const uint32_t height = texture->m_Desc.mu16_Height;
  return height ? static_cast<float>(texture->m_Desc.mu16_Width) / static_cast<float>(height) : 0.0f;
}

// A binding record keeps the level in its low 16 bits and the face above.
uint32_t PackLevel(uint32_t level, uint32_t face) { return (level & 0xFFFF) | ((face & 0xFF) << 16); }

// Depth lives in record 0 and colour slot n in record n + 1, so slot 3 uses the last of the five.
// The slot is not checked here; callers must pass 0 to 3 or kDepthSlot.
GraphicsDevice::RenderTargetRecord& RecordOf(GraphicsDevice::RenderTargetRecord (&cache)[5], uint32_t slot) {
  return cache[slot == kDepthSlot ? 0 : slot + 1];
}

}  // namespace

// ---- the set

void RenderTargetSet::SetColorTarget(uint32_t index, GfxTexture* texture, uint32_t level, uint32_t face) {
  // An index past the fourth target leaves the set unchanged.
  if (index >= 4) return;
  m_Color[index] = Entry{texture, static_cast<uint16_t>(level), static_cast<uint8_t>(face)};
  // Setting target 0 starts the colour list afresh and empties targets 1 to 3, so it has to be set
  // before them. A null texture leaves the list empty with a count of 0.
  if (index == 0) {
    mu8_ColorCount = texture ? 1 : 0;
    for (uint32_t i = mu8_ColorCount; i < 4; ++i) m_Color[i] = Entry{};
  } else if (texture && index >= mu8_ColorCount) {
    // The count is the highest used index plus one: setting target 2 straight after target 0 gives
    // 3, with an empty entry at 1.
    mu8_ColorCount = static_cast<uint8_t>(index + 1);
  }
  // The aspect follows the texture set last, whether colour or depth.
  if (texture) mf_Aspect = AspectOf(texture);
}

void RenderTargetSet::SetDepthTarget(GfxTexture* texture) {
  mp_Depth = texture;
  if (texture) mf_Aspect = AspectOf(texture);
}

// The flag makes SetRenderTargets use this viewport instead of one worked out from the target
// size.
void RenderTargetSet::SetViewport(const Viewport& viewport) {
  m_Viewport = viewport;
  mu8_Flags |= kHasViewport;
}

void RenderTargetSet::SetScissor(const uint16_t rect[4]) {
  std::memcpy(m_Scissor, rect, sizeof(m_Scissor));
  mu8_Flags |= kHasScissor;
}

// Colour target 0 decides, then the depth target, and with neither the result is 0. This is the
// size of the top level, even when the entry names a smaller one.
uint32_t RenderTargetSet::GetWidth() const {
  if (m_Color[0].mp_Texture) return m_Color[0].mp_Texture->m_Desc.mu16_Width;
  return mp_Depth ? mp_Depth->m_Desc.mu16_Width : 0;
}

uint32_t RenderTargetSet::GetHeight() const {
  if (m_Color[0].mp_Texture) return m_Color[0].mp_Texture->m_Desc.mu16_Height;
  return mp_Depth ? mp_Depth->m_Desc.mu16_Height : 0;
}

// ---- default targets

bool GraphicsDevice::CreateDefaultRenderTargets() {
  if (!m_pDevice) return false;
  // The old targets go first, so calling this again does not leave their wrappers behind. A
  // failure further down therefore does not bring the previous set back.
  DropDefaultRenderTargets();
  IDirect3DSurface9* back = nullptr;
  if (FAILED(m_pDevice->GetBackBuffer(0, 0, 0, &back))) return false;
  // The reference from GetBackBuffer passes to the wrapper; it is released here just when wrapping
  // fails.
  GfxRenderSurface* colour = GfxRenderSurface::WrapSurface(back, this);
  if (!colour) {
    back->Release();
    return false;
  }
  // The back buffer is written in gamma space: it converts when the device
  // renders in linear space.
  colour->m_Desc.mu32_Flags |= TextureDesc::kSRGBLinear;
  // SetRenderTargets tests this copy of the flags when it decides on sRGB writes, so the bit in
  // the descriptor alone would have no effect there.
  colour->mu32_Flags |= TextureDesc::kSRGBLinear;
  m_DefaultSet.SetColorTarget(0, colour, 0, 0);
  GfxTexture* depth = nullptr;
  // With an automatic depth buffer the device's own surface is wrapped; otherwise a depth texture
  // of the requested size is created.
  if (m_PresentParams.EnableAutoDepthStencil) {
    IDirect3DSurface9* surface = nullptr;
    if (SUCCEEDED(m_pDevice->GetDepthStencilSurface(&surface))) {
      depth = GfxRenderSurface::WrapSurface(surface, this);
      if (!depth) surface->Release();
    }
  } else {
    const TextureDesc desc =
        TextureDesc::Make(TextureDesc::kRenderTarget | TextureDesc::kDepth, static_cast<uint16_t>(mu32_RequestedWidth),
                          static_cast<uint16_t>(mu32_RequestedHeight), m_Params.mu32_DepthFormat, 1);
    depth = CreateTexture(desc);
    // A depth texture without a surface cannot serve as a target and counts as a failure.
    if (depth && !depth->GetSurface()) {
      depth->Release();
      depth = nullptr;
    }
  }
  if (!depth) return false;
  m_DefaultSet.SetDepthTarget(depth);
  return true;
}

void GraphicsDevice::DropDefaultRenderTargets() {
  // The pointers are copied out before the set is reset, because the loop still needs them.
  GfxTexture* targets[2] = {m_DefaultSet.mp_Depth, m_DefaultSet.m_Color[0].mp_Texture};
  m_DefaultSet = RenderTargetSet();
  for (GfxTexture* target : targets) {
    if (!target) continue;
    for (RenderTargetRecord& record : m_RenderTargetCache) {
      // BindTarget compares against these records and calls into the texture they hold, so a
      // record must not outlive the reference released below.
      if (record.m_pBound == target) record = RenderTargetRecord{nullptr, 0};
    }
    target->Release();
  }
}

// ---- binding

uint32_t GraphicsDevice::BindTarget(uint32_t slot, GfxTexture* texture, uint32_t level, uint32_t face) {
  // Returns 0 on failure and nonzero on success. A null texture unbinds the slot, except for slot
  // 0, where the old target stays bound and 1 is returned because Direct3D 9 does not accept null
  // there.
  if (slot > 3 && slot != kDepthSlot) return 0;
  RenderTargetRecord& record = RecordOf(m_RenderTargetCache, slot);
  auto* held = static_cast<GfxTexture*>(record.m_pBound);
  // The call is skipped when texture, level and face match the record and the texture still
  // carries its bound mark. If the mark has been cleared meanwhile, the target is bound again.
  // Level 2 of face 3 is recorded as 0x30002.
  if (held == texture && record.mu32_Level == PackLevel(level, face) &&
      (!texture || (texture->mu16_StageMask2 & GfxTexture::kBoundAsTarget))) {
    return 1;
  }
  if (texture) {
    const uint32_t result = texture->BindAsRenderTarget(slot, level, face);
    // A failed bind leaves the record and the previous texture's mark as they were.
    if (!result) return 0;
    // When the same texture is bound with another level or face, its mark has to stay.
    if (held && held != texture) held->ClearBoundAsTarget();
    record = RenderTargetRecord{texture, PackLevel(level, face)};
    return result;
  }
  // Colour target 0 is never unbound.
  if (slot == 0) return 1;
  if (held) held->ClearBoundAsTarget();
  record = RenderTargetRecord{nullptr, 0};
  const HRESULT result =
      slot == kDepthSlot ? m_pDevice->SetDepthStencilSurface(nullptr) : m_pDevice->SetRenderTarget(slot, nullptr);
  return SUCCEEDED(result) ? 1 : 0;
}

// Binds depth, then colours, then sets everything that depends on the targets: viewport, scissor,
// sRGB writes and half-texel offsets. Null selects the default set. If depth cannot be bound, the
// colour targets are not bound either, but the remaining steps still run.
void GraphicsDevice::SetRenderTargets(const RenderTargetSet* given, uint32_t) {
  if (!m_pDevice) return;
  // A copy: the set given may be the current set itself.
  const RenderTargetSet set = given ? *given : m_DefaultSet;
  const uint32_t depthBound = BindTarget(kDepthSlot, set.mp_Depth, 0, 0);
  // Targets 1 to 3 are emptied first, so nothing from a larger earlier set stays bound. Clearing
  // the records also makes BindTarget treat these slots as new below.
  for (uint32_t slot = 1; slot < 4; ++slot) {
    RenderTargetRecord& record = RecordOf(m_RenderTargetCache, slot);
    if (!record.m_pBound) continue;
    static_cast<GfxTexture*>(record.m_pBound)->ClearBoundAsTarget();
    record = RenderTargetRecord{nullptr, 0};
    m_pDevice->SetRenderTarget(slot, nullptr);
  }
  if (depthBound) {
    for (uint32_t i = 0; i < set.mu8_ColorCount && i < 4; ++i) {
      const RenderTargetSet::Entry& entry = set.m_Color[i];
      // A plain 2D texture has no faces, so whatever face the entry holds is replaced by 0.
      const uint32_t face = entry.mp_Texture && entry.mp_Texture->mu8_Kind == kGfxTexture2D ? 0 : entry.mu8_Face;
      BindTarget(i, entry.mp_Texture, entry.mu16_Level, face);
    }
  }
  const uint32_t width = set.GetWidth(), height = set.GetHeight();
  // Direct3D 9 resets viewport and scissor when target 0 changes, so both are set after the
  // binding.
  if (set.mu8_Flags & RenderTargetSet::kHasViewport) {
    SetViewport(set.m_Viewport);
  } else {
    // The bound level and the high four bits of mu8_Split each halve the size: level 1 with a
    // split nibble of 1 shifts by 2, turning 1280 by 720 into 320 by 180.
    const uint32_t shift = set.m_Color[0].mu16_Level + (set.mu8_Split >> 4);
    SetViewport(Viewport{0, 0, static_cast<uint16_t>(width >> shift), static_cast<uint16_t>(height >> shift), 0.0f,
                         1.0f});
  }
  SetScissor((set.mu8_Flags & RenderTargetSet::kHasScissor) ? 1 : 0, set.m_Scissor);
  uint32_t srgbMask = TextureDesc::kSRGB;
  // Textures marked kSRGBLinear convert on write just when the device is in linear space; kSRGB
  // ones do so in either case.
  if (mu32_DeviceFlags & kLinearSpace) srgbMask |= TextureDesc::kSRGBLinear;
  uint32_t srgb = 0;
  // The render state covers the targets together, so one matching texture turns it on.
  for (uint32_t i = 0; i < set.mu8_ColorCount && i < 4; ++i) {
    if (set.m_Color[i].mp_Texture && (set.m_Color[i].mp_Texture->mu32_Flags & srgbMask)) srgb = 1;
  }
  m_pDevice->SetRenderState(kSrgbWriteEnable, srgb);
  // Half a texel in texture coordinates, 0.5 / 1280 for a width of 1280, read by
  // DrawQuadWithConstants. Without a target it is 0.
  mf_HalfTexelX = width ? 0.5f / static_cast<float>(width) : 0.0f;
  mf_HalfTexelY = height ? 0.5f / static_cast<float>(height) : 0.0f;
  m_CurrentSet = set;
  // No target is read while it is written.
  for (uint32_t i = 0; i < set.mu8_ColorCount && i < 4; ++i) {
    if (set.m_Color[i].mp_Texture) set.m_Color[i].mp_Texture->Unbind();
  }
  if (set.mp_Depth) set.mp_Depth->Unbind();
}

void GraphicsDevice::BindDefaultTargetWithoutDepth() {
  // The change is made on a scratch copy, so the default set keeps its depth target.
  m_ScratchSet = m_DefaultSet;
  m_ScratchSet.mp_Depth = nullptr;
  SetRenderTargets(&m_ScratchSet);
}

// ---- clears

void GraphicsDevice::Clear(uint32_t flags, const uint32_t colors[4], float depth, uint32_t stencil) {
  // Bits 0 to 3 of flags choose colour targets, 0x10 depth and 0x20 stencil. The device clear
  // fills the bound colour targets with one colour, so a partial clear binds a reduced set for a
  // while, and differing colours go through ClearWithColors.
  if (!m_pDevice) return;
  // A copy is needed because SetRenderTargets overwrites m_CurrentSet.
  const RenderTargetSet saved = m_CurrentSet;
  bool clearColour = false, partial = false, differ = false;
  // The colour of each target cleared, in the order the targets are bound
  // for the clear: target i of a packed set takes the colour of the slot it
  // came from, and only those colours decide whether they differ.
  uint32_t packed[4] = {colors[0], colors[1], colors[2], colors[3]};
  // With at most one colour target and all four bits given, the current binding already fits and
  // nothing is rebound.
  if (saved.mu8_ColorCount <= 1 && (flags & 0xF) == 0xF) {
    clearColour = true;
  } else if (flags & 0xF) {
    // Starting from a copy keeps the depth target and viewport, so depth and stencil can be
    // cleared in the same pass.
    RenderTargetSet part = saved;
    part.mu8_ColorCount = 0;
    for (RenderTargetSet::Entry& entry : part.m_Color) entry = RenderTargetSet::Entry{};
    for (uint32_t i = 0; i < saved.mu8_ColorCount && i < 4; ++i) {
      if (!(flags & (1u << i))) continue;
      // Chosen targets move together: flags 0x5 on three targets binds 0 and 2 as slots 0 and 1,
      // with colors[0] and colors[2] in packed.
      packed[part.mu8_ColorCount] = colors[i];
      part.m_Color[part.mu8_ColorCount++] = saved.m_Color[i];
    }
    for (uint32_t i = 1; i < part.mu8_ColorCount; ++i) differ = differ || packed[i] != packed[0];
    SetRenderTargets(&part);
    partial = clearColour = true;
  }
  DWORD d3dFlags = clearColour ? D3DCLEAR_TARGET : 0;
  if (flags & 0x10) d3dFlags |= D3DCLEAR_ZBUFFER;
  // Direct3D fails a clear that asks for stencil when the depth format has none, so the flag is
  // passed on just for formats that have it.
  if ((flags & 0x20) && saved.mp_Depth && TextureFormat::HasStencil(saved.mp_Depth->m_Desc.FormatKind())) {
    d3dFlags |= D3DCLEAR_STENCIL;
  }
  if (differ && clearColour) {
    ClearWithColors(packed[0], packed[1], packed[2], packed[3]);
    // The colours are done, so the device clear below has depth and stencil left at most.
    d3dFlags &= ~D3DCLEAR_TARGET;
  }
  if (d3dFlags) {
    // The engine colour holds its bytes as R, G, B, A; Direct3D's as B, G, R, A.
    const uint32_t c = packed[0];
    // Swaps the lowest and third bytes and keeps the other two: 0xFF112233 becomes 0xFF332211.
    const D3DCOLOR colour = (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
    m_pDevice->Clear(0, nullptr, d3dFlags, colour, depth, stencil);
  }
  if (partial) SetRenderTargets(&saved);
}

// ---- quads and primitives

bool GraphicsDevice::CreateQuadGeometry() {
  // Two layouts are built: one for the quad's vertex buffer, with elements at 0 and 12, and one
  // for DrawQuadUP, with elements at 0 and 8. They must agree with the strides of 20 and 16 bytes
  // used when drawing.
  if (!m_pQuadVertexDeclaration) {
    m_pQuadVertexDeclaration = new (std::nothrow) VertexDeclaration();
    if (!m_pQuadVertexDeclaration || !m_pQuadVertexDeclaration->AddElement(0, 0, 3, 1, 0) ||
        !m_pQuadVertexDeclaration->AddElement(0, 12, 2, 6, 0) || !m_pQuadVertexDeclaration->Build(this)) {
      return false;
    }
  }
  if (!m_pQuadDeclaration) {
    m_pQuadDeclaration = new (std::nothrow) VertexDeclaration();
    if (!m_pQuadDeclaration || !m_pQuadDeclaration->AddElement(0, 0, 2, 1, 0) ||
        !m_pQuadDeclaration->AddElement(0, 8, 2, 6, 0) || !m_pQuadDeclaration->Build(this)) {
      return false;
    }
  }
  return true;
}

void GraphicsDevice::BindQuadGeometry() {
  if (m_pVertexDeclaration != m_pQuadVertexDeclaration && m_pQuadVertexDeclaration) {
    m_pDevice->SetVertexDeclaration(m_pQuadVertexDeclaration->m_pD3DDeclaration);
    m_pVertexDeclaration = m_pQuadVertexDeclaration;
  }
  SetStreamSource(0, m_pQuadBuffer, 20, 0);
  // Stream frequencies left from an instanced draw would otherwise apply to the quad as well.
  if (mu32_InstanceCount) ResetInstancing();
}

// Draws four vertices from the start of stream 0 as a strip of two triangles, so BindQuadGeometry
// has to come first.
void GraphicsDevice::DrawQuad() {
  FlushSRGBSamplerStates();
  m_pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
}

void GraphicsDevice::DrawQuadWithConstants() {
  // Three registers of four floats. The last two values of the second register are the negative
  // half-texel offsets of the current targets, so SetRenderTargets must have run for the right
  // size.
  const float constants[12] = {1, 1, 0, 0, 1, 1, -mf_HalfTexelX, -mf_HalfTexelY, 0.5f, 1, 0, 0};
  SetVertexShaderConstants(mu32_QuadRegister, constants, 3);
  mu32_LastStagedFirst = mu32_QuadRegister;
  mu32_LastStagedCount = 3;
  DrawQuad();
}

// Takes four vertices of four floats, position then texture coordinate, 16 bytes each. Null draws
// the full screen, with the bottom left corner (-1, -1) at (0, 1) and the top left at (0, 0).
void GraphicsDevice::DrawQuadUP(const float* vertices) {
  if (mu32_InstanceCount) ResetInstancing();
  if (m_pVertexDeclaration != m_pQuadDeclaration && m_pQuadDeclaration) {
    m_pDevice->SetVertexDeclaration(m_pQuadDeclaration->m_pD3DDeclaration);
    m_pVertexDeclaration = m_pQuadDeclaration;
  }
  FlushSRGBSamplerStates();
  // A draw from user memory leaves stream 0 unbound.
  m_Streams[0] = StreamShadow{nullptr, 0, 0, 0};
  static constexpr float kVertices[16] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
  m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices != nullptr ? vertices : kVertices, 16);
}

namespace {
// The kinds are numbered differently from Direct3D's types, so they cannot simply be cast.
D3DPRIMITIVETYPE PrimitiveTypeOfKind(uint32_t kind) {
  switch (kind) {
    case 0: return D3DPT_TRIANGLELIST;
    case 1: return D3DPT_LINELIST;
    case 3: return D3DPT_POINTLIST;
    case 4: return D3DPT_TRIANGLESTRIP;
    case 5: return D3DPT_LINESTRIP;
    case 7: return D3DPT_TRIANGLEFAN;
    default: return static_cast<D3DPRIMITIVETYPE>(0x7FFFFFFF);  // kinds 2 and 6 have no Direct3D type
  }
}
}  // namespace

void GraphicsDevice::DrawPrimitive(uint32_t kind, uint32_t startVertex, uint32_t primitiveCount) {
  FlushSRGBSamplerStates();
  m_pDevice->DrawPrimitive(PrimitiveTypeOfKind(kind), startVertex, primitiveCount);
}

void GraphicsDevice::DrawIndexedPrimitive(uint32_t kind, int32_t baseVertex, uint32_t minIndex, uint32_t vertexCount,
                                          uint32_t startIndex, uint32_t primitiveCount) {
  FlushSRGBSamplerStates();
  m_pDevice->DrawIndexedPrimitive(PrimitiveTypeOfKind(kind), baseVertex, minIndex, vertexCount, startIndex,
                                  primitiveCount);
}

void GraphicsDevice::SetIndices(DeviceIndexBuffer* buffer) {
  // Compares with the buffer bound last, so m_pIndexBuffer must match what the device holds or a
  // needed call would be skipped.
  if (buffer == m_pIndexBuffer) return;
  m_pDevice->SetIndices(buffer ? buffer->Buffer() : nullptr);
  m_pIndexBuffer = buffer;
}

void GraphicsDevice::SetVertexDeclaration(VertexDeclaration* declaration, uint32_t word) {
  // For a declaration that is already bound, word is not stored either.
  if (declaration == m_pVertexDeclaration) return;
  m_pDevice->SetVertexDeclaration(declaration ? declaration->m_pD3DDeclaration : nullptr);
  m_pVertexDeclaration = declaration;
  mu32_DeclarationAux = word;
}

void GraphicsDevice::CopyDepthFromTexture(GfxTexture* texture) { CopyDepthWith(&m_ZCopyBinding, texture); }

bool GraphicsDevice::CopyLinearDepthFromTexture(GfxTexture* texture, float nearPlane, float farPlane) {
  if (!m_pDevice || !(m_ZCopyLinearBinding.mu32_Flags & ShaderBinding::kBound)) return false;
  // The tests are written in negated form so that NaN fails them too. Near must be above 0, far
  // beyond near and finite: 0.1 and 1000 pass, equal planes do not.
  if (!(nearPlane > 0.0f) || !(farPlane > nearPlane) || !std::isfinite(farPlane)) return false;
  const float range[4] = {nearPlane, farPlane, 0.0f, 0.0f};
  // The shader gets near in x and far in y of register 0; they have to be in place before
  // CopyDepthWith draws.
  SetPixelShaderConstants(0, range, 1);
  CopyDepthWith(&m_ZCopyLinearBinding, texture);
  return true;
}

// Draws a full-screen quad that writes depth and no colour into the bound depth target. The states
// are set straight on the device for this one draw, and afterwards the sampler, depth-stencil and
// colour mask settings are put back from the device's own records.
void GraphicsDevice::CopyDepthWith(ShaderBinding* binding, GfxTexture* texture) {
  SetTexture(0, texture);
  BindShaderPair(binding);
  m_pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  m_pDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  // Point sampling keeps neighbouring depths from being averaged into values that belong to no
  // surface.
  m_pDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  m_pDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  // Direct3D 9 writes no depth while the depth test is off, so the test stays on and its compare
  // is set to "always".
  m_pDevice->SetRenderState(D3DRS_ZENABLE, TRUE);
  m_pDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  m_pDevice->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  DrawQuadUP();
  if (m_pPixelSamplerObject[0]) ApplySamplerState(0, m_pPixelSamplerObject[0]);
  if (m_pDepthStencilState) ApplyDepthStencilState(m_pDepthStencilState);
  // Target 0's write mask: the shadow's low four bits (the bits above are
  // the masks of targets 1 to 3, which have render states of their own).
  m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, m_BlendShadow.mu32_Word1 & 0xF);
}

// ---- instancing

void GraphicsDevice::BeginInstancing() {
  // The instance stream, buffer, stride, offset and count must be set beforehand. With instance
  // stream 1 and a count of 50, stream 0 is repeated 50 times and stream 1 advances once per
  // instance.
  SetStreamSource(mu32_InstanceStream, mp_InstanceBuffer, mu32_InstanceStride, mu32_InstanceOffset);
  m_pDevice->SetStreamSourceFreq(mu32_InstanceStream, D3DSTREAMSOURCE_INSTANCEDATA | 1);
  for (uint32_t stream = 0; stream < mu32_InstanceStream; ++stream) {
    m_pDevice->SetStreamSourceFreq(stream, D3DSTREAMSOURCE_INDEXEDDATA | mu32_InstanceCount);
  }
}

void GraphicsDevice::ResetStreamFrequenciesAbove(uint32_t stream) {
  // Nothing happens when stream is the instance stream or lies above it. The instance count is
  // kept, so instancing still counts as on.
  for (uint32_t s = stream + 1; s <= mu32_InstanceStream; ++s) m_pDevice->SetStreamSourceFreq(s, 1);
}

void GraphicsDevice::ResetInstancing() {
  if (!mu32_InstanceCount) return;
  // Covers the instance stream and those below it, the same ones BeginInstancing changed, so
  // mu32_InstanceStream must still hold the value used there. A frequency of 1 is the normal
  // setting.
  for (uint32_t s = 0; s <= mu32_InstanceStream; ++s) m_pDevice->SetStreamSourceFreq(s, 1);
  // A count of 0 marks instancing as off, and a second call returns at once.
  mu32_InstanceCount = 0;
}

// ---- read-back

uint32_t GraphicsDevice::ReadRenderTarget(GfxTexture* source, GfxTexture* destination, uint32_t face, uint32_t) {
  // Copies the top level of source into destination and returns 1 on success, 0 otherwise.
  if (!source || !destination || !m_pDevice) return 0;
  IDirect3DSurface9* from = nullptr;
  if (source->mu8_Kind == kGfxCubeTexture) {
    auto* cube = static_cast<IDirect3DCubeTexture9*>(source->Texture());
    // A face above 5 is replaced by a value that names no face, so the lookup fails and 0 is
    // returned.
    if (!cube || FAILED(cube->GetCubeMapSurface(face <= 5 ? face : D3DCUBEMAP_FACE_FORCE_DWORD, 0, &from))) return 0;
  } else {
    from = source->GetSurface();
    // GetCubeMapSurface hands out a reference and GetSurface is treated as not doing so; adding
    // one here lets both paths share the Release below.
    if (from) from->AddRef();
  }
  IDirect3DSurface9* to = destination->GetSurface();
  // GetRenderTargetData needs a destination in system memory with the same size and format as the
  // source.
  const bool copied = from && to && SUCCEEDED(m_pDevice->GetRenderTargetData(from, to));
  if (from) from->Release();
  return copied ? 1 : 0;
}

}  // namespace zev
