/*
 * Makes a signal's payload from its stored type number, reads its fields from the stream and acts
 * when the signal is applied. An id payload reads a single number, while a sound payload names a
 * sound by modifier rank, bank and id. Starting and stopping both look the sound up afresh on the
 * object through FindItem and the shared g_pSignalSound, so nothing about a playing sound is
 * stored in the payload.
 */
#include "animation/signalpayload.h"

#include "kernel/big/fileheader.h"
#include "kernel/mem/new.h"
#include "kernel/stream/streamreader.h"
#include "world/gao.h"

namespace soundshared {
com::InterfacePointer<SignalSoundInterface> g_pSignalSound("soundshared::SignalSoundInterface");
}

// Null for an unknown type, which SignalList::Read treats as a failed load.
SignalPayload* SignalPayload::Create(uint32_t type) {
  switch (type) {
    case kTypeId:
      return mem::New<IdSignalPayload>();
    case kTypeSound:
      return mem::New<SoundSignalPayload>();
    default:
      return nullptr;
  }
}

void SignalPayload::Release() {
  if (--mu32_References == 0) mem::Delete(this);
}

bool IdSignalPayload::Read(StreamReader& reader, const big::FileHeader&) {
  return reader.Read32(&mu32_Id, "id") == 4;
}

// Fills locals first, so a failed read leaves the members as they were; data older than the bank
// field gets bank 0.
bool SoundSignalPayload::Read(StreamReader& reader, const big::FileHeader& header) {
  uint32_t words[4] = {0, 0, 0, kOwnTransform};
  const bool withBank = header.GetVersion() >= kFirstVersionWithBank;
  if (reader.Read32(&words[0], "modifierRank") != 4 || (withBank && reader.Read32(&words[1], "bank") != 4) ||
      reader.Read32(&words[2], "soundId") != 4 || reader.Read32(&words[3], "channel") != 4)
    return false;
  mu32_ModifierRank = words[0];
  mu32_Bank = words[1];
  mu32_SoundId = words[2];
  mu32_Channel = words[3];
  return true;
}

bool SoundSignalPayload::FindItem(Gao* object, Modifier** kit, void** descriptor) const {
  soundshared::SignalSoundInterface* sound = soundshared::g_pSignalSound.Get();
  if (!object || !sound) return false;
  *kit = object->GetModifier(kSoundKitKind, mu32_ModifierRank);
  if (!*kit) return false;
  *descriptor = sound->GetKitItem(*kit, mu32_Bank, mu32_SoundId);
  return *descriptor != nullptr;
}

// With both bits set only the start is acted on.
void SoundSignalPayload::Apply(uint32_t flags, Gao* object) {
  if (!(flags & kApplyStart)) {
    if (flags & kApplyEnd) StopSound(object);
    return;
  }
  Modifier* kit = nullptr;
  void* descriptor = nullptr;
  if (!FindItem(object, &kit, &descriptor)) return;
  soundshared::SignalSoundInterface* sound = soundshared::g_pSignalSound.Get();
  const uint32_t handle = sound->Play(descriptor, kPlayFlags, kit);
  if (handle == 0) return;
  sound->InstanceSetOwner(handle, object, true, true, static_cast<int32_t>(kOwnTransform));
  // The channel decides what the sound follows: a bone of the object, or
  // with 255 the object itself. The handle is not kept.
  sound->BindInstanceToBone(handle, object, static_cast<int32_t>(mu32_Channel));
}

// No handle was kept at the start, so descriptor and owner together tell what to stop.
void SoundSignalPayload::StopSound(Gao* object) const {
  Modifier* kit = nullptr;
  void* descriptor = nullptr;
  if (FindItem(object, &kit, &descriptor)) soundshared::g_pSignalSound->StopDescriptorForOwner(descriptor, object);
}
