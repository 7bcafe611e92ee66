/*
 * Keeps a fixed stack of pass descriptions and turns the top one into device bindings and shader
 * matrices. The setters of PassState only record values; ApplyPassState later sends targets and
 * clip planes to the device and loads the transform block. The kApplied flag links the two steps:
 * it suppresses repeated binding, and the setters leave it alone, so a state changed after it was
 * applied must be invalidated before applying it again has an effect.
 */
#include "core/base/passstate.h"

#include <cstring>

#include "core/base/texture.h"
#include "device/gfxtexture.h"
#include "kernel/app/log.h"

namespace zev {

TransformBlock::TransformBlock() {
  m_Projection.SetIdentity();
  m_View.SetIdentity();
  m_Camera.SetIdentity();
  m_World.SetIdentity();
  m_ViewProjection.SetIdentity();
  m_WorldViewProjection.SetIdentity();
  m_Projection2.SetIdentity();
}

void TransformBlock::SetProjection(const mth::Matrix44& projection, const mth::Matrix44& projection2) {
  m_Projection.Copy(projection);
  m_Projection2.Copy(projection2);
}

void TransformBlock::SetView(const mth::Matrix44& view) {
  m_View.Copy(view);
  m_Camera.SetInverseRigid(m_View);
}

void TransformBlock::SetWorldMatrix(const mth::Matrix44& world) {
  m_World.Copy(world);
  // Uses the view-projection as it stands, so UpdateViewProjection has to run first. A later
  // change of view or projection leaves this product stale until the world matrix is set again.
  mth::Matrix44::MultiplySSE(m_WorldViewProjection, m_World, m_ViewProjection);
}

void TransformBlock::UpdateViewProjection() { m_ViewProjection.Multiply(m_View, m_Projection); }

// ---- PassState

void PassState::Reset() {
  m_Targets = RenderTargetSet{};
  // Dropping kHasProjection and kHasView is what retires the matrices: the old values stay in the
  // entry but are no longer loaded.
  mu16_Flags = kFresh;
  mu8_ClipPlaneCount = 0;
  mu8_DrawFlags = 0;
  mu8_DeclarationSlot = 0;
  mp_Color[0] = nullptr;
  mp_Depth = nullptr;
}

void PassState::SetColourTarget(uint32_t index, Texture* texture, uint32_t level, uint32_t face) {
  if (index >= 4) return;
  mp_Color[index] = texture;
  m_Targets.SetColorTarget(index, texture ? texture->m_gfxTexture : nullptr, level, face);
}

void PassState::SetDepthTarget(Texture* texture) {
  mp_Depth = texture;
  m_Targets.SetDepthTarget(texture ? texture->m_gfxTexture : nullptr);
}

void PassState::SetProjection(const mth::Matrix44& projection, const mth::Matrix44& projection2) {
  m_Projection.Copy(projection);
  m_Projection2.Copy(projection2);
  mu16_Flags |= kHasProjection;
}

void PassState::SetView(const mth::Matrix44& view) {
  m_View.Copy(view);
  mu16_Flags |= kHasView;
}

void PassState::SetScissor(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  // The corners become origin and size: (100, 50)-(740, 410) is stored as 100, 50, 640, 360. The
  // second corner must not lie before the first, or the unsigned size wraps.
  const uint16_t rect[4] = {static_cast<uint16_t>(x0), static_cast<uint16_t>(y0), static_cast<uint16_t>(x1 - x0),
                            static_cast<uint16_t>(y1 - y0)};
  m_Targets.SetScissor(rect);
}

void PassState::SetViewport(uint32_t x, uint32_t y, uint32_t width, uint32_t height, float minZ, float maxZ) {
  m_Targets.SetViewport(Viewport{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(width),
                                 static_cast<uint16_t>(height), minZ, maxZ});
}

void PassState::SetSplit(uint32_t index, uint32_t count) {
  // Index in the low four bits, count in the high four: index 1 with count 4 gives 0x41. Higher
  // bits of either are dropped.
  m_Targets.mu8_Split = static_cast<uint8_t>((index & 0xF) | ((count & 0xF) << 4));
}

void PassState::SetClipPlane(uint32_t index, const float plane[4]) {
  if (index >= kMaxClipPlanes) return;
  std::memcpy(mf_ClipPlanes[index], plane, sizeof(mf_ClipPlanes[index]));
  // Planes are enabled as a run from 0, so setting only plane 2 gives a count of 3 and also
  // enables whatever planes 0 and 1 hold.
  if (mu8_ClipPlaneCount <= index) mu8_ClipPlaneCount = static_cast<uint8_t>(index + 1);
}

void ApplyPassState(PassState& state, GraphicsDevice* device, TransformBlock& transforms) {
  // An applied state skips its matrices too, not just the bindings; ApplyMatrices reloads them
  // without regard to the flag.
  if (state.mu16_Flags & PassState::kApplied) return;
  state.mu16_Flags |= PassState::kApplied;
  if (device) {
    device->SetRenderTargets(&state.m_Targets);
    const uint32_t count = state.mu8_ClipPlaneCount > PassState::kMaxClipPlanes ? PassState::kMaxClipPlanes
                                                                                 : state.mu8_ClipPlaneCount;
    // A count of 3 gives the mask 7; a count of 0 gives 0, which turns off planes an earlier pass
    // enabled.
    device->SetClipPlaneEnable((1u << count) - 1);
    for (uint32_t i = 0; i < count; ++i) device->SetClipPlane(i, state.mf_ClipPlanes[i]);
  }
  const bool projection = (state.mu16_Flags & PassState::kHasProjection) != 0;
  const bool view = (state.mu16_Flags & PassState::kHasView) != 0;
  if (projection) transforms.SetProjection(state.m_Projection, state.m_Projection2);
  if (view) transforms.SetView(state.m_View);
  if (projection || view) transforms.UpdateViewProjection();
}

// ---- PassStateStack

PassState* PassStateStack::Push() {
  if (mu32_Depth >= kDepth) {
    APP_Log("Renderer: pass-state stack full (%u entries), push refused", kDepth);
    return nullptr;
  }
  mp_Current = &m_Entries[mu32_Depth++];
  mp_Current->Reset();
  return mp_Current;
}

PassState* PassStateStack::PushCopy() {
  if (mu32_Depth == 0) return Push();
  if (mu32_Depth >= kDepth) {
    APP_Log("Renderer: pass-state stack full (%u entries), push refused", kDepth);
    return nullptr;
  }
  PassState& next = m_Entries[mu32_Depth];
  next = m_Entries[mu32_Depth - 1];
  // With the flag inherited from the entry below, Apply would skip the changes the caller makes to
  // the copy.
  next.mu16_Flags &= ~PassState::kApplied;
  ++mu32_Depth;
  mp_Current = &next;
  return mp_Current;
}

PassState* PassStateStack::PushFrom(const PassState& state) {
  if (mu32_Depth >= kDepth) {
    APP_Log("Renderer: pass-state stack full (%u entries), push refused", kDepth);
    return nullptr;
  }
  PassState& next = m_Entries[mu32_Depth++];
  // Pop leaves an entry's contents in place, so the caller may push back the very entry that sits
  // in this slot. Unlike in PushCopy, the source's flags come along unchanged, kApplied included.
  if (&next != &state) next = state;
  mp_Current = &next;
  return mp_Current;
}

bool PassStateStack::Pop() {
  if (mu32_Depth == 0) {
    APP_Log("Renderer: pop of an empty pass-state stack refused");
    return false;
  }
  --mu32_Depth;
  mp_Current = mu32_Depth ? &m_Entries[mu32_Depth - 1] : nullptr;
  return true;
}

void PassStateStack::ClearBelowTop() {
  // Lets a pass return to its parent: Push and Restore clear the parent's flag, and after Pop the
  // next Restore finds it clear and binds the parent's targets again. Apply alone does not do
  // this.
  if (mu32_Depth >= 2) m_Entries[mu32_Depth - 2].mu16_Flags &= ~PassState::kApplied;
}

void PassStateStack::Restore(GraphicsDevice* device, TransformBlock& transforms) {
  if (!mp_Current) return;
  ClearBelowTop();
  ApplyPassState(*mp_Current, device, transforms);
}

void PassStateStack::RestoreDirect(GraphicsDevice* device, TransformBlock& transforms) {
  // The device binds the same set either way; the G-buffer fill only asks
  // for the route that skips the set shadow, which this device does not
  // keep separately.
  Restore(device, transforms);
}

void PassStateStack::Apply(GraphicsDevice* device, TransformBlock& transforms) {
  if (mp_Current) ApplyPassState(*mp_Current, device, transforms);
}

void PassStateStack::Invalidate() {
  if (mp_Current) mp_Current->mu16_Flags &= ~PassState::kApplied;
}

void PassStateStack::ApplyMatrices(TransformBlock& transforms) const {
  if (mp_Current) {
    if (mp_Current->mu16_Flags & PassState::kHasProjection)
      transforms.SetProjection(mp_Current->m_Projection, mp_Current->m_Projection2);
    if (mp_Current->mu16_Flags & PassState::kHasView) transforms.SetView(mp_Current->m_View);
  }
  // Runs even without a top or stored matrices, so the product matches whatever view and
  // projection the block holds.
  transforms.UpdateViewProjection();
}

}  // namespace zev
