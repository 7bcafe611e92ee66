#pragma once
// The load of a stored script modifier (the script instance, the native
// script modifier): the kind's reader is asked for through the preloader,
// and the owner travels as the request's user argument.
#include <cstdint>

#include "kernel/big/key.h"
#include "kernel/big/preloader.h"

class Modifier;

namespace script {

// False (the slot cleared) without a preloader or for the invalid key.
bool ScriptModifier_RequestLoad(uint32_t key, Modifier** slot, loa::LoadCallback reader, void* owner,
                                uint32_t ownerKey);
// The owner the request of a reader's key carries.
inline void* ScriptModifier_RequestOwner(const big::Key* key) {
  return reinterpret_cast<void*>(loa::Request::FromKey(key)->m_UserArgument);
}

}  // namespace script
