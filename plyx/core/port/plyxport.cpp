/*
 * Creates a sprite's host sound through HostCreateSound, reports a status of -2 as a player error
 * and returns the status unchanged.
 */
#include "plyx/core/port/plyxport.h"

#include "plyx/core/player/playercore.h"

namespace plyx::PlyxPort {

int32_t CreateSound(PlayerCore* player, const uint8_t* bytes, int32_t length, void** handle, SpriteInstance* sprite) {
  const int32_t status = HostCreateSound(player->GetHostContext(), bytes, length, handle, sprite);
  if (status == -2) player->ReportError(7);
  return status;
}

}  // namespace plyx::PlyxPort
