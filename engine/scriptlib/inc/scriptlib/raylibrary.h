#pragma once
// The ray-cast script library lives above the physics integration; the
// engine libraries' registration reaches it through this interface, bound
// by name ("script::RayLibrary"). Absent, no RAY_ function is registered.
#include <cstdint>

#include "kernel/com/registry.h"
#include "scriptlib/corelibrary.h"

namespace scriptlib {

class RayLibraryInterface : public com::Component {
 public:
  // The RAY_ functions, registered without an owner kind.
  virtual const AILibraryEntry* GetTable(uint32_t* count) = 0;
};

extern com::InterfacePointer<RayLibraryInterface> g_pRayLibrary;

}  // namespace scriptlib
