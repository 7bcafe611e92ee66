#pragma once
// The gradients a movie's core asks its host for: each 82-byte ramp record
// becomes a bitmap the player fills itself (GradientBitmap) and the host
// turns into a texture. The handle the core keeps is the movie's record of
// that bitmap and of the host that made it, so a release always reaches
// the right host, and whatever the core has not released goes with the
// movie.
#include <cstdint>

#include "plyx/host/deferredrelease.h"
#include "plyx/host/gradientbitmap.h"
#include "plyx/host/runtime/memcontext.h"
#include "zev/plyxhost.h"

namespace plyx {

class PlyxHostGradients {
 public:
  // Ratios, colours (red, green, blue, alpha), stop count, kind.
  static constexpr uint32_t kRecordSize = 82;

  explicit PlyxHostGradients(MemContext* memory) : memory_(memory), live_(memory) {}
  ~PlyxHostGradients() { ReleaseAll(); }
  PlyxHostGradients(const PlyxHostGradients&) = delete;
  PlyxHostGradients& operator=(const PlyxHostGradients&) = delete;

  // The record as a gradient description: counts above 16 read as 16;
  // false for no stops or a kind other than linear, radial or focal.
  static bool Describe(const uint8_t* record, GradientDescription* out);

  // Null when the record is refused, the host makes no bitmap or memory
  // runs out.
  void* Create(zev::PlyxHost* host, const uint8_t* record);
  // A host bitmap of width x height 0xAARRGGBB words (a bitmap fill's
  // pixels), kept and released like a gradient's; null when the host makes
  // none or memory runs out.
  void* CreateFromPixels(zev::PlyxHost* host, const uint32_t* pixels, uint32_t width, uint32_t height);
  // Handles this movie did not make are ignored.
  void Release(void* handle);
  void ReleaseAll();
  // The host bitmap of a handle, null for none.
  const zev::PlyxBitmap* Bitmap(const void* handle) const;
  uint32_t Count() const { return live_.Count(); }

 private:
  struct Entry {
    zev::PlyxHost* host;
    zev::PlyxBitmap* bitmap;
  };
  bool Owns(const void* handle) const;
  // Keeps the host's bitmap under a handle; releases it when it cannot.
  void* Keep(zev::PlyxHost* host, zev::PlyxBitmap* bitmap);

  MemContext* memory_;
  HostArray<Entry*> live_;
};

}  // namespace plyx
