#pragma once
// The visual instance a modifier shows by itself (a trail, an effect
// element, a flare, a sprite generator, a visual).
#include "kernel/services/renderer.h"

// Takes the instance out of the scene and destroys it; without a renderer
// there is nothing to give back.
inline void DestroyOwnInstance(renderer::InstanceHandle*& instance) {
  if (instance == nullptr) return;
  if (renderer::ServicesInterface* render = renderer::g_pServices.Get()) {
    render->UnregisterVisualInstance(instance);
    render->DestroyModifierInstance(instance);
  }
  instance = nullptr;
}

// A trail or element visual the modifier made: the instance it carries
// leaves the cells, and the visual goes with its instance.
inline void DestroyOwnEffectVisual(renderer::InstanceHandle*& instance) {
  if (instance == nullptr) return;
  if (renderer::ServicesInterface* render = renderer::g_pServices.Get()) {
    render->UnregisterVisualInstance(instance);
    render->DestroyEffectVisual(instance);
  }
  instance = nullptr;
}
