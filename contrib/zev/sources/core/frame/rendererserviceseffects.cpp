// The effect visuals a modifier owns, each made for it alone (not shared by
// key). A trail or element visual is handed out as the instance it
// carries and takes that instance with it; a lens flare or shape sprite
// generator goes with the modifier's instance that shows it. Kinds and
// stored blocks are written on the loading side; afterwards every change
// is a command record run on the render thread (at once while no command
// lists exist).
#include <cstring>

#include "core/frame/renderer.h"
#include "core/frame/rendererservices.h"
#include "core/base/servicehandles.h"
#include "effects/effectvisuals.h"
#include "effects/lensflare.h"
#include "effects/shapesprites.h"
#include "kernel/big/key.h"
#include "kernel/big/preloader.h"
#include "kernel/color/colorcurve.h"
#include "lighting/texturesource.h"
#include "materials/materiallist.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

Visual* ShownVisual(renderer::InstanceHandle* instance) {
  ViewOwner* owner = OwnerOf(instance);
  if (!owner || owner->mu8_Kind != ViewOwner::kKindVisualInstance) return nullptr;
  return static_cast<VisualInstance*>(owner)->m_Visual;
}

Zev_TRG* TrailOf(renderer::InstanceHandle* instance) {
  Visual* visual = ShownVisual(instance);
  return visual && visual->GetClass() == &TrailVisualClass::s_Class ? static_cast<Zev_TRG*>(visual) : nullptr;
}

Zev_EFFects* ElementOf(renderer::InstanceHandle* instance) {
  Visual* visual = ShownVisual(instance);
  return visual && visual->GetClass() == &EffectVisualClass::s_Class ? static_cast<Zev_EFFects*>(visual) : nullptr;
}

Zev_ShapeSpriteGen* SpritesOf(renderer::InstanceHandle* instance) {
  Visual* visual = ShownVisual(instance);
  return visual && visual->GetClass() == &ShapeSpriteGenClass::s_Class ? static_cast<Zev_ShapeSpriteGen*>(visual)
                                                                        : nullptr;
}

Zev_LensFlare* FlareOf(renderer::InstanceHandle* instance) {
  Visual* visual = ShownVisual(instance);
  return visual && visual->GetClass() == &LensFlareClass::s_Class ? static_cast<Zev_LensFlare*>(visual) : nullptr;
}

float WordFloat(uint32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof(value));
  return value;
}

// An element's stored words (2 to 16) in the order of its fields.
void FillFlareElement(TextureSourceInterface* textures, LensFlareElement& e,
                      const renderer::ServicesInterface::LensFlareElementWords& in) {
  const auto has = [&](uint32_t n) { return (in.mu32_Present >> n) & 1u; };
  const uint32_t* w = in.mau32_Words;
  if (has(2)) e.flags = w[2];
  if (has(3)) e.blendState = w[3];
  float* const floats[] = {&e.sizeCentre, &e.sizeEdge, &e.axisPosition, &e.edgeFade, &e.colorScale};
  for (uint32_t n = 4; n <= 8; ++n)
    if (has(n)) *floats[n - 4] = WordFloat(w[n]);
  if (has(9)) e.color = Color32(w[9]);
  float* const later[] = {&e.alphaCentre, &e.alphaEdge, &e.aspectCentre, &e.aspectEdge,
                          &e.offsetX,     &e.offsetY,   &e.rotation};
  for (uint32_t n = 10; n <= 16; ++n)
    if (has(n)) *later[n - 10] = WordFloat(w[n]);
  RequestTexture(textures, in.mu32_Texture, &e.texture);
  RequestTexture(textures, in.mu32_Dirt, &e.dirt);
}

// The instance a trail or element visual carries, which hands the visual
// out without a separate instance of its own.
VisualInstance* CarriedInstance(Visual* visual) {
  if (!visual) return nullptr;
  if (visual->GetClass() == &TrailVisualClass::s_Class) return &static_cast<Zev_TRG*>(visual)->trailInstance;
  if (visual->GetClass() == &EffectVisualClass::s_Class) return &static_cast<Zev_EFFects*>(visual)->effectInstance;
  return nullptr;
}

}  // namespace

renderer::InstanceHandle* RendererServices::CreateEffectVisual(uint32_t visualClass) {
  VisualClass* made = visualClass == kEffectVisualTrail     ? static_cast<VisualClass*>(&TrailVisualClass::s_Class)
                      : visualClass == kEffectVisualElement ? static_cast<VisualClass*>(&EffectVisualClass::s_Class)
                                                            : nullptr;
  Visual* visual = made ? made->Create() : nullptr;
  VisualInstance* carried = CarriedInstance(visual);
  if (!carried) return nullptr;
  // Seen by every viewport, as every modifier's instance.
  carried->mu32_DefaultVisibilityMask = 0;
  return InstanceHandleOf(carried);
}

