#pragma once
// The dynamics modifiers' script library lives above the script layer; the
// kind reaches it through this interface, bound by name
// ("physics::DynScripts"). Absent, the kind registers no script library.
#include <cstdint>

#include "kernel/com/registry.h"

namespace physics {

class DynScriptInterface : public com::Component {
 public:
  // Registers the DYN_ functions (and the two MTH_ trajectory functions)
  // for the modifier kind.
  virtual void RegisterLibrary(uint32_t kind) = 0;
};

extern com::InterfacePointer<DynScriptInterface> g_pDynScripts;

}  // namespace physics
