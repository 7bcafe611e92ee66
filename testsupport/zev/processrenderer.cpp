/*
 * Reads a running zev renderer and hands its state back as plain records. The constructor turns
 * the handle into a renderer pointer once; each query then steps from the renderer to its context
 * to the wanted object, and a null on the way ends the query with the record's defaults. Some
 * calls do more than read: PrepareSkinPalette runs the skin's preparation, DescribeRegisteredKinds
 * makes and destroys materials, and Attach registers a callback. After Attach, the renderer's
 * frame and view callbacks go through a Relay to the overrides of a class derived from
 * RenderFrames.
 */
#include "testsupport/zev/processrenderer.h"

#include <cstring>

#include "core/base/palettestore.h"
#include "core/base/servicehandles.h"
#include "core/base/texture.h"
#include "core/frame/renderer.h"
#include "core/frame/screentext.h"
#include "core/frame/visualmanager.h"
#include "device/gfxbuffers.h"
#include "device/graphicsdevice.h"
#include "device/instancedrawer.h"
#include "device/shadermanager.h"
#include "effects/particlegenerator.h"
#include "effects/particlestate.h"
#include "lighting/rendersettings.h"
#include "materials/material.h"
#include "materials/materialtemplatemanager.h"
#include "visuals/geometricvisual.h"
#include "visuals/instancebonemap.h"
#include "visuals/skinmodifier.h"
#include "visuals/visualclass.h"
#include "visuals/visualinstance.h"

namespace zevsupport {

namespace {

zev::RenderContext* ContextOf(zev::Renderer* renderer) { return renderer ? &renderer->GetContext() : nullptr; }

// The static_cast checks nothing at run time, so the handle must belong to a VisualInstance.
VisualInstance* InstanceOf(renderer::InstanceHandle* instance) {
  return instance ? static_cast<VisualInstance*>(zev::OwnerOf(instance)) : nullptr;
}

// The geometric visual of the instance and its skin modifier (null where
// either is missing).
zev::SkinModifier* SkinOf(VisualInstance* instance, SkinnedVisualFace* face) {
  if (!instance || !instance->m_Visual) return nullptr;
  // The flags are set one by one as each test passes, so the face tells how far the search got: a
  // visual of another kind leaves hasVisual true and geometric false.
  face->hasVisual = true;
  if (instance->m_Visual->kind != Visual::kKindGeometric) return nullptr;
  face->geometric = true;
  // Only the kind test above makes this downcast valid; keep it in front.
  auto* geometric = static_cast<Zev_geometric*>(instance->m_Visual);
  auto* skin = static_cast<zev::SkinModifier*>(geometric->FindModifier(VertexModifier::kKindSkin, 0));
  face->hasSkin = skin != nullptr;
  return skin;
}

}  // namespace

ProcessRenderer::ProcessRenderer(renderer::RendererHandle* renderer) : mp_Renderer(zev::RendererOf(renderer)) {}

// Adapts the renderer's callback interface to RenderFrames. Being defined here, it lets the header
// do with a forward declaration. It refers back to the object that owns it, which is not copyable,
// so the reference keeps its target.
class RenderFrames::Relay final : public zev::RenderCallback {
 public:
  explicit Relay(RenderFrames& owner) : m_Owner(owner) {}
  void OnRenderFrame(uint32_t newFrame) override { m_Owner.OnRenderFrame(newFrame); }
  void OnRenderView(uint32_t viewIndex) override { m_Owner.OnRenderView(viewIndex); }

