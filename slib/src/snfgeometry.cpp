// The sound networks' floor geometry service and its preloader callback.
#include "slib/snfgeometry.h"

namespace slib {

com::InterfacePointer<SnfGeometryInterface> g_pSnfGeometry("slib::SnfGeometryInterface");

void* SnfLoadGeometry(const big::Key* key) {
  SnfGeometryInterface* floors = g_pSnfGeometry.Get();
  return floors && key ? floors->LoadGeometry(key) : nullptr;
}

}  // namespace slib
