/*
 * Defines the single shared pointer that the header only declares extern.
 */
#include "core/lightingstages.h"

namespace zev {

com::InterfacePointer<LightingStages> g_pLightingStages("zev::LightingStages");

}  // namespace zev
