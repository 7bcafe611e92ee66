// The player's one current sound: dictionary sounds started by the
// StartSound tag and by Sound.start.
#include "plyx/core/movie/spriteinstance.h"
#include "plyx/core/player/playercore.h"
#include "plyx/core/port/plyxport.h"

namespace plyx {
namespace {

// Words of a sound entry: host handle, flags word, stored status, playing.
constexpr int kHandle = 0, kFlags = 1, kStatus = 2, kPlaying = 3;
constexpr int32_t kMaxLoops = 0x7FFE;

}  // namespace

void PlayerCore::StartSound(CharacterDef* sound, int32_t loops, SpriteInstance* clip, int32_t offset) {
  if (!sound || sound->kind != kCharSound) return;
  const uint32_t flags = static_cast<uint32_t>(sound->words[kFlags]);
  if (flags == 0) return;  // DefineSound: no playable data
  const bool host = static_cast<int32_t>(flags) < 0;
  void* handle = reinterpret_cast<void*>(sound->words[kHandle]);
  if (host && !(static_cast<int32_t>(sound->words[kStatus]) > 0 && handle)) {
    // An earlier attempt failed, or the sound is made now.
    if (static_cast<int32_t>(sound->words[kStatus]) != 0) return;
    handle = nullptr;
    const int32_t status = PlyxPort::HostCreateSound(hostContext_, sound->data, sound->dataLength, &handle,
                                                     clip ? clip->Root() : nullptr);
    sound->words[kStatus] = static_cast<uint32_t>(status);
    if (status == -2) ReportError(7);
    if (status <= 0) {
      sound->words[kHandle] = 0;
      return;
    }
    sound->words[kHandle] = reinterpret_cast<uintptr_t>(handle);
    usesSounds_ = true;
  }
  if (currentSound_ && currentSound_->words[kPlaying]) {
    currentSound_->words[kPlaying] = 0;
    currentSound_ = nullptr;
    PlyxPort::SoundStopped(hostContext_);
  }
  if (currentSound_) currentSound_->words[kPlaying] = 0;
  currentSound_ = sound;
  sound->words[kPlaying] = 1;
  if (host) {
    const int32_t count = loops < 1 ? 1 : (loops > kMaxLoops ? kMaxLoops : loops);
    PlyxPort::PlaySound(hostContext_, handle, count, offset);
  } else {
    PlyxPort::PlayBuiltinSound(hostContext_);
  }
}

}  // namespace plyx
