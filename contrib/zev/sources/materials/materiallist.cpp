#include "materials/materiallist.h"

#include "kernel/big/preloader.h"

void MaterialList::Release() {
  // The preloader answers true for its last reference and for objects it
  // never registered; without a preloader the caller is the only owner.
  if (!loa::g_pInterface || loa::g_pInterface->Release(this)) delete this;
}

void MaterialList::AddRef(MaterialList* list) {
  if (list && loa::g_pInterface) loa::g_pInterface->AddRef(list);
}
