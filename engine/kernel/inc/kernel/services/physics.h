#pragma once
// The physics component as engine creation and shutdown see it: its
// implementation ("Implementation") is bound by the engine boot.
#include "kernel/com/registry.h"

namespace motion {
class CollisionWorld;
}

namespace physics {

class Interface : public com::Component {
 public:
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // The collision world of the running game, into which other subsystems
  // (the sound propagation's rays) cast their queries; null while there is
  // none. Read at each use: the owner may replace or release it between
  // frames.
  virtual motion::CollisionWorld* GetCollisionWorld() { return nullptr; }
};
extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace physics