void RendererServices::DestroyEffectVisual(renderer::InstanceHandle* instance) {
  Visual* visual = ShownVisual(instance);
  VisualInstance* carried = CarriedInstance(visual);
  // Anything else is not an instance a visual carries: deleting it here
  // would be wrong either way.
  if (!carried || OwnerOf(instance) != carried) return;
  LeaveScene(mp_Renderer, carried);
  MaterialList* list = carried->m_MaterialList;
  carried->SetMaterialList(nullptr);
  if (list) list->Release();
  // Its draw instance points at the packet the visual's release frees.
  carried->FreeDrawInstances();
  // Made here, never handed to the preloader; the instance goes with it.
  visual->Release();
}

renderer::InstanceHandle* RendererServices::CreateEffectInstance(uint32_t visualClass) {
  VisualClass* made = visualClass == kEffectVisualLensFlare ? static_cast<VisualClass*>(&LensFlareClass::s_Class)
                      : visualClass == kEffectVisualShapeSprites
                          ? static_cast<VisualClass*>(&ShapeSpriteGenClass::s_Class)
                          : nullptr;
  if (!made) return nullptr;
  Visual* visual = made->Create();
  if (!visual) return nullptr;
  renderer::InstanceHandle* instance = CreateModifierInstance();
  if (!instance) {
    visual->Release();
    return nullptr;
  }
  auto* shown = static_cast<VisualInstance*>(OwnerOf(instance));
  shown->SetVisual(visual);
  // A lens flare is culled by the unit box around its owner: without a
  // volume the cull would never report it.
  if (visualClass == kEffectVisualLensFlare)
    shown->SetOwnBounds(mth::Vector3(-1.0f, -1.0f, -1.0f), mth::Vector3(1.0f, 1.0f, 1.0f));
  // A shape sprite generator spawns each frame into its renderer's packs.
  if (visualClass == kEffectVisualShapeSprites && mp_Renderer)
    static_cast<Zev_ShapeSpriteGen*>(visual)->AttachToRenderer(Context(), mp_Renderer->GetSpritePacks(), shown);
  return instance;
}

// A kind is applied to the render side once its data is complete: at once
// for a kind without a block, else after the block (the pools are sized
// from what the block stores).
bool RendererServices::SetEffectKind(renderer::InstanceHandle* instance, uint32_t kind) {
  if (Zev_TRG* trail = TrailOf(instance)) {
    if (kind > kTrailXMen || !trail->SetTrailKind(kind)) return false;
    if (kind == kTrailNone) trail->ApplyToRenderSide();
    // Each frame's update moves its box with the owner and steps the kind.
    trail->QueueStartTicking(Context());
    return true;
  }
  if (Zev_EFFects* effect = ElementOf(instance)) {
    if (kind > 0xFFFFu || !effect->element.SetElementKind(static_cast<uint16_t>(kind))) return false;
    effect->element.ApplyToRenderSide();
    return true;
  }
  return false;
}

uint32_t RendererServices::GetEffectKind(renderer::InstanceHandle* instance) {
  if (Zev_TRG* trail = TrailOf(instance)) return trail->trailKind;
  if (Zev_EFFects* effect = ElementOf(instance)) return effect->element.elementKind;
  return 0;
}

bool RendererServices::ReadEffectBlock(renderer::InstanceHandle* instance, StreamReader& reader, uint32_t version) {
  if (Zev_TRG* trail = TrailOf(instance)) {
    if (!trail->LoadKindBlock(reader, version)) return false;
    trail->ApplyToRenderSide();
    return true;
  }
  if (Zev_EFFects* effect = ElementOf(instance)) {
    if (!effect->element.LoadBlock(reader)) return false;
    effect->element.ApplyToRenderSide();
    return true;
  }
  if (Zev_ShapeSpriteGen* sprites = SpritesOf(instance)) return sprites->LoadData(reader);
  return false;
}

bool RendererServices::PostEffectCommand(renderer::InstanceHandle* instance, uint32_t operation, uint32_t code,
                                         std::span<const std::byte> payload) {
  const std::byte* value = payload.empty() ? nullptr : payload.data();
  const uint32_t bytes = payload.size() < 12 ? static_cast<uint32_t>(payload.size()) : 12;
  if (Zev_ShapeSpriteGen* sprites = SpritesOf(instance)) {
    uint32_t word = 0;
    if (value) std::memcpy(&word, value, bytes < 4 ? bytes : 4);
    if (sprites->PostParameter(code, word)) return true;
    // Nothing renders yet: the change is made now rather than lost.
    sprites->Parameter(code, Zev_ShapeSpriteGen::kRequestSet, &word);
    return true;
  }
  Visual* visual = TrailOf(instance);
  if (!visual) visual = ElementOf(instance);
  if (!visual) return false;
  EffectCommand command = MakeEffectCommand(visual, operation, code, value, bytes);
  Renderer* renderer = mp_Renderer;
  if (renderer && renderer->PushCommand(&command.header)) return true;
  // Nothing renders yet: the change is made now rather than lost.
  visual->Execute(&command.header);
  return true;
}