 private:
  RenderFrames& m_Owner;
};

// The relay only stores the reference to the object still being constructed; no virtual call goes
// through it before Attach registers it.
RenderFrames::RenderFrames(const ProcessRenderer& renderer)
    : m_Renderer(renderer), mp_Relay(std::make_unique<Relay>(*this)) {}
// Defined here because deleting through unique_ptr<Relay> needs the complete Relay type.
RenderFrames::~RenderFrames() = default;

bool RenderFrames::Attach() {
  zev::Renderer* renderer = m_Renderer.mp_Renderer;
  // The renderer gets a bare pointer while mp_Relay keeps the ownership.
  return renderer && renderer->AddRenderCallback(mp_Relay.get());
}

d3d9::IDirect3DDevice9* ProcessRenderer::DrawingDevice() const {
  const zev::GraphicsDevice* device = mp_Renderer ? mp_Renderer->GetDevice() : nullptr;
  return device ? device->GetD3DDevice() : nullptr;
}

// Both outputs are cleared first, so a failed lookup leaves them null. When only one shader is
// missing the result is false, but the other output still holds its shader.
bool ProcessRenderer::TechniqueShaders(const char* effectName, const char* techniqueName,
                                       d3d9::IDirect3DVertexShader9** vertex,
                                       d3d9::IDirect3DPixelShader9** pixel) const {
  *vertex = nullptr;
  *pixel = nullptr;
  zev::ShaderManager* shaders = mp_Renderer ? mp_Renderer->Shaders() : nullptr;
  if (!shaders) return false;
  const uint32_t effect = shaders->FindEffect(effectName);
  const uint32_t technique = shaders->FindTechnique(effect, techniqueName);
  const char* foundEffect = nullptr;
  const char* foundTechnique = nullptr;
  // The indices found are turned back into names and the technique's name is compared with the one
  // asked for, so an index that stands for another technique counts as not found.
  if (!shaders->GetNames(effect, technique, &foundEffect, &foundTechnique) || !foundTechnique ||
      std::strcmp(foundTechnique, techniqueName) != 0)
    return false;
  zev::ShaderKey key;
  key.Set(effect, technique, 0, 0, 0, 0, 0);
  zev::GfxShader* vs = nullptr;
  zev::GfxShader* ps = nullptr;
  shaders->FindShaders(key, &vs, &ps);
  *vertex = vs ? vs->VertexShader() : nullptr;
  *pixel = ps ? ps->PixelShader() : nullptr;
  return *vertex && *pixel;
}

bool ProcessRenderer::ParticleRingBuffers(std::array<d3d9::IDirect3DVertexBuffer9*, 2>* buffers) const {
  buffers->fill(nullptr);
  const zev::RenderContext* context = ContextOf(mp_Renderer);
  const zev::ParticleDrawContext* particles = context ? zev::GetParticleDrawContext(*context) : nullptr;
  if (!particles) return false;
  // A ring slot without a buffer keeps the null from the fill and does not change the result. The
  // bound 2 must match the size of the array.
  for (uint32_t i = 0; i < 2; ++i)
    if (const zev::GfxVertexBuffer* buffer = particles->ring.GetBuffer(i)) (*buffers)[i] = buffer->Buffer();
  return true;
}

// The size is reported only together with a device texture: a Texture without one gives zeros,
// whatever its own width and height say.
TextureFace DescribeTexture(const Texture* texture) {
  TextureFace face;
  if (!texture || !texture->m_gfxTexture) return face;
  face.texture = texture->m_gfxTexture->Texture();
  face.width = texture->m_width;
  face.height = texture->m_height;
  return face;
}

RegisteredKinds DescribeRegisteredKinds(std::span<const char* const> materialClasses,
                                        std::span<const char* const> visualKinds) {
  RegisteredKinds kinds;
  if (zev::MaterialTemplateManager* materials = zev::g_pMatTemplateManager.Get()) {
    kinds.hasMaterials = true;
    kinds.materialTemplates = materials->GetTemplateCount();
    for (uint32_t i = 0; i < materialClasses.size(); ++i) {
      // Added before the lookup, so an unknown name still takes its slot and materials[i] answers
      // for materialClasses[i]. The reference is valid only until the next emplace_back, hence its
      // use within one pass.
      MaterialClassFace& face = kinds.materials.emplace_back();
      const MaterialTemplate* found = materials->FindTemplate(materialClasses[i]);
      if (!found) continue;
      face.found = true;
      // The place in the request is the expected index: the third name must be the template at
      // index 2. Callers therefore have to pass the names in registration order.
      face.atItsIndex = found == materials->GetTemplate(i);
      if (Material* made = materials->CreateMaterial(materialClasses[i])) {
        face.made = true;
        // A std::string must not be assigned a null pointer. The name is copied before the
        // material is destroyed below.
        if (const char* name = made->GetTemplate().GetClassName()) face.madeClass = name;
        made->Destroy(true);
      }
    }
  }
  if (zev::Zev_VisualManager* visuals = zev::g_pVisualManager.Get()) {
    kinds.hasVisuals = true;
    kinds.visualClasses = visuals->GetVisualClassCount();
    for (const char* kind : visualKinds) {
      VisualKindFace& face = kinds.visuals.emplace_back();
      VisualClass* found = visuals->FindVisualClass(kind);
      if (!found) continue;
      face.found = true;
      if (const char* name = found->GetName()) face.name = name;
      // Here the index comes from the class itself, not from the place in visualKinds, so this
      // shows that the class's own index leads back to it and says nothing about the order of the
      // request.
      face.atItsIndex = visuals->GetVisualClass(static_cast<uint32_t>(found->index)) == found;
    }
  }
  return kinds;
}

InstanceDrawerFace ProcessRenderer::DescribeInstanceDrawer() const {
  InstanceDrawerFace face;
  const zev::RenderContext* context = ContextOf(mp_Renderer);
  const zev::InstanceDrawer* drawer = context ? context->GetInstanceDrawer() : nullptr;
  if (!drawer) return face;
  // Tells a missing drawer from one that found no effects, since both show 255.
  face.present = true;
  face.depthEffect = drawer->mu8_DepthEffect;
  face.shadowEffect = drawer->mu8_ShadowEffect;
  face.hasBlockSampler = drawer->mp_BlockSampler != nullptr;
  return face;
}

ScreenTextFace ProcessRenderer::DescribeScreenText() const {
  ScreenTextFace face;
  const zev::RenderContext* context = ContextOf(mp_Renderer);
  const zev::ScreenText* text = context ? context->GetScreenText() : nullptr;
  if (!text) return face;
  face.present = true;
  face.textBank = text->GetTextBank();
  return face;
}

RenderSettingsFace DescribeRenderSettings(const RenderSettings& settings) {
  RenderSettingsFace face;
  face.postEffectBits = settings.m_postProcess.effectEnableBits;
  face.borderFlags = settings.m_screenBorder.flags;
  face.borderHeight = settings.m_screenBorder.height;
  face.hasVignettingTextureA = settings.m_postProcess.vignetting.vignettingTextureA != nullptr;
  return face;
}

SkinnedVisualFace ProcessRenderer::DescribeSkinnedVisual(renderer::InstanceHandle* handle) const {
  SkinnedVisualFace face;
  VisualInstance* instance = InstanceOf(handle);
  // SkinOf has already filled the face, so this early return still carries hasVisual and
  // geometric.
  if (!SkinOf(instance, &face)) return face;
  const zev::RenderContext* context = ContextOf(mp_Renderer);
  // Looked up only once a skin is found; false without a skin says nothing about the renderer's
  // store.
  face.hasPaletteStore = context && context->GetPaletteStore();
  if (const InstanceBoneMap* map = instance->GetBoneMap()) {
    // These pointers are borrowed from the instance's bone map, not copied matrices.
    face.boneMap = map;
    face.inverseBindPoses = map->mp_MatricesB;
    face.pose = map->mp_Matrices;
  }
  return face;
}

SkinPaletteFace ProcessRenderer::PrepareSkinPalette(renderer::InstanceHandle* handle, uint32_t frame) const {
  SkinPaletteFace face;
  // Needed only because SkinOf fills a face; its flags are not passed on.
  SkinnedVisualFace visual;
  VisualInstance* instance = InstanceOf(handle);
  zev::SkinModifier* skin = SkinOf(instance, &visual);
  zev::RenderContext* context = ContextOf(mp_Renderer);
  zev::PaletteStore* palettes = context ? context->GetPaletteStore() : nullptr;
  if (!skin || !palettes) return face;
  int fallback = 0;
  face.prepared = skin->Prepare(palettes, instance, &fallback, nullptr, frame);
  const zev::PaletteRecord& record = skin->GetPaletteRecord();
  face.bytes = record.mu32_Bytes;
  face.entryBytes = zev::PaletteStore::kEntryBytes;
  const uint32_t* ids = nullptr;
  const uint32_t count = skin->GetBoneTable(&ids);
  if (ids) face.boneIds.assign(ids, ids + count);
  // Each entry is three texels of one row, from the record's place on.
  const auto first = static_cast<uint32_t>(record.mf_U * zev::PaletteStore::kWidth);
  // mf_U and mf_V are fractions of the store's width and row count, and the cast drops any
  // remainder. An mf_V of 0.25 gives row kRows / 4.
  const auto row = static_cast<uint32_t>(record.mf_V * zev::PaletteStore::kRows);
  std::vector<std::array<std::array<float, 4>, 3>> rows(face.boneIds.size());
  for (uint32_t entry = 0; entry < rows.size(); ++entry)
    for (uint32_t r = 0; r < 3; ++r) {
      // Entry 2, row 1 is read at first + 7.
      const float* texel = palettes->GetTexel(first + 3 * entry + r, row);
      if (!texel) return face;
      std::memcpy(rows[entry][r].data(), texel, sizeof(rows[entry][r]));
    }
  // Handed over only after every texel was found, so a table that runs out of the store leaves no
  // partial rows, while the ids and sizes stay filled.
  face.rows = std::move(rows);
  return face;
}

TrailFace DescribeTrail(renderer::InstanceHandle* handle) {
  TrailFace face;
  const VisualInstance* instance = InstanceOf(handle);
  Visual::TrailShape shape;
  // GetTrailShape's answer decides what counts as a trail; shape is read only after it returned
  // true.
  if (!instance || !instance->m_Visual || !instance->m_Visual->GetTrailShape(&shape)) return face;
  face.isTrail = true;
  if (instance->mp_Volume) {
    face.hasVolume = true;
    instance->mp_Volume->GetTransformedBounds(instance->m_Matrix, face.box);
  }
  face.hasProfileData = shape.hasProfileData;
  face.hasProfile = shape.hasProfile;
  face.modelPointCount = shape.modelPointCount;
  face.modelSegmentCount = shape.modelSegmentCount;
  face.vPeriod = shape.vPeriod;
  face.hasBoneData = shape.hasBoneData;
  face.boneTrails = shape.boneTrails;
  return face;
}

EmitterFace DescribeEmitter(const renderer::EmitterHandle* emitter) {
  EmitterFace face;
  if (!emitter) return face;
  // The handle is taken as the generator's own address, with no OwnerOf step as for instances, so
  // it must have been made from a ParticleGenerator pointer.
  const auto* generator = reinterpret_cast<const zev::ParticleGenerator*>(emitter);
  face.clock = generator->clock;
  face.emitted = generator->emittedCount;
  return face;
}

}  // namespace zevsupport
