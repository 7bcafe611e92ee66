#include "visuals/materialservices.h"

#include "kernel/big/preloader.h"
#include "materials/materiallist.h"
#include "visuals/vertexmodifierkinds.h"

namespace zev {

com::ClassDescriptor g_MaterialServicesDescriptor = com::MakeDescriptor<MaterialServices>("materials::Services");

com::ClassDescriptor* MaterialServices::GetClassDescriptor() const { return &g_MaterialServicesDescriptor; }

bool MaterialServices::InitVertexModifierKinds() { return VertexModifierKindTable::Init(); }

void MaterialServices::ShutdownVertexModifierKinds() { VertexModifierKindTable::Shutdown(); }

void MaterialServices::RequestMaterialList(big::Key key, void** out, big::Key requester) {
  loa::Interface* loader = loa::g_pInterface;
  if (loader == nullptr) {
    if (out != nullptr) *out = nullptr;
    return;
  }
  loader->RequestLoad(key, out, MaterialList_Load, 0, 0, true, requester);
}

void MaterialServices::ReleaseMaterialList(void* list) {
  if (list != nullptr) static_cast<MaterialList*>(list)->Release();
}

}  // namespace zev
