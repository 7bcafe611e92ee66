#pragma once
// A stored reference to a world object: read as the object's key, given a
// pointer directly, or resolved from the key once. Stored files keep only
// the key word; the two pointers live in memory.
#include <cstdint>

#include "kernel/big/key.h"

class Gao;

struct ObjRef {
  enum State : uint32_t { kKey = 0, kPointer = 1, kResolved = 2 };

  void Init() { *this = ObjRef(); }
  void Copy(const ObjRef& other) { *this = other; }
  // The object's key, to be resolved later.
  void SetKey(Gao* object);
  void SetPointer(Gao* object);
  // Turns the key into its object, once: references already given a
  // pointer or resolved stay as they are.
  void Resolve();
  // The object the reference names now, or null.
  Gao* Get() const { return m_State == kPointer ? mp_Pointer : (m_State == kResolved ? mp_Resolved : nullptr); }

  uint32_t m_State = kKey;
  Gao* mp_Pointer = nullptr;
  Gao* mp_Resolved = nullptr;
  big::Key m_Key = big::InvalidKey;
};
