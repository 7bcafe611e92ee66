/*
 * Defines the global pointer through which callers reach the zone component.
 */
#include "kernel/services/zones.h"

namespace world {
com::InterfacePointer<ZoneInterface> g_pZones("world::ZoneInterface");
}
