/*
 * Defines the shared interface pointers for visual resources, physics meshes, light sources and
 * ocean content, each given its service's name.
 */
#include "zev/visualhooks.h"

namespace zev {

com::InterfacePointer<VisualResourceInterface> g_pVisualResources("zev::VisualResourceInterface");
com::InterfacePointer<PhysicsMeshInterface> g_pPhysicsMeshes("zev::PhysicsMeshInterface");
com::InterfacePointer<LightSourceInterface> g_pLightSource("zev::LightSourceInterface");
com::InterfacePointer<OceanContentInterface> g_pOceanContent("zev::OceanContentInterface");

}  // namespace zev
