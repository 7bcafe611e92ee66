#pragma once
// The collision maps' script library lives above the script layer; the
// colmap kind reaches it through this interface, bound by name
// ("physics::ColmapScripts"). Absent, colmaps register no script library.
#include <cstdint>

#include "kernel/com/registry.h"

namespace physics {

class ColmapScriptInterface : public com::Component {
 public:
  // Registers the COB_ functions and the game-material value type for the
  // modifier kind.
  virtual void RegisterLibrary(uint32_t kind) = 0;
};

extern com::InterfacePointer<ColmapScriptInterface> g_pColmapScripts;

}  // namespace physics
