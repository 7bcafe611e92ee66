#pragma once
// The core script library's functions (kind 4) sit above the script
// engine: the script modifier's library registration reaches them through
// this interface, which the core library binds by name
// ("script::CoreLibraryInterface"). While none is bound, only the keywords
// are registered and code naming a library function runs index 0.
#include <cstdint>

#include "kernel/com/registry.h"

namespace script {

class CoreLibraryInterface : public com::Component {
 public:
  // Registers every library function of the core families under the
  // owner kind.
  virtual void RegisterFunctions(uint32_t owner) = 0;
  // Registers the engine's own libraries (no owner kind): the device and
  // tool functions, then the object library. Runs before the modifier
  // kinds register theirs.
  virtual void RegisterEngineLibraries() = 0;
};
extern com::InterfacePointer<CoreLibraryInterface> g_pCoreLibrary;

}  // namespace script
