#pragma once
// The visual instance a modifier shows by itself (a trail, an effect
// element, a flare, a sprite generator, a visual).
#include "kernel/services/renderer/effects.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "kernel/services/renderer/visuals.h"

// Takes the instance out of the scene and destroys it; without a renderer
// there is nothing to give back.
inline void DestroyOwnInstance(renderer::InstanceHandle*& instance) {
  if (instance == nullptr) return;
  renderer::VisualsInterface* visuals = renderer::g_pVisuals.Get();
  renderer::ModifierInstancesInterface* instances = renderer::g_pModifierInstances.Get();
  if (visuals != nullptr && instances != nullptr) {
    visuals->UnregisterVisualInstance(instance);
    instances->DestroyModifierInstance(instance);
  }
  instance = nullptr;
}

// A trail or element visual the modifier made: the instance it carries
// leaves the cells, and the visual goes with its instance.
inline void DestroyOwnEffectVisual(renderer::InstanceHandle*& instance) {
  if (instance == nullptr) return;
  renderer::VisualsInterface* visuals = renderer::g_pVisuals.Get();
  renderer::EffectsInterface* effects = renderer::g_pEffects.Get();
  if (visuals != nullptr && effects != nullptr) {
    visuals->UnregisterVisualInstance(instance);
    effects->DestroyEffectVisual(instance);
  }
  instance = nullptr;
}
