// Registration unit of the sound modifiers' library. Linked whole (an
// OBJECT library): the engine boot binds "slib::ai_Implementation",
// "snk::Implementation", "snl::Implementation" and "snf::Implementation" by
// name, the kit kind binds "sound::SignalSoundImplementation" by name when it
// registers its script library, the shell binds "sound::TextSounds" (the
// sounds of text entries) and the sound propagation's services
// ("sound::PropagationPhysics", "sound::PropagationNavigation"), what the
// sound engine reads of world objects ("sound::WorldObjects"), the joining
// of global-mode networks ("sound::SnfGlobalUpdate", also bound by the
// network kind when it registers), and the
// factories of the sound-kit, sound-layer, sound-prefetch and sound-network
// kinds are installed in the world's kind registry before the registry is
// filled.
#include "sound/aiimplementation.h"
#include "sound/frameservice.h"
#include "sound/kitinterface.h"
#include "sound/layerinterface.h"
#include "sound/propagationnavigation.h"
#include "sound/propagationphysics.h"
#include "sound/signalsound.h"
#include "sound/snfinterface.h"
#include "sound/snfnetwork.h"
#include "sound/soundkitmodifier.h"
#include "sound/soundlayermodifier.h"
#include "sound/soundprefetchmodifier.h"
#include "sound/textsounds.h"
#include "sound/worldobjects.h"
#include "world/modifierkindregistry.h"

namespace {

const com::ClassRegistration g_SoundRegistrations[] = {
    com::ClassRegistration(slib::g_AiImplementationDescriptor),
    com::ClassRegistration(snk::g_ImplementationDescriptor),
    com::ClassRegistration(snl::g_ImplementationDescriptor),
    com::ClassRegistration(sound::g_SignalSoundDescriptor),
    com::ClassRegistration(snf::g_ImplementationDescriptor),
    com::ClassRegistration(sound::g_TextSoundsDescriptor),
    com::ClassRegistration(sound::g_PropagationPhysicsDescriptor),
    com::ClassRegistration(sound::g_PropagationNavigationDescriptor),
    com::ClassRegistration(sound::g_FrameServiceDescriptor),
    com::ClassRegistration(g_SnfGlobalUpdateDescriptor),
    com::ClassRegistration(sound::g_WorldObjectsDescriptor),
};

struct SoundKitKindInstaller {
  SoundKitKindInstaller() {
    ModifierKindRegistry::SetFactory(SoundKitModifier::kKind, &SoundKitModifier::Factory());
    ModifierKindRegistry::SetFactory(SoundLayerModifier::kKind, &SoundLayerModifier::Factory());
    ModifierKindRegistry::SetFactory(SoundPrefetchModifier::kKind, &SoundPrefetchModifier::Factory());
    ModifierKindRegistry::SetFactory(SnfNetwork::kKind, &SnfNetwork::Factory());
  }
};
const SoundKitKindInstaller g_SoundKitKind;

}  // namespace
