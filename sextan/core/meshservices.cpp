/*
 * Holds the one global pointer to the installed mesh services, without owning them.
 */
#include "sextan/core/meshservices.h"

namespace Sextan {

namespace {
MeshServices* g_Services = nullptr;
}  // namespace

void SetMeshServices(MeshServices* services) { g_Services = services; }
MeshServices* GetMeshServices() { return g_Services; }

}  // namespace Sextan
