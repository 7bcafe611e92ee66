/*
 * Keeps a bitmap's pixel block, palette, image matrix and host texture together, and links bitmaps
 * into a most-recently-used list. Init starts with Release, so a record can be set up again
 * without leaking its earlier blocks. Lock and Unlock only count users and set or clear the
 * current pointer; the memory itself lives until Release. The list is threaded through the
 * records' own prev, next and cache fields, so a bitmap is in at most one list at a time.
 */
#include "plyx/core/render/bitmap.h"

#include <cstring>
#include <new>

#include "plyx/core/port/plyxport.h"
#include "plyx/host/runtime/plyxmem.h"

namespace plyx {

namespace {

constexpr int64_t kMaxPixelBytes = 0x40000000;  // 1 GB

FixedMatrix BitmapTwentyScale() { return FixedMatrix{20 * kFixedOne, 0, 0, 20 * kFixedOne, 0, 0}; }

}  // namespace

bool Bitmap::Init(HostContext* hostContext, MemContext* context, BitmapCache* list, uint8_t fmt, int32_t w,
                  int32_t h, const uint32_t* paletteEntries, uint32_t paletteCount, bool hostOnlyPixels) {
  Release();
  if (w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF || fmt > 7) return false;
  const bool paletted = fmt <= 3;
  if (paletted && (!paletteEntries || paletteCount == 0 || paletteCount > 256)) return false;
  const int32_t row = BitmapPixels::RowBytes(fmt, w);
  const int64_t bytes = static_cast<int64_t>(row) * h;
  // The product is taken in 64 bits because two sides of 65535 overflow 32. Host-only bitmaps skip
  // the limit, as no block is allocated for them.
  if (!hostOnlyPixels && fmt != BitmapPixels::kHostOnly && (bytes <= 0 || bytes > kMaxPixelBytes)) return false;
  host = hostContext;
  memory = context;
  format = fmt;
  width = static_cast<uint16_t>(w);
  height = static_cast<uint16_t>(h);
  rowBytes = row;
  hostOnly = hostOnlyPixels ? 1 : 0;
  lockCount = 0;
  current = nullptr;
  currentAux = 0;
  transparent = 0;
  if (fmt != BitmapPixels::kHostOnly) {
    if (paletted) {
      palette = static_cast<BitmapPalette*>(PlyxMem::Alloc(sizeof(BitmapPalette), alignof(BitmapPalette), context));
      if (!palette) return false;
      std::memset(static_cast<void*>(palette), 0, sizeof(BitmapPalette));
      palette->count = paletteCount;
      std::memcpy(palette->entries, paletteEntries, sizeof(uint32_t) * paletteCount);
      // A single entry with alpha below 255 marks the bitmap transparent, even if no pixel uses
      // that entry.
      for (uint32_t i = 0; i < paletteCount; ++i)
        if ((paletteEntries[i] >> 24) < 255) transparent = 1;
    }
    if (!hostOnly && !owned) {
      owned = static_cast<uint8_t*>(PlyxMem::Alloc(static_cast<size_t>(bytes), 8, context));
      if (!owned) {
        Release();
        return false;
      }
      std::memset(owned, 0, static_cast<size_t>(bytes));
    }
  }
  if (list) list->PushFront(this);
  return true;
}

bool Bitmap::MakeDrawTarget(HostContext* hostContext, MemContext* context, int32_t w, int32_t h, bool alpha,
                            uint8_t flags) {
  // The target joins no list and gets no pixel block, since it passes a null list and host-only
  // pixels.
  if (!Init(hostContext, context, nullptr, 5, w, h, nullptr, 0, true)) return false;
  transparent = alpha ? 1 : 0;
  hostFlags = flags;
  // The target starts out holding one lock, set directly because it has no owned pixels for Lock
  // to publish.
  lockCount = 1;
  if (!SetImageMatrix(nullptr)) {
    Release();
    return false;
  }
  return true;
}

// The matrix block is allocated once, from the context Init stored, and overwritten by later
// calls. With the default matrix, pixel 3 lands at 60 twips.
bool Bitmap::SetImageMatrix(const FixedMatrix* matrix) {
  if (!imageMatrix) {
    imageMatrix = static_cast<FixedMatrix*>(PlyxMem::Alloc(sizeof(FixedMatrix), alignof(FixedMatrix), memory));
    if (!imageMatrix) return false;
  }
  *imageMatrix = matrix ? *matrix : BitmapTwentyScale();
  return true;
}

void Bitmap::Lock() {
  if (format == BitmapPixels::kHostOnly) return;
  const bool first = lockCount == 0;
  // The count stops at 65535 instead of wrapping to 0, which would look like an unlocked bitmap.
  if (lockCount < 0xFFFF) ++lockCount;
  if ((first || !current) && owned) current = owned;
}

void Bitmap::Unlock() {
  if (format == BitmapPixels::kHostOnly || lockCount == 0) return;
  --lockCount;
  if (lockCount == 0 && owned) {
    current = nullptr;
    currentAux = 0;
  }
}

void Bitmap::Release() {
  if (palette) PlyxMem::FreeEntry(palette);
  palette = nullptr;
  // Unlinking must happen while prev and next are still valid, or the neighbours would keep
  // pointing at this record.
  if (cache) cache->Unlink(this);
  if (owned) PlyxMem::FreeEntry(owned);
  owned = nullptr;
  current = nullptr;
  currentAux = 0;
  if (imageMatrix) PlyxMem::FreeEntry(imageMatrix);
  imageMatrix = nullptr;
  // A host texture is the host's object, not a render resource of the
  // core's: it goes to the host's release queue.
  if (hostTexture) PlyxPort::QueueHostObject(host, hostTexture);
  hostTexture = nullptr;
  if (aux) PlyxMem::FreeEntry(aux);
  aux = nullptr;
  hostOnly = 0;
  width = height = 0;
  rowBytes = 0;
  lockCount = 0;
}

BitmapPixels Bitmap::Pixels() const {
  BitmapPixels p;
  // Falls back to the owned block, so fills can read an unlocked bitmap too.
  p.pixels = hostOnly ? nullptr : (current ? current : owned);
  p.rowBytes = rowBytes;
  p.width = width;
  p.height = height;
  p.format = format;
  p.palette = palette ? palette->entries : nullptr;
  p.paletteCount = palette ? static_cast<uint16_t>(palette->count) : 0;
  return p;
}

// --- the most-recently-used list -----------------------------------------------------

void BitmapCache::PushFront(Bitmap* b) {
  // Leaving the old list first keeps that list's links whole.
  if (b->cache) b->cache->Unlink(b);
  b->cache = this;
  b->prev = nullptr;
  b->next = head_;
  if (head_) head_->prev = b;
  head_ = b;
}

void BitmapCache::MoveToFront(Bitmap* b) {
  if (b->cache != this || head_ == b) return;
  Unlink(b);
  PushFront(b);
}

void BitmapCache::Unlink(Bitmap* b) {
  if (b->cache != this) return;
  // A listed bitmap with no predecessor is the head, so the head moves on to its successor.
  if (b->prev) b->prev->next = b->next;
  else head_ = b->next;
  if (b->next) b->next->prev = b->prev;
  b->prev = b->next = nullptr;
  b->cache = nullptr;
}

}  // namespace plyx
