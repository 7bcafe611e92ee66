#pragma once
// The player's bitmap records: pixels and palette, the host texture of
// host-only bitmaps, the image matrix, locking, and the most-recently-used
// list of a player's bitmaps. Fills read them through BitmapPixels.
#include <cstdint>

#include "plyx/core/render/bitmapfetch.h"
#include "plyx/core/render/fixedmath.h"

namespace plyx {

struct HostContext;
struct MemContext;
class BitmapCache;

struct BitmapPalette {
  uint32_t count;
  uint32_t entries[256];  // 0xAARRGGBB
};
static_assert(sizeof(BitmapPalette) == 1028, "a count and 256 entries");

struct Bitmap {
  uint8_t* owned = nullptr;    // the pixel block the record owns
  uint8_t* current = nullptr;  // the pixels while locked
  uintptr_t currentAux = 0;    // cleared with the current pixels
  BitmapPalette* palette = nullptr;
  void* hostTexture = nullptr;
  HostContext* host = nullptr;
  MemContext* memory = nullptr;
  FixedMatrix* imageMatrix = nullptr;  // pixels to twips, where one is needed
  int32_t rowBytes = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t format = 0;
  uint8_t transparent = 0;
  uint8_t hostOnly = 0;
  uint8_t hostFlags = 0;
  uint16_t lockCount = 0;
  Bitmap* prev = nullptr;
  Bitmap* next = nullptr;
  BitmapCache* cache = nullptr;
  void* aux = nullptr;

  // Sets the record up for a format and size; palette formats copy the
  // palette (at most 256 entries). A bitmap that is not host-only gets a
  // pixel block of height x row bytes. Either kind enters the cache at
  // its head. False (nothing kept) for a bad size or palette, or when
  // memory runs out.
  bool Init(HostContext* hostContext, MemContext* context, BitmapCache* list, uint8_t format, int32_t width,
            int32_t height, const uint32_t* paletteEntries, uint32_t paletteCount, bool hostOnlyPixels);
  // A drawing target for bitmap data: 32-bit premultiplied, its pixels in
  // a host texture, the twenty-scale image matrix.
  bool MakeDrawTarget(HostContext* hostContext, MemContext* context, int32_t width, int32_t height, bool alpha,
                      uint8_t flags);
  // Copies the matrix, or sets the twenty-scale one for none.
  bool SetImageMatrix(const FixedMatrix* matrix);
  void Lock();
  void Unlock();
  // Gives back everything the record holds (the host texture to the
  // host) and leaves it empty.
  void Release();
  // The texels as fills read them (no pixels while unlocked and not
  // owned, or host-only).
  BitmapPixels Pixels() const;
};

// A player's bitmaps, most recently used first.
class BitmapCache {
 public:
  void PushFront(Bitmap* b);
  // An unlisted bitmap stays unlisted.
  void MoveToFront(Bitmap* b);
  void Unlink(Bitmap* b);
  Bitmap* Head() const { return head_; }

 private:
  Bitmap* head_ = nullptr;
};

}  // namespace plyx
