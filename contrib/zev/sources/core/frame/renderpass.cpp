/*
 * Draws one render list for one renderer on behalf of the passes derived from RenderPass. Render
 * makes the pass current, runs Begin, asks each owner for draw records by the pass bit, sends them
 * through Dispatch and finishes with End. Derived passes put their states, define filters and view
 * constants into the shared context during Begin, before the first draw reads it. Prepare has to
 * resolve the effect before drawing that depends on it. The free functions at the top give passes
 * null-tolerant access to the renderer's tables, shaders and constant registers, and the end of
 * the code makes and destroys the renderer's default pass.
 */
#include "core/frame/renderpass.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "core/frame/renderer.h"
#include "core/base/renderlists.h"
#include "core/base/shaderkeys.h"
#include "core/base/viewport.h"
#include "core/base/viewowner.h"
#include "device/drawrecords.h"
#include "device/instancedrawer.h"
#include "core/base/rendercontext.h"
#include "device/shadermanager.h"
#include "kernel/mem/allocatorinterface.h"
#include "lighting/renderstatetables.h"
#include "core/base/texture.h"
#include "materials/drawhelpers.h"

namespace zev {

namespace {

// PCI vendor id of Intel adapters; Render compares the device's id with it and passes 1 or 0 on to
// the depth and shadow draws.
constexpr uint32_t kRenderPassIntelVendor = 0x8086;

// The entries are combined with OR, so their order is free, but LightingDefineSet passes the
// length as a literal 9 that must follow a change here.
constexpr uint32_t kRenderPassLightingSet[] = {kDefineSun,     kDefineSunShadow, kDefineShadowForward,
                                               kDefineBoxEnv0, kDefineBoxEnv1,   kDefineFog,
                                               kDefineSmog,    kDefineRli1,      kDefineRli2};
// PixelLightingDefineSet passes this length as a literal 7.
constexpr uint32_t kRenderPassPixelExtras[] = {kDefineVsm,      kDefineSunShadow2Viewports, kDefineSunShadow3Viewports,
                                               kDefineCascadedViewportFade, kDefineLightmap, kDefineRnm, kDefineSh};

}  // namespace

// Without a renderer the mask is 0, so a filter built as its complement has every bit set and
// excludes nothing.
uint64_t DefineOf(const Renderer* renderer, uint32_t index) { return renderer ? renderer->GlobalDefine(index) : 0; }

uint64_t DefinesOf(const Renderer* renderer, const uint32_t* indices, uint32_t count) {
  if (!renderer) return 0;
  uint64_t mask = 0;
  for (uint32_t i = 0; i < count; ++i) mask |= renderer->GlobalDefine(indices[i]);
  return mask;
}

uint64_t LightingDefineSet(const Renderer* renderer) { return DefinesOf(renderer, kRenderPassLightingSet, 9); }

// A superset of LightingDefineSet, so a pass that filters with both complements excludes from its
// second filter whatever it excludes from the first.
uint64_t PixelLightingDefineSet(const Renderer* renderer) {
  return LightingDefineSet(renderer) | DefinesOf(renderer, kRenderPassPixelExtras, 7);
}

RenderStateTables* PassTables(const Renderer* renderer) { return renderer ? renderer->GetStateTables() : nullptr; }
ShaderManager* PassShaders(const Renderer* renderer) { return renderer ? renderer->Shaders() : nullptr; }

// Writes one four-float register, and does nothing while the device has no D3D device behind it.
void UploadVertexVector(const Renderer* renderer, uint32_t reg, float x, float y, float z, float w) {
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  const float values[4] = {x, y, z, w};
  if (device && device->GetD3DDevice()) device->SetVertexShaderConstants(reg, values, 1);
}

void UploadPixelVector(const Renderer* renderer, uint32_t reg, float x, float y, float z, float w) {
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  const float values[4] = {x, y, z, w};
  if (device && device->GetD3DDevice()) device->SetPixelShaderConstants(reg, values, 1);
}

// High precision alone is not enough: lighting mode and render path must both be 0 as well.
bool IsRgb10A2Scene(const Renderer* renderer) {
  return renderer && renderer->GetSettings().mu32_HighPrecision && renderer->GetSettings().mu32_LightingMode == 0 && renderer->GetSettings().mu32_RenderPath == 0;
}

RenderPass::RenderPass(uint32_t argument, Renderer* renderer) : mu32_Argument(argument), mp_Renderer(renderer) {}

// The context was built by placement new in aligned allocator memory, so it needs an explicit
// destructor call and FreeAligned in place of delete. FreeExtra comes first because it still needs
// the living object.
RenderPass::~RenderPass() {
  if (!mp_Context) return;
  mp_Context->FreeExtra();
  mp_Context->~ViewConstants();
  if (mem::AllocatorInterface* allocator = mem::GetAllocator()) allocator->FreeAligned(mp_Context);
  mp_Context = nullptr;
}

// Makes the context once and returns the same one afterwards. The result is null when there is no
// allocator or no memory, so derived constructors test it before setting fields.
ViewConstants* RenderPass::CreateContext() {
  if (mp_Context) return mp_Context;
  mem::AllocatorInterface* allocator = mem::GetAllocator();
  void* block = allocator ? allocator->AllocAligned(sizeof(ViewConstants), 16) : nullptr;
  if (!block) return nullptr;
  mp_Context = new (block) ViewConstants(0);
  mp_Context->mu32_RenderMask = mu32_PassBit;
  // Passes keep flags 2 and 4 only where they ask for them.
  mp_Context->mu32_Flags &= ~(ViewConstants::kUploadObjectBlock | ViewConstants::kDirectionalShadow);
  return mp_Context;
}

// The context holds its own copy of the bit, so both are written together; that lets a pass change
// its bit after CreateContext.
void RenderPass::SetPassBit(uint32_t bit) {
  mu32_PassBit = bit;
  if (mp_Context) mp_Context->mu32_RenderMask = bit;
}

// LoadShaders runs on every call, which is why its overrides return early once the effect is
// resolved.
void RenderPass::Prepare() {
  if (!mu32_Initialised) Init();
  LoadShaders();
}

// With a count of 0 or 1 the index is ignored and slot 0 is read. For larger counts the index is
// not checked, so callers keep it below count.
DrawInstance* RenderPass::GetDrawRecord(DrawInstance* const* records, uint32_t count, uint32_t index) {
  if (!records) return nullptr;
  return count <= 1 ? records[0] : records[index];
}

// Owners that return no records and draw themselves do not count as work here, although Render
// would still call their DrawSelf.
bool RenderPass::HasWork(RenderList& list) const {
  for (uint32_t i = 0; i < list.Count(); ++i) {
    DrawInstance* const* records = nullptr;
    const uint32_t count = list[i]->GetDrawRecords(mu32_PassBit, &records);
    for (uint32_t k = 0; k < count; ++k)
      if (GetDrawRecord(records, count, k)) return true;
  }
  return false;
}

void RenderPass::Render(RenderList& list) {
  // An empty list leaves before Begin, so neither Begin nor End touches any state.
  if (!list.Count()) return;
  Renderer* renderer = mp_Renderer;
  if (renderer) renderer->SetCurrentPass(this);
  Begin();
  // Read after Begin because derived passes set the occlusion flag there.
  const bool occlusion = mp_Context && (mp_Context->mu32_Flags & ViewConstants::kOcclusionPass);
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  const uint32_t intel = device && device->GetVendorId() == kRenderPassIntelVendor ? 1 : 0;
  for (uint32_t i = 0; i < list.Count(); ++i) {
    ViewOwner* owner = list[i];
    DrawInstance* const* records = nullptr;
    const uint32_t count = owner->GetDrawRecords(mu32_PassBit, &records);
    // An owner with no records for this pass bit draws itself, using the pass and the renderer's
    // context.
    if (count == 0) {
      owner->DrawSelf(*this, renderer ? &renderer->GetContext() : nullptr);
      continue;
    }
    for (uint32_t k = 0; k < count; ++k) {
      DrawInstance* record = GetDrawRecord(records, count, k);
      if (!record) continue;
      if (!occlusion) {
        Dispatch(*record, 0);
        continue;
      }
      // An occlusion pass draws only what asks for a query.
      if (!(record->mu32_Flags & kRecordQuery) || !device) {
        // Overwrites any query number left on the record by an earlier occlusion pass; the record
        // is not drawn here.
        record->mu16_Query = DrawInstance::kNoQuery;
        continue;
      }
      const int32_t query = device->AllocOcclusionQuery();
      // A failed allocation still draws the record, only without a query around it.
      record->mu16_Query = query < 0 ? DrawInstance::kNoQuery : static_cast<uint16_t>(query);
      if (query >= 0) device->BeginOcclusionQuery(query);
      Dispatch(*record, intel);
      if (query >= 0) device->EndOcclusionQuery(query);
    }
  }
  End();
}

// Needs both a context and an instance drawer before it looks at the draw kind, so a pass without
// a context draws no records.
void RenderPass::Dispatch(DrawInstance& record, uint32_t intelAdapter) {
  InstanceDrawer* drawer = mp_Renderer ? mp_Renderer->GetContext().GetInstanceDrawer() : nullptr;
  if (!mp_Context || !drawer) return;
  switch (m_DrawKind) {
    case DrawKind::kGeometry:
      drawer->Draw(*mp_Context, record);
      break;
    case DrawKind::kDepth:
      drawer->DrawDepth(*mp_Context, record, intelAdapter);
      break;
    case DrawKind::kShadow:
      if (GraphicsDevice* device = mp_Renderer->GetDevice())
        device->DrawElementWithMaterial(*mp_Context, record, intelAdapter);
      break;
  }
}

// Without a shader manager the effect stays kNoEffect, so the next call tries again.
uint32_t RenderPass::ResolveEffect(const char* name) {
  if (mu8_Effect != ShaderKey::kNoEffect) return 0;
  const ShaderManager* shaders = PassShaders(mp_Renderer);
  mu8_Effect = shaders ? shaders->FindEffect(name) : ShaderKey::kNoEffect;
  return 1;
}

void RenderPass::SetContextColour(ViewConstants* context) const {
  if (!context) return;
  Renderer* renderer = mp_Renderer;
  const RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  const Color32 colour = tables ? tables->m_Fog.m_color : Color32();
  // This is 1/255: a colour byte of 51 becomes 0.2 and 255 becomes 1.
  constexpr float kByteScale = 0.003921569f;
  context->mf_Color[0] = colour.Byte(0) * kByteScale;
  context->mf_Color[1] = colour.Byte(1) * kByteScale;
  context->mf_Color[2] = colour.Byte(2) * kByteScale;
  // The fog colour's fourth byte is ignored, which keeps the constant opaque.
  context->mf_Color[3] = 255 * kByteScale;
}

// Clears the defines forced by an earlier pass, so a derived Begin must call this before it forces
// its own.
void RenderPass::Begin() {
  if (Renderer* renderer = mp_Renderer) renderer->ClearForcedDefines();
  SetContextColour(mp_Context);
}

void RenderPass::End() {
  Renderer* renderer = mp_Renderer;
  GraphicsDevice* device = renderer ? renderer->GetDevice() : nullptr;
  // The request is cleared as it is served, so each one restores the targets once. m_SavedTargets
  // must be filled before the flag is set.
  if (mu8_RestoreTargets) {
    mu8_RestoreTargets = 0;
    if (device) device->SetRenderTargets(&m_SavedTargets);
  }
  // The tables' instancing flag and the device's instancing state are reset together so that they
  // agree for the next pass.
  if (RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr) tables->mb_InstancingActive = false;
  if (device && device->GetD3DDevice()) device->ResetInstancing();
}

// Splits each 64-bit filter into two words, low half first: a first filter of 0xFFFFFFFFFFFFFFFE
// gives 0xFFFFFFFE in word 0 and 0xFFFFFFFF in word 1.
void RenderPass::SetFilters(uint64_t first, uint64_t second) {
  if (!mp_Context) return;
  mp_Context->mu32_Allowed[0] = static_cast<uint32_t>(first);
  mp_Context->mu32_Allowed[1] = static_cast<uint32_t>(first >> 32);
  mp_Context->mu32_Allowed[2] = static_cast<uint32_t>(second);
  mp_Context->mu32_Allowed[3] = static_cast<uint32_t>(second >> 32);
}

// Stores only a pointer in the context and leaves the tables' current state alone. Slots from 4 up
// are ignored.
void RenderPass::SetContextDepthStencil(uint32_t slot, uint32_t group, uint32_t index) {
  Renderer* renderer = mp_Renderer;
  const RenderStateTables* tables = renderer ? renderer->GetStateTables() : nullptr;
  if (!mp_Context || slot >= 4) return;
  mp_Context->mp_DepthStencil[slot] = tables ? tables->GetDepthStencilStateByIndex(group, index) : nullptr;
}

// The flag may combine several bits, which are then set or cleared together.
void RenderPass::SetContextFlag(uint32_t flag, bool on) {
  if (!mp_Context) return;
  mp_Context->mu32_Flags = on ? (mp_Context->mu32_Flags | flag) : (mp_Context->mu32_Flags & ~flag);
}

void RenderPass::FillViewConstants() {
  Renderer* renderer = mp_Renderer;
  if (!mp_Context || !renderer) return;
  ViewWords words;
  words.frame = renderer->GetFrameCounter();
  static_assert(sizeof(words.parameters) == sizeof(renderer::ViewParameters) &&
                    std::is_trivially_copyable_v<renderer::ViewParameters>,
                "the view's projection words are copied as they lie");
  std::memcpy(words.parameters, &renderer->GetViewParameters(), sizeof(words.parameters));
  renderer->GetScreenSize(&words.screen[0], &words.screen[1]);
  const renderer::Viewport& main = renderer->GetViewportState().m_Main;
  words.farPlane = main.m_Camera.mf_FarPlane;
  words.screen[2] = main.mu32_TargetWidth;
  words.screen[3] = main.mu32_TargetHeight;
  // The target size comes from colour target 0 of the current pass state, so the targets must be
  // in place before a pass calls this from Begin.
  const PassState* state = renderer->GetPassStates().Current();
  if (const Texture* target = state ? state->mp_Color[0] : nullptr) {
    words.target[0] = target->m_width;
    words.target[1] = target->m_height;
  }
  // The qualification is needed because the member of the same name hides the free function.
  zev::FillViewConstants(mp_Context, renderer->GetTransformsConst(), renderer->GetWinding(), renderer->GetSettings().mu32_RenderPath,
                         words);
}

// ---- the default pass

DefaultPass::DefaultPass(Renderer* renderer) : RenderPass(0xFFFFFFFFu, renderer) {
  // Set directly, as this pass has no context to keep in step.
  mu32_PassBit = 0x40;
  mu32_Words[0] = 1;
  mu32_Words[1] = 1;
  mu32_Words[2] = 0x64803482;
}

// Returns 0 both when already resolved and when there is no shader manager; in the second case a
// later call tries again. The effect is looked up first because the techniques are searched within
// it.
uint32_t DefaultPass::LoadShaders() {
  if (mu8_Effect != ShaderKey::kNoEffect) return 0;
  const ShaderManager* shaders = PassShaders(mp_Renderer);
  if (!shaders) return 0;
  mu8_Effect = shaders->FindEffect("material/G0/basic_Rendering.fx");
  mu8_Techniques[0] = shaders->FindTechnique(mu8_Effect, "tech_BasicTex");
  mu8_Techniques[1] = shaders->FindTechnique(mu8_Effect, "tech_LightMap");
  mu8_Techniques[2] = shaders->FindTechnique(mu8_Effect, "tech_CopyLightMap");
  mu32_LightmapWords[0] = 0x100000;
  mu32_LightmapWords[1] = 0x10000;
  return 1;
}

// ---- the renderer's passes

uint32_t Renderer::CreateDefaultPass() {
  // An existing pass is reused. If the allocation fails, the current pass becomes null and the
  // result is 0.
  if (!mp_DefaultPass) mp_DefaultPass = new (std::nothrow) DefaultPass(this);
  mp_CurrentPass = mp_DefaultPass;
  return mp_DefaultPass ? 1 : 0;
}

void Renderer::DestroyDefaultPass() {
  // Forgets the current pass before deletion, so the renderer does not keep a pointer to freed
  // memory.
  if (mp_CurrentPass == mp_DefaultPass) mp_CurrentPass = nullptr;
  delete mp_DefaultPass;
  mp_DefaultPass = nullptr;
}

}  // namespace zev
