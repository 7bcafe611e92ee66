#include "effects/shprobevisual.h"

#include <new>

namespace zev {

SHProbeClass SHProbeClass::s_Class;

Visual* SHProbeClass::Create() const { return new (std::nothrow) Zev_SHProbe(); }

VisualClass* Zev_SHProbe::GetClass() { return &SHProbeClass::s_Class; }

Zev_SHProbe* Zev_SHProbe::Construct(void* storage) {
  if (!storage) return nullptr;
  Zev_SHProbe* probe = new (storage) Zev_SHProbe();
  probe->ownsStorage = false;
  return probe;
}

void Zev_SHProbe::Release() {
  if (ownsStorage) {
    Visual::Release();
    return;
  }
  // The caller's storage: let go of what the base holds, then only run the
  // destructor.
  ReleaseHeld();
  this->~Zev_SHProbe();
}

}  // namespace zev
