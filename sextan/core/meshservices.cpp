#include "sextan/core/meshservices.h"

namespace Sextan {

namespace {
MeshServices g_NoServices;
MeshServices* g_Services = &g_NoServices;
}  // namespace

void SetMeshServices(MeshServices* services) { g_Services = services ? services : &g_NoServices; }
MeshServices& GetMeshServices() { return *g_Services; }

}  // namespace Sextan
