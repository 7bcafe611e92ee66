/*
 * Passes the kernel's material service calls on to the vertex-modifier kind table and to the
 * material lists themselves, keeping no state of its own.
 */
#include "visuals/materialservices.h"

#include "core/base/servicehandles.h"
#include "kernel/big/preloader.h"
#include "materials/materiallist.h"
#include "visuals/vertexmodifierkinds.h"

namespace zev {

com::ClassDescriptor g_MaterialServicesDescriptor = com::MakeDescriptor<MaterialServices>("materials::Services");

com::ClassDescriptor* MaterialServices::GetClassDescriptor() const { return &g_MaterialServicesDescriptor; }

bool MaterialServices::InitVertexModifierKinds() { return VertexModifierKindTable::Init(); }

void MaterialServices::ShutdownVertexModifierKinds() { VertexModifierKindTable::Shutdown(); }

// Null is accepted and ignored; otherwise ListOf turns the handle into its list.
void MaterialServices::ReleaseMaterialList(renderer::MaterialListHandle* list) {
  if (list != nullptr) ListOf(list)->Release();
}

}  // namespace zev
