// The ambience of a sound-propagation network: area sounds started from
// the table's bank, stopped sounds kept quiet until the engine releases
// them, and the frame's levels, positions, speaker levels and cutoffs
// applied to the sounds of the targets around the listener.
#include "slib/snfmemory.h"
#include "kernel/services/sound.h"
#include "slib/engine.h"
#include "slib/soundbank.h"
#include "slib/sounddescriptor.h"
#include "slib/soundobject.h"
#include "sound/snfnetwork.h"

namespace {

// The amount taken off a sound's volume offset to make it inaudible, both at its start and while
// it is being released.
constexpr int32_t kSnfSilence = 10000;
constexpr uint32_t kSnfReleasingGrowth = 8;

bool SnfSoundAlive(const slib::SoundObject* sound) {
  return sound && slib::g_Engine && slib::g_Engine->IsValidSound(sound);
}

// Detaches the network's notification and destroys the sound at once.
void SnfDestroySound(slib::SoundObject* sound) {
  // A slot may hold null or a sound the engine no longer knows, so validity is asked before any
  // field is touched. The callback is cleared ahead of Destroy, so that this destruction cannot
  // run ForgetSound while DestroySounds is walking the same lists.
  if (!SnfSoundAlive(sound)) return;
  sound->m_pCallback = nullptr;
  sound->m_pUserData = nullptr;
  sound->Destroy();
}

}  // namespace

slib::SoundObject* SnfNetwork::StartAreaSound(uint32_t t, const uint32_t* area) {
  slib::Engine* engine = slib::g_Engine;
  // Only 0 and 1 pick a bank. Any other t, an empty bank pointer, a null area or an entry without
  // a descriptor ends in a null result.
  slib::SoundBank* b = t < 2 ? bank[t] : nullptr;
  slib::SoundDescriptor* descriptor = b && area ? b->GetEntry(*area) : nullptr;
  if (!engine || !descriptor) return nullptr;
  slib::SoundObject* sound =
      engine->CreateSound(descriptor, slib::kCreateNoApply, static_cast<uint32_t>(descriptor->GetPriority()),
                          &SnfNetwork::OnSoundReleased, this, GetOwnerGao());
  if (!sound) return nullptr;
  sound->m_Flags &= ~slib::SoundObject::kReleaseWhenFinished;
  // The new sound begins 10000 below its own level, so it is not heard at full volume before
  // ApplyOutputs has added a level offset and set its position or speaker levels.
  sound->m_VolumeOffset -= kSnfSilence;
  return sound;
}

void SnfNetwork::StopAreaSound(slib::SoundObject* sound, int32_t reduction) {
  if (!SnfSoundAlive(sound)) return;
  // The stop is a request, so the sound can live on for a while. It is therefore kept in
  // m_ppReleasing until OnSoundReleased takes it out, and the listener slot that held it is not
  // cleared here.
  sound->RequestState(slib::SoundObject::kStop);
  sound->m_VolumeOffset -= reduction;
  if (slib::snfmem::Grow(m_ppReleasing, m_ReleasingCapacity, m_ReleasingCount, kSnfReleasingGrowth))
    m_ppReleasing[m_ReleasingCount++] = sound;
}

void SnfNetwork::ForgetSound(slib::SoundObject* sound) {
  for (SnfListenerState& l : listener)
    for (slib::SoundObject*& slot : l.sounds)
      if (slot == sound) slot = nullptr;
  // The list is closed up in place and keeps its order: with A, B, C and B forgotten, C moves to
  // index 1 and the count becomes 2. kept never passes i, so no unread entry is overwritten.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_ReleasingCount; ++i)
    if (m_ppReleasing[i] != sound) m_ppReleasing[kept++] = m_ppReleasing[i];
  m_ReleasingCount = kept;
}

void SnfNetwork::OnSoundReleased(slib::SoundObject* sound, void* network) {
  if (network) static_cast<SnfNetwork*>(network)->ForgetSound(sound);
}

void SnfNetwork::QuietReleasing() {
  for (uint32_t i = 0; i < m_ReleasingCount; ++i)
    if (SnfSoundAlive(m_ppReleasing[i])) m_ppReleasing[i]->m_VolumeOffset -= kSnfSilence;
}

void SnfNetwork::DestroySounds() {
  for (SnfListenerState& l : listener)
    for (slib::SoundObject*& sound : l.sounds) {
      SnfDestroySound(sound);
      sound = nullptr;
    }
  for (uint32_t i = 0; i < m_ReleasingCount; ++i) SnfDestroySound(m_ppReleasing[i]);
  m_ReleasingCount = 0;
}

void SnfNetwork::ApplyOutputs(uint32_t t) {
  SnfListenerState& l = listener[t];
  // Without a bind entry both switches below stay false, and the sounds get their level and
  // position only.
  const slib::SnfBind* bind = l.bindEntry ? l.bindEntry->shape : nullptr;
  const bool directional = bind && (bind->flags & slib::SnfBind::kDirectional) && l.state >= 2;
  // Kind 3 also limits the low pass, and only downwards: a cutoff of 5000 lowers an m_LowPass of
  // 8000 to 5000, while a cutoff of 9000 leaves it at 8000.
  const bool radial = bind && bind->kind == 3 && l.state >= 2;
  slib::EngineInterface* engine = slib::g_pEngineInterface.Get();
  for (uint32_t i = 0; i < 4; ++i) {
    slib::SoundObject* sound = l.sounds[i];
    if (!SnfSoundAlive(sound)) continue;
    sound->m_VolumeOffset += l.levelOffset[i];
    if (directional) {
      const uint32_t channels = sound->m_Channels;
      // Speaker levels are sent for 2 to 4 channels only: 4 channels take four values, 2 or 3 take
      // the first two. For other counts the stored levels are zeroed and nothing is sent.
      if (channels < 2 || channels > 4) {
        for (int32_t& level : l.channelLevels[i]) level = 0;
      } else {
        for (uint32_t c = 0; c < (channels == 4 ? 4u : 2u); ++c)
          if (engine)
            engine->AddControlValue(sound, c, static_cast<float>(l.channelLevels[i][c] + l.levelOffset[i]));
      }
    } else {
      const mth::Vector3& p = l.eval[0].points[i];
      // The listener's own z is used, so a sound differs from the listener in x and y only.
      const float at[3] = {p.x, p.y, listenerWorld.z};
      sound->SetPosition(at);
    }
    // A cutoff of 0 is no cutoff (the second bind's sounds get none).
    if (radial && l.cutoff[i] != 0 && static_cast<float>(l.cutoff[i]) < sound->m_LowPass)
      sound->m_LowPass = static_cast<float>(l.cutoff[i]);
  }
}
