#include "sound/textsounds.h"

#include "slib/engine.h"
#include "slib/sounddescriptor.h"
#include "slib/sounditemdescriptor.h"

namespace sound {

com::ClassDescriptor g_TextSoundsDescriptor = com::MakeDescriptor<TextSounds>("sound::TextSounds");

// Text entries ask for their sounds with the descriptor kind as user
// argument, as every other descriptor request does.
static_assert(world::TextSoundInterface::kUserArgument == slib::SoundItemDescriptor::kKind,
              "a text entry's sound is a sound item descriptor");

loa::LoadCallback TextSounds::GetSoundLoader() { return &slib::DescriptorLoader; }

void TextSounds::ReleaseSound(void* sound) {
  if (sound && slib::g_Engine) slib::g_Engine->UnloadDescriptor(static_cast<slib::SoundDescriptor*>(sound));
}

}  // namespace sound
