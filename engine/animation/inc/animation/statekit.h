#pragma once
// A state kit: a loaded resource listing named states, each with the
// animation play list a state node plays. Kits are shared through the
// preloader; every holder owns one reference and gives it back with
// Release.
//
// File: the resource header with its reference table, a reference word
// (kept as stored, not used), the state count, then the states as
// StateKitEntry reads them.
#include <cstdint>
#include <vector>

#include "animation/trackplaylist.h"

class ResourceStream;
class StreamReader;

namespace big {
using Key = uint32_t;
}

namespace anim {

struct StateKit {
  StateKit() = default;
  StateKit(const StateKit&) = delete;
  StateKit& operator=(const StateKit&) = delete;
  ~StateKit();

  // The preloader's reader of a kit key: null when the key cannot be
  // opened or its file is refused.
  static void* Load(const big::Key* key);
  // Reads a whole kit. The layout is checked before anything is made, so
  // a refused file keeps no state and asks for no play list.
  bool Read(ResourceStream* stream);
  // The same over a reader (its swap flag gives the payload's byte order).
  bool Read(StreamReader& reader);
  // Gives back one reference; the last one destroys the kit (each state's
  // play list reference and name go with it).
  static void Release(StateKit* kit);

  // The first state of the name, in file order; null when none.
  const StateKitEntry* FindState(const char* name) const;

  std::vector<StateKitEntry*> m_States;
};

}  // namespace anim
