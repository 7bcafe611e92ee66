#pragma once
// What one renderer's code reaches besides its own members: the objects the
// renderer makes (or binds) at start-up and hands down to what draws for it.
// The renderer owns it; the device it draws on points back at it, so code
// that holds only the device finds the same objects. Two renderers have two
// contexts and share nothing through it.
#include "device/frameclock.h"

namespace zev {

class InstanceDrawer;
class LightingStages;
class PaletteStore;
class ParticleStages;
class ScreenText;
class SkinningInterface;

struct RenderContext {
  // The instance drawer the render passes draw with.
  InstanceDrawer* mp_InstanceDrawer = nullptr;
  // The bone palettes of skinned draws.
  PaletteStore* mp_PaletteStore = nullptr;
  // The lighting and particle subsystems, bound by name at start-up; null
  // while absent.
  LightingStages* mp_Lighting = nullptr;
  ParticleStages* mp_Particles = nullptr;
  // The skinning service the renderer found or bound at start-up; null
  // while absent.
  SkinningInterface* mp_Skinning = nullptr;
  // The on-screen text store of the services that started the renderer,
  // drawn at the end of views while initialised.
  ScreenText* mp_ScreenText = nullptr;
  // The frame being rendered, set as each frame begins.
  FrameClock m_Frame;
};

}  // namespace zev
