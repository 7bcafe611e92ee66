/*
 * Holds an object reference as a key or a pointer. Resolve looks a key up once; a failed lookup is
 * not repeated until SetKey runs again.
 */
#include "world/objref.h"

#include "kernel/big/preloader.h"
#include "world/gao.h"
#include "world/worldmanager.h"

void ObjRef::SetKey(Gao* object) {
  m_Key = object ? object->m_Key : big::InvalidKey;
  m_State = kKey;
}

void ObjRef::SetPointer(Gao* object) {
  mp_Pointer = object;
  m_State = kPointer;
  m_Key = big::InvalidKey;
}

void ObjRef::Resolve() {
  if (m_State != kKey) return;
  m_State = kResolved;
  mp_Resolved = m_Key != 0 ? WorldManager::ResolveGaoKey(m_Key) : nullptr;
}
