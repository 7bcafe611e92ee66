// Registration units of the storage library's components. Linked whole (an
// OBJECT library): nothing refers to them by symbol, and the boot creates
// the components by name.
#include "storage/big/implementationfilesys.h"
#include "storage/big/implementationlinfs.h"
#include "storage/big/implementationlinfsz.h"
#include "storage/big/implementationlinfszda.h"
#include "storage/big/preloader.h"
#include "storage/big/stagingpreloader.h"
#include "storage/boot/bootenvironment.h"
#include "storage/camera/cameratracker.h"
#include "storage/cfg/configcomponent.h"
#include "storage/com/classmanager.h"
#include "storage/com/moduletable.h"
#include "storage/error/errorcomponent.h"
#include "storage/io/iocomponent.h"
#include "storage/math/randomseed.h"
#include "storage/names/stringtools.h"
#include "storage/notify/notifier.h"
#include "storage/online/trystelplaceholders.h"
#include "storage/platform/platformtasks.h"
#include "storage/reflx/reflection.h"
#include "storage/savegame/saveimplementation.h"

namespace {

// Builds one registration object for each component descriptor, so that a component can be found
// without other code naming its class. The array has static storage, and its elements are
// constructed in the order written and destroyed in reverse. The descriptors are defined in other
// units, and the language fixes no order of run-time initialisation between units, so a
// registration must not depend on another unit's initialisers having run. The array has internal
// linkage: in a static archive no symbol would pull this unit in, and the registrations would be
// lost. A new component needs its header above and an entry here; the array size follows from the
// list.
const com::ClassRegistration g_Registrations[] = {
    com::ClassRegistration(com::g_ClassManagerDescriptor),
    com::ClassRegistration(com::g_ModuleTableDescriptor),
    com::ClassRegistration(bootEnvironment::g_ImplementationDescriptor),
    com::ClassRegistration(error::g_ImplementationDescriptor),
    com::ClassRegistration(big::g_ImplementationLinFSZDescriptor),
    com::ClassRegistration(big::g_ImplementationFileSysDescriptor),
    com::ClassRegistration(big::g_ImplementationLinFSDescriptor),
    com::ClassRegistration(big::g_ImplementationLinFSDADescriptor),
    com::ClassRegistration(big::g_ImplementationLinFSZDADescriptor),
    com::ClassRegistration(big::g_ImplementationFileSysOptDescriptor),
    com::ClassRegistration(big::g_ImplementationFileSysDADescriptor),
    com::ClassRegistration(loa::g_ImplementationDescriptor),
    com::ClassRegistration(loa::g_impPreloadDescriptor),
    com::ClassRegistration(loa::g_impThreadedPreloadDescriptor),
    com::ClassRegistration(storage::g_ServicesDescriptor),
    com::ClassRegistration(cfg::g_ImplementationDescriptor),
    com::ClassRegistration(StringTools::g_ImplementationDescriptor),
    com::ClassRegistration(mth::g_RandomSeedImplementationDescriptor),
    com::ClassRegistration(blackboard::g_UtilsImplementationDescriptor),
    com::ClassRegistration(CameraTracker::g_ImplementationDescriptor),
    com::ClassRegistration(NOT::g_NotifierDescriptor),
    com::ClassRegistration(reflx::g_ClassRegistratorDescriptor),
    com::ClassRegistration(reflx::g_IdentifiableServicesDescriptor),
    com::ClassRegistration(trystel::g_ImplementationDescriptor),
    com::ClassRegistration(trystel::g_UserStorageDescriptor),
    com::ClassRegistration(trystel::g_TitleStorageDescriptor),
    com::ClassRegistration(trystel::g_TrackingDescriptor),
    com::ClassRegistration(trystel::g_MessageStoreDescriptor),
    com::ClassRegistration(trystel::g_LeaderboardDescriptor),
    com::ClassRegistration(trystel::g_FriendDescriptor),
    com::ClassRegistration(trystel::g_UserContentStoreDescriptor),
    com::ClassRegistration(trystel::g_NotificationDescriptor),
    com::ClassRegistration(trystel::g_CorVixDescriptor),
    com::ClassRegistration(trystel::g_ProfileDescriptor),
    com::ClassRegistration(savegame::g_SaveImplementationDescriptor),
    com::ClassRegistration(award::g_ManagerDescriptor),
    com::ClassRegistration(presence::g_ManagerDescriptor),
    com::ClassRegistration(platform::g_PlayerImplementationDescriptor),
    com::ClassRegistration(io::g_ImplementationDescriptor),
};

}  // namespace
