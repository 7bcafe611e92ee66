#pragma once
// What the player library asks the engine for by name: the payload bytes
// of a resource (a data resource), through the library's loader protocol.
// A name of hexadecimal digits is a resource key (an empty one is key 0);
// any other name is looked up, exactly, in the movie manager's key-to-file
// -name table. The bytes load at once through the preloader and are
// shared with every other load of the key.
#include <cstdint>

#include "kernel/container/physicsblob.h"
#include "plyx/host/hostloader.h"
#include "plyx/host/runtime/plyxlib.h"

namespace Plyx {

// The loaded payload of a data resource: the engine's shared blob record.
using PlyxBlob = physics::PhysicsBlob;

class PlyxDataResource final : public plyx::PlyxLoader {
 public:
  static constexpr uint32_t kNameBytes = 64;

  ~PlyxDataResource() override;

  // 0, or -1 when no key results (also for names of 64 characters or
  // more, which do not fit the name buffer).
  int32_t Load(const char* name);
  // Copies the whole blob into a destination of that capacity: -1 without
  // blob bytes or when they do not fit (nothing is written).
  int32_t Read(uint8_t* destination, uint32_t capacity, uint32_t* size);
  int32_t GetBlobSize(uint32_t* size) const;
  const PlyxBlob* Blob() const { return mp_Blob; }

  // ---- the loader protocol: loads are synchronous.
  bool IsDone() override { return true; }
  bool HasFailed() override { return mp_Blob == nullptr; }
  // The URL's characters narrowed to bytes (characters above 255 refuse);
  // 0 once the bytes are there, -1 otherwise.
  int32_t Start(const char16_t* url) override;
  int32_t CopyOut(uint8_t* buffer, uint32_t size, uint32_t* read) override { return Read(buffer, size, read); }
  int32_t GetSize(uint32_t* size) override { return GetBlobSize(size); }
  // No direct access: the bytes are copied out.
  int32_t GetBytes(const uint8_t** bytes) override {
    *bytes = nullptr;
    return kCopyOut;
  }

 private:
  PlyxBlob* mp_Blob = nullptr;
};

// True for a non-empty name of hexadecimal digits only, or an empty one;
// key gets its value.
bool ParseKeyName(const char* name, uint32_t* key);

// The engine's factory of the library's loaders: data resources.
class PlyxEngineServices final : public plyx::PlyxHostServices {
 public:
  plyx::PlyxLoader* CreateByteLoader() override;
  void ReleaseByteLoader(plyx::PlyxLoader* loader) override;
};

}  // namespace Plyx
