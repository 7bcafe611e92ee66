#pragma once
// The physics modifier's script names ("physics::MotionScripts"): the
// MOTION_ functions are registered under the modifier's kind and do
// nothing (they take no argument and leave no result).
#include <cstdint>

#include "kernel/com/registry.h"

namespace physics {

class MotionScriptInterface : public com::Component {
 public:
  virtual void RegisterLibrary(uint32_t kind) = 0;
};

extern com::InterfacePointer<MotionScriptInterface> g_pMotionScripts;

// The MOTION_ names with their numbers k (registered as k << 16 | kind).
struct MotionName {
  const char* mpsz_Name;
  uint32_t mu32_Number;
};
const MotionName* GetMotionNames(uint32_t* count);

}  // namespace physics
