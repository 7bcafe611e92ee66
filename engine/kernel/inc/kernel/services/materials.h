#pragma once
// Services of the materials, textures and visual framework subsystem that
// engine creation and shutdown call. Bound by the application shell from
// the implementation "materials::Services"; null while absent.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

namespace task {
class Task;
}
namespace renderer {
struct MaterialListHandle;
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
  // Material lists that other data names by key (script variables of the
  // material-list type): the list is asked of the preloader with the list
  // reader, the loaded list (or null) stored into out when the request is
  // served; the release drops one reference and frees the list at the last
  // one. Without this service such keys load nothing.
  virtual void RequestMaterialList(big::Key key, renderer::MaterialListHandle** out, big::Key requester) = 0;
  virtual void ReleaseMaterialList(renderer::MaterialListHandle* list) = 0;
};
extern com::InterfacePointer<ServicesInterface> g_pServices;

}  // namespace materials
