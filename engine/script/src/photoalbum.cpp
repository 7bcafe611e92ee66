/*
 * Keeps captured photos in one contiguous memory block: a header followed by records of varying
 * size, each with a 12-byte head and its JPEG data. Lookups walk the records by their sizes, and
 * edits shift the bytes behind the changed record. Growing can move the block, so record and
 * header pointers must be fetched again afterwards, while the holder that points to the block
 * stays put. Create must succeed before photos can be stored; OnCapture then turns raw pixels into
 * a record under the number given to SetCaptureNumber.
 */
#include "script/photoalbum.h"

#include <cstring>
#include <utility>

#include "kernel/mem/allocatorinterface.h"
#include "storage/photo/photojpeg.h"

namespace PhotoAlbum {

namespace {

// The holder lies in the address window so that scripts can hold its word.
PhotoAlbumHeader** g_ppAlbumHolder = nullptr;
uint32_t g_CaptureNumber = 0;

PhotoAlbumHeader* Album() { return g_ppAlbumHolder != nullptr ? *g_ppAlbumHolder : nullptr; }

// A size of 48 covers the header alone, so writing the defaults also drops the stored records,
// though the block keeps its memory.
void AlbumDefaults(PhotoAlbumHeader* a, uint32_t maxCount) {
  *a = PhotoAlbumHeader{48, maxCount, -1, -1, 256, 256, 256, 256, 90, 8192, -1, 0};
}

// Grows the block to hold size bytes; false (album unchanged) without memory.
bool AlbumReserve(uint32_t size) {
  void* grown = mem::GetAllocator()->Realloc(*g_ppAlbumHolder, size, mem::kUnknownFile, 0, 0);
  if (grown == nullptr) return false;
  *g_ppAlbumHolder = static_cast<PhotoAlbumHeader*>(grown);
  return true;
}

uint8_t* AlbumBytes() { return reinterpret_cast<uint8_t*>(Album()); }

// Gives the largest power of two not above n, and 0 when n is below 1. For n = 100, p doubles up
// to 64 and stops because 64 > 50; n = 64 gives 64. Comparing with n / 2 keeps p from overflowing.
int32_t PowerOfTwoBelow(int32_t n) {
  if (n < 1) return 0;
  int32_t p = 1;
  while (p <= n / 2) p *= 2;
  return p;
}

}  // namespace

// Calling this on an existing album keeps the block but empties it and sets the new maximum. If
// only the album allocation fails, the holder stays and a later call can try again.
bool Create(uint32_t maxCount) {
  if (g_ppAlbumHolder == nullptr) {
    g_ppAlbumHolder = static_cast<PhotoAlbumHeader**>(mem::GetAllocator()->Alloc(sizeof(PhotoAlbumHeader*)));
    if (g_ppAlbumHolder == nullptr) return false;
    *g_ppAlbumHolder = nullptr;
  }
  if (*g_ppAlbumHolder == nullptr && !AlbumReserve(sizeof(PhotoAlbumHeader))) return false;
  AlbumDefaults(*g_ppAlbumHolder, maxCount);
  return true;
}

void Destroy() {
  if (g_ppAlbumHolder == nullptr) return;
  mem::GetAllocator()->Free(*g_ppAlbumHolder);
  mem::GetAllocator()->Free(g_ppAlbumHolder);
  g_ppAlbumHolder = nullptr;
  g_CaptureNumber = 0;
}

void Reset() {
  if (PhotoAlbumHeader* a = Album()) AlbumDefaults(a, a->mu32_MaxCount);
}

PhotoAlbumHeader* Get() { return Album(); }
void* Holder() { return g_ppAlbumHolder; }

PhotoRecord* FindPhoto(uint32_t id) {
  PhotoAlbumHeader* a = Album();
  if (a == nullptr) return nullptr;
  for (uint32_t at = sizeof(PhotoAlbumHeader); at + 12 <= a->mu32_Size;) {
    auto* record = reinterpret_cast<PhotoRecord*>(AlbumBytes() + at);
    // A size below 12 could keep the walk from advancing, and one beyond the rest of the album
    // would lead outside it, so either ends the search.
    if (record->mu32_Size < 12 || record->mu32_Size > a->mu32_Size - at) return nullptr;
    if (record->mu32_Id == id) return record;
    at += record->mu32_Size;
  }
  return nullptr;
}

bool AddPhoto(uint32_t id, uint32_t width, uint32_t height, uint32_t length, const uint8_t* data) {
  PhotoAlbumHeader* a = Album();
  if (a == nullptr || id >= a->mu32_MaxCount || FindPhoto(id) != nullptr) return false;
  // The sum is made in 64 bits so that a large length cannot wrap around and pass the limit check.
  const uint64_t size = uint64_t{a->mu32_Size} + 12 + length;
  if (size > 0x7FFFFFFF || !AlbumReserve(static_cast<uint32_t>(size))) return false;
  a = Album();
  auto* record = reinterpret_cast<PhotoRecord*>(AlbumBytes() + a->mu32_Size);
  record->mu32_Id = id;
  record->mu32_Size = 12 + length;
  record->mu16_Width = static_cast<uint16_t>(width);
  record->mu16_Height = static_cast<uint16_t>(height);
  if (data != nullptr && length != 0) std::memcpy(record->Data(), data, length);
  // The album size is raised last, once the record is filled in; until then a walk does not see
  // it.
  a->mu32_Size = static_cast<uint32_t>(size);
  return true;
}

// Replaces the photo in place and does nothing if the id is not stored. When more room is needed
// and cannot be had, the old photo stays as it was.
void SetPhoto(uint32_t id, uint32_t width, uint32_t height, uint32_t length, const uint8_t* data) {
  PhotoRecord* record = FindPhoto(id);
  if (record == nullptr) return;
  // The signed change in data size: going from 100 to 60 bytes gives -40, and the records behind
  // move 40 bytes down. Growth must reserve memory before that move, while shrinking needs none.
  const int64_t d = int64_t{length} - record->DataSize();
  if (d > 0) {
    const uint64_t size = uint64_t{Album()->mu32_Size} + static_cast<uint64_t>(d);
    if (size > 0x7FFFFFFF || !AlbumReserve(static_cast<uint32_t>(size))) return;
    record = FindPhoto(id);
  }
  PhotoAlbumHeader* a = Album();
  if (d != 0) {
    // This needs the record's old size, so mu32_Size may only be overwritten after the move.
    uint8_t* after = reinterpret_cast<uint8_t*>(record) + record->mu32_Size;
    const size_t tail = static_cast<size_t>(AlbumBytes() + a->mu32_Size - after);
    std::memmove(after + d, after, tail);
    a->mu32_Size = static_cast<uint32_t>(int64_t{a->mu32_Size} + d);
  }
  record->mu32_Size = 12 + length;
  record->mu16_Width = static_cast<uint16_t>(width);
  record->mu16_Height = static_cast<uint16_t>(height);
  if (data != nullptr && length != 0) std::memmove(record->Data(), data, length);
}

void CopyPhoto(uint32_t source, uint32_t target) {
  PhotoRecord* from = FindPhoto(source);
  PhotoRecord* to = FindPhoto(target);
  if (from == nullptr || to == nullptr || source == target) return;
  SetPhoto(target, to->mu16_Width, to->mu16_Height, from->DataSize(), nullptr);
  // SetPhoto can move the block or shift records, which makes both earlier pointers stale.
  from = FindPhoto(source);
  to = FindPhoto(target);
  if (from != nullptr && to != nullptr) std::memcpy(to->Data(), from->Data(), from->DataSize());
}

void RemovePhoto(uint32_t id) {
  PhotoRecord* record = FindPhoto(id);
  if (record == nullptr) return;
  PhotoAlbumHeader* a = Album();
  uint8_t* at = reinterpret_cast<uint8_t*>(record);
  const uint32_t size = record->mu32_Size;
  std::memmove(at, at + size, static_cast<size_t>(AlbumBytes() + a->mu32_Size - at - size));
  a->mu32_Size -= size;
}

// Finds the smallest stored id above the given one, or 0xFFFFFFFF if there is none. Records lie in
// no particular id order, so the whole album is walked: with ids 5, 2, 9, an argument of 2 gives
// 5.
uint32_t NextId(uint32_t id) {
  PhotoAlbumHeader* a = Album();
  uint32_t best = 0xFFFFFFFF;
  if (a == nullptr) return best;
  for (uint32_t at = sizeof(PhotoAlbumHeader); at + 12 <= a->mu32_Size;) {
    const auto* record = reinterpret_cast<const PhotoRecord*>(AlbumBytes() + at);
    if (record->mu32_Size < 12) break;
    // -1 as the argument asks for the smallest id.
    if ((id == 0xFFFFFFFF || record->mu32_Id > id) && record->mu32_Id < best) best = record->mu32_Id;
    at += record->mu32_Size;
  }
  return best;
}

void RenamePhoto(uint32_t oldId, uint32_t newId) {
  if (FindPhoto(newId) != nullptr) return;
  if (PhotoRecord* record = FindPhoto(oldId)) record->mu32_Id = newId;
}

void SetMaxCount(uint32_t n) {
  PhotoAlbumHeader* a = Album();
  if (a == nullptr) return;
  if (n <= a->mu32_MaxCount) {
    // Removes the photos whose id no longer fits. For n = 3 the search starts above 2; for n = 0
    // it asks for the smallest id, which empties the album. Each round searches afresh because the
    // removal has shifted the records.
    for (uint32_t id = NextId(n == 0 ? 0xFFFFFFFF : n - 1); id != 0xFFFFFFFF; id = NextId(n == 0 ? 0xFFFFFFFF : n - 1))
      RemovePhoto(id);
  }
  Album()->mu32_MaxCount = n;
}

void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (PhotoAlbumHeader* a = Album()) {
    a->mi32_RectX = x;
    a->mi32_RectY = y;
    a->mi32_RectWidth = width < 32 ? 32 : width;
    a->mi32_RectHeight = height < 32 ? 32 : height;
  }
}

