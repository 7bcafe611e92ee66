/*
 * Defines the global pointer through which the script host interface is reached.
 */
#include "world/scripthost.h"

namespace world {

com::InterfacePointer<ScriptHostInterface> g_pScriptHost("world::ScriptHostInterface");

}  // namespace world
