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

void MaterialServices::RequestMaterialList(big::Key key, renderer::MaterialListHandle** out, big::Key requester) {
  loa::Interface* loader = loa::g_pInterface;
  if (loader == nullptr) {
    if (out != nullptr) *out = nullptr;
    return;
  }
  // The preloader delivers the loaded list into the holder as its untyped
  // object word.
  loader->RequestLoad(key, reinterpret_cast<void**>(out), MaterialList_Load, 0, 0, true, requester);
}

void MaterialServices::ReleaseMaterialList(renderer::MaterialListHandle* list) {
  if (list != nullptr) ListOf(list)->Release();
}

}  // namespace zev
