#pragma once
// What the script engine asks of the world that the world's lower layers do
// not offer: objects by key with placeholders for objects not loaded yet,
// and the world's table of global callbacks. The world binds its
// implementation by name ("script::WorldLinkInterface"); while none is
// bound, keys resolve to the preloader's loaded objects and there are no
// global callbacks to remove.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/com/registry.h"

class Gao;

namespace script {

class WorldLinkInterface : public com::Component {
 public:
  // The object of a key: the loaded one, else a placeholder that the load
  // fills later; null when the key names no object.
  virtual Gao* ResolveGaoKey(big::Key key) = 0;
  // Removes every global callback that owner registered.
  virtual void RemoveGlobalCallbacksOf(void* owner) = 0;
  // The world's switch of script callback events on modifiers.
  virtual bool AreScriptCallbacksOn() = 0;
};
extern com::InterfacePointer<WorldLinkInterface> g_pWorldLink;

// The object of a key through the bound world, else the preloader's loaded
// object; null for key 0 or an unknown key.
Gao* ResolveGaoKey(big::Key key);

}  // namespace script
