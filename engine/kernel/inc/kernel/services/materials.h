#pragma once
// Services of the materials, textures and visual framework subsystem that
// engine creation and shutdown call. Bound by the application shell from
// the implementation "materials::Services"; null while absent.
#include <cstdint>

#include "kernel/com/registry.h"

namespace task {
class Task;
}

namespace materials {

class ServicesInterface : public com::Component {
 public:
  // The texture loader's task list: false while it does not exist.
  virtual bool HasTextureTaskList() = 0;
  virtual uint32_t GetTextureTaskCount() = 0;
  virtual task::Task* GetTextureTask(uint32_t index) = 0;
  // Takes the task out of the list (the caller deletes it).
  virtual void RemoveTextureTask(uint32_t index) = 0;
  // UVModifier_RegisterNames and UVModifier_FreeNames.
  virtual void RegisterUVModifierNames() = 0;
  virtual void FreeUVModifierNames() = 0;
  // The vertex-modifier kinds the geometric loader reads through: set up
  // by engine creation, torn down by application shutdown.
  virtual bool InitVertexModifierKinds() = 0;
  virtual void ShutdownVertexModifierKinds() = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace materials
