#pragma once
// Zev_MatTemplateManager: the component that knows every material class.
// It registers the renderer's classes when it is made, creates materials by
// class name and finds the shaders of templates whose effect was not
// available yet.
#include <cstdint>

#include "device/growarray.h"
#include "kernel/com/registry.h"

class Material;
class MaterialTemplate;

namespace zev {

class ShaderManager;
class RenderContext;

class MaterialTemplateManager final : public com::Component {
 public:
  static constexpr uint32_t kInitialCapacity = 20;

  // Registers every material class (RegisterMaterialClasses); each starts
  // pending. The materials it creates belong to the renderer whose context
  // is given (null: none): its settings, and the texture source of its
  // build target as it is when they are made.
  explicit MaterialTemplateManager(const RenderContext* context = nullptr);
  // Tells every template to drop what its shader set-up made.
  ~MaterialTemplateManager() override;

  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<MaterialTemplateManager>(this, id); }

  void RegisterTemplate(MaterialTemplate* materialTemplate);
  // "basicopaque" and "Zev_material_BasicOpaque" find the same template:
  // a name without the prefix is first tried with it, then as given,
  // ignoring case. Null when none.
  MaterialTemplate* FindTemplate(const char* name) const;
  Material* CreateMaterial(const char* name) const;
  uint32_t GetTemplateCount() const { return m_Templates.Count(); }
  MaterialTemplate* GetTemplate(uint32_t index) const {
    return index < m_Templates.Count() ? m_Templates[index] : nullptr;
  }
  // Runs the shader set-up of every template still pending; those whose
  // effect is still missing stay pending for the next call.
  void InitPendingTemplates(const ShaderManager* shaders);

 private:
  GrowArray<MaterialTemplate*> m_Templates;
  const RenderContext* mp_Context;
};

// Registers the renderer's material classes with the manager, in the order
// their template indexes follow. Each class is named here, so a program that
// makes the manager links every class: none depends on the linker keeping a
// table or a static object that nothing refers to.
void RegisterMaterialClasses(MaterialTemplateManager& manager);

extern com::ClassDescriptor g_MatTemplateManagerDescriptor;
// The first renderer's, bound while it exists
// ("Zev_MatTemplateManager_Interface"); every renderer holds its own in its
// build target.
extern com::InterfacePointer<MaterialTemplateManager> g_pMatTemplateManager;

}  // namespace zev
