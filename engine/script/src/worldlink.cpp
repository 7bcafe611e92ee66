/*
 * Holds the script side's interface pointers and resolves object keys through the world link when
 * one is set.
 */
#include "script/worldlink.h"

#include "script/corelibrary.h"

#include "kernel/big/preloader.h"

namespace script {

com::InterfacePointer<WorldLinkInterface> g_pWorldLink("script::WorldLinkInterface");
com::InterfacePointer<CoreLibraryInterface> g_pCoreLibrary("script::CoreLibraryInterface");

Gao* ResolveGaoKey(big::Key key) {
  if (key == big::InvalidKey) return nullptr;
  if (g_pWorldLink) return g_pWorldLink->ResolveGaoKey(key);
  // Without a link the loader is asked; with neither, the answer is null.
  loa::Interface* loader = loa::g_pInterface;
  return loader != nullptr ? static_cast<Gao*>(loader->GetObject(key)) : nullptr;
}

}  // namespace script
