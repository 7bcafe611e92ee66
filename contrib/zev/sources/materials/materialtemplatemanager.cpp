/*
 * Turns a class name into a new material by searching an array of pointers to static templates.
 * The constructor fills that array through RegisterMaterialClasses, and CreateMaterial looks a
 * name up with FindTemplate before tying the result to the renderer's context. Managers share the
 * templates, so each template counts its registrations: the first one resets it and the destructor
 * that drops the last one releases it. Shader set-up is separate from registration and happens in
 * InitPendingTemplates.
 */
#include "materials/materialtemplatemanager.h"

#include <cstdio>
#include <cstring>

#include "core/base/classnames.h"
#include "core/base/rendercontext.h"
#include "materials/animlayers.h"
#include "materials/basicopaque.h"
#include "materials/crackdirt.h"
#include "materials/flumbitsbasic.h"
#include "materials/flumbitssmog.h"
#include "materials/flumbitssplash.h"
#include "materials/gpusprite.h"
#include "materials/ldrbloom.h"
#include "materials/material.h"
#include "materials/pixellit.h"
#include "materials/projectormaterial.h"
#include "materials/refraction.h"
#include "materials/selfillum.h"
#include "materials/shadowonly.h"
#include "materials/simplesprite.h"
#include "materials/skymat.h"
#include "materials/sphericalbillboard.h"
#include "materials/vertexlit.h"

namespace zev {

com::ClassDescriptor g_MatTemplateManagerDescriptor =
    com::MakeDescriptor<MaterialTemplateManager>("Zev_MatTemplateManager");
com::InterfacePointer<MaterialTemplateManager> g_pMatTemplateManager("Zev_MatTemplateManager_Interface");

namespace {

constexpr char kClassPrefix[] = "Zev_material_";

}  // namespace

// The call order decides what GetTemplate returns: g_BasicOpaqueTemplate lands at index 0 and
// g_FlumbitsSplashTemplate at 17. A class inserted in the middle shifts the index of those after
// it.
void RegisterMaterialClasses(MaterialTemplateManager& manager) {
  manager.RegisterTemplate(&g_BasicOpaqueTemplate);
  manager.RegisterTemplate(&g_SkyTemplate);
  manager.RegisterTemplate(&g_SimpleSpriteTemplate);
  manager.RegisterTemplate(&g_CrackDirtTemplate);
  manager.RegisterTemplate(&g_LDRBloomTemplate);
  manager.RegisterTemplate(&g_PixelLitTemplate);
  manager.RegisterTemplate(&g_PostProcessMaskTemplate);
  manager.RegisterTemplate(&g_RefractionTemplate);
  manager.RegisterTemplate(&g_SelfIllumTemplate);
  manager.RegisterTemplate(&g_VertexLitTemplate);
  manager.RegisterTemplate(&g_SphericalBillboardTemplate);
  manager.RegisterTemplate(&g_AnimLayersTemplate);
  manager.RegisterTemplate(&g_ShadowOnlyTemplate);
  manager.RegisterTemplate(&g_GpuSpriteTemplate);
  manager.RegisterTemplate(&g_FlumbitsSmogTemplate);
  manager.RegisterTemplate(&g_ProjectorMaterialTemplate);
  manager.RegisterTemplate(&g_FlumbitsBasicTemplate);
  manager.RegisterTemplate(&g_FlumbitsSplashTemplate);
}

MaterialTemplateManager::MaterialTemplateManager(const RenderContext* context) : mp_Context(context) {
  m_Templates.Reserve(kInitialCapacity);
  RegisterMaterialClasses(*this);
}

// With two managers alive a template's count is 2: the first destructor lowers it to 1 and leaves
// the shaders alone, the second reaches 0 and calls Release. A count already at 0 is not lowered,
// so it cannot wrap.
MaterialTemplateManager::~MaterialTemplateManager() {
  // Templates are static objects: they outlive the manager.
  for (uint32_t i = 0; i < m_Templates.Count(); ++i)
    if (m_Templates[i]->managers == 0 || --m_Templates[i]->managers == 0) m_Templates[i]->Release();
  m_Templates.Free();
}

com::ClassDescriptor* MaterialTemplateManager::GetClassDescriptor() const { return &g_MatTemplateManagerDescriptor; }

void MaterialTemplateManager::RegisterTemplate(MaterialTemplate* materialTemplate) {
  if (!materialTemplate) return;
  MaterialTemplate** slot = m_Templates.Append();
  // A failed append returns before the count is raised, so the destructor, which walks only the
  // array, lowers exactly what was counted.
  if (!slot) return;
  *slot = materialTemplate;
  // Only the first registration resets the template; a second manager must not disturb the state
  // the first is already using.
  if (materialTemplate->managers++ == 0) materialTemplate->Reset();
}

MaterialTemplate* MaterialTemplateManager::FindTemplate(const char* name) const {
  if (!name) return nullptr;
  if (!StartsWithNoCase(name, kClassPrefix)) {
    // The prefix has 13 characters, so names of up to 242 fit with the terminator. snprintf
    // returns the length it wanted to write, so 256 or more means the text was cut.
    char prefixed[256];
    // A name too long for the prefixed form is looked up only as given.
    const int written = std::snprintf(prefixed, sizeof(prefixed), "%s%s", kClassPrefix, name);
    if (written > 0 && static_cast<size_t>(written) < sizeof(prefixed)) {
      for (uint32_t i = 0; i < m_Templates.Count(); ++i)
        if (NamesEqualNoCase(m_Templates[i]->GetClassName(), prefixed)) return m_Templates[i];
    }
  }
  // Names that already carry the prefix come straight here; the others arrive after the prefixed
  // form found nothing.
  for (uint32_t i = 0; i < m_Templates.Count(); ++i)
    if (NamesEqualNoCase(m_Templates[i]->GetClassName(), name)) return m_Templates[i];
  return nullptr;
}

Material* MaterialTemplateManager::CreateMaterial(const char* name) const {
  MaterialTemplate* found = FindTemplate(name);
  Material* material = found ? found->Create() : nullptr;
  // Without a context the material keeps the settings and texture source it was created with. With
  // one, the context must already have a build target, since it is dereferenced here.
  if (material && mp_Context) {
    material->mp_RendererSettings = &mp_Context->GetSettings();
    material->mp_TextureSource = mp_Context->GetBuildTarget()->mp_Textures;
  }
  return material;
}

// Can be called repeatedly: templates that are no longer pending are skipped.
void MaterialTemplateManager::InitPendingTemplates(const ShaderManager* shaders) {
  for (uint32_t i = 0; i < m_Templates.Count(); ++i)
    if (m_Templates[i]->IsPending()) m_Templates[i]->InitShaders(shaders);
}

}  // namespace zev
