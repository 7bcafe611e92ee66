// Registration unit of the sound library's components. Linked whole (an
// OBJECT library): nothing refers to it by symbol; the application shell
// binds "sound::Services" and the engine boot "slib::EngineImplementation"
// by name.
#include "slib/services.h"

namespace {

const com::ClassRegistration g_Registrations[] = {
    com::ClassRegistration(slib::g_ServicesDescriptor),
    com::ClassRegistration(slib::g_EngineImplementationDescriptor),
};

}  // namespace