void SetResolution(int32_t width, int32_t height) {
  if (PhotoAlbumHeader* a = Album()) {
    a->mi32_ResolutionWidth = PowerOfTwoBelow(width);
    a->mi32_ResolutionHeight = PowerOfTwoBelow(height);
  }
}

void SetViewpoint(script::Word viewpoint) {
  if (PhotoAlbumHeader* a = Album()) a->mw_Viewpoint = viewpoint;
}
void ClearViewpoint() { SetViewpoint(0); }

void SetCaptureNumber(uint32_t id) { g_CaptureNumber = id; }

void OnCapture(uint8_t* pixels, uint64_t size, int32_t width, int32_t height, bool fromViewpoint) {
  PhotoAlbumHeader* a = Album();
  if (pixels == nullptr || a == nullptr) return;
  // The conversion and the encoder never read past the captured pixels: a
  // capture smaller than its stated size is not stored.
  const uint32_t w = static_cast<uint32_t>(width < 32 ? 32 : width);
  const uint32_t h = static_cast<uint32_t>(height < 32 ? 32 : height);
  // The number is noted before the size check and the encoding, so it does not prove that a photo
  // was stored.
  a->mi32_LastPhoto = static_cast<int32_t>(g_CaptureNumber);
  if (uint64_t{w} * h * 4 > size) return;
  auto* output = static_cast<uint8_t*>(mem::GetAllocator()->Alloc(size));
  if (output == nullptr) return;
  // Packs four bytes per pixel into three within the same buffer. Writing at i * 3 never passes
  // reading at i * 4, but for the first pixels the two overlap, so the channels are read into
  // locals first.
  for (uint64_t i = 0; i < uint64_t{w} * h; ++i) {
    const uint8_t* in = pixels + i * 4;
    uint8_t* out = pixels + i * 3;
    const uint8_t r = fromViewpoint ? in[0] : in[2], g = in[1], b = fromViewpoint ? in[2] : in[0];
    out[0] = r;
    out[1] = g;
    out[2] = b;
  }
  // Viewpoint captures are turned upside down by swapping rows from both ends; a middle row of an
  // odd height stays in place.
  if (fromViewpoint) {
    const size_t row = size_t{w} * 3;
    for (uint32_t y = 0; y < h / 2; ++y)
      for (size_t x = 0; x < row; ++x) std::swap(pixels[y * row + x], pixels[(h - 1 - y) * row + x]);
  }
  PhotoJpegJob job;
  job.m_pPixels = pixels;
  job.mi32_Width = static_cast<int32_t>(w);
  job.mi32_Height = static_cast<int32_t>(h);
  job.m_pData = output;
  job.mu32_DataSize = static_cast<uint32_t>(size > 0xFFFFFFFF ? 0xFFFFFFFF : size);
  bool fits = false;
  // Quality drops by 5 per try, as in 90, 85, 80, until the result fits the album's size limit or
  // falls below kMinQuality. If no try fits, nothing is stored.
  for (int32_t q = a->mi32_Quality; q >= kMinQuality && !fits; q -= 5) {
    job.mi32_Quality = q > 100 ? 100 : q;
    job.mi32_Failed = 0;
    job.mi32_CompressedSize = 0;
    PhotoJpeg_Encode(&job);
    fits = job.mi32_Failed == 0 && job.mi32_CompressedSize <= Album()->mi32_MaxPhotoSize;
  }
  if (fits) {
    const auto length = static_cast<uint32_t>(job.mi32_CompressedSize);
    // AddPhoto refuses an id that is already stored, and SetPhoto then replaces that photo. For an
    // id beyond the maximum that is not stored, neither has an effect.
    if (!AddPhoto(g_CaptureNumber, w, h, length, output)) SetPhoto(g_CaptureNumber, w, h, length, output);
  }
  mem::GetAllocator()->Free(output);
}

}  // namespace PhotoAlbum
