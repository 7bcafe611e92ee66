#include "core/frame/visualmanager.h"

#include <cstdio>

#include "core/base/classnames.h"
#include "visuals/visual.h"
#include "visuals/visualclass.h"
#include "kernel/big/preloader.h"
#include "materials/materiallist.h"
#include "visuals/materialservices.h"
#include "visuals/visualresource.h"

namespace zev {

com::ClassDescriptor g_VisualManagerDescriptor = com::MakeDescriptor<Zev_VisualManager>("Zev_VisualManager");
com::InterfacePointer<Zev_VisualManager> g_pVisualManager("Zev_VisualManager_Interface");

Zev_VisualManager::Zev_VisualManager(const GeometryBuildTarget* target) : mp_BuildTarget(target) {
  m_Classes.Reserve(kInitialCapacity);
  RegisterVisualClasses(*this);
}

Zev_VisualManager::~Zev_VisualManager() {
  // Classes outlive the manager (they are static objects shared by every
  // renderer's manager): the last manager holding one tells it to shut
  // down and withdraws its number.
  for (uint32_t i = 0; i < m_Classes.Count(); ++i) {
    if (m_Classes[i]->managers && --m_Classes[i]->managers) continue;
    m_Classes[i]->ReservedHook();
    m_Classes[i]->index = -1;
  }
  m_Classes.Free();
}

com::ClassDescriptor* Zev_VisualManager::GetClassDescriptor() const { return &g_VisualManagerDescriptor; }

void Zev_VisualManager::AddVisualClass(VisualClass* visualClass) {
  if (!visualClass) return;
  VisualClass** slot = m_Classes.Append();
  if (!slot) return;
  *slot = visualClass;
  visualClass->index = static_cast<int32_t>(m_Classes.Count() - 1);
  if (visualClass->managers++ == 0) visualClass->OnRegister();
}

VisualClass* Zev_VisualManager::FindVisualClass(const char* name) const {
  if (!name) return nullptr;
  if (!StartsWithNoCase(name, "Zev_")) {
    char prefixed[256];
    std::snprintf(prefixed, sizeof(prefixed), "Zev_%s", name);
    for (uint32_t i = 0; i < m_Classes.Count(); ++i)
      if (NamesEqualNoCase(m_Classes[i]->GetName(), prefixed)) return m_Classes[i];
  }
  for (uint32_t i = 0; i < m_Classes.Count(); ++i)
    if (NamesEqualNoCase(m_Classes[i]->GetName(), name)) return m_Classes[i];
  return nullptr;
}

com::ClassDescriptor g_VisualResourcesDescriptor = com::MakeDescriptor<VisualResources>("renderer::VisualResources");

com::ClassDescriptor* VisualResources::GetClassDescriptor() const { return &g_VisualResourcesDescriptor; }

// The visuals and material lists loaded by key for the subsystems below the
// renderer (physics meshes, floors, script variables) are shared through the
// preloader with the ones instances show, so they load with the target of
// the bound visual manager's renderer.
Visual* VisualResources::LoadVisual(big::Key key) {
  const Zev_VisualManager* manager = g_pVisualManager.Get();
  return LoadVisualResource(key, manager ? manager->GetBuildTarget() : nullptr);
}

void MaterialServices::RequestMaterialList(big::Key key, renderer::MaterialListHandle** out, big::Key requester) {
  loa::Interface* loader = loa::g_pInterface;
  if (loader == nullptr) {
    if (out != nullptr) *out = nullptr;
    return;
  }
  const Zev_VisualManager* manager = g_pVisualManager.Get();
  // The preloader delivers the loaded list into the holder as its untyped
  // object word.
  loader->RequestLoad(key, reinterpret_cast<void**>(out), MaterialList_Load, 0,
                      reinterpret_cast<uintptr_t>(manager ? manager->GetBuildTarget() : nullptr), true, requester);
}

Visual* Zev_VisualManager::CreateVisual(const char* name) const {
  VisualClass* visualClass = FindVisualClass(name);
  Visual* visual = visualClass ? visualClass->Create() : nullptr;
  if (visual) visual->mp_BuildTarget = mp_BuildTarget;
  return visual;
}

}  // namespace zev
