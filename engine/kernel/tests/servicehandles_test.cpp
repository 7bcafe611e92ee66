// The kernel's service interfaces take each kind of object as its own
// handle: one kind passed where another is expected, or an untyped
// pointer, does not compile. Byte payloads travel as byte spans.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <span>

#include "kernel/services/animation.h"
#include "kernel/services/lights.h"
#include "kernel/services/materials.h"
#include "kernel/services/particles.h"
#include "kernel/services/plyx.h"
#include "kernel/services/renderer/instancematerials.h"
#include "kernel/services/renderer/modifierinstances.h"
#include "kernel/services/renderer/textures.h"
#include "kernel/services/renderer/visuals.h"
#include "kernel/services/script.h"
#include "kernel/services/sound.h"
#include "kernel/services/storage.h"
#include "kernel/services/visibility/occluders.h"
#include "kernel/services/world/types.h"

namespace {

using Particles = renderer::ParticlesInterface;
using Lights = renderer::LightsInterface;

// Whether the call compiles with a pointer of that kind.
template <class T>
constexpr bool kInstanceCall = requires(renderer::VisualsInterface* s, T* p) { s->UnregisterVisualInstance(p); };
template <class T>
constexpr bool kListCall = requires(renderer::ModifierInstancesInterface* s, T* p) { s->GetMaterialListCount(p); };
template <class T>
constexpr bool kMaterialCall = requires(renderer::InstanceMaterialsInterface* s, T* p) { s->GetMaterialLayerCount(p); };
template <class T>
constexpr bool kVisualCall = requires(renderer::ModifierInstancesInterface* s, renderer::InstanceHandle* i, T* p) {
  s->SetInstanceVisual(i, p);
};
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

// One call of each of the other services' handle kinds, by the kind it is
// handed.
template <class T>
constexpr bool kGeometryCall = requires(renderer::InstanceMaterialsInterface* s, T* p) { s->FindGeometryModifier(p, 0u, 0u); };
template <class T>
constexpr bool kTextureCall = requires(renderer::TexturesInterface* s, T** p) { s->ReleaseTexture(p); };
template <class T>
constexpr bool kOccluderCall = requires(visibility::OccludersInterface* s, T* p) { s->RemoveFootprint(0u, p); };
template <class T>
constexpr bool kTrackListCall = requires(anim::LibraryInterface* s, T* p) { s->ReleaseTrackList(p); };
template <class T>
constexpr bool kActionGraphCall = requires(anim::ActionGraphInterface* s, T* p) { s->ReleaseActionGraph(p); };
template <class T>
constexpr bool kLoadedListCall = requires(materials::ServicesInterface* s, T* p) { s->ReleaseMaterialList(p); };
template <class T>
constexpr bool kMovieManagerCall = requires(plyx::ServicesInterface* s, T* p) { s->AdvanceMovieManager(p, 0.0f); };
template <class T>
constexpr bool kSoundObjectCall = requires(slib::EngineInterface* s, T* p) { s->AddControlValue(p, 0u, 0.0f); };
template <class T>
constexpr bool kWorldObjectCall = requires(slib::EngineInterface* s, T* p) { s->EngineEvent(0u, p, 0u); };
template <class T>
constexpr bool kScriptInstanceCall = requires(script::ServicesInterface* s, T* p) { s->RemoveGlobalCallbacksOf(p); };
template <class T>
constexpr bool kCallbackNodeCall = requires(script::ServicesInterface* s, T* p) { s->RemoveObjectCallback(p); };
template <class T>
constexpr bool kGlobalCallbackCall = requires(script::ServicesInterface* s, T* p) { s->RemoveGlobalCallback(p); };

constexpr size_t kCallCount = 12;
constexpr const char* kCallNames[kCallCount] = {"geometry",   "texture",      "occluder",     "track list",
                                                "action graph", "loaded list", "movie manager", "sound object",
                                                "world object", "script instance", "callback node", "global callback"};

template <class T>
constexpr std::array<bool, kCallCount> Accepted() {
  return {kGeometryCall<T>,     kTextureCall<T>,      kOccluderCall<T>,       kTrackListCall<T>,
          kActionGraphCall<T>,  kLoadedListCall<T>,   kMovieManagerCall<T>,   kSoundObjectCall<T>,
          kWorldObjectCall<T>,  kScriptInstanceCall<T>, kCallbackNodeCall<T>, kGlobalCallbackCall<T>};
}

TEST(KernelServiceHandles, EachCallTakesOnlyItsOwnKind) {
  // Row i is the kind call i takes; the last row, an untyped pointer, is
  // taken by none.
  const struct {
    const char* kind;
    std::array<bool, kCallCount> accepted;
  } kinds[] = {{"visual", Accepted<renderer::VisualHandle>()},
               {"texture", Accepted<Texture>()},
               {"occluder", Accepted<visibility::OccluderHandle>()},
               {"track list", Accepted<anim::TrackListHandle>()},
               {"action graph", Accepted<anim::ActionGraphHandle>()},
               {"material list", Accepted<renderer::MaterialListHandle>()},
               {"movie manager", Accepted<Plyx::MovieManager>()},
               {"sound object", Accepted<slib::SoundObject>()},
               {"world object", Accepted<Gao>()},
               {"modifier", Accepted<Modifier>()},
               {"modifier callback", Accepted<ModifierCallback>()},
               {"global callback", Accepted<GlobalCallback>()},
               {"untyped", Accepted<void>()}};
  static_assert(std::size(kinds) == kCallCount + 1);
  for (size_t k = 0; k < std::size(kinds); ++k)
    for (size_t c = 0; c < kCallCount; ++c)
      EXPECT_EQ(kinds[k].accepted[c], k == c) << kinds[k].kind << " handed to the " << kCallNames[c] << " call";
}

// Whether the payload call compiles with these arguments.
template <class... A>
constexpr bool kPropertyCall = requires(renderer::ModifierInstancesInterface* s, renderer::InstanceHandle* i, A... a) {
  s->PostInstanceProperty(i, 0u, a...);
};
template <class... A>
constexpr bool kLightFieldCall = requires(Lights* s, renderer::InstanceHandle* i, A... a) { s->PostLightField(i, 0u, a...); };
template <class... A>
constexpr bool kSaveWriteCall = requires(savegame::SaveInterface* s, A... a) { s->WriteSave("name", a...); };

TEST(KernelServiceHandles, BytePayloadsTravelAsSpansWithTheirSize) {
  using Bytes = std::span<const std::byte>;
  EXPECT_TRUE(kPropertyCall<Bytes>);
  EXPECT_TRUE(kLightFieldCall<Bytes>);
  EXPECT_TRUE(kSaveWriteCall<Bytes>);
  // A bare pointer and a separate size no longer pass.
  EXPECT_FALSE((kPropertyCall<const void*, uint32_t>));
  EXPECT_FALSE((kLightFieldCall<const void*, uint32_t>));
  EXPECT_FALSE((kSaveWriteCall<const void*, uint32_t>));
  // The reads write into a span of their size.
  EXPECT_TRUE((requires(Lights* s, const renderer::InstanceHandle* i, std::span<std::byte> out) {
    s->GetLightField(i, 0u, out);
  }));
  EXPECT_TRUE((requires(savegame::SaveInterface* s, std::span<std::byte> out) { s->ReadSave("name", out); }));
}

}  // namespace
