#include "visuals/materialservices.h"

#include "visuals/vertexmodifierkinds.h"

namespace zev {

com::ClassDescriptor g_MaterialServicesDescriptor = com::MakeDescriptor<MaterialServices>("materials::Services");

com::ClassDescriptor* MaterialServices::GetClassDescriptor() const { return &g_MaterialServicesDescriptor; }

bool MaterialServices::InitVertexModifierKinds() { return VertexModifierKindTable::Init(); }

void MaterialServices::ShutdownVertexModifierKinds() { VertexModifierKindTable::Shutdown(); }

}  // namespace zev
