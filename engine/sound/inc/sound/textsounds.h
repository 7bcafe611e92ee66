#pragma once
// "sound::TextSounds": the sounds of localised text entries. A language
// slot's sound key is read as a sound item descriptor through the sound
// engine's descriptor loader, and released through the engine's descriptor
// unloading, which also stops what plays from it.
#include "world/text.h"

namespace sound {

extern com::ClassDescriptor g_TextSoundsDescriptor;

class TextSounds final : public world::TextSoundInterface {
 public:
  uint32_t GetKind() const override { return 2; }
  com::ClassDescriptor* GetClassDescriptor() const override { return &g_TextSoundsDescriptor; }
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<world::TextSoundInterface>(this, id); }

  loa::LoadCallback GetSoundLoader() override;
  void ReleaseSound(void* sound) override;
};

}  // namespace sound
