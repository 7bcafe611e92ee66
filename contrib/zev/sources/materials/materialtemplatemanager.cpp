#include "materials/materialtemplatemanager.h"

#include <cstdio>
#include <cstring>

#include "core/frame/visualmanager.h"
#include "materials/animlayers.h"
#include "materials/flumbitsbasic.h"
#include "materials/flumbitssmog.h"
#include "materials/flumbitssplash.h"
#include "materials/gpusprite.h"
#include "materials/material.h"
#include "materials/projectormaterial.h"
#include "materials/selfillum.h"
#include "materials/shadowonly.h"
#include "materials/sphericalbillboard.h"
#include "materials/vertexlit.h"

namespace zev {

com::ClassDescriptor g_MatTemplateManagerDescriptor =
    com::MakeDescriptor<MaterialTemplateManager>("Zev_MatTemplateManager");
com::InterfacePointer<MaterialTemplateManager> g_pMatTemplateManager("Zev_MatTemplateManager_Interface");

namespace {

constexpr char kClassPrefix[] = "Zev_material_";
constexpr uint32_t kClassPrefixLength = sizeof(kClassPrefix) - 1;

bool HasClassPrefix(const char* name) {
  for (uint32_t i = 0; i < kClassPrefixLength; ++i) {
    const char c = name[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const char p = kClassPrefix[i];
    const char lowerP = (p >= 'A' && p <= 'Z') ? static_cast<char>(p - 'A' + 'a') : p;
    if (lower != lowerP) return false;
  }
  return true;
}

}  // namespace

// Class templates that no other unit names: a program that links the
// manager links them through this table too (a static template alone
// would be dropped from the archive and its class would load obsolete).
MaterialTemplate* const g_LinkedMaterialTemplates[] = {
    &g_SelfIllumTemplate,          &g_VertexLitTemplate,    &g_AnimLayersTemplate,
    &g_SphericalBillboardTemplate, &g_GpuSpriteTemplate,    &g_ShadowOnlyTemplate,
    &g_ProjectorMaterialTemplate,  &g_FlumbitsBasicTemplate, &g_FlumbitsSmogTemplate,
    &g_FlumbitsSplashTemplate};

MaterialTemplateManager::MaterialTemplateManager() {
  m_Templates.Reserve(kInitialCapacity);
  for (uint32_t i = 0; i < MaterialTemplate::GetStaticCount(); ++i) RegisterTemplate(MaterialTemplate::GetStatic(i));
}

MaterialTemplateManager::~MaterialTemplateManager() {
  // Templates are static objects: they outlive the manager.
  for (uint32_t i = 0; i < m_Templates.Count(); ++i) m_Templates[i]->Release();
  m_Templates.Free();
}

com::ClassDescriptor* MaterialTemplateManager::GetClassDescriptor() const { return &g_MatTemplateManagerDescriptor; }

void MaterialTemplateManager::RegisterTemplate(MaterialTemplate* materialTemplate) {
  if (!materialTemplate) return;
  MaterialTemplate** slot = m_Templates.Append();
  if (!slot) return;
  *slot = materialTemplate;
  materialTemplate->Reset();
}

MaterialTemplate* MaterialTemplateManager::FindTemplate(const char* name) const {
  if (!name) return nullptr;
  if (!HasClassPrefix(name)) {
    char prefixed[256];
    // A name too long for the prefixed form is looked up only as given.
    const int written = std::snprintf(prefixed, sizeof(prefixed), "%s%s", kClassPrefix, name);
    if (written > 0 && static_cast<size_t>(written) < sizeof(prefixed)) {
      for (uint32_t i = 0; i < m_Templates.Count(); ++i)
        if (NamesEqualNoCase(m_Templates[i]->GetClassName(), prefixed)) return m_Templates[i];
    }
  }
  for (uint32_t i = 0; i < m_Templates.Count(); ++i)
    if (NamesEqualNoCase(m_Templates[i]->GetClassName(), name)) return m_Templates[i];
  return nullptr;
}

Material* MaterialTemplateManager::CreateMaterial(const char* name) const {
  MaterialTemplate* found = FindTemplate(name);
  return found ? found->Create() : nullptr;
}

void MaterialTemplateManager::InitPendingTemplates() {
  for (uint32_t i = 0; i < m_Templates.Count(); ++i)
    if (m_Templates[i]->IsPending()) m_Templates[i]->InitShaders();
}

}  // namespace zev
