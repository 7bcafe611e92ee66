/*
 * Inline forwarders that hold no state of their own; each call asks the service's owner again.
 */
#pragma once
// The engine's global services, each returned from its global.
#include "kernel/big/interface.h"
#include "kernel/mem/allocatorinterface.h"
#include "tollix/core/singleton.h"
#include "tollix/input/interactivedevicemanager.h"

inline Tollix::InteractiveDeviceManager* APP_GetInputDeviceManager() {
  return &TOLLIX_GOBJ(InteractiveDeviceManager);
}
inline big::Interface* APP_GetBigInterface() { return big::g_pInterface; }
// Callers must handle null, as mem::New and mem::Delete do with the same result.
inline mem::AllocatorInterface* APP_GetAllocatorInterface() { return mem::GetAllocator(); }
