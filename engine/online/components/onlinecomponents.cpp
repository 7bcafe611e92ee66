// The registration unit of the online services component, linked whole
// into the game so start-up can create it by name.
#include "kernel/com/registry.h"

namespace tarskutils {

extern com::ClassDescriptor g_QelServicesDescriptor;
const com::ClassRegistration g_QelServicesRegistration(g_QelServicesDescriptor);

}  // namespace tarskutils
