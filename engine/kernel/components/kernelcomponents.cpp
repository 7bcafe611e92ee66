// Registration of the kernel's components that the boot binders bind by
// name. Nothing refers to these registrations: the program links this unit
// whole (the OBJECT library engine_kernel_components).
#include "kernel/com/registry.h"
#include "kernel/facades/aiengine.h"
#include "kernel/facades/dialog.h"
#include "kernel/facades/gamenet.h"
#include "kernel/facades/plyx.h"
#include "kernel/facades/soundfacades.h"
#include "kernel/facades/tarskutils.h"
#include "kernel/facades/velmora.h"
#include "kernel/facades/worldfacades.h"

namespace {

const com::ClassRegistration g_Registrations[] = {
    com::ClassRegistration(velmora::g_EngineImplementationDescriptor),
    com::ClassRegistration(tarskutils::g_CommandLineDescriptor),
    com::ClassRegistration(tarskutils::g_DisplayDescriptor),
    com::ClassRegistration(ai::g_EngineDescriptor),
    com::ClassRegistration(ZoRNs::g_DialogSDK_ImplementationDescriptor),
    com::ClassRegistration(gamenet::g_ImplementationDescriptor),
    com::ClassRegistration(gamenet::g_PrivateImplementationDescriptor),
    com::ClassRegistration(worldquery::g_objCounterDescriptor),
    com::ClassRegistration(loading::g_wogLoaderDescriptor),
    com::ClassRegistration(Plyx::g_Plyx_ImplementationDescriptor),
};

}  // namespace
