// The renderer's service interfaces take each kind of object as its own
// handle: one kind passed where another is expected, or an untyped
// pointer, does not compile.
#include <gtest/gtest.h>

#include "kernel/services/lights.h"
#include "kernel/services/particles.h"
#include "kernel/services/renderer.h"

namespace {

using Services = renderer::ServicesInterface;
using Particles = renderer::ParticlesInterface;
using Lights = renderer::LightsInterface;

// Whether the call compiles with a pointer of that kind.
template <class T>
constexpr bool kInstanceCall = requires(Services* s, T* p) { s->UnregisterVisualInstance(p); };
template <class T>
constexpr bool kListCall = requires(Services* s, T* p) { s->GetMaterialListCount(p); };
template <class T>
constexpr bool kMaterialCall = requires(Services* s, T* p) { s->GetMaterialLayerCount(p); };
template <class T>
constexpr bool kVisualCall = requires(Services* s, renderer::InstanceHandle* i, T* p) { s->SetInstanceVisual(i, p); };
template <class T>
constexpr bool kEmitterCall = requires(Particles* s, T* p) { s->DestroyEmitter(p); };
template <class T>
constexpr bool kParticleVisualCall = requires(Particles* s, T* p) { s->StartVisual(p); };
template <class T>
constexpr bool kSystemCall = requires(Particles* s, T* p) { s->PrepareParticleSystem(p); };
template <class T>
constexpr bool kLightCall = requires(Lights* s, T* p) { s->ResolveLight(p); };

// Each call takes its own kind and refuses the others and void.
template <class Wanted, bool Instance, bool List, bool Material, bool Visual, bool Emitter, bool ParticleVisual,
          bool System, bool Light>
void ExpectOnly(const char* kind) {
  EXPECT_EQ(kInstanceCall<Wanted>, Instance) << kind;
  EXPECT_EQ(kListCall<Wanted>, List) << kind;
  EXPECT_EQ(kMaterialCall<Wanted>, Material) << kind;
  EXPECT_EQ(kVisualCall<Wanted>, Visual) << kind;
  EXPECT_EQ(kEmitterCall<Wanted>, Emitter) << kind;
  EXPECT_EQ(kParticleVisualCall<Wanted>, ParticleVisual) << kind;
  EXPECT_EQ(kSystemCall<Wanted>, System) << kind;
  EXPECT_EQ(kLightCall<Wanted>, Light) << kind;
}

TEST(RendererServiceHandles, EachCallTakesOnlyItsOwnKind) {
  // A light is an instance the renderer draws: both take it.
  ExpectOnly<renderer::InstanceHandle, true, false, false, false, false, false, false, true>("instance");
  ExpectOnly<renderer::MaterialListHandle, false, true, false, false, false, false, false, false>("material list");
  ExpectOnly<renderer::MaterialHandle, false, false, true, false, false, false, false, false>("material");
  ExpectOnly<renderer::VisualHandle, false, false, false, true, false, false, false, false>("visual");
  ExpectOnly<renderer::EmitterHandle, false, false, false, false, true, false, false, false>("emitter");
  ExpectOnly<renderer::ParticleVisualHandle, false, false, false, false, false, true, false, false>("particle visual");
  ExpectOnly<renderer::ParticleSystemHandle, false, false, false, false, false, false, true, false>("system");
  ExpectOnly<void, false, false, false, false, false, false, false, false>("untyped");
}

}  // namespace
