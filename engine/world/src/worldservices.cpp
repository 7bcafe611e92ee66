// Release of the file system and preloader that start-up bound beside the
// world, by the kind of file system it chose.
#include "kernel/big/interface.h"
#include "kernel/big/preloader.h"
#include "kernel/com/registry.h"
#include "world/worldmanager.h"

namespace {

struct FileSystemPair {
  const char* mp_Preloader;
  const char* mp_FileSystem;
};

// By bound kind; kind 3 has nothing to release here.
constexpr FileSystemPair kFileSystems[] = {
    {"loa::Implementation", "big::ImplementationFileSys"},
    {"loa::Implementation", "big::ImplementationFileSysOpt"},
    {"loa::Implementation", "big::ImplementationFileSysDA"},
    {nullptr, nullptr},
    {"loa::Implementation", "big::ImplementationLinFS"},
    {"loa::Implementation", "big::ImplementationLinFSZ"},
    {"loa::impPreload", "big::ImplementationLinFSDA"},
    {"loa::impPreload", "big::ImplementationLinFSZDA"},
};

void Release(const char* implementationName) {
  com::ClassDescriptor* d = implementationName ? com::FindDescriptor(implementationName) : nullptr;
  if (!d || !d->m_Instance) return;
  // The plain global pointers of the two interfaces must not outlive it
  // (each compared as the component it is).
  if (loa::g_pInterface && static_cast<com::Component*>(loa::g_pInterface) == d->m_Instance)
    loa::g_pInterface = nullptr;
  if (big::g_pInterface && static_cast<com::Component*>(big::g_pInterface) == d->m_Instance)
    big::g_pInterface = nullptr;
  com::Unbind(*d);
}

}  // namespace

void WorldManager::PlatformTeardown() {
  Release("loa::impPreload");
  if (mu32_PlatformKind < sizeof(kFileSystems) / sizeof(kFileSystems[0])) {
    Release(kFileSystems[mu32_PlatformKind].mp_Preloader);
    Release(kFileSystems[mu32_PlatformKind].mp_FileSystem);
  }
}
