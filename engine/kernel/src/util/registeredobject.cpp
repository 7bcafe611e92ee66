/*
 * Unregisters the object on destruction, if the user manager still exists.
 */
#include "kernel/util/registeredobject.h"

#include "kernel/hooks/usermanager.h"

RegisteredObject::~RegisteredObject() {
  if (TarskUserManagerImplementation* manager = g_pTarskUserManager.Get()) manager->Unregister(this);
}
