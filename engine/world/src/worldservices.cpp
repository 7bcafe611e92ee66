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
  // The plain global pointers of the two interfaces must not outlive it.
  if (loa::Interface* l = dynamic_cast<loa::Interface*>(d->m_Instance); l && l == loa::g_pInterface)
    loa::g_pInterface = nullptr;
  if (big::Interface* b = dynamic_cast<big::Interface*>(d->m_Instance); b && b == big::g_pInterface)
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
