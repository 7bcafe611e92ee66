#pragma once
// physics::PhysicsBlob: the raw bytes of one resource, loaded whole by key
// through the preloader and shared by its reference count. Physics data and
// the data files interface movies ask for (Plyx::PlyxBlob) use it.
#include <cstdint>

#include "kernel/big/key.h"

class ResourceStream;

namespace physics {

struct PhysicsBlob {
  big::Key m_Key = big::InvalidKey;
  uint32_t mu32_Size = 0;
  uint8_t* mp_Bytes = nullptr;  // engine allocator

  PhysicsBlob() = default;
  ~PhysicsBlob();
  PhysicsBlob(const PhysicsBlob&) = delete;
  PhysicsBlob& operator=(const PhysicsBlob&) = delete;

  // The preloader callback: the resource's whole payload. Null when it
  // cannot be opened, or its payload is cut short or cannot be held.
  static void* Load(const big::Key* key);
  // The same from an open stream at the file header.
  static PhysicsBlob* Read(ResourceStream& stream, big::Key key);
  // Gives one reference back; only the last frees the bytes and the blob.
  static void Release(PhysicsBlob* blob);
};

}  // namespace physics
