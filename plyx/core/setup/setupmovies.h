#pragma once
// The built-in classes of every security domain come from two small movies
// the player carries as constant data (assembled at build time from
// setup1.avm and setup2.avm); they run on a new global object, one after the
// other.
#include <cstddef>
#include <cstdint>

namespace plyx {

class PlayerCore;

// Runs both set-up movies on the current domain's global object; false
// when one is malformed or its code was aborted.
bool RunSetupMovies(PlayerCore* player);
// Checks one set-up movie ("FWS", the declared length equal to the size,
// every tag inside it, ending with an End tag) and runs its DoAction code.
// Nothing runs when any check fails.
bool RunSetupMovie(PlayerCore* player, const uint8_t* bytes, size_t size);

}  // namespace plyx
