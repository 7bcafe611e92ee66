/*
 * Defines the global lighting interface pointer, constructed with the interface's name.
 */
#include "core/base/lightingstages.h"

namespace zev {

com::InterfacePointer<LightingStages> g_pLightingStages("zev::LightingStages");

}  // namespace zev
