#pragma once
// What the script engine asks of the world that the world's lower layers do
// not offer: objects by key with placeholders for objects not loaded yet,
// and the world's table of global callbacks. The implementation over the
// world manager is script::WorldLink (script/worldlinkservice.h), bound by
// name as "script::WorldLinkInterface"; while none is bound, keys resolve
// to the preloader's loaded objects and there are no global callbacks to
// add, call or remove.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

class Gao;
class Modifier;
struct GlobalCallback;

namespace script {

class WorldLinkInterface : public com::Component {
 public:
  // The object of a key: the loaded one, else a placeholder that the load
  // fills later; null when the key names no object.
  virtual Gao* ResolveGaoKey(big::Key key) = 0;
  // Removes every global callback that owner registered.
  virtual void RemoveGlobalCallbacksOf(void* owner) = 0;
  // A global callback record of the owner in a bucket (0 to 63): called
  // with (record, argument) at the frame point of its kind; data words
  // named by the ownership bits are freed with it. Null when refused.
  virtual GlobalCallback* AddGlobalCallback(Modifier* owner, uint32_t bucket,
                                            void (*function)(GlobalCallback*, void*), uint32_t kind,
                                            const uintptr_t data[4], uint32_t ownership) = 0;
  // Removes one record; a record the world does not hold is ignored.
  virtual void RemoveGlobalCallback(GlobalCallback* record) = 0;
  // The world's switch of script callback events on modifiers.
  virtual bool AreScriptCallbacksOn() = 0;

  // The steps below are optional for an implementation: their defaults
  // answer as a world without them would.
  // Whether sector n (1 to 255) exists in the current world and is not
  // active: rules of such a sector are not evaluated.
  virtual bool IsSectorInactive(uint32_t /*sector*/) { return false; }
  // The object or modifier a world reference names while it is valid.
  virtual Gao* ResolveObjRef(uint32_t /*reference*/) { return nullptr; }
  virtual Modifier* ResolveMdfRef(uint32_t /*reference*/) { return nullptr; }
  // The world's default ray filter: an entry appended to a group (0 to 4),
  // and every group emptied.
  virtual void AddRayFilterEntry(uint32_t /*group*/, uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, uint32_t /*d*/) {}
  virtual void ClearRayFilter() {}
};
extern com::InterfacePointer<WorldLinkInterface> g_pWorldLink;

// The object of a key through the bound world, else the preloader's loaded
// object; null for key 0 or an unknown key.
Gao* ResolveGaoKey(big::Key key);

}  // namespace script