int32_t RendererServices::GetEffectInt(renderer::InstanceHandle* instance, uint32_t code) {
  if (Zev_TRG* trail = TrailOf(instance)) {
    uint32_t setting = 0;
    if (trail->GetBoneTrailSetting(code, &setting)) return static_cast<int32_t>(setting);
    return trail->GetWordParam(code);
  }
  if (Zev_EFFects* effect = ElementOf(instance)) return effect->element.GetIntParameter(code);
  if (Zev_ShapeSpriteGen* sprites = SpritesOf(instance)) {
    uint32_t word = 0;
    return sprites->Parameter(code, Zev_ShapeSpriteGen::kRequestGet, &word) ? static_cast<int32_t>(word) : 0;
  }
  return 0;
}

float RendererServices::GetEffectFloat(renderer::InstanceHandle* instance, uint32_t code) {
  if (Zev_TRG* trail = TrailOf(instance)) return trail->GetFloatParam(code);
  if (Zev_EFFects* effect = ElementOf(instance)) return effect->element.GetFloatParameter(code);
  if (Zev_ShapeSpriteGen* sprites = SpritesOf(instance)) {
    float value = 0.0f;
    return sprites->Parameter(code, Zev_ShapeSpriteGen::kRequestGet, &value) ? value : 0.0f;
  }
  return 0.0f;
}

void RendererServices::SetEffectFrame(renderer::InstanceHandle* instance, uint32_t flags, const mth::Vector3& min, const mth::Vector3& max,
                                      const mth::Vector3& centre) {
  Zev_EFFects* effect = ElementOf(instance);
  if (!effect) return;
  effect->element.effectFlags = static_cast<uint16_t>(flags);
  effect->element.localBounds.t_Min = min;
  effect->element.localBounds.t_Max = max;
  effect->element.localBounds.t_Center = centre;
}

void RendererServices::PostEffectOwnerMatrix(renderer::InstanceHandle* instance, const mth::Matrix44& matrix) {
  uint32_t command = 0;
  if (ElementOf(instance))
    command = Zev_EFFects::kCmdPlacementRow;
  else if (TrailOf(instance))
    command = Zev_TRG::kCmdOwnerRow;
  else
    return;
  for (uint32_t row = 0; row < 4; ++row) {
    const mth::Vector3 value = matrix.GetRow3(static_cast<int>(row));
    PostEffectCommand(instance, command, row, std::as_bytes(std::span(&value, 1)));
  }
}

void RendererServices::PrepareEffectInstance(renderer::InstanceHandle* instance) {
  if (Zev_LensFlare* flare = FlareOf(instance)) flare->Prepare();
}

bool RendererServices::SetLensFlare(renderer::InstanceHandle* instance, const LensFlareRecord& record) {
  Zev_LensFlare* flare = FlareOf(instance);
  if (!flare || !flare->SetElementCount(record.mu32_ElementCount)) return false;
  const auto has = [&](uint32_t n) { return (record.mu32_Present >> n) & 1u; };
  if (has(1)) flare->flags = record.mau32_Words[1];
  float* const floats[] = {&flare->nearStart, &flare->nearEnd, &flare->farStart, &flare->farEnd, &flare->smoothing};
  for (uint32_t n = 2; n <= 6; ++n)
    if (has(n)) *floats[n - 2] = WordFloat(record.mau32_Words[n]);
  if (record.mb_HasIntensity) flare->baseIntensity = flare->intensity = record.mf_Intensity;
  if (record.mu32_CurveKey != big::InvalidKey && loa::g_pInterface) {
    if (flare->curve) ColorCurve::Release(&flare->curve);
    loa::g_pInterface->RequestLoad(record.mu32_CurveKey, reinterpret_cast<void**>(&flare->curve),
                                   ColorCurve::LoadResource, 0, 0, false, big::InvalidKey);
  }
  flare->UseTextureSource(Textures());
  for (uint32_t i = 0; i < record.mu32_ElementCount; ++i)
    FillFlareElement(flare->GetTextureSource(), flare->elements[i], record.mp_Elements[i]);
  if (record.mb_HasBox) {
    auto* shown = static_cast<VisualInstance*>(OwnerOf(instance));
    shown->SetOwnBounds(record.m_Center - record.m_HalfSize, record.m_Center + record.m_HalfSize);
  }
  return true;
}

void RendererServices::RequestTexture(uint32_t key, Texture** holder) { zev::RequestTexture(Textures(), key, holder); }

void RendererServices::ReleaseTexture(Texture** holder) { zev::ReleaseTexture(Textures(), holder); }

uint32_t RendererServices::GetTrailBoneMode(renderer::InstanceHandle* instance, uint32_t n) {
  Zev_TRG* trail = TrailOf(instance);
  return trail ? trail->GetBoneMode(n) : 0;
}

}  // namespace zev
