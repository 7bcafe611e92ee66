#pragma once
// Device commands: what a movie asks of the device it runs on through the
// FSCommand2 action. The player answers the date, time, escaping and a few
// settings itself; the general commands go to the host when its options
// allow them; everything else is unsupported (-1).
#include <cstdint>

namespace plyx {

class PlayerCore;
class SpriteInstance;

// The size of the text a host may answer a command with, terminator
// included.
inline constexpr uint32_t kDeviceResultSize = 128;

// Runs a command (name compared without letter case) with its arguments
// for the calling clip; output texts go to variables seen from the clip.
// The command's result.
int32_t RunDeviceCommand(PlayerCore* player, SpriteInstance* caller, const char* name, const char* const* args,
                         uint32_t count);

}  // namespace plyx
