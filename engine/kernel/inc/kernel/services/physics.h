#pragma once
// The physics component as engine creation and shutdown see it: its
// implementation ("Implementation") is bound by the engine boot.
#include "kernel/com/registry.h"

namespace physics {

class Interface : public com::Component {
 public:
  virtual void Start() = 0;
  virtual void Stop() = 0;
};
extern com::InterfacePointer<Interface> g_pInterface;

}  // namespace physics
