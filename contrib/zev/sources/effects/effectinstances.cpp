// The effect visuals a modifier owns: a visual modifier's instance that
// shows a trail or effect element visual made for it alone (not shared by
// key), so it goes with the instance. Kinds and stored blocks are written
// on the loading side; afterwards every change is a command record run on
// the render thread (at once while no command lists exist).
#include <cstring>

#include "core/renderer.h"
#include "core/rendererservices.h"
#include "effects/effectvisuals.h"
#include "visuals/visualinstance.h"

namespace zev {

namespace {

Visual* ShownVisual(void* instance) {
  auto* owner = static_cast<ViewOwner*>(instance);
  if (!owner || owner->mu8_Kind != ViewOwner::kKindVisualInstance) return nullptr;
  return static_cast<VisualInstance*>(owner)->m_Visual;
}

Zev_TRG* TrailOf(void* instance) {
  Visual* visual = ShownVisual(instance);
  return visual && visual->GetClass() == &TrailVisualClass::s_Class ? static_cast<Zev_TRG*>(visual) : nullptr;
}

Zev_EFFects* ElementOf(void* instance) {
  Visual* visual = ShownVisual(instance);
  return visual && visual->GetClass() == &EffectVisualClass::s_Class ? static_cast<Zev_EFFects*>(visual) : nullptr;
}

}  // namespace

void* RendererServices::CreateEffectInstance(uint32_t visualClass) {
  VisualClass* made = visualClass == kEffectVisualTrail     ? static_cast<VisualClass*>(&TrailVisualClass::s_Class)
                      : visualClass == kEffectVisualElement ? static_cast<VisualClass*>(&EffectVisualClass::s_Class)
                                                            : nullptr;
  if (!made) return nullptr;
  Visual* visual = made->Create();
  if (!visual) return nullptr;
  void* instance = CreateModifierInstance();
  if (!instance) {
    visual->Release();
    return nullptr;
  }
  static_cast<VisualInstance*>(static_cast<ViewOwner*>(instance))->SetVisual(visual);
  return instance;
}

// A kind is applied to the render side once its data is complete: at once
// for a kind without a block, else after the block (the pools are sized
// from what the block stores).
bool RendererServices::SetEffectKind(void* instance, uint32_t kind) {
  if (Zev_TRG* trail = TrailOf(instance)) {
    if (kind > kTrailXMen || !trail->SetTrailKind(kind)) return false;
    if (kind == kTrailNone) trail->ApplyToRenderSide();
    return true;
  }
  if (Zev_EFFects* effect = ElementOf(instance)) {
    if (kind > 0xFFFFu || !effect->element.SetElementKind(static_cast<uint16_t>(kind))) return false;
    effect->element.ApplyToRenderSide();
    return true;
  }
  return false;
}

uint32_t RendererServices::GetEffectKind(void* instance) {
  if (Zev_TRG* trail = TrailOf(instance)) return trail->trailKind;
  if (Zev_EFFects* effect = ElementOf(instance)) return effect->element.elementKind;
  return 0;
}

bool RendererServices::ReadEffectBlock(void* instance, StreamReader& reader, uint32_t version) {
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
  return false;
}

bool RendererServices::PostEffectCommand(void* instance, uint32_t operation, uint32_t code, const void* value,
                                         uint32_t bytes) {
  Visual* visual = TrailOf(instance);
  if (!visual) visual = ElementOf(instance);
  if (!visual) return false;
  EffectCommand command = MakeEffectCommand(visual, operation, code, value, bytes);
  Renderer* renderer = Renderer::s_pInstance;
  if (renderer && renderer->PushCommand(&command.header)) return true;
  // Nothing renders yet: the change is made now rather than lost.
  visual->Execute(&command.header);
  return true;
}

int32_t RendererServices::GetEffectInt(void* instance, uint32_t code) {
  if (Zev_TRG* trail = TrailOf(instance)) {
    uint32_t setting = 0;
    if (trail->GetBoneTrailSetting(code, &setting)) return static_cast<int32_t>(setting);
    return trail->GetWordParam(code);
  }
  if (Zev_EFFects* effect = ElementOf(instance)) return effect->element.GetIntParameter(code);
  return 0;
}

float RendererServices::GetEffectFloat(void* instance, uint32_t code) {
  if (Zev_TRG* trail = TrailOf(instance)) return trail->GetFloatParam(code);
  if (Zev_EFFects* effect = ElementOf(instance)) return effect->element.GetFloatParameter(code);
  return 0.0f;
}

void RendererServices::SetEffectFrame(void* instance, uint32_t flags, const mth::Vector3& min, const mth::Vector3& max,
                                      const mth::Vector3& centre) {
  Zev_EFFects* effect = ElementOf(instance);
  if (!effect) return;
  effect->element.effectFlags = static_cast<uint16_t>(flags);
  effect->element.localBounds.t_Min = min;
  effect->element.localBounds.t_Max = max;
  effect->element.localBounds.t_Center = centre;
}

void RendererServices::PostEffectOwnerMatrix(void* instance, const mth::Matrix44& matrix) {
  if (!ElementOf(instance)) return;
  for (uint32_t row = 0; row < 4; ++row) {
    const mth::Vector3 value = matrix.GetRow3(static_cast<int>(row));
    PostEffectCommand(instance, Zev_EFFects::kCmdPlacementRow, row, &value, sizeof(value));
  }
}

uint32_t RendererServices::GetTrailBoneMode(void* instance, uint32_t n) {
  Zev_TRG* trail = TrailOf(instance);
  return trail ? trail->GetBoneMode(n) : 0;
}

}  // namespace zev
