#pragma once
// What the player library asks the engine for by name: the payload bytes
// of a resource (a data resource) and images (image resources), through
// the library's loader protocol.
// A name of hexadecimal digits is a resource key (an empty one is key 0);
// any other name is looked up, exactly, in the movie manager's key-to-file
// -name table. The bytes load at once through the preloader and are
// shared with every other load of the key.
#include <cstdint>

#include "kernel/container/physicsblob.h"
#include "plyx/host/hostloader.h"
#include "plyx/host/runtime/plyxlib.h"
#include "zev/plyxhost.h"
#include "world/logicgraph.h"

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

// An image the player asks the engine for: a texture named by its key in
// hexadecimal, or a JPEG decoded from an open stream the engine registered
// ("^XXXXXXXX^..." names, StreamRegistry). A key's texture that cannot be
// drawn yet waits in the world's list of load waiters until its next reset.
class PlyxImageResource final : public plyx::PlyxLoader, public zev::PlyxBitmap, private LoadWaiter {
 public:
  // The longest URL the loader takes, with its terminating 0.
  static constexpr uint32_t kNameBytes = 260;

  ~PlyxImageResource() override;

  // 0, or -1 for a stream name whose stream is not registered or not open
  // and for a name that is neither a key nor a stream name. An undecodable
  // stream gives 0 and no texture.
  int32_t Load(const char* name);
  // The texture's size; -1 (outputs untouched) without texture.
  int32_t GetImageSize(uint32_t* width, uint32_t* height) const;
  // The texture exists and can be drawn.
  bool IsLoaded() const;
  // 1 once the texture can be drawn; the first time it cannot, it is put
  // into the texture registry, which provides its device texture.
  int32_t PollTexture();
  big::Key Key() const { return m_Key; }
  bool IsRegistered() const { return mb_Registered; }
  bool IsWaiting() const { return mi32_Slot != -1; }

  // ---- the host's view: the texture once it can be drawn.
  Texture* GetTexture() const override { return IsLoaded() ? mp_Texture : nullptr; }

  // ---- the loader protocol.
  bool IsDone() override { return IsLoaded(); }
  // Refused, or settled without a texture (a stream that did not decode, a
  // key whose texture had not arrived when the waiters were reset).
  bool HasFailed() override { return mb_Refused || (mb_Settled && mp_Texture == nullptr); }
  // The URL narrowed to bytes (characters above 255 refuse); 0 when the
  // image can be drawn at once, 7 while it is on its way, -1 refused.
  int32_t Start(const char16_t* url) override;
  // An image has no bytes to hand out.
  int32_t CopyOut(uint8_t*, uint32_t, uint32_t*) override { return -1; }
  int32_t GetSize(uint32_t*) override { return -1; }
  int32_t GetBytes(const uint8_t** bytes) override {
    *bytes = nullptr;
    return -1;
  }

 private:
  int32_t LoadFromStream(const char* name);
  bool IsReady() override { return IsLoaded(); }
  void OnReset() override {
    PollTexture();
    mb_Settled = true;
  }
  void ReleaseTexture();

  Texture* mp_Texture = nullptr;
  big::Key m_Key = big::InvalidKey;
  bool mb_Registered = false;
  bool mb_Refused = false;
  bool mb_Settled = false;
};

// True for a non-empty name of hexadecimal digits only, or an empty one;
// key gets its value.
bool ParseKeyName(const char* name, uint32_t* key);
// The name a loader's URL stands for, narrowed to bytes; false when it
// does not fit out (capacity with the terminating 0) or a character is
// above 255.
bool NarrowUrl(const char16_t* url, char* out, uint32_t capacity);

// The engine's factory of the library's loaders: data and image resources.
class PlyxEngineServices final : public plyx::PlyxHostServices {
 public:
  plyx::PlyxLoader* CreateByteLoader() override;
  void ReleaseByteLoader(plyx::PlyxLoader* loader) override;
  plyx::PlyxLoader* CreateResourceLoader() override;
  void ReleaseResourceLoader(plyx::PlyxLoader* loader) override;
};

}  // namespace Plyx
