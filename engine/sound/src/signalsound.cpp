/*
 * Lets other code play and steer kit sounds through opaque descriptors and handles. GetKitItem
 * turns a kit, bank and index into a descriptor, Play turns that into a handle, and the instance
 * calls then work on the handle. The services are looked up anew on each call, and a missing one
 * gives null, 0 or no effect.
 */
#include "sound/signalsound.h"

#include "kernel/facades/soundfacades.h"
#include "slib/ai.h"
#include "slib/handles.h"
#include "slib/soundbank.h"
#include "slib/soundobject.h"
#include "world/modifier.h"

namespace sound {

com::ClassDescriptor g_SignalSoundDescriptor =
    com::MakeDescriptor<SignalSoundImplementation>("sound::SignalSoundImplementation");

void* SignalSoundImplementation::GetKitItem(Modifier* kit, uint32_t bank, uint32_t sound) {
  snk::Interface* kits = snk::g_pInterface.Get();
  slib::ai* ai = slib::g_pAi.Get();
  if (!kit || !kits || !ai) return nullptr;
  slib::SoundBank* items = nullptr;
  kits->GetBank(&items, kit, bank);
  // The bank is null for a modifier that is not a kit, so it is tested before the item lookup.
  return items ? ai->GetBankItem(items, sound) : nullptr;
}

uint32_t SignalSoundImplementation::Play(void* descriptor, uint32_t playFlags, Modifier* source) {
  slib::ai* ai = slib::g_pAi.Get();
  if (!ai || !descriptor) return 0;
  // The sound plays from the kit's object, as a script's "SND_Play" does.
  return ai->Play(static_cast<slib::SoundDescriptor*>(descriptor), playFlags, nullptr, nullptr,
                  source ? source->GetOwnerGao() : nullptr);
}

void SignalSoundImplementation::InstanceSetOwner(uint32_t handle, Gao* owner, bool bindPosition, bool bindOrientation,
                                                 int32_t bone) {
  if (slib::ai* ai = slib::g_pAi.Get()) ai->InstanceSetOwner(handle, owner, bindPosition, bindOrientation, bone);
}

// Binds the sound object directly instead of going through the ai interface, so the handle is
// resolved here and one that names no object is ignored.
void SignalSoundImplementation::BindInstanceToBone(uint32_t handle, Gao* owner, int32_t bone) {
  if (!owner || !slib::g_pAi.Get()) return;
  if (slib::SoundObject* object = slib::FindByHandle(handle)) object->BindToOwner(owner, owner, bone, owner, bone);
}

void SignalSoundImplementation::StopDescriptorForOwner(void* descriptor, Gao* owner) {
  slib::ai* ai = slib::g_pAi.Get();
  if (ai && descriptor) ai->StopDescriptorForOwner(static_cast<slib::SoundDescriptor*>(descriptor), owner);
}

void BindSignalSound() {
  // An implementation already bound is kept, which makes repeated calls harmless.
  if (!soundshared::g_pSignalSound.Get())
    com::BindByName(g_SignalSoundDescriptor.m_ImplementationName, "soundshared::SignalSoundInterface");
}

}  // namespace sound
