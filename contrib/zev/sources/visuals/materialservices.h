#pragma once
// The visual framework's side of the kernel's "materials::Services": what
// engine creation and application shutdown ask of it. Textures load
// without a task list of their own here, and the UV modifier kinds are a
// fixed table that needs no names registered; the vertex-modifier kind
// table is set up and torn down; material lists named by key elsewhere
// (script variables) are loaded and released through the list's reader.
#include "kernel/services/materials.h"

namespace zev {

class MaterialServices final : public materials::ServicesInterface {
 public:
  uint32_t GetKind() const override { return 1; }
  com::ClassDescriptor* GetClassDescriptor() const override;
  void* FindInterface(com::InterfaceId id) override { return com::AnswerFor<materials::ServicesInterface>(this, id); }
  bool HasTextureTaskList() override { return false; }
  uint32_t GetTextureTaskCount() override { return 0; }
  task::Task* GetTextureTask(uint32_t /*index*/) override { return nullptr; }
  void RemoveTextureTask(uint32_t /*index*/) override {}
  void RegisterUVModifierNames() override {}
  void FreeUVModifierNames() override {}
  bool InitVertexModifierKinds() override;
  void ShutdownVertexModifierKinds() override;
  // With the bound visual manager's target (visualmanager.cpp), as the
  // lists the renderer's instances show, which share them by key.
  void RequestMaterialList(big::Key key, renderer::MaterialListHandle** out, big::Key requester) override;
  void ReleaseMaterialList(renderer::MaterialListHandle* list) override;
};

extern com::ClassDescriptor g_MaterialServicesDescriptor;

}  // namespace zev
