#include "slib/sounddescriptor.h"

#include "kernel/mem/new.h"

namespace slib {

SoundDescriptor* CreateDescriptor(uint32_t kind) {
  switch (kind) {
    case BlankDescriptor::kKind: return mem::New<BlankDescriptor>();
    case EmulationDescriptor::kKind: return mem::New<EmulationDescriptor>();
    default: return nullptr;
  }
}

void DeleteDescriptor(SoundDescriptor* descriptor) { mem::Delete(descriptor); }

}  // namespace slib
